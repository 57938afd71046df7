#pragma once
// The blob shadows' texture, "vfx_shadow_blob.dds": a soft dark disc on
// white, which the shadows multiply into the ground behind them (white
// leaves it as it is), so the square each blob is drawn on never shows its
// edges. The grey is kDarkest out to a quarter of the radius, then rises by
// the s-curve 3t^2 - 2t^3 to white at the rim and beyond; alpha is 1. A
// 64 x 64 A8R8G8B8 file with its full chain of levels, written into the
// zone's pack with the other textures.
#include "tools/zonegen/texturewriter.h"

#include <string>

namespace Morvane::zonegen {

struct BlobTexture {
    static constexpr const char* kFileName = "vfx_shadow_blob.dds";
    static constexpr unsigned kSide = 64;
    // The grey at the disc's middle.
    static constexpr float kDarkest = 0.45f;
    // The grey at r, the distance from the middle over the radius.
    static float Grey(float r);
};

// Level 0: each texel the grey at its centre's distance.
Image MakeBlobImage(unsigned side = BlobTexture::kSide);
// Into the folder under kFileName; false with `error` set on failure.
bool WriteBlobTexture(const std::string& folder, std::string& error);

}  // namespace Morvane::zonegen
