/*
 * Collects translucent entries into sub-phases created on demand from the map and renders them
 * through the shared sub-phase table.
 */
#include "lumarc/graphics/gfxPhaseGroupTranslucent.h"


gfxPhaseBase* gfxPhaseGroupTranslucent::Create(gfxView* view, gfxSubPhaseMap* map)
{
    return new gfxPhaseGroupTranslucent(view, map);
}

void gfxPhaseGroupTranslucent::ResetPieceList()
{
    m_subPhases.ResetAll();
    m_hasPieces = false;
}

int gfxPhaseGroupTranslucent::AddPieceInstance(gfxDisplayListEntry* entry)
{
    gfxSubPhaseLegacy* sub = m_subPhases.FindOrCreate(entry, m_view, m_map);
    if (!sub)
        return 0;
    m_hasPieces = true;
    return sub->AddPieceInstance(entry);
}

void gfxPhaseGroupTranslucent::EndPieceList() { m_subPhases.EndAll(); }

int gfxPhaseGroupTranslucent::RenderPieceList()
{
    if (!m_hasPieces || !m_enabled)
        return 0;
    // A failing sub-phase does not keep the later ones from drawing.
    return m_subPhases.RenderAll();
}

int gfxPhaseGroupTranslucent::Enable(int16_t id, bool enabled)
{
    // With a room of 16, id -1 covers 0 to 15 and id 16 answers -1. An id within the room that has
    // no sub-phase still answers 0.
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
