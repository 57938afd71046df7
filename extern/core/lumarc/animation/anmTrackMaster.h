#pragma once
// Track masters: the shared, asset-side half of an animation track. One
// master holds the keys of one keyframe kind, the names of the target it
// drives, its priority and its step flag, and is stored as a 'TRAK' chunk
// with the keys in a nested chunk named by the kind.
#include "lumarc/animation/anmKeyframes.h"
#include "lumarc/animation/anmTarget.h"
#include "ostrel2/util/utlStringTable.h"

#include <cstdint>
#include <memory>
#include <vector>

class anmAnimClock;
class anmTrackBase;
class stoChunkReader;
class stoChunkWriter;

// Four-character codes, first character in the most significant byte.
constexpr uint32_t anmTag(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// Target kinds a track can drive.
enum : uint32_t {
    anmTargetSkeleton = anmTag("SKEL"),
    anmTargetEffectUV = anmTag("EFCT"),
    anmTargetEffectColor = anmTag("EFCL"),
    anmTargetMorph = anmTag("MRPH"),
};

// What a keyframe kind is stored and sampled as.
template <class K>
struct anmKeyTraits;
#define ANM_KEY_TRAITS_(K, TAG, STATE)                                                             \
    template <>                                                                                    \
    struct anmKeyTraits<K> {                                                                       \
        using State = STATE;                                                                       \
        static constexpr uint32_t kTag = anmTag(TAG);                                              \
        static constexpr int kFloats = int(sizeof(K) / sizeof(float));                             \
    };
ANM_KEY_TRAITS_(KeyframeSRT, "KSRT", anmTransformState)
ANM_KEY_TRAITS_(KeyframeRT, "KERT", anmTransformState)
ANM_KEY_TRAITS_(KeyframeST, "KEST", anmTransformState)
ANM_KEY_TRAITS_(KeyframeSR, "KESR", anmTransformState)
ANM_KEY_TRAITS_(KeyframeR, "KEYR", anmTransformState)
ANM_KEY_TRAITS_(KeyframeS, "KEYS", anmTransformState)
ANM_KEY_TRAITS_(KeyframeT, "KEYT", anmTransformState)
ANM_KEY_TRAITS_(KeyframeF, "KEYF", float)
ANM_KEY_TRAITS_(KeyframeUV, "KEUV", anmUVState)
ANM_KEY_TRAITS_(KeyframeColor, "KECL", matColor)
#undef ANM_KEY_TRAITS_

class anmTrackMasterBase {
public:
    virtual ~anmTrackMasterBase() = default;
    virtual uint32_t GetTargetType() const = 0;
    virtual const utlStringId& GetTrackId() const = 0;
    virtual const utlStringId& GetParamId() const = 0;
    virtual uint32_t GetKeyTag() const = 0;
    virtual bool IsStepped() const = 0;
    // Writes the 'TRAK' chunk; 0 (errors gather in the writer's state).
    virtual int Serialize(stoChunkWriter& writer) const = 0;
    // Reads a 'TRAK' (or 'PBAM') chunk; 0, or -1 without keys.
    virtual int Unserialize(stoChunkReader& reader) = 0;
    // Drops the keys interpolation reproduces; 0.
    virtual int ReduceKeys() = 0;
    virtual std::unique_ptr<anmTrackBase> CreateTrack(anmAnimClock& clock) = 0;
    virtual uint32_t GetPriority() const = 0;
    virtual void SetPriority(uint32_t priority) = 0;
    virtual void SetStepped(bool stepped) = 0;
};

template <class K>
class anmTrackMaster final : public anmTrackMasterBase {
public:
    using State = typename anmKeyTraits<K>::State;

    uint32_t GetTargetType() const override { return targetType; }
    const utlStringId& GetTrackId() const override { return trackId; }
    const utlStringId& GetParamId() const override { return paramId; }
    uint32_t GetKeyTag() const override { return anmKeyTraits<K>::kTag; }
    bool IsStepped() const override { return stepped; }
    int Serialize(stoChunkWriter& writer) const override;
    int Unserialize(stoChunkReader& reader) override;
    int ReduceKeys() override;
    std::unique_ptr<anmTrackBase> CreateTrack(anmAnimClock& clock) override;
    uint32_t GetPriority() const override { return priority; }
    void SetPriority(uint32_t p) override { priority = p; }
    void SetStepped(bool s) override { stepped = s; }

    // Interned in the engine's shared string table; "" gives the empty id.
    void SetTrackId(const char* text);
    void SetParamId(const char* text);
    // 0 for a first key at exactly 0 or a key later than the last; else -1.
    int AddKey(const K& key);
    // The last key's time; 0 without keys.
    float GetLength() const { return keys.empty() ? 0.0f : keys.back().time; }

    uint32_t targetType = 0;
    utlStringId trackId;
    utlStringId paramId;
    std::vector<K> keys;
    uint32_t priority = 0;
    bool stepped = false;
};

extern template class anmTrackMaster<KeyframeSRT>;
extern template class anmTrackMaster<KeyframeRT>;
extern template class anmTrackMaster<KeyframeST>;
extern template class anmTrackMaster<KeyframeSR>;
extern template class anmTrackMaster<KeyframeR>;
extern template class anmTrackMaster<KeyframeS>;
extern template class anmTrackMaster<KeyframeT>;
extern template class anmTrackMaster<KeyframeF>;
extern template class anmTrackMaster<KeyframeUV>;
extern template class anmTrackMaster<KeyframeColor>;

// An id's text; "" for the empty id.
inline const char* anmIdText(const utlStringId& id) { return id.IsValid() ? id.GetString() : ""; }
// The fewest bytes a stored float takes in the reader's form (4 raw, or a
// digit and a blank), so counts from files can be checked against what is left.
int64_t anmMinFloatBytes(const stoChunkReader& reader);

// An empty master of the kind whose tag is `code` (3 also gives a
// rotation-translation master); null for any other code.
std::unique_ptr<anmTrackMasterBase> CreateTrackMaster(uint32_t code);

// Each kind's state is the record its targets take.
static_assert(sizeof(anmTransformState) == anmBoneStateFloats * sizeof(float) &&
              sizeof(anmUVState) == anmUVStateFloats * sizeof(float) &&
              sizeof(matColor) == anmColorStateFloats * sizeof(float) &&
              sizeof(float) == anmMorphStateFloats * sizeof(float));
