/*
 * Adds the outputs of two generators evaluated at the same t. The template pfxAddGenerator does
 * the work for floats, points and colours, while the concrete classes supply the tag and the
 * overloaded Add picks the arithmetic. Reset, cloning, writing and reading are passed down to the
 * inputs, so an input that is itself an adding generator is handled by recursion. The inputs are
 * owned and are deleted with their parent.
 */
#pragma once
// Generators adding the values of two owned inputs, component by component;
// a missing input counts as the type default.
#include "lumarc/particle/pfxConstGenerator.h"

#include "ostrel2/storage/stoChunk.h"

namespace pfxAddGeneratorDetail {
inline float Add(float a, float b)
{
    return a + b;
}
inline matVector3 Add(const matVector3& a, const matVector3& b)
{
    return matVector3(a.x + b.x, a.y + b.y, a.z + b.z);
}
inline matColor Add(const matColor& a, const matColor& b)
{
    return a + b;
}
// The reader's tag and version checks ("pfxAddGenerator", lines 136 and 140).
bool CheckChunk(const stoChunkReaderScope& scope, uint32_t tag);
} // namespace pfxAddGeneratorDetail

// Derived is the class Clone creates, Base the generator interface for the value type, and Const
// the class of the two inputs a default-constructed object starts with.
template <class Derived, class Base, class Const>
class pfxAddGenerator : public Base {
public:
    typedef typename Base::ValueType ValueType;

    pfxAddGenerator() : m_generator1(new Const), m_generator2(new Const) {}
    // Takes both inputs over; either may be null.
    pfxAddGenerator(Base* generator1, Base* generator2) : m_generator1(generator1), m_generator2(generator2) {}
    ~pfxAddGenerator() override
    {
        delete m_generator1;
        delete m_generator2;
    }

    void Reset() override
    {
        if (m_generator1)
            m_generator1->Reset();
        if (m_generator2)
            m_generator2->Reset();
    }
    Base* Clone() override
    {
        // A copy needs both inputs, so a generator with one missing gives null, although Generate
        // still works on it.
        if (!m_generator1 || !m_generator2)
            return nullptr;
        Base* one = m_generator1->Clone();
        Base* two = m_generator2->Clone();
        // One clone may have succeeded without the other. Deleting null does nothing, so both are
        // deleted untested and neither leaks.
        if (!one || !two) {
            delete one;
            delete two;
            return nullptr;
        }
        return new Derived(one, two);
    }
    ValueType Generate(float t) override
    {
        // Inputs giving 2 and 3 at t yield 5; without the second, the result is 2 plus the type
        // default.
        const ValueType a = m_generator1 ? m_generator1->Generate(t) : Base::TypeDefault();
        const ValueType b = m_generator2 ? m_generator2->Generate(t) : Base::TypeDefault();
        return pfxAddGeneratorDetail::Add(a, b);
    }
    // The chunk is begun first: with an input missing it stays empty and the
    // write answers -1.
    int Serialize(stoChunkWriter& writer) override
    {
        writer.BeginChunk(this->GetTag(), 1);
        int result = -1;
        // The inputs go inside this chunk, first then second, which is the order Unserialize reads
        // them in. A failure in the first skips the second, but the chunk is still ended.
        if (m_generator1 && m_generator2) {
            result = m_generator1->Serialize(writer);
            if (result >= 0)
                result = m_generator2->Serialize(writer);
        }
        writer.EndChunk();
        return result < 0 ? result : 0;
    }
    int Unserialize(stoChunkReader& reader) override
    {
        // The old inputs are destroyed before anything is read, so a failed read does not restore
        // them: after a wrong tag both are null and Generate adds two type defaults.
        pfxReplaceOwned<Base>(m_generator1, nullptr);
        pfxReplaceOwned<Base>(m_generator2, nullptr);
        stoChunkReaderScope scope(reader);
        if (!scope.Succeeded())
            return -1;
        if (!pfxAddGeneratorDetail::CheckChunk(scope, this->GetTag()))
            return -1;
        int result = pfxTaggedFactory<Base>::Create(reader, m_generator1);
        if (result < 0)
            return result;
        // A failure here leaves the first input, already read, in place.
        result = pfxTaggedFactory<Base>::Create(reader, m_generator2);
        return result < 0 ? result : 0;
    }

    Base* GetGenerator1() const { return m_generator1; }
    Base* GetGenerator2() const { return m_generator2; }
    // Takes the input over; the one replaced is destroyed.
    void SetGenerator1(Base* generator) { pfxReplaceOwned(m_generator1, generator); }
    void SetGenerator2(Base* generator) { pfxReplaceOwned(m_generator2, generator); }

private:
    Base* m_generator1;
    Base* m_generator2;
};

class pfxAddFloatGenerator : public pfxAddGenerator<pfxAddFloatGenerator, pfxFloatGenerator, pfxConstFloatGenerator> {
    PRO_DECLARE_CLASS()

public:
    // Written at the head of the chunk and compared on reading, so changing it makes data saved
    // earlier fail the check.
    static constexpr uint32_t kTag = pfxTag("ADDF");
    using pfxAddGenerator::pfxAddGenerator;
    uint32_t GetTag() const override { return kTag; }
};

class pfxAddPointGenerator : public pfxAddGenerator<pfxAddPointGenerator, pfxPointGenerator, pfxConstPointGenerator> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("ADDP");
    using pfxAddGenerator::pfxAddGenerator;
    uint32_t GetTag() const override { return kTag; }
};

class pfxAddColorGenerator : public pfxAddGenerator<pfxAddColorGenerator, pfxColorGenerator, pfxConstColorGenerator> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("ADDC");
    using pfxAddGenerator::pfxAddGenerator;
    uint32_t GetTag() const override { return kTag; }
};
