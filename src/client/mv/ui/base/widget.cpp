/*
 * Keeps a widget's place, look and state, and draws for it through the engine window found by
 * walking up the parents. Setters store a value and mark layout or drawing stale; UpdateLayout
 * works out the screen rectangle only when someone asks for it. The draw helpers collect engine
 * handles in m_drawLists, which Invalidate frees before asking the window for a redraw. The id
 * map, the update set, the handle links and the dependents all hold raw pointers to widgets, so
 * the destructor clears each of them. Load applies XML elements in document order, mostly through
 * the same setters.
 */
#include "client/mv/ui/base/widget.h"

#include "client/mv/ui/anim/animframedata.h"
#include "client/mv/ui/anim/animmanager.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/widgetcomposite.h"
#include "client/mv/ui/base/window.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/core/corErrorHandler.h"

#include <tinyxml.h>

#include <Python.h>

#include <cctype>
#include <unordered_map>

namespace {

// Folds case exactly as NoCaseEqual does: keys that compare equal must hash equal, or the map
// would miss ids that differ only in case.
struct NoCaseHash {
    size_t operator()(const std::string& s) const
    {
        size_t h = 2166136261u;
        // Read as unsigned char because std::tolower is undefined for negative values, which a
        // plain char above 127 can be.
        for (unsigned char c : s)
            h = (h ^ size_t(std::tolower(c))) * 16777619u;
        return h;
    }
};

struct NoCaseEqual {
    bool operator()(const std::string& a, const std::string& b) const
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
};

using IdMap = std::unordered_map<std::string, Widget*, NoCaseHash, NoCaseEqual>;

// Built on first use, so a widget constructed during static initialization already finds it. The
// pointers are not owned; each widget removes its id in its destructor.
IdMap& Ids()
{
    static IdMap map;
    return map;
}

void SendMessage(Widget* w, int code, int32_t phase = UIEvent::ePhaseNone)
{
    // The event lives on this stack frame, so a handler must not keep its address after returning.
    MessageEvent message(code);
    message.Source = w;
    message.Phase = phase;
    w->HandleEvent(&message);
}

// Layout products are single-precision, as the scales are: a double product
// can land just below a whole number that the float product reaches.
double FloatProduct(int64_t v, float s)
{
    // For example, 10 at 0.7f gives 7 as a float, while the double product is about 6.9999999 and
    // would be truncated to 6.
    return double(float(v) * s);
}

gfxUIEffect DefaultEffect()
{
    return gfxUIWindow::GetDefaultEffect();
}

}  // namespace

Widget::Widget(const utlPoint& size, bool visible)
    : m_size(size), m_visible(visible), m_effect(DefaultEffect()), m_effectName("LumUIDefault.fx")
{
}

// Copies settings but not ties to other objects: the parent, dependents, handle links, script
// object, frame state and draw lists of the source stay with the source.
Widget::Widget(const Widget& o)
    : EventHandler(),
      m_size(o.m_size),
      m_anchorOffset(o.m_anchorOffset),
      m_childAnchor(o.m_childAnchor),
      m_parentAnchor(o.m_parentAnchor),
      m_resizeToParent(o.m_resizeToParent),
      m_colour(o.m_colour),
      m_visible(o.m_visible),
      m_pickable(o.m_pickable),
      m_enabled(o.m_enabled),
      m_effect(o.m_effect),
      m_effectName(o.m_effectName),
      m_defaultAnimName(o.m_defaultAnimName),
      m_defaultAnim(o.m_defaultAnim),
      m_autoRestart(o.m_autoRestart)
{
    // Goes through SetID so that the map is updated too; for a non-empty id FindByID now returns
    // the copy.
    SetID(o.m_id);
}

Widget::~Widget()
{
    // Links and dependents go first, while this widget's lists are still intact: detaching a link
    // or giving a dependent a null parent writes to the list heads kept here.
    ReleaseHandles();
    SetScriptObject(nullptr);
    // No list keeps it and no widget keeps it as a parent.
    ReleaseDependents();
    if (m_holder)
        m_holder->ForgetChild(this);
    // Needs m_parent to reach the parent's list, so the pointer is cleared only afterwards.
    UnlinkFromParent();
    m_parent = nullptr;
    SetEventParent(nullptr);
    UpdateSet().erase(this);
    if (!m_id.empty()) {
        Ids().erase(m_id);
        m_id.clear();
    }
    // Every player still aimed at this widget goes without an event: the
    // derived parts are gone, and a handle kept here may name another
    // widget's player by now.
    m_defaultAnimName.clear();
    // With the name already empty, CreateDefaultWidgetAnim returns at once, so clearing the frame
    // state during this call cannot start a new player for a dying widget.
    if (AnimManager* anims = AnimManager::GetInstance())
        anims->DestroyPlayersFor(this, true);
    m_defaultAnim = -1;
    m_frameState = nullptr;
    if (UIManager* ui = UIManager::GetInstance())
        ui->ForgetDNDWidget(this);
    m_drawLists.clear();
    m_effect.Release();
}

// Takes over the caller's reference to the new object, with no Py_INCREF here, and gives up the
// reference to the old one. The same object again changes nothing.
void Widget::SetScriptObject(PyObject* object)
{
    if (m_script == object)
        return;
    PyObject* old = m_script;
    // Replaced before the old object is released, because Py_DECREF can run Python code that may
    // ask this widget for its object.
    m_script = object;
    // Once the interpreter has shut down, its objects must not be touched, so the old pointer is
    // just dropped.
    if (old && Py_IsInitialized()) {
        // Scripts may keep the object; it must not reach this widget again.
        DetachPyUIObject(old);
        Py_DECREF(old);
    }
}

// The object is made on first request and the widget keeps the reference; a caller that stores the
// result must take its own. If creation returned null, the next call tries again.
PyObject* Widget::GetPyUIObject()
{
    if (!m_script)
        m_script = CreatePyUIObject();
    return m_script;
}

// Puts the link at the head of the widget's list. The link must be detached beforehand, since the
// neighbours in an old list would go on pointing to it. A null widget leaves it detached.
void WidgetLink::Attach(Widget* widget)
{
    m_target = widget;
    if (!widget)
        return;
    m_prev = nullptr;
    m_next = widget->m_firstLink;
    if (m_next)
        m_next->m_prev = this;
    widget->m_firstLink = this;
}

void WidgetLink::Detach()
{
    if (!m_target)
        return;
    // A link without a predecessor is the head, so the widget's own pointer has to move on
    // instead.
    if (m_prev)
        m_prev->m_next = m_next;
    else
        m_target->m_firstLink = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
    m_target = nullptr;
    m_prev = m_next = nullptr;
}

void Widget::ReleaseHandles()
{
    // Detach advances m_firstLink past the link it removes, which is what ends the loop.
    while (WidgetLink* link = m_firstLink)
        link->Detach();
}

// Case is ignored, so "MainMenu" also finds "mainmenu". Null when no widget holds the id.
Widget* Widget::FindByID(const std::string& id)
{
    auto it = Ids().find(id);
    return it == Ids().end() ? nullptr : it->second;
}

std::set<Widget*>& Widget::UpdateSet()
{
    static std::set<Widget*> set;
    return set;
}

void Widget::SetID(const std::string& id)
{
    // This comparison is exact, unlike the map's: going from "Menu" to "menu" registers the widget
    // again under the new spelling.
    if (id == m_id)
        return;
    if (!m_id.empty()) {
        Ids().erase(m_id);
        m_id.clear();
    }
    m_id = id;
    // An empty id is never registered. For a taken id the newest widget replaces the former holder
    // in the map, though that widget keeps its m_id.
    if (!m_id.empty()) {
        IdMap& map = Ids();
        auto it = map.find(m_id);
        if (it != map.end())
            map.erase(it);  // the new key keeps this widget's spelling
        map.emplace(m_id, this);
    }
}

Widget* Widget::GetWidgetAtPoint(const utlPoint& point)
{
    // ContainsPoint comes last because it may have to compute the layout; the cheap flags rule out
    // most of that work.
    return IsEnabled() && IsVisible() && m_pickable && ContainsPoint(point) ? this : nullptr;
}

void Widget::SetParent(Widget* parent)
{
    // Runs while m_parent is still the old one: the draw lists can be freed only through the old
    // window's engine. The second call below asks the new parent's window for a redraw.
    Invalidate(false);
    UnlinkFromParent();
    m_parent = parent;
    LinkToParent();
    Invalidate(false);
    InvalidateLayout();
    SetEventParent(parent);
}

// A parent set by script need not hold the widget, so only these links
// reach the widgets that must not keep a parent that goes.
void Widget::ReleaseDependents()
{
    // SetParent unlinks the widget from this list, so the head moves on each time until the list
    // is empty.
    while (Widget* w = m_firstDependent)
        w->SetParent(nullptr);
}

// Inserts at the head of the parent's dependents. m_parent must be set already and this widget
// must not be in a list.
void Widget::LinkToParent()
{
    if (!m_parent)
        return;
    m_prevDependent = nullptr;
    m_nextDependent = m_parent->m_firstDependent;
    if (m_nextDependent)
        m_nextDependent->m_prevDependent = this;
    m_parent->m_firstDependent = this;
}

// Leaves m_parent alone; the caller must change it right after. A second call with the same parent
// would find no predecessor, take this widget for the head and empty the parent's list.
void Widget::UnlinkFromParent()
{
    if (!m_parent)
        return;
    if (m_prevDependent)
        m_prevDependent->m_nextDependent = m_nextDependent;
    else
        m_parent->m_firstDependent = m_nextDependent;
    if (m_nextDependent)
        m_nextDependent->m_prevDependent = m_prevDependent;
    m_prevDependent = m_nextDependent = nullptr;
}

void Widget::SetVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    OnVisibilityChanged(this, visible);
    // When hiding, m_visible is already false, so without the true flag no redraw would be
    // requested and the widget would stay on screen.
    Invalidate(true);
    if (visible && m_autoRestart) {
        RestartDefaultWidgetAnim(true);
        RestartDefaultBitmapAnim(true);
    }
}

void Widget::OnVisibilityChanged(Widget*, bool) {}

void Widget::SetColor(uint32_t colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    Invalidate(false);
}

// Takes only red, green and blue from the named colour and keeps the widget's alpha: 0xFF336699
// over a current 0x80FFFFFF gives 0x80336699. Without a UI manager the named colour counts as
// white.
void Widget::SetColorByID(const std::string& id)
{
    UIManager* ui = UIManager::GetInstance();
    const uint32_t colour = ui ? ui->GetColorByID(id) : 0xFFFFFFFFu;
    SetColor((colour & 0x00FFFFFFu) | (m_colour & 0xFF000000u));
}

void Widget::SetAlpha(uint8_t alpha)
{
    m_colour = (m_colour & 0x00FFFFFFu) | (uint32_t(alpha) << 24);
}

// An animated colour is multiplied in per channel and m_colour stays unchanged; two alphas of 128
// give 64, since 16384 / 255 is 64.25.
uint32_t Widget::GetDrawColor() const
{
    if (m_frameState && m_frameState->HasColor())
        return UIColorProduct(m_frameState->m_Color.value, m_colour);
    return m_colour;
}

void Widget::SetSize(const utlPoint& size)
{
    // An equal size must stop here: UpdateLayout calls this for widgets that follow their parent,
    // and a size handler that asks for the screen rectangle would otherwise recurse without end.
    if (size == m_size)
        return;
    m_size = size;
    InvalidateLayout();
    Invalidate(false);
    // Sent last, so handlers read the new size and a layout already marked stale.
    SendMessage(this, MessageEvent::eMessageSize);
}

void Widget::ResizeToParent(bool resize)
{
    if (resize == m_resizeToParent)
        return;
    m_resizeToParent = resize;
    if (m_parent)
        SetSize(m_parent->GetSize());
    Invalidate(true);
    InvalidateLayout();
}

void Widget::SetWidth(int32_t w)
{
    SetSize(utlPoint(w, m_size.y));
}

void Widget::SetHeight(int32_t h)
{
    SetSize(utlPoint(m_size.x, h));
}

void Widget::SetAnchorOffset(const utlPoint& offset)
{
    if (offset == m_anchorOffset)
        return;
    m_anchorOffset = offset;
    InvalidateLayout();
    Invalidate(false);
    SendMessage(this, MessageEvent::eMessageMove);
}

void Widget::SetChildAnchor(int32_t anchor)
{
    if (anchor == m_childAnchor)
        return;
    m_childAnchor = anchor;
    InvalidateLayout();
    Invalidate(false);
    // A new anchor shifts the widget as a new offset does, so it is announced as a move.
    SendMessage(this, MessageEvent::eMessageMove);
}

void Widget::SetParentAnchor(int32_t anchor)
{
    if (anchor == m_parentAnchor)
        return;
    m_parentAnchor = anchor;
    InvalidateLayout();
    Invalidate(false);
    SendMessage(this, MessageEvent::eMessageMove);
}

// The default widget animation's player lives in the animation manager,
// which drives it; without one there is none.
void Widget::SetDefaultWidgetAnimName(const std::string& name)
{
    // The old player goes first, because CreateDefaultWidgetAnim overwrites the only handle to it.
    DestroyDefaultWidgetAnim();
    m_defaultAnimName = name;
    CreateDefaultWidgetAnim();
}

void Widget::CreateDefaultWidgetAnim()
{
    AnimManager* anims = AnimManager::GetInstance();
    if (m_defaultAnimName.empty() || !anims)
        return;
    m_defaultAnim = anims->CreateAnimPlayer(m_defaultAnimName, this);
    // -1 means there is no player; the other animation methods test for it before using the
    // handle.
    if (m_defaultAnim != -1)
        anims->PlayAnim(m_defaultAnim, 0);
}

void Widget::RestartDefaultWidgetAnim(bool)
{
    if (AnimManager* anims = AnimManager::GetInstance(); anims && m_defaultAnim != -1)
        anims->PlayAnim(m_defaultAnim, 0);
}

void Widget::DestroyDefaultWidgetAnim()
{
    if (m_defaultAnim == -1)
        return;
    // The handle stays set while the player goes, so that clearing this
    // widget's frame state does not make a new default player.
    if (AnimManager* anims = AnimManager::GetInstance())
        anims->DestroyAnimPlayer(m_defaultAnim);
    m_defaultAnim = -1;
}

// Shows the state of an animation player, or none for null; the pointer is not owned. A state from
// another player ends the default animation, and once that state is cleared the default animation
// is created anew.
void Widget::SetAnimFrameState(WidgetAnimFrameData* state)
{
    // Done before the new state is stored, since removing the default player may clear
    // m_frameState and would wipe out the new value.
    if (state && state->m_OwnerId != m_defaultAnim && m_defaultAnim != -1)
        DestroyDefaultWidgetAnim();
    m_frameState = state;
    if (!state && m_defaultAnim == -1)
        CreateDefaultWidgetAnim();
    Invalidate(false);
    InvalidateLayout();
}

bool Widget::ContainsPoint(const utlPoint& p)
{
    UpdateLayout();
    // Left and top are inside, right and bottom are not: with right at 10, x = 9 hits and x = 10
    // does not. Widgets that share an edge never both claim a point, and an empty rectangle
    // contains none.
    return m_screen.left <= p.x && p.x < m_screen.right && m_screen.top <= p.y && p.y < m_screen.bottom;
}

// Halves are truncated, so a width of 5 has its middle at 2. The default case also takes in
// unknown numbers, which Load passes on unchecked, and treats them as the top left corner.
utlPoint Widget::AnchorPoint(int32_t anchor, const utlPoint& size)
{
    const int32_t w = size.x, h = size.y;
    switch (anchor) {
    case eWidgetAnchor_Top: return utlPoint(w / 2, 0);
    case eWidgetAnchor_TopRight: return utlPoint(w, 0);
    case eWidgetAnchor_Right: return utlPoint(w, h / 2);
    case eWidgetAnchor_BotRight: return utlPoint(w, h);
    case eWidgetAnchor_Bot: return utlPoint(w / 2, h);
    case eWidgetAnchor_BotLeft: return utlPoint(0, h);
    case eWidgetAnchor_Left: return utlPoint(0, h / 2);
    case eWidgetAnchor_Center: return utlPoint(w / 2, h / 2);
    default: return utlPoint(0, 0);
    }
}

// Puts the widget's own anchor point on the parent's, shifted by the offset, then applies the
// parent's scale. With the parent at screen (10, 20), size 200 x 100 and scale 2, a 40 x 20 child
// centred on its centre starts at (100 - 20, 50 - 10) = (80, 40), so its screen rectangle is (170,
// 100, 250, 140).
void Widget::UpdateLayout()
{
    if (m_layoutValid)
        return;
    // The parent is laid out first, as it may itself still have to take its size from its own
    // parent.
    if (m_resizeToParent && m_parent) {
        m_parent->UpdateLayout();
        SetSize(m_parent->GetSize());
    }
    int64_t w = m_size.x, h = m_size.y;
    int64_t dx = 0, dy = 0;
    // Scales about the centre: a width of 100 at 0.5 becomes 50, and dx = 25 keeps the middle in
    // place.
    if (m_frameState && m_frameState->HasScale()) {
        const int64_t sw = UISaturate(FloatProduct(w, m_frameState->m_Scale.x));
        const int64_t sh = UISaturate(FloatProduct(h, m_frameState->m_Scale.y));
        dx = (w - sw) / 2;
        dy = (h - sh) / 2;
        w = sw;
        h = sh;
    }
    // Added before the parent's scale, so the translation is in the parent's units.
    if (m_frameState && m_frameState->HasTranslation()) {
        dx += UISaturate(double(m_frameState->m_Translation.x));
        dy += UISaturate(double(m_frameState->m_Translation.y));
    }
    const utlPoint base = m_parent ? AnchorPoint(m_parentAnchor, m_parent->GetSize()) : utlPoint(0, 0);
    // Uses the unscaled size, so an animated scale does not shift the anchor; the centring is
    // already in dx and dy.
    const utlPoint own = AnchorPoint(m_childAnchor, m_size);
    const int64_t px = int64_t(base.x) + m_anchorOffset.x - own.x;
    const int64_t py = int64_t(base.y) + m_anchorOffset.y - own.y;
    // The sums are 64-bit and saturated afterwards, so extreme offsets cannot wrap. Right and
    // bottom are built from the truncated width and height rather than scaled as positions, so a
    // widget keeps its pixel size wherever it stands, short of saturation.
    if (m_parent) {
        const UIScale ps = m_parent->GetScale();
        const utlRect pr = m_parent->GetScreenRect();
        m_screen.left = UISaturate(int64_t(pr.left) + UISaturate(FloatProduct(px + dx, ps.x)));
        m_screen.top = UISaturate(int64_t(pr.top) + UISaturate(FloatProduct(py + dy, ps.y)));
        m_screen.right = UISaturate(int64_t(m_screen.left) + UISaturate(FloatProduct(w, ps.x)));
        m_screen.bottom = UISaturate(int64_t(m_screen.top) + UISaturate(FloatProduct(h, ps.y)));
    } else {
        m_screen.left = UISaturate(px + dx);
        m_screen.top = UISaturate(py + dy);
        m_screen.right = UISaturate(int64_t(m_screen.left) + w);
        m_screen.bottom = UISaturate(int64_t(m_screen.top) + h);
    }
    // Set last because SetSize above calls InvalidateLayout.
    m_layoutValid = true;
}

utlRect Widget::GetScreenRect()
{
    UpdateLayout();
    return m_screen;
}

// Multiplies the animated scales up the parent chain, this widget's own included: 0.5 inside a
// parent at 2 gives 1. UpdateLayout therefore asks the parent for its scale, having already put
// the own scale into the width and height.
UIScale Widget::GetScale() const
{
    UIScale s;
    if (m_frameState && m_frameState->HasScale()) {
        s.x = m_frameState->m_Scale.x;
        s.y = m_frameState->m_Scale.y;
    }
    if (m_parent) {
        const UIScale p = m_parent->GetScale();
        s.x *= p.x;
        s.y *= p.y;
    }
    return s;
}

// Passes the question up the chain. At a root that does not override this the answer is null, and
// then the draw helpers draw nothing.
Window* Widget::GetWindow()
{
    return m_parent ? m_parent->GetWindow() : nullptr;
}

void Widget::FreeDrawLists()
{
    if (!m_drawLists.empty()) {
        Window* window = GetWindow();
        if (gfxUIWindow* engine = window ? window->GetEngineWindow() : nullptr)
            engine->FreeLists(m_drawLists);
        m_drawLists.clear();
    }
}

void Widget::Invalidate(bool visibilityChanged)
{
    m_needsRedraw = true;
    FreeDrawLists();
    // A hidden widget has nothing to show, so its changes cost no redraw unless its visibility has
    // just changed.
    if (m_visible || visibilityChanged)
        if (Window* window = GetWindow())
            window->RequestRedraw();
}

void Widget::Render(Window*, RenderContext&)
{
    m_needsRedraw = false;
}

void Widget::SetEffect(const gfxUIEffect& effect)
{
    m_effect = effect;
    // The name is dropped because an effect passed in directly need not match it.
    m_effectName.clear();
    Invalidate(false);
}

void Widget::SetEffectByName(const std::string& name)
{
    gfxUIEffectServices* services = gfxUIEffectServices::Get();
    gfxUIEffectInstance* instance = services ? services->Load(name.c_str()) : nullptr;
    if (!instance)
        return;
    gfxUIEffect effect(instance);
    effect.Share();
    SetEffect(effect);
    // Must follow SetEffect, which clears the name. An effect that cannot be loaded returns
    // earlier, leaving the old effect and name.
    m_effectName = name;
}

void Widget::Enable(bool enable)
{
    if (enable == m_enabled)
        return;
    m_enabled = enable;
    SendMessage(this, MessageEvent::eMessageEnable, UIEvent::ePhaseOn);
    // A disabled widget gives up mouse capture and keyboard focus, after its handlers have heard
    // of the change.
    if (!enable)
        if (UIEventRouter* router = UIEventRouter::GetInstance()) {
            router->ReleaseMouseCapture(this);
            router->ReleaseKeyboardFocus(this);
        }
}

// Moves the screen rectangle into the context's coordinates by taking off the window's corner and
// adding the context's. With the window at (100, 50) and the context at (0, 0), (110, 70, 150, 90)
// becomes (10, 20, 50, 40).
utlRect Widget::DrawRectFor(Window* window, const RenderContext& context)
{
    utlRect r = GetScreenRect();
    utlRect w = window ? window->GetScreenRect() : utlRect(0, 0, 0, 0);
    const int64_t ox = int64_t(context.x) - w.left, oy = int64_t(context.y) - w.top;
    return utlRect(UISaturate(r.left + ox), UISaturate(r.top + oy), UISaturate(r.right + ox),
                   UISaturate(r.bottom + oy));
}

// Returns the new handle, -1 when the UI manager fails, or 0 when there is no engine window or
// manager to draw with. The line, quad and view helpers below return the same.
int Widget::DrawRect(const utlRect& rect, uint32_t colour, const gfxUIEffect& effect)
{
    Window* window = GetWindow();
    gfxUIWindow* engine = window ? window->GetEngineWindow() : nullptr;
    UIManager* ui = UIManager::GetInstance();
    if (!engine || !ui)
        return 0;
    const int handle = ui->AddUIRect(rect, engine, colour, effect);
    if (handle < 0)
        return -1;
    // FreeDrawLists and TouchDrawItems reach only the handles listed here.
    m_drawLists.push_back(handle);
    return handle;
}

int Widget::DrawLine(const gfxUIPoint& from, const gfxUIPoint& to, uint32_t colour, const gfxUIEffect& effect)
{
    Window* window = GetWindow();
    gfxUIWindow* engine = window ? window->GetEngineWindow() : nullptr;
    UIManager* ui = UIManager::GetInstance();
    if (!engine || !ui)
        return 0;
    const int handle = ui->AddUILine(from, to, engine, colour, effect);
    if (handle < 0)
        return -1;
    m_drawLists.push_back(handle);
    return handle;
}

int Widget::DrawTexturedQuad(const utlRect& rect, effTextureImpl* texture, uint32_t colour, uint32_t mode,
                             const gfxUIRect* region, const gfxUIEffect& effect, const D3DXMATRIX* transform)
{
    Window* window = GetWindow();
    gfxUIWindow* engine = window ? window->GetEngineWindow() : nullptr;
    UIManager* ui = UIManager::GetInstance();
    if (!engine || !ui)
        return 0;
    const int handle = ui->AddUITexturedRect(rect, engine, texture, colour, mode, region, effect, transform);
    if (handle < 0)
        return -1;
    m_drawLists.push_back(handle);
    return handle;
}

int Widget::DrawView(const utlRect& rect, gfxBufferedView* view, uint32_t colour, const gfxUIEffect& effect)
{
    Window* window = GetWindow();
    gfxUIWindow* engine = window ? window->GetEngineWindow() : nullptr;
    UIManager* ui = UIManager::GetInstance();
    if (!engine || !ui)
        return 0;
    const int handle = ui->AddUIView(rect, engine, view, colour, effect);
    if (handle < 0)
        return -1;
    m_drawLists.push_back(handle);
    return handle;
}

// Gives back 0 or -1 and no handle, as DrawGlyphRun is handed m_drawLists itself.
int Widget::DrawText(const utlPoint& position, const gfxFont& font, const std::u16string& text, int maxCount,
                     float* pen, float extraSpace, uint32_t colour, const gfxUIEffect& effect)
{
    Window* window = GetWindow();
    gfxUIWindow* engine = window ? window->GetEngineWindow() : nullptr;
    UIManager* ui = UIManager::GetInstance();
    if (!engine || !ui)
        return 0;
    return ui->DrawGlyphRun(engine, position, font, text, maxCount, pen, extraSpace, colour, effect, &m_drawLists) < 0
               ? -1
               : 0;
}

void Widget::TouchDrawItems()
{
    Window* window = GetWindow();
    if (gfxUIWindow* engine = window ? window->GetEngineWindow() : nullptr)
        engine->TouchDrawItems(m_drawLists);
}

namespace {

const char kWidgetSource[] = "src/client/mv/ui/base/widget";

// An alphabetic boolean: "true" or "false"; anything else is no value.
bool ReadBool(const TiXmlNode* node, bool& out)
{
    const char* text = UIChildText(node);
    if (!text)
        return false;
    // Case counts, so "True" is no value. In that case out is untouched and Load leaves the
    // setting alone.
    const std::string t = text;
    if (t == "true")
        out = true;
    else if (t == "false")
        out = false;
    else
        return false;
    return true;
}

int LoadFailed(const char* message)
{
    corReportErrorOrAbort(kWidgetSource, __LINE__, corLevelError, message);
    return -1;
}

}  // namespace

// Applies the children in document order. A bad position, anchor offset, size or colour stops with
// -1, and what was set before it stays. Unreadable booleans and anchor numbers are skipped, as are
// unknown elements. A null or non-element node gives 0.
int Widget::Load(const TiXmlNode* node)
{
    if (!node || node->Type() != TiXmlNode::TINYXML_ELEMENT)
        return 0;
    const TiXmlElement* element = node->ToElement();
    // A missing or empty attribute keeps the present id.
    if (const char* id = element->Attribute("uiid"); id && *id)
        SetID(id);
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        const std::string name = child->Value();
        bool flag = false;
        if (name == "position" || name == "anchorOffset") {
            utlPoint p;
            if (ReadUIPoint(child, p) < 0)
                return LoadFailed(name == "position" ? "invalid XML for Position" : "invalid XML for anchorOffset");
            SetAnchorOffset(p);
        } else if (name == "childAnchor" || name == "parentAnchor") {
            int32_t anchor = 0;
            if (UIParseInt(UIChildText(child), anchor)) {
                if (name == "childAnchor")
                    SetChildAnchor(anchor);
                else
                    SetParentAnchor(anchor);
            }
        } else if (name == "size") {
            utlPoint size;
            if (ReadUISize(child, size) < 0)
                return LoadFailed("invalid XML for Size");
            SetSize(size);
        } else if (name == "visible") {
            if (ReadBool(child, flag))
                SetVisible(flag);
        } else if (name == "color") {
            uint32_t colour = 0;
            if (ReadUIColor(child, colour) < 0)
                return LoadFailed("invalid XML for Color");
            SetColor(colour);
        } else if (name == "effect") {
            if (const char* text = UIChildText(child))
                SetEffectByName(text);
        } else if (name == "pickable") {
            if (ReadBool(child, flag))
                SetPickable(flag);
        } else if (name == "enabled") {
            if (ReadBool(child, flag))
                Enable(flag);
        } else if (name == "widgetAnimName") {
            if (const char* text = UIChildText(child))
                SetDefaultWidgetAnimName(text);
        } else if (name == "resizeToParent") {
            // Only the flag is set, since there may be no parent yet; UpdateLayout takes the
            // parent's size when it next computes the layout.
            if (ReadBool(child, flag))
                m_resizeToParent = flag;
        } else if (name == "autoRestartAnims") {
            if (ReadBool(child, flag))
                m_autoRestart = flag;
        }
    }
    return 0;
}
