#pragma once
// Internals of the texture files shared by their source files: decoded
// images, texel conversion and the transfer into and out of textures.
#include "compat/d3dx9/d3dx9tex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mvtex {

constexpr unsigned kMaxSide = 4096;
// Texels of one level at most, whatever its shape (a 4096 x 4096 image).
constexpr size_t kMaxTexels = size_t(kMaxSide) * kMaxSide;

bool IsDXT(D3DFORMAT f);

// One level of one face in native form: rows of TexelPitch bytes, d slices.
struct Plane {
    unsigned w = 1, h = 1, d = 1;
    std::vector<uint8_t> bits;
};

// A level as RGBA floats, slice after slice.
struct Rgba {
    unsigned w = 0, h = 0, d = 1;
    std::vector<float> px;
};

// The contents of an image file.
struct FileImage {
    D3DRESOURCETYPE type = D3DRTYPE_TEXTURE; // TEXTURE, CUBETEXTURE or VOLUMETEXTURE
    D3DFORMAT format = D3DFMT_A8R8G8B8;
    D3DXIMAGE_FILEFORMAT file = D3DXIFF_BMP;
    unsigned faces = 1, mips = 1;
    std::vector<Plane> levels; // faces * mips, face after face
    const Plane& Level(unsigned face, unsigned mip) const { return levels[size_t(face) * mips + mip]; }
};

// False for bytes that are no readable image; never reads outside them.
bool DecodeFile(const void* data, size_t bytes, FileImage* out);

// The 32-byte DDS pixel format of a format: masks, or its code as the four characters.
void DdsPixelFormat(D3DFORMAT f, uint32_t out[8]);
size_t PlaneBytes(D3DFORMAT f, unsigned w, unsigned h, unsigned d);
bool CanConvertTo(D3DFORMAT f);
Rgba ToRgba(D3DFORMAT f, const Plane& p);
Plane FromRgba(D3DFORMAT f, const Rgba& img);
Rgba Resize(const Rgba& s, unsigned w, unsigned h, unsigned d);
// The same from a level of A8R8G8B8 or X8R8G8B8 bytes.
Rgba Resize8888(D3DFORMAT f, const Plane& p, unsigned w, unsigned h, unsigned d);
Rgba HalfSize(const Rgba& s); // 2x2(x2) averaging
unsigned FullChain(unsigned w, unsigned h, unsigned d = 1);

// DXT1-5 blocks from RGBA floats (rows of `pitch` bytes of blocks).
void EncodeDXT(D3DFORMAT f, const float* rgba, unsigned w, unsigned h, uint8_t* out, unsigned pitch);

// Every level of every face of a texture of any pool, written from native
// planes (faces * levels, face after face, in the texture's format).
HRESULT WriteTexture(IDirect3DBaseTexture9* texture, const std::vector<Plane>& planes);
// One level of one face (slice after slice for a volume) of any pool.
HRESULT ReadLevel(IDirect3DBaseTexture9* texture, unsigned face, unsigned level, Rgba* out);
// Native bytes of one level when the texture can be locked.
bool ReadNative(IDirect3DBaseTexture9* texture, unsigned face, unsigned level, Plane* out);

// Whole files in and out, with Windows-style names.
bool ReadWholeFile(const char* path, std::string* out);
HRESULT WriteWholeFile(const char* path, const std::string& bytes);

} // namespace mvtex
