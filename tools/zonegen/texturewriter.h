#pragma once
// The terrain layers' textures, made from the seed's noise: grass, dirt and
// rock in their own colours, tiling across their edges, each with its full
// chain of smaller levels (halved by averaging down to 1 x 1), written as
// A8R8G8B8 DDS files by the device layer's texture saver. The device is a
// software one of its own: no window or display is needed.
#include "tools/zonegen/startterrain.h"

#include <cstdint>
#include <string>
#include <vector>

struct IDirect3D9;
struct IDirect3DDevice9;

namespace Morvane::zonegen {

// The side of every layer texture, a power of two.
constexpr unsigned kTextureSide = 256;

// An image of straight RGBA in [0, 1], row by row.
struct Image {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<float> rgba;
    const float* At(unsigned x, unsigned y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Level 0 of the layer's texture.
Image MakeLayerImage(StartTerrain::Layer layer, uint32_t seed, unsigned side = kTextureSide);
// The image and every level below it, each the 2 x 2 average of the one above.
std::vector<Image> MipChain(const Image& top);

// A software device of the device layer (a 16 x 16 back buffer, no window)
// and its layer object, both the caller's to release; false with `error`
// naming what it was wanted for.
bool OpenSoftwareDevice(const char* purpose, IDirect3D9*& d3d, IDirect3DDevice9*& device, std::string& error);

// The chain as one A8R8G8B8 DDS file of the device's texture saver.
bool SaveDds(IDirect3DDevice9* device, const std::vector<Image>& chain, const std::string& path);

// Writes the three layers' textures into the folder under the names the
// texture-layer file gives them. False with `error` set on failure.
bool WriteLayerTextures(uint32_t seed, const std::string& folder, std::string& error);

}  // namespace Morvane::zonegen
