/*
 * Samples a master's keyframes at a clock's time and hands the result over as an untyped state
 * record, for the ten keyframe kinds instantiated at the end. Update has the clock turn wall time
 * into animation time, samples the keys, then lets the clock fire the events of the list that
 * FindEvents looked up. Every read through the master is guarded, so a track without one still
 * answers.
 */
#include "lumarc/animation/anmTrack.h"

#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimEvents.h"
#include "ostrel2/core/corErrorHandler.h"

template <class K>
anmTrack<K>::anmTrack(anmAnimClock& owner, anmTrackMaster<K>* source)
    : clock(owner), master(source), priority(source ? source->priority : 0)
{
}

template <class K>
float anmTrack<K>::GetLength() const
{
    return master ? master->GetLength() : 0.0f;
}

template <class K>
void anmTrack<K>::Update(float wallTime, void* state)
{
    // This goes first because it advances the clock; FireEvents is given only an index and relies
    // on the clock for the time window.
    GetStateAtAnimTime(clock.Update(wallTime), state);
    if (eventIndex != -1)
        clock.FireEvents(eventIndex);
}

template <class K>
void anmTrack<K>::GetStateAtAnimTime(float animTime, void* state)
{
    // Without a master the record stays exactly as the caller passed it.
    if (!master) {
        COR_REPORT("animation/anmTrack", corLevelWarning,
                   "anmTrack::GetStateAtAnimTime called on object with invalid master pointer");
        return;
    }
    anmKeys::Sample(master->keys.data(), master->keys.size(), animTime, !clock.interpolationOff && !master->stepped,
                    *static_cast<State*>(state));
}

template <class K>
void anmTrack<K>::BlendStates(void* out, const void* a, const void* b, float w) const
{
    anmKeys::BlendStates(*static_cast<State*>(out), *static_cast<const State*>(a), *static_cast<const State*>(b), w);
}

template <class K>
int anmTrack<K>::FindEvents(const anmAnimEvents& events)
{
    const anmAnimEventsImpl* set = events.Get();
    // A null set or a missing master puts the index back to -1, which stops Update from firing.
    eventIndex = set && master ? set->FindEventTrack(master->trackId, master->paramId) : -1;
    return eventIndex;
}

template <class K>
anmTrackEvents* anmTrack<K>::GetEvents() const
{
    anmAnimEventsImpl* set = clock.events.Get();
    return set ? set->GetTrackEvents(eventIndex) : nullptr;
}

template <class K>
uint32_t anmTrack<K>::GetTargetType() const
{
    return master ? master->targetType : 0;
}

template <class K>
const utlStringId& anmTrack<K>::GetTrackId() const
{
    // The reference points into the master, so it must not be kept longer than the master.
    return master ? master->trackId : utlStringId::ID_NONE;
}

template <class K>
const utlStringId& anmTrack<K>::GetParamId() const
{
    return master ? master->paramId : utlStringId::ID_NONE;
}

template class anmTrack<KeyframeSRT>;
template class anmTrack<KeyframeRT>;
template class anmTrack<KeyframeST>;
template class anmTrack<KeyframeSR>;
template class anmTrack<KeyframeR>;
template class anmTrack<KeyframeS>;
template class anmTrack<KeyframeT>;
template class anmTrack<KeyframeF>;
template class anmTrack<KeyframeUV>;
template class anmTrack<KeyframeColor>;
