/*
 * Paints each ground layer from tiling noise, averages it down to a full mip chain and saves it as
 * a DDS file through a Direct3D 9 device. WriteLayerTextures opens the device and runs
 * MakeLayerImage, MipChain and SaveDds for one layer after another. The colours stay floats in
 * RGBA order until SaveDds turns them into bytes, so the averaging adds no rounding to bytes at
 * each level. The file names come from kLayerFiles, which ties the textures to the terrain's layer
 * file.
 */
#include "tools/zonegen/texturewriter.h"

#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9tex.h"
#include "tools/zonegen/noise.h"
#include "tools/zonegen/terrainwriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Morvane::zonegen {

namespace {

constexpr uint32_t kTextureNoise = 0x7000;

struct Colour {
    float r, g, b;
};

Colour Mix(const Colour& a, const Colour& b, float t)
{
    // t is not clamped: 0 gives a and 1 gives b. Texel passes 0.5 + 0.5 * broad, which takes noise
    // of -1 to 1 onto that range.
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour Scale(const Colour& c, float s)
{
    return {c.r * s, c.g * s, c.b * s};
}

// Noise over the texture in lattice units: `cells` lattice cells across the
// side, wrapping there, so every octave tiles with the texture.
float Tiled(uint32_t seed, unsigned x, unsigned y, unsigned side, int32_t cells, int octaves)
{
    // With a side of 256, 4 cells are 64 texels wide each and 32 cells are 8. The count also goes
    // to FractalNoise as the period after which the lattice repeats; without it opposite edges
    // would not meet.
    const float fx = float(x) * float(cells) / float(side);
    const float fy = float(y) * float(cells) / float(side);
    return FractalNoise(seed, fx, fy, octaves, 0.5f, cells);
}

// One texel's colour of the layer.
Colour Texel(StartTerrain::Layer layer, uint32_t seed, unsigned x, unsigned y, unsigned side)
{
    // Each layer has its own block of seeds: dirt starts at seed + 0x7100 and rock at seed +
    // 0x7200. The noises within a layer add 0 to 5 to that, so a new one needs an offset its layer
    // has not used.
    const uint32_t s = seed + kTextureNoise + uint32_t(layer) * 0x100;
    const float broad = Tiled(s, x, y, side, 4, 5);
    const float fine = Tiled(s + 1, x, y, side, 32, 3);
    // A value per texel for grains: the lattice at texel resolution.
    const float grain = LatticeValue(s + 2, int32_t(x), int32_t(y));
    switch (layer) {
    case StartTerrain::kGrass: {
        Colour c = Mix({0.20f, 0.33f, 0.11f}, {0.36f, 0.52f, 0.19f}, 0.5f + 0.5f * broad);
        c = Scale(c, 0.92f + 0.10f * fine + 0.05f * grain);
        // Dry tips here and there.
        if (grain > 0.86f)
            c = Mix(c, {0.56f, 0.58f, 0.27f}, 0.45f);
        return c;
    }
    case StartTerrain::kDirt: {
        Colour c = Mix({0.31f, 0.22f, 0.14f}, {0.49f, 0.37f, 0.24f}, 0.5f + 0.5f * broad);
        c = Scale(c, 0.93f + 0.08f * fine + 0.04f * grain);
        // Small pale pebbles where the fine noise peaks.
        const float pebble = SmoothStep(0.42f, 0.55f, Tiled(s + 3, x, y, side, 48, 2));
        return Mix(c, {0.60f, 0.54f, 0.45f}, 0.55f * pebble);
    }
    default: {
        Colour c = Mix({0.34f, 0.33f, 0.32f}, {0.58f, 0.56f, 0.52f}, 0.5f + 0.5f * broad);
        // A warm stain over part of the stone.
        c = Mix(c, {0.55f, 0.47f, 0.38f}, 0.3f * SmoothStep(0.1f, 0.5f, Tiled(s + 4, x, y, side, 8, 3)));
        c = Scale(c, 0.94f + 0.08f * fine + 0.03f * grain);
        // Dark cracks along the noise's zero line.
        const float crack = 1.0f - SmoothStep(0.0f, 0.05f, std::fabs(Tiled(s + 5, x, y, side, 8, 4)));
        // On the zero line crack is 1 and the stone keeps 0.55 of its brightness; from 0.05 away
        // on either side it is left as it was.
        return Scale(c, 1.0f - 0.45f * crack);
    }
    }
}

uint8_t Byte(float v)
{
    // Clamped first, as a value past 1 would not fit the byte; 0.5 becomes 128.
    return uint8_t(std::lrint(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

// The chain must hold at least one image, and each further one must have half the sides of the one
// before, as the texture's own levels do; MipChain gives both.
bool SaveDds(IDirect3DDevice9* device, const std::vector<Image>& chain, const std::string& path)
{
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(chain[0].width, chain[0].height, UINT(chain.size()), 0, D3DFMT_A8R8G8B8,
                                     D3DPOOL_MANAGED, &texture, nullptr)) ||
        !texture)
        return false;
    bool ok = texture->GetLevelCount() == chain.size();
    for (UINT level = 0; ok && level < chain.size(); ++level) {
        const Image& image = chain[level];
        D3DLOCKED_RECT locked;
        if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) {
            ok = false;
            break;
        }
        for (unsigned y = 0; y < image.height; ++y) {
            // Rows are stepped by the pitch the lock reports, which may be wider than the image's
            // width x 4 bytes.
            uint8_t* row = static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
            for (unsigned x = 0; x < image.width; ++x) {
                const float* p = image.At(x, y);
                // A8R8G8B8 in memory: blue, green, red, alpha.
                row[x * 4 + 0] = Byte(p[2]);
                row[x * 4 + 1] = Byte(p[1]);
                row[x * 4 + 2] = Byte(p[0]);
                row[x * 4 + 3] = Byte(p[3]);
            }
        }
        texture->UnlockRect(level);
    }
    ok = ok && SUCCEEDED(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_DDS, texture, nullptr));
    // Reached whether or not the upload and the save worked, so the texture does not outlive the
    // call.
    texture->Release();
    return ok;
}

Image MakeLayerImage(StartTerrain::Layer layer, uint32_t seed, unsigned side)
{
    Image image;
    image.width = image.height = side;
    image.rgba.resize(size_t(side) * side * 4);
    for (unsigned y = 0; y < side; ++y)
        for (unsigned x = 0; x < side; ++x) {
            const Colour c = Texel(layer, seed, x, y, side);
            float* p = &image.rgba[(size_t(y) * side + x) * 4];
            // Clamping here, before the smaller levels are averaged, keeps those within [0, 1]
            // too.
            p[0] = std::clamp(c.r, 0.0f, 1.0f);
            p[1] = std::clamp(c.g, 0.0f, 1.0f);
            p[2] = std::clamp(c.b, 0.0f, 1.0f);
            p[3] = 1.0f;
        }
    return image;
}

std::vector<Image> MipChain(const Image& top)
{
    std::vector<Image> chain{top};
    // A side of 256 gives nine levels, 256 down to 1. In an oblong image the side that reaches 1
    // first stays there while the other goes on halving.
    while (chain.back().width > 1 || chain.back().height > 1) {
        // This reference into the chain holds only until the push_back at the loop's end, which
        // may move the images.
        const Image& above = chain.back();
        Image below;
        below.width = std::max(1u, above.width / 2);
        below.height = std::max(1u, above.height / 2);
        below.rgba.resize(size_t(below.width) * below.height * 4);
        for (unsigned y = 0; y < below.height; ++y)
            for (unsigned x = 0; x < below.width; ++x) {
                // The limits matter once a side is 1: x0 and x1 are then both 0, and the texel
                // counts twice instead of the read running past the row.
                const unsigned x0 = std::min(2 * x, above.width - 1), x1 = std::min(2 * x + 1, above.width - 1);
                const unsigned y0 = std::min(2 * y, above.height - 1), y1 = std::min(2 * y + 1, above.height - 1);
                float* out = &below.rgba[(size_t(y) * below.width + x) * 4];
                for (int c = 0; c < 4; ++c)
                    out[c] = (above.At(x0, y0)[c] + above.At(x1, y0)[c] + above.At(x0, y1)[c] + above.At(x1, y1)[c]) *
                             0.25f;
            }
        chain.push_back(std::move(below));
    }
    return chain;
}

// On failure both pointers come back null and there is nothing to release. On success the caller
// releases the device first and then d3d, as WriteLayerTextures does.
bool OpenSoftwareDevice(const char* purpose, IDirect3D9*& d3d, IDirect3DDevice9*& device, std::string& error)
{
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    device = nullptr;
    if (!d3d) {
        error = std::string("no device layer to make ") + purpose + " with";
        return false;
    }
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 16;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                 &device)) ||
        !device) {
        d3d->Release();
        d3d = nullptr;
        device = nullptr;
        error = std::string("cannot create a device to make ") + purpose + " with";
        return false;
    }
    return true;
}

// The folder has to end in a slash, as the file name is appended directly. The loop stops at the
// first failure, and the device and d3d are released either way.
bool WriteLayerTextures(uint32_t seed, const std::string& folder, std::string& error)
{
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    if (!OpenSoftwareDevice("the layer textures", d3d, device, error))
        return false;
    bool ok = true;
    for (int layer = 0; ok && layer < StartTerrain::kLayerCount; ++layer) {
        const std::string path = folder + kLayerFiles[layer].texture;
        if (!SaveDds(device, MipChain(MakeLayerImage(StartTerrain::Layer(layer), seed)), path)) {
            error = "cannot write the layer texture " + path;
            ok = false;
        }
    }
    device->Release();
    d3d->Release();
    return ok;
}

}  // namespace Morvane::zonegen
