#pragma once
// Plays its stages' operators on a time line: each stage runs from its time
// until the next stage's, and every frame is split at the stage boundaries
// so each operator receives exactly the slice of the frame in its window.
// The clock runs while disabled. Stages are reflected children named
// "Stage %d" from a counter that only grows; the list keeps insertion order.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

#include <vector>

class pfxSequenceStage;

class pfxSequence : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("SEQ ");

    pfxSequence() = default;
    ~pfxSequence() override;
    pfxSequence(const pfxSequence&) = delete;
    pfxSequence& operator=(const pfxSequence&) = delete;

    // Fresh clock; the stages cloned and named from "Stage 0".
    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    float GetDuration() override;
    void Reset() override;
    void SetEnabled(bool enabled) override;
    // A stage without an operator is written with its flag byte 0.
    int Serialize(stoChunkWriter& writer) override;
    // Appends to the stages held; those read before a failure stay.
    int Unserialize(stoChunkReader& reader) override;

    // Takes the stage over.
    void AddStage(pfxSequenceStage* stage);
    void AddStage(float time, pfxParticleOperator* op);
    // Destroys the stage when held.
    void RemoveStage(pfxSequenceStage* stage);
    int GetStageCount() const { return int(m_stages.size()); }
    pfxSequenceStage* GetStage(int index) const
    {
        return index >= 0 && index < GetStageCount() ? m_stages[size_t(index)] : nullptr;
    }
    bool IsRunning() const { return m_running; }
    float GetElapsedTime() const { return m_elapsed; }
    unsigned GetFirstStageIndex() const { return m_firstIndex; }

private:
    std::vector<pfxSequenceStage*> m_stages;  // owned
    bool m_running = true;
    float m_elapsed = 0.0f;
    unsigned m_firstIndex = 0;
    unsigned m_nameCounter = 0;
};
