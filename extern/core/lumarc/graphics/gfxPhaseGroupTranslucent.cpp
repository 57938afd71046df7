#include "lumarc/graphics/gfxPhaseGroupTranslucent.h"

#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxSubPhaseMap.h"

gfxPhaseBase* gfxPhaseGroupTranslucent::Create(gfxView* view, gfxSubPhaseMap* map)
{
    return new gfxPhaseGroupTranslucent(view, map);
}

void gfxPhaseGroupTranslucent::ResetPieceList()
{
    for (gfxSubPhaseLegacy* s : m_subPhases.GetActive())
        s->ResetPieceList();
    m_hasPieces = false;
}

int gfxPhaseGroupTranslucent::AddPieceInstance(gfxDisplayListEntry* entry)
{
    const int s = entry->effect ? gfxPhaseManager::SubPhaseOf(entry->effect->GetPhaseId()) : -1;
    gfxSubPhaseLegacy* sub = m_subPhases.FindOrCreate(s, m_view, m_map ? m_map->GetDescriptor(s) : nullptr);
    if (!sub)
        return 0;
    m_hasPieces = true;
    return sub->AddPieceInstance(entry);
}

void gfxPhaseGroupTranslucent::EndPieceList()
{
    for (gfxSubPhaseLegacy* s : m_subPhases.GetActive())
        s->EndPieceList();
}

int gfxPhaseGroupTranslucent::RenderPieceList()
{
    if (!m_hasPieces || !m_enabled)
        return 0;
    int r = 0;
    for (gfxSubPhaseLegacy* s : m_subPhases.GetActive())
        r |= s->RenderPieceList();
    return r;
}

int gfxPhaseGroupTranslucent::Enable(int16_t id, bool enabled)
{
    const int room = int(m_subPhases.GetRoom());
    const int first = id == -1 ? 0 : id;
    const int last = id == -1 ? room - 1 : id;
    if (first >= room)
        return -1;
    for (int i = first; i <= last; ++i)
        if (gfxSubPhaseLegacy* s = m_subPhases.Get(i))
            s->Enable(int16_t(i), enabled);
    return 0;
}
