#pragma once
// The per-playback half of an animation track as its clock and the blend
// controller see it. State records are untyped memory of the track's kind
// (a transform state, a float, a texture-coordinate state or a colour); the
// binder pairs each track with a target taking the same record.
#include <cstddef>
#include <cstdint>

class anmAnimEvents;
class anmTrackEvents;
class anmTrackMasterBase;
class utlStringId;

class anmTrackBase {
public:
    virtual ~anmTrackBase() = default;

    // The time of the master's last key; 0 without master or keys.
    virtual float GetLength() const = 0;
    virtual uint32_t GetPriority() const = 0;
    virtual void SetPriority(uint32_t priority) = 0;
    // The clock's effective weight of this track.
    virtual void SetWeightPointer(const float* weight) = 0;
    // Samples the clock at wall time t into `state`, then fires the track's
    // own events over the clock's window.
    virtual void Update(float wallTime, void* state) = 0;
    virtual void GetStateAtAnimTime(float animTime, void* state) = 0;
    // The kind's blend: out between a (w = 0) and b (w = 1).
    virtual void BlendStates(void* out, const void* a, const void* b, float w) const = 0;
    // The 1-based index of this track's list in the set, or -1; kept.
    virtual int FindEvents(const anmAnimEvents& events) = 0;
    // This track's list in its clock's event set, or null.
    virtual anmTrackEvents* GetEvents() const = 0;
    virtual anmTrackMasterBase* GetMaster() const = 0;
    virtual const float* GetWeightPointer() const = 0;
    // The master's; 0 and the empty ids without a master.
    virtual uint32_t GetTargetType() const = 0;
    virtual const utlStringId& GetTrackId() const = 0;
    virtual const utlStringId& GetParamId() const = 0;
    // Bytes of the state record the track writes.
    virtual size_t GetStateSize() const = 0;
};
