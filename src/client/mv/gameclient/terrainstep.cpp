// The level's terrain display in the running client: made when a level's
// terrain is added, stepped at the end of every full frame with the main
// view's camera, and unloaded with the level or at shutdown.
#include "client/mv/gameclient/gameclient.h"

#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/mvsceneview.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"

#include <algorithm>

namespace Morvane {

void GameClient::CreateTerrain()
{
    if (m_terrain || !m_world || !m_world->GetTerrainManager().IsInitialized())
        return;
    m_terrain = new TerrainVisualizerClient;
    m_terrain->Initialize(&m_world->GetTerrainManager());
    if (m_scene)
        m_scene->SetTerrainVisualizer(m_terrain);
}

void GameClient::StepTerrain(float seconds)
{
    if (!m_world || !m_world->GetTerrainManager().IsInitialized()) {
        if (m_terrain)
            UnloadTerrain();
        return;
    }
    if (!m_terrain || !m_scene)
        return;
    GameUIManager* ui = GameUIManager::Get();
    MVSceneView* display = ui ? ui->GetWorldDisplay() : nullptr;
    if (display && display->GetView())
        m_terrain->Update(display->GetView(), std::max(seconds, 1.0f));
    // A synchronous hand-over is asked for one frame at a time.
    if (m_terrain->TestFlag(TerrainVisualizerClient::kFlagSynchronous))
        m_terrain->SetFlag(false, TerrainVisualizerClient::kFlagSynchronous);
}

void GameClient::UnloadTerrain()
{
    if (m_world)
        TerrainVisualizer::SetGlobalDistances(TerrainVisualizer::kDefaultFarDistance,
                                              TerrainVisualizer::kDefaultFadeStartDistance);
    if (m_scene)
        m_scene->SetTerrainVisualizer(nullptr);
    delete m_terrain;
    m_terrain = nullptr;
}

}  // namespace Morvane
