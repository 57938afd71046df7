// Texture files: decoding DDS (2D, cube, volume), TGA, BMP, PNG and JPEG
// bytes into native levels, conversion through RGBA floats, resizing, mip
// generation and the loaders that make textures of them.
#include "compat/d3d9/refdevice.h"
#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/texture_internal.h"

#include "compat/gdi/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvtex {
namespace {

// Turns the bytes of a texture file into Direct3D 9 textures. DecodeFile reads the bytes into a
// FileImage of native planes. Load then settles size, format and level count, has FaceLevels build
// each face's chain, creates the texture and writes the planes into it. Planes of differing
// formats meet as RGBA floats through ToRgba and FromRgba, while 32-bit ARGB data takes byte paths
// where it can. The exported D3DX functions at the end are thin wrappers that choose defaults or
// read a path first. Planes are kept face after face, each from its largest level down, and that
// order must hold from parsing to writing.
uint32_t Rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Flag bits of the DDS pixel format block. DdsFormat tests them when loading and DdsPixelFormat
// writes them when saving.
constexpr uint32_t kPfAlphaPixels = 0x1, kPfAlpha = 0x2, kPfFourCC = 0x4, kPfRGB = 0x40, kPfLuminance = 0x20000;
constexpr uint32_t kCaps2Cube = 0x200, kCaps2AllFaces = 0xFC00, kCaps2Volume = 0x200000;

// One pixel layout that a DDS header describes by channel masks. A mask of 0 means the format
// lacks that channel, and luminance formats keep their grey mask in r.
struct MaskFormat {
    D3DFORMAT format;
    uint32_t kind; // kPfRGB, kPfLuminance or kPfAlpha
    uint32_t bits, r, g, b, a;
};
// Read in both directions: DdsFormat goes from masks to format, DdsPixelFormat from format to
// masks. A row added here therefore changes both loading and saving.
const MaskFormat kMaskFormats[] = {
    {D3DFMT_A8R8G8B8, kPfRGB, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
    {D3DFMT_X8R8G8B8, kPfRGB, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_A8B8G8R8, kPfRGB, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u},
    {D3DFMT_X8B8G8R8, kPfRGB, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {D3DFMT_A2B10G10R10, kPfRGB, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u},
    {D3DFMT_G16R16, kPfRGB, 32, 0xFFFF, 0xFFFF0000u, 0, 0},
    {D3DFMT_R8G8B8, kPfRGB, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_R5G6B5, kPfRGB, 16, 0xF800, 0x7E0, 0x1F, 0},
    {D3DFMT_A1R5G5B5, kPfRGB, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {D3DFMT_X1R5G5B5, kPfRGB, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {D3DFMT_A4R4G4B4, kPfRGB, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {D3DFMT_X4R4G4B4, kPfRGB, 16, 0xF00, 0xF0, 0xF, 0},
    {D3DFMT_L8, kPfLuminance, 8, 0xFF, 0, 0, 0},
    {D3DFMT_A8L8, kPfLuminance, 16, 0xFF, 0, 0, 0xFF00},
    {D3DFMT_L16, kPfLuminance, 16, 0xFFFF, 0, 0, 0},
    {D3DFMT_A8, kPfAlpha, 8, 0, 0, 0, 0xFF},
};

// Maps the 32-byte pixel format block at pf to a D3DFORMAT. With the FourCC flag set only the
// FourCC counts. Otherwise kind, bit count and all four masks must equal a table row, so an
// unlisted layout is refused, not approximated.
bool DdsFormat(const uint8_t* pf, D3DFORMAT* out) {
    uint32_t flags = Rd32(pf + 4), fourcc = Rd32(pf + 8), bits = Rd32(pf + 12);
    if (flags & kPfFourCC) {
        // Besides the DXT codes this field may hold a plain format number, as 113 does for
        // D3DFMT_A16B16G16R16F. Such a number is accepted only if CanConvertTo can encode it.
        D3DFORMAT f = D3DFORMAT(fourcc);
        // Formats without masks are stored under their format number.
        if (IsDXT(f) || (fourcc < 256 && CanConvertTo(f))) {
            *out = f;
            return true;
        }
        return false;
    }
    uint32_t r = Rd32(pf + 16), g = Rd32(pf + 20), b = Rd32(pf + 24), a = Rd32(pf + 28);
    for (const MaskFormat& m : kMaskFormats) {
        if (!(flags & m.kind) || bits != m.bits || r != m.r || g != m.g || b != m.b) continue;
        // The alpha mask counts only when the header says the pixels have alpha. A 32-bit file
        // with mask 0xFF000000 but no alpha flag is compared as 0, so it passes over A8R8G8B8 and
        // matches X8R8G8B8.
        bool hasAlpha = ((flags & kPfAlphaPixels) || m.kind == kPfAlpha) && a != 0;
        if ((hasAlpha ? a : 0) != m.a) continue;
        *out = m.format;
        return true;
    }
    return false;
}

// Fills img from a DDS file, one Plane per face and level. The levels are appended, so img must
// arrive fresh, and after a false return it may be partly filled.
bool ParseDDS(const uint8_t* p, size_t n, FileImage* img) {
    // The magic and the 124-byte header together take 128 bytes, so this one length test covers
    // each fixed offset read below. The value at 76 is the size of the pixel format block.
    if (n < 128 || Rd32(p + 4) != 124 || Rd32(p + 76) != 32) return false;
    unsigned h = Rd32(p + 12), w = Rd32(p + 16), depth = Rd32(p + 24), mips = Rd32(p + 28);
    uint32_t caps2 = Rd32(p + 112);
    if (!DdsFormat(p + 76, &img->format)) return false;
    // When both bits are set, cube wins over volume and the depth field is ignored.
    bool cube = caps2 & kCaps2Cube, volume = (caps2 & kCaps2Volume) && !cube;
    if (cube && ((caps2 & kCaps2AllFaces) != kCaps2AllFaces || w != h)) return false; // partial cubes are not loaded
    if (!volume) depth = 1;
    // The product is taken in size_t, so large 32-bit sides cannot wrap round and slip under the
    // texel limit.
    if (w == 0 || h == 0 || depth == 0 || w > kMaxSide || h > kMaxSide || depth > kMaxSide ||
        size_t(w) * h * depth > kMaxTexels)
        return false;
    // A header count of 0 stands for the top level alone. Counts over 16 are refused, and smaller
    // ones are cut to what the size allows: a 4x4 texture claiming 10 levels gets 3 (4, 2, 1).
    mips = std::max(1u, mips);
    if (mips > 16) return false;
    mips = std::min(mips, FullChain(w, h, depth));
    img->type = cube ? D3DRTYPE_CUBETEXTURE : volume ? D3DRTYPE_VOLUMETEXTURE : D3DRTYPE_TEXTURE;
    img->file = D3DXIFF_DDS;
    img->faces = cube ? 6 : 1;
    img->mips = mips;
    size_t at = 128;
    for (unsigned face = 0; face < img->faces; ++face)
        for (unsigned m = 0; m < mips; ++m) {
            Plane l;
            l.w = std::max(1u, w >> m);
            l.h = std::max(1u, h >> m);
            l.d = std::max(1u, depth >> m);
            size_t bytes = PlaneBytes(img->format, l.w, l.h, l.d);
            // at only grows by sizes that passed this test, so it stays within n and the unsigned
            // subtraction cannot wrap.
            if (n - at < bytes) {
                // A plain texture keeps the levels that are there; cubes and volumes must be whole.
                if (m == 0 || img->faces > 1 || volume) return false;
                img->mips = m;
                return true;
            }
            l.bits.assign(p + at, p + at + bytes);
            // Sets the unused fourth byte of each texel to 0xFF. Averaging in HalfSize8888 then
            // yields 0xFF as well: (4 * 255 + 2) / 4 is 255.
            if (img->format == D3DFMT_X8R8G8B8)
                for (size_t i = 3; i < bytes; i += 4) l.bits[i] = 0xFF;
            at += bytes;
            img->levels.push_back(std::move(l));
        }
    return true;
}

// Image files go through the one image decoder (PNG, JPEG, BMP and TGA only,
// with its size guards); DDS files are read above.
bool DecodeImageFile(const uint8_t* p, size_t bytes, FileImage* img) {
    mvcompat::DecodedImage decoded;
    if (!mvcompat::DecodeImage(p, bytes, &decoded, nullptr)) return false;
    if (decoded.width > int(kMaxSide) || decoded.height > int(kMaxSide)) return false;
    switch (decoded.kind) {
    case mvcompat::ImageKind::Png: img->file = D3DXIFF_PNG; break;
    case mvcompat::ImageKind::Jpeg: img->file = D3DXIFF_JPG; break;
    case mvcompat::ImageKind::Bmp: img->file = D3DXIFF_BMP; break;
    default: img->file = D3DXIFF_TGA; break;
    }
    // Two channels are grey with alpha and four are colour with alpha. One or three channels have
    // no alpha, which selects the X format.
    img->format = decoded.channels == 4 || decoded.channels == 2 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    Plane l;
    l.w = unsigned(decoded.width);
    l.h = unsigned(decoded.height);
    const size_t texels = size_t(l.w) * l.h;
    // The decoded pixels are read as four bytes per texel for each channel count, so source and
    // destination share the same offsets and only red and blue trade places.
    l.bits.resize(texels * 4);
    const uint8_t* rgba = decoded.rgba.data();
    for (size_t i = 0; i < texels; ++i) {
        // RGBA bytes to ARGB words (B, G, R, A in memory).
        l.bits[i * 4 + 0] = rgba[i * 4 + 2];
        l.bits[i * 4 + 1] = rgba[i * 4 + 1];
        l.bits[i * 4 + 2] = rgba[i * 4 + 0];
        l.bits[i * 4 + 3] = img->format == D3DFMT_X8R8G8B8 ? 0xFF : rgba[i * 4 + 3];
    }
    img->levels.push_back(std::move(l));
    return true;
}

// Gives the smallest power of two that is not below v: 200 becomes 256, and 256 stays. The
// doubling needs v to be no more than 2^31, which holds for file sides already limited by
// kMaxSide.
unsigned NextPow2(unsigned v) {
    unsigned p = 1;
    while (p < v) p <<= 1;
    return p;
}

// Resolves one requested side against the file's. Zero keeps the file's size exactly, while
// D3DX_DEFAULT rounds it up to a power of two, so the two are not interchangeable.
unsigned Side(UINT asked, unsigned file) {
    if (asked == 0 || asked == D3DX_DEFAULT_NONPOW2 || asked == D3DX_FROM_FILE) return file;
    if (asked == D3DX_DEFAULT) return NextPow2(file);
    return asked;
}

// Reports the file's own size, format and level count, not those of the texture made from it. The
// image must have at least one level, as a successful DecodeFile ensures.
void Fill(D3DXIMAGE_INFO* info, const FileImage& img) {
    if (!info) return;
    const Plane& top = img.levels[0];
    *info = {top.w, top.h, top.d, img.mips, img.format, img.type, img.file};
}

// The levels of one face at the asked size and format: the file's own levels
// where the size is the file's (converted when the format differs), the rest
// made by halving.
// 32-bit ARGB levels halve in their own bytes: a quarter of the memory of floats.
bool Bytes8888(D3DFORMAT f) { return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8; }

// Halves a level of w*h*d texels of four channels by averaging 2x2 boxes
// (2x2x2 for volumes), edges clamped; `average(sum, n)` makes a channel of
// the result from the sum of n source channels.
template <typename T, typename Sum, typename Average>
void HalveBoxes(const T* src, unsigned sw, unsigned sh, unsigned sd, T* dst, unsigned w, unsigned h, unsigned d,
                Average average) {
    // A source with one slice averages 4 texels. With more slices it averages 8, taking two slices
    // for each one of the result.
    unsigned n = sd > 1 ? 8 : 4;
    for (unsigned z = 0; z < d; ++z)
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                Sum sum[4] = {0, 0, 0, 0};
                for (unsigned k = 0; k < n; ++k) {
                    // Bits 0, 1 and 2 of k pick the x, y and z neighbour. The clamp matters once a
                    // side has reached 1: both picks then land on texel 0, which counts twice, so
                    // the divisor n stays right.
                    unsigned sx = std::min(x * 2 + (k & 1), sw - 1), sy = std::min(y * 2 + ((k >> 1) & 1), sh - 1);
                    unsigned sz = std::min(z * 2 + (k >> 2), sd - 1);
                    const T* p = &src[((size_t(sz) * sh + sy) * sw + sx) * 4];
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
                }
                T* o = &dst[((size_t(z) * h + y) * w + x) * 4];
                for (int c = 0; c < 4; ++c) o[c] = average(sum[c], n);
            }
}

// Halves a tightly packed plane of 4-byte texels without going through floats. Adding n / 2 before
// dividing rounds to nearest: 10 + 11 + 11 + 11 is 43, and (43 + 2) / 4 gives 11, where plain
// division would give 10.
Plane HalfSize8888(const Plane& s) {
    Plane out;
    out.w = std::max(1u, s.w / 2);
    out.h = std::max(1u, s.h / 2);
    out.d = std::max(1u, s.d / 2);
    out.bits.resize(size_t(out.w) * out.h * out.d * 4);
    HalveBoxes<uint8_t, unsigned>(s.bits.data(), s.w, s.h, s.d, out.bits.data(), out.w, out.h, out.d,
                                  [](unsigned sum, unsigned n) { return uint8_t((sum + n / 2) / n); });
    return out;
}

// Returns exactly want levels of one face in format fmt. cur carries the last level as floats for
// the halving loop. The byte formats leave it alone there and halve the last finished plane
// instead.
std::vector<Plane> FaceLevels(const FileImage& img, unsigned face, D3DFORMAT fmt, unsigned w, unsigned h, unsigned d,
                              unsigned want) {
    std::vector<Plane> out;
    const Plane& top = img.Level(face, 0);
    Rgba cur;
    bool bytes = Bytes8888(fmt);
    // The file's smaller levels are used only when all three sides match the request. After any
    // resize just the top level is taken and the rest of the chain is rebuilt from it.
    if (top.w == w && top.h == h && top.d == d) {
        for (unsigned m = 0; m < want && m < img.mips; ++m) {
            const Plane& l = img.Level(face, m);
            if (fmt == img.format) {
                out.push_back(l);
                // Copied levels need no floats, so the last one is decoded only when the loop
                // below has to go on from it. With 3 file levels and 5 wanted, level 2 is decoded
                // and levels 3 and 4 are halved from it.
                if (m + 1 == img.mips && want > img.mips && !bytes) cur = ToRgba(fmt, l);
            } else {
                cur = ToRgba(img.format, l);
                out.push_back(FromRgba(fmt, cur));
            }
        }
    } else {
        // 32-bit files are resampled from their bytes: the floats made are
        // those of the asked size, not of the file's (a large file shrunk to
        // a small texture stays cheap).
        cur = Bytes8888(img.format) ? Resize8888(img.format, top, w, h, d) : Resize(ToRgba(img.format, top), w, h, d);
        out.push_back(FromRgba(fmt, cur));
    }
    while (out.size() < want) {
        if (bytes) {
            out.push_back(HalfSize8888(out.back()));
            continue;
        }
        // Halving the floats, not the plane just encoded, keeps the loss of a compressed or
        // low-bit format from building up from level to level.
        cur = HalfSize(cur);
        out.push_back(FromRgba(fmt, cur));
    }
    return out;
}

// Shared body of the three texture kinds; type says which one to make. *out stays null unless
// creation and writing both succeed, and the caller then owns the one reference.
HRESULT Load(IDirect3DDevice9* dev, const void* data, UINT bytes, D3DRESOURCETYPE type, UINT width, UINT height,
             UINT depth, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, D3DXIMAGE_INFO* info,
             IDirect3DBaseTexture9** out) {
    if (!dev || !out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    FileImage img;
    if (!DecodeFile(data, bytes, &img)) return D3DXERR_INVALIDDATA;
    // Cube requests need a cube file, and volume requests refuse one. A 2D request takes any file
    // and uses the first face of a cube. A volume request may also use a flat file, which has
    // depth 1.
    if ((type == D3DRTYPE_CUBETEXTURE) != (img.type == D3DRTYPE_CUBETEXTURE) && type != D3DRTYPE_TEXTURE)
        return D3DXERR_INVALIDDATA;
    // Filled before the format and size checks, so info describes the file even when a later step
    // fails.
    Fill(info, img);
    const Plane& top = img.levels[0];
    D3DFORMAT fmt = format == D3DFMT_FROM_FILE || format == D3DFMT_UNKNOWN ? img.format : format;
    if (!CanConvertTo(fmt)) return D3DERR_NOTAVAILABLE;
    // Cube faces are square, so the height argument is ignored for them and the width is used
    // twice.
    unsigned w = Side(width, top.w), h = type == D3DRTYPE_CUBETEXTURE ? w : Side(height, top.h);
    unsigned d = type == D3DRTYPE_VOLUMETEXTURE ? Side(depth, top.d) : 1;
    // Checked again because the sizes may come from the caller or from rounding up, not only from
    // the file that was already checked.
    if (w == 0 || h == 0 || d == 0 || w > kMaxSide || h > kMaxSide || d > kMaxSide || size_t(w) * h * d > kMaxTexels)
        return D3DERR_INVALIDCALL;
    // A 2D texture of a volume file takes its first slice.
    FileImage flat;
    const FileImage* src = &img;
    if (type != D3DRTYPE_VOLUMETEXTURE && top.d > 1) {
        flat.format = img.format;
        flat.mips = 1;
        // Slices lie one after another, so cutting the copied plane to the bytes of one slice
        // leaves slice 0. With mips at 1, any further levels are halved from that slice.
        Plane p0 = top;
        p0.d = 1;
        p0.bits.resize(PlaneBytes(img.format, p0.w, p0.h, 1));
        flat.levels.push_back(std::move(p0));
        src = &flat;
    }
    // The request never exceeds what the final size allows. A 10-level file of side 512 loaded at
    // side 64 with D3DX_FROM_FILE gets min(10, 7) = 7 levels.
    unsigned chain = FullChain(w, h, d);
    unsigned want = levels == D3DX_FROM_FILE ? std::min(img.mips, chain)
                    : levels == 0 || levels == D3DX_DEFAULT ? chain : std::min(levels, chain);
    unsigned faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    // Ends up holding faces * want planes, each face's levels together, to match the texture
    // created below with want levels.
    std::vector<Plane> planes;
    for (unsigned f = 0; f < faces; ++f) {
        std::vector<Plane> face = FaceLevels(*src, f, fmt, w, h, d, want);
        for (Plane& p : face) planes.push_back(std::move(p));
    }
    // Each create call needs a pointer of its own interface type, so the result passes through a
    // typed local before it becomes the base pointer.
    IDirect3DBaseTexture9* tex = nullptr;
    HRESULT hr;
    if (type == D3DRTYPE_CUBETEXTURE) {
        IDirect3DCubeTexture9* t = nullptr;
        hr = dev->CreateCubeTexture(w, want, usage, fmt, pool, &t, nullptr);
        tex = t;
    } else if (type == D3DRTYPE_VOLUMETEXTURE) {
        IDirect3DVolumeTexture9* t = nullptr;
        hr = dev->CreateVolumeTexture(w, h, d, want, usage, fmt, pool, &t, nullptr);
        tex = t;
    } else {
        IDirect3DTexture9* t = nullptr;
        hr = dev->CreateTexture(w, h, want, usage, fmt, pool, &t, nullptr);
        tex = t;
    }
    if (FAILED(hr)) return hr;
    // The texture exists by now, so a failed write must release it before returning or the
    // reference would leak.
    if (FAILED(hr = WriteTexture(tex, planes))) {
        tex->Release();
        return hr;
    }
    *out = tex;
    return D3D_OK;
}

} // namespace

bool IsDXT(D3DFORMAT f) {
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

// Bytes of d tightly packed slices. DXT formats store rows of 4x4 blocks, so heights round up: a
// level 2 high still takes (2 + 3) / 4 = 1 block row.
size_t PlaneBytes(D3DFORMAT f, unsigned w, unsigned h, unsigned d) {
    size_t rows = IsDXT(f) ? (h + 3) / 4 : h;
    return size_t(mvd3d9::TexelPitch(f, w)) * rows * d;
}

// Probes the encoder with one opaque black texel instead of keeping a list of formats. DXT returns
// early because FromRgba sends it to EncodeDXT, not to EncodeTexels. The 16-byte buffer holds a
// texel of up to four 32-bit channels.
bool CanConvertTo(D3DFORMAT f) {
    if (IsDXT(f)) return true;
    float px[4] = {0, 0, 0, 1};
    uint8_t bits[16];
    return mvd3d9::TexelPitch(f, 1) != 0 && mvd3d9::EncodeTexels(f, px, 1, 1, bits, sizeof bits);
}

// Inverse of DdsFormat, filling the 32-byte block as eight words. A8R8G8B8 gives flags 0x41, 32
// bits and its four masks.
void DdsPixelFormat(D3DFORMAT f, uint32_t out[8]) {
    std::memset(out, 0, 32);
    out[0] = 32;
    for (const MaskFormat& m : kMaskFormats)
        if (m.format == f) {
            // The alpha flag marks alpha that accompanies colour or luminance. D3DFMT_A8 is alpha
            // alone, so its kind already says so.
            out[1] = m.kind | (m.a && m.kind != kPfAlpha ? kPfAlphaPixels : 0);
            out[3] = m.bits;
            out[4] = m.r;
            out[5] = m.g;
            out[6] = m.b;
            out[7] = m.a;
            return;
        }
    // Formats without a table row are written as their number in the FourCC field, which is where
    // DdsFormat looks for them.
    out[1] = kPfFourCC;
    out[2] = uint32_t(f);
}

// Chooses the decoder by the first four bytes. Data with the DDS magic never falls back to the
// image decoder, even when ParseDDS refuses it. Pass a fresh img and ignore its contents on false.
bool DecodeFile(const void* data, size_t bytes, FileImage* img) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!data || bytes < 4) return false;
    if (Rd32(p) == MAKEFOURCC('D', 'D', 'S', ' ')) return ParseDDS(p, bytes, img);
    return DecodeImageFile(p, bytes, img);
}

// Decodes a plane to four floats per texel. The decoder call handles one 2D slice, so volumes go
// slice by slice, with byte offsets in the source and float offsets in the result.
Rgba ToRgba(D3DFORMAT f, const Plane& p) {
    Rgba out;
    out.w = p.w;
    out.h = p.h;
    out.d = p.d;
    out.px.resize(size_t(p.w) * p.h * p.d * 4);
    size_t slice = PlaneBytes(f, p.w, p.h, 1);
    for (unsigned s = 0; s < p.d; ++s)
        mvd3d9::DecodeTexels(f, p.bits.data() + slice * s, mvd3d9::TexelPitch(f, p.w), p.w, p.h,
                             out.px.data() + size_t(s) * p.w * p.h * 4);
    return out;
}

// Encodes floats into a new plane of format f, the reverse of ToRgba. Callers check the format
// with CanConvertTo first, since the results of the encoders are not looked at here.
Plane FromRgba(D3DFORMAT f, const Rgba& img) {
    Plane out;
    out.w = img.w;
    out.h = img.h;
    out.d = img.d;
    out.bits.assign(PlaneBytes(f, img.w, img.h, img.d), 0);
    size_t slice = PlaneBytes(f, img.w, img.h, 1);
    unsigned pitch = mvd3d9::TexelPitch(f, img.w);
    std::vector<float> grey;
    const float* all = img.px.data();
    if (f == D3DFMT_L8 || f == D3DFMT_A8L8 || f == D3DFMT_L16) {
        // Luminance formats keep the first channel: give it the colour's luminance.
        grey = img.px;
        // Works on a copy because img is const and callers go on halving the same floats. The
        // weights add up to 1, so a grey texel keeps its value, while pure red becomes 0.2126.
        // Alpha in the fourth float is untouched for A8L8.
        for (size_t i = 0; i < grey.size(); i += 4)
            grey[i] = 0.2126f * grey[i] + 0.7152f * grey[i + 1] + 0.0722f * grey[i + 2];
        all = grey.data();
    }
    for (unsigned s = 0; s < img.d; ++s) {
        const float* src = all + size_t(s) * img.w * img.h * 4;
        if (IsDXT(f)) EncodeDXT(f, src, img.w, img.h, out.bits.data() + slice * s, pitch);
        else mvd3d9::EncodeTexels(f, src, img.w, img.h, out.bits.data() + slice * s, pitch);
    }
    return out;
}

namespace {
// Linear resampling along each axis of a w x h x d source read through
// `at(x, y, z, channel)`; the source's edges repeat.
template <typename At>
Rgba Resample(unsigned sw, unsigned sh, unsigned sd, unsigned w, unsigned h, unsigned d, At at) {
    // For one output position: the two source indices to blend and the weight of the second.
    struct Tap {
        unsigned i0, i1;
        float a;
    };
    auto taps = [](unsigned from, unsigned to) {
        std::vector<Tap> t(to);
        for (unsigned i = 0; i < to; ++i) {
            // Maps texel centres to texel centres. Going from 4 to 2, output 0 lands at 0.5 * 2 -
            // 0.5 = 0.5 and blends texels 0 and 1 equally. Going from 2 to 4 it lands at -0.25 and
            // is clamped to 0. The source side must be at least 1, since from - 1 is unsigned.
            float f = std::clamp((i + 0.5f) * float(from) / float(to) - 0.5f, 0.0f, float(from - 1));
            unsigned i0 = unsigned(f);
            t[i] = {i0, std::min(i0 + 1, from - 1), f - float(i0)};
        }
        return t;
    };
    // The weights depend on one axis only, so they are worked out once per column, row and slice
    // instead of once per texel.
    std::vector<Tap> tx = taps(sw, w), ty = taps(sh, h), tz = taps(sd, d);
    Rgba out;
    out.w = w;
    out.h = h;
    out.d = d;
    out.px.resize(size_t(w) * h * d * 4);
    for (unsigned z = 0; z < d; ++z)
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                const Tap &X = tx[x], &Y = ty[y], &Z = tz[z];
                float* o = &out.px[((size_t(z) * h + y) * w + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    auto plane = [&](unsigned zz) {
                        float a = at(X.i0, Y.i0, zz, c) * (1 - X.a) + at(X.i1, Y.i0, zz, c) * X.a;
                        float b = at(X.i0, Y.i1, zz, c) * (1 - X.a) + at(X.i1, Y.i1, zz, c) * X.a;
                        return a * (1 - Y.a) + b * Y.a;
                    };
                    // A zero weight skips the second slice, so flat images, whose z weight is
                    // always 0, cost one bilinear sample per channel.
                    o[c] = Z.a > 0 ? plane(Z.i0) * (1 - Z.a) + plane(Z.i1) * Z.a : plane(Z.i0);
                }
            }
    return out;
}
} // namespace

Rgba Resize(const Rgba& s, unsigned w, unsigned h, unsigned d) {
    if (s.w == w && s.h == h && s.d == d) return s;
    return Resample(s.w, s.h, s.d, w, h, d, [&s](unsigned x, unsigned y, unsigned z, int c) {
        return s.px[((size_t(z) * s.h + y) * s.w + x) * 4 + size_t(c)];
    });
}

// Resamples straight from the bytes and gives floats only for the result. f must be one of the two
// formats that Bytes8888 accepts, as FaceLevels ensures.
Rgba Resize8888(D3DFORMAT f, const Plane& p, unsigned w, unsigned h, unsigned d) {
    // B, G, R, A in memory; the float of a byte is the device decoder's own.
    static constexpr unsigned kByte[4] = {2, 1, 0, 3};
    const size_t pitch = mvd3d9::TexelPitch(f, p.w), slice = pitch * p.h;
    const bool opaque = f == D3DFMT_X8R8G8B8;
    return Resample(p.w, p.h, p.d, w, h, d, [&](unsigned x, unsigned y, unsigned z, int c) {
        // Reads the X byte as full alpha whatever it holds.
        if (c == 3 && opaque) return 1.0f;
        return p.bits[z * slice + y * pitch + size_t(x) * 4 + kByte[c]] / 255.0f;
    });
}

// Float counterpart of HalfSize8888, with no rounding; FaceLevels uses it for formats outside the
// 32-bit ARGB pair.
Rgba HalfSize(const Rgba& s) {
    Rgba out;
    out.w = std::max(1u, s.w / 2);
    out.h = std::max(1u, s.h / 2);
    out.d = std::max(1u, s.d / 2);
    out.px.resize(size_t(out.w) * out.h * out.d * 4);
    HalveBoxes<float, float>(s.px.data(), s.w, s.h, s.d, out.px.data(), out.w, out.h, out.d,
                             [](float sum, unsigned n) { return sum / float(n); });
    return out;
}

// Counts levels until all sides are 1, with shorter sides waiting at 1: 8x2x1 goes to 4x1, 2x1 and
// 1x1, which makes 4.
unsigned FullChain(unsigned w, unsigned h, unsigned d) {
    unsigned n = 1;
    while (w > 1 || h > 1 || d > 1) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        d = std::max(1u, d / 2);
        ++n;
    }
    return n;
}

} // namespace mvtex

using namespace mvtex;

// Decodes the whole file, not just its header, so success means that its pixels could be read too.
// A null info gives the same error as bad data.
HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT bytes, D3DXIMAGE_INFO* info) {
    FileImage img;
    if (!info || !DecodeFile(data, bytes, &img)) return D3DXERR_INVALIDDATA;
    Fill(info, img);
    return D3D_OK;
}

// The unnamed arguments (filter, mip filter, colour key and palette) have no effect; resizing and
// mip making use the fixed methods above.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT bytes, UINT width,
                                            UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD, DWORD, D3DCOLOR, D3DXIMAGE_INFO* info, PALETTEENTRY*,
                                            IDirect3DTexture9** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    // Starts null and is set by Load only on success, so *texture is overwritten with null on
    // failure.
    IDirect3DBaseTexture9* t = nullptr;
    HRESULT hr = Load(device, data, bytes, D3DRTYPE_TEXTURE, width, height, 1, levels, usage, format, pool, info, &t);
    *texture = static_cast<IDirect3DTexture9*>(t);
    return hr;
}

// The default sides round up to powers of two and the chain is complete: a 200x100 file becomes a
// 256x128 texture with 9 levels.
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT bytes,
                                          IDirect3DTexture9** texture) {
    return D3DXCreateTextureFromFileInMemoryEx(device, data, bytes, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                               D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                               nullptr, nullptr, texture);
}

// size sets both sides of the faces. A file that is not a cube map fails with D3DXERR_INVALIDDATA.
HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT bytes, UINT size,
                                                UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD,
                                                DWORD, D3DCOLOR, D3DXIMAGE_INFO* info, PALETTEENTRY*,
                                                IDirect3DCubeTexture9** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    IDirect3DBaseTexture9* t = nullptr;
    HRESULT hr = Load(device, data, bytes, D3DRTYPE_CUBETEXTURE, size, size, 1, levels, usage, format, pool, info, &t);
    *texture = static_cast<IDirect3DCubeTexture9*>(t);
    return hr;
}

HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT bytes,
                                              IDirect3DCubeTexture9** texture) {
    return D3DXCreateCubeTextureFromFileInMemoryEx(device, data, bytes, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                                   D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                   texture);
}

// Unlike the 2D loader it keeps all slices. Depth follows the same rules as width and height, so
// D3DX_DEFAULT rounds it up to a power of two.
HRESULT D3DXCreateVolumeTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT bytes,
                                                  UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                                  D3DFORMAT format, D3DPOOL pool, DWORD, DWORD, D3DCOLOR,
                                                  D3DXIMAGE_INFO* info, PALETTEENTRY*,
                                                  IDirect3DVolumeTexture9** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    IDirect3DBaseTexture9* t = nullptr;
    HRESULT hr =
        Load(device, data, bytes, D3DRTYPE_VOLUMETEXTURE, width, height, depth, levels, usage, format, pool, info, &t);
    *texture = static_cast<IDirect3DVolumeTexture9*>(t);
    return hr;
}

HRESULT D3DXCreateVolumeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT bytes,
                                                IDirect3DVolumeTexture9** texture) {
    return D3DXCreateVolumeTextureFromFileInMemoryEx(device, data, bytes, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                                                     D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                     D3DX_DEFAULT, 0, nullptr, nullptr, texture);
}

HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* device, const char* path, UINT width, UINT height,
                                     UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                     DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                     PALETTEENTRY* palette, IDirect3DTexture9** texture) {
    if (!texture || !path) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // Holds the file only for the length of the call; the loader decodes it into planes of its
    // own.
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemoryEx(device, bytes.data(), UINT(bytes.size()), width, height, levels, usage,
                                               format, pool, filter, mipFilter, colorKey, info, palette, texture);
}

HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* device, const char* path, IDirect3DTexture9** texture) {
    return D3DXCreateTextureFromFileExA(device, path, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                        D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, texture);
}

// Same path as the 2D version: read everything, then hand over to the in-memory loader, which
// ignores filters, colour key and palette.
HRESULT D3DXCreateCubeTextureFromFileExA(IDirect3DDevice9* device, const char* path, UINT size, UINT levels,
                                         DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                         D3DCOLOR colorKey, D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                         IDirect3DCubeTexture9** texture) {
    if (!texture || !path) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) return D3DXERR_INVALIDDATA;
    return D3DXCreateCubeTextureFromFileInMemoryEx(device, bytes.data(), UINT(bytes.size()), size, levels, usage,
                                                   format, pool, filter, mipFilter, colorKey, info, palette, texture);
}

HRESULT D3DXCreateCubeTextureFromFileA(IDirect3DDevice9* device, const char* path, IDirect3DCubeTexture9** texture) {
    return D3DXCreateCubeTextureFromFileExA(device, path, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                            D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, texture);
}

// Goes to the short in-memory form, so sides, depth and level count all take their defaults.
HRESULT D3DXCreateVolumeTextureFromFileA(IDirect3DDevice9* device, const char* path,
                                         IDirect3DVolumeTexture9** texture) {
    if (!texture || !path) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) return D3DXERR_INVALIDDATA;
    return D3DXCreateVolumeTextureFromFileInMemory(device, bytes.data(), UINT(bytes.size()), texture);
}
