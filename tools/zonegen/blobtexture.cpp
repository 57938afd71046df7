/*
 * Paints a disc texel by texel from its grey curve, builds the smaller levels from that image and
 * saves the chain through a Direct3D 9 device opened just for the write.
 */
#include "tools/zonegen/blobtexture.h"

#include "compat/d3d9/d3d9.h"

#include <algorithm>
#include <cmath>

namespace Morvane::zonegen {

float BlobTexture::Grey(float r)
{
    // At r = 0.625, t is 0.5 and the grey 0.45 + 0.55 x 0.5 = 0.725. The clamp holds the image's
    // corners, which lie past the rim, at white.
    const float t = std::clamp((r - 0.25f) / 0.75f, 0.0f, 1.0f);
    return kDarkest + (1.0f - kDarkest) * t * t * (3.0f - 2.0f * t);
}

Image MakeBlobImage(unsigned side)
{
    Image image;
    image.width = image.height = side;
    image.rgba.resize(size_t(side) * side * 4);
    const float half = 0.5f * float(side);
    for (unsigned y = 0; y < side; ++y)
        for (unsigned x = 0; x < side; ++x) {
            const float dx = float(x) + 0.5f - half, dy = float(y) + 0.5f - half;
            const float grey = BlobTexture::Grey(std::sqrt(dx * dx + dy * dy) / half);
            float* p = &image.rgba[(size_t(y) * side + x) * 4];
            p[0] = p[1] = p[2] = grey;
            p[3] = 1.0f;
        }
    return image;
}

bool WriteBlobTexture(const std::string& folder, std::string& error)
{
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    if (!OpenSoftwareDevice("the blob shadows' texture", d3d, device, error))
        return false;
    // The name is joined on as it is, so folder must already end with its separator.
    const std::string path = folder + BlobTexture::kFileName;
    const bool ok = SaveDds(device, MipChain(MakeBlobImage()), path);
    if (!ok)
        error = "cannot write the blob shadows' texture " + path;
    device->Release();
    d3d->Release();
    return ok;
}

}  // namespace Morvane::zonegen
