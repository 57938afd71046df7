#pragma once
// What the game's render phases share: a phase group that keeps the
// display-list entries queued to it, and the phase-id mapper that makes a
// phase known to the engine's phase manager under one name.
#include "lumarc/graphics/gfxPhaseBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"

#include <cstdint>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

namespace Morvane {

// A render state through the effects' state cache when there is one.
void SetPhaseRenderState(uint32_t state, uint32_t value);
// In deferred lighting the terrain and the foliage write stencil 0 where they
// draw (always pass, reference 0, replace), which the light volumes then use.
void SetDeferredStencil(bool enabled);

// ASCII, whatever the locale: "Terrain " is not "terrain".
bool PhaseNameEquals(const char* a, const char* b);
// The effect's "Phase" string, or null when it has none or it is empty.
const char* GetEffectPhaseName(ID3DXEffect* effect);

class GamePhase : public gfxPhaseBase {
public:
    explicit GamePhase(gfxView* view) : gfxPhaseBase(view) {}
    void ResetPieceList() override { m_entries.clear(); }
    int AddPieceInstance(gfxDisplayListEntry* entry) override
    {
        m_entries.push_back(entry);
        return 0;
    }
    // The phase's own drawing comes with the phase; none here.
    int RenderPieceList() override { return 0; }
    const std::vector<gfxDisplayListEntry*>& GetEntries() const { return m_entries; }

protected:
    std::vector<gfxDisplayListEntry*> m_entries;
};

// Phase names one phase class: Phase::kPhaseName and Phase::kSubPhaseID.
template <class Phase> class GamePhaseMapper : public gfxPhaseManager::PhaseIDMapper {
public:
    int16_t MapName(const char* name) override
    {
        return PhaseNameEquals(name, Phase::kPhaseName) ? int16_t(Phase::kSubPhaseID) : int16_t(-1);
    }
    int16_t MapEffect(ID3DXEffect* effect) override
    {
        const char* phase = GetEffectPhaseName(effect);
        return phase ? MapName(phase) : int16_t(-1);
    }
    void GetName(std::string& out, int16_t) override { out = Phase::kPhaseName; }
    gfxPhaseBase* CreateGroup(gfxView* view) override { return new (std::nothrow) Phase(view); }
};

// Hands a new mapper of this kind to the phase manager unless one is
// registered already (1); -1 without a phase manager or memory.
template <class Mapper> int RegisterGamePhaseMapper()
{
    gfxPhaseManager* manager = gfxPhaseManager::Get();
    if (!manager)
        return -1;
    Mapper* mapper = new (std::nothrow) Mapper;
    if (!mapper)
        return -1;
    for (size_t i = 0; i < manager->GetMapperCount(); ++i) {
        const gfxPhaseManager::PhaseIDMapper& registered = *manager->GetMapper(i);
        if (typeid(registered) == typeid(Mapper)) {
            delete mapper;
            return 1;
        }
    }
    const int r = manager->AddMapper(mapper);
    if (r == 1)
        delete mapper;
    return r;
}

}  // namespace Morvane
