// Saving textures and surfaces as DDS (native levels, faces and slices),
// 32-bit BMP and PNG.
#include "compat/d3d9/refdevice.h"
#include "compat/d3dx9/texture_internal.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvtex {
namespace {

// Writes textures and surfaces out as DDS, BMP or PNG, building the whole file in a string before
// it goes to disk. DDS output is a header followed by native planes and can hold all faces, levels
// and slices. BMP and PNG go through RGBA floats and hold one 2D image. The two exported functions
// gather the pixels, and Dds or Encode lays out the bytes.
void Put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
}

// Clamping comes first because a float outside 0 to 1 would not fit a byte after scaling. The
// product is rounded, not cut off: 0.999 gives 254.7 and so 255.
uint8_t Byte(float v) { return uint8_t(std::lrint(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Slice 0 of an image as RGBA bytes.
std::vector<uint8_t> Bytes8(const Rgba& img) {
    std::vector<uint8_t> out(size_t(img.w) * img.h * 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = Byte(img.px[i]);
    return out;
}

std::string Bmp(const Rgba& img) {
    std::string b(mvd3d9::BMPFileBytes(img.w, img.h), '\0');
    mvd3d9::EncodeBMP(img.px.data(), img.w, img.h, reinterpret_cast<uint8_t*>(b.data()));
    return b;
}

// Callback for the PNG writer. ctx is the string that Png passes in, and appending keeps the data
// in the order it arrives.
void Sink(void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size_t(size)); }

bool Png(const Rgba& img, std::string* out) {
    std::vector<uint8_t> px = Bytes8(img);
    return stbi_write_png_to_func(Sink, out, int(img.w), int(img.h), 4, px.data(), int(img.w * 4)) != 0;
}

// A DDS file of native planes (faces * mips, face after face).
std::string Dds(D3DFORMAT format, D3DRESOURCETYPE type, unsigned mips, const std::vector<Plane>& planes) {
    const Plane& top = planes[0];
    std::string b;
    Put32(b, MAKEFOURCC('D', 'D', 'S', ' '));
    Put32(b, 124);
    // Caps, height, width, pixel format, mip count, then pitch or linear size, depth.
    uint32_t flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | (IsDXT(format) ? 0x80000 : 0x8) |
                     (type == D3DRTYPE_VOLUMETEXTURE ? 0x800000 : 0);
    Put32(b, flags);
    Put32(b, top.h);
    Put32(b, top.w);
    // Compressed formats record the byte size of the whole top slice here, the others the bytes of
    // one row.
    Put32(b, IsDXT(format) ? uint32_t(PlaneBytes(format, top.w, top.h, 1)) : mvd3d9::TexelPitch(format, top.w));
    Put32(b, type == D3DRTYPE_VOLUMETEXTURE ? top.d : 0);
    Put32(b, mips);
    // These 11 reserved words bring the offset from 32 to 76, where ParseDDS expects the pixel
    // format block.
    for (int i = 0; i < 11; ++i) Put32(b, 0);
    uint32_t pf[8];
    DdsPixelFormat(format, pf);
    for (uint32_t v : pf) Put32(b, v);
    uint32_t caps = 0x1000 | (mips > 1 ? 0x400008 : 0) | (type != D3DRTYPE_TEXTURE ? 0x8 : 0);
    // The cube value is kCaps2Cube and kCaps2AllFaces of the loader combined (0x200 | 0xFC00), so
    // a saved cube passes its test for all six faces.
    uint32_t caps2 = type == D3DRTYPE_CUBETEXTURE ? 0xFE00 : type == D3DRTYPE_VOLUMETEXTURE ? 0x200000 : 0;
    Put32(b, caps);
    Put32(b, caps2);
    // Three last words fill the header from 116 to 128 bytes, where the pixel data starts.
    for (int i = 0; i < 3; ++i) Put32(b, 0);
    for (const Plane& p : planes) b.append(reinterpret_cast<const char*>(p.bits.data()), p.bits.size());
    return b;
}

bool Savable(D3DFORMAT f) { return CanConvertTo(f); }

// Handles the single-image formats only. DDS is dealt with by the callers, and any other format
// ends in D3DERR_INVALIDCALL.
HRESULT Encode(D3DXIMAGE_FILEFORMAT format, const Rgba& img, std::string* out) {
    if (format == D3DXIFF_BMP) {
        *out = Bmp(img);
        return D3D_OK;
    }
    if (format == D3DXIFF_PNG) return Png(img, out) ? D3D_OK : E_FAIL;
    return D3DERR_INVALIDCALL;
}

} // namespace
} // namespace mvtex

using namespace mvtex;

HRESULT D3DXSaveTextureToFileA(const char* path, D3DXIMAGE_FILEFORMAT format, IDirect3DBaseTexture9* texture,
                               const PALETTEENTRY*) {
    if (!path || !texture) return D3DERR_INVALIDCALL;
    D3DRESOURCETYPE type = texture->GetType();
    // The static casts below rely on this check of the type.
    if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE && type != D3DRTYPE_VOLUMETEXTURE)
        return D3DERR_INVALIDCALL;
    std::string bytes;
    if (format == D3DXIFF_DDS) {
        D3DFORMAT fmt;
        if (type == D3DRTYPE_VOLUMETEXTURE) {
            D3DVOLUME_DESC d;
            static_cast<IDirect3DVolumeTexture9*>(texture)->GetLevelDesc(0, &d);
            fmt = d.Format;
        } else {
            D3DSURFACE_DESC d;
            if (type == D3DRTYPE_CUBETEXTURE) static_cast<IDirect3DCubeTexture9*>(texture)->GetLevelDesc(0, &d);
            else static_cast<IDirect3DTexture9*>(texture)->GetLevelDesc(0, &d);
            fmt = d.Format;
        }
        // The format must be encodable because the fallback below may have to rebuild planes with
        // FromRgba.
        if (!Savable(fmt)) return D3DERR_INVALIDCALL;
        unsigned mips = texture->GetLevelCount(), faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
        std::vector<Plane> planes;
        // Face outside, level inside: the order in which Dds appends the planes and ParseDDS reads
        // them.
        for (unsigned f = 0; f < faces; ++f)
            for (unsigned m = 0; m < mips; ++m) {
                Plane p;
                if (!ReadNative(texture, f, m, &p)) {
                    // Memory that cannot be locked is read decoded and stored again in its format.
                    Rgba img;
                    HRESULT hr = ReadLevel(texture, f, m, &img);
                    if (FAILED(hr)) return hr;
                    p = FromRgba(fmt, img);
                }
                planes.push_back(std::move(p));
            }
        bytes = Dds(fmt, type, mips, planes);
    } else {
        Rgba img;
        HRESULT hr = ReadLevel(texture, 0, 0, &img);
        if (FAILED(hr)) return hr;
        // Only the top level of face 0 is saved here, and of a volume only its first slice, which
        // lies at the front of px.
        img.d = 1;
        if (FAILED(hr = Encode(format, img, &bytes))) return hr;
    }
    return WriteWholeFile(path, bytes);
}

HRESULT D3DXSaveSurfaceToFileA(const char* path, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                               const PALETTEENTRY*, const RECT* rect) {
    if (!path || !surface) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC d;
    HRESULT hr = surface->GetDesc(&d);
    if (FAILED(hr)) return hr;
    // Refuses unsupported formats before the costly read of the surface.
    if (format != D3DXIFF_BMP && format != D3DXIFF_PNG && format != D3DXIFF_DDS) return D3DERR_INVALIDCALL;
    RECT r = rect ? *rect : RECT{0, 0, LONG(d.Width), LONG(d.Height)};
    // right and bottom are exclusive, so they may equal the surface size. Empty or inverted
    // rectangles are refused, which keeps the unsigned sizes below positive.
    if (r.left < 0 || r.top < 0 || r.right > LONG(d.Width) || r.bottom > LONG(d.Height) || r.left >= r.right ||
        r.top >= r.bottom)
        return D3DERR_INVALIDCALL;
    Rgba whole;
    whole.w = d.Width;
    whole.h = d.Height;
    whole.px.assign(size_t(d.Width) * d.Height * 4, 0.0f);
    if (FAILED(hr = mvd3d9::ReadSurfaceTexels(surface, whole.px.data()))) return hr;
    Rgba img;
    img.w = unsigned(r.right - r.left);
    img.h = unsigned(r.bottom - r.top);
    img.px.resize(size_t(img.w) * img.h * 4);
    // Copies the rectangle row by row, 16 bytes (four floats) per texel. With left 2 and top 1 on
    // a surface 8 wide, row 0 starts at texel 1 * 8 + 2 = 10.
    for (unsigned y = 0; y < img.h; ++y)
        std::memcpy(&img.px[size_t(y) * img.w * 4], &whole.px[((size_t(y) + r.top) * d.Width + r.left) * 4],
                    size_t(img.w) * 16);
    std::string bytes;
    if (format == D3DXIFF_DDS) {
        if (!Savable(d.Format)) return D3DERR_INVALIDCALL;
        // The texels were decoded and are encoded again, so unlike a texture save this does not
        // copy the native bytes, and DXT data is compressed anew.
        std::vector<Plane> planes{FromRgba(d.Format, img)};
        bytes = Dds(d.Format, D3DRTYPE_TEXTURE, 1, planes);
    } else if (FAILED(hr = Encode(format, img, &bytes))) {
        return hr;
    }
    return WriteWholeFile(path, bytes);
}
