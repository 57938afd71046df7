#pragma once
// The game's scene view. The UI manager's world display renders the game's
// world scene behind the UI; every other instance would preview bodies in
// a small scene of its own.
#include "client/mv/ui/widgets/sceneview.h"

namespace Morvane {

class SceneBody;
class WorldSceneManager;

class MVSceneView : public SceneView {
public:
    MVSceneView();
    ~MVSceneView() override;

    // Builds the own scene's tree when it has none, then renders as any
    // scene view.
    void Render(Window* window, RenderContext& context) override;
    PyObject* CreatePyUIObject() override;
    // Deferred lighting (mode 5) only for the world display.
    bool CanRender(int renderMode) override { return renderMode != 5 || m_worldDisplay; }

    void SetWorldDisplay(bool on) { m_worldDisplay = on; }
    bool IsWorldDisplay() const { return m_worldDisplay; }
    WorldSceneManager* GetEnvironment() const { return m_environment; }
    SceneBody* GetPreviewBody() const { return m_previewBody; }
    void RefreshScene();

private:
    SceneBody* m_previewBody = nullptr;
    WorldSceneManager* m_environment = nullptr;  // owned
    bool m_worldDisplay = false;
};

Widget* CreateMVSceneView();

}  // namespace Morvane
