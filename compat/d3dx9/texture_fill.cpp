// Textures computed rather than loaded: normal maps of height fields and
// cube maps filled texel by texel from their directions.
#include "compat/d3dx9/d3dx9math.h"
#include "compat/d3dx9/texture_internal.h"

#include <algorithm>
#include <cmath>

namespace mvtex {
namespace {

// Builds the texels of every level as floats, converts each level to the texture's own format and
// hands all of them to WriteTexture in one call. Both entry points first reject bad arguments and
// formats that FromRgba could not produce. The normal map path reads level 0 of the source,
// resizes it to each target level, reduces texels to heights and turns height differences into
// normals. The cube path asks a callback for the colour of each texel, giving it a direction and a
// texel size.
D3DFORMAT FormatOf(IDirect3DBaseTexture9* t) {
    D3DSURFACE_DESC d;
    if (t->GetType() == D3DRTYPE_CUBETEXTURE) static_cast<IDirect3DCubeTexture9*>(t)->GetLevelDesc(0, &d);
    else static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(0, &d);
    return d.Format;
}

// Level descriptions come from the derived interfaces, so the type decides the cast. Whatever is
// not a cube is taken as a 2D texture, so no volume texture may be passed.
void LevelSize(IDirect3DBaseTexture9* t, unsigned level, unsigned* w, unsigned* h) {
    D3DSURFACE_DESC d;
    if (t->GetType() == D3DRTYPE_CUBETEXTURE) static_cast<IDirect3DCubeTexture9*>(t)->GetLevelDesc(level, &d);
    else static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(level, &d);
    *w = d.Width;
    *h = d.Height;
}

// The height is the mean of the selected channels: red 0.2 and green 0.6 give 0.4. Luminance
// counts as one more channel in that mean.
float Height(const float* c, DWORD channel) {
    float sum = 0;
    int n = 0;
    if (channel & D3DX_CHANNEL_RED) { sum += c[0]; ++n; }
    if (channel & D3DX_CHANNEL_GREEN) { sum += c[1]; ++n; }
    if (channel & D3DX_CHANNEL_BLUE) { sum += c[2]; ++n; }
    if (channel & D3DX_CHANNEL_ALPHA) { sum += c[3]; ++n; }
    if (channel & D3DX_CHANNEL_LUMINANCE) { sum += 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; ++n; }
    return n ? sum / float(n) : 0.0f;
}

// Index i of an axis of n texels past its ends: wrapped, or mirrored (the edge texel repeats).
unsigned Edge(int i, unsigned n, bool mirror) {
    int m = int(n);
    if (mirror) {
        // The mirrored pattern repeats every 2n texels. With n = 4, index -1 becomes 7 and then 0,
        // and index 4 becomes 3.
        int period = 2 * m;
        i %= period;
        if (i < 0) i += period;
        return unsigned(i < m ? i : period - 1 - i);
    }
    // The remainder keeps the sign of i, so -1 with n = 4 stays -1 and needs n added to give 3.
    i %= m;
    return unsigned(i < 0 ? i + m : i);
}

} // namespace
} // namespace mvtex

using namespace mvtex;

HRESULT D3DXComputeNormalMap(IDirect3DTexture9* texture, IDirect3DTexture9* source, const PALETTEENTRY*, DWORD flags,
                             DWORD channel, float amplitude) {
    // The palette argument is ignored and occlusion is refused. At least one channel bit must be
    // set, and an infinite or NaN amplitude would spread NaN into the normals.
    if (!texture || !source || (flags & D3DX_NORMALMAP_COMPUTE_OCCLUSION) || (channel & 0x1F) == 0 ||
        !std::isfinite(amplitude))
        return D3DERR_INVALIDCALL;
    D3DFORMAT fmt = FormatOf(texture);
    if (!CanConvertTo(fmt)) return D3DERR_INVALIDCALL;
    Rgba src;
    HRESULT hr = ReadLevel(source, 0, 0, &src);
    if (FAILED(hr)) return hr;
    bool mirrorU = flags & D3DX_NORMALMAP_MIRROR_U, mirrorV = flags & D3DX_NORMALMAP_MIRROR_V;
    float sign = flags & D3DX_NORMALMAP_INVERTSIGN ? -1.0f : 1.0f;
    std::vector<Plane> planes;
    for (unsigned m = 0; m < texture->GetLevelCount(); ++m) {
        unsigned w, h;
        LevelSize(texture, m, &w, &h);
        // Each level is resized from the full source, not from the level before, so the source may
        // differ in size from the texture and filtering errors do not build up.
        Rgba at = Resize(src, w, h, 1);
        std::vector<float> height(size_t(w) * h);
        for (size_t i = 0; i < height.size(); ++i) height[i] = Height(&at.px[i * 4], channel);
        // Lookups go through Edge, so the neighbours at -1 and at w or h are valid indices. On an
        // axis one texel long both neighbours are the same texel and the slope is 0.
        auto H = [&](int x, int y) { return height[size_t(Edge(y, h, mirrorV)) * w + Edge(x, w, mirrorU)]; };
        Rgba out;
        out.w = w;
        out.h = h;
        out.px.resize(size_t(w) * h * 4);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                int ix = int(x), iy = int(y);
                // Slopes by central differences; the normal leans away from rising ground.
                float dx = (H(ix + 1, iy) - H(ix - 1, iy)) * 0.5f * amplitude;
                float dy = (H(ix, iy + 1) - H(ix, iy - 1)) * 0.5f * amplitude;
                // With 0.2 on the left, 0.6 on the right and amplitude 2, dx is 0.4 and the normal
                // (-0.4, 0, 1) is stored as about (0.31, 0.5, 0.96).
                float n[3] = {-dx * sign, -dy * sign, 1.0f};
                // The z of 1 keeps the length at 1 or more, so the division below cannot be by
                // zero.
                float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                float* o = &out.px[(size_t(y) * w + x) * 4];
                for (int k = 0; k < 3; ++k) o[k] = n[k] / len * 0.5f + 0.5f;
                o[3] = 1.0f;
            }
        planes.push_back(FromRgba(fmt, out));
    }
    return WriteTexture(texture, planes);
}

HRESULT D3DXFillCubeTexture(IDirect3DCubeTexture9* texture, LPD3DXFILL3D fill, void* data) {
    if (!texture || !fill) return D3DERR_INVALIDCALL;
    D3DFORMAT fmt = FormatOf(texture);
    if (!CanConvertTo(fmt)) return D3DERR_INVALIDCALL;
    unsigned levels = texture->GetLevelCount();
    std::vector<Plane> planes;
    // WriteTexture expects all levels of one face before the next face, so the face loop must stay
    // outermost.
    for (unsigned face = 0; face < 6; ++face)
        for (unsigned m = 0; m < levels; ++m) {
            unsigned w, h;
            LevelSize(texture, m, &w, &h);
            Rgba out;
            out.w = w;
            out.h = h;
            out.px.resize(size_t(w) * h * 4);
            // Texel size on a face two units wide: 4 texels give du = 0.5 and centres at -0.75,
            // -0.25, 0.25 and 0.75.
            float du = 2.0f / float(w), dv = 2.0f / float(h);
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x) {
                    // Texel centre on the face, -1..1 across and down; each face seen from inside the cube.
                    float s = (float(x) + 0.5f) * du - 1.0f, t = (float(y) + 0.5f) * dv - 1.0f;
                    D3DXVECTOR3 dir, size;
                    // The direction is not normalised: its component along the face axis is 1 or
                    // -1. The size is zero on that axis and puts du and dv on the axes that s and
                    // t move along, so on the X faces du is in z.
                    switch (face) {
                    case D3DCUBEMAP_FACE_POSITIVE_X: dir = {1, -t, -s}; size = {0, dv, du}; break;
                    case D3DCUBEMAP_FACE_NEGATIVE_X: dir = {-1, -t, s}; size = {0, dv, du}; break;
                    case D3DCUBEMAP_FACE_POSITIVE_Y: dir = {s, 1, t}; size = {du, 0, dv}; break;
                    case D3DCUBEMAP_FACE_NEGATIVE_Y: dir = {s, -1, -t}; size = {du, 0, dv}; break;
                    case D3DCUBEMAP_FACE_POSITIVE_Z: dir = {s, -t, 1}; size = {du, dv, 0}; break;
                    default: dir = {-s, -t, -1}; size = {du, dv, 0}; break;
                    }
                    // A callback that leaves its output alone yields opaque black.
                    D3DXVECTOR4 c(0, 0, 0, 1);
                    fill(&c, &dir, &size, data);
                    float* o = &out.px[(size_t(y) * w + x) * 4];
                    o[0] = c.x;
                    o[1] = c.y;
                    o[2] = c.z;
                    o[3] = c.w;
                }
            planes.push_back(FromRgba(fmt, out));
        }
    return WriteTexture(texture, planes);
}
