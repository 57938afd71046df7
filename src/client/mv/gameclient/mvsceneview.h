#pragma once
// The game's scene view. The UI manager's world display renders the game's
// world scene behind the UI; every other instance previews bodies in a
// small scene of its own: one previewed entity body, any number of mesh
// bodies, two directional lights and a hemispheric one, and a camera that
// can sit at the previewed body's head with an orthographic projection.
#include "client/mv/ui/widgets/sceneview.h"

#include <string>
#include <vector>

class matColor;
class matVector3;

namespace Morvane {

class SceneBody;
class WorldSceneManager;

class MVSceneView : public SceneView {
public:
    MVSceneView();
    // Leaves the view without the own scene, then empties and deletes the
    // scene and destroys the bodies AddBody made.
    ~MVSceneView() override;

    // Builds the own scene's tree when it has none or is out of date, then
    // renders as any scene view.
    void Render(Window* window, RenderContext& context) override;
    PyObject* CreatePyUIObject() override;
    // Deferred lighting (mode 5) only for the world display.
    bool CanRender(int renderMode) override { return renderMode != 5 || m_worldDisplay; }

    void SetWorldDisplay(bool on) { m_worldDisplay = on; }
    bool IsWorldDisplay() const { return m_worldDisplay; }
    WorldSceneManager* GetEnvironment() const { return m_environment; }
    SceneBody* GetPreviewBody() const { return m_previewBody; }

    // The own scene (made on the first call) with its lights replaced: a
    // directional light for each direction and colour that are not zero and
    // opaque black, a hemispheric one unless both colours are opaque black.
    // Bodies stay. Reported on the world display or without a light master.
    void SetupSceneView(const matVector3& dir1, const matColor& colour1, const matVector3& dir2,
                        const matColor& colour2, const matColor& colourTop, const matColor& colourBottom);
    // The previewed body replaced (null: none). Reported without an own
    // scene, and refused for a body in another scene.
    void SetPreviewBody(SceneBody* body);
    // A body of the named geometry added to the own scene; reported without
    // one or when the geometry cannot be bound.
    void AddBody(const char* meshName);
    // Every body AddBody made leaves the scene and is destroyed; the preview stays.
    void ClearBodies();
    // The camera at the preview body's head point plus the offset, with an
    // orthographic projection an eighth of the body's scale across.
    void UpdateCameraToHead(const matVector3& offset);
    void SetOrthogonalProjection(float left, float right, float bottom, float top);
    void RefreshScene();

private:
    SceneBody* m_previewBody = nullptr;
    WorldSceneManager* m_environment = nullptr;  // owned
    bool m_worldDisplay = false;
    // Held (one reference each) until destroyed.
    std::vector<SceneBody*> m_addedBodies;
};

Widget* CreateMVSceneView();

}  // namespace Morvane
