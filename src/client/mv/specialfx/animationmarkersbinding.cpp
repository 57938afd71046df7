/*
 * Turns marker records, from an asset or from a list of the binding's own, into events on an
 * animation clock. LockAndApply fetches the records once the asset is there and applies them to
 * the clock remembered by ApplyMarkers. Each event points back to the binding, and through it to
 * the blender, so Unbind must empty the clock's list before the binding goes.
 */
#include "client/mv/specialfx/animationmarkersbinding.h"

#include "client/mv/graphics/animationblender.h"
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimEvents.h"

namespace Morvane {

namespace {
// A strike is announced this long before it lands.
constexpr int32_t kPreStrikeLeadMs = 800;
} // namespace

AnimationMarkersBinding::~AnimationMarkersBinding()
{
    Unbind();
    m_asset.Release();
}

void AnimationMarkersBinding::Unbind()
{
    if (m_asset.Base().IsBound()) {
        m_asset.Release();
        m_markers = nullptr;
    }
    m_own.reset();
    m_records = nullptr;
    // The markers were the list's only events.
    if (m_applied && m_clock && m_clock->events.HasLists())
        if (anmTrackEvents* own = m_clock->events.Get()->GetTrackEvents(0))
            own->Clear();
    m_applied = false;
}

void AnimationMarkersBinding::SetMarkers(const AnimationMarkersMaster::MarkerList& records)
{
    Unbind();
    m_own = std::make_unique<AnimationMarkersMaster::MarkerList>(records);
    m_records = m_own.get();
}

int AnimationMarkersBinding::Bind(const assId& markers)
{
    Unbind();
    const int result = m_asset.Bind(markers);
    // Positive results also count as success and are folded into 0.
    return result < 0 ? result : 0;
}

bool AnimationMarkersBinding::IsLoading() { return m_asset.Base().IsPending(); }

int AnimationMarkersBinding::LockAndApply()
{
    if (!m_records) {
        m_markers = m_asset.Lock();
        if (!m_markers)
            return -1;
        m_records = &m_markers->GetMarkers();
    }
    // Without a bound clock nothing is applied, yet 0 is returned; the next call tries again.
    if (!m_applied)
        Apply(m_clock);
    return 0;
}

void AnimationMarkersBinding::ApplyMarkers(anmAnimClock* clock)
{
    m_applied = false;
    // Remembered even when nothing can be applied yet, so that LockAndApply can finish the job.
    m_clock = clock;
    if (!m_records || !clock || !clock->bound)
        return;
    auto* set = new anmAnimEventsImpl;
    anmTrackEvents& own = set->AnimEvents;
    for (const AnimationMarkersMaster::Marker& m : *m_records) {
        if (m.type == AnimationMarkersMaster::kStrike) {
            // A strike at 2000 ms is announced at 1.2 s; one at 500 ms would give -300 and is
            // announced at 0.
            const int64_t pre = int64_t(m.time) - kPreStrikeLeadMs;
            own.Insert(new SFXMarker(pre > 0 ? float(pre) * 0.001f : 0.0f, AnimationMarkersMaster::kPreStrike, this));
        }
        own.Insert(new SFXMarker(float(m.time) * 0.001f, m.type, this));
    }
    clock->SetEvents(anmAnimEvents(set));
    m_applied = true;
}

void SFXMarker::Fire(anmAnimClock&, anmTrackEvents&, float)
{
    // Without a blender the marker passes unheard.
    if (m_binding && m_binding->GetBlender())
        m_binding->GetBlender()->FireMarker(m_markerType);
}

} // namespace Morvane
