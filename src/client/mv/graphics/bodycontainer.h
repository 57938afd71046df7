#pragma once
// The store of scene bodies behind the world scene: every body, and each
// frame the ones a view sees (frustum, distance fading, dimension), which it
// submits to a display list.
#include <vector>

class gfxDisplayList;
class gfxView;

namespace Morvane {

class SceneBody;

class BodyContainer {
public:
    BodyContainer() = default;
    virtual ~BodyContainer() = default;
    BodyContainer(const BodyContainer&) = delete;
    BodyContainer& operator=(const BodyContainer&) = delete;

    // Also visible until the next cull.
    virtual void AddBody(SceneBody* body);
    // False when the body was not held.
    virtual bool RemoveBody(SceneBody* body);
    // The body moved or changed shape.
    virtual void UpdateBody(SceneBody* body) { (void)body; }
    virtual void Cull(gfxView* view);
    virtual void GetAllBodies(std::vector<SceneBody*>& out);
    virtual void GetVisibleBodies(std::vector<SceneBody*>& out);
    // The last body's submit result; 0 for none.
    virtual int Submit(gfxDisplayList& list);

    // 1 near, fading to 0 towards the fade distance of the body's culling
    // layer; 0 for a body outside the current dimension.
    float ComputeOpacity(gfxView* view, SceneBody* body);
    int GetCurrentDimension() const { return m_currentDimension; }
    void SetCurrentDimension(int dimension) { m_currentDimension = dimension; }
    bool IsDistanceFadingEnabled() const { return m_distanceFading; }
    void SetDistanceFadingEnabled(bool on) { m_distanceFading = on; }

protected:
    // A body that survived culling: its fade (when changed) reaches its
    // pieces, then it joins the visible list.
    void AcceptVisible(SceneBody* body, float opacity);

    std::vector<SceneBody*> m_allBodies;
    std::vector<SceneBody*> m_visibleBodies;
    int m_currentDimension = 0;
    bool m_distanceFading = true;
};

}  // namespace Morvane
