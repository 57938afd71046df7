#pragma once
// The game's scene: every scene body of the world in a body container, the
// listeners told of bodies coming and going, and, per rendered view, the fog
// and clip distances, the cull and the submission of the visible bodies.
// Main thread only.
#include "lumarc/graphics/gfxDevice.h"
#include "client/mv/graphics/mvenvironment.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"
#include "shared/mv/spatial/aabsp.h"

#include <cstdint>
#include <memory>
#include <vector>

class gfxBody;
class gfxBodyPredicate;
class gfxDisplayList;
class gfxView;
struct gfxPickRecord;

namespace Morvane {

class BodyContainerAABSP;
class LightMaster;
class SceneBody;
class TerrainVisualizer;
class TribbleManager;

// Applied to every visible scene body of a submission: its relevance and
// level of detail for the view (each body throttles itself).
class CumputeRelevanceFunc : public SpatialPartitionAxisAlignedBSP::ObjFunc {
public:
    explicit CumputeRelevanceFunc(gfxView* view) : m_view(view) {}
    void operator()(iSpatialObject& obj) override;

private:
    gfxView* m_view;
};

class WorldSceneManager : public mvEnvironment {
public:
    class Listener {
    public:
        virtual void OnBodyAdded(SceneBody* body) { (void)body; }
        virtual void OnBodyRemoved(SceneBody* body) = 0;
        // The body's engine body is about to be swapped for another.
        virtual void OnBodyReplaced(SceneBody* body, gfxBody* oldBody, gfxBody* newBody)
        {
            (void)oldBody;
            (void)newBody;
            OnBodyRemoved(body);
        }

    protected:
        ~Listener() = default;
    };
    class Callback {
    public:
        // False stops the enumeration.
        virtual bool operator()(SceneBody* body) = 0;

    protected:
        ~Callback() = default;
    };
    // Keeps the view at the back buffer's size across device resets.
    class DeviceObserver : public gfxDevice::Observer {
    public:
        void OnCreateDevice() override
        {
            OnLostDevice();
            OnResetDevice();
        }
        void OnResetDevice() override;
        // The device forgets its observers as it goes.
        void OnDestroyDevice() override { m_manager = nullptr; }
        // Non-null exactly while registered with the device.
        WorldSceneManager* m_manager = nullptr;
    };
    // The fog and far clip distance a frame uses.
    struct FogFrame {
        int enabled = 0;
        float start = 0.0f;
        float end = 0.0f;
        float density = 0.0f;
        float farDistance = 1000.0f;
    };

    WorldSceneManager();
    ~WorldSceneManager() override;
    WorldSceneManager(const WorldSceneManager&) = delete;
    WorldSceneManager& operator=(const WorldSceneManager&) = delete;

    // 0; -1 when the light-manager factory makes no light master (no
    // container then). A container made before takes its bodies out first.
    int Initialize();
    BodyContainerAABSP* GetBodyContainer() const { return m_pBodyContainer.get(); }
    // Made by the factory at initialisation, given back with the scene.
    LightMaster* GetLightMaster() const { return m_pLightMaster; }

    void SetView(gfxView* view);
    gfxView* GetView() const { return m_pView; }
    void SetFarDistance(float distance);
    float GetSavedFarDistance() const { return m_savedFarDistance; }
    void SetViewDistanceLimiting(bool on);
    void SetFog(int enabled, float start, float end);
    // The colour the fog fades to, written to the effects at submission.
    void SetFogColor(const matColor& colour);
    matColor GetFogColor() const;
    int GetFogEnabled() const { return m_fogEnabled; }
    float GetFogStart() const { return m_fogStart; }
    float GetFogEnd() const { return m_fogEnd; }
    // The level's terrain display (not owned): its view distance limits the
    // far clip distance and it is submitted after the lights. Null: none.
    void SetTerrainVisualizer(TerrainVisualizer* terrain) { m_terrain = terrain; }
    TerrainVisualizer* GetTerrainVisualizer() const { return m_terrain; }
    // The level's foliage (not owned): updated for each submitted view and
    // submitted after the bodies. Null: none.
    void SetFoliageManager(TribbleManager* foliage) { m_foliage = foliage; }
    TribbleManager* GetFoliageManager() const { return m_foliage; }
    FogFrame ComputeFogFrame() const;

    void AddListener(Listener* listener);
    void RemoveListener(Listener* listener);

    // The body joins the container and the world (its lights go to their
    // light manager).
    void AddBody(SceneBody* pBody);
    // Whether the container had the body; the listeners hear of it anyway.
    bool RemoveBody(SceneBody* pBody);
    // Additions and removals from inside the callback are reported and refused.
    void EnumerateBodies(Callback* callback);
    void RemoveAllBodies();
    void DestroyAllBodies();

    // Tells the listeners before a body in this world swaps engine bodies.
    void NotifyBodyReplaced(SceneBody* body, gfxBody* newBody);

    // The first body the ray hits through the BSP (mask 255 without useMask:
    // each body's own), among those the predicate accepts; null without a
    // constructed tree.
    gfxBody* SpecialPickFirstBody(gfxPickRecord& query, bool useMask, int mask, gfxBodyPredicate* predicate);
    gfxBody* PickFirstBody(int mask, gfxPickRecord& query, gfxBodyPredicate* predicate)
    {
        return SpecialPickFirstBody(query, true, mask, predicate);
    }
    // The view's pick: 1 with the hit in the record, else 0.
    int IntersectRay(int flags, gfxPickRecord& record, void* extra) override;

    // Renders the scene from the position in four directions a quarter turn
    // apart, so that what can be seen from there is loaded; the view's field
    // of view and camera are put back.
    void PreloadArea(const matVector3& position);

    // Culls the container for the list's view and submits what it sees.
    int Submit(gfxDisplayList& list) override;
    int SubmitBodies(gfxDisplayList& list, bool recull, bool recordStatistics) override;

    // Advanced once per submission; a body was visible in the latest frame
    // when its visibility stamp equals it.
    int GetFrameCounter() const { return m_frameCounter; }
    int GetNumBodies() const { return m_statBodies; }
    int GetNumVisibleBodies() const { return m_statVisible; }
    // Of the last submission's occlusion testing.
    int GetNumOcclusionVisible() const { return m_statOcclusionVisible; }
    int GetNumOccluded() const { return m_statOccluded; }
    int GetNumOcclusionQueries() const { return m_statQueries; }
    bool IsObservingDevice() const { return m_deviceObserver.m_manager != nullptr; }

protected:
    void ReleaseLightMaster();
    // Registers the device observer when a device exists and it is not yet.
    void ObserveDevice();
    // The submission while this scene's light master is current.
    int SubmitCurrent(gfxDisplayList& list, gfxView* view);

    gfxView* m_pView = nullptr;
    bool m_bEnumeratingBodies = false;
    std::unique_ptr<BodyContainerAABSP> m_pBodyContainer;
    LightMaster* m_pLightMaster = nullptr;
    int m_fogEnabled = 0;
    float m_fogEnd = 0.0f;
    float m_fogStart = 0.0f;
    float m_fogColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float m_savedFarDistance = 1000.0f;
    TerrainVisualizer* m_terrain = nullptr;
    TribbleManager* m_foliage = nullptr;
    bool m_viewDistanceLimiting = true;
    int m_frameCounter = 1;
    int m_statBodies = 0;
    int m_statVisible = 0;
    int m_statOcclusionVisible = 0;
    int m_statOccluded = 0;
    int m_statQueries = 0;
    DeviceObserver m_deviceObserver;
    std::vector<Listener*> m_listeners;
};

} // namespace Morvane
