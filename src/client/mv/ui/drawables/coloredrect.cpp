/*
 * Draws a flat rectangle: the constructor sets the colour and the engine's effect for it, and
 * Render multiplies the draw colour by the enclosing tint and draws again only while a redraw is
 * pending.
 */
#include "client/mv/ui/drawables/coloredrect.h"

#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/uimath.h"
#include "lumarc/graphics/gfxUIWindow.h"

ColoredRect::ColoredRect(const utlPoint& size, bool visible, uint32_t colour) : Widget(size, visible)
{
    SetColor(colour);
    SetEffect(gfxUIWindow::GetColoredRectEffect());
    SetEffectName("LumUIColoredRect.fx");
}

PyObject* ColoredRect::CreatePyUIObject()
{
    return ::CreatePyUIObject("ColoredRect", static_cast<Widget*>(this), WidgetMethodChain(), nullptr, nullptr);
}

void ColoredRect::Render(Window* window, RenderContext& context)
{
    if (!IsVisible())
        return;
    if (!NeedsRedraw()) {
        TouchDrawItems();
        return;
    }
    const uint32_t colour = UIColorProduct(GetDrawColor(), context.tint);
    DrawRect(DrawRectFor(window, context), colour, GetEffect());
    // Cleared after the draw, so a rectangle hidden while dirty stays dirty until shown.
    SetNeedsRedraw(false);
}
