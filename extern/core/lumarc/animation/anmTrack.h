/*
 * Keeps what differs between playbacks of one master: the clock, priority, weight pointer and
 * event list index, while the keys stay in the master. Callers work through the untyped base
 * interface, so the buffers they pass must hold a State of this kind, GetStateSize bytes long.
 */
#pragma once
// Track instances: one per track master in each playing clock, turning the
// clock's time into a state of the master's keyframe kind.
#include "lumarc/animation/anmTrackBase.h"
#include "lumarc/animation/anmTrackMaster.h"

class anmAnimClock;

template <class K>
class anmTrack final : public anmTrackBase {
public:
    using State = typename anmKeyTraits<K>::State;

    // Made by the master's CreateTrack; takes the master's priority.
    anmTrack(anmAnimClock& owner, anmTrackMaster<K>* source);

    float GetLength() const override;
    uint32_t GetPriority() const override { return priority; }
    void SetPriority(uint32_t p) override { priority = p; }
    void SetWeightPointer(const float* w) override { weight = w; }
    void Update(float wallTime, void* state) override;
    void GetStateAtAnimTime(float animTime, void* state) override;
    void BlendStates(void* out, const void* a, const void* b, float w) const override;
    int FindEvents(const anmAnimEvents& events) override;
    anmTrackEvents* GetEvents() const override;
    anmTrackMasterBase* GetMaster() const override { return master; }
    const float* GetWeightPointer() const override { return weight; }
    uint32_t GetTargetType() const override;
    const utlStringId& GetTrackId() const override;
    const utlStringId& GetParamId() const override;
    size_t GetStateSize() const override { return sizeof(State); }

    // A reference, so the clock must outlive the track and cannot be exchanged.
    anmAnimClock& clock;
    // Not owned, and may be null.
    anmTrackMaster<K>* master;
    // A copy: SetPriority changes this playback and leaves the master's value alone.
    uint32_t priority;
    // Borrowed, and null until SetWeightPointer is called; the float must stay alive while it is
    // set.
    const float* weight = nullptr;
    int32_t eventIndex = -1;
};

// Each kind here needs its matching instantiation in the source file, where the member bodies are.
extern template class anmTrack<KeyframeSRT>;
extern template class anmTrack<KeyframeRT>;
extern template class anmTrack<KeyframeST>;
extern template class anmTrack<KeyframeSR>;
extern template class anmTrack<KeyframeR>;
extern template class anmTrack<KeyframeS>;
extern template class anmTrack<KeyframeT>;
extern template class anmTrack<KeyframeF>;
extern template class anmTrack<KeyframeUV>;
extern template class anmTrack<KeyframeColor>;
