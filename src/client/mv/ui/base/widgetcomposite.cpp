/*
 * Implements a container widget that owns an ordered child list and passes layout invalidation,
 * redraws, enabling, animation restarts and rendering down it. Insertion ends in InsertChildImpl
 * and removal in RemoveChild, which keep the list, the child's holder and position, and the
 * child's parent in step. Rendering walks the list forwards and hit testing backwards, so the
 * child rendered last is asked first. Both use the same scaled offset, one adding it and the other
 * subtracting it. Loading from XML builds children through the same insertion path, and scripts
 * reach them by id.
 */
#include "client/mv/ui/base/widgetcomposite.h"

#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/window.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/core/corErrorHandler.h"

#include <Python.h>
#include <tinyxml.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace {

const char kSource[] = "src/client/mv/ui/base/widgetcomposite";

}  // namespace

WidgetComposite::WidgetComposite(const utlPoint& size, bool visible) : Widget(size, visible) {}

// The copy starts with no children, since two composites cannot own the same widgets.
WidgetComposite::WidgetComposite(const WidgetComposite& o)
    : Widget(o), m_clipChildren(o.m_clipChildren), m_captureMouse(o.m_captureMouse), m_offset(o.m_offset)
{
}

WidgetComposite::~WidgetComposite()
{
    // Pieces included: they go with their composite.
    while (!m_children.empty()) {
        Widget* child = m_children.front();
        // RemoveChild would refuse a piece and leave it at the front of the list, so the entry is
        // dropped directly.
        ForgetChild(child);
        child->SetParent(nullptr);
        delete child;
    }
}

bool WidgetComposite::HasChild(const Widget* w) const
{
    return std::find(m_children.begin(), m_children.end(), w) != m_children.end();
}

bool WidgetComposite::IsSelfOrAncestor(const Widget* w) const
{
    // Layout walks the parents, rendering and destruction the lists; script
    // SetParent lets the two differ.
    for (const Widget* p = this; p; p = p->GetParent())
        if (p == w)
            return true;
    for (const Widget* h = GetHolder(); h; h = h->GetHolder())
        if (h == w)
            return true;
    return false;
}

void WidgetComposite::ForgetChild(Widget* child)
{
    // Erasing by the stored position needs no search, but it is valid only while m_holder is this
    // composite. The position is stale afterwards, so m_holder must be tested before it is used.
    m_children.erase(child->m_holderPos);
    child->m_holder = nullptr;
    child->m_piece = false;
}

utlPoint WidgetComposite::GetScaledOffset() const
{
    const UIScale s = GetScale();
    // Single-precision products, as in the layout.
    return utlPoint(UISaturate(double(float(m_offset.x) * s.x)), UISaturate(double(float(m_offset.y) * s.y)));
}

Widget* WidgetComposite::GetWidgetAtPoint(const utlPoint& point)
{
    // Failing one of these tests hides the whole subtree from hit testing, not just this
    // composite.
    if (!IsEnabled() || !IsVisible() || !IsPickable())
        return nullptr;
    const bool inside = ContainsPoint(point);
    // With clipping off, children lying outside the rectangle can still be hit.
    if (m_clipChildren && !inside)
        return nullptr;
    const utlPoint so = GetScaledOffset();
    // Undoes the shift that rendering adds: with a scaled offset of -30, a point at y 50 is tested
    // against children at y 80.
    const utlPoint local(UISaturate(int64_t(point.x) - so.x), UISaturate(int64_t(point.y) - so.y));
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        if (Widget* hit = (*it)->GetWidgetAtPoint(local))
            return hit;
    // The composite itself answers only after its children decline, and not when its final alpha
    // is zero.
    if (m_captureMouse && inside && (GetDrawColor() >> 24) != 0)
        return this;
    return nullptr;
}

int WidgetComposite::InsertChild(Widget* child)
{
    return InsertChildImpl(child, nullptr, true);
}

int WidgetComposite::InsertChild(Widget* child, Widget* sibling)
{
    return InsertChildImpl(child, sibling, false);
}

// On -1 the child stays where it was and the caller's ownership is unchanged; on 0 this composite
// owns it. Inserting a child already held here moves it.
int WidgetComposite::InsertChildImpl(Widget* child, Widget* sibling, bool append)
{
    // A cycle would recurse without end in layout, render and destruction.
    if (!child || IsSelfOrAncestor(child))
        return -1;
    // Out of the list that holds it (its parent may be another widget).
    if (WidgetComposite* holder = child->m_holder) {
        if (holder->RemoveChild(child) < 0)
            return -1;
    } else if (child->GetParent()) {
        child->SetParent(nullptr);
    }
    if (append) {
        m_children.push_back(child);
        // Holder and position are recorded before SetParent, so code run by that call already
        // finds the child in the list.
        child->m_holder = this;
        child->m_holderPos = std::prev(m_children.end());
        child->SetParent(this);
        return 0;
    }
    auto at = std::find(m_children.begin(), m_children.end(), sibling);
    // In A B C, inserting X after A gives A X B C. A child named as its own sibling has already
    // left the list by now, so it goes to the front.
    auto pos = (sibling && at != m_children.end()) ? std::next(at) : m_children.begin();
    pos = m_children.insert(pos, child);
    child->m_holder = this;
    child->m_holderPos = pos;
    // Engine windows are children of their window's engine window in list
    // order: the windows after the new one are detached and attached again,
    // each to its own parent.
    if (child->GetWindow() == child) {
        // Parents are saved first because detaching clears them. Inserting B after A in A C D
        // detaches D, then C, and attaches B, C, D in that order.
        std::vector<std::pair<Widget*, Widget*>> after;
        for (auto it = std::next(pos); it != m_children.end(); ++it)
            after.emplace_back(*it, (*it)->GetParent());
        for (auto it = after.rbegin(); it != after.rend(); ++it)
            it->first->SetParent(nullptr);
        child->SetParent(this);
        for (const auto& [w, parent] : after)
            w->SetParent(parent);
    } else {
        child->SetParent(this);
    }
    return 0;
}

int WidgetComposite::InsertPiece(Widget* piece)
{
    const int result = InsertChildImpl(piece, nullptr, true);
    // The mark is set only after a successful insertion; from then on RemoveChild refuses the
    // widget until ForgetChild clears it.
    if (result == 0)
        piece->m_piece = true;
    return result;
}

// Does not delete the child: on success ownership passes to the caller.
int WidgetComposite::RemoveChild(Widget* child)
{
    if (!child || child->m_holder != this)
        return -1;
    if (child->m_piece) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "RemoveChild disallowed");
        return -1;
    }
    ForgetChild(child);
    child->SetParent(nullptr);
    return 0;
}

Widget* WidgetComposite::FindChildByID(const std::string& id) const
{
    // Searches direct children only and compares case exactly, unlike the process-wide id map.
    // With duplicate ids the first in list order wins.
    for (Widget* w : m_children)
        if (w->GetID() == id)
            return w;
    return nullptr;
}

void WidgetComposite::AppendChildrenTo(std::list<Widget*>& list) const
{
    list.insert(list.end(), m_children.begin(), m_children.end());
}

void WidgetComposite::SetClipChildren(bool clip)
{
    if (clip == m_clipChildren)
        return;
    m_clipChildren = clip;
    Invalidate(false);
}

void WidgetComposite::SetOffset(const utlPoint& offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    Invalidate(false);
}

void WidgetComposite::OnVisibilityChanged(Widget* origin, bool visible)
{
    // Under a composite that is itself hidden, a change further up makes no difference to the
    // children. When this composite is the origin they must be told, even though it may now be
    // hidden.
    if (origin != this && !IsVisible())
        return;
    for (Widget* w : m_children)
        w->OnVisibilityChanged(origin, visible);
}

void WidgetComposite::RestartDefaultWidgetAnim(bool recursive)
{
    Widget::RestartDefaultWidgetAnim(recursive);
    if (recursive)
        for (Widget* w : m_children)
            w->RestartDefaultWidgetAnim(true);
}

void WidgetComposite::RestartDefaultBitmapAnim(bool recursive)
{
    if (recursive)
        for (Widget* w : m_children)
            w->RestartDefaultBitmapAnim(true);
}

void WidgetComposite::InvalidateLayout()
{
    // Stops repeated walks of the subtree, which relies on no child keeping a valid layout beneath
    // an invalid composite.
    if (!IsLayoutValid())
        return;
    Widget::InvalidateLayout();
    for (Widget* w : m_children)
        w->InvalidateLayout();
}

void WidgetComposite::Invalidate(bool visibilityChanged)
{
    for (Widget* w : m_children)
        w->Invalidate(visibilityChanged);
    Widget::Invalidate(visibilityChanged);
}

void WidgetComposite::Relayout()
{
    for (Widget* w : m_children)
        w->Relayout();
}

void WidgetComposite::Enable(bool enable)
{
    // Repeating the current state does not reach the children, so a child inserted later with a
    // different state is not brought into line by it.
    if (enable == IsEnabled())
        return;
    Widget::Enable(enable);
    for (Widget* w : m_children)
        w->Enable(enable);
}

void WidgetComposite::Render(Window* window, RenderContext& context)
{
    RenderChildren(window, context);
}

void WidgetComposite::RenderChildren(Window* window, RenderContext& context)
{
    gfxUIWindow* engine = window ? window->GetEngineWindow() : nullptr;
    UIManager* ui = UIManager::GetInstance();
    if (!engine || !ui)
        return;
    const utlRect w = window->GetScreenRect();
    utlRect clip;
    Window* parentWindow = GetParent() ? GetParent()->GetWindow() : nullptr;
    // With clipping off, children may draw beyond this composite but stay within the clip of the
    // parent's window.
    if (!m_clipChildren && GetParent() && parentWindow && parentWindow->GetEngineWindow()) {
        clip = ui->UnscaleClipRect(parentWindow->GetEngineWindow()->GetClipRect());
        if (parentWindow != window) {
            clip.left -= w.left;
            clip.right -= w.left;
            clip.top -= w.top;
            clip.bottom -= w.top;
        }
    } else {
        // Intersecting with the clip already in force means nested composites can only narrow it.
        clip = DrawRectFor(window, context);
        clip.ClipTo(ui->UnscaleClipRect(engine->GetClipRect()));
    }
    // Returning before the push keeps push and pop paired. The redraw flag stays set and the
    // caller's depth is untouched.
    if (clip == utlRect::Zero)
        return;
    ui->PushScaledClipRect(clip, engine);
    const utlPoint so = GetScaledOffset();
    // A separate context keeps this composite's offset and tint away from its own siblings; only
    // the depth is handed back below.
    RenderContext child(UISaturate(int64_t(context.x) + so.x), UISaturate(int64_t(context.y) + so.y), context.depth,
                        UIColorProduct(context.tint, GetDrawColor()));
    engine->SetDepth(child.depth);
    for (Widget* c : m_children) {
        if (!c->IsVisible())
            continue;
        c->Render(window, child);
        // A child that is its own window takes no depth step here. From depth 5, a nested
        // composite with two plain children uses 5 and 6 and returns 7, so the next sibling gets
        // 8.
        if (c->GetWindow() != c) {
            ++child.depth;
            engine->SetDepth(child.depth);
        }
    }
    context.depth = child.depth;
    engine->PopClipRect();
    SetNeedsRedraw(false);
}

int WidgetComposite::Load(const TiXmlNode* node)
{
    if (!node || node->Type() != TiXmlNode::TINYXML_ELEMENT)
        return 0;
    UIManager* ui = UIManager::GetInstance();
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (child->Type() == TiXmlNode::TINYXML_ELEMENT && ui) {
            // Elements that yield no widget fall through and are read as attributes of this
            // composite.
            if (Widget* w = ui->CreateWidgetFromXML(child)) {
                // A refused insertion leaves the new widget without an owner, so it is deleted
                // here.
                if (InsertChild(w) < 0)
                    delete w;
                continue;
            }
        }
        const std::string name = child->Value();
        const char* text = UIChildText(child);
        if (!text)
            continue;
        const std::string t = text;
        // Values other than exactly "true" or "false" leave the current setting alone.
        if (name == "clipChildren" && (t == "true" || t == "false"))
            SetClipChildren(t == "true");
        else if (name == "mouseCapture" && (t == "true" || t == "false"))
            m_captureMouse = t == "true";
    }
    // The base attributes are read after the children are in place; if that fails, the children
    // already inserted remain owned by this composite.
    if (Widget::Load(node) < 0) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "parent Load() failed");
        return -1;
    }
    return 0;
}

PyObject* WidgetComposite::CreatePyUIObject()
{
    return ::CreatePyUIObject("WidgetComposite", static_cast<Widget*>(this), WidgetCompositeMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

PyObject* WidgetComposite::GetAttribute(const char* name)
{
    if (std::string(name) == "__members__") {
        PyObject* list = PyList_New(0);
        if (!list)
            return nullptr;
        for (Widget* w : m_children) {
            if (w->GetID().empty())
                continue;
            // Latin-1 maps each byte to a character, so no id can fail to decode because of its
            // content.
            PyObject* id = PyUnicode_DecodeLatin1(w->GetID().data(), Py_ssize_t(w->GetID().size()), nullptr);
            if (!id || PyList_Append(list, id) != 0) {
                Py_XDECREF(id);
                Py_DECREF(list);
                return nullptr;
            }
            // PyList_Append took its own reference, so this one must be released.
            Py_DECREF(id);
        }
        // Without named children the answer is null, as for an unknown attribute, not an empty
        // list.
        if (PyList_GET_SIZE(list) == 0) {
            Py_DECREF(list);
            return nullptr;
        }
        return list;
    }
    Widget* child = FindChildByID(name);
    PyObject* o = child ? child->GetPyUIObject() : nullptr;
    // GetPyUIObject lends its reference, so one is added for the caller to own.
    Py_XINCREF(o);
    return o;
}
