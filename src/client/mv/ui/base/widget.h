#pragma once
// The base of every UI element: a rectangle in UI units placed by anchors
// on its parent, with colour, effect, flags, an id and the draw items it
// queued in its window. Layout is lazy and draw items are cached until
// Invalidate; unchanged setters change nothing. Main thread only.
#include "client/mv/ui/base/eventhandler.h"
#include "client/mv/ui/base/widgethandle.h"
#include "lumarc/graphics/gfxUIEffect.h"
#include "ostrel2/util/utlGeometry.h"

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

class RenderContext;
class TiXmlNode;
class Window;
class WidgetComposite;
class WidgetAnimFrameData;
class BitmapAnimFrameData;
class effTextureImpl;
class gfxBufferedView;
class gfxFont;
struct D3DXMATRIX;
struct gfxUIPoint;
struct gfxUIRect;
typedef struct _object PyObject;

// Pixels per UI unit, or the combined animation scale of a widget chain.
struct UIScale {
    float x = 1.0f;
    float y = 1.0f;
};

class Widget : public EventHandler {
public:
    enum : int32_t {
        eWidgetAnchor_TopLeft = 0,
        eWidgetAnchor_Top,
        eWidgetAnchor_TopRight,
        eWidgetAnchor_Right,
        eWidgetAnchor_BotRight,
        eWidgetAnchor_Bot,
        eWidgetAnchor_BotLeft,
        eWidgetAnchor_Left,
        eWidgetAnchor_Center,
    };

    Widget(const utlPoint& size, bool visible);
    Widget(const Widget& other);
    ~Widget() override;

    Widget* GetWidgetAtPoint(const utlPoint& point) override;

    virtual int Load(const TiXmlNode* node);
    virtual void SetParent(Widget* parent);
    virtual Widget* GetParent() const { return m_parent; }
    // The composite whose child list holds this widget: the parent unless a
    // script set the parent pointer alone.
    WidgetComposite* GetHolder() const { return m_holder; }
    virtual void SetVisible(bool visible);
    virtual bool IsVisible() const { return m_visible; }
    virtual void OnVisibilityChanged(Widget* origin, bool visible);
    virtual void SetColor(uint32_t colour);
    virtual void SetColorByID(const std::string& id);
    virtual uint32_t GetColor() const { return m_colour; }
    virtual void SetAlpha(uint8_t alpha);
    virtual uint8_t GetAlpha() const { return uint8_t(m_colour >> 24); }
    virtual uint32_t GetDrawColor() const;
    virtual void SetSize(const utlPoint& size);
    virtual utlPoint GetSize() const { return m_size; }
    virtual void ResizeToParent(bool resize);
    virtual bool IsResizeToParent() const { return m_resizeToParent; }
    virtual void SetWidth(int32_t w);
    virtual int32_t GetWidth() const { return m_size.x; }
    virtual void SetHeight(int32_t h);
    virtual int32_t GetHeight() const { return m_size.y; }
    virtual void SetAnchorOffset(const utlPoint& offset);
    virtual utlPoint GetAnchorOffset() const { return m_anchorOffset; }
    virtual void SetChildAnchor(int32_t anchor);
    virtual int32_t GetChildAnchor() const { return m_childAnchor; }
    virtual void SetParentAnchor(int32_t anchor);
    virtual int32_t GetParentAnchor() const { return m_parentAnchor; }
    virtual void SetDefaultWidgetAnimName(const std::string& name);
    virtual const std::string& GetDefaultWidgetAnimName() const { return m_defaultAnimName; }
    virtual int32_t GetDefaultWidgetAnimId() const { return m_defaultAnim; }
    virtual void CreateDefaultWidgetAnim();
    virtual void RestartDefaultWidgetAnim(bool recursive);
    virtual void DestroyDefaultWidgetAnim();
    virtual bool HasDefaultWidgetAnim() const { return m_defaultAnim != -1; }
    virtual void RestartDefaultBitmapAnim(bool) {}
    virtual void SetAutoRestartAnims(bool on) { m_autoRestart = on; }
    virtual bool GetAutoRestartAnims() const { return m_autoRestart; }
    virtual WidgetAnimFrameData* GetAnimFrameState() const { return m_frameState; }
    virtual void SetAnimFrameState(WidgetAnimFrameData* state);
    virtual BitmapAnimFrameData* GetBitmapAnimFrameState() const { return nullptr; }
    virtual void SetBitmapAnimFrameState(BitmapAnimFrameData* state) { (void)state; }
    virtual void SetPickable(bool pickable) { m_pickable = pickable; }
    virtual bool ContainsPoint(const utlPoint& point);
    virtual void InvalidateLayout() { m_layoutValid = false; }
    virtual void UpdateLayout();
    virtual utlRect GetScreenRect();
    virtual UIScale GetScale() const;
    virtual Window* GetWindow();
    virtual void Invalidate(bool visibilityChanged);
    virtual void Render(Window* window, RenderContext& context);
    virtual void Relayout() {}
    virtual void SetEffect(const gfxUIEffect& effect);
    virtual void SetEffectByName(const std::string& name);
    virtual void Enable(bool enable);
    virtual bool IsEnabled() const { return m_enabled; }
    virtual void Update(uint32_t elapsedMilliseconds) { (void)elapsedMilliseconds; }
    // A new reference to a new script object for this widget.
    virtual PyObject* CreatePyUIObject() { return nullptr; }

    bool IsPickable() const { return m_pickable; }
    bool IsLayoutValid() const { return m_layoutValid; }
    bool NeedsRedraw() const { return m_needsRedraw; }
    const std::string& GetID() const { return m_id; }
    void SetID(const std::string& id);
    const gfxUIEffect& GetEffect() const { return m_effect; }
    // The effect file's name when set by name, else empty.
    const std::string& GetEffectName() const { return m_effectName; }
    const std::vector<int>& GetDrawLists() const { return m_drawLists; }
    // The script object, made on first demand and kept (borrowed reference).
    PyObject* GetPyUIObject();
    // Every handle aimed at this widget reads null from now on: it is going
    // (queued for destruction, or being deleted).
    void ReleaseHandles();
    // A piece of the composite that holds it: its holder refuses to let it go.
    bool IsPiece() const { return m_piece; }

    // The process-wide id map (ids compare without regard to case).
    static Widget* FindByID(const std::string& id);
    // The widgets whose Update runs every frame.
    static std::set<Widget*>& UpdateSet();

    // The anchor point of an anchor value on a size.
    static utlPoint AnchorPoint(int32_t anchor, const utlPoint& size);

    Widget& operator=(const Widget&) = delete;

protected:
    Widget* AsWidget() override { return this; }

    // Window-relative UI rectangle for drawing: the screen rectangle minus the
    // window's left and top, plus the context's translation.
    utlRect DrawRectFor(Window* window, const RenderContext& context);
    int DrawRect(const utlRect& rect, uint32_t colour, const gfxUIEffect& effect);
    int DrawLine(const gfxUIPoint& from, const gfxUIPoint& to, uint32_t colour, const gfxUIEffect& effect);
    int DrawTexturedQuad(const utlRect& rect, effTextureImpl* texture, uint32_t colour, uint32_t mode,
                         const gfxUIRect* region, const gfxUIEffect& effect, const D3DXMATRIX* transform);
    int DrawView(const utlRect& rect, gfxBufferedView* view, uint32_t colour, const gfxUIEffect& effect);
    // A glyph run at a window-relative position; its lists join the widget's. 0 or -1.
    int DrawText(const utlPoint& position, const gfxFont& font, const std::u16string& text, int maxCount,
                 float* pen, float extraSpace, uint32_t colour, const gfxUIEffect& effect);
    void TouchDrawItems();
    void FreeDrawLists();
    void SetNeedsRedraw(bool on) { m_needsRedraw = on; }
    void SetScriptObject(PyObject* object);
    void SetEffectName(const std::string& name) { m_effectName = name; }
    void SetVisibleFlag(bool visible) { m_visible = visible; }
    // The widgets whose parent this is drop it (before this one goes).
    void ReleaseDependents();

    std::vector<int> m_drawLists;

private:
    friend class Window;
    friend class WidgetComposite;
    friend class WidgetLink;

    void LinkToParent();
    void UnlinkFromParent();

    PyObject* m_script = nullptr;
    utlPoint m_size;
    utlRect m_screen{0, 0, 0, 0};
    bool m_layoutValid = false;
    bool m_needsRedraw = true;
    utlPoint m_anchorOffset{0, 0};
    int32_t m_childAnchor = 0;
    int32_t m_parentAnchor = 0;
    bool m_resizeToParent = false;
    Widget* m_parent = nullptr;
    // Set by the holder's insertion and removal only; the position lets a
    // widget being deleted leave the list without a call on itself.
    WidgetComposite* m_holder = nullptr;
    std::list<Widget*>::iterator m_holderPos;
    bool m_piece = false;
    // The native handles aimed at this widget, linked through their own fields.
    WidgetLink* m_firstLink = nullptr;
    // The widgets whose parent this is, linked through their own fields.
    Widget* m_firstDependent = nullptr;
    Widget* m_nextDependent = nullptr;
    Widget* m_prevDependent = nullptr;
    uint32_t m_colour = 0xFFFFFFFFu;
    bool m_visible;
    bool m_pickable = false;
    bool m_enabled = false;
    gfxUIEffect m_effect;
    std::string m_effectName;
    std::string m_id;
    std::string m_defaultAnimName;
    int32_t m_defaultAnim = -1;
    bool m_autoRestart = false;
    WidgetAnimFrameData* m_frameState = nullptr;
};
