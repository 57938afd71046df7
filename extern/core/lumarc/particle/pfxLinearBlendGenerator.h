#pragma once
// Generators walking in equal steps from one value of their base to the next:
// each segment takes as many calls as the count generator says when it
// starts, and a segment never answers its own end (the next one opens with
// it). A count below 1 answers each new segment's start at once.
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxGeneratorCount.h"

#include "ostrel2/storage/stoChunk.h"

namespace pfxLinearBlendDetail {
// The reader's tag and versions 1 and 2 ("pfxLinearBlendGenerator", lines
// 109 and 113).
bool CheckChunk(const stoChunkReaderScope& scope, uint32_t tag);
} // namespace pfxLinearBlendDetail

template <class Derived, class Base, class Const>
class pfxLinearBlendGenerator : public Base {
public:
    typedef typename Base::ValueType ValueType;

    pfxLinearBlendGenerator() : pfxLinearBlendGenerator(new pfxConstFloatGenerator(1.0f), new Const) {}
    // Takes both over; either may be null.
    pfxLinearBlendGenerator(pfxFloatGenerator* count, Base* base) : m_count(count), m_base(base) { Restart(); }
    ~pfxLinearBlendGenerator() override
    {
        delete m_count;
        delete m_base;
    }

    // The count at 0, then two draws at 0: the first segment's ends.
    void Reset() override { Restart(); }
    Base* Clone() override
    {
        pfxFloatGenerator* count;
        Base* base;
        return pfxCloneCounted(m_count, m_base, count, base) ? new Derived(count, base) : nullptr;
    }
    ValueType Generate(float t) override
    {
        if (m_step >= m_period) {
            // The count always at 0; the base at the call's time.
            m_period = m_count ? pfxCountFromFloat(m_count->Generate(0.0f)) : 1;
            m_from = m_to;
            m_step = 0;
            m_to = m_base ? m_base->Generate(t) : Base::TypeDefault();
        }
        if (m_period <= 0)
            return m_from;
        const float f = float(m_step) / float(m_period);
        ++m_step;
        return m_from + (m_to - m_from) * f;
    }
    // Nothing is written when an input is missing.
    int Serialize(stoChunkWriter& writer) override
    {
        if (!m_count || !m_base)
            return -1;
        writer.BeginChunk(this->GetTag(), 2);
        const int result = pfxWriteCounted(writer, *m_count, *m_base);
        writer.EndChunk();
        return result < 0 ? result : 0;
    }
    int Unserialize(stoChunkReader& reader) override
    {
        pfxReplaceOwned<pfxFloatGenerator>(m_count, nullptr);
        pfxReplaceOwned<Base>(m_base, nullptr);
        stoChunkReaderScope scope(reader);
        if (!scope.Succeeded())
            return -1;
        if (!pfxLinearBlendDetail::CheckChunk(scope, this->GetTag()))
            return -1;
        const int result = pfxReadCounted(reader, scope.GetVersion(), m_count, m_base);
        if (result < 0)
            return result;
        Restart();
        return 0;
    }

    pfxFloatGenerator* GetCountGenerator() const { return m_count; }
    Base* GetBaseGenerator() const { return m_base; }
    // Take the input over; the one replaced is destroyed. The segment under
    // way ends with the values it has.
    void SetCountGenerator(pfxFloatGenerator* generator) { pfxReplaceOwned(m_count, generator); }
    void SetBaseGenerator(Base* generator) { pfxReplaceOwned(m_base, generator); }
    int32_t GetPeriod() const { return m_period; }

private:
    void Restart()
    {
        if (m_count) {
            m_count->Reset();
            m_period = pfxCountFromFloat(m_count->Generate(0.0f));
        } else {
            m_period = 1;
        }
        m_step = 0;
        if (m_base) {
            m_base->Reset();
            m_from = m_base->Generate(0.0f);
            m_to = m_base->Generate(0.0f);
        } else {
            m_from = m_to = Base::TypeDefault();
        }
    }

    pfxFloatGenerator* m_count;
    int32_t m_period = 1;
    int32_t m_step = 0;
    ValueType m_from = Base::TypeDefault();
    ValueType m_to = Base::TypeDefault();
    Base* m_base;
};

class pfxLinearBlendFloatGenerator
    : public pfxLinearBlendGenerator<pfxLinearBlendFloatGenerator, pfxFloatGenerator, pfxConstFloatGenerator> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("LBDF");
    using pfxLinearBlendGenerator::pfxLinearBlendGenerator;
    uint32_t GetTag() const override { return kTag; }
};

class pfxLinearBlendPointGenerator
    : public pfxLinearBlendGenerator<pfxLinearBlendPointGenerator, pfxPointGenerator, pfxConstPointGenerator> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("LBDP");
    using pfxLinearBlendGenerator::pfxLinearBlendGenerator;
    uint32_t GetTag() const override { return kTag; }
};

class pfxLinearBlendColorGenerator
    : public pfxLinearBlendGenerator<pfxLinearBlendColorGenerator, pfxColorGenerator, pfxConstColorGenerator> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("LBDC");
    using pfxLinearBlendGenerator::pfxLinearBlendGenerator;
    uint32_t GetTag() const override { return kTag; }
};
