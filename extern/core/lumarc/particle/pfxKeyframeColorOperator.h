#pragma once
// Colours every particle by its age through colour keyframes: between the
// two keys around the age, interpolated and clamped to 0..1 (before the
// first key extrapolated, then clamped); past the last key its colour as
// stored. The keyframes stay in the order they were added and have no
// owner, so a time change never re-sorts them.
#include "lumarc/particle/pfxKeyframeGenerator.h"
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

#include <vector>

class pfxKeyframeColorOperator : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("KCLR");

    pfxKeyframeColorOperator() = default;
    ~pfxKeyframeColorOperator() override;
    pfxKeyframeColorOperator(const pfxKeyframeColorOperator&) = delete;
    pfxKeyframeColorOperator& operator=(const pfxKeyframeColorOperator&) = delete;

    // The keyframes copied and named from "Keyframe 0".
    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    int Serialize(stoChunkWriter& writer) override;
    // Appends behind the keyframes held, named from the current counter.
    int Unserialize(stoChunkReader& reader) override;

    // Takes the keyframe over and appends it; no sorting.
    void AddKeyframe(pfxKeyframeColor* keyframe);
    // Destroys the keyframe when listed.
    void RemoveKeyframe(pfxKeyframeColor* keyframe);
    int GetKeyframeCount() const { return int(m_keyframes.size()); }
    pfxKeyframeColor* GetKeyframe(int index) const
    {
        return index >= 0 && index < GetKeyframeCount() ? m_keyframes[size_t(index)] : nullptr;
    }
    int GetNameCounter() const { return m_nameCounter; }

private:
    std::vector<pfxKeyframeColor*> m_keyframes;  // owned
    int m_nameCounter = 0;
};
