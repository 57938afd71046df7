#pragma once
// The marker events of one animation: a markers asset bound to one clock,
// whose records become events of the clock's own event list that hand the
// marker type to the blender's listeners when the animation passes them.
#include "client/mv/graphics/animationmarkersmaster.h"
#include "lumarc/animation/anmEventBase.h"
#include "lumarc/assets/assHandle.h"

#include <cstdint>
#include <memory>

class anmAnimClock;

namespace Morvane {

class AnimationBlender;

class AnimationMarkersBinding {
public:
    AnimationMarkersBinding() = default;
    // When applied, the clock's own event list is emptied.
    ~AnimationMarkersBinding();
    AnimationMarkersBinding(const AnimationMarkersBinding&) = delete;
    AnimationMarkersBinding& operator=(const AnimationMarkersBinding&) = delete;

    // Negative when the id cannot be resolved.
    int Bind(const assId& markers);
    // Locks the asset when not yet (-1 when that yields nothing), then
    // applies the markers to the remembered clock; 0 on success.
    int LockAndApply();
    // Remembers the clock; with records and a clock that takes events the
    // markers become the clock's whole event list (a Strike announced by a
    // PreStrike 800 ms before it, at 0 at the earliest).
    void ApplyMarkers(anmAnimClock* clock);
    void Apply(anmAnimClock* clock) { ApplyMarkers(clock); }
    // Drops the asset (or the own records) and empties the clock's event
    // list when the markers are in it.
    void Unbind();
    // Records of the binding's own, in place of an asset.
    void SetMarkers(const AnimationMarkersMaster::MarkerList& records);

    bool IsLocked() const { return m_records != nullptr; }
    bool IsApplied() const { return m_applied; }
    // Whether the asset's load is still under way.
    bool IsLoading();
    anmAnimClock* GetClock() const { return m_clock; }
    const AnimationMarkersMaster* GetMarkers() const { return m_markers; }
    // The locked asset's records or the own ones; null without either.
    const AnimationMarkersMaster::MarkerList* GetRecords() const { return m_records; }
    AnimationBlender* GetBlender() const { return m_blender; }
    void SetBlender(AnimationBlender* blender) { m_blender = blender; }

private:
    assHandle<AnimationMarkersMaster> m_asset;
    AnimationMarkersMaster* m_markers = nullptr;
    std::unique_ptr<AnimationMarkersMaster::MarkerList> m_own;
    const AnimationMarkersMaster::MarkerList* m_records = nullptr;
    anmAnimClock* m_clock = nullptr;
    bool m_applied = false;
    AnimationBlender* m_blender = nullptr;
};

// One marker of an animation, living only in memory.
class SFXMarker : public anmEventBase {
public:
    SFXMarker(float time, uint32_t markerType, AnimationMarkersBinding* binding)
        : anmEventBase(time), m_markerType(markerType), m_binding(binding)
    {
    }
    void Fire(anmAnimClock& clock, anmTrackEvents& list, float wallTime) override;
    anmEventBase* Clone() override { return new SFXMarker(EventTime, m_markerType, m_binding); }
    int Unserialize(stoChunkReader&) override { return -1; }
    int Serialize(stoChunkWriter&) const override { return -1; }

    uint32_t GetMarkerType() const { return m_markerType; }

private:
    uint32_t m_markerType;
    AnimationMarkersBinding* m_binding;
};

} // namespace Morvane
