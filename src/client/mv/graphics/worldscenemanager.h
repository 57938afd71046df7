#pragma once
// The game's scene: every scene body of the world in a body container, the
// listeners told of bodies coming and going, and, per rendered view, the fog
// and clip distances, the cull and the submission of the visible bodies.
// Main thread only.
#include <cstdint>
#include <memory>
#include <vector>

class gfxDisplayList;
class gfxView;

namespace Morvane {

class BodyContainerAABSP;
class LightMaster;
class SceneBody;

class WorldSceneManager {
public:
    class Listener {
    public:
        virtual void OnBodyAdded(SceneBody* body) { (void)body; }
        virtual void OnBodyRemoved(SceneBody* body) = 0;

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
    // The fog and far clip distance a frame uses.
    struct FogFrame {
        int enabled = 0;
        float start = 0.0f;
        float end = 0.0f;
        float density = 0.0f;
        float farDistance = 1000.0f;
    };

    WorldSceneManager();
    virtual ~WorldSceneManager();
    WorldSceneManager(const WorldSceneManager&) = delete;
    WorldSceneManager& operator=(const WorldSceneManager&) = delete;

    // 0; -1 when the current light manager is not the game's (no container
    // then). A container made before takes its bodies out first.
    int Initialize();
    BodyContainerAABSP* GetBodyContainer() const { return m_pBodyContainer.get(); }

    void SetView(gfxView* view);
    gfxView* GetView() const { return m_pView; }
    void SetFarDistance(float distance);
    float GetSavedFarDistance() const { return m_savedFarDistance; }
    void SetViewDistanceLimiting(bool on);
    void SetFog(int enabled, float start, float end);
    // Where the terrain is drawn to; 0 or below: no terrain.
    void SetTerrainViewDistance(float distance) { m_terrainViewDistance = distance; }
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

    // Culls the container for the list's view and submits what it sees.
    int Submit(gfxDisplayList& list);
    int SubmitBodies(gfxDisplayList& list, bool recull, bool recordStatistics);

    // Advanced once per submission; a body was visible in the latest frame
    // when its visibility stamp equals it.
    int GetFrameCounter() const { return m_frameCounter; }
    int GetNumBodies() const { return m_statBodies; }
    int GetNumVisibleBodies() const { return m_statVisible; }

protected:
    gfxView* m_pView = nullptr;
    bool m_bEnumeratingBodies = false;
    std::unique_ptr<BodyContainerAABSP> m_pBodyContainer;
    LightMaster* m_pLightMaster = nullptr;
    int m_fogEnabled = 0;
    float m_fogEnd = 0.0f;
    float m_fogStart = 0.0f;
    float m_fogColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float m_savedFarDistance = 1000.0f;
    float m_terrainViewDistance = 0.0f;
    bool m_viewDistanceLimiting = true;
    int m_frameCounter = 1;
    int m_statBodies = 0;
    int m_statVisible = 0;
    std::vector<Listener*> m_listeners;
};

} // namespace Morvane
