/*
 * Builds, stores, loads and thins the key lists that tracks sample, and makes both masters and
 * their tracks. AddKey and Unserialize both enforce finite, strictly rising key times, which
 * sampling relies on. Serialize and Unserialize must agree field by field, with the chunk version
 * deciding which fields are present. CreateTrackMaster picks the keyframe kind at run time, and
 * CreateTrack then makes a playing instance that points back to its master.
 */
#include "lumarc/animation/anmTrackMaster.h"

#include "lumarc/animation/anmTrack.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

const char kSource[] = "animation/anmTrackMaster";

// Clears every byte, so parts of a state that a keyframe kind never writes hold a known value.
template <class S>
S ZeroState()
{
    S s;
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    return s;
}

utlStringId Intern(const char* text) { return utlStringTable::GetGlobal().AddString(text); }

}  // namespace

// This is a lower bound for rejecting impossible key counts; too high a value would refuse valid
// data.
int64_t anmMinFloatBytes(const stoChunkReader& reader) { return reader.GetMode() == stoChunkText ? 2 : 4; }

template <class K>
void anmTrackMaster<K>::SetTrackId(const char* text)
{
    trackId = Intern(text);
}

template <class K>
void anmTrackMaster<K>::SetParamId(const char* text)
{
    paramId = Intern(text);
}

// The first key must lie at exactly 0 and each later one strictly after the last. After keys at 0
// and 1, another at 1 is refused with -1 and one at 1.5 is appended. A NaN time fails either
// comparison.
template <class K>
int anmTrackMaster<K>::AddKey(const K& key)
{
    // An infinite time would make sampling next to it NaN.
    const bool fits = keys.empty() ? key.time == 0.0f : key.time > keys.back().time && std::isfinite(key.time);
    if (!fits)
        return -1;
    keys.push_back(key);
    return 0;
}

template <class K>
int anmTrackMaster<K>::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(anmTag("TRAK"), 3);
    const bool step = stepped;
    writer.WriteBool(&step);
    writer.WriteUint32(&targetType);
    writer.WriteSymbol(trackId);
    writer.WriteSymbol(paramId);
    writer.WriteUint32(&priority);
    const uint32_t n = uint32_t(keys.size());
    writer.WriteUint32(&n);
    if (n > 0) {
        // The nested key chunk exists only when there are keys; Unserialize answers -1 on a zero
        // count before looking for it.
        writer.BeginChunk(anmKeyTraits<K>::kTag, 0);
        // The key array goes out as one run of floats, so K must be exactly kFloats packed floats.
        // With kFloats 5, three keys make 15 floats.
        writer.WriteFloatArray(int(n) * anmKeyTraits<K>::kFloats, reinterpret_cast<const float*>(keys.data()));
        writer.EndChunk();
    }
    writer.EndChunk();
    return 0;
}

template <class K>
int anmTrackMaster<K>::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != anmTag("TRAK") && scope.GetTag() != anmTag("PBAM")) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing anmTrackMaster");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    // Fields are read in the order Serialize writes them. A chunk below version 3 has no step flag
    // and one below version 1 no parameter id; those members then keep the values they had.
    if (version >= 3) {
        bool step = false;
        if (reader.ReadBool(&step) < 0)
            return -1;
        stepped = step;
    }
    if (version >= 2) {
        if (reader.ReadUint32(&targetType) < 0)
            return -1;
    } else {
        // Below version 2 the target type is not stored, so it follows from the key kind.
        targetType = anmKeyTraits<K>::kTag == anmTag("KEUV") ? anmTargetEffectUV : anmTargetSkeleton;
    }
    std::string name;
    if (reader.ReadString(name) < 0)
        return -1;
    trackId = Intern(name.c_str());
    if (version >= 1) {
        if (reader.ReadString(name) < 0)
            return -1;
        paramId = Intern(name.c_str());
    }
    uint32_t n = 0;
    if (reader.ReadUint32(&priority) < 0 || reader.ReadUint32(&n) < 0)
        return -1;
    // The keys must fit in what is left of the chunk before room is made.
    constexpr int kFloats = anmKeyTraits<K>::kFloats;
    // Computed in 64 bits, so a large count cannot wrap to a small one. With kFloats 2, 1000
    // binary keys need 1000 × 2 × 4 = 8000 bytes.
    if (int64_t(n) * kFloats * anmMinFloatBytes(reader) > reader.GetBytesLeft()) {
        COR_REPORT(kSource, corLevelError, "Key count %u of track %s exceeds the chunk's data", n, anmIdText(trackId));
        keys.clear();
        return -1;
    }
    keys.assign(n, K{});
    if (n == 0)
        return -1;
    // Declared after the outer scope and therefore destroyed before it, so the nested chunk is
    // left before its parent.
    stoChunkReaderScope keyScope(reader);
    if (!keyScope.Succeeded() || keyScope.GetTag() != anmKeyTraits<K>::kTag)
        return -1;
    if (reader.ReadFloatArray(int(n) * kFloats, reinterpret_cast<float*>(keys.data())) < 0) {
        keys.assign(n, K{});
        return -1;
    }
    // Searches and interpolation need strictly rising, finite times: keys
    // without one (NaN, or an infinity, which makes the step to the next key
    // NaN), or at or before the one kept last, are dropped.
    size_t kept = 0;
    // Compacts in place; kept never passes i, so no unread key is overwritten. Times 0, 2, 1, 2, 3
    // become 0, 2, 3.
    for (size_t i = 0; i < keys.size(); ++i)
        if (std::isfinite(keys[i].time) && (kept == 0 || keys[i].time > keys[kept - 1].time))
            keys[kept++] = keys[i];
    if (kept < keys.size()) {
        COR_REPORT(kSource, corLevelWarning, "Dropped %u keys out of time order in track %s",
                   unsigned(keys.size() - kept), anmIdText(trackId));
        keys.resize(kept);
    }
    if (kept == 0)
        return -1;
    return 0;
}

// Drops inner keys that interpolation between their neighbours reproduces. The first and last keys
// are kept, so the track's length does not change.
template <class K>
int anmTrackMaster<K>::ReduceKeys()
{
    if (keys.size() <= 2)
        return 0;
    std::vector<K> out;
    out.reserve(keys.size());
    out.push_back(keys.front());
    for (size_t i = 1; i + 1 < keys.size(); ++i) {
        // The left neighbour is the last key kept, not keys[i - 1], which may have been dropped.
        // For keys at 0, 1 and 2 the middle one is compared with the state interpolated at (1 - 0)
        // / 2 = 0.5.
        const K& from = out.back();
        const K& next = keys[i + 1];
        const float span = next.time - from.time;
        // A stepped track never interpolates, so its inner keys all stay. The negated test also
        // catches a NaN span and keeps the division below from dividing by zero.
        bool keep = stepped || !(span > 0.0f);
        if (!keep) {
            // Both start zeroed, so a component neither call writes compares equal and cannot
            // force a key to stay.
            State predicted = ZeroState<State>(), actual = ZeroState<State>();
            anmKeys::Interpolate(from, next, (keys[i].time - from.time) / span, predicted);
            anmKeys::CopyKey(keys[i], actual);
            keep = !anmKeys::IsEqual(predicted, actual);
        }
        if (keep)
            out.push_back(keys[i]);
    }
    out.push_back(keys.back());
    keys.swap(out);
    return 0;
}

template <class K>
std::unique_ptr<anmTrackBase> anmTrackMaster<K>::CreateTrack(anmAnimClock& clock)
{
    // The track stores this pointer and a reference to the clock without owning either, so both
    // must outlive it.
    return std::make_unique<anmTrack<K>>(clock, this);
}

// The member bodies exist only in this file, so a new kind needs a line here as well as a case in
// CreateTrackMaster.
template class anmTrackMaster<KeyframeSRT>;
template class anmTrackMaster<KeyframeRT>;
template class anmTrackMaster<KeyframeST>;
template class anmTrackMaster<KeyframeSR>;
template class anmTrackMaster<KeyframeR>;
template class anmTrackMaster<KeyframeS>;
template class anmTrackMaster<KeyframeT>;
template class anmTrackMaster<KeyframeF>;
template class anmTrackMaster<KeyframeUV>;
template class anmTrackMaster<KeyframeColor>;

// Selects the kind by its key chunk tag. An unknown code gives null, which the caller must check
// for.
std::unique_ptr<anmTrackMasterBase> CreateTrackMaster(uint32_t code)
{
    switch (code) {
    case anmKeyTraits<KeyframeSRT>::kTag: return std::make_unique<anmTrackMaster<KeyframeSRT>>();
    // The plain number 3 is accepted as a second code for the same kind as the tag below.
    case 3:
    case anmKeyTraits<KeyframeRT>::kTag: return std::make_unique<anmTrackMaster<KeyframeRT>>();
    case anmKeyTraits<KeyframeST>::kTag: return std::make_unique<anmTrackMaster<KeyframeST>>();
    case anmKeyTraits<KeyframeSR>::kTag: return std::make_unique<anmTrackMaster<KeyframeSR>>();
    case anmKeyTraits<KeyframeR>::kTag: return std::make_unique<anmTrackMaster<KeyframeR>>();
    case anmKeyTraits<KeyframeS>::kTag: return std::make_unique<anmTrackMaster<KeyframeS>>();
    case anmKeyTraits<KeyframeT>::kTag: return std::make_unique<anmTrackMaster<KeyframeT>>();
    case anmKeyTraits<KeyframeF>::kTag: return std::make_unique<anmTrackMaster<KeyframeF>>();
    case anmKeyTraits<KeyframeUV>::kTag: return std::make_unique<anmTrackMaster<KeyframeUV>>();
    case anmKeyTraits<KeyframeColor>::kTag: return std::make_unique<anmTrackMaster<KeyframeColor>>();
    default: return nullptr;
    }
}
