#pragma once
// Eight pixels at once on the fast path, two quads side by side, where the
// processor has eight-float lanes, or sixteen, four quads side by side, where
// it has sixteen (chosen at start-up). The lanes give the pixels the
// four-pixel code gives.
#include "compat/d3d9/internal.h"

#include <cstddef>
#include <cstdint>

namespace mvd3d9 {

struct TriSetup;

// Whether the eight-pixel code was built (x86-64) and the processor runs it,
// and it has not been turned off (SetWidePixelLanes, SetPixelLanes).
bool WideLanesAvailable();
extern const bool kWideLanesBuilt;
// Whether the sixteen-pixel code draws instead (built, run by the
// processor, allowed); never without the eight-pixel code.
bool Lanes16Available();
extern const bool kLanes16Built;

// What a stage's sampling reads.
struct WideTex {
    const float* texels; // the float copy of the level
    int w, h;
    DWORD addressU, addressV;
    bool border;         // either axis may give the border colour
    bool finite;         // 8-bit texels: finite and not negative
    bool linear;
    const float* borderColor;
    // Set where the quad's level of detail picks the level (each lane works
    // out its pixel's quad): the unit, whose every level's float copy is read.
    const SamplerUnit* unit;
    // The level's own A8R8G8B8 or X8R8G8B8 texels (null: none), read in
    // place where each lane's two texels of a row are read together.
    const uint8_t* bits;
    size_t pitch;
    bool opaque;
};

// What the eight-pixel code reads and writes of a triangle in a tile, taken
// once, so that the lanes read it without going back to the draw's state.
struct WideTarget {
    // Set by the rasterizer.
    uint8_t* color = nullptr; // row 0 of the 32-bit colour target
    size_t pitch = 0;
    float* depth = nullptr;   // depth values, depthW a row
    size_t depthW = 0;
    // Set by PrepareWideTriangle.
    FastPlan fp;
    WideTex tex[2] = {};
    float factor[4] = {};
    float fogColor[3] = {};
    DWORD zFunc = 0;
    bool zTest = false, zWrite = false;
    unsigned depthBits = 0;
    float zPlane[3] = {}, wPlane[3] = {}; // the triangle's depth and 1/w planes
    float bias = 0;
    const float* planes = nullptr;      // the varyings' planes
    // The quantised depth, the 1/w and the diffuse colour of triangles on
    // which they do not change.
    bool flatDepth = false, flatW = false, flatColor = false;
    bool modulate = false; // one stage: texture times diffuse in colour and alpha
    // The colour's product once, twice or four times (the sixteen-pixel code
    // takes only once: FastPlan::beyond16).
    float colorScale = 1.0f;
    float z = 0, w = 0, diffuse[4] = {};
    // The levels that the last eight lanes sampled by the level of detail
    // chose for their quads (each lane's quad's top left pixel; `plane`: the
    // stage's coordinates), and their weights: the next row of the same
    // quads chooses the same. None at the start of a triangle.
    struct LodChoice {
        unsigned plane = ~0u;
        alignas(32) int qx[8], qy[8], first[8], second[8];
        alignas(32) float weight[8], two[8];
        bool any = false;
    };
    mutable LodChoice lodChoice;
};

// A shader draw's colour write to one 32-bit target, for the general path's
// quads two at a time in eight lanes: the bytes its quad-at-a-time write gives.
enum class WideFormat : uint8_t { kArgb8, kXrgb8, kA2R10G10B10 };
// Every channel written, some kept, and the two blends the effects use most.
enum class WideBlend : uint8_t { kStore, kKeep, kSrcAlpha, kOneOne };
struct WideWrite {
    uint8_t* bits = nullptr; // row 0 of the target
    size_t pitch = 0;
    WideFormat format = WideFormat::kArgb8;
    WideBlend blend = WideBlend::kStore;
    unsigned channels = 0xF; // bit k: channel k (red to alpha) written
};

// Target t's colours of the batch's quads which[0..n): quad q, its top left
// pixel at (qx[q], qy[q]), writes the pixels of shown[q] (never none).
void WriteQuads8(const WideWrite& w, unsigned t, const unsigned* which, unsigned n, const int* qx, const int* qy,
                 const unsigned* shown, const PixelOutput (*out)[4]);

// Fills in the values that are the same at every pixel of the triangle.
void PrepareWideTriangle(const RasterState& rs, const TriSetup& t, const float* planes, float bias,
                         WideTarget& target);

// Pixels of one triangle that passed the depth test, waiting to be shaded a
// full set of lanes at a time, from any rows and blocks of the triangle. The
// lanes shade each pixel alone, and a triangle's pixels never overlap, so
// neither the order nor the company they are shaded in changes a pixel.
struct WaitingPixels {
    unsigned n = 0;
    alignas(64) int x[32];
    alignas(64) int y[32];
};

// The fast path (stencil off) for the 8x8 block at (bx, by): rowMasks[r]
// holds its rows y = by + 2r and y + 1 from the left (bit k the pixel at
// bx + k of row y, bit 8 + k of row y + 1). Depth test and write a row at a
// time; a row whose pixels all pass is shaded at once, the others' passing
// pixels wait in `waiting`, shaded eight at a time, and FlushPixels8 shades
// those left when the triangle's blocks are done. Returns the pixels drawn.
unsigned FastBlock8(const WideTarget& target, int bx, int by, const uint16_t rowMasks[4], WaitingPixels& waiting);
void FlushPixels8(const WideTarget& target, WaitingPixels& waiting);

// The colours of rows y and y + 1 of the 8x8 block at bx where the bits of
// row0 and row1 are set (bit k: the pixel at bx + k), a row at a time;
// for draws whose depth and stencil were tested apart.
void ShadeRows8(const WideTarget& target, int bx, int y, unsigned row0, unsigned row1);

// FastBlock8, FlushPixels8, ShadeRows8 and BlockCoverage8 sixteen pixels at
// a time, two rows.
unsigned FastBlock16(const WideTarget& target, int bx, int by, const uint16_t rowMasks[4], WaitingPixels& waiting);
void FlushPixels16(const WideTarget& target, WaitingPixels& waiting);
void ShadeRows16(const WideTarget& target, int bx, int y, unsigned row0, unsigned row1);
bool BlockCoverage16(const TriSetup& t, int bx, int by, int x0, int y0, int x1, int y1, uint16_t rowMasks[4]);

// Whether the eight-pixel code shades the stages of the draw's fast path
// that sample by the quad's level of detail: their units' levels all have
// their float copy, and their filter is the same magnified and minified.
// (The sixteen-pixel code shades none.)
bool LodLanesApply(const RasterState& rs);

// What the eight-pixel code's stages sample of a 2D unit's level at eight
// coordinates (u[k], v[k]), by channel (out[c][k]): with `inPlace`, A8R8G8B8
// and X8R8G8B8 levels read in their own memory where the code reads them so,
// else from the float copy.
void SampleLevelLanes8(const SamplerUnit& unit, unsigned level, bool linear, bool inPlace, const float u[8],
                       const float v[8], float out[4][8]);

// Which pixels of the 8x8 block at (bx, by) the triangle covers within
// [x0, x1] x [y0, y1], as FastBlock8 takes them; false when none.
bool BlockCoverage8(const TriSetup& t, int bx, int by, int x0, int y0, int x1, int y1, uint16_t rowMasks[4]);

} // namespace mvd3d9
