/*
 * Queues a frame's pieces for a view and has the phase groups draw them. AddPiece finds the group
 * from the effect's phase id, settles a technique and records the piece in a pooled entry that
 * holds one effect reference. Render runs the active groups in order, and Reset then gives the
 * entries and references back. Groups are made on first use and kept until Clear. BeginAll has to
 * come before the frame's first AddPiece, since it discards whatever is still queued.
 */
#include "lumarc/graphics/gfxDisplayList.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxPhaseBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/core/corErrorHandler.h"

namespace {

constexpr const char* kSource = "graphics/gfxDisplayList";

// One pool for every display list: records are reused frame after frame
// and never freed one by one. Main thread only.
struct EntryPool {
    std::deque<gfxDisplayListEntry> records; // owns every record; addresses stay put
    std::vector<gfxDisplayListEntry*> free;
};

EntryPool& Pool()
{
    static EntryPool pool;
    return pool;
}

gfxDisplayListEntry* TakeEntry()
{
    EntryPool& pool = Pool();
    if (pool.free.empty())
        return &pool.records.emplace_back();
    gfxDisplayListEntry* e = pool.free.back();
    pool.free.pop_back();
    return e;
}

void ReturnEntry(gfxDisplayListEntry* e)
{
    *e = gfxDisplayListEntry{};
    Pool().free.push_back(e);
}

} // namespace

gfxDisplayListEntry* gfxDisplayList::TakeEntryRecord() { return TakeEntry(); }

void gfxDisplayList::ReturnEntryRecord(gfxDisplayListEntry* entry)
{
    if (entry)
        ReturnEntry(entry);
}

gfxDisplayList::gfxDisplayList(gfxView* view) : m_groups(8, nullptr), m_view(view) { m_active.reserve(8); }

gfxDisplayList::~gfxDisplayList() { Clear(); }

// The index must not be negative, which both callers check first.
gfxPhaseBase* gfxDisplayList::FindOrCreateGroup(int16_t index)
{
    if (size_t(index) < m_groups.size() && m_groups[size_t(index)])
        return m_groups[size_t(index)];
    // Clear empties the slots, so they grow again here on demand. A failed creation leaves its
    // slot null and the next call tries again.
    if (size_t(index) >= m_groups.size())
        m_groups.resize(size_t(index) + 1, nullptr);
    gfxPhaseManager* manager = gfxPhaseManager::Get();
    gfxPhaseBase* group = manager ? manager->CreateGroup(index, m_view) : nullptr;
    if (!group)
        return nullptr;
    m_groups[size_t(index)] = group;
    // The draw order is rebuilt from all slots only when a group is added, so a sort key that
    // changed later would not move its group until then.
    m_active.clear();
    for (gfxPhaseBase* g : m_groups)
        if (g)
            m_active.push_back(g);
    // Equal keys keep their index order.
    std::stable_sort(m_active.begin(), m_active.end(),
                     [](gfxPhaseBase* a, gfxPhaseBase* b) { return a->GetSortKey() < b->GetSortKey(); });
    return group;
}

int gfxDisplayList::AddPiece(const effEffect& effect, gfxPieceBase* piece, gfxLightTriageBase* lightTriage,
                             void* userValue, effTechnique* technique, gfxRenderCallback callback)
{
    effEffectImpl* impl = effect.GetImpl();
    if (!impl || !piece)
        return 0;
    const int16_t index = gfxPhaseManager::GroupOf(impl->GetPhaseId());
    if (index < 0)
        return 0;
    gfxPhaseBase* group = FindOrCreateGroup(index);
    if (!group)
        return 0;
    // While textures are pending the piece sits out, and each attempt runs the update again. No
    // entry or reference has been taken yet.
    if (impl->HasPendingTextures()) {
        impl->UpdatePendingTextures();
        return 0;
    }
    // A technique given by the caller bypasses the view-mode rules. With the split key at 2, a
    // group with key 2 or above treats mode 5 as 0 and takes nothing in mode 1; a group with key 1
    // keeps the mode, but drops the light triage when it is not 0.
    if (!technique) {
        int mode = m_view ? m_view->GetRenderMode() : 0;
        if (group->GetSortKey() >= m_splitKey) {
            if (mode == 5)
                mode = 0;
            else if (mode == 1)
                return 0;
        } else if (mode != 0) {
            lightTriage = nullptr;
        }
        technique = impl->GetTechniqueForView(mode, m_view ? m_view->GetLODDistance() : 0.0f);
        if (!technique)
            return 0;
    }
    // Paired with the Release in Reset. It follows the last early return, so none of those has a
    // reference to undo.
    impl->Acquire();
    gfxDisplayListEntry* entry = TakeEntry();
    entry->piece = piece;
    entry->effect = impl;
    entry->technique = technique;
    entry->lightTriage = lightTriage;
    entry->userValue = userValue;
    entry->callback = callback;
    float z = piece->GetZDepth();
    if (!std::isfinite(z)) {
        COR_REPORT(kSource, corLevelWarning, "ZDepth not finite: %f\n", double(z));
        z = 1000.0f;
    }
    entry->zDepth = z;
    // Listed before the group answers, so Reset recovers the entry even if the group returns a
    // failure.
    m_entries.push_back(entry);
    // Updates run only when the triage changes between neighbours: pieces with A, A, B, A cause
    // three updates, not four.
    if (lightTriage != m_currentTriage) {
        if (lightTriage)
            lightTriage->Update();
        m_currentTriage = lightTriage;
    }
    return group->AddPieceInstance(entry);
}

void gfxDisplayList::AddPiece(const gfxPieceSubmission& s)
{
    // The submission's own reference could go while the piece is queued.
    effEffect held = s.effect;
    AddPiece(held, s.piece, s.lightTriage, s.userValue, s.technique, s.callback);
}

int gfxDisplayList::Render()
{
    for (gfxPhaseBase* g : m_active) {
        const int r = g->RenderPieceList();
        if (r < 0)
            return r;
    }
    Reset();
    return 0;
}

void gfxDisplayList::Reset()
{
    // The groups were handed these entry pointers, so they are reset before the records are
    // blanked and go back to the pool.
    for (gfxPhaseBase* g : m_active)
        g->ResetPieceList();
    for (gfxDisplayListEntry* e : m_entries) {
        if (e->effect)
            e->effect->Release();
        ReturnEntry(e);
    }
    m_entries.clear();
    m_currentTriage = nullptr;
}

void gfxDisplayList::Clear()
{
    // Must precede the deletes, because it calls into the groups through the active list.
    Reset();
    for (gfxPhaseBase* g : m_groups)
        delete g;
    m_groups.clear();
    m_active.clear();
}

gfxPhaseBase* gfxDisplayList::GetGroup(uint32_t phaseId) const
{
    const int16_t index = gfxPhaseManager::GroupOf(phaseId);
    if (index < 0 || size_t(index) >= m_groups.size())
        return nullptr;
    return m_groups[size_t(index)];
}

int gfxDisplayList::SetPhaseEnabled(uint32_t phaseId, bool enabled)
{
    const int16_t index = gfxPhaseManager::GroupOf(phaseId);
    if (index < 0)
        return -1;
    // Creates the group if needed, so a phase can be switched before its first piece arrives.
    gfxPhaseBase* group = FindOrCreateGroup(index);
    if (!group)
        return -1;
    return group->Enable(gfxPhaseManager::SubPhaseOf(phaseId), enabled);
}

void gfxDisplayList::BeginAll()
{
    // A render stopped by a failing group resets nothing: what it left goes
    // now, or entries and their effect references would pile up every frame.
    if (!m_entries.empty())
        Reset();
    for (gfxPhaseBase* g : m_active)
        g->BeginPieceList();
}

void gfxDisplayList::EndAll()
{
    for (gfxPhaseBase* g : m_active)
        g->EndPieceList();
}
