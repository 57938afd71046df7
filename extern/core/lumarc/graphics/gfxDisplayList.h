#pragma once
// A view's queue of this frame's pieces, routed by their effect's phase id
// to the phase groups, which render in ascending sort key.
#include <cstdint>
#include <vector>

#include "lumarc/graphics/Effects/effEffect.h"

class effEffectImpl;
class effTechnique;
class gfxLightTriageBase;
class gfxPhaseBase;
class gfxPieceBase;
class gfxView;
struct gfxDisplayListEntry;

// Called around each draw with (entry, pass index, repetition, flags);
// answers the flags.
using gfxRenderCallback = uint32_t (*)(gfxDisplayListEntry* entry, int pass, int repetition, uint32_t flags);

struct gfxDisplayListEntry {
    gfxPieceBase* piece = nullptr;
    effEffectImpl* effect = nullptr; // one reference held
    effTechnique* technique = nullptr;
    gfxLightTriageBase* lightTriage = nullptr;
    void* userValue = nullptr;
    gfxRenderCallback callback = nullptr;
    float zDepth = 0.0f;
};

// A submission kept by scene code between frames.
struct gfxPieceSubmission {
    gfxPieceBase* piece;
    effEffect effect;
    effTechnique* technique;
    gfxLightTriageBase* lightTriage;
    void* userValue;
    gfxRenderCallback callback;
};

class gfxDisplayList {
public:
    static constexpr float kDefaultSplitKey = 2.0f;

    explicit gfxDisplayList(gfxView* view);
    ~gfxDisplayList();

    // The group's AddPieceInstance result when queued; 0 when the effect
    // offers no technique or the piece has no phase; the texture re-check's
    // result while the effect's textures are loading.
    int AddPiece(const effEffect& effect, gfxPieceBase* piece, gfxLightTriageBase* lightTriage, void* userValue,
                 effTechnique* technique, gfxRenderCallback callback);
    void AddPiece(const gfxPieceSubmission& submission);
    // 0, or the first negative group result (the frame's entries are kept).
    int Render();
    void Reset();
    void Clear();
    gfxPhaseBase* GetGroup(uint32_t phaseId) const;
    int SetPhaseEnabled(uint32_t phaseId, bool enabled);
    void BeginAll();
    void EndAll();

    // Entry records of the process-wide free list, for callers that keep
    // entries between frames; a returned record is cleared.
    static gfxDisplayListEntry* TakeEntryRecord();
    static void ReturnEntryRecord(gfxDisplayListEntry* entry);

    gfxView* GetView() const { return m_view; }
    const std::vector<gfxDisplayListEntry*>& GetEntries() const { return m_entries; }
    const std::vector<gfxPhaseBase*>& GetActiveGroups() const { return m_active; }
    float GetSplitKey() const { return m_splitKey; }
    void SetSplitKey(float key) { m_splitKey = key; }

    gfxDisplayList(const gfxDisplayList&) = delete;
    gfxDisplayList& operator=(const gfxDisplayList&) = delete;

private:
    gfxPhaseBase* FindOrCreateGroup(int16_t index);

    std::vector<gfxDisplayListEntry*> m_entries;
    std::vector<gfxPhaseBase*> m_groups;
    std::vector<gfxPhaseBase*> m_active;
    gfxView* m_view;
    gfxLightTriageBase* m_currentTriage = nullptr;
    float m_splitKey = kDefaultSplitKey;
};
