/*
 * Turns phase names and effects into ids that pack a mapper's position with that mapper's own
 * sub-phase number. Both lookups share one name cache and fall back to asking the mappers in
 * order. The position is part of the id, so mappers must keep their order once ids have been
 * handed out.
 */
#include "lumarc/graphics/gfxPhaseManager.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/gfxSubPhaseMap.h"

gfxPhaseManager* gfxPhaseManager::s_instance = nullptr;

gfxPhaseManager::gfxPhaseManager() : m_cache(100) { s_instance = this; }

gfxPhaseManager::~gfxPhaseManager()
{
    m_mappers.clear();
    m_cache.clear();
    if (s_instance == this)
        s_instance = nullptr;
}

int gfxPhaseManager::AddMapper(PhaseIDMapper* mapper)
{
    // A second entry for the same pointer would make two owners delete it.
    for (auto& m : m_mappers)
        if (m.get() == mapper)
            return 1;
    m_mappers.emplace_back(mapper);
    return 0;
}

uint32_t gfxPhaseManager::GetPhaseID(const char* name)
{
    const std::string key = name ? name : "";
    auto found = m_cache.find(key);
    if (found != m_cache.end())
        return found->second;
    for (size_t i = 0; i < m_mappers.size(); ++i) {
        const int16_t sub = m_mappers[i]->MapName(key.c_str());
        if (sub >= 0) {
            // Group 1 with sub-phase 3 gives 0x00030001: the group sits in the low 16 bits, the
            // sub-phase in the high ones.
            const uint32_t id = MakeId(int16_t(i), sub);
            m_cache[key] = id;
            return id;
        }
    }
    // This miss is not cached, so a mapper registered later can still take the name.
    return kNoPhase;
}

uint32_t gfxPhaseManager::GetPhaseIDForEffect(ID3DXEffect* effect)
{
    // A mapper loading a phase effect asks again for that effect: no answer.
    if (m_effectLookup || !effect)
        return kNoPhase;
    // Set while the mappers run, so that a nested call returns kNoPhase instead of recursing. It
    // must be cleared before returning, or later lookups would find nothing.
    m_effectLookup = true;
    const char* phase = nullptr;
    D3DXHANDLE h = effect->GetParameterByName(nullptr, "Phase");
    if (h && FAILED(effect->GetString(h, &phase)))
        phase = nullptr;
    uint32_t id = kNoPhase;
    bool answered = false;
    if (phase) {
        auto found = m_cache.find(phase);
        if (found != m_cache.end()) {
            id = found->second;
            answered = true;
        }
    }
    // An effect without a readable phase string has no cache key, so the mappers are asked on each
    // call.
    if (!answered) {
        const std::string name = phase ? phase : "";
        for (size_t i = 0; i < m_mappers.size(); ++i) {
            const int16_t sub = m_mappers[i]->MapEffect(effect);
            if (sub >= 0) {
                id = MakeId(int16_t(i), sub);
                break;
            }
        }
        // A miss is kept too: the effect's phase is not looked for again.
        if (phase)
            m_cache[name] = id;
    }
    m_effectLookup = false;
    return id;
}

void gfxPhaseManager::GetPhaseName(std::string& out, uint32_t id)
{
    out.clear();
    const int16_t group = GroupOf(id);
    if (group < 0 || size_t(group) >= m_mappers.size())
        return;
    m_mappers[size_t(group)]->GetName(out, SubPhaseOf(id));
}

void gfxPhaseManager::ClearMappers()
{
    // The mappers stay registered and the manager's own name cache is kept, so ids already given
    // out remain usable.
    for (auto& m : m_mappers)
        m->ClearCache();
}

gfxPhaseBase* gfxPhaseManager::CreateGroup(int16_t group, gfxView* view)
{
    if (group < 0 || size_t(group) >= m_mappers.size())
        return nullptr;
    return m_mappers[size_t(group)]->CreateGroup(view);
}

int gfxPhaseManager::RegisterEngineGroups() { return gfxSubPhaseMap::RegisterEngineMaps(*this); }
