#pragma once
// Generators repeating one value of their base for as many calls as their
// count generator says, before drawing again; a count below 1 draws on every
// call. Used to give runs of consecutive particles the same value.
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxGeneratorCount.h"

#include "ostrel2/storage/stoChunk.h"

namespace pfxHoldGeneratorDetail {
// The reader's tag and versions 1 and 2 ("pfxHoldGenerator", lines 135 and 139).
bool CheckChunk(const stoChunkReaderScope& scope, uint32_t tag);
} // namespace pfxHoldGeneratorDetail

template <class Derived, class Base, class Const>
class pfxHoldGenerator : public Base {
public:
    typedef typename Base::ValueType ValueType;

    pfxHoldGenerator() : pfxHoldGenerator(new pfxConstFloatGenerator(1.0f), new Const) {}
    // Takes both over; either may be null.
    pfxHoldGenerator(pfxFloatGenerator* count, Base* base) : m_count(count), m_base(base) { Reset(); }
    ~pfxHoldGenerator() override
    {
        delete m_count;
        delete m_base;
    }

    void Reset() override
    {
        if (m_count)
            m_count->Reset();
        if (m_base)
            m_base->Reset();
        m_remaining = 1;
    }
    Base* Clone() override
    {
        pfxFloatGenerator* count;
        Base* base;
        return pfxCloneCounted(m_count, m_base, count, base) ? new Derived(count, base) : nullptr;
    }
    ValueType Generate(float t) override
    {
        // Held at 0 once run down: the same draws, and no count can wrap.
        m_remaining = m_remaining > 0 ? m_remaining - 1 : 0;
        if (m_remaining > 0)
            return m_held;
        if (m_count)
            m_remaining = pfxCountFromFloat(m_count->Generate(t));
        m_held = m_base ? m_base->Generate(t) : Base::TypeDefault();
        return m_held;
    }
    // Begun first: with an input missing the chunk stays empty and the write
    // answers -1.
    int Serialize(stoChunkWriter& writer) override
    {
        writer.BeginChunk(this->GetTag(), 2);
        const int result = m_count && m_base ? pfxWriteCounted(writer, *m_count, *m_base) : -1;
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
        if (!pfxHoldGeneratorDetail::CheckChunk(scope, this->GetTag()))
            return -1;
        const int result = pfxReadCounted(reader, scope.GetVersion(), m_count, m_base);
        if (result < 0)
            return result;
        Reset();
        return 0;
    }

    pfxFloatGenerator* GetCountGenerator() const { return m_count; }
    Base* GetBaseGenerator() const { return m_base; }
    // Take the input over; the one replaced is destroyed. No reset.
    void SetCountGenerator(pfxFloatGenerator* generator) { pfxReplaceOwned(m_count, generator); }
    void SetBaseGenerator(Base* generator) { pfxReplaceOwned(m_base, generator); }

private:
    pfxFloatGenerator* m_count;
    int32_t m_remaining = 1;
    ValueType m_held = Base::TypeDefault();
    Base* m_base;
};

class pfxHoldFloatGenerator
    : public pfxHoldGenerator<pfxHoldFloatGenerator, pfxFloatGenerator, pfxConstFloatGenerator> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("HLDF");
    using pfxHoldGenerator::pfxHoldGenerator;
    uint32_t GetTag() const override { return kTag; }
};

class pfxHoldPointGenerator
    : public pfxHoldGenerator<pfxHoldPointGenerator, pfxPointGenerator, pfxConstPointGenerator> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("HLDP");
    using pfxHoldGenerator::pfxHoldGenerator;
    uint32_t GetTag() const override { return kTag; }
};

class pfxHoldColorGenerator
    : public pfxHoldGenerator<pfxHoldColorGenerator, pfxColorGenerator, pfxConstColorGenerator> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("HLDC");
    using pfxHoldGenerator::pfxHoldGenerator;
    uint32_t GetTag() const override { return kTag; }
};
