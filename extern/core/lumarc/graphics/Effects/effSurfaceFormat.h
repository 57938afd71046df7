#pragma once
// What the engine knows of Direct3D 9 surface formats: texel bit counts,
// surface sizes (DXT blocks included), depth bits, and the packing of 32-bit
// ARGB colours into and out of the common 16- and 32-bit formats. Free
// functions without state.
#include "compat/d3d9/d3d9types.h"

#include <cstdint>

namespace effSurfaceFormat {

uint32_t GetBitsPerPixel(D3DFORMAT format);
// Bytes of a width x height surface; 0 with a report for formats not known.
uint32_t GetSurfaceSize(uint32_t width, D3DFORMAT format, uint32_t height);
uint32_t GetDepthBits(D3DFORMAT format);
bool IsCompressed(D3DFORMAT format);

// One texel (two or four bytes) of A8R8G8B8, X8R8G8B8, R5G6B5, A1R5G5B5 or
// A4R4G4B4; other formats report and write nothing. False for those.
bool PackColor(D3DFORMAT format, void* out, uint32_t argb);
// The ARGB colour of one texel of those formats; 0 with a report otherwise.
uint32_t UnpackColor(D3DFORMAT format, const void* texel, uint32_t* out);
// True when both formats have 16 or 32 bits a texel.
bool ConvertPixel(D3DFORMAT sourceFormat, const void* source, D3DFORMAT targetFormat, void* target);
// The ARGB colour of texel (x, y) of a locked DXT1-5 surface whose rows of
// 4x4 blocks lie `pitch` bytes apart.
uint32_t DecodeBlockTexel(int x, int y, const void* bits, int pitch, uint32_t* out, D3DFORMAT format);

bool IsPowerOfTwo(uint32_t value);
// 1 for 0, else 2 shifted left by the index of the highest set bit.
uint32_t NextPowerOfTwo(uint32_t value);

} // namespace effSurfaceFormat
