/*
 * Keeps the foliage cells around the camera loaded and draws them through containers shared by
 * rules with equal keys. Update takes finished cells from the loader thread, requests the missing
 * ones in a window around the camera and lets the visible cells copy their instances into the
 * containers; Submit then draws the containers, so it belongs after Update. Layers take and return
 * container references from both threads, which is why m_containerMutex guards the container map,
 * while the loader's own m_mutex guards its queues. Cells are dropped in least recently used
 * order.
 */
#include "client/mv/terrain/tribblemanager.h"

#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lighttriage.h"
#include "client/mv/graphics/repeatedgeopiece.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/tribblecell.h"
#include "client/mv/terrain/tribblelayer.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyIntersectTest.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace Morvane {

// ---------------------------------------------------------------- keys

TribbleManager::ContainerKey TribbleManager::ContainerKey::FromRule(const Terrain::TribbleLayer& rule)
{
    // Rules with equal keys share one container and so one body. Scale, density, slope and the
    // like stay out of the key, because they are already baked into the transforms.
    ContainerKey key;
    key.id = assId(rule.GetName());
    key.viewDistance = rule.GetRange();
    // Without the sway bit the sway values do not tell containers apart.
    const bool sway = rule.TestFlag(0);
    key.swayRate = sway ? rule.GetSwayRate() : 0.0f;
    key.swayAmplitude = sway ? rule.GetSwayAmplitude() : 0.0f;
    key.shadows = rule.GetShadows();
    return key;
}

// Orders by one field at a time and moves on only when the values are equal. Every field of the
// key that FromRule fills has to take part, or rules with different settings would end up in one
// container.
bool TribbleManager::ContainerKey::operator<(const ContainerKey& o) const
{
    // Containers without shadows sort first.
    if (shadows != o.shadows)
        return !shadows;
    if (swayAmplitude != o.swayAmplitude)
        return swayAmplitude < o.swayAmplitude;
    if (swayRate != o.swayRate)
        return swayRate < o.swayRate;
    if (viewDistance != o.viewDistance)
        return viewDistance < o.viewDistance;
    return id < o.id;
}

// ---------------------------------------------------------------- containers

TribbleManager::TribbleGeoContainer::TribbleGeoContainer(const Terrain::TribbleLayer& rule)
{
    const ContainerKey key = ContainerKey::FromRule(rule);
    m_id = key.id;
    m_viewDistance = key.viewDistance;
    m_swayRate = key.swayRate;
    m_swayAmplitude = key.swayAmplitude;
    // Fading covers the last fifth of the range. For a view distance of 100 it starts at 80 with a
    // rate of 1 / 20 = 0.05 per unit.
    m_fadeStart = 0.8f * m_viewDistance;
    m_fadeRate = 1.0f / (m_viewDistance - m_fadeStart);
    m_shadows = key.shadows;
}

TribbleManager::TribbleGeoContainer::~TribbleGeoContainer()
{
    delete m_body;
    delete m_translucent;
}

// Builds the two bodies from the rule's asset, or from default.geo if that does not bind. If
// neither binds, m_body stays null: AddInstances then ignores its input and Submit tries again.
void TribbleManager::TribbleGeoContainer::Initialize()
{
    MV_REQUIRE(!IsInitialized());
    if (IsInitialized())
        return;
    auto* body = new gfxBody();
    gfxBodyContext context(true, false);
    if (body->BindAsset(&context, m_id) < 0 && body->BindAsset(&context, assId("default.geo")) < 0) {
        delete body;
        return;
    }
    // A copy of the list, since the loop removes and adds pieces on the body while walking it.
    const std::vector<gfxGeometryPiece*> pieces = body->GetPieces();
    for (gfxGeometryPiece* old : pieces) {
        // The replacement is constructed from the old piece, so the old one is deleted last. Every
        // piece has to be replaced, because the other methods cast them to RepeatedGeoPiece
        // without a check.
        auto* repeated = new RepeatedGeoPiece(*old);
        body->RemovePiece(old);
        body->AddPiece(repeated);
        delete old;
    }
    GraphicsUtil::SetBodyPhase(body, "Flora", true);
    // Copied only after the pieces were replaced, so the translucent body has repeated pieces too.
    auto* translucent = new gfxBody(*body);
    GraphicsUtil::SetBodyPhase(translucent, "FloraTranslucent", true);
    int fading = 0;
    // The first pass sets IsFading to 0 on the opaque body, the second sets it to 1 on the
    // translucent one. MakeUnique comes first because the two bodies need different values of the
    // same parameter.
    for (gfxBody* b : {body, translucent}) {
        for (gfxGeometryPiece* piece : b->GetPieces()) {
            piece->SetFlags(gfxPieceRefreshPending);
            piece->GetEffect().MakeUnique();
            if (piece->GetEffect().GetParameterIndex("IsFading") >= 0)
                piece->GetEffect().SetNamedValue("IsFading", fading);
        }
        fading = 1;
    }
    // Assigned at the very end, so a failed attempt leaves both pointers as they were.
    m_body = body;
    m_translucent = translucent;
}

void TribbleManager::TribbleGeoContainer::ClearInstances()
{
    for (gfxBody* b : {m_body, m_translucent})
        if (b)
            for (gfxGeometryPiece* piece : b->GetPieces())
                static_cast<RepeatedGeoPiece*>(piece)->m_xforms.clear();
    m_flags &= ~kFlagClearInstances;
}

// Appends the instances near the reference point, shrinking those in the fade zone. Several layers
// can call this in one frame; the first call after a Submit empties the old lists and the others
// add to the new ones.
void TribbleManager::TribbleGeoContainer::AddInstances(const matVector3& referencePoint, const matTransform* first,
                                                       const matTransform* last)
{
    if (!m_body)
        return;
    // Done before the checks for an empty range, so a layer that draws nothing still discards last
    // frame's instances.
    if (m_flags & kFlagClearInstances)
        ClearInstances();
    const std::vector<gfxGeometryPiece*>& pieces = m_body->GetPieces();
    MV_CHECK_TEXT("MV_REQUIRE", !pieces.empty(), "itPieceOpaque != piecesOpaque.end()");
    // A layer without instances may pass null pointers here, as an empty vector's data() can be
    // null.
    if (pieces.empty() || !first || last <= first)
        return;
    std::vector<matTransform>& list = static_cast<RepeatedGeoPiece*>(pieces[0])->m_xforms;
    const size_t before = list.size();
    list.reserve(before + size_t(last - first));
    const float range2 = m_viewDistance * m_viewDistance;
    const float fade2 = m_fadeStart * m_fadeStart;
    for (const matTransform* it = first; it != last; ++it) {
        const matVector3& p = it->GetPosition();
        const float dx = p.x - referencePoint.x, dy = p.y - referencePoint.y, dz = p.z - referencePoint.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        // Negated so that a position with NaN coordinates is dropped too.
        if (!(d2 < range2))
            continue;
        list.push_back(*it);
        if (d2 > fade2) {
            // With range 100 and fade start 80, an instance at distance 90 gets h = 1 - 10 * 0.05
            // = 0.5 and is drawn at half size. At 99.95 h is 0.0025, too small to be worth
            // drawing, so the copy just added is removed again. The layer's own transform is
            // untouched.
            const float h = 1.0f - (std::sqrt(d2) - m_fadeStart) * m_fadeRate;
            if (h > 0.005f) {
                const matVector3& s = list.back().GetScale();
                list.back().SetScale(s.x * h, s.y * h, s.z * h);
            } else {
                list.pop_back();
            }
        }
    }
    // Every piece of the body needs the same instances. Only the part added by this call is
    // copied, from index before onwards, since the earlier part was copied by earlier calls.
    for (size_t i = 1; i < pieces.size(); ++i) {
        std::vector<matTransform>& other = static_cast<RepeatedGeoPiece*>(pieces[i])->m_xforms;
        other.insert(other.end(), list.begin() + std::ptrdiff_t(before), list.end());
    }
}

// Uses up the instance lists: it marks them for clearing, so a second call without AddInstances in
// between draws nothing. Returns 0 when there is nothing to draw, -1 when no body could be loaded,
// and otherwise the result of SubmitGeometry.
int TribbleManager::TribbleGeoContainer::Submit(gfxDisplayList* list)
{
    if (!m_body)
        Initialize();
    if (!m_body)
        return -1;
    // Lists no layer refilled since the last frame are last frame's.
    if (m_flags & kFlagClearInstances)
        ClearInstances();
    gfxView* view = list ? list->GetView() : nullptr;
    const bool shadowMode = view && view->GetRenderMode() == 1;
    // A container without shadows sits out the shadow pass, but its lists still count as used.
    if (shadowMode && !m_shadows) {
        m_flags |= kFlagClearInstances;
        return 0;
    }
    // Applied here rather than when it is set, because GetContainer sets the triage on a new
    // container before it has any body.
    if (m_flags & kFlagTriageChanged) {
        m_body->SetLightTriage(m_lightTriage);
        m_translucent->SetLightTriage(m_lightTriage);
        m_flags &= ~kFlagTriageChanged;
    }
    matVector3 camera(0.0f, 0.0f, 0.0f);
    if (view) {
        view->GetCamera().UpdateMatrix();
        camera = view->GetCamera().GetPosition();
    }
    for (gfxGeometryPiece* piece : m_body->GetPieces()) {
        auto* repeated = static_cast<RepeatedGeoPiece*>(piece);
        // In shadow mode the cull settings, and gReferencePoint below, keep the values of the last
        // normal pass, so they don't move to the shadow view's camera.
        if (!shadowMode) {
            // The cull distance is given squared: a range of 50 is passed as 2500. A range of zero
            // passes -1 instead.
            repeated->SetCullDistance(m_viewDistance > 0.0f ? m_viewDistance * m_viewDistance : -1.0f);
            repeated->SetCullCenter(camera);
        }
        piece->SetFlags(gfxPieceRefreshPending);
        effEffect& effect = piece->GetEffect();
        // An effect without gStartFadeDist gets none of the parameters below, not even
        // gReferencePoint.
        if (effect.GetParameterIndex("gStartFadeDist") < 0)
            continue;
        // These values are fixed for the container's lifetime, so they are written once and not
        // every frame.
        if (m_flags & kFlagParamsChanged) {
            effect.SetNamedValue("gStartFadeDist", m_fadeStart);
            if (effect.GetParameterIndex("gFadeRate") >= 0)
                effect.SetNamedValue("gFadeRate", m_fadeRate);
            if (effect.GetParameterIndex("gSwayRate") >= 0)
                effect.SetNamedValue("gSwayRate", m_swayRate);
            if (effect.GetParameterIndex("gSwayAmplitude") >= 0)
                effect.SetNamedValue("gSwayAmplitude", m_swayAmplitude);
        }
        if (!shadowMode && effect.GetParameterIndex("gReferencePoint") >= 0) {
            const float p[3] = {camera.x, camera.y, camera.z};
            effect.SetNamedValue("gReferencePoint", p, 3);
        }
    }
    // Cleared only after the loop, so that every piece has received the values.
    m_flags &= ~kFlagParamsChanged;
    m_flags |= kFlagClearInstances;
    const std::vector<gfxGeometryPiece*>& pieces = m_body->GetPieces();
    if (pieces.empty() || static_cast<RepeatedGeoPiece*>(pieces[0])->m_xforms.empty() || !list)
        return 0;
    return m_body->SubmitGeometry(*list);
}

// ---------------------------------------------------------------- loader

TribbleManager::TribbleLoader::TribbleLoader(TribbleManager* manager, TerrainManagerClient* terrain, int32_t cellSize)
    : m_tm(manager), m_tmc(terrain), m_cellSize(cellSize)
{
    MV_REQUIRE(m_tm);
    MV_REQUIRE(m_tmc);
    MV_REQUIRE(m_cellSize);
    m_patch.SetNormalsWanted(true);
}

// The thread must have ended before the queues are emptied. Deleting a result returns its
// container references, so the manager must still be alive.
TribbleManager::TribbleLoader::~TribbleLoader()
{
    Stop();
    Join();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_requests.clear();
    for (TribbleCell* cell : m_results)
        delete cell;
    m_results.clear();
}

void TribbleManager::TribbleLoader::Stop()
{
    m_stopping.store(1);
}

// Never waits for the lock, so the caller can't stall on the loader. False means that nothing was
// queued; Update then leaves the cell unmarked and asks again on its next call.
bool TribbleManager::TribbleLoader::RequestLoad(uint32_t id)
{
    if (m_stopping.load() != 0)
        return false;
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    m_requests.push_back(id);
    return true;
}

// Afterwards no cell with this id is queued, being built or waiting to be taken. If it is being
// built, the call blocks until the build is done. Once the loader is stopping it does nothing, as
// the queues are emptied anyway.
void TribbleManager::TribbleLoader::CancelLoad(uint32_t id)
{
    if (m_stopping.load() != 0)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    auto pending = std::find(m_requests.begin(), m_requests.end(), id);
    if (pending != m_requests.end())
        m_requests.erase(pending);
    // The lock is released on each turn so that the thread can post its result. ThreadMain resets
    // m_currentId and adds the cell under one lock, so when this loop ends the cell is already in
    // m_results and the search below finds it.
    while (m_currentId == int64_t(id)) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    auto done = std::find_if(m_results.begin(), m_results.end(), [id](TribbleCell* c) { return c->GetId() == id; });
    if (done != m_results.end()) {
        TribbleCell* cell = *done;
        m_results.erase(done);
        // Deleted while m_mutex is held, and the layers lock m_containerMutex on their way out.
        // The order is therefore m_mutex first; taking m_mutex while holding m_containerMutex
        // could deadlock.
        delete cell;
    }
}

// Null means either that no cell is ready or that the loader holds the lock; busy tells the two
// apart. The caller owns the returned cell.
TribbleCell* TribbleManager::TribbleLoader::TryTakeResult(bool& busy)
{
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    busy = !lock.owns_lock();
    if (busy || m_results.empty())
        return nullptr;
    TribbleCell* cell = m_results.front();
    m_results.pop_front();
    return cell;
}

int64_t TribbleManager::TribbleLoader::GetCurrentId()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_currentId;
}

size_t TribbleManager::TribbleLoader::GetNumRequests()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests.size();
}

size_t TribbleManager::TribbleLoader::GetNumResults()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_results.size();
}

void TribbleManager::TribbleLoader::ThreadMain()
{
    while (m_stopping.load() == 0 && !IsStopRequested()) {
        // Sleeps 16 ms when there was no work or the lock was taken, but only 1 ms after a build,
        // so a long queue is worked off quickly.
        int sleepMs = 16;
        std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
        if (lock.owns_lock() && !m_requests.empty()) {
            const uint32_t id = m_requests.front();
            m_requests.pop_front();
            // Set under the same lock that takes the id off the queue, so CancelLoad always finds
            // a cell either queued, in progress or finished.
            m_currentId = id;
            // Building runs unlocked, so requests can still be queued meanwhile and CancelLoad can
            // poll.
            lock.unlock();
            TribbleCell* cell = LoadCell(id);
            lock.lock();
            m_currentId = -1;
            m_results.push_back(cell);
            sleepMs = 1;
        }
        if (lock.owns_lock())
            lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    }
    // Cells finished but never taken still belong to the loader and are deleted here.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_requests.clear();
    for (TribbleCell* cell : m_results)
        delete cell;
    m_results.clear();
}

// Runs on the loader thread and turns the id back into a grid position. With 10 cells per row, id
// 23 is column 3, row 2; at a cell size of 32 its patch runs from sample (96, 64) to (128, 96).
// Both ends are included, so neighbouring cells share their edge samples.
TribbleCell* TribbleManager::TribbleLoader::LoadCell(uint32_t id)
{
    // At least 1, so the division below never divides by zero.
    const int32_t cellsX = m_tm->GetCellsX() > 0 ? m_tm->GetCellsX() : 1;
    const int32_t column = int32_t(id % uint32_t(cellsX)), row = int32_t(id / uint32_t(cellsX));
    // One patch serves all loads, so the previous cell's samples are freed first.
    if (m_patch.IsInitialized())
        m_patch.Free();
    m_patch.SetExtents(TerrainPoint(m_cellSize * column, m_cellSize * row),
                       TerrainPoint(m_cellSize * column + m_cellSize, m_cellSize * row + m_cellSize));
    m_patch.SetNormalsWanted(true);
    m_tmc->InitializePatch(&m_patch);
    auto* cell = new TribbleCell(m_tm, id);
    cell->Initialize(m_tmc, &m_patch);
    return cell;
}

// ---------------------------------------------------------------- manager

TribbleManager::TribbleManager(TerrainManagerClient* terrain, bool ownLightTriage) : m_terrainMgr(terrain)
{
    MV_CHECK_TEXT("MV_REQUIRE", m_terrainMgr == nullptr || m_terrainMgr->IsInitialized(),
                  "m_terrainMgr==NULL || m_terrainMgr->IsInitialized()");
    if (ownLightTriage) {
        m_flags |= kFlagOwnLightTriage;
        if (gfxLightManagerFactory* factory = gfxLightManagerFactory::Get())
            m_lightTriage = factory->CreateLightTriage();
        if (m_lightTriage)
            m_lightTriage->SetOwner(&m_lightTransform, &m_lightBounds);
    }
    if (m_terrainMgr && m_terrainMgr->IsInitialized()) {
        const matVector3& maximum = m_terrainMgr->GetMax();
        TerrainPoint last = m_terrainMgr->GetSampleNearest(matVector2(maximum.x, maximum.z));
        m_terrainMgr->ClampToRange(last);
        // The grid size must be set before the loader starts, since its thread reads it in
        // LoadCell. A last sample of 320 with cells of 32 gives 11 columns: sample 320 falls into
        // column 10, counted from 0.
        m_cellsX = last.x / kCellSize + 1;
        m_cellsZ = last.y / kCellSize + 1;
        m_loader = new TribbleLoader(this, m_terrainMgr, kCellSize);
        m_loader->Start(true, "TribbleCellLoader");
    } else {
        // An uninitialized terrain is treated as none, so the other methods need only test the
        // pointer.
        m_terrainMgr = nullptr;
    }
}

TribbleManager::~TribbleManager()
{
    // The loader goes first: its thread builds cells that call GetContainer on this manager, and
    // the cells it deletes call ReleaseContainer.
    if (m_loader) {
        m_loader->Stop();
        m_loader->Join();
        delete m_loader;
        m_loader = nullptr;
    }
    ClearAll();
    if ((m_flags & kFlagOwnLightTriage) && m_lightTriage) {
        if (gfxLightManagerFactory* factory = gfxLightManagerFactory::Get())
            factory->DestroyLightTriage(m_lightTriage);
        m_lightTriage = nullptr;
    }
}

TribbleCell* TribbleManager::FindCell(uint32_t id) const
{
    auto it = m_cells.find(id);
    return it == m_cells.end() ? nullptr : it->second.cell;
}

size_t TribbleManager::GetNumContainers()
{
    std::lock_guard<std::mutex> guard(m_containerMutex);
    return m_ContainerMap.size();
}

TribbleManager::TribbleGeoContainer* TribbleManager::FindContainer(const ContainerKey& key)
{
    auto it = m_ContainerMap.find(key);
    return it == m_ContainerMap.end() ? nullptr : it->second;
}

// Each call adds a reference that ReleaseContainer has to return with the same key. It can come
// from the loader thread, while a cell's layers are built, so the container gets no body here;
// TakeFinishedCells or the container's Submit loads it.
TribbleManager::ContainerKey TribbleManager::GetContainer(const Terrain::TribbleLayer& rule)
{
    std::lock_guard<std::mutex> guard(m_containerMutex);
    const ContainerKey key = ContainerKey::FromRule(rule);
    auto it = m_ContainerMap.find(key);
    if (it == m_ContainerMap.end()) {
        auto* container = new TribbleGeoContainer(rule);
        container->SetLightTriage(m_lightTriage);
        it = m_ContainerMap.emplace(key, container).first;
    }
    it->second->Acquire();
    m_flags |= kFlagContainersChanged;
    return key;
}

void TribbleManager::ReleaseContainer(const ContainerKey& key)
{
    std::lock_guard<std::mutex> guard(m_containerMutex);
    auto it = m_ContainerMap.find(key);
    if (it != m_ContainerMap.end()) {
        it->second->Release();
        // Without its last reference the container goes at once, along with its bodies.
        if (it->second->GetRefCount() <= 0) {
            delete it->second;
            m_ContainerMap.erase(it);
        }
    }
    m_flags |= kFlagContainersChanged;
}

void TribbleManager::AddInstances(const ContainerKey& key, const matTransform* first, const matTransform* last)
{
    std::lock_guard<std::mutex> guard(m_containerMutex);
    auto it = m_ContainerMap.find(key);
    MV_CHECK_TEXT("MV_REQUIRE", it != m_ContainerMap.end(), "it != m_ContainerMap.end()");
    if (it != m_ContainerMap.end())
        it->second->AddInstances(m_referencePoint, first, last);
}

// Shifting by 5 divides by 32, so sample (70, 40) lies in column 2, row 1, which is id 12 with 10
// cells per row. A position outside the terrain must be clamped first, as InvalidateCells does, or
// the id can name a wrong cell.
uint32_t TribbleManager::ComputeCellID(const matVector3& position) const
{
    MV_REQUIRE(m_terrainMgr);
    if (!m_terrainMgr)
        return 0;
    const TerrainPoint pt = m_terrainMgr->GetSampleNearest(matVector2(position.x, position.z));
    return uint32_t((pt.y >> 5) * m_cellsX + (pt.x >> 5));
}

// Does nothing for an id that isn't loaded. Deleting the cell locks m_containerMutex through its
// layers, so the caller must not hold it.
void TribbleManager::EvictCell(uint32_t id)
{
    auto it = m_cells.find(id);
    if (it == m_cells.end())
        return;
    // The list position is stored in the map entry, so it is used before that entry is erased.
    m_lruCellList.erase(it->second.lru);
    delete it->second.cell;
    m_cells.erase(it);
}

void TribbleManager::ClearAll()
{
    for (auto& entry : m_cells)
        delete entry.second.cell;
    m_cells.clear();
    m_lruCellList.clear();
    // Locked only after the cells are gone, because each layer's destructor takes this mutex
    // itself and it can't be locked twice by one thread.
    std::lock_guard<std::mutex> guard(m_containerMutex);
    for (auto& entry : m_ContainerMap)
        delete entry.second;
    m_ContainerMap.clear();
}

// Drops every cell in the rectangle between the two corners, whether loaded or still in the
// loader, so that later updates request them afresh.
void TribbleManager::InvalidateCells(const matVector3& minimum, const matVector3& maximum)
{
    if (!m_terrainMgr)
        return;
    // Far corners would walk huge ranges, each step locking the loader.
    matVector3 lo = minimum, hi = maximum;
    m_terrainMgr->ClampToRange(lo);
    m_terrainMgr->ClampToRange(hi);
    const uint32_t id0 = ComputeCellID(lo), id1 = ComputeCellID(hi);
    const uint32_t cellsX = uint32_t(m_cellsX);
    // The ids are split back into rows and columns to walk a rectangle. With 10 cells per row, ids
    // 12 and 34 cover rows 1 to 3 and columns 2 to 4, nine cells, not all 23 ids between them.
    for (uint32_t row = id0 / cellsX; row <= id1 / cellsX; ++row) {
        for (uint32_t column = id0 % cellsX; column <= id1 % cellsX; ++column) {
            const uint32_t id = row * cellsX + column;
            // Cancelled before the eviction and the unmarking, so no cell built from the old
            // terrain can arrive afterwards.
            if (m_loader)
                m_loader->CancelLoad(id);
            EvictCell(id);
            m_requested.erase(id);
        }
    }
}

void TribbleManager::TakeFinishedCells()
{
    bool arrived = false;
    for (;;) {
        bool busy = false;
        TribbleCell* cell = m_loader->TryTakeResult(busy);
        if (!cell)
            break;
        const uint32_t id = cell->GetId();
        m_requested.erase(id);
        // A cell that came twice (requested again after an invalidation) replaces the old one.
        EvictCell(id);
        m_lruCellList.push_front(id);
        // The old entry is already gone, so the id stands in the list once and the stored iterator
        // points to that place.
        m_cells[id] = LoadedCell{cell, m_lruCellList.begin()};
        arrived = true;
    }
    if (!arrived)
        return;
    // Taken after the loop, since EvictCell may need the same mutex. New containers get their
    // bodies here, on the thread that calls Update.
    std::lock_guard<std::mutex> guard(m_containerMutex);
    for (auto& entry : m_ContainerMap)
        if (!entry.second->IsInitialized())
            entry.second->Initialize();
}

void TribbleManager::Update(gfxView* view)
{
    if (!m_terrainMgr || !m_loader)
        return;
    // Runs even when flora is disabled, so finished cells don't pile up in the loader.
    TakeFinishedCells();

    const VisualQuality* quality = VisualQuality::GetSingleton();
    if (quality && quality->GetFeature(VisualQuality::DisableFlora)) {
        // ClearAll runs only on the first update after flora is disabled. The flag also makes
        // Submit return early.
        if (!(m_flags & kFlagCleared))
            ClearAll();
        m_flags |= kFlagCleared;
        return;
    }
    m_flags &= ~kFlagCleared;
    float percent = quality ? quality->GetFloraDensity() : 1.0f;
    percent = percent < 0.0f ? 0.0f : (percent > 1.0f ? 1.0f : percent);
    // NaN passes the clamp above unchanged, so it is caught here and means full density.
    if (!(percent == percent))
        percent = 1.0f;

    // Without a view the last reference point stays in use. It is stored before the cells are
    // submitted, because AddInstances measures distances from it.
    matVector3 camera = view ? view->GetCamera().GetPosition() : m_referencePoint;
    m_terrainMgr->ClampToRange(camera);
    m_referencePoint = camera;

    TerrainPoint pt = m_terrainMgr->GetSampleNearest(matVector2(camera.x, camera.z));
    m_terrainMgr->ClampToRange(pt);
    const int64_t id = int64_t((pt.y >> 5) * m_cellsX + (pt.x >> 5));
    const bool changed = id != m_lastCameraCell;
    m_lastCameraCell = id;
    const int32_t cx = int32_t(id % m_cellsX), cz = int32_t(id / m_cellsX);
    // The window is cut off at the grid's edges: with a radius of 2, a camera in column 0 covers
    // columns 0 to 2.
    const int32_t x0 = std::max(cx - kWindowRadius, 0), x1 = std::min(cx + kWindowRadius, m_cellsX - 1);
    const int32_t z0 = std::max(cz - kWindowRadius, 0), z1 = std::min(cz + kWindowRadius, m_cellsZ - 1);

    const std::vector<D3DXPLANE>* planes = nullptr;
    if (view) {
        view->UpdateFrustum();
        planes = &view->GetWorldPlanes();
    }
    for (int32_t row = z0; row <= z1; ++row) {
        for (int32_t column = x0; column <= x1; ++column) {
            const uint32_t cellId = uint32_t(row * m_cellsX + column);
            auto it = m_cells.find(cellId);
            if (it != m_cells.end()) {
                // The order only needs refreshing when the camera enters another cell. splice
                // moves the list node itself, so the iterator stored with the cell stays valid.
                // This comes before the visibility tests, so cells behind the camera also count as
                // recently used.
                if (changed)
                    m_lruCellList.splice(m_lruCellList.begin(), m_lruCellList, it->second.lru);
                TribbleCell* cell = it->second.cell;
                if (!cell->HasLayers())
                    continue;
                // A result of -1 skips the cell for this frame, but it stays loaded.
                if (planes && !planes->empty() &&
                    phyIntersectTest::ClassifySphere(reinterpret_cast<const float(*)[4]>(planes->data()),
                                                     int(planes->size()), cell->GetCentre(), cell->GetRadius()) == -1)
                    continue;
                cell->SetPercentToRender(percent);
                cell->Submit(view);
            } else if (!m_requested.count(cellId) && m_loader->RequestLoad(cellId)) {
                m_requested.insert(cellId);
            }
        }
    }

    // Evicts from the back of the list, the cells that have gone longest without being in the
    // window.
    while (m_cells.size() > kMaxLoadedCells) {
        MV_REQUIRE(!m_lruCellList.empty());
        if (m_lruCellList.empty())
            break;
        EvictCell(m_lruCellList.back());
    }
}

int TribbleManager::Submit(gfxDisplayList* list)
{
    if (m_flags & kFlagCleared)
        return 0;
    gfxView* view = list ? list->GetView() : nullptr;
    if (m_flags & kFlagOwnLightTriage) {
        // The triage was given this transform as its owner, so moving it to the camera before
        // Update keeps the light selection centred there.
        if (view)
            m_lightTransform.SetPosition(view->GetCamera().GetPosition());
        if (m_lightTriage)
            m_lightTriage->Update();
    } else {
        gfxLightManagerBase* base = gfxLightManagerBase::GetCurrent();
        MV_CHECK_TEXT("MV_REQUIRE", base == nullptr || base->GetTag() == LightMaster::kTag,
                      "( pBase == NULL ) || ( pBase->GetTag() == LightMaster::kTag )");
        // Only a LightMaster can be cast and asked for the frame's triage. With any other manager,
        // or none, the previous triage stays.
        if (base && base->GetTag() == LightMaster::kTag) {
            gfxLightTriageBase* frame = static_cast<LightMaster*>(base)->GetFrameLightTriage();
            if (frame != m_lightTriage) {
                // This lock ends with its block, before the one below takes the same mutex.
                std::lock_guard<std::mutex> guard(m_containerMutex);
                m_lightTriage = frame;
                for (auto& entry : m_ContainerMap)
                    entry.second->SetLightTriage(frame);
            }
        }
    }
    std::lock_guard<std::mutex> guard(m_containerMutex);
    if (m_flags & (kFlagOwnLightTriage | kFlagContainersChanged)) {
        // The light sphere reaches as far as the farthest container draws, but never less than
        // kMinLightRadius.
        float radius = kMinLightRadius;
        for (auto& entry : m_ContainerMap)
            radius = std::max(radius, entry.second->GetViewDistance());
        m_lightBounds.SetSphere(matVector3(0.0f, 0.0f, 0.0f), radius);
        m_flags &= ~kFlagContainersChanged;
    }
    // The first nonzero result ends the loop and goes to the caller.
    for (auto& entry : m_ContainerMap)
        if (const int r = entry.second->Submit(list))
            return r;
    return 0;
}

}  // namespace Morvane
