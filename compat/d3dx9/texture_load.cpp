// Texture files: decoding into 32-bit ARGB levels (or DXT blocks kept as
// they are), resizing, mip generation and upload into a texture.
#include "compat/d3dx9/d3dx9tex.h"
#include "compat/d3d9/refdevice.h"
#include "compat/d3dx9/d3dx9effect.h"

#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr UINT kMaxSide = 4096;

struct Level {
    UINT w = 0, h = 0;
    std::vector<uint8_t> bytes; // ARGB words, or DXT blocks
};

struct Image {
    D3DFORMAT format = D3DFMT_A8R8G8B8; // A8R8G8B8, X8R8G8B8 or a DXT format
    D3DXIMAGE_FILEFORMAT file = D3DXIFF_BMP;
    std::vector<Level> levels;
};

bool IsDXT(D3DFORMAT f) {
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}
size_t BlockBytes(D3DFORMAT f) { return f == D3DFMT_DXT1 ? 8 : 16; }
size_t LevelBytes(D3DFORMAT f, UINT w, UINT h) {
    return IsDXT(f) ? size_t((w + 3) / 4) * ((h + 3) / 4) * BlockBytes(f) : size_t(w) * h * 4;
}
uint32_t Rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool ParseDDS(const uint8_t* p, size_t n, Image* img) {
    if (n < 128 || Rd32(p) != MAKEFOURCC('D', 'D', 'S', ' ') || Rd32(p + 4) != 124) return false;
    UINT h = Rd32(p + 12), w = Rd32(p + 16), mips = std::max<uint32_t>(1, Rd32(p + 28));
    uint32_t pfFlags = Rd32(p + 80), fourcc = Rd32(p + 84), bits = Rd32(p + 88);
    uint32_t caps2 = Rd32(p + 112);
    if (caps2 & 0x200 || caps2 & 0x200000) return false; // cube and volume maps are not loaded here
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || mips > 16) return false;
    if (pfFlags & 0x4) {
        img->format = D3DFORMAT(fourcc);
        if (!IsDXT(img->format)) return false;
    } else if ((pfFlags & 0x40) && bits == 32 && Rd32(p + 92) == 0xFF0000 && Rd32(p + 96) == 0xFF00 &&
               Rd32(p + 100) == 0xFF) {
        img->format = (pfFlags & 0x1) && Rd32(p + 104) == 0xFF000000u ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    } else {
        return false;
    }
    img->file = D3DXIFF_DDS;
    size_t at = 128;
    for (UINT m = 0; m < mips; ++m) {
        Level l;
        l.w = std::max(1u, w >> m);
        l.h = std::max(1u, h >> m);
        size_t bytes = LevelBytes(img->format, l.w, l.h);
        if (n - at < bytes) {
            if (m == 0) return false;
            break; // keep the levels that are there
        }
        l.bytes.assign(p + at, p + at + bytes);
        if (img->format == D3DFMT_X8R8G8B8)
            for (size_t i = 3; i < bytes; i += 4) l.bytes[i] = 0xFF;
        at += bytes;
        img->levels.push_back(std::move(l));
    }
    return true;
}

uint32_t Rd32BE(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The decoder sizes its buffers by the chunk lengths a PNG claims: each must fit in the file.
bool PngChunksFit(const uint8_t* p, size_t n) {
    size_t at = 8;
    while (at + 12 <= n) {
        uint32_t len = Rd32BE(p + at);
        if (len > n - at - 12) return false;
        if (std::memcmp(p + at + 4, "IEND", 4) == 0) return true;
        at += 12 + size_t(len);
    }
    return at == n;
}

bool Decode(const void* data, UINT bytes, Image* img) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!data || bytes < 4) return false;
    if (Rd32(p) == MAKEFOURCC('D', 'D', 'S', ' ')) return ParseDDS(p, bytes, img);
    if (bytes >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0 && !PngChunksFit(p, bytes)) return false;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(p, int(bytes), &w, &h, &comp) || w <= 0 || h <= 0 || w > int(kMaxSide) ||
        h > int(kMaxSide))
        return false;
    unsigned char* rgba = stbi_load_from_memory(p, int(bytes), &w, &h, &comp, 4);
    if (!rgba) return false;
    img->file = p[0] == 0x89 && p[1] == 'P' ? D3DXIFF_PNG : p[0] == 0xFF && p[1] == 0xD8 ? D3DXIFF_JPG
              : p[0] == 'B' && p[1] == 'M' ? D3DXIFF_BMP : D3DXIFF_TGA;
    img->format = comp == 4 || comp == 2 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    Level l;
    l.w = UINT(w);
    l.h = UINT(h);
    l.bytes.resize(size_t(w) * h * 4);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        // RGBA bytes to ARGB words (B, G, R, A in memory).
        l.bytes[i * 4 + 0] = rgba[i * 4 + 2];
        l.bytes[i * 4 + 1] = rgba[i * 4 + 1];
        l.bytes[i * 4 + 2] = rgba[i * 4 + 0];
        l.bytes[i * 4 + 3] = rgba[i * 4 + 3];
    }
    stbi_image_free(rgba);
    img->levels.push_back(std::move(l));
    return true;
}

// Bilinear resampling of ARGB words.
Level Resize(const Level& s, UINT w, UINT h) {
    Level d;
    d.w = w;
    d.h = h;
    d.bytes.resize(size_t(w) * h * 4);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            float fx = std::clamp((x + 0.5f) * s.w / w - 0.5f, 0.0f, float(s.w - 1));
            float fy = std::clamp((y + 0.5f) * s.h / h - 0.5f, 0.0f, float(s.h - 1));
            UINT x0 = UINT(fx), y0 = UINT(fy), x1 = std::min(x0 + 1, s.w - 1), y1 = std::min(y0 + 1, s.h - 1);
            float ax = fx - x0, ay = fy - y0;
            for (int c = 0; c < 4; ++c) {
                auto at = [&](UINT xx, UINT yy) { return float(s.bytes[(size_t(yy) * s.w + xx) * 4 + c]); };
                float v = (at(x0, y0) * (1 - ax) + at(x1, y0) * ax) * (1 - ay) + (at(x0, y1) * (1 - ax) + at(x1, y1) * ax) * ay;
                d.bytes[(size_t(y) * w + x) * 4 + c] = uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
            }
        }
    return d;
}

// The next level down by 2x2 averaging (edges of odd sizes repeat).
Level HalfSize(const Level& s) {
    Level d;
    d.w = std::max(1u, s.w / 2);
    d.h = std::max(1u, s.h / 2);
    d.bytes.resize(size_t(d.w) * d.h * 4);
    for (UINT y = 0; y < d.h; ++y)
        for (UINT x = 0; x < d.w; ++x)
            for (int c = 0; c < 4; ++c) {
                unsigned sum = 0;
                for (UINT k = 0; k < 4; ++k) {
                    UINT sx = std::min(x * 2 + (k & 1), s.w - 1), sy = std::min(y * 2 + (k >> 1), s.h - 1);
                    sum += s.bytes[(size_t(sy) * s.w + sx) * 4 + c];
                }
                d.bytes[(size_t(y) * d.w + x) * 4 + c] = uint8_t((sum + 2) / 4);
            }
    return d;
}

UINT FullChain(UINT w, UINT h) {
    UINT n = 1;
    while (w > 1 || h > 1) { w = std::max(1u, w / 2); h = std::max(1u, h / 2); ++n; }
    return n;
}

UINT NextPow2(UINT v) {
    UINT p = 1;
    while (p < v) p <<= 1;
    return p;
}

} // namespace

HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT bytes, D3DXIMAGE_INFO* info) {
    Image img;
    if (!info || !Decode(data, bytes, &img)) return D3DXERR_INVALIDDATA;
    info->Width = img.levels[0].w;
    info->Height = img.levels[0].h;
    info->Depth = 1;
    info->MipLevels = UINT(img.levels.size());
    info->Format = img.format;
    info->ResourceType = D3DRTYPE_TEXTURE;
    info->ImageFileFormat = img.file;
    return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT bytes, UINT width,
                                            UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                            PALETTEENTRY* palette, IDirect3DTexture9** texture) {
    if (!device || !texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    Image img;
    if (!Decode(data, bytes, &img)) return D3DXERR_INVALIDDATA;
    D3DXIMAGE_INFO fileInfo = {img.levels[0].w, img.levels[0].h, 1, UINT(img.levels.size()), img.format,
                               D3DRTYPE_TEXTURE, img.file};
    if (info) *info = fileInfo;
    D3DFORMAT fmt = format == D3DFMT_FROM_FILE || format == D3DFMT_UNKNOWN ? img.format : format;
    if (fmt != D3DFMT_A8R8G8B8 && fmt != D3DFMT_X8R8G8B8 && !(IsDXT(fmt) && fmt == img.format))
        return D3DERR_NOTAVAILABLE;
    UINT w = width == 0 || width == D3DX_DEFAULT_NONPOW2 || width == D3DX_FROM_FILE ? fileInfo.Width
             : width == D3DX_DEFAULT ? NextPow2(fileInfo.Width) : width;
    UINT h = height == 0 || height == D3DX_DEFAULT_NONPOW2 || height == D3DX_FROM_FILE ? fileInfo.Height
             : height == D3DX_DEFAULT ? NextPow2(fileInfo.Height) : height;
    if (w > kMaxSide || h > kMaxSide) return D3DERR_INVALIDCALL;
    bool keepBlocks = IsDXT(fmt);
    if (keepBlocks && (w != fileInfo.Width || h != fileInfo.Height)) return D3DERR_NOTAVAILABLE; // blocks are not resampled
    UINT want = levels == D3DX_FROM_FILE ? fileInfo.MipLevels
                : levels == 0 || levels == D3DX_DEFAULT ? FullChain(w, h) : std::min(levels, FullChain(w, h));
    if (keepBlocks) want = std::min(want, fileInfo.MipLevels);
    if (w != fileInfo.Width || h != fileInfo.Height) {
        Level top = Resize(img.levels[0], w, h);
        img.levels.clear();
        img.levels.push_back(std::move(top));
    }
    img.levels.resize(std::min<size_t>(img.levels.size(), want));
    while (img.levels.size() < want) img.levels.push_back(HalfSize(img.levels.back()));
    IDirect3DTexture9* tex = nullptr;
    HRESULT hr = device->CreateTexture(w, h, want, usage, fmt, pool, &tex, nullptr);
    if (FAILED(hr)) return hr;
    for (UINT m = 0; m < want; ++m) {
        const Level& l = img.levels[m];
        D3DLOCKED_RECT lr;
        if (FAILED(hr = tex->LockRect(m, &lr, nullptr, 0))) {
            tex->Release();
            return hr;
        }
        size_t rowBytes = keepBlocks ? size_t((l.w + 3) / 4) * BlockBytes(fmt) : size_t(l.w) * 4;
        UINT rows = keepBlocks ? (l.h + 3) / 4 : l.h;
        for (UINT y = 0; y < rows; ++y) {
            uint8_t* dst = static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch;
            std::memcpy(dst, l.bytes.data() + y * rowBytes, rowBytes);
            if (fmt == D3DFMT_X8R8G8B8)
                for (size_t i = 3; i < rowBytes; i += 4) dst[i] = 0xFF;
        }
        tex->UnlockRect(m);
    }
    *texture = tex;
    return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT bytes,
                                          IDirect3DTexture9** texture) {
    return D3DXCreateTextureFromFileInMemoryEx(device, data, bytes, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                               D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                               nullptr, nullptr, texture);
}

HRESULT D3DXSaveTextureToFileA(const char* path, D3DXIMAGE_FILEFORMAT format, IDirect3DBaseTexture9* texture,
                               const PALETTEENTRY*) {
    if (!path || !texture || format != D3DXIFF_BMP || texture->GetType() != D3DRTYPE_TEXTURE)
        return D3DERR_INVALIDCALL;
    IDirect3DSurface9* top = nullptr;
    HRESULT hr = static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(0, &top);
    if (FAILED(hr)) return hr;
    hr = mvd3d9::SaveSurfaceBMP(top, path);
    top->Release();
    return hr;
}
