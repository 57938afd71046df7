#pragma once
// What rendering passes down the widget tree: the origin inside the current
// engine window (UI units), the draw-order counter and the tint.
#include <cstdint>

class RenderContext {
public:
    RenderContext() = default;
    RenderContext(int32_t tx, int32_t ty, int32_t d, uint32_t t) : x(tx), y(ty), depth(d), tint(t) {}
    virtual ~RenderContext() = default;
    RenderContext(const RenderContext&) = default;
    RenderContext& operator=(const RenderContext&) = default;

    int32_t x = 0;
    int32_t y = 0;
    int32_t depth = 0;
    uint32_t tint = 0xFFFFFFFFu;
};
