/*
 * Builds a resizable border from bitmap pieces described in XML and keeps them fitted to the
 * widget's size. Load creates the pieces, hands them to the composite in storage order, then lets
 * the base read the widget's own part. SetSize stores the new size and runs LayoutPieces, which
 * places corners and extensions at their own size and stretches the edges and centre into what is
 * left. The centre pointer doubles as the loaded flag: while it is null, layout and hit testing do
 * nothing.
 */
#include "client/mv/ui/widgets/frame.h"

#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/drawables/uibitmap.h"
#include "ostrel2/core/corErrorHandler.h"

#include <tinyxml.h>

#include <algorithm>

namespace {

const char kSource[] = "src/client/mv/ui/widgets/frame";

// The element names in storage order.
const char* const kNames[Frame::ePieceCount] = {
    "Center",          "TopLeftHoriz",     "TopLeftVert",     "TopLeft", "TopRightHoriz", "TopRightVert",
    "TopRight",        "BottomLeftHoriz",  "BottomLeftVert",  "BottomLeft", "BottomRightHoriz",
    "BottomRightVert", "BottomRight",      "Top",             "Left",    "Right",         "Bottom",
};

// The order the pieces are loaded in.
const Frame::Piece kLoadOrder[Frame::ePieceCount] = {
    Frame::eTopLeft,    Frame::eTopLeftHoriz,    Frame::eTopLeftVert,    Frame::eTop,
    Frame::eTopRight,   Frame::eTopRightHoriz,   Frame::eTopRightVert,   Frame::eLeft,
    Frame::eRight,      Frame::eBottomLeft,      Frame::eBottomLeftHoriz, Frame::eBottomLeftVert,
    Frame::eBottom,     Frame::eBottomRight,     Frame::eBottomRightHoriz, Frame::eBottomRightVert,
    Frame::eCenter,
};

}  // namespace

Frame::Frame(const utlPoint& size, bool visible) : WidgetComposite(size, visible) {}

PyObject* Frame::CreatePyUIObject()
{
    return ::CreatePyUIObject("Frame", static_cast<Widget*>(this), WidgetCompositeMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

// Load adds the pieces through InsertPiece instead. Refusing here keeps the child list in step
// with m_pieces, whose pointers layout and hit testing use without checking each one.
int Frame::InsertChild(Widget*)
{
    corReportErrorOrAbort(kSource, __LINE__, corLevelError, "InsertChild disallowed");
    return -1;
}

int Frame::InsertChild(Widget*, Widget*)
{
    corReportErrorOrAbort(kSource, __LINE__, corLevelError, "InsertChild disallowed");
    return -1;
}

int Frame::RemoveChild(Widget*)
{
    corReportErrorOrAbort(kSource, __LINE__, corLevelError, "RemoveChild disallowed");
    return -1;
}

int Frame::Load(const TiXmlNode* node)
{
    if (!node || node->Type() != TiXmlNode::TINYXML_ELEMENT)
        return -1;
    if (m_pieces[eCenter])
        return Widget::Load(node);  // loaded once; later loads read the widget part only
    UIManager* ui = UIManager::GetInstance();
    // The centre comes last in kLoadOrder, so once its slot is filled the other slots are too.
    for (Piece p : kLoadOrder) {
        const TiXmlElement* element = node->FirstChildElement(kNames[p]);
        Widget* w = ui ? ui->CreateWidgetInstance("Bitmap") : nullptr;
        auto* bitmap = dynamic_cast<UIBitmap*>(w);
        // With no manager, or a result that is not a bitmap, a zero-sized bitmap fills the slot so
        // that none stays null. The unsuitable widget is deleted here because nothing else
        // receives it.
        if (!bitmap) {
            delete w;
            bitmap = new UIBitmap(utlPoint(0, 0), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, 0, false);
        }
        if (element)
            bitmap->Load(element);
        m_pieces[p] = bitmap;
    }
    // The hidden centre still marks the frame as loaded, and LayoutPieces leaves it alone.
    if (!node->FirstChildElement(kNames[eCenter]))
        m_pieces[eCenter]->SetVisible(false);
    // Goes by storage order, not load order, so the centre is inserted first and the border draws
    // over it.
    for (UIBitmap* piece : m_pieces)
        InsertPiece(piece);
    return Widget::Load(node);
}

void Frame::SetSize(const utlPoint& size)
{
    // The size must be stored first, because LayoutPieces reads it back through GetWidth and
    // GetHeight.
    Widget::SetSize(size);
    LayoutPieces();
}

void Frame::SetEffect(const gfxUIEffect& effect)
{
    Widget::SetEffect(effect);
    // The slots are null before Load, so an effect set that early reaches only the base.
    for (UIBitmap* piece : m_pieces)
        if (piece)
            piece->SetEffect(effect);
}

void Frame::LayoutPieces()
{
    if (!m_pieces[eCenter])
        return;
    // 64-bit values keep sums and differences of 32-bit sizes from overflowing.
    const int64_t W = GetWidth(), H = GetHeight();
    auto w = [&](Piece p) { return int64_t(m_pieces[p]->GetWidth()); };
    auto h = [&](Piece p) { return int64_t(m_pieces[p]->GetHeight()); };
    auto vis = [&](Piece p) { return m_pieces[p]->IsVisible(); };
    auto at = [&](Piece p, int64_t x, int64_t y) { m_pieces[p]->SetAnchorOffset(utlPoint(UISaturate(x), UISaturate(y))); };
    auto size = [&](Piece p, int64_t sw, int64_t sh) { m_pieces[p]->SetSize(utlPoint(UISaturate(sw), UISaturate(sh))); };
    // These are the lengths the corners take from each edge. A corner counts even when hidden, its
    // extension only when visible: a corner 16 wide with an extension 10 wide gives 26, or 16 with
    // the extension hidden.
    const int64_t a = w(eTopLeft) + (vis(eTopLeftHoriz) ? w(eTopLeftHoriz) : 0);
    const int64_t b = w(eTopRight) + (vis(eTopRightHoriz) ? w(eTopRightHoriz) : 0);
    const int64_t c = w(eBottomLeft) + (vis(eBottomLeftHoriz) ? w(eBottomLeftHoriz) : 0);
    const int64_t d = w(eBottomRight) + (vis(eBottomRightHoriz) ? w(eBottomRightHoriz) : 0);
    const int64_t e = h(eTopLeft) + (vis(eTopLeftVert) ? h(eTopLeftVert) : 0);
    const int64_t f = h(eBottomLeft) + (vis(eBottomLeftVert) ? h(eBottomLeftVert) : 0);
    const int64_t g = h(eTopRight) + (vis(eTopRightVert) ? h(eTopRightVert) : 0);
    const int64_t k = h(eBottomRight) + (vis(eBottomRightVert) ? h(eBottomRightVert) : 0);
    at(eTopLeft, 0, 0);
    at(eTopLeftHoriz, w(eTopLeft), 0);
    at(eTopLeftVert, 0, h(eTopLeft));
    at(eTopRight, W - w(eTopRight), 0);
    at(eTopRightHoriz, W - w(eTopRight) - w(eTopRightHoriz), 0);
    at(eTopRightVert, W - w(eTopRightVert), h(eTopRight));
    at(eBottomLeft, 0, H - h(eBottomLeft));
    at(eBottomLeftHoriz, w(eBottomLeft), H - h(eBottomLeftHoriz));
    at(eBottomLeftVert, 0, H - h(eBottomLeft) - h(eBottomLeftVert));
    at(eBottomRight, W - w(eBottomRight), H - h(eBottomRight));
    at(eBottomRightHoriz, W - w(eBottomRight) - w(eBottomRightHoriz), H - h(eBottomRightHoriz));
    at(eBottomRightVert, W - w(eBottomRightVert), H - h(eBottomRight) - h(eBottomRightVert));
    at(eTop, a, 0);
    // With W 200, a 26 and b 16, the top edge starts at 26 and is 158 wide. At W 30 the result
    // would be -12, so it is held at 0.
    size(eTop, std::max<int64_t>(0, W - b - a), h(eTop));
    at(eBottom, c, H - h(eBottom));
    size(eBottom, std::max<int64_t>(0, W - d - c), h(eBottom));
    at(eLeft, 0, e);
    size(eLeft, w(eLeft), std::max<int64_t>(0, H - f - e));
    at(eRight, W - w(eRight), g);
    size(eRight, w(eRight), std::max<int64_t>(0, H - k - g));
    if (vis(eCenter)) {
        // Inset by the edges' thickness, not by the corners, so the centre can reach under larger
        // corners.
        at(eCenter, w(eLeft), h(eTop));
        size(eCenter, std::max<int64_t>(0, W - w(eLeft) - w(eRight)), std::max<int64_t>(0, H - h(eTop) - h(eBottom)));
    }
}

Widget* Frame::GetWidgetAtPoint(const utlPoint& point)
{
    if (!IsEnabled() || !IsVisible() || !IsPickable() || !m_pieces[eCenter] || !ContainsPoint(point))
        return nullptr;
    // The qualified call runs the base test without virtual dispatch. The first piece hit in
    // storage order wins, and the frame never returns itself.
    for (int p = eTopLeft; p < ePieceCount; ++p)
        if (Widget* hit = m_pieces[p]->Widget::GetWidgetAtPoint(point))
            return hit;
    return nullptr;
}
