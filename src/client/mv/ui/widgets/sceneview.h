#pragma once
// A 3D view inside the UI. The widget owns an engine view with its own
// camera, projection and clear colour. Direct: the view becomes the 3D view
// of the engine window of the UI window holding the widget, which renders it
// at its size behind the window's items. Buffered: the view renders into a
// texture of its own in the engine's automatic pass and the widget draws
// that texture into its rectangle. Game code gives the view its scene and
// places things over bodies with their screen rectangles.
#include "client/mv/ui/base/widget.h"
#include "lumarc/graphics/gfxView.h"

class gfxBodyBase;
class gfxBufferedView;
class gfxUIWindow;
struct PyUIMethodChain;

class SceneView : public Widget {
public:
    // The engine view of a direct scene view: whether it renders in a mode
    // is the widget's answer.
    class View : public gfxView {
    public:
        explicit View(SceneView* widget) : m_widget(widget) {}
        bool CanRender() override { return m_widget->CanRender(GetRenderMode()); }

    private:
        SceneView* m_widget;
    };

    SceneView(const utlPoint& size, bool visible);
    ~SceneView() override;

    // The widget part, then the view made afresh from the element (the
    // values and the scene of the view before are the defaults); 0, or -1
    // after its report with the view as it was.
    int Load(const TiXmlNode* node) override;
    void SetParent(Widget* parent) override;
    void SetVisible(bool visible) override;
    // A buffered view's texture follows the widget's size.
    void SetSize(const utlPoint& size) override;
    // Buffered: the view's texture into the widget's rectangle. Direct: the
    // window's engine window renders the view; nothing of its own.
    void Render(Window* window, RenderContext& context) override;
    PyObject* CreatePyUIObject() override;
    virtual bool CanRender(int renderMode)
    {
        (void)renderMode;
        return true;
    }

    // Null until Load.
    gfxView* GetView() const { return m_view; }
    bool IsBuffered() const { return m_buffered; }
    // The buffered view, or null in direct mode.
    gfxBufferedView* GetBufferedView() const;
    // The screen rectangle (left, top, right, bottom in pixels) round the
    // corners of the body's bounding box that project: false when none does,
    // and an empty rectangle without a view.
    bool GetBodyScreenRect(gfxBodyBase* body, int rect[4]) const;

    SceneView(const SceneView&) = delete;
    SceneView& operator=(const SceneView&) = delete;

protected:
    // The engine window of the UI window holding the widget, or null.
    gfxUIWindow* HostWindow() const;

private:
    gfxView* m_view = nullptr;
    bool m_buffered = false;
};

Widget* CreateSceneView();
// The scene view's script methods, chained before the widget's.
const PyUIMethodChain* SceneViewMethodChain();
