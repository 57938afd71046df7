/*
 * Reads and writes 'ANIM' chunks and turns the loaded track masters into the live tracks of a
 * clock. Unserialize picks the layout by chunk version: 1 is the legacy layout, 0 is tried as
 * coded tracks and read again as legacy when a code does not fit, and 2 to 4 hold a flag and coded
 * tracks, with events after them in version 4, the one Serialize writes. For playback,
 * CreateTracks makes the tracks in master order, shares the event set with the clock and then lets
 * each track look up its lists.
 */
#include "lumarc/animation/anmAnimMaster.h"

#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmTrackBase.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <string>

namespace {

const char kSource[] = "animation/anmAnimMaster";

// The smallest stored track: a kind code and a 'TRAK' chunk of an empty
// name, a priority and a count; a legacy entry: a word and an empty chunk.
int64_t MinTrackBytes(const stoChunkReader& reader) { return reader.GetMode() == stoChunkText ? 8 : 29; }
int64_t MinLegacyBytes(const stoChunkReader& reader) { return reader.GetMode() == stoChunkText ? 8 : 20; }

// The track codes accepted in a version-0 chunk. Another value there means the chunk has the
// legacy layout, where a flag byte follows the count instead of a code.
bool IsVersion0Code(uint32_t code)
{
    return code == anmTag("KSRT") || code == anmTag("KERT") || code == 3 || code == 7;
}

// One 'IROT' (rotations) or 'IRTR' (rotations and translations) entry of
// the legacy layout; null for any other chunk.
std::unique_ptr<anmTrackMasterBase> ReadLegacyEntry(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetVersion() != 0)
        return nullptr;
    const bool withTranslation = scope.GetTag() == anmTag("IRTR");
    if (!withTranslation && scope.GetTag() != anmTag("IROT"))
        return nullptr;
    std::string name;
    uint32_t k = 0;
    if (reader.ReadString(name) < 0 || reader.ReadUint32(&k) < 0)
        return nullptr;
    // A rotation takes four floats and a translation three more; the time of each key is stored
    // apart from them.
    const int perKey = withTranslation ? 7 : 4;
    // The time adds one float per key, so 10 rotation keys need 50 floats. The test comes before
    // the vectors are sized, so a false count cannot cause a huge allocation.
    if (int64_t(k) * (perKey + 1) * anmMinFloatBytes(reader) > reader.GetBytesLeft()) {
        COR_REPORT(kSource, corLevelError, "Key count %u of legacy track %s exceeds the chunk's data", k, name.c_str());
        return nullptr;
    }
    // The entry stores the values of all its keys first and then all the times. With two keys of
    // seven floats, key 1 starts at value 7 and its time is element 1 of the second array.
    std::vector<float> values(size_t(k) * size_t(perKey)), times(k);
    // An entry without keys skips both reads and still yields a master, with no keys in it.
    if (k > 0 && (reader.ReadFloatArray(int(values.size()), values.data()) < 0 ||
                  reader.ReadFloatArray(int(k), times.data()) < 0))
        return nullptr;
    // One body serves both key types; the translation is compiled in just for keys that have such
    // a field.
    auto fill = [&](auto& master) {
        master->targetType = anmTargetSkeleton;
        master->SetTrackId(name.c_str());
        for (uint32_t i = 0; i < k; ++i) {
            const float* v = &values[size_t(i) * size_t(perKey)];
            typename std::remove_reference_t<decltype(master->keys)>::value_type key{};
            key.rotation = matQuaternion(v[0], v[1], v[2], v[3]);
            if constexpr (requires { key.translation; }) {
                key.translation = matVector3(v[4], v[5], v[6]);
            }
            key.time = times[i];
            // Keys out of order are left out.
            master->AddKey(key);
        }
    };
    if (withTranslation) {
        auto master = std::make_unique<anmTrackMaster<KeyframeRT>>();
        fill(master);
        return master;
    }
    auto master = std::make_unique<anmTrackMaster<KeyframeR>>();
    fill(master);
    return master;
}

}  // namespace

anmAnimMaster::anmAnimMaster() : assSerializedBase(false) {}

anmAnimMaster::~anmAnimMaster()
{
    trackMasters.clear();
    events.Release();
}

void anmAnimMaster::AddTrackMaster(std::unique_ptr<anmTrackMasterBase> master)
{
    trackMasters.push_back(std::move(master));
}

// Two tracks on the same target with different parameter ids are not duplicates. The other masters
// on both sides of the index are compared, so each of a matching pair reports true.
bool anmAnimMaster::HasDuplicateTrack(size_t index) const
{
    if (index >= trackMasters.size() || !trackMasters[index])
        return false;
    const anmTrackMasterBase& m = *trackMasters[index];
    for (size_t i = 0; i < trackMasters.size(); ++i)
        if (i != index && trackMasters[i] && trackMasters[i]->GetTrackId() == m.GetTrackId() &&
            trackMasters[i]->GetParamId() == m.GetParamId())
            return true;
    return false;
}

// Stops at the first master that fails; those before it stay reduced.
int anmAnimMaster::ReduceAllKeys()
{
    for (auto& master : trackMasters)
        if (master && master->ReduceKeys() < 0)
            return -1;
    return 0;
}

// Empty slots give no track, so positions can differ from those in `trackMasters`: masters A,
// empty, B become tracks 0 and 1 of a clock that had none. The event lookup waits until the clock
// holds both its tracks and the set.
int anmAnimMaster::CreateTracks(anmAnimClock& clock)
{
    for (auto& master : trackMasters)
        if (master)
            clock.tracks.push_back(master->CreateTrack(clock));
    events.AssignTo(clock.events);
    for (auto& track : clock.tracks)
        track->FindEvents(events);
    return 0;
}

int anmAnimMaster::Serialize(stoChunkWriter& writer) const
{
    // Checked before BeginChunk, so a refused animation does not leave an open chunk behind.
    for (size_t i = 0; i < trackMasters.size(); ++i) {
        if (HasDuplicateTrack(i)) {
            COR_REPORT(kSource, corLevelError, "Tracks with identical names (%s) are not allowed!",
                       anmIdText(trackMasters[i]->GetTrackId()));
            return -1;
        }
    }
    writer.BeginChunk(anmTag("ANIM"), 4);
    // Counts just the masters written below. With three slots and one empty it stores 2; storing 3
    // would make the reader take the event mode for a track code.
    uint32_t n = 0;
    for (const auto& master : trackMasters)
        n += master ? 1 : 0;
    writer.WriteUint32(&n);
    writer.WriteByte(&animFlag);
    for (const auto& master : trackMasters) {
        if (!master)
            continue;
        // The code goes ahead of the chunk because ReadTracks must choose the master's class
        // before it can read its data.
        const uint32_t code = master->GetKeyTag();
        writer.WriteUint32(&code);
        master->Serialize(writer);
    }
    // The stored mode tells the reader what follows, so it falls back to 0 when there is no set or
    // bound asset to write. The `eventStorage` field itself is not changed.
    int32_t mode = 0;
    if (eventStorage == ESM_INTERNAL) {
        if (events.HasLists())
            mode = ESM_INTERNAL;
        else
            COR_REPORT(kSource, corLevelWarning, "anmAnimMaster: ESM_INTERNAL mode specified with no anmAnimEventsImpl!");
    } else if (eventStorage == ESM_EXTERNAL) {
        if (events.IsAssetBound())
            mode = ESM_EXTERNAL;
        else
            COR_REPORT(kSource, corLevelWarning, "anmAnimMaster: ESM_EXTERNAL mode specified with Unbound anmAnimEvents!");
    }
    writer.WriteInt32(&mode);
    if (mode == ESM_INTERNAL)
        events.Write(writer);
    else if (mode == ESM_EXTERNAL)
        events.GetAssetId().Serialize(writer);
    writer.EndChunk();
    return 0;
}

int anmAnimMaster::ReadTracks(stoChunkReader& reader, uint32_t count, bool version0)
{
    // In binary mode with 100 bytes left, 3 tracks (87 bytes) pass and 4 (116 bytes) are refused,
    // before memory is reserved for them.
    if (int64_t(count) * MinTrackBytes(reader) > reader.GetBytesLeft()) {
        COR_REPORT(kSource, corLevelError, "Track count %u exceeds the chunk's data unserializing anmAnimMaster", count);
        return -1;
    }
    trackMasters.clear();
    trackMasters.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t code = 0;
        if (reader.ReadUint32(&code) < 0) {
            COR_REPORT(kSource, corLevelError, "Error reading track kind unserializing anmAnimMaster");
            return -1;
        }
        // Can happen at any entry, so masters may have been added already; Unserialize clears them
        // before it reads the legacy layout.
        if (version0 && !IsVersion0Code(code))
            return 1;
        std::unique_ptr<anmTrackMasterBase> master = CreateTrackMaster(code);
        if (!master) {
            COR_REPORT(kSource, corLevelWarning, "unrecognized target type");
            // Its chunk is passed over, so the next code is read after it.
            stoChunkReaderScope skip(reader);
            if (!skip.Succeeded())
                return -1;
            // An unknown code leaves no slot, so the list may end up shorter than the count.
            continue;
        }
        // A master whose chunk fails keeps what it read.
        master->Unserialize(reader);
        trackMasters.push_back(std::move(master));
    }
    return 0;
}

int anmAnimMaster::ReadLegacy(stoChunkReader& reader)
{
    trackMasters.clear();
    uint32_t n = 0;
    if (reader.ReadUint32(&n) < 0 || reader.ReadByte(&animFlag) < 0)
        return -1;
    if (int64_t(n) * MinLegacyBytes(reader) > reader.GetBytesLeft()) {
        COR_REPORT(kSource, corLevelError, "Track count %u exceeds the chunk's data unserializing anmAnimMaster", n);
        return -1;
    }
    // One readable entry is enough for success. If just the second of three can be read, the slots
    // are empty, track, empty and the result is 0; a count of zero returns -1.
    bool built = false;
    for (uint32_t i = 0; i < n; ++i) {
        // Read just to move past the word in front of each entry. If that read fails, the loop
        // ends and the entries so far are kept.
        uint32_t unused = 0;
        if (reader.ReadUint32(&unused) < 0)
            break;
        std::unique_ptr<anmTrackMasterBase> master = ReadLegacyEntry(reader);
        built = built || master != nullptr;
        trackMasters.push_back(std::move(master));
    }
    return built ? 0 : -1;
}

int anmAnimMaster::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != anmTag("ANIM")) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing anmAnimMaster");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version > 4) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing anmAnimMaster");
        return -1;
    }
    if (version == 1)
        return ReadLegacy(reader);
    uint32_t n = 0;
    if (reader.ReadUint32(&n) < 0)
        return -1;
    if (version == 0) {
        const int result = ReadTracks(reader, n, true);
        if (result != 1)
            return result;
        // A code of the legacy layout: the whole chunk is read that way.
        trackMasters.clear();
        // The count has been consumed and ReadLegacy reads it itself, so reading must restart at
        // the beginning of the chunk's data.
        if (reader.Seek(scope.GetDataStart()) < 0)
            return -1;
        return ReadLegacy(reader);
    }
    if (reader.ReadByte(&animFlag) < 0)
        return -1;
    // The byte is present in version 2 and has to be read to reach the tracks, but its value is
    // not used.
    if (version == 2)
        animFlag = 0;
    if (ReadTracks(reader, n, false) < 0)
        return -1;
    // Versions 2 and 3 end after the tracks and leave the events as they were.
    if (version == 4) {
        if (reader.ReadInt32(&eventStorage) < 0)
            return -1;
        if (eventStorage == ESM_EXTERNAL) {
            assId id;
            // The result of the bind is not checked: an animation whose events asset cannot be had
            // still loads and plays without those events.
            if (id.Unserialize(reader) == 0)
                events.BindExternal(id);
        } else if (eventStorage == ESM_INTERNAL) {
            // A broken event set fails the load, so the fallback plays
            // rather than a half-read set.
            if (events.ReadInternal(reader) < 0)
                return -1;
        } else {
            events = anmAnimEvents();
        }
    }
    return 0;
}

anmAnimMaster* anmAnimMaster::CreateFallback(const assId& id, int reason)
{
    anmReportFallback(kSource, id, reason, "animation");
    return new anmAnimMaster;
}
