#pragma once
// The game's light triage, what the game's creation policy hands to bodies,
// foliage and the light master's frame: per engine light kind the three
// strongest legacy lights the light master offered it (the nearest to the
// owner among equals), handed to a piece's passes by the passes' counts,
// modes and flags. Filled only by the light
// master, at most once per frame number. Main thread only.
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "ostrel2/memory/utlBlockAllocator.h"

#include <cstdint>

class gfxLightImpl;
class matVector3;
class gfxLightManagerBase;

namespace Morvane {

class Light;

class LightTriage : public gfxLightTriageBase, public utlBlockAllocator<LightTriage, 1024, 16> {
public:
    static constexpr uint32_t kTag = 0x4D564C54u; // 'MVLT'
    enum { kMaxKinds = 4, kMaxEntriesPerKind = 3 };
    static constexpr uint32_t kNoFrame = 0xDEADBEEFu;

    struct Entry {
        gfxLightImpl* light = nullptr; // one reference
        float priority = 0.0f;
        float distanceKey = 0.0f;
    };

    LightTriage() = default;
    // Lets every kept light go.
    ~LightTriage() override;
    LightTriage(const LightTriage&) = delete;
    LightTriage& operator=(const LightTriage&) = delete;

    uint32_t GetTag() const override { return kTag; }
    // Empties the triage when the current light manager changed, then lets
    // the manager rebuild it.
    void Update() override;
    void BeginPasses(const effTechnique* technique, bool useSplit) override;
    // Bit 0: draw the pass; bit 1: lights remain beyond this pass.
    uint32_t SetCurrent(const effTechnique::PassData& pass) override;
    // 0 nothing to draw, 1 drawn, 3 drawn and lights remain.
    uint32_t ApplyFixedFunction(const effTechnique::PassData& pass) override;
    bool IsExhausted() const override { return m_totalRemaining == 0; }
    bool IsEquivalent(const gfxLightTriageBase* other) const override;

    // One filling: begin (empties), offer lights, end (answers how many are kept).
    void BeginTriage();
    // An enabled light's legacy engine light at its priority and its
    // distance from the owner, when its implementation is active and has
    // one; other lights are ignored.
    void TriageLight(Light* light);
    // Kept when it beats the weakest of its kind's three; false otherwise.
    bool AddLegacyLight(gfxLightImpl* light, float priority);
    int EndTriage();
    void RemoveAllLights();

    // Every kind's light count in the global lighting effect set to 0 (the
    // counts the engine lighting remembers with it), once a frame.
    static void ResetGlobalLightParameters();

    int GetNumTriagedLights() const { return m_numTriagedLights; }
    int GetEntryCount(int kind) const { return kind >= 0 && kind < kMaxKinds ? m_entryCount[kind] : 0; }
    const Entry& GetEntry(int kind, int index) const { return m_entries[kind][index]; }
    bool IsTriaging() const { return m_isTriaging; }
    bool IsDeferredLightingMode() const { return m_deferredLightingMode; }
    gfxLightManagerBase* GetLightManager() const { return m_lightManager; }
    uint32_t GetFrameStamp() const { return m_frameStamp; }
    void SetFrameStamp(uint32_t frame) { m_frameStamp = frame; }

private:
    // Squared distance from the owner to the light's place, or to the
    // owner's bounds' centre without one.
    float DistanceKey(const matVector3* light) const;
    bool AddLegacyLight(gfxLightImpl* light, float priority, float key);

    Entry m_entries[kMaxKinds][kMaxEntriesPerKind];
    int m_entryCount[kMaxKinds] = {};
    int m_numTriagedLights = 0;
    gfxLightManagerBase* m_lightManager = nullptr;
    uint32_t m_frameStamp = kNoFrame;
    int m_remaining[kMaxKinds] = {};
    int m_cursor[kMaxKinds] = {};
    int m_totalRemaining = 0;
    bool m_isTriaging = false;
    bool m_deferredLightingMode = false;
};

} // namespace Morvane
