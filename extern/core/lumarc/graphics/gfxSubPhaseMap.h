#pragma once
// The phase-id mapper of the engine's phase groups: phases are defined by
// phase effect files ("Phase" + name + ".fx") loaded on first request; the
// first pass's behaviour decides which map takes a phase. Descriptors are
// shared by every map (a phase one map refuses stays for the others); names
// whose phase effect failed to load are never tried again.
#include <cstdint>
#include <string>
#include <vector>

#include "lumarc/graphics/gfxPhaseManager.h"

struct gfxPhaseDescriptor;

class gfxSubPhaseMap : public gfxPhaseManager::PhaseIDMapper {
public:
    // Makes the map's phase group for a view (not yet initialised).
    using GroupFactory = gfxPhaseBase* (*)(gfxView* view, gfxSubPhaseMap* map);

    explicit gfxSubPhaseMap(GroupFactory factory);
    ~gfxSubPhaseMap() override;

    int16_t MapName(const char* name) override;
    int16_t MapEffect(ID3DXEffect* effect) override;
    // "Opaque" for an id without a descriptor.
    void GetName(std::string& out, int16_t subPhase) override;
    // None (reported) when the group's Initialize fails.
    gfxPhaseBase* CreateGroup(gfxView* view) override;
    // Releases and deletes this map's descriptors.
    void ClearCache() override;

    // Pass behaviours 0..4 this map takes; larger values are ignored.
    void SetAccepts(int passBehavior);
    bool Accepts(int passBehavior) const;
    // This map's descriptor of a sub-phase id, or none.
    gfxPhaseDescriptor* GetDescriptor(int subPhase) const;
    const std::vector<gfxPhaseDescriptor*>& GetDescriptors() const { return m_descriptors; }

    // The engine's two maps while they are registered.
    static gfxSubPhaseMap* GetOpaqueMap() { return s_opaque; }
    static gfxSubPhaseMap* GetTranslucentMap() { return s_translucent; }
    // Creates and registers the engine's opaque map (behaviours 0, 2, 3),
    // then the translucent one (1); 1 when they exist already.
    static int RegisterEngineMaps(gfxPhaseManager& manager);

    gfxSubPhaseMap(const gfxSubPhaseMap&) = delete;
    gfxSubPhaseMap& operator=(const gfxSubPhaseMap&) = delete;

private:
    // Gives an accepted descriptor this map's next id; -1 when refused.
    int16_t Take(gfxPhaseDescriptor* descriptor);
    gfxPhaseDescriptor* Load(const std::string& name);

    bool m_accepts[5] = {};
    bool m_loading = false;
    std::vector<gfxPhaseDescriptor*> m_descriptors;
    GroupFactory m_factory;
    static gfxSubPhaseMap* s_opaque;
    static gfxSubPhaseMap* s_translucent;
};
