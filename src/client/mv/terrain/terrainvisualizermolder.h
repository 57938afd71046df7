#pragma once
// The terrain visualiser for editing ('TVMD'): the terrain is cut into square
// cells of cellSize sample steps, and every cell near the camera becomes its
// own scene body with one terrain geometry piece at one of five levels of
// detail. Loaded cells watch their rectangle of the terrain and rebuild
// themselves after edits. It draws nothing itself: observers are told when a
// cell shows, hides or changes and put it in their own scene.
//
// Cell nodes are built by the loader thread; everything that touches the
// device runs on the main thread as prioritised actions within a per-frame
// budget. Terrain changes are notified under the terrain's change lock, so a
// node only marks its samples stale there; they are read again on the main
// thread before the node's next action, never under that lock.
#include "client/mv/terrain/terraincellgeometry.h"
#include "client/mv/terrain/terraincelltexturing.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizer.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/math/matVector3.h"
#include "shared/mv/terrain/terrainpatchrectcompressed.h"

#include <pthread.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

class gfxView;

namespace Morvane {

class SceneBody;
class TerrainGeoPiece;
class TerrainLoaderMolder;
class TerrainVisualizerMolder;

// A scoped lock of a compressed patch; reads of a node's samples on the main
// thread run inside one (the patches share two scratch buffers).
class PatchLock {
public:
    explicit PatchLock(TerrainPatchRectCompressed* patch);
    ~PatchLock();
    bool IsLocked() const { return m_patch && m_patch->IsLocked(); }
    PatchLock(const PatchLock&) = delete;
    PatchLock& operator=(const PatchLock&) = delete;

private:
    TerrainPatchRectCompressed* m_patch;
};

// What the device knows of a cell.
class TerrainCell {
public:
    static constexpr uint32_t kNoID = 0xffffffffu;
    TerrainCell(int32_t x0, int32_t z0, int32_t x1, int32_t z1) : m_x0(x0), m_z0(z0), m_x1(x1), m_z1(z1) {}
    ~TerrainCell();
    TerrainCell(const TerrainCell&) = delete;
    TerrainCell& operator=(const TerrainCell&) = delete;

    void SetID(uint32_t id);
    uint32_t GetID() const { return m_id; }
    int32_t GetX0() const { return m_x0; }
    int32_t GetZ0() const { return m_z0; }
    int32_t GetX1() const { return m_x1; }
    int32_t GetZ1() const { return m_z1; }
    SceneBody* GetSceneBody() const { return m_sceneBody; }
    void SetSceneBody(SceneBody* body) { m_sceneBody = body; }
    // The cell's terrain piece, null without a body or piece.
    TerrainGeoPiece* GetPiece() const;

    TerrainCellLOD m_lod;

private:
    uint32_t m_id = kNoID;
    int32_t m_x0, m_z0, m_x1, m_z1;
    SceneBody* m_sceneBody = nullptr;
};

// The resident part of a cell.
class TerrainCellNode : public TerrainManagerClient::Observer {
public:
    explicit TerrainCellNode(TerrainVisualizerMolder* owner);
    ~TerrainCellNode() override;
    void OnTerrainChanged(TerrainManagerClient* manager, const TerrainManagerClient::Watch& watch,
                          const TerrainManagerClient::Change& change) override;

    bool IsPotentiallyVisible() const { return m_potentiallyVisible; }
    bool IsFading() const { return m_fading; }
    bool IsInFrustum() const { return m_inFrustum; }
    // Frees the patch when initialised and reads it from the terrain, under
    // the node's mutex.
    void InitializePatch(TerrainManagerClient* terrain);
    bool IsPatchStale() const { return m_patchStale; }

    std::unique_ptr<TerrainCell> m_cell;
    TerrainCellNode* m_prev = nullptr;
    TerrainCellNode* m_next = nullptr;
    uint32_t m_cellID = TerrainCell::kNoID;
    uint32_t m_touchStamp = 0;
    int32_t m_highlightIndex = -1;
    int32_t m_walkableIndex = -1;
    effTexture m_walkableTexture;
    // The node's own instances of the overlay effects in those slots.
    effEffect m_highlightEffect;
    effEffect m_walkableEffect;
    TerrainVisualizerMolder* m_owner;
    TerrainCellLOD m_lod;
    TerrainPatchRectCompressed m_patch;
    bool m_potentiallyVisible = false;
    bool m_fading = false;
    bool m_inFrustum = false;
    bool m_patchStale = false;
    pthread_mutex_t m_mutex;
};

class TerrainVisualizerMolder : public TerrainVisualizer {
public:
    using LOD = TerrainCellLOD;
    using MolderSettings = TerrainMolderSettings;
    using Cell = TerrainCell;
    using CellNode = TerrainCellNode;

    static constexpr uint32_t kTypeTag = kMolderTag; // 'TVMD'
    static constexpr const char* kHighlightEffect = "MVTerrainHighlight.fx";
    static constexpr const char* kWalkableEffect = "MVTerrainHighlightWS.fx";
    static constexpr int kFrameBudget = 10;
    static constexpr int kSyncBudget = 100000;
    // The longest a synchronous update waits for the loader in one go.
    static constexpr int kSyncWaitMs = 50;
    static constexpr int kMaxTakenPerFrame = 2;
    enum { kFlagFading = 0, kFlagSynchronous = 1, kFlagFrozen = 2 };
    enum { kDisplayHighlight = 0, kDisplayWalkable = 1, kDisplayFirstLayer = 2, kDisplayTwoLayers = 3 };

    struct Param {
        TerrainManagerClient* terrainMgr = nullptr;
        uint32_t cellSize = 31;
        MolderSettings molderSettings;
        float maxViewDistance = kDefaultFarDistance;
        float fadeStart = kDefaultFadeStartDistance;
    };

    struct PendingAction {
        enum Kind {
            kACT_None = 0,
            kACT_LoadCell = 1,
            kACT_UpdateVisibility = 2,
            kACT_Retessellate = 3,
            kACT_FixupTextures = 4,
            kACT_RetessellateAndFixup = 5,
            kACT_UpdateFade = 6,
            kACT_UpdateFoliage = 7,
            kACT_UpdateWalkable = 8
        };
        enum Status { kStatus_Default = 0, kStatus_Retry = 1, kStatus_Submitted = 2, kStatus_Done = 3 };
        int32_t m_action = kACT_None;
        uint32_t m_cellID = 0;
        float m_priority = 0.0f;
        int32_t m_status = kStatus_Default;
        bool Matches(const PendingAction& o) const { return m_action == o.m_action && m_cellID == o.m_cellID; }
    };

    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void OnCellShown(const Cell& cell) {}
        virtual void OnCellHidden(const Cell& cell) {}
        virtual void OnCellRetessellated(const Cell& cell) {}
        virtual void OnCellTexturesChanged(const Cell& cell) {}
    };
    class CellCallback {
    public:
        virtual ~CellCallback() = default;
        // False stops the walk.
        virtual bool operator()(const Cell& cell) = 0;
    };
    // Refreshes the foliage over a box; installed by the embedding
    // application, which owns the foliage.
    class FoliageRefresher {
    public:
        virtual ~FoliageRefresher() = default;
        virtual void RefreshCells(const matVector3& minimum, const matVector3& maximum) = 0;
    };

    TerrainVisualizerMolder();
    ~TerrainVisualizerMolder() override;

    bool Initialize(const Param& param);
    void Free();
    bool IsInitialized() const { return m_pTerrainMgr != nullptr; }

    uint32_t GetTypeTag() const override { return kTypeTag; }
    void Update(gfxView* view, float elapsed) override;
    int Submit(gfxDisplayList*) override { return 0; }
    void OnFlagChanged(int bit) override;
    void OnSettingsChanged() override;
    void SetMolderSettings(const MolderSettings& settings) override;
    const MolderSettings& GetMolderSettings() const { return m_settings; }

    // Queries.
    uint32_t GetCellID(float x, float z) const;
    const Cell* GetCell(uint32_t id) const;
    CellNode* GetNode(uint32_t id) const;
    void GetCellCenter(uint32_t id, float& x, float& z) const;
    void RegisterObserver(Observer* obs);
    void UnregisterObserver(Observer* obs);
    void EnumerateLoadedCells(CellCallback* cb) const;
    void EnumerateAllCells(CellCallback* cb) const;
    // Reads the camera position and settings under a lock: the loader
    // thread calls it too.
    LOD ComputeCellLOD(int32_t x, int32_t z) const;
    void PauseLoader(bool value);
    void SetFoliageRefresher(FoliageRefresher* refresher) { m_foliage = refresher; }

    // Cell nodes.
    CellNode* CreateCellNode();
    bool LoadCellNode(int32_t x, int32_t z, const LOD& lod);
    void AddNode(CellNode* node);
    void Touch(CellNode* node);
    void SpliceOut(CellNode* node);
    void RemoveNode(CellNode* node);
    void FreeCellNode(CellNode* node);
    void FreeCell(CellNode* node);
    void RemoveAndFreeNode(CellNode* node);
    void MarkCellVisible(CellNode* node, bool value);
    void CreateCell(CellNode* node);
    void BuildSceneBody(TerrainPatchRectCompressed* patch, Cell* cell);
    // The loader's hand-over of a built node on the main thread.
    bool FinishCell(CellNode* node);
    // Whether the rectangle of cell (x, z) lies wholly inside the samples.
    bool ClampCellRect(int32_t x, int32_t z, TerrainPoint& min, TerrainPoint& max) const;

    // The action queue.
    void AddAction(const PendingAction& action);
    void RemoveAction(const PendingAction& action);
    void UpdateActionQueue(int budget);
    int ExecuteAction(PendingAction& action);
    const std::vector<PendingAction>& GetActions() const { return m_actions; }
    // A node's samples changed: they are read again before its next action.
    void MarkPatchStale(CellNode* node);
    void RefreshStalePatches();

    // Displays.
    void SetDisplayFlag(bool value, int bit);
    bool TestDisplayFlag(int bit) const { return bit >= 0 && bit < 32 && ((m_displayFlags >> bit) & 1u) != 0; }
    int GetLayerLimit() const { return m_layerLimit; }
    int GetMostUsedChannels(uint32_t id, uint8_t channels[TerrainCellTexturing::kMaxChannels],
                            std::vector<std::pair<uint8_t, float>>* weights);
    void SetCellHighlight(CellNode* node, bool on);
    void UpdateCellHighlightColor(CellNode* node);
    void SetWalkableOverlay(CellNode* node, bool on);
    void UpdateWalkableTexture(CellNode* node);
    void SetCellFading(CellNode* node, bool on);

    // State the tests read.
    size_t GetNumLoadedCells() const { return m_cells.size(); }
    int32_t GetCapacity() const { return m_capacity; }
    int32_t GetFadeRing() const { return m_fadeRing; }
    int32_t GetCellsPerRow() const { return m_cellsPerRow; }
    uint32_t GetCellSize() const { return m_cellSize; }
    uint32_t GetFrameCount() const { return m_frameCount; }
    const std::set<uint32_t>& GetRequestedCells() const { return m_requested; }
    TerrainLoaderMolder* GetLoader() const { return m_loader; }
    TerrainManagerClient* GetTerrainManager() const { return m_pTerrainMgr; }
    TerrainCellGeometry& GetGeometry() { return m_geometry; }
    TerrainCellTexturing& GetTexturing() { return m_texturing; }
    CellNode* GetFirstNode() const { return m_cellBegin; }
    CellNode* GetLastNode() const { return m_cellEnd; }
    // The visible rectangle and the loop rectangle (maxima excluded) of the
    // last update, in cells.
    void GetVisibleRect(int32_t out[4]) const { std::copy(m_visible, m_visible + 4, out); }
    void GetLoopRect(int32_t out[4]) const { std::copy(m_loop, m_loop + 4, out); }
    void GetCameraCell(int32_t& x, int32_t& z) const
    {
        x = m_cameraCellX;
        z = m_cameraCellZ;
    }
    bool IsDeviceLost() const { return m_deviceLost; }
    void SetDeviceLost() { m_deviceLost = true; }
    void UpdateCells(gfxView* view);

protected:
    // Starts the loader thread and waits until it runs; a seam for tests of
    // a thread that cannot start.
    virtual bool StartLoader(TerrainLoaderMolder& loader);

private:
    class DeviceObserver : public gfxDevice::Observer {
    public:
        explicit DeviceObserver(TerrainVisualizerMolder* owner) : m_owner(owner) {}
        void OnLostDevice() override { m_owner->SetDeviceLost(); }

    private:
        TerrainVisualizerMolder* m_owner;
    };

    void ComputeDistanceLimits();
    void ApplyLayerLimit();
    void ApplyLayerLimit(CellNode* node);
    void ApplyDisplayModes(CellNode* node);
    bool FadingTarget(const CellNode* node) const;
    bool UpdatePass(gfxView* view, int budget, bool sync);
    void FreeAllNodes();
    void FreeEffects();
    void RetessellateCell(TerrainPatchRectCompressed* patch, Cell* cell);
    void FixupTextures(TerrainPatchRectCompressed* patch, Cell* cell);
    matVector3 CameraPosition() const;

    TerrainManagerClient* m_pTerrainMgr = nullptr;
    std::vector<Observer*> m_observers;
    std::unordered_map<uint32_t, CellNode*> m_cells;
    CellNode* m_cellBegin = nullptr;
    CellNode* m_cellEnd = nullptr;
    int32_t m_capacity = 0;
    int32_t m_cellsPerRow = 0;
    uint32_t m_cellSize = 0;
    uint32_t m_frameCount = 0;
    MolderSettings m_settings;
    int32_t m_fadeRing = -1;
    std::unique_ptr<DeviceObserver> m_deviceObserver;
    TerrainCellGeometry m_geometry;
    int32_t m_visible[4] = {-1, -1, -1, -1};
    int32_t m_loop[4] = {0, 0, 0, 0};
    int32_t m_cameraCellX = -1;
    int32_t m_cameraCellZ = -1;
    matVector3 m_camera{0.0f, 0.0f, 0.0f};
    float m_cellWorldSize = 0.0f;
    float m_oneOverCellWorldSize = 0.0f;
    std::vector<PendingAction> m_actions;
    bool m_resort = false;
    std::set<uint32_t> m_requested;
    std::set<uint32_t> m_stale;
    TerrainCellTexturing m_texturing;
    uint32_t m_displayFlags = 0;
    int32_t m_layerLimit = -1;
    int32_t m_lastViewFactor = -1;
    bool m_deviceLost = false;
    TerrainLoaderMolder* m_loader = nullptr;
    effEffect m_highlightEffect;
    effEffect m_walkableEffect;
    FoliageRefresher* m_foliage = nullptr;
    // The camera position and settings, which the loader reads.
    mutable std::mutex m_lodMutex;
};

} // namespace Morvane
