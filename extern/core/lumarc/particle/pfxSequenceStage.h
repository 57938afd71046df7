#pragma once
// One stage of a sequence: an owned operator and the time, in seconds from
// the sequence's start, at which it begins. Reflected, but no operator.
#include "lumarc/particle/pfxTaggedFactory.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>

class pfxParticleOperator;
class stoChunkReader;
class stoChunkWriter;

class pfxSequenceStage : public proObject {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("PSQS");

    // A dummy operator at 1 s.
    pfxSequenceStage();
    // Takes the operator over (may be null).
    pfxSequenceStage(pfxParticleOperator* op, float time);
    ~pfxSequenceStage() override;
    pfxSequenceStage(const pfxSequenceStage&) = delete;
    pfxSequenceStage& operator=(const pfxSequenceStage&) = delete;

    void Reset();
    // Hands the flag to the operator, which tells "Enabled".
    void SetEnabled(bool enabled);
    pfxParticleOperator* GetOperator() const { return m_operator; }
    // Destroys the operator held and takes the given one.
    void SetOperator(pfxParticleOperator* op);
    float GetTime() const { return m_time; }
    void SetTime(float time) { m_time = time; }

    // -1 without an operator (only after a failed read).
    int Serialize(stoChunkWriter& writer);
    // Drops the operator first; a failed read leaves none.
    int Unserialize(stoChunkReader& reader);

private:
    pfxParticleOperator* m_operator = nullptr;  // owned
    float m_time = 1.0f;
};
