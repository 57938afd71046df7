/*
 * Keeps the terrain cells around the camera loaded, tessellated, textured and shown. Each pass
 * works out the wanted cells, queues actions for them, runs the queue from the highest priority
 * down within a budget, and then takes finished nodes from the loader thread. A loaded node sits
 * in a map keyed by cell id and in a list ordered by last use, from whose old end cells are
 * evicted. Terrain changes arrive as watch calls, which just mark the node stale and queue work
 * for a later pass. Initialize must succeed before Update does anything, and Free stops the loader
 * before it frees the nodes.
 */
#include "client/mv/terrain/terrainvisualizermolder.h"

#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/terraingeopiece.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainloadermolder.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyIntersectTest.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

namespace {

using Action = TerrainVisualizerMolder::PendingAction;

// A TerrainPoint keeps the row in y, while the Rect built here has it as z, so the two y values
// become the z range of the watched rectangle.
TerrainManagerClient::Rect NodeRect(const TerrainCellNode* node)
{
    const TerrainPoint& lo = node->m_patch.GetMinExtent();
    const TerrainPoint& hi = node->m_patch.GetMaxExtent();
    return TerrainManagerClient::Rect::Make(lo.x, lo.y, hi.x, hi.y);
}

} // namespace

// ---- PatchLock ----

PatchLock::PatchLock(TerrainPatchRectCompressed* patch) : m_patch(patch)
{
    // A patch that is already locked is left to its holder: m_patch turns null, so the destructor
    // cannot release a lock this object did not take. Callers that need the samples must therefore
    // ask IsLocked afterwards.
    MV_REQUIRE(m_patch && !m_patch->IsLocked() && m_patch->IsInitialized());
    if (m_patch && !m_patch->IsLocked() && m_patch->IsInitialized())
        m_patch->Lock();
    else
        m_patch = nullptr; // someone else's lock, or nothing to lock
    MV_ENSURE(!m_patch || m_patch->IsLocked());
}

PatchLock::~PatchLock()
{
    // Lock can fail, so holding a patch pointer does not prove that the lock was gained; the state
    // is asked again before unlocking.
    if (m_patch && m_patch->IsLocked())
        m_patch->Unlock();
}

// ---- Cell ----

TerrainCell::~TerrainCell()
{
    if (m_sceneBody)
        m_sceneBody->Destroy();
}

void TerrainCell::SetID(uint32_t id)
{
    MV_REQUIRE(id != 0xffffffff);
    m_id = id;
}

TerrainGeoPiece* TerrainCell::GetPiece() const
{
    // Null at any stage means the cell has no geometry yet. BuildSceneBody adds a single piece,
    // hence index 0, and the type tag is compared before the cast because a body holds pieces of
    // the general type.
    gfxBody* body = m_sceneBody ? m_sceneBody->GetGfxBody() : nullptr;
    if (!body || body->GetNumPieces() == 0)
        return nullptr;
    gfxGeometryPiece* piece = body->GetPiece(0);
    return piece && piece->GetTypeTag() == TerrainGeoPiece::kTypeTag ? static_cast<TerrainGeoPiece*>(piece) : nullptr;
}

// ---- CellNode ----

TerrainCellNode::TerrainCellNode(TerrainVisualizerMolder* owner) : m_owner(owner)
{
    pthread_mutex_init(&m_mutex, nullptr);
}

TerrainCellNode::~TerrainCellNode()
{
    m_patch.Free();
    pthread_mutex_destroy(&m_mutex);
}

void TerrainCellNode::InitializePatch(TerrainManagerClient* terrain)
{
    // The node's mutex is held while the old samples are dropped and the new ones read, so another
    // holder of it does not meet a half-replaced patch. With a null terrain the patch is simply
    // left freed.
    pthread_mutex_lock(&m_mutex);
    if (m_patch.IsInitialized())
        m_patch.Free();
    if (terrain)
        terrain->InitializePatch(&m_patch);
    // This clears the node's own mark; the id in the owner's m_stale set is dropped by the caller,
    // as RefreshStalePatches and ExecuteAction do.
    m_patchStale = false;
    pthread_mutex_unlock(&m_mutex);
}

void TerrainCellNode::OnTerrainChanged(TerrainManagerClient*, const TerrainManagerClient::Watch&,
                                       const TerrainManagerClient::Change& change)
{
    // Under the terrain's change lock: reading the samples here would take
    // piece locks after it, against the lock order.
    m_owner->MarkPatchStale(this);
    // Without a cell there is no geometry or texture to bring up to date, so the stale mark set
    // above is enough.
    if (!m_cell)
        return;
    // The flags are folded into as few actions as possible. For example 0x3 (0x1 and 0x2) queues
    // one RetessellateAndFixup instead of two actions, 0x1 alone queues Retessellate, and 0x8
    // alone queues FixupTextures. Foliage follows any of these, or 0x20 by itself.
    const uint32_t c = change.flags;
    bool added = false;
    if (c & (0x2u | 0x8u)) {
        m_owner->AddAction({(c & 0x1u) ? Action::kACT_RetessellateAndFixup : Action::kACT_FixupTextures, m_cellID,
                            1.0f, Action::kStatus_Default});
        added = true;
    } else if (c & 0x1u) {
        m_owner->AddAction({Action::kACT_Retessellate, m_cellID, 1.0f, Action::kStatus_Default});
        added = true;
    }
    if (c & 0x10u)
        m_owner->AddAction({Action::kACT_UpdateWalkable, m_cellID, 1.0f, Action::kStatus_Default});
    if (added || (c & 0x20u))
        m_owner->AddAction({Action::kACT_UpdateFoliage, m_cellID, 1.0f, Action::kStatus_Default});
}

// ---- construction ----

TerrainVisualizerMolder::TerrainVisualizerMolder()
{
    m_cells.reserve(100);
    m_settings.stepCount = 5; // no valid level: the first settings given always count
    m_deviceObserver = std::make_unique<DeviceObserver>(this);
    if (gfxDevice* device = gfxDevice::Get())
        device->AddObserver(m_deviceObserver.get());
}

TerrainVisualizerMolder::~TerrainVisualizerMolder()
{
    if (gfxDevice* device = gfxDevice::Get())
        device->RemoveObserver(m_deviceObserver.get());
    // The observer is taken off the device before it is destroyed, so that the device is not left
    // with a dangling pointer.
    m_deviceObserver.reset();
    if (IsInitialized())
        Free();
    FreeEffects();
    m_actions.clear();
    m_requested.clear();
    // Cleared after Free, because freeing a visible cell still reports OnCellHidden to the
    // observers.
    m_observers.clear();
}

bool TerrainVisualizerMolder::StartLoader(TerrainLoaderMolder& loader)
{
    return loader.Start(true, TerrainLoaderMolder::kThreadName);
}

// Returns false and leaves the visualiser uninitialised when a parameter is refused or the loader
// thread cannot start. Later steps read the cell size and the terrain set by earlier ones, so the
// order matters.
bool TerrainVisualizerMolder::Initialize(const Param& param)
{
    MV_REQUIRE(param.maxViewDistance > 0.0f);
    MV_REQUIRE(param.terrainMgr && param.terrainMgr->IsInitialized());
    MV_REQUIRE(param.cellSize >= 31 && param.cellSize <= 127);
    // True when cellSize + 1 is a power of two: 31 & 32 is 0 and passes, 32 & 33 is 32 and fails.
    // Within the range above that leaves 31, 63 and 127.
    MV_REQUIRE(((param.cellSize + 1) & (param.cellSize)) == 0);
    MV_REQUIRE(!IsInitialized());
    // Reported above; going on with these would divide by zero or index
    // out of the tables.
    if (!param.terrainMgr || !param.terrainMgr->IsInitialized() || param.cellSize < 31 || param.cellSize > 127 ||
        ((param.cellSize + 1) & param.cellSize) != 0 || IsInitialized() ||
        param.terrainMgr->GetSampleSpacing() <= 0.0f)
        return false;

    // The visualiser still counts as uninitialised here, so OnSettingsChanged does nothing; the
    // limits are computed from these distances by SetMolderSettings further down.
    if (param.maxViewDistance != GetFarDistance() || param.fadeStart != GetFadeStartDistance())
        SetSettings(param.maxViewDistance, param.fadeStart);
    m_cellSize = param.cellSize;
    m_pTerrainMgr = param.terrainMgr;
    m_texturing.SetTerrain(m_pTerrainMgr);
    // Counted in samples, as cell ids are: world extents would give wrong
    // ids for any sample spacing but 1.
    m_cellsPerRow = (std::max(m_pTerrainMgr->GetSamplesX(), 1) - 1) / int32_t(m_cellSize) + 1;
    m_cellWorldSize = float(m_cellSize) * m_pTerrainMgr->GetSampleSpacing();
    m_oneOverCellWorldSize = 1.0f / m_cellWorldSize;
    // Has to follow the terrain and the cell size, both of which ComputeDistanceLimits divides by.
    // The stepCount of 5 left by the constructor or by Free makes ordinary settings differ from
    // the stored ones, so the call does not return early.
    SetMolderSettings(param.molderSettings);
    m_geometry.Initialize(m_cellSize);
    m_actions.clear();
    m_resort = false;
    if (!TestFlag(kFlagFading))
        SetFlag(true, kFlagFading);
    m_highlightEffect.Load(assId(kHighlightEffect));
    m_walkableEffect.Load(assId(kWalkableEffect));

    m_loader = new TerrainLoaderMolder(this);
    if (!StartLoader(*m_loader)) {
        // The loader is deleted and its pointer cleared before Free runs, so that Free does not
        // try to stop a thread that was not started.
        delete m_loader;
        m_loader = nullptr;
        Free();
        return false;
    }
    MV_ENSURE(IsInitialized());
    return true;
}

// Undoes Initialize and may be followed by another one. The loader goes first, since its thread
// works for this visualiser, and the terrain pointer goes after the nodes, because each node's
// watch has to be taken off the terrain.
void TerrainVisualizerMolder::Free()
{
    MV_REQUIRE(IsInitialized());
    m_actions.clear();
    m_resort = false;
    m_requested.clear();
    if (m_loader) {
        m_loader->Stop();
        delete m_loader;
        m_loader = nullptr;
    }
    FreeAllNodes();
    m_stale.clear();
    m_texturing.ClearCache();
    m_geometry.Free();
    m_pTerrainMgr = nullptr;
    m_texturing.SetTerrain(nullptr);
    FreeEffects();
    // Back to the constructor's marker value, so that the settings given to the next Initialize
    // count as a change again.
    m_settings.stepCount = 5;
    MV_ENSURE(!IsInitialized());
}

void TerrainVisualizerMolder::FreeAllNodes()
{
    // SpliceOut moves m_cellBegin on, which is what ends the loop. The watch is removed before the
    // node is deleted, or the terrain could call a freed object.
    while (CellNode* node = m_cellBegin) {
        SpliceOut(node);
        m_cells.erase(node->m_cellID);
        if (m_pTerrainMgr)
            m_pTerrainMgr->RemoveWatch(node);
        FreeCellNode(node);
    }
    // Nodes outside the list would break the invariant; free them too.
    for (auto& entry : m_cells) {
        if (m_pTerrainMgr)
            m_pTerrainMgr->RemoveWatch(entry.second);
        // FreeCellNode requires both links to be null, and these nodes did not go through
        // SpliceOut.
        entry.second->m_prev = entry.second->m_next = nullptr;
        FreeCellNode(entry.second);
    }
    m_cells.clear();
}

void TerrainVisualizerMolder::FreeEffects()
{
    // These two are the shared originals. The copies that cells made for themselves with
    // MakeUnique are released in FreeCell.
    m_highlightEffect.Release();
    m_walkableEffect.Release();
}

// ---- settings ----

void TerrainVisualizerMolder::SetMolderSettings(const MolderSettings& settings)
{
    {
        // m_lodMutex covers m_settings and m_camera together, because ComputeCellLOD copies both
        // under it. It is released before the limits are computed.
        std::lock_guard<std::mutex> lock(m_lodMutex);
        if (settings == m_settings)
            return;
        m_settings = settings;
    }
    if (IsInitialized())
        ComputeDistanceLimits();
}

void TerrainVisualizerMolder::OnSettingsChanged()
{
    // Before Initialize there is no terrain to take a sample spacing from; Initialize computes the
    // limits itself.
    if (IsInitialized())
        ComputeDistanceLimits();
}

void TerrainVisualizerMolder::ComputeDistanceLimits()
{
    // A stored sample spacing may be tiny and the distances huge: the rings
    // and the cell count are held where they still fit an int (65535 rings
    // lie far past any view).
    const float s = m_pTerrainMgr->GetSampleSpacing();
    // The fade start measured in cell diagonals, 1.414 being about the square root of two. With
    // 31-sample cells, a spacing of 1 and a fade start of 300 this is 300 / 43.8 = 6.8, so fading
    // begins at ring 6.
    m_fadeRing = int32_t(std::min(65535.0f, GetFadeStartDistance() / s / (float(m_cellSize) * 1.414f)));
    const int32_t g = int32_t(std::min(65535.0f, GetFarDistance() / (float(m_cellSize + 1) * s))) + 1;
    // Room for a square of 2g by 2g cells plus three quarters more as a cache. A far distance of
    // 350 with 31-sample cells gives g = 350 / 32 + 1 = 11 and a capacity of 847. 2147483520 is
    // the largest float below 2^31, so the cast cannot overflow.
    m_capacity = int32_t(std::min(2147483520.0f, 4.0f * float(g) * float(g) * 1.75f));
    // Leaves each node that was fading with a state that differs from its target. If it should
    // still fade, m_fading becomes false, and the next pass queues an UpdateFade that applies the
    // new distances; if it should not, m_fading stays true and the same action switches the fade
    // off.
    for (auto& entry : m_cells)
        if (entry.second->m_fading)
            entry.second->m_fading = !FadingTarget(entry.second);
}

bool TerrainVisualizerMolder::FadingTarget(const CellNode* node) const
{
    return node->m_lod.m_distance >= m_fadeRing && TestFlag(kFlagFading);
}

matVector3 TerrainVisualizerMolder::CameraPosition() const
{
    std::lock_guard<std::mutex> lock(m_lodMutex);
    return m_camera;
}

TerrainCellLOD TerrainVisualizerMolder::ComputeCellLOD(int32_t x, int32_t z) const
{
    MV_REQUIRE(IsInitialized());
    LOD lod;
    if (!IsInitialized())
        return lod;
    // Camera and settings are copied in one locked step, so that the result belongs to one
    // consistent pair, and the arithmetic then runs without the lock.
    matVector3 c;
    MolderSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_lodMutex);
        c = m_camera;
        settings = m_settings;
    }
    const matVector3& min = m_pTerrainMgr->GetMin();
    const float w = m_cellWorldSize;
    const float cx = min.x + w * float(x) + w * 0.5f;
    const float cz = min.z + w * float(z) + w * 0.5f;
    // The cast cuts towards zero, so offsets of less than one cell width count as 0. With 31-unit
    // cells and the camera at x = 20, the centre of column 1 lies at 46.5, and 26.5 / 31 gives 0:
    // a neighbouring cell can share distance 0 with the camera's own.
    const int32_t dx = int32_t((cx - c.x) * m_oneOverCellWorldSize);
    const int32_t dz = int32_t((cz - c.z) * m_oneOverCellWorldSize);
    const int32_t adx = std::abs(dx), adz = std::abs(dz);
    // The larger of the two axis distances, which makes the rings square.
    lod.m_distance = std::max(adx, adz);
    // With the flag off, distance plays no part in the detail: each cell gets stepCount as its
    // level and needs no transition.
    if (!settings.flag) {
        lod.m_level = settings.stepCount;
        lod.m_transition = LOD::kTE_None;
        return lod;
    }
    const uint8_t* d = settings.stepDistances;
    const int32_t dist = lod.m_distance;
    // The step distances are inclusive upper limits. With 2, 4, 6 and 12, distance 2 is level 0,
    // distance 3 is level 1, distance 7 is level 3 and distance 13 is level 4.
    lod.m_level = dist <= d[0] ? 0 : dist <= d[1] ? 1 : dist <= d[2] ? 2 : dist <= d[3] ? 3 : 4;
    lod.m_transition = LOD::kTE_None;
    // Cells on the first ring of a coarser level get a transition on the edge that faces the
    // camera, where finer cells adjoin. With steps 2, 4, 6, 12 a cell at dx = -3, dz = 1 has
    // distance 3 and level 1; the camera lies towards larger x, so the edge is PosX. Cells on the
    // exact diagonal get none.
    if (lod.m_level >= 1 && dist == int32_t(d[lod.m_level - 1]) + 1 && adx != adz) {
        if (adx > adz)
            lod.m_transition = dx <= 0 ? LOD::kTE_PosX : LOD::kTE_NegX;
        else
            lod.m_transition = dz <= 0 ? LOD::kTE_PosZ : LOD::kTE_NegZ;
    }
    return lod;
}

// ---- queries ----

uint32_t TerrainVisualizerMolder::GetCellID(float x, float z) const
{
    MV_REQUIRE(IsInitialized());
    if (!IsInitialized())
        return TerrainCell::kNoID;
    const matVector2 pt(x, z);
    MV_REQUIRE(m_pTerrainMgr->IsInRange(pt));
    const TerrainPoint s = m_pTerrainMgr->GetSampleFloor(pt);
    // Row times row length plus column, with the row in s.y. For sample (70, 40), 31-sample cells
    // and 34 cells per row this is 1 * 34 + 2 = 36.
    return (uint32_t(s.y) / m_cellSize) * uint32_t(m_cellsPerRow) + uint32_t(s.x) / m_cellSize;
}

TerrainCellNode* TerrainVisualizerMolder::GetNode(uint32_t id) const
{
    auto found = m_cells.find(id);
    return found == m_cells.end() ? nullptr : found->second;
}

const TerrainCell* TerrainVisualizerMolder::GetCell(uint32_t id) const
{
    const CellNode* node = GetNode(id);
    return node ? node->m_cell.get() : nullptr;
}

// The inverse of GetCellID, up to the cell's centre. With 34 cells per row id 36 is column 2, row
// 1; for 31-unit cells and a terrain starting at 0 the centre is (77.5, 46.5). Both results are 0
// before Initialize.
void TerrainVisualizerMolder::GetCellCenter(uint32_t id, float& x, float& z) const
{
    x = z = 0.0f;
    if (!IsInitialized() || m_cellsPerRow <= 0)
        return;
    const matVector3& min = m_pTerrainMgr->GetMin();
    const float w = m_cellWorldSize;
    x = min.x + w * float(id % uint32_t(m_cellsPerRow)) + w / 2.0f;
    z = min.z + w * float(id / uint32_t(m_cellsPerRow)) + w / 2.0f;
}

void TerrainVisualizerMolder::RegisterObserver(Observer* obs)
{
    MV_REQUIRE(obs);
    // An observer must be registered once: the notifying loops call every entry, so a second entry
    // would mean a second call. UnregisterObserver removes every entry for the pointer.
    MV_REQUIRE(std::find(m_observers.begin(), m_observers.end(), obs) == m_observers.end());
    if (obs)
        m_observers.push_back(obs);
}

void TerrainVisualizerMolder::UnregisterObserver(Observer* obs)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), obs), m_observers.end());
}

void TerrainVisualizerMolder::EnumerateLoadedCells(CellCallback* cb) const
{
    MV_REQUIRE(cb);
    if (!cb)
        return;
    // A callback stops the walk by returning false. It must not load or free cells, because the
    // loop is iterating over m_cells.
    for (const auto& entry : m_cells)
        if (entry.second->m_cell && !(*cb)(*entry.second->m_cell))
            return;
}

void TerrainVisualizerMolder::EnumerateAllCells(CellCallback* cb) const
{
    MV_REQUIRE(cb);
    if (!cb || !IsInitialized())
        return;
    // Rows and columns of cell ids, counted in samples as the ids are.
    const int32_t cs = int32_t(m_cellSize);
    // Index of the last column, not a count: 1025 samples with 31-sample cells give 1024 / 31 =
    // 33, so columns 0 to 33 are visited, including one that the terrain's edge cuts.
    const int32_t lastX = (std::max(m_pTerrainMgr->GetSamplesX(), 1) - 1) / cs;
    const int32_t lastZ = (std::max(m_pTerrainMgr->GetSamplesZ(), 1) - 1) / cs;
    for (int32_t z = 0; z <= lastZ; ++z)
        for (int32_t x = 0; x <= lastX; ++x) {
            const uint32_t id = uint32_t(x + z * m_cellsPerRow);
            if (const Cell* cell = GetCell(id)) {
                if (!(*cb)(*cell))
                    return;
                continue;
            }
            // Stands in for a cell that is not loaded. It has an id and extents but no scene body,
            // its extents are not clamped to the terrain, and it is gone after the call, so the
            // callback must not keep its address.
            Cell temporary(x * cs, z * cs, x * cs + cs, z * cs + cs);
            temporary.SetID(id);
            if (!(*cb)(temporary))
                return;
        }
}

void TerrainVisualizerMolder::PauseLoader(bool value)
{
    if (m_loader)
        m_loader->Pause(value);
}

// ---- cell nodes ----

TerrainCellNode* TerrainVisualizerMolder::CreateCellNode() { return new CellNode(this); }

// Gives the sample rectangle of a cell, and false when the cell does not lie wholly on the
// terrain.
bool TerrainVisualizerMolder::ClampCellRect(int32_t x, int32_t z, TerrainPoint& min, TerrainPoint& max) const
{
    if (!m_pTerrainMgr)
        return false;
    // 64-bit, so that a large cell index shows up as out of range instead of overflowing.
    const int64_t cs = m_cellSize;
    const int64_t x0 = int64_t(x) * cs, z0 = int64_t(z) * cs;
    if (x0 < 0 || z0 < 0 || x0 + cs > INT32_MAX || z0 + cs > INT32_MAX)
        return false;
    min = TerrainPoint(int32_t(x0), int32_t(z0));
    max = TerrainPoint(int32_t(x0 + cs), int32_t(z0 + cs));
    m_pTerrainMgr->ClampToRange(min);
    m_pTerrainMgr->ClampToRange(max);
    // Clamping shrinks a cell that reaches past the edge. If the last sample is 1024, a 31-sample
    // cell starting at 1023 is left 1 wide and is refused.
    return max.x - min.x == int32_t(cs) && max.y - min.y == int32_t(cs);
}

// Loads one cell at once on the calling thread, without the queue or the loader. False means that
// the cell is cut by the terrain's edge, is loaded already, or that there is no terrain.
bool TerrainVisualizerMolder::LoadCellNode(int32_t x, int32_t z, const LOD& lod)
{
    TerrainPoint min, max;
    if (!IsInitialized() || !ClampCellRect(x, z, min, max))
        return false;
    const uint32_t id = uint32_t(x + z * m_cellsPerRow);
    if (GetNode(id))
        return false;
    CellNode* node = CreateCellNode();
    MV_REQUIRE(node->IsPotentiallyVisible() == false);
    // Extents and id have to be in place before AddNode, which uses the id as the map key and the
    // extents as the watched rectangle.
    node->m_patch.SetExtents(min, max);
    node->InitializePatch(m_pTerrainMgr);
    node->m_cellID = id;
    node->m_lod = lod;
    AddNode(node);
    CreateCell(node);
    return true;
}

void TerrainVisualizerMolder::AddNode(CellNode* node)
{
    MV_REQUIRE(node);
    MV_REQUIRE(m_cells.find(node->m_cellID) == m_cells.end());
    if (!node || m_cells.count(node->m_cellID))
        return;
    // Links the node at the recent end of the list with the current frame's stamp, so it is not
    // the next one to be evicted.
    Touch(node);
    m_requested.erase(node->m_cellID);
    m_cells[node->m_cellID] = node;
    if (m_pTerrainMgr)
        m_pTerrainMgr->SetWatch(node, NodeRect(node), false);
}

// Keeps the list sorted by stamp, oldest at m_cellBegin. The eviction loop in UpdatePass relies on
// this to stop at the first node of the current frame.
void TerrainVisualizerMolder::Touch(CellNode* node)
{
    node->m_touchStamp = m_frameCount;
    if (node == m_cellEnd)
        return;
    // A node that is on no list has null links and is not the head; anything else must be unlinked
    // before it is appended.
    if (node->m_prev || node->m_next || m_cellBegin == node)
        SpliceOut(node);
    node->m_prev = m_cellEnd;
    if (m_cellEnd)
        m_cellEnd->m_next = node;
    m_cellEnd = node;
    if (!m_cellBegin)
        m_cellBegin = node;
}

void TerrainVisualizerMolder::SpliceOut(CellNode* node)
{
    if (node == m_cellBegin) {
        MV_ENSURE(m_cellBegin == node);
        m_cellBegin = node->m_next;
    }
    if (node == m_cellEnd) {
        MV_ENSURE(m_cellEnd == node);
        m_cellEnd = node->m_prev;
    }
    if (node->m_prev)
        node->m_prev->m_next = node->m_next;
    if (node->m_next)
        node->m_next->m_prev = node->m_prev;
    // Null links are how Touch and FreeCellNode recognise a node that is off the list.
    node->m_prev = node->m_next = nullptr;
    MV_ENSURE(m_cellEnd != node);
    MV_ENSURE(m_cellBegin != node);
}

// Takes the node out of the map and off the terrain's watch, but not out of the list; that is
// SpliceOut's part.
void TerrainVisualizerMolder::RemoveNode(CellNode* node)
{
    MV_REQUIRE(node);
    if (!node)
        return;
    auto found = m_cells.find(node->m_cellID);
    // If the map holds another node under the same id, that node keeps its entry and its watch.
    if (found != m_cells.end() && found->second == node) {
        m_cells.erase(found);
        if (m_pTerrainMgr)
            m_pTerrainMgr->RemoveWatch(node);
    }
}

void TerrainVisualizerMolder::FreeCellNode(CellNode* node)
{
    // The node must be off the list already, since deleting a linked one would leave its
    // neighbours pointing at freed memory.
    MV_REQUIRE((node->m_prev == NULL) && (node->m_next == NULL));
    if (node->m_cell)
        FreeCell(node);
    node->m_walkableTexture.Reset();
    m_stale.erase(node->m_cellID);
    delete node;
}

void TerrainVisualizerMolder::FreeCell(CellNode* node)
{
    MV_REQUIRE(node && node->m_cell);
    if (!node || !node->m_cell)
        return;
    // Observers hear of the hiding while the cell is still whole, so they can read it during the
    // call.
    if (node->m_potentiallyVisible) {
        node->m_potentiallyVisible = false;
        // A copy, so that an observer may unregister itself from within the call without upsetting
        // the loop.
        const std::vector<Observer*> observers = m_observers;
        for (Observer* obs : observers)
            obs->OnCellHidden(*node->m_cell);
    }
    // The vertex slice goes back to m_geometry while the piece still exists; the reset below
    // destroys the cell that leads to it.
    if (TerrainGeoPiece* piece = node->m_cell->GetPiece())
        if (const gfxVertexBufferImpl* vb = piece->GetVertexSlice())
            m_geometry.ReleaseAllocatedVB(const_cast<gfxVertexBufferImpl*>(vb));
    node->m_highlightIndex = node->m_walkableIndex = -1;
    node->m_highlightEffect.Release();
    node->m_walkableEffect.Release();
    node->m_cell.reset(); // destroys the scene body
}

void TerrainVisualizerMolder::RemoveAndFreeNode(CellNode* node)
{
    SpliceOut(node);
    RemoveNode(node);
    FreeCellNode(node);
}

void TerrainVisualizerMolder::MarkCellVisible(CellNode* node, bool value)
{
    // Meant for real changes: callers compare first, and a repeated value is ignored so that
    // observers do not get the same notice twice.
    MV_REQUIRE(node && node->IsPotentiallyVisible() != value);
    if (!node || node->m_potentiallyVisible == value)
        return;
    node->m_potentiallyVisible = value;
    // The flag is kept even without a cell, but observers are handed a cell and so are not called.
    if (!node->m_cell)
        return;
    const std::vector<Observer*> observers = m_observers;
    for (Observer* obs : observers) {
        if (value)
            obs->OnCellShown(*node->m_cell);
        else
            obs->OnCellHidden(*node->m_cell);
    }
}

void TerrainVisualizerMolder::CreateCell(CellNode* node)
{
    MV_REQUIRE(node->m_cell == NULL);
    if (node->m_cell)
        return;
    const TerrainManagerClient::Rect r = NodeRect(node);
    node->m_cell = std::make_unique<Cell>(r.first.x, r.first.z, r.second.x, r.second.z);
    node->m_cell->SetID(node->m_cellID);
    node->m_cell->m_lod = node->m_lod;
    {
        // The inner block ends the lock before ApplyDisplayModes runs. UpdateWalkableTexture locks
        // the patch itself and gives up on one that is locked, so with a longer lock a new cell
        // would miss its walkable texture.
        PatchLock lock(&node->m_patch);
        BuildSceneBody(&node->m_patch, node->m_cell.get());
    }
    ApplyDisplayModes(node);
}

// Builds the scene body, graphics body and geometry piece of a cell. A cell that has a scene body
// is left as it is, so the function does not replace existing geometry.
void TerrainVisualizerMolder::BuildSceneBody(TerrainPatchRectCompressed* patch, Cell* cell)
{
    MV_REQUIRE(cell && patch && patch->IsLocked());
    if (!cell || !patch)
        return;
    MV_REQUIRE(cell->GetSceneBody() == NULL);
    if (cell->GetSceneBody())
        return;
    auto* scene = new SceneBody;
    scene->Acquire();
    cell->SetSceneBody(scene);
    scene->BitFlagSet(SceneBody::eBitTerrainCell);
    gfxBody* pBody = scene->GetGfxBody();
    MV_REQUIRE(pBody == NULL);
    if (!pBody) {
        pBody = new gfxBody;
        scene->SetGfxBody(pBody);
    }
    MV_REQUIRE(pBody->GetNumPieces() == 0);
    const TerrainPoint& lo = patch->GetMinExtent();
    const TerrainPoint& hi = patch->GetMaxExtent();
    // Points per side, one more than the cell size: extents 0 to 31 need 32.
    auto* piece = new TerrainGeoPiece(uint32_t(hi.x - lo.x + 1));
    m_texturing.InitEffect(patch, piece);
    if (patch->IsLocked()) {
        m_geometry.TessellateGeo(cell->m_lod, piece, patch);
        m_texturing.SetupTextureLayers(piece, patch);
    }
    // Starts without fading, to agree with the m_fading = false that ApplyDisplayModes sets. The
    // next pass queues UpdateFade where it is wanted.
    if (piece->TestFlag(TerrainGeoPiece::kFlagFading))
        piece->SetFading(false);
    pBody->SetPieceFlags(true, true);
    pBody->AddPiece(piece);
    pBody->SetNumBones(1);
    // UpdateCells tests these bounds against the frustum, so they have to be worked out again from
    // the new geometry.
    pBody->SetBoundsDirty();
    scene->BitFlagClear(0);
}

// Completes a node that came from the loader, before it enters the map. It works from the node's
// own id and computes the detail level afresh, as the camera may have moved since the request.
bool TerrainVisualizerMolder::FinishCell(CellNode* node)
{
    if (!node || m_cellsPerRow <= 0)
        return false;
    const LOD lod = ComputeCellLOD(int32_t(node->m_cellID % uint32_t(m_cellsPerRow)),
                                   int32_t(node->m_cellID / uint32_t(m_cellsPerRow)));
    // The distance is compared as well because FadingTarget depends on it, even where level and
    // transition are unchanged.
    if (lod != node->m_lod || lod.m_distance != node->m_lod.m_distance) {
        node->m_lod = lod;
        if (node->m_cell)
            node->m_cell->m_lod = lod;
    }
    if (node->m_cell) {
        // As in CreateCell, the lock must end before ApplyDisplayModes.
        PatchLock lock(&node->m_patch);
        BuildSceneBody(&node->m_patch, node->m_cell.get());
    }
    ApplyDisplayModes(node);
    return true;
}

// The caller holds the patch lock and has already copied the wanted level into cell->m_lod, which
// is what the tessellation follows.
void TerrainVisualizerMolder::RetessellateCell(TerrainPatchRectCompressed* patch, Cell* cell)
{
    if (!patch || !cell)
        return;
    MV_REQUIRE(patch->IsLocked());
    if (!patch->IsLocked())
        return;
    m_geometry.TessellateGeo(cell->m_lod, cell->GetPiece(), patch);
    if (SceneBody* scene = cell->GetSceneBody())
        if (gfxBody* body = scene->GetGfxBody())
            body->SetBoundsDirty();
    const std::vector<Observer*> observers = m_observers;
    for (Observer* obs : observers)
        obs->OnCellRetessellated(*cell);
}

void TerrainVisualizerMolder::FixupTextures(TerrainPatchRectCompressed* patch, Cell* cell)
{
    if (!patch || !cell)
        return;
    MV_REQUIRE(patch->IsLocked());
    if (!patch->IsLocked())
        return;
    m_texturing.SetupTextureLayers(cell->GetPiece(), patch);
    const std::vector<Observer*> observers = m_observers;
    for (Observer* obs : observers)
        obs->OnCellTexturesChanged(*cell);
}

// ---- the action queue ----

void TerrainVisualizerMolder::AddAction(const PendingAction& action)
{
    // Only fresh requests enter the queue; the other states are set by ExecuteAction as it works.
    if (action.m_action == PendingAction::kACT_None || action.m_status != PendingAction::kStatus_Default)
        return;
    // A matching request updates the queued one in place and leaves its status alone, so a load
    // already submitted to the loader is not submitted again.
    for (PendingAction& queued : m_actions)
        if (queued.Matches(action)) {
            if (queued.m_priority != action.m_priority)
                m_resort = true;
            queued.m_action = action.m_action;
            queued.m_cellID = action.m_cellID;
            queued.m_priority = action.m_priority;
            return;
        }
    m_actions.push_back(action);
    m_resort = true;
}

// Drops the first match. UpdatePass uses it to retire a LoadCell action once the loader has
// answered.
void TerrainVisualizerMolder::RemoveAction(const PendingAction& action)
{
    for (auto it = m_actions.begin(); it != m_actions.end(); ++it)
        if (it->Matches(action)) {
            m_actions.erase(it);
            return;
        }
}

void TerrainVisualizerMolder::UpdateActionQueue(int budget)
{
    MV_REQUIRE(IsInitialized());
    if (!IsInitialized())
        return;
    if (m_resort) {
        // Ascending, because the loop below runs from the back: the highest priority comes first,
        // and erasing an entry does not move those still to be visited. Actions added meanwhile
        // are appended and wait for a later pass.
        std::sort(m_actions.begin(), m_actions.end(),
                  [](const PendingAction& a, const PendingAction& b) { return a.m_priority < b.m_priority; });
        m_resort = false;
    }
    int spent = 0;
    for (size_t i = m_actions.size(); i > 0; --i) {
        // The budget is checked before an action, not after, so the last one may overshoot: with 1
        // left, a Retessellate costing 4 still runs. Actions that report a cost of 0 run freely
        // until the budget is used up.
        if (budget - spent <= 0)
            break;
        const size_t at = i - 1;
        // An action may have shortened the queue, for instance through an observer.
        if (at >= m_actions.size())
            continue;
        // Observers called by the action may queue more; work on a copy.
        PendingAction action = m_actions[at];
        spent += ExecuteAction(action);
        // The slot is compared again, since the queue may have changed during the call. Done
        // entries leave; Submitted ones stay until the loader's record arrives, and Retry ones are
        // tried again in the next pass.
        if (at < m_actions.size() && m_actions[at].Matches(action)) {
            m_actions[at].m_status = action.m_status;
            if (action.m_status == PendingAction::kStatus_Done)
                m_actions.erase(m_actions.begin() + ptrdiff_t(at));
        }
    }
}

// Runs one action, sets its status and returns its cost. A missing node or cell is no error: the
// action then has nothing to do and counts as done, except for LoadCell, which exists to create
// the node.
int TerrainVisualizerMolder::ExecuteAction(PendingAction& action)
{
    MV_CHECK_TEXT("MV_REQUIRE", action.m_action != PendingAction::kACT_None, "action.m_action != kACT_None");
    MV_REQUIRE(IsInitialized());
    // The loader has this one; UpdatePass removes it when the record comes back.
    if (action.m_status == PendingAction::kStatus_Submitted)
        return 0;
    int cost = 0;
    CellNode* node = GetNode(action.m_cellID);
    // The terrain may have changed since RefreshStalePatches ran, so the samples are read again
    // before an action uses them.
    if (node && node->m_patchStale) {
        node->InitializePatch(m_pTerrainMgr);
        m_stale.erase(node->m_cellID);
    }
    Cell* cell = node ? node->m_cell.get() : nullptr;
    switch (action.m_action) {
    case PendingAction::kACT_LoadCell:
        if (!node) {
            const bool accepted = m_loader && m_loader->RequestLoad(action.m_cellID);
            // A refusal by the loader is not final: Retry keeps the action queued. The cost is 1
            // either way, which bounds the attempts in one pass.
            action.m_status = accepted ? PendingAction::kStatus_Submitted : PendingAction::kStatus_Retry;
            cost = 1;
        } else {
            action.m_status = PendingAction::kStatus_Done;
        }
        break;
    case PendingAction::kACT_UpdateVisibility:
        if (cell && m_cellsPerRow > 0) {
            const int32_t x = int32_t(action.m_cellID % uint32_t(m_cellsPerRow));
            const int32_t z = int32_t(action.m_cellID / uint32_t(m_cellsPerRow));
            // Judged by the current rectangle, not the one at the time of queueing, so an outdated
            // request cannot set the wrong state.
            const bool visible = x >= m_visible[0] && x <= m_visible[2] && z >= m_visible[1] && z <= m_visible[3];
            if (visible != node->m_potentiallyVisible)
                MarkCellVisible(node, visible);
        }
        break;
    case PendingAction::kACT_Retessellate:
        if (cell) {
            // Tessellation reads the cell's level, and setting it equal to the node's stops
            // UpdatePass from queueing the same work again.
            cell->m_lod = node->m_lod;
            PatchLock lock(&node->m_patch);
            RetessellateCell(&node->m_patch, cell);
            cost = 4;
        }
        break;
    case PendingAction::kACT_FixupTextures:
        if (cell) {
            PatchLock lock(&node->m_patch);
            FixupTextures(&node->m_patch, cell);
            // The highlight colour depends on the number of layers, which the fixup may have
            // changed.
            UpdateCellHighlightColor(node);
        }
        break;
    case PendingAction::kACT_RetessellateAndFixup:
        if (cell) {
            cell->m_lod = node->m_lod;
            PatchLock lock(&node->m_patch);
            RetessellateCell(&node->m_patch, cell);
            FixupTextures(&node->m_patch, cell);
            UpdateCellHighlightColor(node);
        }
        break;
    case PendingAction::kACT_UpdateFade:
        if (cell) {
            // The target is worked out again because the camera or the fade ring may have moved
            // since the action was queued.
            const bool target = FadingTarget(node);
            if (target != node->m_fading) {
                SetCellFading(node, target);
                node->m_fading = target;
            }
        }
        break;
    case PendingAction::kACT_UpdateFoliage:
        if (node && node->m_patch.IsInitialized() && m_foliage)
            m_foliage->RefreshCells(node->m_patch.GetBoundsMin(), node->m_patch.GetBoundsMax());
        break;
    case PendingAction::kACT_UpdateWalkable:
        if (node)
            UpdateWalkableTexture(node);
        break;
    default:
        MV_ENSURE(0);
        break;
    }
    // LoadCell chose its own status above; the other actions are complete after one run.
    if (action.m_action != PendingAction::kACT_LoadCell)
        action.m_status = PendingAction::kStatus_Done;
    MV_ENSURE(action.m_status != PendingAction::kStatus_Default);
    return cost;
}

// Sets a flag for whoever holds the node and an id in the set, which spares RefreshStalePatches a
// walk over all nodes.
void TerrainVisualizerMolder::MarkPatchStale(CellNode* node)
{
    node->m_patchStale = true;
    m_stale.insert(node->m_cellID);
}

void TerrainVisualizerMolder::RefreshStalePatches()
{
    // The set is moved out first, so that an id marked while samples are being read lands in the
    // new set and is kept for the next pass. The clear is needed because a moved-from set has no
    // specified content.
    const std::set<uint32_t> stale = std::move(m_stale);
    m_stale.clear();
    for (uint32_t id : stale)
        if (CellNode* node = GetNode(id))
            if (node->m_patchStale)
                node->InitializePatch(m_pTerrainMgr);
}

// ---- the frame ----

void TerrainVisualizerMolder::Update(gfxView* view, float)
{
    if (TestFlag(kFlagFrozen) || !IsInitialized() || !view)
        return;
    const bool sync = TestFlag(kFlagSynchronous);
    if (sync && m_loader)
        m_loader->SetFlag(TerrainLoaderMolder::kFlagKeepAwake, true);
    // A synchronous update gets its own budget and then repeats passes until no work is left;
    // otherwise there is one pass per call.
    const int budget = sync ? kSyncBudget : kFrameBudget;
    bool took = UpdatePass(view, budget, sync);
    if (!sync)
        return;
    // Ends when the loader has neither requests nor results, the queue is empty and the last pass
    // took nothing. A submitted or refused load stays in the queue and so keeps the loop going.
    for (;;) {
        // Up to 50 ms while the loader works; it says when its requests
        // are drained.
        if (m_loader && m_loader->HasRequestsPending())
            m_loader->WaitWhileRequestsPending(kSyncWaitMs);
        const bool busy = m_loader && (m_loader->HasRequestsPending() || m_loader->HasResultsAvailable());
        // Cells taken in the last pass still need the pass that shows them.
        if (!busy && m_actions.empty() && !took)
            break;
        took = UpdatePass(view, budget, sync);
    }
    if (m_loader)
        m_loader->SetFlag(TerrainLoaderMolder::kFlagKeepAwake, false);
}

// One round: refresh stale samples, choose cells, evict, queue changes, run the queue, take
// results. Returns whether any record was taken, which tells a synchronous Update that one more
// pass is due.
bool TerrainVisualizerMolder::UpdatePass(gfxView* view, int budget, bool sync)
{
    ++m_frameCount;
    bool viewFactorChanged = false;
    if (VisualQuality* quality = VisualQuality::GetSingleton()) {
        // Compared in whole hundredths, so 0.75 becomes 75 and smaller differences do not count.
        // The value -1 means that no factor has been stored yet, and then no change is reported.
        const int32_t factor = int32_t(quality->GetViewDistance() * 100.0f);
        viewFactorChanged = m_lastViewFactor != -1 && factor != m_lastViewFactor;
        m_lastViewFactor = factor;
    }
    m_deviceLost = false;
    // Watch calls may not read samples, so it is done here, before the queue needs them.
    RefreshStalePatches();

    UpdateCells(view);
    if (m_loader)
        m_loader->SetCameraCell(m_cameraCellX, m_cameraCellZ);

    // Starts at the longest unused node and stops at the first one touched in this pass, since
    // those all sit at the end of the list.
    for (CellNode* node = m_cellBegin; node && node->m_touchStamp != m_frameCount;) {
        // Saved first because FreeCellNode deletes the node.
        CellNode* next = node->m_next;
        node->m_inFrustum = false;
        // Cells that fell out of range stay loaded as a cache until the capacity is reached, and
        // each eviction lowers the count tested for the next node.
        if (int32_t(m_cells.size()) >= m_capacity) {
            SpliceOut(node);
            m_cells.erase(node->m_cellID);
            m_pTerrainMgr->RemoveWatch(node);
            FreeCellNode(node);
        } else if (node->m_potentiallyVisible && m_cellsPerRow > 0) {
            const int32_t x = int32_t(node->m_cellID % uint32_t(m_cellsPerRow));
            const int32_t z = int32_t(node->m_cellID / uint32_t(m_cellsPerRow));
            if (x < m_visible[0] || x > m_visible[2] || z < m_visible[1] || z > m_visible[3])
                AddAction({PendingAction::kACT_UpdateVisibility, node->m_cellID, 0.5f, PendingAction::kStatus_Default});
        }
        node = next;
    }

    for (auto& entry : m_cells) {
        CellNode* node = entry.second;
        if (viewFactorChanged) {
            pthread_mutex_lock(&node->m_mutex);
            pthread_mutex_unlock(&node->m_mutex);
        }
        // Cells outside the frustum are passed over, so their new level or fade waits until they
        // come into view.
        if (!node->m_cell || !node->m_inFrustum)
            continue;
        // UpdateCells renews the node's level while the cell keeps the one it was tessellated
        // with; a difference means the geometry is out of date. Nearer cells go first: distance 0
        // gives priority 0.5, distance 8 gives 0.1.
        if (node->m_cell->m_lod != node->m_lod)
            AddAction({PendingAction::kACT_Retessellate, node->m_cellID, 1.0f / float(node->m_lod.m_distance + 2),
                       PendingAction::kStatus_Default});
        if (FadingTarget(node) != node->m_fading)
            AddAction({PendingAction::kACT_UpdateFade, node->m_cellID, 1.0f, PendingAction::kStatus_Default});
    }

    UpdateActionQueue(budget);

    int taken = 0;
    while (m_loader) {
        TerrainLoaderMolder::Record record;
        if (!m_loader->TakeRecord(record) || record.id == TerrainCell::kNoID)
            break;
        ++taken;
        // The submitted load has been answered, whether or not a node came with it, so its queue
        // entry goes.
        RemoveAction({PendingAction::kACT_LoadCell, record.id, 0.0f, PendingAction::kStatus_Default});
        if (!record.node || GetNode(record.id)) {
            // The loader could not build it, or it was loaded meanwhile:
            // forget the request so that it can be asked for again.
            m_requested.erase(record.id);
            if (record.node)
                FreeCellNode(record.node);
        } else {
            FinishCell(record.node);
            AddNode(record.node);
        }
        // An ordinary frame takes a limited number of results to keep its cost down, and the rest
        // wait for the next one. A synchronous pass takes all that are ready.
        if (!m_loader->HasResultsAvailable() || (!sync && taken >= kMaxTakenPerFrame))
            break;
    }
    return taken > 0;
}

void TerrainVisualizerMolder::UpdateCells(gfxView* view)
{
    // Half the side of the wanted square, limited by both the view and the visualiser's own far
    // distance.
    const float r = std::min(view->GetFarPlane(), GetFarDistance());
    const matVector3 c = view->GetCamera().GetPosition();
    {
        std::lock_guard<std::mutex> lock(m_lodMutex);
        m_camera = c;
    }
    const float s = m_pTerrainMgr->GetSampleSpacing();
    // The ring outside the visible square that is loaded ahead: two cells wide for the smallest
    // size, 31 * 2 = 62 samples, and one cell wide for larger ones.
    const float margin = float(m_cellSize) * s * (m_cellSize <= 31 ? 2.0f : 1.0f);
    matVector3 innerMin(c.x - r, 0.0f, c.z - r), innerMax(c.x + r, 0.0f, c.z + r);
    matVector3 outerMin(innerMin.x - margin, 0.0f, innerMin.z - margin);
    matVector3 outerMax(innerMax.x + margin, 0.0f, innerMax.z + margin);
    matVector3 camera = c;
    for (matVector3* p : {&innerMin, &innerMax, &outerMin, &outerMax, &camera}) {
        // Height does not matter for choosing cells; the terrain's own minimum keeps the points
        // within its range.
        p->y = m_pTerrainMgr->GetMin().y;
        m_pTerrainMgr->ClampToRange(*p);
    }
    // Turns a world position into a sample. The upper corners add 1 to make up for rounding down,
    // and the second clamp brings that back onto the terrain.
    auto floor = [this](const matVector3& p, int32_t add) {
        TerrainPoint pt = m_pTerrainMgr->GetSampleFloor(matVector2(p.x, p.z));
        pt.x += add;
        pt.y += add;
        m_pTerrainMgr->ClampToRange(pt);
        return pt;
    };
    const TerrainPoint iMin = floor(innerMin, 0), iMax = floor(innerMax, 1), oMin = floor(outerMin, 0),
                       oMax = floor(outerMax, 1);
    TerrainPoint cam = m_pTerrainMgr->GetSampleNearest(matVector2(camera.x, camera.z));
    m_pTerrainMgr->ClampToRange(cam);
    const uint32_t cs = m_cellSize;
    // m_visible includes its upper cells, while the loop below stops short of those in m_loop. On
    // a terrain whose last sample is 992, 992 / 31 = 32, and column 32 would begin on the last
    // sample and have no width; the loop ends at column 31.
    m_visible[0] = int32_t(uint32_t(iMin.x) / cs);
    m_visible[1] = int32_t(uint32_t(iMin.y) / cs);
    m_visible[2] = int32_t(uint32_t(iMax.x) / cs);
    m_visible[3] = int32_t(uint32_t(iMax.y) / cs);
    m_cameraCellX = int32_t(uint32_t(cam.x) / cs);
    m_cameraCellZ = int32_t(uint32_t(cam.y) / cs);
    m_loop[0] = int32_t(uint32_t(oMin.x) / cs);
    m_loop[1] = int32_t(uint32_t(oMin.y) / cs);
    m_loop[2] = int32_t(uint32_t(oMax.x) / cs);
    m_loop[3] = int32_t(uint32_t(oMax.y) / cs);

    bool frustumReady = false;
    for (int32_t z = m_loop[1]; z < m_loop[3]; ++z)
        for (int32_t x = m_loop[0]; x < m_loop[2]; ++x) {
            const uint32_t id = uint32_t(x + z * m_cellsPerRow);
            if (CellNode* node = GetNode(id)) {
                const LOD lod = ComputeCellLOD(x, z);
                const bool visible = x >= m_visible[0] && x <= m_visible[2] && z >= m_visible[1] && z <= m_visible[3];
                // The small added terms order work at equal distance. At distance 3 a load has
                // 0.21, a visibility change 0.201 and a retessellation 0.2.
                if (visible != node->m_potentiallyVisible)
                    AddAction({PendingAction::kACT_UpdateVisibility, id, 1.0f / float(lod.m_distance + 2) + 0.001f,
                               PendingAction::kStatus_Default});
                // Stays true when there is no body, no bounds or no planes to test, so that
                // missing data does not hold back a cell's updates.
                bool inFrustum = true;
                gfxBody* body = node->m_cell && node->m_cell->GetSceneBody()
                                    ? node->m_cell->GetSceneBody()->GetGfxBody()
                                    : nullptr;
                if (body) {
                    const phyBoundingBox& bounds = body->GetBounds();
                    if (!bounds.IsEmpty()) {
                        // The frustum is updated once per pass, and not at all if no cell has
                        // bounds to test.
                        if (!frustumReady) {
                            view->UpdateFrustum();
                            frustumReady = true;
                        }
                        const std::vector<D3DXPLANE>& planes = view->GetWorldPlanes();
                        inFrustum = planes.empty() ||
                                    phyIntersectTest::ClassifySphere(reinterpret_cast<const float(*)[4]>(planes.data()),
                                                                     int(planes.size()), bounds.GetCentre(),
                                                                     bounds.GetRadius()) >= 0;
                    }
                }
                node->m_inFrustum = inFrustum;
                // Set on the node alone; the cell keeps its old level until it is retessellated.
                node->m_lod = lod;
                Touch(node);
            } else if (!m_requested.count(id)) {
                const LOD lod = ComputeCellLOD(x, z);
                AddAction({PendingAction::kACT_LoadCell, id, 1.0f / float(lod.m_distance + 2) + 0.01f,
                           PendingAction::kStatus_Default});
                // Keeps the id from being asked for in each pass. AddNode forgets it on success,
                // and UpdatePass does so when the loader returns no usable node.
                m_requested.insert(id);
            }
        }
}

// ---- displays ----

void TerrainVisualizerMolder::SetCellFading(CellNode* node, bool on)
{
    TerrainGeoPiece* piece = node && node->m_cell ? node->m_cell->GetPiece() : nullptr;
    if (!piece)
        return;
    if (on) {
        const float start = GetFadeStartDistance();
        const float range = GetFarDistance() - start;
        // Takes the start and the reciprocal of the fade length: 300 to 350 gives 1 / 50 = 0.02,
        // and an empty range gives 0 instead of a division by zero. It is applied even if the
        // piece already fades, which is how changed distances reach it.
        piece->SetFade(start, range > 0.0f ? 1.0f / range : 0.0f);
    }
    if (piece->TestFlag(TerrainGeoPiece::kFlagFading) != on)
        piece->SetFading(on);
}

void TerrainVisualizerMolder::SetCellHighlight(CellNode* node, bool on)
{
    SceneBody* scene = node && node->m_cell ? node->m_cell->GetSceneBody() : nullptr;
    if (!scene)
        return;
    const bool valid = node->m_highlightIndex >= 0 && node->m_highlightIndex < scene->GetNumEffectSlots();
    if (on) {
        if (!valid && m_highlightEffect.IsValid()) {
            // The cell gets its own copy of the effect, because its colour differs from that of
            // other cells.
            node->m_highlightEffect = m_highlightEffect;
            node->m_highlightEffect.MakeUnique();
            node->m_highlightIndex = scene->AddEffect(node->m_highlightEffect.GetImpl());
        }
        // Also reached when the highlight is already on, which then just renews the colour.
        UpdateCellHighlightColor(node);
    } else if (valid) {
        scene->RemoveEffect(node->m_highlightIndex);
        node->m_highlightIndex = -1;
        node->m_highlightEffect.Release();
    }
}

void TerrainVisualizerMolder::UpdateCellHighlightColor(CellNode* node)
{
    MV_REQUIRE(node);
    if (!node)
        return;
    MV_REQUIRE(node->m_cell);
    SceneBody* scene = node->m_cell ? node->m_cell->GetSceneBody() : nullptr;
    // A cell without a highlight has index -1 and is left here, so callers need not ask whether
    // the display is on.
    if (!scene || node->m_highlightIndex < 0 || node->m_highlightIndex >= scene->GetNumEffectSlots())
        return;
    const TerrainGeoPiece* piece = node->m_cell->GetPiece();
    const float* colour = TerrainCellTexturing::HighlightColor(piece ? piece->GetNumLayers() : 0);
    node->m_highlightEffect.SetVector("SolidMatEmissive", colour);
    node->m_highlightEffect.SetVector("SolidMatDiffuse", colour);
}

void TerrainVisualizerMolder::SetWalkableOverlay(CellNode* node, bool on)
{
    SceneBody* scene = node && node->m_cell ? node->m_cell->GetSceneBody() : nullptr;
    if (!scene)
        return;
    const bool valid = node->m_walkableIndex >= 0 && node->m_walkableIndex < scene->GetNumEffectSlots();
    if (!on) {
        if (valid) {
            scene->RemoveEffect(node->m_walkableIndex);
            node->m_walkableIndex = -1;
            node->m_walkableEffect.Release();
        }
        return;
    }
    // Either the overlay is on already or the shared effect did not load; in both cases there is
    // nothing to add.
    if (valid || !m_walkableEffect.IsValid())
        return;
    // Again a copy per cell, since the transform and the texture belong to this cell.
    node->m_walkableEffect = m_walkableEffect;
    node->m_walkableEffect.MakeUnique();
    node->m_walkableIndex = scene->AddEffect(node->m_walkableEffect.GetImpl());
    GraphicsUtil::SetMatrixParameterByName(node->m_walkableEffect, "TextureXForm",
                                           m_texturing.CellTransform(&node->m_patch));
    UpdateWalkableTexture(node);
}

void TerrainVisualizerMolder::UpdateWalkableTexture(CellNode* node)
{
    // A locked patch is skipped, not waited for, so callers must not hold a PatchLock on it.
    if (!node || !node->m_patch.IsInitialized() || node->m_patch.IsLocked())
        return;
    if (!node->m_patch.Lock())
        return;
    TerrainCellTexturing::BuildWalkableTexture(node->m_walkableTexture, &node->m_patch, m_cellSize + 1);
    node->m_patch.Unlock();
    // The texture is built even while the overlay is off and is bound when the cell has its
    // effect. SetWalkableOverlay therefore creates the effect before it calls this.
    if (node->m_walkableEffect.IsValid() && node->m_walkableTexture.IsValid())
        node->m_walkableEffect.SetTexture("WalkableTexture", node->m_walkableTexture.Get());
}

int TerrainVisualizerMolder::GetMostUsedChannels(uint32_t id, uint8_t channels[TerrainCellTexturing::kMaxChannels],
                                                 std::vector<std::pair<uint8_t, float>>* weights)
{
    CellNode* node = GetNode(id);
    if (!node)
        return 0;
    // If the patch is uninitialised or locked elsewhere, the result is 0 and the channels are left
    // unwritten.
    PatchLock lock(&node->m_patch);
    if (!lock.IsLocked())
        return 0;
    return TerrainCellTexturing::FindMostUsedChannels(channels, &node->m_patch, weights);
}

void TerrainVisualizerMolder::ApplyLayerLimit(CellNode* node)
{
    TerrainGeoPiece* piece = node->m_cell ? node->m_cell->GetPiece() : nullptr;
    // A negative limit means no limit and is passed on as -1. Otherwise it is held to the layers
    // present, so a limit of 2 on a one-layer piece becomes 1.
    if (piece)
        piece->SetMaxPasses(m_layerLimit < 0 ? -1 : std::min(m_layerLimit, piece->GetNumLayers()));
}

void TerrainVisualizerMolder::ApplyLayerLimit()
{
    for (auto& entry : m_cells)
        ApplyLayerLimit(entry.second);
}

// Brings a newly built cell in line with the display modes in force, which were applied to the
// existing cells when they were switched on. The patch must be unlocked.
void TerrainVisualizerMolder::ApplyDisplayModes(CellNode* node)
{
    ApplyLayerLimit(node);
    SetWalkableOverlay(node, TestDisplayFlag(kDisplayWalkable));
    SetCellHighlight(node, TestDisplayFlag(kDisplayHighlight));
    // The new piece does not fade yet; the false value lets the next pass notice where it should.
    node->m_fading = false;
}

void TerrainVisualizerMolder::SetDisplayFlag(bool value, int bit)
{
    if (bit < 0 || bit >= 32 || TestDisplayFlag(bit) == value)
        return;
    if (value)
        m_displayFlags |= 1u << bit;
    else
        m_displayFlags &= ~(1u << bit);
    switch (bit) {
    case kDisplayHighlight:
        for (auto& entry : m_cells)
            SetCellHighlight(entry.second, value);
        break;
    case kDisplayWalkable:
        for (auto& entry : m_cells)
            SetWalkableOverlay(entry.second, value);
        break;
    case kDisplayFirstLayer:
    case kDisplayTwoLayers:
        // Comes before the limit is set, because a change of this flag makes OnFlagChanged write
        // m_layerLimit too.
        SetFlag(false, kFlagFrozen);
        // The two layer modes exclude each other, so both bits are cleared before the chosen one
        // is set.
        m_displayFlags &= ~((1u << kDisplayFirstLayer) | (1u << kDisplayTwoLayers));
        if (value)
            m_displayFlags |= 1u << bit;
        // The limit is derived from the flag's bit number, so renumbering these display flags
        // would change how many passes are drawn.
        m_layerLimit = value ? bit - 1 : -1;
        ApplyLayerLimit();
        break;
    default:
        break;
    }
}

void TerrainVisualizerMolder::OnFlagChanged(int bit)
{
    // Other flags need no action here: Update and FadingTarget read them afresh whenever they run.
    if (bit != kFlagFrozen)
        return;
    const bool t = TestFlag(kFlagFrozen);
    if (t) {
        SetDisplayFlag(false, kDisplayFirstLayer);
        SetDisplayFlag(false, kDisplayTwoLayers);
    }
    m_layerLimit = t ? 0 : -1;
    ApplyLayerLimit();
}

} // namespace Morvane
