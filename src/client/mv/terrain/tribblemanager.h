#pragma once
// The client terrain's foliage: a grid of 32 x 32-interval cells built on
// the foliage loader thread around the camera, the least recently used
// evicted, and the geometry containers that draw the instances of every cell
// sharing a geometry and its settings with one instanced body.
// Lock order: the loader's mutex before the container mutex. The main
// thread only try-locks the loader's mutex, except in CancelLoad.
#include "lumarc/assets/assId.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/util/utlRefCount.h"
#include "shared/mv/terrain/terrainfirst.h"
#include "shared/mv/terrain/terrainpatchrect.h"
#include "shared/mv/thread/thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <utility>

class gfxBody;
class gfxDisplayList;
class gfxLightTriageBase;
class gfxView;

namespace Morvane {

class TerrainManagerClient;
class TribbleCell;

class TribbleManager {
public:
    enum : uint32_t { kFlagContainersChanged = 1u << 0, kFlagCleared = 1u << 30, kFlagOwnLightTriage = 1u << 31 };
    static constexpr int32_t kCellSize = 32;
    static constexpr size_t kMaxLoadedCells = 98;
    // Cells either side of the camera's cell.
    static constexpr int32_t kWindowRadius = 3;
    static constexpr float kMinLightRadius = 25.0f;

    // What decides which container draws a rule's instances.
    struct ContainerKey {
        assId id;
        float viewDistance = 0.0f;
        float swayRate = 0.0f;
        float swayAmplitude = 0.0f;
        bool shadows = false;
        static ContainerKey FromRule(const Terrain::TribbleLayer& rule);
        bool operator<(const ContainerKey& o) const;
    };

    class TribbleGeoContainer : public utlRefCount {
    public:
        enum : uint32_t { kFlagClearInstances = 1, kFlagParamsChanged = 2, kFlagTriageChanged = 4 };

        explicit TribbleGeoContainer(const Terrain::TribbleLayer& rule);
        ~TribbleGeoContainer() override;
        void OnFirstReference() override {}
        void OnLastRelease() override {}

        bool IsInitialized() const { return m_body != nullptr; }
        void Initialize();
        void AddInstances(const matVector3& referencePoint, const matTransform* first, const matTransform* last);
        // -1 without a body, 0 when nothing was submitted, else the body's answer.
        int Submit(gfxDisplayList* list);
        void ClearInstances();
        void SetLightTriage(gfxLightTriageBase* triage)
        {
            m_lightTriage = triage;
            m_flags |= kFlagTriageChanged;
        }

        float GetViewDistance() const { return m_viewDistance; }
        float GetFadeStart() const { return m_fadeStart; }
        float GetFadeRate() const { return m_fadeRate; }
        float GetSwayRate() const { return m_swayRate; }
        float GetSwayAmplitude() const { return m_swayAmplitude; }
        bool IsDrawnInShadowMode() const { return m_shadows; }
        uint32_t GetFlags() const { return m_flags; }
        gfxBody* GetBody() const { return m_body; }
        gfxBody* GetTranslucentBody() const { return m_translucent; }
        gfxLightTriageBase* GetLightTriage() const { return m_lightTriage; }

        TribbleGeoContainer(const TribbleGeoContainer&) = delete;
        TribbleGeoContainer& operator=(const TribbleGeoContainer&) = delete;

    private:
        assId m_id;
        float m_viewDistance;
        float m_swayRate;
        float m_swayAmplitude;
        float m_fadeStart;
        float m_fadeRate;
        bool m_shadows;
        gfxBody* m_body = nullptr;
        gfxBody* m_translucent = nullptr;
        gfxLightTriageBase* m_lightTriage = nullptr;
        uint32_t m_flags = kFlagClearInstances | kFlagParamsChanged | kFlagTriageChanged;
    };

    class TribbleLoader : public Thread {
    public:
        TribbleLoader(TribbleManager* manager, TerrainManagerClient* terrain, int32_t cellSize);
        ~TribbleLoader() override;

        // False when stopping or when the mutex is busy.
        bool RequestLoad(uint32_t id);
        // Drops the request, waits for a build of the cell and discards its result.
        void CancelLoad(uint32_t id);
        // Ends the thread; the pending requests and finished cells go.
        void Stop();
        // The first finished cell, or null; null too when the mutex is busy.
        TribbleCell* TryTakeResult(bool& busy);
        TribbleCell* LoadCell(uint32_t id);

        std::mutex& GetMutex() { return m_mutex; }
        int64_t GetCurrentId();
        size_t GetNumRequests();
        size_t GetNumResults();

    protected:
        void ThreadMain() override;

    private:
        std::mutex m_mutex;
        TribbleManager* m_tm;
        TerrainManagerClient* m_tmc;
        int32_t m_cellSize;
        std::deque<uint32_t> m_requests;
        int64_t m_currentId = -1;
        std::deque<TribbleCell*> m_results;
        TerrainPatchRect m_patch;
        std::atomic<int32_t> m_stopping{0};
    };

    TribbleManager(TerrainManagerClient* terrain, bool ownLightTriage);
    ~TribbleManager();

    void Update(gfxView* view);
    // 0, or the first non-zero container answer.
    int Submit(gfxDisplayList* list);

    void AddInstances(const ContainerKey& key, const matTransform* first, const matTransform* last);
    ContainerKey GetContainer(const Terrain::TribbleLayer& rule);
    void ReleaseContainer(const ContainerKey& key);

    uint32_t ComputeCellID(const matVector3& position) const;
    void InvalidateCells(const matVector3& minimum, const matVector3& maximum);
    void ClearAll();
    void EvictCell(uint32_t id);

    TerrainManagerClient* GetTerrainManager() const { return m_terrainMgr; }
    TribbleLoader* GetLoader() const { return m_loader; }
    int32_t GetCellsX() const { return m_cellsX; }
    int32_t GetCellsZ() const { return m_cellsZ; }
    uint32_t GetFlags() const { return m_flags; }
    const matVector3& GetReferencePoint() const { return m_referencePoint; }
    const phyBoundingBox& GetLightBounds() const { return m_lightBounds; }
    gfxLightTriageBase* GetLightTriage() const { return m_lightTriage; }
    // The main thread's view; the loader's lists are its own.
    TribbleCell* FindCell(uint32_t id) const;
    size_t GetNumLoadedCells() const { return m_cells.size(); }
    const std::list<uint32_t>& GetLruList() const { return m_lruCellList; }
    const std::set<uint32_t>& GetRequested() const { return m_requested; }
    size_t GetNumContainers();
    // Null when the key has none; the caller holds the container mutex.
    TribbleGeoContainer* FindContainer(const ContainerKey& key);
    std::mutex& GetContainerMutex() { return m_containerMutex; }

    TribbleManager(const TribbleManager&) = delete;
    TribbleManager& operator=(const TribbleManager&) = delete;

private:
    struct LoadedCell {
        TribbleCell* cell;
        std::list<uint32_t>::iterator lru;
    };
    void TakeFinishedCells();

    std::map<ContainerKey, TribbleGeoContainer*> m_ContainerMap;
    std::mutex m_containerMutex;
    TribbleLoader* m_loader = nullptr;
    std::map<uint32_t, LoadedCell> m_cells;
    std::set<uint32_t> m_requested;
    std::list<uint32_t> m_lruCellList;
    int64_t m_lastCameraCell = -1;
    matVector3 m_referencePoint{0.0f, 0.0f, 0.0f};
    // Bit 0 is set by the loader thread's GetContainer too.
    std::atomic<uint32_t> m_flags{kFlagContainersChanged};
    TerrainManagerClient* m_terrainMgr = nullptr;
    int32_t m_cellsX = 0;
    int32_t m_cellsZ = 0;
    gfxLightTriageBase* m_lightTriage = nullptr;
    matTransform m_lightTransform;
    phyBoundingBox m_lightBounds;
};

}  // namespace Morvane
