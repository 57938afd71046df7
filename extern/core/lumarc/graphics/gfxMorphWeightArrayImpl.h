#pragma once
// Morph weights: a counted, named array of weights that the morphed pieces of
// one body share (matched by name), each weight an animation target so that
// morph-weight tracks drive it; stored as 'MWGT' chunks.
#include "lumarc/animation/anmTarget.h"
#include "ostrel2/util/utlRefCount.h"
#include "ostrel2/util/utlStringTable.h"

#include <cstdint>
#include <memory>
#include <vector>

class anmTrackBase;
class gfxBody;
class stoChunkReader;
class stoChunkWriter;

// One weight as an animation target: the state is the weight itself.
class gfxMorphWeightAnimTarget : public anmTarget {
public:
    void GetState(float* state) override { *state = *m_current; }
    void SetState(const float* state) override { *m_current = *state; }
    void GetDefaultState(float* state) override { *state = *m_rest; }
    // The array owns its targets: a track letting go changes nothing.
    void Release() override {}

    utlStringId GetName() const { return m_name; }

private:
    friend class gfxMorphWeightArrayImpl;
    float* m_current = nullptr;
    float* m_rest = nullptr;
    utlStringId m_name;
};

class gfxMorphWeightArrayImpl : public utlRefCount {
public:
    static constexpr uint32_t kTag = 0x4D574754u; // 'MWGT'

    gfxMorphWeightArrayImpl() = default;
    ~gfxMorphWeightArrayImpl() override { Free(); }
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    // count weights (0 for a negative count), all 0, with unnamed targets, or
    // with the names of the first count of `sourceTargets` when given.
    int Init(int count, utlStringId name, const gfxMorphWeightAnimTarget* sourceTargets = nullptr);
    // Null when the array has no weights.
    gfxMorphWeightArrayImpl* Clone() const;
    gfxMorphWeightAnimTarget* FindTarget(utlStringId name);
    void SetTargetName(int index, const char* name);
    // Any current weight after the first is not 0.
    bool HasActiveWeights() const;

    int Serialize(stoChunkWriter& writer) const;
    int Unserialize(stoChunkReader& reader);

    // The target a morph-weight track drives among a body's arrays: in the
    // first array named by the track's second name that has a target named by
    // its first name; null when none has.
    static anmTarget* FindTrackTarget(const std::vector<utlRefHandle<gfxMorphWeightArrayImpl>>& arrays,
                                      const anmTrackBase& track);
    // The finder of morph-weight tracks ('MRPH') over a body's arrays.
    static anmTarget* FindBodyTarget(gfxBody* body, anmTrackBase* track);

    int GetCount() const { return m_count; }
    utlStringId GetName() const { return m_name; }
    float* GetWeights() { return m_current.get(); }
    const float* GetWeights() const { return m_current.get(); }
    const float* GetRestWeights() const { return m_rest.get(); }
    float* GetRestWeights() { return m_rest.get(); }
    gfxMorphWeightAnimTarget* GetTarget(int index) { return &m_targets[size_t(index)]; }
    const gfxMorphWeightAnimTarget* GetTargets() const { return m_targets.get(); }

    gfxMorphWeightArrayImpl(const gfxMorphWeightArrayImpl&) = delete;
    gfxMorphWeightArrayImpl& operator=(const gfxMorphWeightArrayImpl&) = delete;

private:
    void Free();

    std::unique_ptr<gfxMorphWeightAnimTarget[]> m_targets;
    std::unique_ptr<float[]> m_current;
    std::unique_ptr<float[]> m_rest;
    int32_t m_count = 0;
    utlStringId m_name;
};
