#pragma once
// A rectangle filled with one colour, tinted by the enclosing composites.
#include "client/mv/ui/base/widget.h"

class ColoredRect : public Widget {
public:
    ColoredRect(const utlPoint& size, bool visible, uint32_t colour);

    void Render(Window* window, RenderContext& context) override;
    PyObject* CreatePyUIObject() override;
};
