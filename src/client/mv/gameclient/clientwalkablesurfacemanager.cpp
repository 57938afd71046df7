#include "client/mv/gameclient/clientwalkablesurfacemanager.h"

#include "shared/mv/terrain/terrainmanagerbase.h"
#include "shared/mv/terrain/terrainsample.h"

#include <cfloat>

namespace Morvane {

namespace {

// One record each for the two hooks, kept for the whole run: the hooks are
// asked many times a frame.
TerrainSample g_heightSample;
TerrainSample g_flagSample;

}  // namespace

void ClientWalkableSurfaceManager::GetWorldExtents(matVector3& minCorner, matVector3& maxCorner)
{
    if (!m_terrain.IsInitialized())
        return;
    minCorner = m_terrain.GetMin();
    maxCorner = m_terrain.GetMax();
}

bool ClientWalkableSurfaceManager::GetGroundHeight(matVector3& position)
{
    if (!m_terrain.IsInitialized() || !m_terrain.GetInterpolatedSample(position.x, position.z, g_heightSample))
        return false;
    position.y = g_heightSample.flags[0] ? g_heightSample.position.y : -FLT_MAX;
    return true;
}

bool ClientWalkableSurfaceManager::TestGroundFlag(const matVector3& position)
{
    if (!m_terrain.IsInitialized() || !m_terrain.GetInterpolatedSample(position.x, position.z, g_flagSample))
        return false;
    return g_flagSample.flags[1];
}

float ClientWalkableSurfaceManager::GetTerrainSampleSpacing()
{
    return m_terrain.IsInitialized() ? m_terrain.GetSampleSpacing() : FLT_MAX;
}

}  // namespace Morvane
