// Result-code texts and BMP files of surfaces.
#include "compat/d3d9/device_impl.h"
#include "compat/d3d9/dxerr.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
// Turns result codes into fixed texts by a table search, and moves pictures to and from BMP files.
// Saving flushes the surface's device, encodes its decoded floats into one memory buffer and
// writes that in a single call. Loading works the other way: the file is read into memory, its
// header fields and size are checked, and then the pixels are unpacked into a malloc block that
// the caller hands back to FreeBMP. The byte helpers fix the file's little-endian order whatever
// the host's is.
struct ErrorText {
    HRESULT hr;
    const char* name;
    const char* description;
};
// Find returns the first row that matches, so a second row with an equal code would never be
// reported.
const ErrorText kErrors[] = {
    {D3D_OK, "S_OK", "The function completed successfully"},
    {S_FALSE, "S_FALSE", "Call successful, but returned FALSE"},
    {E_FAIL, "E_FAIL", "An undetermined error occurred"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "Ran out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "An invalid parameter was passed to the returning function"},
    {E_NOTIMPL, "E_NOTIMPL", "The function called is not supported at this time"},
    {E_NOINTERFACE, "E_NOINTERFACE", "The requested COM interface is not available"},
    {E_POINTER, "E_POINTER", "Invalid pointer"},
    {D3DERR_WRONGTEXTUREFORMAT, "D3DERR_WRONGTEXTUREFORMAT", "Wrong texture format"},
    {D3DERR_UNSUPPORTEDCOLOROPERATION, "D3DERR_UNSUPPORTEDCOLOROPERATION", "Unsupported color operation"},
    {D3DERR_UNSUPPORTEDCOLORARG, "D3DERR_UNSUPPORTEDCOLORARG", "Unsupported color argument"},
    {D3DERR_UNSUPPORTEDALPHAOPERATION, "D3DERR_UNSUPPORTEDALPHAOPERATION", "Unsupported alpha operation"},
    {D3DERR_UNSUPPORTEDALPHAARG, "D3DERR_UNSUPPORTEDALPHAARG", "Unsupported alpha argument"},
    {D3DERR_TOOMANYOPERATIONS, "D3DERR_TOOMANYOPERATIONS", "Too many operations"},
    {D3DERR_CONFLICTINGTEXTUREFILTER, "D3DERR_CONFLICTINGTEXTUREFILTER", "Conflicting texture filter"},
    {D3DERR_UNSUPPORTEDFACTORVALUE, "D3DERR_UNSUPPORTEDFACTORVALUE", "Unsupported factor value"},
    {D3DERR_CONFLICTINGRENDERSTATE, "D3DERR_CONFLICTINGRENDERSTATE", "Conflicting render state"},
    {D3DERR_UNSUPPORTEDTEXTUREFILTER, "D3DERR_UNSUPPORTEDTEXTUREFILTER", "Unsupported texture filter"},
    {D3DERR_CONFLICTINGTEXTUREPALETTE, "D3DERR_CONFLICTINGTEXTUREPALETTE", "Conflicting texture palette"},
    {D3DERR_DRIVERINTERNALERROR, "D3DERR_DRIVERINTERNALERROR", "Driver internal error"},
    {D3DERR_NOTFOUND, "D3DERR_NOTFOUND", "Not found"},
    {D3DERR_MOREDATA, "D3DERR_MOREDATA", "More data"},
    {D3DERR_DEVICELOST, "D3DERR_DEVICELOST", "Device lost"},
    {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET", "Device not reset"},
    {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE", "Not available"},
    {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY", "Out of video memory"},
    {D3DERR_INVALIDDEVICE, "D3DERR_INVALIDDEVICE", "Invalid device"},
    {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL", "Invalid call"},
    {D3DERR_DRIVERINVALIDCALL, "D3DERR_DRIVERINVALIDCALL", "Driver invalid call"},
    {D3DERR_WASSTILLDRAWING, "D3DERR_WASSTILLDRAWING", "Was still drawing"},
    {D3DOK_NOAUTOGEN, "D3DOK_NOAUTOGEN", "The call succeeded but there won't be any mipmaps generated"},
    {MAKE_D3DHRESULT(2901), "D3DXERR_INVALIDMESH", "Invalid mesh"},
    {MAKE_D3DHRESULT(2905), "D3DXERR_INVALIDDATA", "Invalid data"},
};
const ErrorText* Find(HRESULT hr) {
    for (const ErrorText& e : kErrors)
        if (e.hr == hr) return &e;
    return nullptr;
}
} // namespace

// An unlisted code gives a fixed text, so the result is never null and needs no freeing.
const char* DXGetErrorStringA(HRESULT hr) {
    const ErrorText* e = Find(hr);
    return e ? e->name : "Unknown";
}

const char* DXGetErrorDescriptionA(HRESULT hr) {
    const ErrorText* e = Find(hr);
    return e ? e->description : "n/a";
}

namespace mvd3d9 {
namespace {
// Both Put helpers return the position after what they wrote, which lets EncodeBMP lay out the
// header field by field.
uint8_t* Put16(uint8_t* b, uint16_t v) {
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    return b + 2;
}
uint8_t* Put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
    return b + 4;
}
// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 128 or more
// would be shifted into the sign bit.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
} // namespace

// The buffer must hold BMPFileBytes(width, height) bytes; nothing is checked here. Input rows run
// from the top, file rows from the bottom.
void EncodeBMP(const float* rgba, unsigned width, unsigned height, uint8_t* out) {
    uint32_t w = width, h = height;
    uint8_t* b = out;
    *b++ = 'B';
    *b++ = 'M';
    b = Put32(b, uint32_t(BMPFileBytes(w, h)));
    b = Put32(b, 0);
    // The pixels start at byte 54: a file header of 14 bytes and an info header of 40.
    b = Put32(b, 54);
    b = Put32(b, 40);
    b = Put32(b, w);
    b = Put32(b, h); // bottom-up rows
    b = Put16(b, 1);
    b = Put16(b, 32);
    b = Put32(b, 0);
    // With four bytes to a pixel, rows are multiples of four bytes already and need no padding.
    b = Put32(b, w * h * 4);
    b = Put32(b, 2835);
    b = Put32(b, 2835);
    b = Put32(b, 0);
    b = Put32(b, 0);
    // The argument order of max makes NaN 0. Rounding is to nearest: 0.5 gives 127.5, stored as
    // 128.
    auto q = [](float f) { return uint8_t(std::lrint(std::min(1.0f, std::max(0.0f, f)) * 255.0f)); };
    for (uint32_t y = h; y-- > 0;)
        for (uint32_t x = 0; x < w; ++x) {
            const float* c = rgba + (size_t(y) * w + x) * 4;
            *b++ = q(c[2]);
            *b++ = q(c[1]);
            *b++ = q(c[0]);
            *b++ = q(c[3]);
        }
}

HRESULT SaveSurfaceBMP(IDirect3DSurface9* surface, const char* path) {
    if (!surface || !path) return D3DERR_INVALIDCALL;
    Surface* s = ToSurface(surface);
    s->device->Flush();
    Image& img = *s->image;
    if (img.IsDepth()) return D3DERR_INVALIDCALL;
    std::vector<uint8_t> b(BMPFileBytes(img.width, img.height));
    EncodeBMP(img.Decoded(), img.width, img.height, b.data());
    FILE* f = std::fopen(path, "wb");
    if (!f) return E_FAIL;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose stands first so that the file is closed even after a short write, and its own failure
    // counts, since buffered data may reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    return ok ? D3D_OK : E_FAIL;
}

// On success the caller owns *pixels: rows from the top, each value 0xAARRGGBB. On failure after
// the argument check *pixels is null, and width and height are left alone.
bool LoadBMP(const char* path, uint32_t** pixels, unsigned* width, unsigned* height) {
    if (!path || !pixels || !width || !height) return false;
    *pixels = nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<uint8_t> b;
    uint8_t chunk[65536];
    // Gathering stops at 64 MiB; a picture whose pixels reach past that fails the size check
    // below.
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && b.size() < (64u << 20)) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    // 54 bytes cover all the header fields read below.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
    uint32_t offset = Get32(&b[10]);
    int32_t w = int32_t(Get32(&b[18])), h = int32_t(Get32(&b[22]));
    uint16_t bpp = Get16(&b[28]);
    uint32_t compression = Get32(&b[30]);
    // The most negative height has no positive counterpart.
    if (h == INT32_MIN) return false;
    // A negative height marks rows stored from the top.
    bool topDown = h < 0;
    if (topDown) h = -h;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || (bpp != 24 && bpp != 32) || compression != 0) return false;
    // File rows are padded to four bytes: 3 pixels of 24 bits take 9 bytes, stored as 12.
    size_t rowBytes = ((size_t(w) * bpp / 8) + 3) & ~size_t(3);
    // The offset is tested first so that the subtraction cannot wrap around.
    if (offset > b.size() || b.size() - offset < rowBytes * size_t(h)) return false;
    auto* out = static_cast<uint32_t*>(std::malloc(size_t(w) * h * 4));
    if (!out) return false;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = &b[offset + rowBytes * size_t(topDown ? y : h - 1 - y)];
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = row + size_t(x) * (bpp / 8);
            // 24-bit files carry no alpha, so their pixels become opaque.
            uint32_t a = bpp == 32 ? p[3] : 255;
            out[size_t(y) * w + x] = a << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
    }
    *pixels = out;
    *width = unsigned(w);
    *height = unsigned(h);
    return true;
}

void FreeBMP(uint32_t* pixels) { std::free(pixels); }

} // namespace mvd3d9
