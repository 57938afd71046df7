// StretchRect between surfaces of the formats, sizes, rectangles and filter
// the input picks, over the pixels it holds: the copy either is refused and
// leaves the destination as it was, or writes only its rectangle, each pixel
// the source sampled at the pixel's centre (nearest, or the four around it
// blended) and stored as the destination's nearest value, as the device's
// own decode and encode of single pixels give it; matching formats copy their
// bytes as they are.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "d3d9_fuzz_device.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Checks one StretchRect call per input against a copy worked out pixel by pixel in plain code.
// The first sixteen bytes choose formats, sizes, rectangles and filter, and the remaining bytes
// fill both surfaces. The whole destination is read back after the call, so pixels outside the
// rectangle are compared too. Any mismatch aborts. The device is made once and kept, while the two
// surfaces last for one input.
struct Format {
    D3DFORMAT format;
    unsigned bytes;
};
// The byte count sizes every buffer and row copy below, so it must match the format's real pixel
// size. None may exceed 16, the room the expected pixel has. Adding or moving a row changes which
// format a given input byte picks.
const Format kFormats[] = {
    {D3DFMT_A8R8G8B8, 4},      {D3DFMT_X8R8G8B8, 4},      {D3DFMT_A8B8G8R8, 4},     {D3DFMT_X8B8G8R8, 4},
    {D3DFMT_R5G6B5, 2},        {D3DFMT_X1R5G5B5, 2},      {D3DFMT_A1R5G5B5, 2},     {D3DFMT_A4R4G4B4, 2},
    {D3DFMT_X4R4G4B4, 2},      {D3DFMT_A2R10G10B10, 4},   {D3DFMT_L8, 1},           {D3DFMT_A8L8, 2},
    {D3DFMT_R16F, 2},          {D3DFMT_A16B16G16R16F, 8}, {D3DFMT_R32F, 4},         {D3DFMT_A32B32G32R32F, 16},
    {D3DFMT_G16R16, 4},        {D3DFMT_R8G8B8, 3},
};

IDirect3DDevice9* Device() {
    static IDirect3DDevice9* dev = mvfuzz::MakeSoftwareDevice(Direct3DCreate9(D3D_SDK_VERSION), 8, false);
    return dev;
}

// Returns the surface's pixels packed without gaps. Rows are copied one at a time because the
// locked pitch may be larger than w * bytes.
std::vector<uint8_t> Bytes(IDirect3DSurface9* s, unsigned w, unsigned h, unsigned bytes) {
    std::vector<uint8_t> out(size_t(w) * h * bytes);
    D3DLOCKED_RECT lr;
    if (s->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) abort();
    for (unsigned y = 0; y < h; ++y)
        std::memcpy(&out[size_t(y) * w * bytes], static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch,
                    size_t(w) * bytes);
    s->UnlockRect();
    return out;
}

// The reverse of Bytes: spreads packed rows over the surface's pitch, so in must hold w * h *
// bytes bytes.
void Write(IDirect3DSurface9* s, unsigned w, unsigned h, unsigned bytes, const std::vector<uint8_t>& in) {
    D3DLOCKED_RECT lr;
    if (s->LockRect(&lr, nullptr, 0) != D3D_OK) abort();
    for (unsigned y = 0; y < h; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, &in[size_t(y) * w * bytes],
                    size_t(w) * bytes);
    s->UnlockRect();
}

// Two stored pixels hold the same colour: their decoded channels are equal or both NaN.
bool Same(D3DFORMAT f, unsigned bytes, const uint8_t* a, const uint8_t* b) {
    float ca[4], cb[4];
    // Comparing decoded channels lets two byte patterns pass when they decode to the same colour.
    // Zeros of either sign count as equal.
    mvd3d9::DecodeTexels(f, a, bytes, 1, 1, ca);
    mvd3d9::DecodeTexels(f, b, bytes, 1, 1, cb);
    for (int k = 0; k < 4; ++k)
        if (!(ca[k] == cb[k] || (std::isnan(ca[k]) && std::isnan(cb[k])))) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The choices below take exactly sixteen bytes, so an input of that length passes here and
    // stops later for want of pixel bytes.
    if (size < 16) return 0;
    IDirect3DDevice9* dev = Device();
    size_t at = 0;
    auto take = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    const Format& from = kFormats[take() % std::size(kFormats)];
    const Format& to = kFormats[take() % std::size(kFormats)];
    // Each side is 1 to 24 pixels, so no surface is empty and the largest holds 24 * 24 * 16 =
    // 9216 bytes.
    const unsigned sw = take() % 24 + 1, sh = take() % 24 + 1, dw = take() % 24 + 1, dh = take() % 24 + 1;
    // Rectangles may fall outside their surfaces: such a copy is refused.
    RECT sr, dr;
    sr.left = take() % 26;
    sr.top = take() % 26;
    dr.left = take() % 26;
    dr.top = take() % 26;
    sr.right = sr.left + take() % 26;
    sr.bottom = sr.top + take() % 26;
    dr.right = dr.left + take() % 26;
    dr.bottom = dr.top + take() % 26;
    const bool whole = take() & 1;
    const D3DTEXTUREFILTERTYPE filter = D3DTEXTUREFILTERTYPE(take() % 3);
    // The rectangle bytes have been taken already, so the pixel bytes start at the same offset
    // either way.
    if (whole) {
        sr = {0, 0, LONG(sw), LONG(sh)};
        dr = {0, 0, LONG(dw), LONG(dh)};
    }
    // The pixels: the rest of the input over and over.
    const size_t rest = size - at;
    if (rest == 0) return 0;
    std::vector<uint8_t> src(size_t(sw) * sh * from.bytes), before(size_t(dw) * dh * to.bytes);
    for (size_t i = 0; i < src.size(); ++i) src[i] = data[at + i % rest];
    // The stride of seven and the flipped bits set the old destination apart from the source, so a
    // copy that wrote nothing is likely to show.
    for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(data[at + (i * 7) % rest] ^ 0xA5);

    IDirect3DSurface9* a = nullptr;
    IDirect3DSurface9* b = nullptr;
    if (dev->CreateOffscreenPlainSurface(sw, sh, from.format, D3DPOOL_DEFAULT, &a, nullptr) != D3D_OK ||
        dev->CreateOffscreenPlainSurface(dw, dh, to.format, D3DPOOL_DEFAULT, &b, nullptr) != D3D_OK)
        abort();
    Write(a, sw, sh, from.bytes, src);
    Write(b, dw, dh, to.bytes, before);
    const HRESULT hr = dev->StretchRect(a, &sr, b, &dr, filter);
    const std::vector<uint8_t> after = Bytes(b, dw, dh, to.bytes);
    // Empty rectangles count as refused, like those that stick out. With sw = 10, a left of 5 and
    // an extent of 6 give right = 11, so the call must fail. The casts are sound because no
    // coordinate is negative.
    const bool inside = sr.left < sr.right && sr.top < sr.bottom && unsigned(sr.right) <= sw &&
                        unsigned(sr.bottom) <= sh && dr.left < dr.right && dr.top < dr.bottom &&
                        unsigned(dr.right) <= dw && unsigned(dr.bottom) <= dh;
    if ((hr == D3D_OK) != inside) abort();
    if (hr != D3D_OK) {
        if (after != before) abort();
    } else {
        // The whole source is decoded, not just its rectangle, because blending can reach
        // neighbours beyond the rectangle's edge.
        std::vector<float> decoded(size_t(sw) * sh * 4);
        mvd3d9::DecodeTexels(from.format, src.data(), sw * from.bytes, sw, sh, decoded.data());
        const int rw = sr.right - sr.left, rh = sr.bottom - sr.top, qw = dr.right - dr.left, qh = dr.bottom - dr.top;
        const bool stretch = rw != qw || rh != qh;
        // Clamps to the surface and not to the rectangle.
        auto texel = [&](int x, int y) {
            x = std::clamp(x, 0, int(sw) - 1);
            y = std::clamp(y, 0, int(sh) - 1);
            return &decoded[(size_t(y) * sw + size_t(x)) * 4];
        };
        for (unsigned y = 0; y < dh; ++y)
            for (unsigned x = 0; x < dw; ++x) {
                const uint8_t* got = &after[(size_t(y) * dw + x) * to.bytes];
                const int px = int(x) - dr.left, py = int(y) - dr.top;
                if (px < 0 || py < 0 || px >= qw || py >= qh) {
                    if (std::memcmp(got, &before[(size_t(y) * dw + x) * to.bytes], to.bytes) != 0) abort();
                    continue;
                }
                // The sample position of the pixel's centre in the source.
                const float fx = sr.left + (px + 0.5f) * rw / float(qw) - 0.5f;
                const float fy = sr.top + (py + 0.5f) * rh / float(qh) - 0.5f;
                int nx = sr.left + px, ny = sr.top + py;
                if (stretch) {
                    // Two source pixels stretched over four give fx = -0.25, 0.25, 0.75 and 1.25
                    // from left 0, so the nearest columns are 0, 0, 1 and 1.
                    nx = std::clamp(int(std::floor(fx + 0.5f)), 0, int(sw) - 1);
                    ny = std::clamp(int(std::floor(fy + 0.5f)), 0, int(sh) - 1);
                }
                // Without blending, equal formats must match byte for byte, which also covers bits
                // that decoding might hide. A linear stretch has to go through the float path even
                // when the formats agree.
                if (from.format == to.format && (!stretch || filter != D3DTEXF_LINEAR)) {
                    if (std::memcmp(got, &src[(size_t(ny) * sw + size_t(nx)) * from.bytes], to.bytes) != 0) abort();
                    continue;
                }
                float c[4];
                if (stretch && filter == D3DTEXF_LINEAR) {
                    // Floor, not truncation, keeps the weights between 0 and 1 left of the first
                    // pixel: fx = -0.25 gives x0 = -1 and ax = 0.75, and both taps then clamp to
                    // column 0.
                    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
                    const float ax = fx - x0, ay = fy - y0;
                    const float* t[4] = {texel(x0, y0), texel(x0 + 1, y0), texel(x0, y0 + 1), texel(x0 + 1, y0 + 1)};
                    // Blends along x in both rows, then along y. The comparison has no tolerance,
                    // so regrouping this arithmetic could round to another stored value.
                    for (int k = 0; k < 4; ++k)
                        c[k] = (t[0][k] * (1 - ax) + t[1][k] * ax) * (1 - ay) + (t[2][k] * (1 - ax) + t[3][k] * ax) * ay;
                } else {
                    std::memcpy(c, texel(nx, ny), sizeof c);
                }
                uint8_t expect[16] = {};
                mvd3d9::EncodeTexels(to.format, c, 1, 1, expect, to.bytes);
                if (!Same(to.format, to.bytes, got, expect)) abort();
            }
    }
    a->Release();
    b->Release();
    return 0;
}
