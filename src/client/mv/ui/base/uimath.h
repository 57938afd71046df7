#pragma once
// Integer results of the UI's layout and pixel arithmetic, saturated to the
// 32-bit range (sizes and offsets near the limits, and large scales, would
// overflow or convert an out-of-range float).
#include <cmath>
#include <cstdint>
#include <limits>

inline int32_t UISaturate(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);  // toward zero
}

inline int32_t UISaturate(int64_t v)
{
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// The UI colour product per channel: 0 when either is 0, the other when
// one is 255, else trunc(a * b * (1/255 as a float)).
inline uint32_t UIColorProduct(uint32_t a, uint32_t b)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t x = (a >> shift) & 0xFFu, y = (b >> shift) & 0xFFu;
        uint32_t c;
        if (x == 0 || y == 0)
            c = 0;
        else if (x == 255)
            c = y;
        else if (y == 255)
            c = x;
        else
            c = uint32_t(float(x * y) * (1.0f / 255.0f));
        out |= c << shift;
    }
    return out;
}
