#pragma once
// Texel addressing shared by the samplers. Internal linkage on purpose: the
// eight-lane file is built for another instruction set, and a shared inline
// copy could take the place of this one in every other file.
#include "compat/d3d9/d3d9types.h"

namespace mvd3d9 {

// Texel index for coordinate i of a size-n axis, or -1 for the border colour.
static inline int TexelAddress(DWORD mode, int i, int n) {
    switch (mode) {
    case D3DTADDRESS_WRAP: {
        if ((n & (n - 1)) == 0) return i & (n - 1); // power of two: the same as the modulo below
        int m = i % n;
        return m < 0 ? m + n : m;
    }
    case D3DTADDRESS_MIRROR: {
        int period = 2 * n;
        int m = i % period;
        if (m < 0) m += period;
        return m < n ? m : period - 1 - m;
    }
    case D3DTADDRESS_MIRRORONCE: {
        int m = i < 0 ? -1 - i : i;
        return m < n - 1 ? m : n - 1;
    }
    case D3DTADDRESS_BORDER:
        return (i < 0 || i >= n) ? -1 : i;
    default:
        return i < 0 ? 0 : (i > n - 1 ? n - 1 : i);
    }
}

} // namespace mvd3d9
