#pragma once
// Constant rates of change: pfxAccelerate adds AccelerationValue x dt to
// every particle's velocity, pfxAccelerateSpin to its spin.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"
#include "ostrel2/math/matVector3.h"

// T is the value's type; Derived gives its tag and the attribute it adds to.
template <class Derived, class T>
class pfxAccelerateAttribute : public pfxParticleOperator {
public:
    explicit pfxAccelerateAttribute(const T& value) : m_value(value) {}

    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    // Answers 0: the field writes are not looked at.
    int Serialize(stoChunkWriter& writer) override;
    // A version above 2 still applies its Enabled byte before failing.
    int Unserialize(stoChunkReader& reader) override;

    const T& GetAccelerationValue() const { return m_value; }
    void SetAccelerationValue(const T& value) { m_value = value; }

protected:
    T m_value;
};

class pfxAccelerate : public pfxAccelerateAttribute<pfxAccelerate, matVector3> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("ACCL");
    pfxAccelerate() : pfxAccelerateAttribute(matVector3(0.0f, 0.0f, 0.0f)) {}
    explicit pfxAccelerate(const matVector3& value) : pfxAccelerateAttribute(value) {}
};

class pfxAccelerateSpin : public pfxAccelerateAttribute<pfxAccelerateSpin, float> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("ACCS");
    pfxAccelerateSpin() : pfxAccelerateAttribute(1.0f) {}
    explicit pfxAccelerateSpin(float value) : pfxAccelerateAttribute(value) {}
};
