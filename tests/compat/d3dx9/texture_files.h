#pragma once
// Small image files written by the tests themselves, and texel read-back of
// textures of any format and pool.
#include "../d3d9/d3d9_fixture.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/d3dx9tex.h"

#include <cmath>
#include <string>
#include <vector>

namespace d3dx9test {

using Bytes = std::string;

inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
}

struct DdsPixels {
    uint32_t flags, fourcc, bits, r, g, b, a;
};
constexpr DdsPixels kDdsArgb = {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
inline DdsPixels DdsFourCC(uint32_t fourcc) { return {0x4, fourcc, 0, 0, 0, 0, 0}; }

constexpr uint32_t kCubeAllFaces = 0x200 | 0xFC00, kVolume = 0x200000;

inline Bytes DdsFile(unsigned w, unsigned h, unsigned depth, unsigned mips, const DdsPixels& pf, uint32_t caps2 = 0) {
    Bytes b;
    Put32(b, MAKEFOURCC('D', 'D', 'S', ' '));
    Put32(b, 124);
    Put32(b, 0x1007 | 0x20000 | (depth > 1 ? 0x800000 : 0));
    Put32(b, h);
    Put32(b, w);
    Put32(b, 0);
    Put32(b, depth);
    Put32(b, mips);
    for (int i = 0; i < 11; ++i) Put32(b, 0);
    Put32(b, 32);
    for (uint32_t v : {pf.flags, pf.fourcc, pf.bits, pf.r, pf.g, pf.b, pf.a}) Put32(b, v);
    Put32(b, 0x1000 | (caps2 ? 0x8 : 0));
    Put32(b, caps2);
    for (int i = 0; i < 3; ++i) Put32(b, 0);
    return b;
}

// Texels of one level as ARGB words, decoded by the device whatever the format or pool.
inline std::vector<uint32_t> Argb(IDirect3DBaseTexture9* t, UINT level, unsigned face = 0) {
    std::vector<float> px;
    if (t->GetType() == D3DRTYPE_VOLUMETEXTURE) {
        IDirect3DVolume9* v = nullptr;
        static_cast<IDirect3DVolumeTexture9*>(t)->GetVolumeLevel(level, &v);
        D3DVOLUME_DESC d;
        v->GetDesc(&d);
        px.resize(size_t(d.Width) * d.Height * d.Depth * 4);
        EXPECT_EQ(mvd3d9::ReadVolumeTexels(v, px.data()), D3D_OK);
        v->Release();
    } else {
        IDirect3DSurface9* s = nullptr;
        if (t->GetType() == D3DRTYPE_CUBETEXTURE)
            static_cast<IDirect3DCubeTexture9*>(t)->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level, &s);
        else
            static_cast<IDirect3DTexture9*>(t)->GetSurfaceLevel(level, &s);
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        px.resize(size_t(d.Width) * d.Height * 4);
        EXPECT_EQ(mvd3d9::ReadSurfaceTexels(s, px.data()), D3D_OK);
        s->Release();
    }
    std::vector<uint32_t> out(px.size() / 4);
    auto q = [](float f) { return uint32_t(std::lrint(std::fmin(1.0f, std::fmax(0.0f, f)) * 255.0f)); };
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = q(px[i * 4 + 3]) << 24 | q(px[i * 4]) << 16 | q(px[i * 4 + 1]) << 8 | q(px[i * 4 + 2]);
    return out;
}

// The format of level 0 of a texture of any kind.
inline D3DFORMAT FormatOf(IDirect3DBaseTexture9* t) {
    if (t->GetType() == D3DRTYPE_VOLUMETEXTURE) {
        D3DVOLUME_DESC d;
        static_cast<IDirect3DVolumeTexture9*>(t)->GetLevelDesc(0, &d);
        return d.Format;
    }
    D3DSURFACE_DESC d;
    if (t->GetType() == D3DRTYPE_CUBETEXTURE) static_cast<IDirect3DCubeTexture9*>(t)->GetLevelDesc(0, &d);
    else static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(0, &d);
    return d.Format;
}

// A 6-face cube (or a volume of that many slices) of ARGB words: texel colour
// Solid(i, level) all over each face or slice i.
inline uint32_t Solid(unsigned i, unsigned level) { return 0xFF000000u | (40 * i) << 16 | (80 * level) << 8 | 0x20; }

} // namespace d3dx9test
