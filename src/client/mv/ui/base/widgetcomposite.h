#pragma once
// A widget with an ordered list of owned children: list order is render
// order, hit tests walk it backwards; children are clipped to the
// composite's rectangle (unless clip is off) and shifted by its scroll
// offset. Main thread only.
#include "client/mv/ui/base/widget.h"

#include <list>

class WidgetComposite : public Widget {
public:
    WidgetComposite(const utlPoint& size, bool visible);
    WidgetComposite(const WidgetComposite& other);
    ~WidgetComposite() override;

    Widget* GetWidgetAtPoint(const utlPoint& point) override;
    int Load(const TiXmlNode* node) override;
    void OnVisibilityChanged(Widget* origin, bool visible) override;
    void RestartDefaultWidgetAnim(bool recursive) override;
    void RestartDefaultBitmapAnim(bool recursive) override;
    void InvalidateLayout() override;
    void Invalidate(bool visibilityChanged) override;
    void Render(Window* window, RenderContext& context) override;
    void Relayout() override;
    void Enable(bool enable) override;
    PyObject* CreatePyUIObject() override;

    // The script object's attribute look-up: "__members__" lists the
    // children's ids, a child's id gives its object; null for anything else.
    PyObject* GetAttribute(const char* name);

    // -1 for a null child, one that is this composite or an ancestor of it,
    // or one whose holder keeps it. The child leaves the list that holds it.
    virtual int InsertChild(Widget* child);
    // After the sibling; at the front when the sibling is null or no child.
    virtual int InsertChild(Widget* child, Widget* sibling);
    // Refused (-1, reported) for a piece: it goes only with its composite.
    virtual int RemoveChild(Widget* child);
    virtual Widget* FindChildByID(const std::string& id) const;
    virtual void AppendChildrenTo(std::list<Widget*>& list) const;

    void SetClipChildren(bool clip);
    bool GetClipChildren() const { return m_clipChildren; }
    void SetCaptureMouseInput(bool capture) { m_captureMouse = capture; }
    bool GetCaptureMouseInput() const { return m_captureMouse; }
    void SetOffset(const utlPoint& offset);
    utlPoint GetOffset() const { return m_offset; }
    utlPoint GetScaledOffset() const;
    void ReverseWidgetOrder() { m_children.reverse(); }
    const std::list<Widget*>& GetChildren() const { return m_children; }
    bool HasChild(const Widget* w) const;

protected:
    // The composite's own insertion, for derived widgets that refuse outside children.
    int InsertChildImpl(Widget* child, Widget* sibling, bool append);
    // Appends a part the derived widget keeps a pointer to: no removal (a
    // script's destruction included) takes it from this composite.
    int InsertPiece(Widget* piece);
    // Renders the children clipped into `window` (the composite's own drawing).
    void RenderChildren(Window* window, RenderContext& context);

private:
    friend class Widget;

    // Itself, or on its parent chain or the chain of lists that hold it.
    bool IsSelfOrAncestor(const Widget* w) const;
    // Out of the list with no call on the child, which may be being deleted.
    void ForgetChild(Widget* child);

    std::list<Widget*> m_children;
    bool m_clipChildren = true;
    bool m_captureMouse = false;
    utlPoint m_offset{0, 0};
};
