/*
 * Holds, shares, stores and fires the event lists of animations. A set keeps one list for the
 * animation itself and one per pair of track and parameter ids, and handles share it by reference
 * count, so a change to its lists shows through each handle on it. A handle gets its set either by
 * reading an 'AEVT' chunk or by locking an events asset and sharing the set read there. The last
 * functions build the empty assets that stand in when a load fails and register them with the
 * asset manager.
 */
#include "lumarc/animation/anmAnimEvents.h"

#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

namespace {

const char kSource[] = "animation/anmAnimEvents";

// The smallest stored track list: a 'TEVT' chunk of two empty names and a count.
int64_t MinListBytes(const stoChunkReader& reader) { return reader.GetMode() == stoChunkText ? 12 : 22; }

int Fail(const char* message)
{
    COR_REPORT(kSource, corLevelError, "%s", message);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The set

anmAnimEventsImpl::anmAnimEventsImpl() = default;

anmAnimEventsImpl::~anmAnimEventsImpl()
{
    TrackEvents.clear();
    AnimEvents.Clear();
}

// A match at position 0 returns 1, because 0 is the index of the animation's own list in
// GetTrackEvents.
int anmAnimEventsImpl::FindEventTrack(utlStringId trackId, utlStringId paramId) const
{
    for (size_t i = 0; i < TrackEvents.size(); ++i)
        if (TrackEvents[i]->TrackId == trackId && TrackEvents[i]->ParamId == paramId)
            return int(i) + 1;
    return -1;
}

anmTrackEvents* anmAnimEventsImpl::GetTrackEvents(int index)
{
    if (index == 0)
        return &AnimEvents;
    // With two track lists, index 2 is the last valid one and reads element 1; index 3 gives null.
    if (index < 0 || size_t(index) > TrackEvents.size())
        return nullptr;
    return TrackEvents[size_t(index) - 1].get();
}

bool anmAnimEventsImpl::SetTrackEvents(const anmTrackEvents& source, int index)
{
    anmTrackEvents* list = GetTrackEvents(index);
    if (!list)
        return false;
    list->Assign(source);
    return true;
}

int anmAnimEventsImpl::AddTrackEvents(const anmTrackEvents* source, utlStringId trackId, utlStringId paramId)
{
    if (FindEventTrack(trackId, paramId) != -1)
        return -1;
    auto list = std::make_unique<anmTrackEvents>();
    if (source)
        list->Assign(*source);
    // The ids are set after the copy, so the new list answers to the ids asked for, whatever the
    // source carried.
    list->TrackId = trackId;
    list->ParamId = paramId;
    TrackEvents.push_back(std::move(list));
    // The size after the insertion is the 1-based index of the new list: the first one added
    // returns 1.
    return int(TrackEvents.size());
}

void anmAnimEventsImpl::FireTrackEvents(int index, anmAnimClock& clock, float previous, float current, bool forward,
                                        bool wrapped)
{
    if (anmTrackEvents* list = GetTrackEvents(index))
        list->Fire(previous, current, forward, wrapped, clock);
}

int anmAnimEventsImpl::Write(stoChunkWriter& writer) const
{
    writer.BeginChunk(anmTag("AEVT"), 1);
    int result = 0;
    const char* failure = nullptr;
    const uint32_t count = uint32_t(TrackEvents.size());
    if (AnimEvents.Write(writer) < 0)
        failure = "anmAnimEventsImpl: Error Writing Animation Events!";
    else if (writer.WriteUint32(&count) < 0)
        failure = "anmAnimEventsImpl: Error Writing track count!";
    // The first failure stops the remaining writes, yet control still reaches EndChunk, so the
    // opened chunk is closed on each path.
    for (size_t i = 0; !failure && i < TrackEvents.size(); ++i)
        if (TrackEvents[i]->Write(writer) < 0)
            failure = "anmAnimEventsImpl: Error Writing track events!";
    if (failure) {
        Fail(failure);
        result = -1;
    }
    writer.EndChunk();
    // A failure stays -1 whatever bits are joined to it; after a success the result is the
    // writer's own error state.
    return result | writer.GetErrorState();
}

int anmAnimEventsImpl::Read(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != anmTag("AEVT"))
        return Fail("Invalid TAG unserializing anmAnimEventsImpl");
    if (scope.GetVersion() != 1)
        return Fail("Invalid chunk version unserializing anmAnimEventsImpl");
    if (AnimEvents.Read(reader) < 0)
        return Fail("anmAnimEventsImpl: Error Reading Anim Events!");
    int32_t count = 0;
    // The count is checked against the bytes left before anything is reserved, in 64 bits so that
    // the product cannot wrap. In binary mode with 100 bytes left, 4 lists (88 bytes) pass and 5
    // (110 bytes) are refused. The animation's own list has been read by then, but the old track
    // lists are still in place.
    if (reader.ReadInt32(&count) < 0 || count < 0 || int64_t(count) * MinListBytes(reader) > reader.GetBytesLeft())
        return Fail("anmAnimEventsImpl: Error Reading track count!");
    TrackEvents.clear();
    TrackEvents.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        // The list joins the set before it is read, so a failed read leaves it there as the last
        // element.
        TrackEvents.push_back(std::make_unique<anmTrackEvents>());
        if (TrackEvents.back()->Read(reader) < 0)
            return Fail("anmTrackEvents: Error Reading track events!");
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The handle

anmAnimEvents::anmAnimEvents() = default;

anmAnimEvents::anmAnimEvents(anmAnimEventsImpl* impl) : Impl(impl) {}

anmAnimEvents::anmAnimEvents(const anmAnimEvents& other) : Impl(other.Impl), Asset(other.Asset) {}

anmAnimEvents& anmAnimEvents::operator=(const anmAnimEvents& other)
{
    other.AssignTo(*this);
    return *this;
}

anmAnimEvents::~anmAnimEvents() { Release(); }

void anmAnimEvents::Release()
{
    Asset.Release();
    Impl.Release();
}

void anmAnimEvents::AssignTo(anmAnimEvents& target) const
{
    // Without this test a self-assignment would release the asset binding below before copying it.
    if (&target == this)
        return;
    target.Impl = Impl;
    // The copy takes its own reference and lock before the old ones go.
    assHandle<anmAnimEventsMaster> previous(target.Asset);
    target.Asset.Release();
    // When this handle has no asset bound, the target ends up unbound too and holds the shared set
    // alone.
    if (Asset.Base().IsBound()) {
        target.Asset.Base().Assign(Asset.Base());
        target.Asset.Lock();
    }
}

int anmAnimEvents::ReadInternal(stoChunkReader& reader)
{
    // The held set is replaced rather than refilled, so other handles on the old set keep its
    // lists unchanged.
    Impl = new anmAnimEventsImpl;
    return Impl->Read(reader);
}

int anmAnimEvents::BindExternal(const assId& id)
{
    Asset.Release();
    const int bound = Asset.Bind(id);
    if (bound < 0)
        return -1;
    anmAnimEventsMaster* master = Asset.Lock();
    if (!master)
        return -1;
    if (!master->Events || !master->Events->Impl.IsValid()) {
        Impl.Release();
        return -1;
    }
    // The set is shared, not copied. The asset stays locked until this handle releases it or is
    // given another.
    Impl = master->Events->Impl;
    return bound;
}

const assId& anmAnimEvents::GetAssetId() const
{
    const assBlock* block = Asset.Base().GetBlock();
    return block ? block->GetLoadId() : assId::Empty();
}

int anmAnimEvents::Write(stoChunkWriter& writer) const
{
    return Impl.IsValid() ? Impl->Write(writer) : -1;
}

// ---------------------------------------------------------------------------
// The events asset

anmAnimEventsMaster::anmAnimEventsMaster() : assSerializedBase(false) {}

anmAnimEventsMaster::~anmAnimEventsMaster() = default;

int anmAnimEventsMaster::Unserialize(stoChunkReader& reader)
{
    // The handle is made once, but ReadInternal gives it a new set on each read, so clocks sharing
    // an earlier set are not disturbed.
    if (!Events)
        Events = std::make_unique<anmAnimEvents>();
    return Events->ReadInternal(reader);
}

int anmAnimEventsMaster::Serialize(stoChunkWriter& writer) const
{
    return Events ? Events->Write(writer) : -1;
}

void anmReportFallback(const char* source, const assId& id, int reason, const char* kind)
{
    // Reasons other than 1 and 2 produce no message.
    if (reason == 1)
        COR_REPORT(source, corLevelWarning, "Animating %s not found. Using default fallback", id.ToString().c_str());
    else if (reason == 2)
        COR_REPORT(source, corLevelWarning, "Error encountered loading %s %s. Using default fallback", kind,
                   id.ToString().c_str());
}

anmAnimEventsMaster* anmAnimEventsMaster::CreateFallback(const assId& id, int reason)
{
    anmReportFallback(kSource, id, reason, "animation event");
    return new anmAnimEventsMaster;
}

namespace {

// Adapts the manager's callback to CreateFallback. A null id becomes the empty id, since the
// warning needs an id to print.
assBase* AnimationFallback(const assId* id, assContextBase*, int reason, void*)
{
    return anmAnimMaster::CreateFallback(id ? *id : assId::Empty(), reason);
}

assBase* EventsFallback(const assId* id, assContextBase*, int reason, void*)
{
    return anmAnimEventsMaster::CreateFallback(id ? *id : assId::Empty(), reason);
}

}  // namespace

void anmRegisterFallbacks(assManager& manager)
{
    manager.RegisterMetaInterface(assHandle<anmAnimMaster>::GetMetaInterface(), nullptr, AnimationFallback);
    manager.RegisterMetaInterface(assHandle<anmAnimEventsMaster>::GetMetaInterface(), nullptr, EventsFallback);
}
