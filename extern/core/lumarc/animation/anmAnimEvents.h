#pragma once
// Event sets: all event lists of one animation (its own list and one per
// track and parameter), shared by reference count and stored as 'AEVT'; the
// value handle that holds a set, either read with the animation or taken
// from a separate events asset; and that asset.
#include "lumarc/animation/anmTrackEvents.h"
#include "lumarc/assets/assHandle.h"
#include "ostrel2/util/utlRefCount.h"

#include <memory>
#include <vector>

class anmAnimClock;
class anmAnimEventsMaster;
class assManager;

class anmAnimEventsImpl : public utlRefCount {
public:
    anmAnimEventsImpl();
    ~anmAnimEventsImpl() override;
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    // The 1-based index of the first track list with both ids, or -1.
    int FindEventTrack(utlStringId trackId, utlStringId paramId) const;
    // 0 the animation's own list, 1..n the track lists; null otherwise.
    anmTrackEvents* GetTrackEvents(int index);
    bool SetTrackEvents(const anmTrackEvents& source, int index);
    // A new list for the ids (a copy of the source, or empty); its index,
    // or -1 when the ids have a list already.
    int AddTrackEvents(const anmTrackEvents* source, utlStringId trackId, utlStringId paramId);
    int GetTrackListCount() const { return int(TrackEvents.size()); }
    // Fires list `index` (anything outside 0..n does nothing) over the
    // window, with the clock as the context.
    virtual void FireTrackEvents(int index, anmAnimClock& clock, float previous, float current, bool forward,
                                 bool wrapped);

    int Write(stoChunkWriter& writer) const;
    int Read(stoChunkReader& reader);

    anmTrackEvents AnimEvents;
    std::vector<std::unique_ptr<anmTrackEvents>> TrackEvents;
};

class anmAnimEvents {
public:
    anmAnimEvents();
    // Holds one reference to the set.
    explicit anmAnimEvents(anmAnimEventsImpl* impl);
    anmAnimEvents(const anmAnimEvents& other);
    anmAnimEvents& operator=(const anmAnimEvents& other);
    ~anmAnimEvents();

    bool HasLists() const { return Impl.IsValid(); }
    anmAnimEventsImpl* Get() const { return Impl.Get(); }
    // Lets go of the set and of the events asset.
    void Release();

    // The target shares this set and holds this events asset (locked).
    void AssignTo(anmAnimEvents& target) const;
    // A new set read from the 'AEVT' chunk replaces the held one, kept even
    // when the read fails; the read's result.
    int ReadInternal(stoChunkReader& reader);
    // Binds and locks the events asset and shares its set: the bind result
    // (0 or 1), or -1.
    int BindExternal(const assId& id);
    bool IsAssetBound() const { return Asset.Base().IsBound(); }
    // The events asset's id; the empty id when none is bound.
    const assId& GetAssetId() const;
    int Write(stoChunkWriter& writer) const;

    utlRefHandle<anmAnimEventsImpl> Impl;
    assHandle<anmAnimEventsMaster> Asset;
};

// The events asset: one event set stored on its own.
class anmAnimEventsMaster : public assSerializedBase {
public:
    anmAnimEventsMaster();
    ~anmAnimEventsMaster() override;
    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const;

    // Stands in for an events asset that is missing (reason 1) or failed to
    // load (reason 2): an empty one.
    static anmAnimEventsMaster* CreateFallback(const assId& id, int reason);

    std::unique_ptr<anmAnimEvents> Events;
};

template <>
struct assAssetTypeName<anmAnimEventsMaster> {
    static const char* Get() { return "anmAnimEventsMaster"; }
};

// The warning of a fallback standing in for an asset of the kind ("animation",
// "animation event") that is missing (reason 1) or failed to load (reason 2).
void anmReportFallback(const char* source, const assId& id, int reason, const char* kind);

// Registers the fallback creators of animations and events assets.
void anmRegisterFallbacks(assManager& manager);
