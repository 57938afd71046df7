#pragma once
// A rectangle of terrain samples copied out of the terrain store, to be read
// without piece locks or edited and written back. The terrain manager fills
// it (InitializePatch); its owner frees it before it goes.
#include "shared/mv/terrain/terrainmanagerbase.h"

#include <cstdint>

namespace Morvane {

class TerrainPatch {
public:
    TerrainPatch() = default;
    // Concrete patches free themselves in their own destructors.
    virtual ~TerrainPatch();

    // The samples to be written back into the terrain; none in the base.
    virtual int32_t GetNumDirtySamples() const { return 0; }
    virtual bool GetDirtySample(int32_t index, TerrainSample& out) const { return false; }

    bool IsInitialized() const { return m_initialized; }
    void Initialize(const TerrainManagerBase::ProtectedInterface& terrain) { m_initialized = OnInit(terrain); }
    void Free() { m_initialized = !OnFree(); }

    TerrainPatch(const TerrainPatch&) = delete;
    TerrainPatch& operator=(const TerrainPatch&) = delete;

protected:
    virtual bool OnInit(const TerrainManagerBase::ProtectedInterface& terrain) = 0;
    virtual bool OnFree() = 0;

private:
    bool m_initialized = false;
};

}  // namespace Morvane
