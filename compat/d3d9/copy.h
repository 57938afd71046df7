#pragma once
// Surface copies of the reference device (StretchRect, UpdateSurface and the
// internal copies): set up once per copy on the calling thread, then done in
// bands of destination rows or pieces of the destination rectangle on any
// threads (a piece writes only its own pixels and reads only the source). Matching formats at matching sizes copy plain
// rows; the 8-bit, 16-bit and float colour formats the engine copies between
// have a converter a row at a time in lanes; any other pair goes a row at a
// time through floats (the device's own pixel decode and encode). Every path
// gives the pixels of that float path: rounding half up to the nearest value
// of the destination, floats clamped to 0..1 with NaN to zero.
#include "compat/d3d9/internal.h"

namespace mvd3d9 {

// n pixels of format `from` at src written as format `to` at dst; null when
// the pair has no direct converter.
using RowConverter = void (*)(const uint8_t* src, uint8_t* dst, size_t n);
RowConverter FindRowConverter(D3DFORMAT from, D3DFORMAT to);

class SurfaceCopy {
public:
    // Rectangles inside their images, both images settled. Sizes may differ
    // (a stretch, point or linear); depth images copy depth and stencil. A
    // compressed source of another format or size is decoded here whole
    // (its rows of blocks handed to `bands` where given).
    SurfaceCopy(Image& dst, const RECT& dr, Image& src, const RECT& sr, bool linear,
                const Image::RowBands& bands = nullptr);
    // The copy's rows: destination pixel rows, or rows of blocks.
    unsigned Rows() const { return rows_; }
    // Rows [y0, y1) of Rows(); any thread, bands in any order.
    void Run(unsigned y0, unsigned y1) const;
    // Whether the copy may run in any pieces of its destination rectangle
    // (RunRect): all that write anything, blocks where both rectangles start
    // on a block (pieces then split the destination between blocks where
    // they start on a multiple of 4). A piece reads the source where its own
    // pixels sample it: at their own offset in the rectangle, or, stretched,
    // around the point they map to; a compressed source's decode it reads
    // as it was when the copy was set up.
    bool InPieces() const { return rows_ > 0 && (mode_ != kBlocks || blocksAligned_); }
    // The destination pixels [x0, x1) x [y0, y1) of an InPieces copy,
    // clipped to its rectangle; any thread, pieces in any order, each pixel
    // the same as Run gives it.
    void RunRect(int x0, int y0, int x1, int y1) const;

private:
    enum Mode { kDepth, kBlocks, kRows, kPoint, kLinear };
    // Rows [y0, y1) of the rectangle, its columns [c0, c1) (all when c1 is 0).
    void RunDepth(unsigned y0, unsigned y1, unsigned c0 = 0, unsigned c1 = 0) const;
    void RunRows(unsigned y0, unsigned y1, unsigned c0 = 0, unsigned c1 = 0) const;
    void RunPoint(unsigned y0, unsigned y1, unsigned c0 = 0, unsigned c1 = 0) const;
    void RunLinear(unsigned y0, unsigned y1, unsigned c0 = 0, unsigned c1 = 0) const;
    // Source pixels [x0, x1) of row y as RGBA floats into out.
    void SourceFloats(int y, int x0, int x1, float* out) const;
    void EncodeFloats(const float* in, uint8_t* dst, size_t n) const;

    Image& dst_;
    Image& src_;
    RECT dr_, sr_;
    Mode mode_ = kRows;
    unsigned rows_ = 0;
    unsigned dstBytes_ = 0, srcBytes_ = 0;
    RowConverter convert_ = nullptr;
    const float* decoded_ = nullptr; // compressed source: its floats
    bool blocksAligned_ = false;
    // Stretches: per destination column its source column (point) or left
    // tap and weight (linear), per row likewise; taps clamped to the image.
    std::vector<int> colX_, rowY_;
    std::vector<float> colA_, rowA_;
    // Source columns [first, end) the taps of destination columns [c0, c1) read.
    int SpanStart(unsigned c0) const { return colX_[mode_ == kLinear ? 2 * size_t(c0) : c0]; }
    int SpanEnd(unsigned c1) const { return colX_[mode_ == kLinear ? 2 * size_t(c1) - 1 : c1 - 1] + 1; }
};

} // namespace mvd3d9
