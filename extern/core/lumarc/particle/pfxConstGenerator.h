#pragma once
// Generators answering one stored value: the default input of nearly every
// other generator and operator.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

// The value's chunk, shared by the three kinds: tag, version 1, the value.
int pfxWriteConstValue(stoChunkWriter& writer, uint32_t tag, int count, const float* values);
// 0 having read count floats into values; -1 on a wrong tag or version (the
// values untouched). A failed float read answers 0 for a single float and
// -1 for the vectors, the values then untouched.
int pfxReadConstValue(stoChunkReader& reader, uint32_t tag, int count, float* values);

template <class Derived, class Base>
class pfxConstGenerator : public Base {
public:
    typedef typename Base::ValueType ValueType;

    pfxConstGenerator() : m_value(Base::TypeDefault()) {}
    explicit pfxConstGenerator(const ValueType& value) : m_value(value) {}

    Base* Clone() override { return new Derived(m_value); }
    ValueType Generate(float) override { return m_value; }
    int Serialize(stoChunkWriter& writer) override
    {
        return pfxWriteConstValue(writer, this->GetTag(), kCount, reinterpret_cast<const float*>(&m_value));
    }
    int Unserialize(stoChunkReader& reader) override
    {
        return pfxReadConstValue(reader, this->GetTag(), kCount, reinterpret_cast<float*>(&m_value));
    }

    const ValueType& GetValue() const { return m_value; }

protected:
    static constexpr int kCount = int(sizeof(ValueType) / sizeof(float));
    ValueType m_value;
};

class pfxConstFloatGenerator : public pfxConstGenerator<pfxConstFloatGenerator, pfxFloatGenerator> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("CONF");
    using pfxConstGenerator::pfxConstGenerator;
    uint32_t GetTag() const override { return kTag; }
    void SetValue(float value) { m_value = value; }
};

class pfxConstPointGenerator : public pfxConstGenerator<pfxConstPointGenerator, pfxPointGenerator> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("CONP");
    using pfxConstGenerator::pfxConstGenerator;
    uint32_t GetTag() const override { return kTag; }
    // Each component setter also announces "Value"; SetValue announces the
    // three components.
    void SetValueX(float x);
    void SetValueY(float y);
    void SetValueZ(float z);
    void SetValue(const matVector3& value);
};

class pfxConstColorGenerator : public pfxConstGenerator<pfxConstColorGenerator, pfxColorGenerator> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("CONC");
    using pfxConstGenerator::pfxConstGenerator;
    uint32_t GetTag() const override { return kTag; }
    // Each component setter also announces "ValueRaw".
    void SetValueR(float r);
    void SetValueG(float g);
    void SetValueB(float b);
    void SetValueA(float a);
    void SetValueRaw(const matColor& value) { m_value = value; }
};
