// Track-master chunks of any shape, binary or text, for every key kind: a
// master that reads has strictly rising key times, reduces and samples.
#include "animation_fuzz.h"

#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackBase.h"
#include "ostrel2/storage/stoFileMemory.h"

namespace {

// Read keys rise strictly in time, so searches and interpolation hold.
template <class K>
void CheckTimes(const anmTrackMasterBase& base)
{
    // The cast is unchecked, so K has to be the key type the master was created with; the kind
    // switch below pairs them.
    const auto& keys = static_cast<const anmTrackMaster<K>&>(base).keys;
    // An equal time fails as well as a smaller one: times 0, 1, 1 abort at the third key. The
    // first key is tested for NaN only, and a master without keys passes.
    for (size_t i = 0; i < keys.size(); ++i)
        if (std::isnan(keys[i].time) || (i > 0 && !(keys[i].time > keys[i - 1].time)))
            std::abort();
}

// The case numbers are positions in the entry point's table of tags: 4 is KEYR there and KeyframeR
// here. Reordering one side alone would cast a master to the wrong key type. The default takes the
// last position, 9.
void CheckTimes(int kind, const anmTrackMasterBase& m)
{
    switch (kind) {
    case 0: CheckTimes<KeyframeSRT>(m); break;
    case 1: CheckTimes<KeyframeRT>(m); break;
    case 2: CheckTimes<KeyframeST>(m); break;
    case 3: CheckTimes<KeyframeSR>(m); break;
    case 4: CheckTimes<KeyframeR>(m); break;
    case 5: CheckTimes<KeyframeS>(m); break;
    case 6: CheckTimes<KeyframeT>(m); break;
    case 7: CheckTimes<KeyframeF>(m); break;
    case 8: CheckTimes<KeyframeUV>(m); break;
    default: CheckTimes<KeyframeColor>(m); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::PrepareAnimation();
    if (size < 1 || size > mvfuzz::kMaxInput)
        return 0;
    // The first byte picks the kind, the rest is the file.
    const uint32_t kinds[] = {anmTag("KSRT"), anmTag("KERT"), anmTag("KEST"), anmTag("KESR"), anmTag("KEYR"),
                              anmTag("KEYS"), anmTag("KEYT"), anmTag("KEYF"), anmTag("KEUV"), anmTag("KECL")};
    mvfuzz::ChunkInput in(data + 1, size - 1);
    stoChunkReader& reader = in.reader;
    if (!reader.IsValid())
        return 0;
    auto asset = std::make_unique<anmAnimMaster>();
    const int kind = data[0] % 10;
    asset->AddTrackMaster(CreateTrackMaster(kinds[kind]));
    anmTrackMasterBase& master = *asset->trackMasters[0];
    if (master.Unserialize(reader) == 0) {
        CheckTimes(kind, master);
        anmAnimClock clock;
        clock.Bind(*asset);
        const float length = clock.tracks[0]->GetLength();
        // One buffer serves all ten kinds, so it has to hold the largest state a track writes.
        float state[16] = {};
        // These times fall before the start, on it, shortly after it, on the end and past it; a
        // length of 2 gives -1, 0, 0.25, 2 and 3.
        for (float t : {-1.0f, 0.0f, 0.25f, length, length + 1.0f}) {
            clock.interpolationOff = false;
            clock.tracks[0]->GetStateAtAnimTime(t, state);
            clock.interpolationOff = true;
            clock.tracks[0]->GetStateAtAnimTime(t, state);
        }
        master.ReduceKeys();
        CheckTimes(kind, master);
        // The clock was bound before the reduction, so this samples the shortened key list through
        // a track that already existed, with interpolation still off.
        clock.tracks[0]->GetStateAtAnimTime(0.5f, state);
    }
    // This also runs when the read failed, so a master has to be writable in whatever state a
    // failed read leaves it.
    mvfuzz::Rewrite([&](stoChunkWriter& w) { master.Serialize(w); });
    return 0;
}
