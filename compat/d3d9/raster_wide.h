#pragma once
// Eight pixels at once on the fast path, two quads side by side, where the
// processor has eight-float lanes (chosen at run time). The lanes give the
// pixels the four-pixel code gives.
#include <cstddef>
#include <cstdint>

namespace mvd3d9 {

struct RasterState;
struct TriSetup;

// Whether the eight-pixel code was built (x86-64) and the processor runs it,
// and it has not been turned off (SetWidePixelLanes).
bool WideLanesAvailable();
extern const bool kWideLanesBuilt;

// The memory a draw's eight-pixel code writes, taken once per triangle.
struct WideTarget {
    uint8_t* color = nullptr; // row 0 of the 32-bit colour target
    size_t pitch = 0;
    float* depth = nullptr;   // depth values, depthW a row
    size_t depthW = 0;
    // Set by PrepareWideTriangle: the quantised depth, the 1/w and the
    // diffuse colour of triangles on which they do not change.
    bool flatDepth = false, flatW = false, flatColor = false;
    float z = 0, w = 0, diffuse[4] = {};
};

// Fills in the values that are the same at every pixel of the triangle.
void PrepareWideTriangle(const RasterState& rs, const TriSetup& t, const float* planes, float bias,
                         WideTarget& target);

// The fast path (stencil off) for the quads of the 8x8 block at (bx, by):
// row r of quads (y = by + 2r) has the masks of its four quads in
// rowMasks[r], four bits each from the left. Depth test and write, then
// shading, two quads at a time. Returns the pixels drawn.
unsigned FastBlock8(const RasterState& rs, const TriSetup& t, const float* planes, const WideTarget& target, int bx,
                    int by, const uint16_t rowMasks[4], float bias);

} // namespace mvd3d9
