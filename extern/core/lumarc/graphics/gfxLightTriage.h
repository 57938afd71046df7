#pragma once
// The engine's light triage, what the default creation policy hands to
// bodies: per light manager met, per light kind, up to 64 lights strongest
// first (those drawn in a pass of their own after the split), refreshed as
// the owner moves and lights change, and handed to a piece's passes by the
// passes' counts, modes and flags.
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "ostrel2/memory/utlBlockAllocator.h"

#include <vector>

class gfxLightImpl;
class gfxLightManager;

// A light as a triage keeps it: one reference, its influence on the owner
// and its change counter when it was added.
struct gfxLightTriageEntry : utlBlockAllocator<gfxLightTriageEntry, 256, 16> {
    gfxLightImpl* light = nullptr;
    float influence = 0.0f;
    int32_t changeCount = 0;
};

// One light manager's lights for one triage.
class gfxLightTriageRecord {
public:
    enum { kMaxKinds = 4, kMaxEntries = 64 };
    // Registers with the manager, which detaches it when it shuts down.
    explicit gfxLightTriageRecord(gfxLightManager* manager);
    ~gfxLightTriageRecord();
    gfxLightTriageRecord(const gfxLightTriageRecord&) = delete;
    gfxLightTriageRecord& operator=(const gfxLightTriageRecord&) = delete;

    // The manager is going: forget it and let every light go.
    void Detach();
    // A detached record serves another manager, registering with it.
    void Attach(gfxLightManager* owner);
    // Every entry of every kind let go, the splits 0.
    void ReleaseEntries();
    // Removes entry `i` of the kind's list, correcting the split.
    void RemoveEntry(int kind, size_t i);

    gfxLightManager* manager;
    // Strongest first: lights of the ordinary part, then from the split on
    // the lights drawn separately.
    std::vector<gfxLightTriageEntry*> lists[kMaxKinds];
    int split[kMaxKinds] = {};
};

class gfxLightTriage : public gfxLightTriageBase {
public:
    gfxLightTriage() = default;
    ~gfxLightTriage() override;
    gfxLightTriage(const gfxLightTriage&) = delete;
    gfxLightTriage& operator=(const gfxLightTriage&) = delete;

    void Update() override;
    void BeginPasses(const effTechnique* technique, bool useSplit) override;
    // Bit 0: draw the pass; bit 1: lights remain beyond this pass.
    uint32_t SetCurrent(const effTechnique::PassData& pass) override;
    // 0 nothing to draw, 1 drawn, 3 drawn and lights remain.
    uint32_t ApplyFixedFunction(const effTechnique::PassData& pass) override;
    bool IsExhausted() const override { return m_totalRemaining == 0; }
    uint32_t GetLightBits() const override { return m_triageMask; }

    // Drops every entry when the owner moved or a fresh start was asked
    // for, else the entries of lights that changed since they were added.
    void Refresh();
    // Lists the light by its influence on the owner (kept when above 1e-10).
    void AddLight(gfxLightImpl* light);

    void SetTriageMask(uint32_t mask) { m_triageMask = mask; }
    // The next update starts afresh.
    void RequestRefresh() { m_refresh = true; }
    const gfxLightTriageRecord* GetCurrentRecord() const { return m_current; }
    const std::vector<gfxLightTriageRecord*>& GetRecords() const { return m_records; }
    int GetRemaining(int kind) const { return m_remaining[kind]; }
    int GetCursor(int kind) const { return m_cursor[kind]; }

private:
    gfxLightTriageRecord* m_current = nullptr;
    std::vector<gfxLightTriageRecord*> m_records; // owned
    uint32_t m_triageMask = 0;
    bool m_refresh = false;
    int32_t m_seenTransformVersion = -1;
    int m_remaining[gfxLightTriageRecord::kMaxKinds] = {};
    int m_cursor[gfxLightTriageRecord::kMaxKinds] = {};
    int m_totalRemaining = 0;
};
