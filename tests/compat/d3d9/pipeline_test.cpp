// Clipping, primitive kinds, fill modes, texture stages, volume textures and
// raster threading.
#include "d3d9_fixture.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace d3d9test;

namespace {

// Draws small scenes through a Direct3D 9 device and judges the renderer by the pixels it reads
// back. Some tests compare chosen pixels with colours worked out by hand; others draw one scene
// over different pixel paths or thread counts and require identical pictures. The path is picked
// by SetWidePixelLanes and by an alpha test that rejects nothing. Device state outlives a draw, so
// the order of the state calls matters and the loops set again what an earlier pass changed. Since
// two blank pictures are also equal, the larger comparisons count drawn pixels or set stencil bits
// as well.
struct XYZC {
    float x, y, z;
    DWORD c;
};

// Built for row vectors: a view-space z becomes z * _33 + _43 and w becomes z, so after the divide
// zn maps to 0 and zf to 1. With zn 1 and zf 100, _33 is about 1.0101 and _43 about -1.0101: z 1
// gives 0, and z 100 gives 100 / 100. zn and zf must differ, and aspect must not be zero.
D3DMATRIX Perspective(float fovY, float aspect, float zn, float zf) {
    // Left-handed perspective projection.
    D3DMATRIX m = {};
    // The cotangent of half the vertical angle: a 90 degree view gives tan(45 degrees) = 1, so y
    // is not scaled. x is further divided by the aspect ratio, width over height.
    float ys = 1.0f / std::tan(fovY / 2), xs = ys / aspect;
    m._11 = xs;
    m._22 = ys;
    m._33 = zf / (zf - zn);
    // Copies view-space z into w, which is what makes the later divide a perspective one. The
    // zeroed _44 adds nothing, so a point behind the eye gets a negative w and has to be clipped
    // before the divide.
    m._34 = 1;
    m._43 = -zn * zf / (zf - zn);
    return m;
}

// The floor lies at y = -1 under a 90 degree view, so on a picture 64 rows high depth z lands on
// row 32 + 32 / z. The near plane at z = 1 meets the bottom edge, and the far end at z = 90 comes
// to about row 32.4, just under the middle.
TEST_F(DeviceTest, TrianglesCrossingTheNearPlaneAreClipped) {
    // 1.5707963 is half of pi, so both scales are 1 and a view-space point (x, y, z) projects
    // simply to (x / z, y / z).
    D3DMATRIX proj = Perspective(1.5707963f, 1, 1, 100);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    // A floor reaching from behind the eye to far ahead: only the part past the
    // near plane shows, in the lower half of the picture.
    XYZC floor[4] = {{-50, -1, -5, 0xFF00FF00}, {50, -1, -5, 0xFF00FF00}, {-50, -1, 90, 0xFF00FF00},
                     {50, -1, 90, 0xFF00FF00}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // The near plane cuts the two triangles differently. The first has two vertices behind it and
    // leaves a triangle; the second has one behind it and leaves a four-cornered piece, so both
    // outcomes of clipping are drawn here.
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, floor, sizeof(XYZC)), D3D_OK);
    auto px = ReadBack();
    // Row 60 shows the floor at z = 32 / 28, about 1.14, just past the near plane. Row 34 below
    // shows it at z = 16.
    EXPECT_EQ(At(px, 32, 60), 0xFF00FF00u);
    EXPECT_EQ(At(px, 32, 34), 0xFF00FF00u);
    // Row 28 lies above the horizon, which no part of the floor in front of the eye can reach.
    // Colour here would mean that vertices with a negative w had been divided without clipping.
    EXPECT_EQ(At(px, 32, 28), 0xFF000000u);
    // Wholly behind the eye: nothing.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    // With w = -2 a plain divide would mirror this triangle to (0.5, 0.5), (-0.5, 0.5) and (0,
    // -0.5), in the middle of the picture. That is why the whole picture is checked and not just
    // one pixel.
    XYZC behind[3] = {{-1, -1, -2, 0xFFFFFFFF}, {1, -1, -2, 0xFFFFFFFF}, {0, 1, -2, 0xFFFFFFFF}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, behind, sizeof(XYZC));
    px = ReadBack();
    // ASSERT stops at the first wrong pixel instead of printing a failure for each one. The
    // printed index gives the row as i / kSize and the column as i % kSize.
    for (unsigned i = 0; i < kSize * kSize; ++i) ASSERT_EQ(px[i], 0xFF000000u) << i;
}

// Each case draws one small primitive list and looks for the sum of diffuse and specular, 0x40 red
// plus 0x80 green, at pixels known to be covered. The table is run once with one raster thread and
// once with eight, so the colour has to survive both ways of dividing the work.
TEST_F(DeviceTest, FlatAndSpecularColoursReachClippedTrianglesLinesAndPoints) {
    // Diffuse (0x40, 0, 0) plus specular (0, 0x80, 0): with flat shading from
    // the primitive's first vertex (the others are white with no specular, so
    // a blended colour shows), smooth from vertices all alike (the clipped
    // corners carry both colours); a lost specular shows in either.
    struct XYZCS {
        float x, y, z;
        // The members follow the order a flexible vertex format prescribes: position, diffuse,
        // then specular. Swapping the two colours would still compile, and would make the device
        // read one as the other.
        DWORD diffuse, specular;
    };
    // Carries rhw, so the device takes these positions as screen coordinates and the projection
    // set below does not touch them. The line and the point use it to be placed on exact pixels.
    struct TLCS {
        float x, y, z, rhw;
        DWORD diffuse, specular;
    };
    constexpr DWORD kFirst = 0xFF400000, kSpec = 0xFF008000, kWhite = 0xFFFFFFFF, kNone = 0xFF000000;
    constexpr uint32_t kSum = 0xFF408000;
    D3DMATRIX proj = Perspective(1.5707963f, 1, 1, 100);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    // With lighting on, the vertex colours would go through the material and the lights; off,
    // diffuse and specular reach the rasterizer as written here.
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    // The floor crosses the near plane; the strip's triangles start at vertices 0 and 2.
    const XYZCS floor[4] = {{-50, -1, -5, kFirst, kSpec}, {50, -1, -5, kWhite, kNone},
                            {-50, -1, 90, kFirst, kSpec}, {50, -1, 90, kWhite, kNone}};
    // With all four vertices alike, smooth interpolation must give the same sum everywhere. The
    // corners that clipping makes on the near plane are interpolated too, so a corner that lost
    // its specular would darken the green around it.
    const XYZCS even[4] = {{-50, -1, -5, kFirst, kSpec}, {50, -1, -5, kFirst, kSpec},
                           {-50, -1, 90, kFirst, kSpec}, {50, -1, 90, kFirst, kSpec}};
    const TLCS line[2] = {{10, 20, 0, 1, kFirst, kSpec}, {50, 20, 0, 1, kFirst, kSpec}};
    const TLCS point[1] = {{40, 40, 0, 1, kFirst, kSpec}};
    struct Case {
        const char* name;
        DWORD shade;
        D3DPRIMITIVETYPE type;
        UINT prims;
        const void* verts;
        // verts is untyped because the cases use two vertex structs, so stride and fvf are the
        // only description of its layout. The three must be changed together.
        UINT stride;
        DWORD fvf;
        // Covered pixels as (x, y) pairs, each of which must show kSum exactly.
        std::vector<std::pair<unsigned, unsigned>> drawn;
    } cases[] = {
        {"clipped flat triangle strip", D3DSHADE_FLAT, D3DPT_TRIANGLESTRIP, 2, floor, sizeof(XYZCS),
         D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR, {{32, 60}, {5, 40}, {60, 34}}},
        {"clipped smooth triangle strip", D3DSHADE_GOURAUD, D3DPT_TRIANGLESTRIP, 2, even, sizeof(XYZCS),
         D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR, {{32, 60}, {5, 40}, {60, 34}}},
        {"flat line", D3DSHADE_FLAT, D3DPT_LINELIST, 1, line, sizeof(TLCS), D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,
         {{10, 20}, {30, 20}}},
        {"flat point", D3DSHADE_FLAT, D3DPT_POINTLIST, 1, point, sizeof(TLCS), D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,
         {{40, 40}}},
    };
    for (unsigned threads : {1u, 8u})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            mvd3d9::SetRasterThreads(dev, threads);
            // The cases expect the same colour and some share pixels, so without this clear a case
            // that drew nothing could pass on what the previous one left.
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
            dev->SetRenderState(D3DRS_SHADEMODE, c.shade);
            dev->SetFVF(c.fvf);
            ASSERT_EQ(dev->DrawPrimitiveUP(c.type, c.prims, c.verts, c.stride), D3D_OK);
            auto px = ReadBack();
            for (auto& p : c.drawn) EXPECT_EQ(At(px, p.first, p.second), kSum) << p.first << "," << p.second;
        }
    // Puts the thread count, shading mode, specular switch and vertex format back after the table.
    mvd3d9::SetRasterThreads(dev, 1);
    dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    dev->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    dev->SetFVF(kTLFVF);
}

// One set of three vertices, the corners (10, 10), (50, 10) and (10, 50), is drawn as points, as
// lines and as a triangle. Each case names pixels that must be white and pixels that must stay
// black, so both missing and surplus coverage show.
TEST_F(DeviceTest, PointsLinesAndFillModes) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    struct Case {
        const char* name;
        D3DPRIMITIVETYPE type;
        DWORD fill;
        UINT prims;
        // The triangle's slanted edge runs along x + y = 60. Hence (30, 30) is lit in wireframe,
        // while (20, 20), with a sum of 40, is inside and dark in wireframe but lit when solid;
        // (45, 45), with a sum of 90, is outside.
        std::vector<std::pair<unsigned, unsigned>> lit, dark;
    } cases[] = {
        {"point list", D3DPT_POINTLIST, D3DFILL_SOLID, 3, {{10, 10}, {50, 10}, {10, 50}}, {{11, 11}, {30, 30}}},
        {"line list", D3DPT_LINELIST, D3DFILL_SOLID, 1, {{10, 10}, {30, 10}, {49, 10}}, {{30, 12}, {30, 30}}},
        {"line strip", D3DPT_LINESTRIP, D3DFILL_SOLID, 2, {{30, 10}, {50, 30}}, {{30, 30}}},
        {"wireframe triangle", D3DPT_TRIANGLELIST, D3DFILL_WIREFRAME, 1, {{30, 10}, {10, 30}, {30, 30}},
         {{20, 20}, {15, 15}}},
        {"solid triangle", D3DPT_TRIANGLELIST, D3DFILL_SOLID, 1, {{20, 20}, {12, 12}}, {{45, 45}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        dev->SetRenderState(D3DRS_FILLMODE, c.fill);
        // Rebuilt for each case, because the line strip changes the vertices.
        TLVertex v[3] = {{10, 10, 0, 1, 0xFFFFFFFF, 0, 0},
                         {50, 10, 0, 1, 0xFFFFFFFF, 0, 0},
                         {10, 50, 0, 1, 0xFFFFFFFF, 0, 0}};
        // The strip runs right along y = 10 and then down along x = 50, so (30, 10) and (50, 30)
        // each prove one of its two segments. (30, 30) would lie on the slanted edge of the
        // unchanged vertices and must now stay dark.
        if (c.type == D3DPT_LINESTRIP) {
            v[0].y = 10; v[0].x = 10;
            v[1] = {50, 10, 0, 1, 0xFFFFFFFF, 0, 0};
            v[2] = {50, 50, 0, 1, 0xFFFFFFFF, 0, 0};
        }
        ASSERT_EQ(dev->DrawPrimitiveUP(c.type, c.prims, v, sizeof(TLVertex)), D3D_OK);
        dev->SetFVF(kTLFVF);
        auto px = ReadBack();
        for (auto& p : c.lit) EXPECT_EQ(At(px, p.first, p.second), 0xFFFFFFFFu) << p.first << "," << p.second;
        for (auto& p : c.dark) EXPECT_EQ(At(px, p.first, p.second), 0xFF000000u) << p.first << "," << p.second;
    }
    // Leaves solid filling set, whatever mode the last case used.
    dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
}

// The stencil is counted first without colour: up where the faces are clockwise, down where they
// are counter-clockwise. Two full quads then turn the counts into colours, red where the value is
// 1 and blue where it is 255, which tells the two sets of states apart.
TEST_F(DeviceTest, TwoSidedStencilUsesTheCounterClockwiseStates) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1, 0);
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    // Used only for counter-clockwise faces while two-sided mode is on. If the device took the
    // clockwise state for both, the right half would hold 1 and come out red.
    dev->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_DECR);
    // The counting quads must leave no colour behind, so that what is read back comes only from
    // the two stencil-tested quads.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    // Clockwise on the left, counter-clockwise (mirrored) on the right.
    Quad(0, 0, 32, 64, 0, 0);
    // The right-hand corners come before the left-hand ones, which reverses the winding. Direct3D
    // 9 puts pixel centres on whole coordinates, so the edges at 31.5 and 63.5 take in columns 32
    // to 63 without touching a centre.
    TLVertex ccw[4] = {{63.5f, -0.5f, 0, 1, 0, 0, 0}, {31.5f, -0.5f, 0, 1, 0, 0, 0}, {63.5f, 63.5f, 0, 1, 0, 0, 0},
                       {31.5f, 63.5f, 0, 1, 0, 0, 0}};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ccw, sizeof(TLVertex));
    dev->SetFVF(kTLFVF);
    dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    // The two reading quads have to leave the counts as they found them, so the increment is
    // switched off before they are drawn.
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev->SetRenderState(D3DRS_STENCILREF, 1);
    Quad(0, 0, 64, 64, 0, 0xFFFF0000);
    // The right half went from 0 down by one. D3DSTENCILOP_DECR wraps to 255 there, whereas the
    // saturating form would have stayed at 0 and matched neither quad.
    dev->SetRenderState(D3DRS_STENCILREF, 255);
    Quad(0, 0, 64, 64, 0, 0xFF0000FF);
    auto px = ReadBack();
    EXPECT_EQ(At(px, 10, 10), 0xFFFF0000u);
    EXPECT_EQ(At(px, 50, 10), 0xFF0000FFu) << "decrement wraps to 255 in 8 stencil bits";
}

// Runs one stage-0 colour operation at a time over a texture, a vertex colour and a constant
// factor whose channels make the results easy to tell apart, then chains a second stage onto the
// first. The expected values are worked out per channel, with 0x80 standing for about one half.
TEST_F(DeviceTest, TextureStageOperations) {
    // Texture colour (0.5, 0.25, 1, 0.5) against diffuse (0.5, 1, 0.25, 1) and factor (1, 0, 0, 0.25).
    const uint32_t texel = 0x808040FF;
    // A single texel, so the result does not depend on coordinates or filtering.
    IDirect3DTexture9* tex = MakeTexture(1, 1, D3DFMT_A8R8G8B8, &texel, 4, 1);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0x40FF0000);
    struct Case {
        const char* name;
        DWORD op, arg1, arg2;
        // Subtract takes texture from diffuse: green 0xFF - 0x40 is 0xBF, and blue 0x40 - 0xFF is
        // clamped to 0. Blending by the texture's alpha of one half gives green 0.25 * 0.5 + 1 *
        // 0.5 = 0.625, or 0xA0. Signed add takes 0.5 off the sum, so green 0.25 + 1 becomes 0.75,
        // or 0xC0.
        uint32_t expected; // alpha: texture alpha via SELECTARG1
    } cases[] = {
        {"modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x80404040},
        {"modulate2x", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x80808080},
        {"add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x80FFFFFF},
        {"subtract", D3DTOP_SUBTRACT, D3DTA_DIFFUSE, D3DTA_TEXTURE, 0x8000BF00},
        {"select factor", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0x80FF0000},
        {"complement", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0x807FBF00},
        {"alpha replicate", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0x80808080},
        {"blend texture alpha", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x8080A0A0},
        {"add signed", D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x8080C0C0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
        Quad(0, 0, 64, 64, 0, 0xFF80FF40);
        // Compared with a tolerance, because 0x80 / 255 is slightly more than one half and the
        // hand-worked values treat it as exactly that.
        EXPECT_TRUE(Near(At(ReadBack(), 9, 9), c.expected)) << std::hex << At(ReadBack(), 9, 9);
    }
    // A second stage modulating by the factor; stage 2 disabled ends the chain.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // Stage 0 now passes the diffuse (0.5, 1, 0.25) on, and this stage multiplies it by the
    // factor's (1, 0, 0). Only red 0.5 remains, and the alpha comes from the factor's 0x40, giving
    // 0x40800000.
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    // D3DTA_CURRENT is the result of the stage before, so the factor is applied to stage 0's
    // output and not to the vertex colour directly.
    dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    Quad(0, 0, 64, 64, 0, 0xFF80FF40);
    EXPECT_TRUE(Near(At(ReadBack(), 9, 9), 0x40800000u)) << std::hex << At(ReadBack(), 9, 9);
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // Unbound before the release, since a bound texture is still referenced by the device.
    dev->SetTexture(0, nullptr);
    tex->Release();
}

// Fills one slice of a 2 x 2 x 2 volume with red and the other with blue, then draws two full
// quads that differ only in their third texture coordinate. The colour read back tells which slice
// was sampled.
TEST_F(DeviceTest, VolumeTextureSlicesAreSampled) {
    IDirect3DVolumeTexture9* vol = nullptr;
    ASSERT_EQ(dev->CreateVolumeTexture(2, 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &vol, nullptr), D3D_OK);
    D3DLOCKED_BOX box;
    ASSERT_EQ(vol->LockBox(0, &box, nullptr, 0), D3D_OK);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                uint32_t c = z ? 0xFF0000FF : 0xFFFF0000;
                // Rows and slices are placed by the pitches the lock returned, not by the texel
                // counts, since a volume may be stored with padding after a row or a slice.
                std::memcpy(static_cast<uint8_t*>(box.pBits) + z * box.SlicePitch + y * box.RowPitch + x * 4, &c, 4);
            }
    vol->UnlockBox(0);
    dev->SetTexture(0, vol);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    struct V {
        float x, y, z, rhw, u, v, w;
    };
    // 0.25 and 0.75 are the centres of the two slices, (0 + 0.5) / 2 and (1 + 0.5) / 2, so even
    // linear filtering gives one slice unmixed. u and v may lie between texels, because a slice
    // has only one colour.
    for (float w : {0.25f, 0.75f}) {
        V v[4] = {{-0.5f, -0.5f, 0, 1, 0.5f, 0.5f, w}, {63.5f, -0.5f, 0, 1, 0.5f, 0.5f, w},
                  {-0.5f, 63.5f, 0, 1, 0.5f, 0.5f, w}, {63.5f, 63.5f, 0, 1, 0.5f, 0.5f, w}};
        // D3DFVF_TEXCOORDSIZE3(0) declares three floats for coordinate set 0. Without it the
        // format describes two, the third coordinate would not be read and the vertex size would
        // no longer agree with sizeof(V).
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
        EXPECT_EQ(At(ReadBack(), 20, 20), w < 0.5f ? 0xFFFF0000u : 0xFF0000FFu);
    }
    dev->SetTexture(0, nullptr);
    vol->Release();
}

// Draws one scene twice, with one raster thread and with eight, and requires equal pictures. The
// quads overlap and are blended, so a pixel depends on the order in which they reach it; threads
// that finished overlapping quads out of order would change the result.
TEST_F(DeviceTest, OneThreadAndManyDrawTheSamePicture) {
    auto scene = [&] {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        for (int i = 0; i < 40; ++i) {
            // 37 and 23 share no factor with 50, so neither coordinate repeats within the 40
            // quads. The 14-pixel quads crowd into a small area and overlap heavily.
            float x = float((i * 37) % 50), y = float((i * 23) % 50);
            // The largest product, 39 * 0x051F3B, still fits in 24 bits, so each quad keeps an
            // alpha of exactly 0x80 and only the colour varies. The seven depths come round out of
            // step with the positions, which mixes hidden and visible overlaps.
            Quad(x, y, x + 14, y + 14, float(i % 7) / 7.0f, DWORD(0x80000000u | (i * 0x051F3Bu)));
        }
        return ReadBack();
    };
    mvd3d9::SetRasterThreads(dev, 1);
    auto one = scene();
    mvd3d9::SetRasterThreads(dev, 8);
    auto many = scene();
    // An exact comparison without tolerance: the number of threads may not change even the last
    // bit of a channel.
    EXPECT_EQ(one, many);
}

// Works in three parts that share one triangle list: textured and blended draws compared by
// colour, colourless stencil passes compared by stencil content, and colour passes that are
// themselves tested against the stencil. In each part the general path gives the reference
// picture.
TEST_F(DeviceTest, CommonFixedFunctionDrawsMatchTheGeneralPixelPath) {
    // An alpha test that passes everything sends a draw down the general path;
    // without it the common draws take their own, in eight-pixel lanes where
    // the processor has them or in four-pixel lanes. All must give the same pixels.
    struct Stage {
        // The operations and arguments of one texture stage, given in the order the case table
        // lists them: colour first, then alpha.
        DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
    };
    struct Case {
        const char* name;
        bool blend;
        D3DTEXTUREFILTERTYPE filter;
        D3DTEXTUREADDRESS address;
        bool oddSize; // 6x5 texture: no power-of-two wrapping
        Stage stages[2];
        // How many entries of stages are in use. The remaining stage is zero-initialised by the
        // table and set to D3DTOP_DISABLE when the case is run, so it never takes effect.
        int stageCount;
        DWORD zFunc = D3DCMP_LESSEQUAL;
        // Has to suit zFunc. A greater test against a buffer cleared to 1 would reject everything,
        // which is why that case clears to 0.25 and lets the deeper triangles through.
        float clearZ = 1;
        bool zEnable = true, zWrite = true;
        // D3DFMT_D16 has no stencil bits, so a case with this set cannot also ask for stencil.
        bool d16 = false;     // a 16-bit depth buffer in place of the 24-bit one
        bool stencil = false; // counting passes in the stencil
        // A mip-mapped texture filtered between its levels so (none: one level).
        D3DTEXTUREFILTERTYPE mip = D3DTEXF_NONE;
        bool fog = false; // fog by the vertices' factors (their specular alpha)
        bool specular = false; // the vertices' specular colours added after the stages
        // A 256 x 128 texture of this format (a level past a quarter of a
        // megabyte as floats is read in its own memory where a triangle
        // takes more than a texel a pixel), its levels down to 1 x 1 where
        // mip-mapped; the coordinates times uvScale.
        D3DFORMAT large = D3DFMT_UNKNOWN;
        // The random coordinates span up to 4 units, or 1024 texels of a 256-texel row. At 0.125
        // that shrinks to 128 texels across triangles up to about 80 pixels wide, which brings the
        // rate down to around a texel a pixel.
        float uvScale = 1;
    } cases[] = {
        {"modulate, linear, wrap", false, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, false,
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1},
        {"blended, point, clamp", true, D3DTEXF_POINT, D3DTADDRESS_CLAMP, false,
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1},
        {"blended, linear, odd wrap", true, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, true,
         {{D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1},
        {"two stages with the factor", false, D3DTEXF_LINEAR, D3DTADDRESS_MIRROR, true,
         {{D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE},
          {D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TFACTOR, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT}},
         2},
        {"diffuse only", true, D3DTEXF_POINT, D3DTADDRESS_WRAP, false,
         {{D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE}}, 1},
        {"border, greater, 16-bit depth", false, D3DTEXF_LINEAR, D3DTADDRESS_BORDER, false,
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1,
         D3DCMP_GREATER, 0.25f, true, true, true},
        {"point border, not equal, no depth writes, stencil", true, D3DTEXF_POINT, D3DTADDRESS_BORDER, true,
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1,
         D3DCMP_NOTEQUAL, 0.5f, true, false, false, true},
        {"no depth test", true, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, true,
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1,
         D3DCMP_LESS, 1.0f, false},
        {"less, 24-bit depth", false, D3DTEXF_POINT, D3DTADDRESS_WRAP, false,
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1,
         D3DCMP_LESS, 0.75f},
        {"trilinear, wrap", false, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, false,
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1,
         D3DCMP_LESSEQUAL, 1.0f, true, true, false, false, D3DTEXF_LINEAR},
        {"nearest level, blended, two stages, mirror", true, D3DTEXF_LINEAR, D3DTADDRESS_MIRROR, false,
         {{D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE},
          {D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TFACTOR, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT}},
         2, D3DCMP_LESSEQUAL, 1.0f, true, true, false, false, D3DTEXF_POINT},
        {"between point-sampled levels, border, fog", false, D3DTEXF_POINT, D3DTADDRESS_BORDER, false,
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1,
         D3DCMP_LESS, 1.0f, true, true, false, false, D3DTEXF_LINEAR, true},
        {"fog, blended, linear, clamp", true, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, false,
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1,
         D3DCMP_LESSEQUAL, 1.0f, true, true, false, false, D3DTEXF_NONE, true},
        {"fog, diffuse only", false, D3DTEXF_POINT, D3DTADDRESS_WRAP, false,
         {{D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE}}, 1,
         D3DCMP_LESSEQUAL, 1.0f, true, true, false, false, D3DTEXF_NONE, true},
        {"twice and four times the product, two stages", false, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, false,
         {{D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE},
          {D3DTOP_MODULATE4X, D3DTA_CURRENT, D3DTA_TFACTOR, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT}},
         2},
        {"four times the product, odd wrap", false, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, true,
         {{D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1},
        {"specular added, twice the product, blended", true, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, false,
         {{D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1,
         D3DCMP_LESSEQUAL, 1.0f, true, true, false, false, D3DTEXF_NONE, false, true},
        {"specular added under fog, trilinear", false, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, false,
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1,
         D3DCMP_LESSEQUAL, 1.0f, true, true, false, false, D3DTEXF_LINEAR, true, true},
        {"specular added, four times the product, stencil", true, D3DTEXF_POINT, D3DTADDRESS_MIRROR, false,
         {{D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1,
         D3DCMP_LESS, 1.0f, true, true, false, true, D3DTEXF_NONE, false, true},
        {"large texture, linear, wrap", false, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, false,
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1,
         D3DCMP_LESSEQUAL, 1.0f, true, true, false, false, D3DTEXF_NONE, false, false, D3DFMT_A8R8G8B8, 0.125f},
        {"large opaque texture, blended, two stages, mirror", true, D3DTEXF_LINEAR, D3DTADDRESS_MIRROR, false,
         {{D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE},
          {D3DTOP_MODULATE2X, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT}},
         2, D3DCMP_LESSEQUAL, 1.0f, true, true, false, false, D3DTEXF_NONE, false, false, D3DFMT_X8R8G8B8, 0.125f},
        {"large texture, trilinear from its first level, fog", false, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, false,
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE}}, 1,
         D3DCMP_LESSEQUAL, 1.0f, true, true, false, false, D3DTEXF_LINEAR, true, false, D3DFMT_A8R8G8B8, 0.0625f},
    };
    IDirect3DSurface9* depth24 = nullptr;
    IDirect3DSurface9* depth16 = nullptr;
    // Returns a reference of its own, held until the end of the test so that the 24-bit buffer can
    // be bound again after the 16-bit or the narrow one.
    ASSERT_EQ(dev->GetDepthStencilSurface(&depth24), D3D_OK);
    ASSERT_EQ(dev->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &depth16, nullptr),
              D3D_OK);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    // A border colour with an alpha near one half, so that in the border-addressed cases a sample
    // taken outside the texture affects both the colour and the blend.
    for (DWORD s = 0; s < 2; ++s) dev->SetSamplerState(s, D3DSAMP_BORDERCOLOR, 0x80FF4020);
    uint32_t texels[64];
    // The alpha steps through sixteen values from 0x00 to 0xF0, while the colour part stays below
    // 24 bits and cannot carry into it.
    for (int i = 0; i < 64; ++i) texels[i] = 0x10000000u * uint32_t(i % 16) + uint32_t(i * 0x0325A7u % 0xFFFFFFu);
    IDirect3DTexture9* even = MakeTexture(8, 8, D3DFMT_A8R8G8B8, texels, 32, 8);
    // Takes the first 30 entries of the same array, with a row of 6 * 4 = 24 bytes.
    IDirect3DTexture9* odd = MakeTexture(6, 5, D3DFMT_A8R8G8B8, texels, 24, 5);
    // 8 x 8 to 1 x 1, each level texels of its own.
    IDirect3DTexture9* mipped = nullptr;
    // A level count of 0 asks for the whole chain: 8, 4, 2 and 1 texels a side.
    ASSERT_EQ(dev->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mipped, nullptr), D3D_OK);
    for (UINT l = 0; l < mipped->GetLevelCount(); ++l) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(mipped->LockRect(l, &lr, nullptr, 0), D3D_OK);
        const UINT size = 8u >> l;
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size; ++x) {
                // Each level starts 23 entries further into the array and has its colour bits
                // flipped by a multiple of its number. Sampling the wrong level, or the right one
                // with the wrong weight, therefore changes the colour. The factor stays below 24
                // bits even at level 3, so the alpha is kept.
                const uint32_t t = texels[(y * size + x + l * 23) % 64] ^ (0x00503020u * l);
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &t, 4);
            }
        mipped->UnlockRect(l);
    }
    // 256 x 128, each level texels of its own: every byte value in each
    // channel, 0 and 255 included.
    auto makeLarge = [&](D3DFORMAT f, bool mips) {
        IDirect3DTexture9* t = nullptr;
        // EXPECT and not ASSERT, because this lambda returns a value and ASSERT can only leave a
        // void function. The loop below tests the pointer for that reason, and a failed creation
        // returns null.
        EXPECT_EQ(dev->CreateTexture(256, 128, mips ? 0 : 1, 0, f, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        for (UINT l = 0; t && l < t->GetLevelCount(); ++l) {
            D3DLOCKED_RECT lr;
            EXPECT_EQ(t->LockRect(l, &lr, nullptr, 0), D3D_OK);
            // The height runs out first: 128 >> 8 is 0 at the last level, where the width is still
            // 1, so both are held to at least one texel.
            const UINT w = std::max(256u >> l, 1u), h = std::max(128u >> l, 1u);
            for (UINT y = 0; y < h; ++y)
                for (UINT x = 0; x < w; ++x) {
                    // Each channel is cut to 256 before it is shifted, so none spills into its
                    // neighbour. x is multiplied by odd numbers or combined by exclusive or, so a
                    // row of 256 texels goes through every byte value in each channel. This t
                    // hides the texture of the same name inside the loop; the copy below goes
                    // through lr.
                    const uint32_t t = (x * 0x01u + y * 0x4Du + l * 0x1Fu) % 256u | ((x * 0x3Bu + y) % 256u) << 8 |
                                       ((x ^ (y * 3)) % 256u) << 16 | ((x * 7 + y * 0x65u + l) % 256u) << 24;
                    std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &t, 4);
                }
            t->UnlockRect(l);
        }
        return t;
    };
    // Indexed by whether the case is mip-mapped: entry 0 has one level, entry 1 the full chain.
    IDirect3DTexture9* large[2] = {makeLarge(D3DFMT_A8R8G8B8, false), makeLarge(D3DFMT_A8R8G8B8, true)};
    // The filler writes varied values into the top byte here too. This format has no alpha, so
    // sampling must give 1 there whatever that byte holds.
    IDirect3DTexture9* largeOpaque = makeLarge(D3DFMT_X8R8G8B8, false);
    // Triangles at varied depths and 1/w, coordinates beyond [0, 1].
    std::vector<TLVertex> tris;
    // A fixed start makes the scene the same on each run. The draws below depend on the order of
    // the calls to next, so adding or moving one changes the triangles that follow it.
    uint32_t seed = 12345;
    auto next = [&](float lo, float hi) {
        seed = seed * 1103515245u + 12345u;
        // Uses bits 8 to 23, because the lowest bits of a generator like this repeat after very
        // few steps. Dividing by 65535 lets the result reach both lo and hi.
        return lo + (hi - lo) * float((seed >> 8) & 0xFFFF) / 65535.0f;
    };
    // Each turn adds one vertex, not one triangle, so these 36 make triangles 0 to 11. The braces
    // evaluate their members from left to right, which fixes the order of the random draws. The
    // range from -8 to 72 lets some triangles reach past the edges of the target.
    for (int i = 0; i < 36; ++i)
        tris.push_back({next(-8, 72), next(-8, 72), next(0, 1), next(0.5f, 2), DWORD(seed * 2654435761u),
                        next(-1.5f, 2.5f), next(-1.5f, 2.5f)});
    // The same triangles again in other colours: depth ties decide these pixels.
    for (int i = 0; i < 36; ++i) {
        // Vertex i is repeated at 36 + i, so triangles 12 to 23 are triangles 0 to 11 again with
        // identical positions and depths. The stencil parts below rely on this layout when they
        // start at vertex 18.
        tris.push_back(tris[size_t(i)]);
        // Flips red and blue and leaves alpha and green alone, so that which of two triangles at
        // the same depth won can be seen in the colour.
        tris.back().color ^= 0x00FF00FFu;
    }
    // Triangles of one depth and one 1/w, as screen-space quads and layers
    // are, the first two at the same depth.
    for (int i = 0; i < 4; ++i) {
        // z and rhw are drawn once for a whole triangle, which makes both constant across it.
        // 0.4375 is 7 / 16 and exact in a float, so the first two tie in depth although only the
        // second has a 1/w of exactly 1.
        const float z = i < 2 ? 0.4375f : next(0, 1), rhw = i == 1 ? 1.0f : next(0.5f, 2);
        for (int k = 0; k < 3; ++k)
            tris.push_back({next(-8, 72), next(-8, 72), z, rhw, DWORD(seed * 2654435761u), next(-1.5f, 2.5f),
                            next(-1.5f, 2.5f)});
    }
    // Quads of one colour laid texel on pixel, as interface quads are (the
    // second texel of each axis weighs nothing), with 1/w 1 and not.
    for (int q = 0; q < 2; ++q) {
        // The first quad spans 19.5 to 35.5, which is 16 pixels, while its coordinates run from 0
        // to 2, or 16 texels of the 8-texel texture. Pixel 20 then samples at 0.5 / 16 * 2 = 0.5 /
        // 8, the centre of the first texel.
        const float x0 = 19.5f + 9 * float(q), y0 = 21.5f - 13 * float(q), z = 0.3125f, rhw = q ? 0.625f : 1.0f;
        const DWORD c = q ? 0xC0E08040u : 0x9040A0F0u;
        const TLVertex v[4] = {{x0, y0, z, rhw, c, 0, 0},
                               {x0 + 16, y0, z, rhw, c, 2, 0},
                               {x0, y0 + 16, z, rhw, c, 0, 2},
                               {x0 + 16, y0 + 16, z, rhw, c, 2, 2}};
        // Splits the quad along the diagonal between corners 1 and 2, with the same winding for
        // both halves. These become the last four triangles of the list.
        for (int i : {0, 1, 2, 2, 1, 3}) tris.push_back(v[i]);
    }
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xC0A08060);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // The comparison that never rejects: switching the alpha test on then changes the path a draw
    // takes, but not the pixels it should give.
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    // The same triangles with fog factors (specular alphas) and specular
    // colours of their own.
    struct FogVertex {
        float x, y, z, rhw;
        // The specular's top byte serves as the fog factor and its lower three as the added
        // colour, so this one layout does for the fog cases, the specular cases and those with
        // both.
        DWORD color, specular;
        float u, v;
    };
    std::vector<FogVertex> fogTris;
    // fogTris.size() is read before the new vertex goes in, so it is that vertex's index and gives
    // each one a colour of its own. The mask keeps this product out of the fog byte above it.
    for (const TLVertex& v : tris)
        fogTris.push_back({v.x, v.y, v.z, v.rhw, v.color,
                           DWORD(next(0, 255)) << 24 | (DWORD(fogTris.size()) * 0x2F1B3Du & 0xFFFFFFu), v.u, v.v});
    dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF2080E0u);
    // With table fog off, the factor comes from the vertices and not from the depth, which is what
    // the random top bytes are for.
    dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The format is looked at first, then the mip filter, then the odd size. A case that sets
        // large or mip therefore gets its texture whatever oddSize says.
        IDirect3DTexture9* tex = c.large == D3DFMT_X8R8G8B8 ? largeOpaque
                                 : c.large != D3DFMT_UNKNOWN ? large[c.mip != D3DTEXF_NONE]
                                 : c.mip != D3DTEXF_NONE     ? mipped
                                 : c.oddSize                 ? odd
                                                             : even;
        dev->SetTexture(0, tex);
        dev->SetTexture(1, tex);
        dev->SetRenderState(D3DRS_FOGENABLE, c.fog);
        dev->SetRenderState(D3DRS_SPECULARENABLE, c.specular);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
        // Bound before the passes begin, because the clear inside them acts on whichever depth
        // buffer is bound at the time.
        dev->SetDepthStencilSurface(c.d16 ? depth16 : depth24);
        dev->SetRenderState(D3DRS_ZENABLE, c.zEnable);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, c.zWrite);
        dev->SetRenderState(D3DRS_ZFUNC, c.zFunc);
        dev->SetRenderState(D3DRS_STENCILENABLE, c.stencil);
        for (DWORD s = 0; s < 2; ++s) {
            dev->SetSamplerState(s, D3DSAMP_MINFILTER, c.filter);
            dev->SetSamplerState(s, D3DSAMP_MAGFILTER, c.filter);
            dev->SetSamplerState(s, D3DSAMP_ADDRESSU, c.address);
            dev->SetSamplerState(s, D3DSAMP_ADDRESSV, c.address);
            dev->SetSamplerState(s, D3DSAMP_MIPFILTER, c.mip);
            // By default stage 1 reads coordinate set 1, which these vertices do not have; both
            // stages are pointed at set 0.
            dev->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
            const Stage& st = c.stages[s];
            dev->SetTextureStageState(s, D3DTSS_COLOROP, int(s) < c.stageCount ? st.colorOp : DWORD(D3DTOP_DISABLE));
            dev->SetTextureStageState(s, D3DTSS_COLORARG1, st.colorArg1);
            dev->SetTextureStageState(s, D3DTSS_COLORARG2, st.colorArg2);
            dev->SetTextureStageState(s, D3DTSS_ALPHAOP, int(s) < c.stageCount ? st.alphaOp : DWORD(D3DTOP_DISABLE));
            dev->SetTextureStageState(s, D3DTSS_ALPHAARG1, st.alphaArg1);
            dev->SetTextureStageState(s, D3DTSS_ALPHAARG2, st.alphaArg2);
        }
        std::vector<uint32_t> pictures[3]; // eight-pixel lanes, four-pixel lanes, the general path
        for (int pass = 0; pass < 3; ++pass) {
            // Only the first pass allows eight-pixel lanes. The second has them off, and the third
            // also turns on the alpha test, which sends the draw down the general path.
            mvd3d9::SetWidePixelLanes(pass == 0);
            dev->SetRenderState(D3DRS_ALPHATESTENABLE, pass == 2);
            // A clear that names the stencil fails on a buffer without stencil bits, so the flag
            // is left out for the 16-bit one. The colour is an unusual one so that untouched
            // pixels can be recognised when the drawn ones are counted.
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | (c.d16 ? 0 : D3DCLEAR_STENCIL), 0x80402010,
                       c.clearZ, 0);
            // Fresh copies are scaled, as scaling the shared lists in place would multiply the
            // coordinates again in each pass and each case.
            std::vector<FogVertex> fogScaled(fogTris);
            std::vector<TLVertex> scaled(tris);
            for (FogVertex& v : fogScaled) v.u *= c.uvScale, v.v *= c.uvScale;
            for (TLVertex& v : scaled) v.u *= c.uvScale, v.v *= c.uvScale;
            // The plain vertex has no specular, so fog and specular cases need the larger layout.
            // Both lists hold the same triangles in the same order.
            if (c.fog || c.specular) {
                dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
                ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(fogScaled.size() / 3), fogScaled.data(),
                                               sizeof(FogVertex)),
                          D3D_OK);
            } else {
                dev->SetFVF(kTLFVF);
                ASSERT_EQ(
                    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(scaled.size() / 3), scaled.data(), sizeof(TLVertex)),
                    D3D_OK);
            }
            pictures[pass] = ReadBack();
        }
        mvd3d9::SetWidePixelLanes(true);
        EXPECT_EQ(pictures[0], pictures[2]);
        EXPECT_EQ(pictures[1], pictures[2]);
        // The picture is not trivially empty.
        size_t drawn = 0;
        // Counts the pixels that no longer have the clear colour. At least a quarter of the target
        // must have changed, so a case whose depth test rejects nearly everything fails here
        // instead of passing as three equal blanks.
        for (uint32_t p : pictures[0]) drawn += p != 0x80402010u;
        EXPECT_GT(drawn, size_t(kSize * kSize / 4));
    }
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
    dev->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    dev->SetFVF(kTLFVF);
    for (DWORD s = 0; s < 2; ++s) dev->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    // The cases leave depth, fog, alpha test and stencil as the last of them needed; these are put
    // back so that the stencil parts start from known settings.
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    // The next two parts count in the stencil, so they need the depth buffer that has one.
    dev->SetDepthStencilSurface(depth24);
    // Stencil volumes: colourless passes that only count in the stencil, read
    // back bit by bit through passes that draw where one stencil bit is set.
    struct Volume {
        const char* name;
        DWORD func, ref, fail, zfail, pass;
        // While this is false the three states after it have no effect, and faces of both windings
        // use fail, zfail and pass.
        bool twoSided = false;
        DWORD ccwFail = D3DSTENCILOP_KEEP, ccwZFail = D3DSTENCILOP_KEEP, ccwPass = D3DSTENCILOP_KEEP;
        // The read mask is applied to both the reference and the stored value before they are
        // compared. The write mask limits which stored bits an operation can change.
        DWORD readMask = 0xFF, writeMask = 0xFF;
        // The start value puts the counts near a limit. From 250, six increments reach 256, which
        // wraps to 0; from 253, the saturating increment stops at 255 after two.
        BYTE clear = 0;
        DWORD zfunc = D3DCMP_LESS;
    } volumes[] = {
        {"z-pass, incr wrap", D3DCMP_ALWAYS, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_INCR, false,
         D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0xFF, 0xFF, 250},
        {"z-fail, decr wrap", D3DCMP_ALWAYS, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECR, D3DSTENCILOP_KEEP, false,
         D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0xFF, 0xFF, 3},
        {"incrsat on pass, decrsat on depth fail", D3DCMP_ALWAYS, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECRSAT,
         D3DSTENCILOP_INCRSAT, false, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0xFF, 0xFF, 253},
        {"two-sided z-pass", D3DCMP_ALWAYS, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_INCR, true,
         D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECR, 0xFF, 0xFF, 1},
        {"two-sided z-fail, saturating", D3DCMP_ALWAYS, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECRSAT,
         D3DSTENCILOP_KEEP, true, D3DSTENCILOP_KEEP, D3DSTENCILOP_INCRSAT, D3DSTENCILOP_KEEP, 0xFF, 0xFF, 1},
        {"less with masks: invert on fail, replace, zero", D3DCMP_LESS, 0x35, D3DSTENCILOP_INVERT,
         D3DSTENCILOP_ZERO, D3DSTENCILOP_REPLACE, false, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP,
         0x3C, 0x77, 0x1A},
        {"not equal, greater-equal on the back", D3DCMP_NOTEQUAL, 2, D3DSTENCILOP_INCRSAT, D3DSTENCILOP_INCR,
         D3DSTENCILOP_DECR, true, D3DSTENCILOP_INVERT, D3DSTENCILOP_REPLACE, D3DSTENCILOP_INCR, 0xFF, 0xFF, 2},
        // Behind the occluders: over the cleared depth every pixel fails.
        {"z-pass behind, greater", D3DCMP_ALWAYS, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_INCR, false,
         D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0xFF, 0xFF, 0, D3DCMP_GREATER},
        {"greater-equal, zero on depth fail, write mask", D3DCMP_ALWAYS, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_ZERO,
         D3DSTENCILOP_INCRSAT, false, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0xFF, 0x0F, 0x93,
         D3DCMP_GREATEREQUAL},
        {"less-equal, replace on depth fail", D3DCMP_ALWAYS, 0x06, D3DSTENCILOP_KEEP, D3DSTENCILOP_REPLACE,
         D3DSTENCILOP_INCR, false, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0xFF, 0xFF, 1,
         D3DCMP_LESSEQUAL},
    };
    // Reads whichever target is bound, so the same helper serves the fixture's target and the
    // narrow one. GetRenderTarget adds a reference, which is given back here.
    auto ReadTarget = [&] {
        IDirect3DSurface9* rt = nullptr;
        dev->GetRenderTarget(0, &rt);
        auto px = Read(rt);
        rt->Release();
        return px;
    };
    // Unblended vertex colour.
    auto diffuseOnly = [&] {
        // Selecting the diffuse for colour and alpha makes the white quads of the read-back come
        // out as exactly 0xFFFFFFFF, whatever texture is bound.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    };
    // Reads the stencil back bit by bit: one pass per bit draws white where the
    // bit is set (on the general path when `general`).
    auto stencilPlanes = [&](bool general, std::vector<uint32_t>& out) {
        diffuseOnly();
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, general);
        dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        // The depth left by the scene must not hide parts of the read-back quad, which would look
        // like clear stencil bits.
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
        dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
        dev->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
        // With the three operations at keep, the eight passes all see the stencil as the scene
        // left it.
        dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
        for (DWORD bit = 0; bit < 8; ++bit) {
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            // With mask and reference both set to one bit, the equal test passes just where that
            // bit is set. A stored 5 is white in planes 0 and 2 and black in the other six.
            dev->SetRenderState(D3DRS_STENCILMASK, 1u << bit);
            dev->SetRenderState(D3DRS_STENCILREF, 1u << bit);
            Quad(0, 0, float(kSize), float(kSize), 0, 0xFFFFFFFF);
            // The planes follow one another in out, so plane b starts at b times the number of
            // pixels. The bit checks further down use that offset.
            for (uint32_t p : ReadTarget()) out.push_back(p);
        }
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
    };
    dev->SetTexture(0, even);
    diffuseOnly();
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.name);
        std::vector<uint32_t> planes[3]; // as pictures above
        for (int pass = 0; pass < 3; ++pass) {
            mvd3d9::SetWidePixelLanes(pass == 0);
            // The stencil starts from the case's own value, and the depth from 1, which the
            // occluders then lower where they lie.
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, v.clear);
            // The occluders: the first six triangles lay down depth.
            dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
            // The volume draw of the previous pass turned depth writes off. Without this line the
            // occluders would leave no depth from the second pass on.
            dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
            dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
            dev->SetFVF(kTLFVF);
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 6, tris.data(), sizeof(TLVertex)), D3D_OK);
            // The volume: six more triangles of both windings and copies of the
            // occluders (depth ties); no colour or depth writes.
            dev->SetRenderState(D3DRS_ALPHATESTENABLE, pass == 2);
            dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
            // Each volume triangle has to be tested against the occluders' depth alone; if they
            // wrote depth, one would change the outcome of the next.
            dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            dev->SetRenderState(D3DRS_ZFUNC, v.zfunc);
            dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
            dev->SetRenderState(D3DRS_STENCILFUNC, v.func);
            dev->SetRenderState(D3DRS_STENCILREF, v.ref);
            dev->SetRenderState(D3DRS_STENCILMASK, v.readMask);
            dev->SetRenderState(D3DRS_STENCILWRITEMASK, v.writeMask);
            dev->SetRenderState(D3DRS_STENCILFAIL, v.fail);
            dev->SetRenderState(D3DRS_STENCILZFAIL, v.zfail);
            dev->SetRenderState(D3DRS_STENCILPASS, v.pass);
            dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, v.twoSided);
            // Back faces use the same comparison as front faces except in the not-equal case,
            // where they get greater-equal. That case then has different comparisons as well as
            // different operations on its two sides.
            dev->SetRenderState(D3DRS_CCW_STENCILFUNC, v.func == D3DCMP_NOTEQUAL ? DWORD(D3DCMP_GREATEREQUAL) : v.func);
            dev->SetRenderState(D3DRS_CCW_STENCILFAIL, v.ccwFail);
            dev->SetRenderState(D3DRS_CCW_STENCILZFAIL, v.ccwZFail);
            dev->SetRenderState(D3DRS_CCW_STENCILPASS, v.ccwPass);
            // Vertex 18 is where triangle 6 starts. The twelve drawn are 6 to 11, which are new,
            // and 12 to 17, which repeat the occluders 0 to 5 at exactly their depths.
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 12, tris.data() + 18,
                                           sizeof(TLVertex)),
                      D3D_OK);
            // Reading back overwrites the stencil, depth and colour-write states, which is why the
            // volume sets them all afresh in each pass. The read-back takes the same switch for
            // the alpha test each time, so only the volume's path differs.
            stencilPlanes(false, planes[pass]);
        }
        mvd3d9::SetWidePixelLanes(true);
        EXPECT_EQ(planes[0], planes[2]);
        EXPECT_EQ(planes[1], planes[2]);
        // Some pixel has each of bits 0 and 1 set, and some has not: the volume did count.
        for (size_t bit = 0; bit < 2; ++bit) {
            // Moves to the plane of this bit in the concatenated read-back and counts its white
            // pixels. A count strictly between none and all shows that the operations acted on
            // part of the target only.
            auto first = planes[0].begin() + std::ptrdiff_t(bit * size_t(kSize) * kSize);
            auto set = std::count(first, first + std::ptrdiff_t(size_t(kSize) * kSize), 0xFFFFFFFFu);
            EXPECT_GT(set, 0) << "bit " << bit;
            EXPECT_LT(set, std::ptrdiff_t(size_t(kSize) * kSize)) << "bit " << bit;
        }
    }
    // Colour-writing passes tested against the stencil (the darkening pass of a
    // shadow volume, masked portals): textured and shaded as above, the stencil
    // test and its ops per pixel in draw order. The stencil is laid down first
    // by counting the coverage of nine triangles (three of them tested again,
    // three not), the depth by the occluders.
    struct Tested {
        const char* name;
        // In the first case the reference 0x21 and read mask 0x03 compare only the low two bits
        // with 1, so stored counts of 1, 5 and 9 pass alike. Its write mask 0xF5 leaves bits 1 and
        // 3 as they were.
        DWORD func, ref, readMask, writeMask, fail, zfail, pass;
        bool blend, zEnable, zWrite;
        bool narrow; // a 61x59 target and depth buffer: rows that end inside eight pixels
    } tested[] = {
        {"equal with masks, blended, depth on", D3DCMP_EQUAL, 0x21, 0x03, 0xF5, D3DSTENCILOP_INCR,
         D3DSTENCILOP_INVERT, D3DSTENCILOP_REPLACE, true, true, false, false},
        {"not equal with masks, opaque, depth off, narrow", D3DCMP_NOTEQUAL, 0x02, 0x06, 0xFF, D3DSTENCILOP_KEEP,
         D3DSTENCILOP_ZERO, D3DSTENCILOP_DECRSAT, false, false, false, true},
        {"not equal to zero, blended, depth off (darkening)", D3DCMP_NOTEQUAL, 0, 0xFF, 0xFF, D3DSTENCILOP_KEEP,
         D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, true, false, false, false},
        {"equal with masks, opaque, depth on and written, narrow", D3DCMP_EQUAL, 0x05, 0x05, 0x3F,
         D3DSTENCILOP_INCRSAT, D3DSTENCILOP_DECR, D3DSTENCILOP_INVERT, false, true, true, true},
        {"equal with a read mask, keeping, blended, depth off, narrow", D3DCMP_EQUAL, 0x01, 0x01, 0xFF,
         D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, true, false, false, true},
    };
    IDirect3DSurface9 *back = nullptr, *narrowTarget = nullptr, *narrowDepth = nullptr;
    ASSERT_EQ(dev->GetRenderTarget(0, &back), D3D_OK);
    // 61 is seven groups of eight and five more, so the last group in a row is only partly inside
    // the target.
    ASSERT_EQ(dev->CreateRenderTarget(61, 59, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &narrowTarget, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->CreateDepthStencilSurface(61, 59, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &narrowDepth,
                                             nullptr),
              D3D_OK);
    dev->SetTexture(1, nullptr);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    for (const Tested& c : tested) {
        SCOPED_TRACE(c.name);
        // The depth buffer is changed together with the target, so that the two have the same size
        // whichever pair the case uses.
        dev->SetRenderTarget(0, c.narrow ? narrowTarget : back);
        dev->SetDepthStencilSurface(c.narrow ? narrowDepth : depth24);
        // The third run has no planes, because with the stencil off it only tells how many pixels
        // the same draws would colour unhindered.
        std::vector<uint32_t> colour[3], planes[2];
        // 0: fast path, 1: general path, 2: general path with the stencil off.
        for (int run = 0; run < 3; ++run) {
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0x80402010, 1.0f, 0);
            // The stencil counts and the occluders' depth are laid down on the general path in
            // each run. The runs then start from the same buffers, and a difference can only come
            // from the tested pass.
            dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
            dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
            // Without a depth test the increment below counts coverage alone: a pixel under four
            // of the nine triangles holds 4.
            dev->SetRenderState(D3DRS_ZENABLE, FALSE);
            dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
            dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
            dev->SetRenderState(D3DRS_STENCILMASK, 0xFF);
            dev->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFF);
            dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
            dev->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
            dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
            dev->SetFVF(kTLFVF);
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 9, tris.data(), sizeof(TLVertex)), D3D_OK);
            dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
            dev->SetRenderState(D3DRS_ZENABLE, TRUE);
            dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
            dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
            // Colour writes are still off from above, so this draw leaves depth and nothing else.
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 6, tris.data(), sizeof(TLVertex)), D3D_OK);
            // The tested pass: twelve triangles overlapping one another and the
            // occluders' copies, so later pixels see what earlier ones wrote.
            dev->SetRenderState(D3DRS_ALPHATESTENABLE, run != 0);
            dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
            dev->SetRenderState(D3DRS_ZENABLE, c.zEnable);
            dev->SetRenderState(D3DRS_ZWRITEENABLE, c.zWrite);
            // A strict less fails where depths tie, so the occluders' copies take the depth-fail
            // operation wherever the depth test is on and their own depth is what the buffer
            // holds.
            dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
            // The last run drops the stencil test but keeps blending and depth, which makes it the
            // measure for how much the stencil held back.
            dev->SetRenderState(D3DRS_STENCILENABLE, run != 2);
            dev->SetRenderState(D3DRS_STENCILFUNC, c.func);
            dev->SetRenderState(D3DRS_STENCILREF, c.ref);
            dev->SetRenderState(D3DRS_STENCILMASK, c.readMask);
            dev->SetRenderState(D3DRS_STENCILWRITEMASK, c.writeMask);
            dev->SetRenderState(D3DRS_STENCILFAIL, c.fail);
            dev->SetRenderState(D3DRS_STENCILZFAIL, c.zfail);
            dev->SetRenderState(D3DRS_STENCILPASS, c.pass);
            // Set inside the run, because reading the stencil planes switches the stage to plain
            // vertex colour.
            dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 12, tris.data() + 18, sizeof(TLVertex)), D3D_OK);
            // And one far larger than the target, an edge crossing it near the diagonal.
            const TLVertex huge[3] = {{-3000, -2990, 0.3f, 1, 0xC080FF40, 0, 0},
                                      {3000, 3010, 0.3f, 1, 0xC080FF40, 9, 0},
                                      {3000, -3000, 0.3f, 1, 0xC080FF40, 0, 9}};
            // The long edge follows y = x + 10, so row 30 is covered from about column 20 onward.
            // Corners thousands of pixels away make the edge and interpolation arithmetic work
            // with far larger numbers than the other triangles do.
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, huge, sizeof(TLVertex)), D3D_OK);
            // Taken before the stencil is read back, as that clears the target for each bit.
            colour[run] = ReadTarget();
            // The read-back also uses the general path, so a mistake of the fast path in
            // stencil-tested drawing cannot disguise itself in both.
            if (run < 2) stencilPlanes(true, planes[run]);
        }
        EXPECT_EQ(colour[0], colour[1]);
        EXPECT_EQ(planes[0], planes[1]);
        // The stencil both let pixels through and held some back.
        size_t drawn = 0, unstencilled = 0;
        for (size_t i = 0; i < colour[0].size(); ++i) {
            drawn += colour[0][i] != 0x80402010u;
            unstencilled += colour[2][i] != 0x80402010u;
        }
        // Some pixels must pass the stencil, and fewer than without it. A test that let everything
        // through or nothing at all would fail one of these two lines.
        EXPECT_GT(drawn, 0u);
        EXPECT_LT(drawn, unstencilled);
    }
    // The fixture's own target and depth buffer are bound again before the narrow ones are
    // released.
    dev->SetRenderTarget(0, back);
    dev->SetDepthStencilSurface(depth24);
    back->Release();
    narrowTarget->Release();
    narrowDepth->Release();
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    dev->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    dev->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    depth24->Release();
    depth16->Release();
    dev->SetTexture(0, nullptr);
    dev->SetTexture(1, nullptr);
    even->Release();
    odd->Release();
    mipped->Release();
    for (IDirect3DTexture9* t : {large[0], large[1], largeOpaque}) t->Release();
}

// Counting passes of shadow volumes over a scene of several tiles (the last
// column and row of tiles cut short, rows and columns ending inside eight
// pixels): a wall of one depth with an occluder in front of part of it, and
// long thin faces in front of it, behind it and crossing it. The stencil must
// come out the same in eight-pixel lanes, four-pixel lanes and on the general
// path, for each way of counting.
TEST_F(DeviceTest, ShadowVolumeCountingPassesMatchTheGeneralPixelPath) {
    // With tiles of 64, the width is two tiles and 29 pixels and the height one tile and 53. The
    // width is also nineteen groups of eight and five more pixels.
    constexpr UINT kW = 157, kH = 117;
    IDirect3DSurface9 *rt = nullptr, *ds = nullptr, *back = nullptr, *depth = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(kW, kH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr), D3D_OK);
    // Both calls return references to the fixture's surfaces; they are kept so that the surfaces
    // can be bound again at the end.
    dev->GetRenderTarget(0, &back);
    dev->GetDepthStencilSurface(&depth);
    dev->SetRenderTarget(0, rt);
    dev->SetDepthStencilSurface(ds);
    std::vector<TLVertex> faces;
    uint32_t seed = 777;
    auto next = [&](float lo, float hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + (hi - lo) * float((seed >> 8) & 0xFFFF) / 65535.0f;
    };
    // Slivers a few pixels wide (some far wider) from a point past one edge of
    // the target to near its middle, of both windings, their depth ramping across the wall
    // (0.5), in front of it and behind it.
    const float depths[4][2] = {{0.1f, 0.9f}, {0.05f, 0.2f}, {0.6f, 0.95f}, {0.45f, 0.55f}};
    for (int i = 0; i < 48; ++i) {
        // Odd faces start above the target and even ones below it, which by itself turns the
        // winding round for similar shapes.
        const float fx = next(-40, float(kW) + 40), fy = i % 2 ? next(-30, 0) : next(float(kH), float(kH) + 30);
        // One face in six is 30 to 50 pixels wide at its outer end; the others are 1 to 9.
        const float tx = next(50, 110), ty = next(40, 80), w = i % 6 == 5 ? next(30, 50) : next(1, 9);
        // The first two corners get z[0] and the tip z[1]. The first pair, 0.1 to 0.9, therefore
        // passes through the wall's 0.5 halfway along the face, while the third, 0.6 to 0.95,
        // stays behind the wall throughout.
        const float* z = depths[i % 4];
        TLVertex a = {fx, fy, z[0], 1, 0xFFFFFFFF, 0, 0}, b = {fx + w, fy + w / 2, z[0], 1, 0xFFFFFFFF, 0, 0},
                 c = {tx, ty, z[1], 1, 0xFFFFFFFF, 0, 0};
        // Exchanging the two outer corners reverses the winding of every third face without moving
        // it.
        if (i % 3 == 0) std::swap(a, b);
        faces.insert(faces.end(), {a, b, c});
    }
    struct Counting {
        const char* name;
        // The ccw operations are meant for back faces in either mode. With two-sided stencil the
        // device picks them by winding; otherwise they are used in a second draw that keeps only
        // the back faces.
        DWORD zFunc, pass, zfail, ccwPass, ccwZFail;
        bool twoSided, zEnable;
        // A write mask of 0x3F with a clear of 0xFE keeps the top two bits set for good, so the
        // saturating operations see values near 255 while only the low six bits are stored.
        DWORD ref = 0, writeMask = 0xFF;
        BYTE clear = 0;
    } cases[] = {
        // Front faces up in one pass, back faces down in another (culling).
        {"z-pass, two passes", D3DCMP_LESS, D3DSTENCILOP_INCR, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECR,
         D3DSTENCILOP_KEEP, false, true, 0, 0xFF, 1},
        {"z-pass, two-sided, less-equal", D3DCMP_LESSEQUAL, D3DSTENCILOP_INCR, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECR,
         D3DSTENCILOP_KEEP, true, true, 0, 0xFF, 0},
        {"z-fail, two-sided", D3DCMP_LESS, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECR, D3DSTENCILOP_KEEP,
         D3DSTENCILOP_INCR, true, true, 0, 0xFF, 2},
        {"greater, saturating both ways, write mask", D3DCMP_GREATER, D3DSTENCILOP_INCRSAT, D3DSTENCILOP_DECRSAT,
         D3DSTENCILOP_DECRSAT, D3DSTENCILOP_INCRSAT, true, true, 0, 0x3F, 0xFE},
        {"equal, invert and replace", D3DCMP_EQUAL, D3DSTENCILOP_INVERT, D3DSTENCILOP_REPLACE, D3DSTENCILOP_REPLACE,
         D3DSTENCILOP_INVERT, true, true, 0x5A, 0xC3, 0x0F},
        {"no depth test, zero and replace", D3DCMP_LESS, D3DSTENCILOP_ZERO, D3DSTENCILOP_KEEP, D3DSTENCILOP_REPLACE,
         D3DSTENCILOP_KEEP, true, false, 0xA5, 0xFF, 0x33},
    };
    auto setStencil = [&](DWORD pass, DWORD zfail, DWORD ccwPass, DWORD ccwZFail) {
        dev->SetRenderState(D3DRS_STENCILPASS, pass);
        dev->SetRenderState(D3DRS_STENCILZFAIL, zfail);
        dev->SetRenderState(D3DRS_CCW_STENCILPASS, ccwPass);
        dev->SetRenderState(D3DRS_CCW_STENCILZFAIL, ccwZFail);
    };
    // Occluders: depth tested and written, no stencil.
    auto occluders = [&] {
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        // The case of two passes ends with clockwise faces culled. Without this reset the occluder
        // quad drawn between the parts, which is clockwise, would vanish.
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
        dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    };
    dev->SetTexture(0, nullptr);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    // Counts the pixels that pass both depth and stencil tests. It checks the paths in a second
    // way, since a wrong count can be hidden where the stencil operation is to keep the value.
    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
    for (const Counting& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> planes[3]; // eight-pixel lanes, four-pixel lanes, the general path
        DWORD passed[3] = {};            // the pixels the volume passed (and the occluder drawn among it)
        for (int pass = 0; pass < 3; ++pass) {
            mvd3d9::SetWidePixelLanes(pass == 0);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, c.clear);
            // The wall, and an occluder before part of it.
            occluders();
            // The read-back of the previous pass leaves a one-bit mask behind; the full mask is
            // put back before anything is drawn.
            dev->SetRenderState(D3DRS_STENCILMASK, 0xFF);
            dev->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFF);
            dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
            Quad(0, 0, float(kW), float(kH), 0.5f, 0xFF808080);
            Quad(70, 10, 120, 50, 0.3f, 0xFF808080);
            // The volume, without colour or depth writes, in three parts: an
            // occluder's depth laid down after the first, a rectangle of depth
            // cleared after the second.
            ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
            // The depth buffer changes between the parts, once by a draw and once by a partial
            // clear. A path that went on using depth values from an earlier part would count
            // differently from the general one.
            for (int part = 0; part < 3; ++part) {
                if (part == 1) {
                    occluders();
                    // At 0.15 this lies in front of the wall and of many faces, so those drawn in
                    // the parts after it start to fail over that area.
                    Quad(20, 55, 140, 100, 0.15f, 0xFF808080);
                } else if (part == 2) {
                    const D3DRECT r = {90, 20, 150, 110};
                    // Only the depth inside this rectangle is replaced; the colour and the stencil
                    // counted so far stay as they are. 0.7 lies behind the wall's 0.5, so faces
                    // the wall used to hide can pass here.
                    ASSERT_EQ(dev->Clear(1, &r, D3DCLEAR_ZBUFFER, 0, 0.7f, 0), D3D_OK);
                }
                // Set again in each part, because the occluder helper turns the alpha test, the
                // stencil and two-sided mode off and depth writes on.
                dev->SetRenderState(D3DRS_ALPHATESTENABLE, pass == 2);
                dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
                dev->SetRenderState(D3DRS_ZENABLE, c.zEnable);
                dev->SetRenderState(D3DRS_ZFUNC, c.zFunc);
                dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
                dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
                dev->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
                dev->SetRenderState(D3DRS_STENCILREF, c.ref);
                dev->SetRenderState(D3DRS_STENCILWRITEMASK, c.writeMask);
                const UINT count = UINT(faces.size() / 9);
                // The 48 faces have 144 vertices; divided by 9 that is 16 triangles a part, and
                // part p starts at vertex 48 * p.
                const TLVertex* first = faces.data() + size_t(part) * count * 3;
                if (c.twoSided) {
                    dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
                    setStencil(c.pass, c.zfail, c.ccwPass, c.ccwZFail);
                    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, count, first, sizeof(TLVertex)), D3D_OK);
                } else {
                    // Culling counter-clockwise faces leaves the clockwise ones, which get the
                    // ordinary operations. The second draw below culls the other way and puts the
                    // back-face operations into those same states.
                    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
                    setStencil(c.pass, c.zfail, c.pass, c.zfail);
                    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, count, first, sizeof(TLVertex)), D3D_OK);
                    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
                    setStencil(c.ccwPass, c.ccwZFail, c.ccwPass, c.ccwZFail);
                    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, count, first, sizeof(TLVertex)), D3D_OK);
                }
            }
            // The query spans the three parts, so the occluder drawn between them is counted too,
            // equally on each path.
            ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
            ASSERT_EQ(query->GetData(&passed[pass], sizeof passed[pass], D3DGETDATA_FLUSH), S_OK);
            // The stencil read back bit by bit: white where the bit is set.
            dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
            dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
            dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
            // Depth testing off, so that the read-back quad reaches the whole target and not just
            // the parts in front of the scene.
            dev->SetRenderState(D3DRS_ZENABLE, FALSE);
            dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
            setStencil(D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP);
            dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
            for (DWORD bit = 0; bit < 8; ++bit) {
                dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
                // One bit at a time, with mask and reference equal: the quad is white exactly
                // where that bit of the stored value is 1.
                dev->SetRenderState(D3DRS_STENCILMASK, 1u << bit);
                dev->SetRenderState(D3DRS_STENCILREF, 1u << bit);
                Quad(0, 0, float(kW), float(kH), 0, 0xFFFFFFFF);
                for (uint32_t p : Read(rt)) planes[pass].push_back(p);
            }
        }
        mvd3d9::SetWidePixelLanes(true);
        EXPECT_EQ(planes[0], planes[2]);
        EXPECT_EQ(planes[1], planes[2]);
        EXPECT_EQ(passed[0], passed[2]);
        EXPECT_EQ(passed[1], passed[2]);
        // The low bit, the same everywhere after the clear, is set at some
        // pixels and not at others: the faces counted.
        const size_t n = size_t(kW) * kH;
        // The first kW * kH entries are the plane of bit 0.
        const auto set = std::count(planes[0].begin(), planes[0].begin() + std::ptrdiff_t(n), 0xFFFFFFFFu);
        EXPECT_GT(set, 0);
        EXPECT_LT(set, std::ptrdiff_t(n));
    }
    query->Release();
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    dev->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    dev->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    // The fixture's surfaces go back on the device before the references to them and the test's
    // own surfaces are released.
    dev->SetRenderTarget(0, back);
    dev->SetDepthStencilSurface(depth);
    back->Release();
    depth->Release();
    rt->Release();
    ds->Release();
}

// The two triangles of a screen-aligned quad with the same planes are drawn
// as one rectangle; each triangle drawn on its own (never joined) gives the
// pictures to match, on every pixel path and on one thread and many.
TEST_F(DeviceTest, ScreenAlignedQuadsDrawnAsRectanglesMatchTheirTrianglesDrawnApart) {
    constexpr UINT kW = 160, kH = 136; // tiles of 64 cut through the quads
    IDirect3DSurface9* rt = nullptr;
    IDirect3DSurface9* ds = nullptr;
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(kW, kH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr), D3D_OK);
    dev->GetRenderTarget(0, &back);
    dev->GetDepthStencilSurface(&depth);
    dev->SetRenderTarget(0, rt);
    dev->SetDepthStencilSurface(ds);
    uint32_t texels[64];
    for (int i = 0; i < 64; ++i) texels[i] = 0x10000000u * uint32_t(i % 16) + uint32_t(i * 0x0325A7u % 0xFFFFFFu);
    IDirect3DTexture9* tex = MakeTexture(8, 8, D3DFMT_A8R8G8B8, texels, 32, 8);
    // Corners a, b, c, d (left to right, top to bottom) drawn as two
    // triangles in one of four ways: split along either diagonal, in either
    // winding.
    static const int kSplits[4][6] = {{0, 1, 2, 2, 1, 3}, {0, 1, 3, 0, 3, 2}, {0, 2, 1, 2, 3, 1}, {3, 1, 0, 3, 0, 2}};
    std::vector<TLVertex> tris;
    // An upper bound for the number of joins: quads with one colour and one depth that hold at
    // least one pixel of the target.
    unsigned joinable = 0;
    for (int i = 0; i < 48; ++i) {
        // Edges on, beside and between pixel centres; some quads narrower
        // than a pixel, some past the target's edges, many across tiles.
        const float frac[4] = {-0.5f, 0.0f, 0.25f, 0.75f};
        // The x fraction follows i % 4 and the y fraction the next base-4 digit, so the sixteen
        // pairs of edge positions each occur three times in 48 quads. The split is chosen by i % 4
        // as well, so each split goes with one x fraction.
        const float x0 = float((i * 29) % 170) - 12 + frac[i % 4], y0 = float((i * 17) % 146) - 10 + frac[(i / 4) % 4];
        // A thin quad may miss the pixel centres altogether. For i = 22 the quad runs from x
        // 116.25 to 116.75, between columns 116 and 117, and draws nothing.
        const float w = i % 11 == 0 ? 0.5f : float(1 + (i * 7) % 70), h = i % 13 == 0 ? 0.25f : float(1 + (i * 5) % 50);
        // Multiples of 1/64 are exact in a float, and 37 shares no factor with 64, so the 48 quads
        // have 48 different depths and none ties with another.
        const float z = float((i * 37) % 64) / 64.0f;
        // The remainder is taken before the sum, so the result stays between 0x40000000 and
        // 0xFFFFFFFE: no overflow, and an alpha of at least 0x40.
        const DWORD c = 0x40000000u + uint32_t(i) * 0x0302A5F1u % 0xBFFFFFFFu;
        TLVertex v[4] = {{x0, y0, z, 1, c, -0.25f, 0.1f},
                         {x0 + w, y0, z, 1, c, 1.3f, 0.1f},
                         {x0, y0 + h, z, 1, c, -0.25f, 1.2f},
                         {x0 + w, y0 + h, z, 1, c, 1.3f, 1.2f}};
        if (i % 9 == 4) v[3].color ^= 0x00FF0000u; // a gradient: the planes differ
        if (i % 9 == 7) v[3].z = 0.0f;             // a slope in depth
        // The first two splits are clockwise and the last two counter-clockwise, each pair using
        // both diagonals. Joining must therefore recognise the quad by its corners and planes, not
        // by one vertex order.
        for (int k : kSplits[i % 4]) tris.push_back(v[k]);
        // Pixel centres from ceil(x0) up to below x0 + w, within the target.
        auto holds = [](float lo, float hi, UINT n) {
            // A pixel on the low edge belongs to the quad, one on the high edge does not. From 105
            // to 110 gives 105 to 109; from 116.25 to 116.75 gives a first pixel of 117 and a last
            // of 116, so none.
            return std::max(std::ceil(lo), 0.0f) <= std::min(std::ceil(hi) - 1, float(n) - 1);
        };
        const bool holdsPixel = holds(x0, x0 + w, kW) && holds(y0, y0 + h, kH);
        joinable += i % 9 != 4 && i % 9 != 7 && holdsPixel ? 1u : 0u;
    }
    // Two triangles sharing a side, not a diagonal: they overlap, and the
    // blend shows where both draw.
    {
        const DWORD c = 0x80FF8040u;
        // The two triangles use the four corners of a quad and agree in depth and colour, but
        // share the top side a to b. Joined to a rectangle they would fill the gap at the bottom
        // and lose the double blend near the top.
        const TLVertex a = {100, 20, 0.5f, 1, c, 0, 0}, b = {130, 20, 0.5f, 1, c, 1, 0}, cc = {100, 50, 0.5f, 1, c, 0, 1},
                       d = {130, 50, 0.5f, 1, c, 1, 1};
        for (const TLVertex& v : {a, b, cc, a, b, d}) tris.push_back(v);
    }
    // Opaque untextured quads drawn after, at hand-picked edges: x from
    // 100.25 to 103.25 holds the centres 101 to 103, y from 70.5 to 74.5
    // those of 71 to 74; x from 105 to 110 holds 105 to 109 (left edges keep
    // their pixels, right ones do not), y from 80 to 82 holds 80 and 81.
    const DWORD solid = 0xFF30C090u;
    std::vector<TLVertex> solids;
    for (const auto& r : {std::array<float, 4>{100.25f, 70.5f, 103.25f, 74.5f}, std::array<float, 4>{105, 80, 110, 82}}) {
        // Depth 0 puts these quads in front of what the textured ones left, so their pixels depend
        // on the edges alone.
        const TLVertex v[4] = {{r[0], r[1], 0, 1, solid, 0, 0},
                               {r[2], r[1], 0, 1, solid, 0, 0},
                               {r[0], r[3], 0, 1, solid, 0, 0},
                               {r[2], r[3], 0, 1, solid, 0, 0}};
        for (int k : kSplits[0]) solids.push_back(v[k]);
    }
    // Over it all where the stencil counted, a full-target darkening pass.
    const DWORD shadow = 0x80000000u;
    // Half a pixel beyond the last centre: from -0.5 to 159.5 and 135.5 the pass covers each pixel
    // of the target once.
    const float r = kW - 0.5f, b = kH - 0.5f;
    const std::vector<TLVertex> shade = {{-0.5f, -0.5f, 0, 1, shadow, 0, 0}, {r, -0.5f, 0, 1, shadow, 0, 0},
                                         {-0.5f, b, 0, 1, shadow, 0, 0},     {-0.5f, b, 0, 1, shadow, 0, 0},
                                         {r, -0.5f, 0, 1, shadow, 0, 0},     {r, b, 0, 1, shadow, 0, 0}};
    // A list drawn a triangle a draw (never joined) or in one draw.
    auto draw = [&](const std::vector<TLVertex>& list, bool apart) {
        // With apart set, the two halves of a quad never meet in one draw, so there is nothing to
        // join and the result is the reference. An ASSERT that fails in here leaves only this
        // lambda, not the test.
        const UINT n = UINT(list.size() / 3);
        if (!apart) {
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, n, list.data(), sizeof(TLVertex)), D3D_OK);
            return;
        }
        for (UINT t = 0; t < n; ++t)
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, &list[3 * t], sizeof(TLVertex)), D3D_OK);
    };
    auto stageOps = [&](DWORD op) {
        // The same operation goes to colour and alpha: modulate for the textured quads, the second
        // argument alone for the solid ones and the darkening pass, which have no texture bound.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, op);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, op);
    };
    struct Path {
        const char* name;
        // wide allows eight-pixel lanes, general turns on the alpha test that rejects nothing, and
        // stencil adds the count and the darkening pass after the quads.
        bool wide, general, stencil;
    } paths[] = {{"eight-pixel lanes", true, false, false},
                 {"four-pixel lanes", false, false, false},
                 {"the general path", true, true, false},
                 {"stencil counted", true, false, true}};
    dev->SetFVF(kTLFVF);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    for (const Path& p : paths) {
        SCOPED_TRACE(p.name);
        mvd3d9::SetWidePixelLanes(p.wide);
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, p.general);
        // Apart on one thread, together on one thread, together on eight.
        std::vector<uint32_t> pictures[3];
        uint64_t joins[3] = {};
        for (int pass = 0; pass < 3; ++pass) {
            mvd3d9::SetRasterThreads(dev, pass == 2 ? 8 : 1);
            // The statistic is a running total, so the joins of each draw are found as the
            // difference between readings before and after it.
            const uint64_t joined = mvd3d9::GetRasterStats(dev).rectanglesJoined;
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0x80402010, 1.0f, 0);
            // The darkening pass of the stencil path turns depth testing off, so it is switched on
            // again for each picture, as are the stencil comparison and increment below.
            dev->SetRenderState(D3DRS_ZENABLE, TRUE);
            dev->SetRenderState(D3DRS_STENCILENABLE, p.stencil);
            dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
            dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
            dev->SetTexture(0, tex);
            stageOps(D3DTOP_MODULATE);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            draw(tris, pass == 0);
            // Read between the two lists, so that joins among the textured quads and among the
            // solid ones can be checked separately.
            const uint64_t listed = mvd3d9::GetRasterStats(dev).rectanglesJoined;
            dev->SetTexture(0, nullptr);
            stageOps(D3DTOP_SELECTARG2);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            draw(solids, pass == 0);
            // Both solid quads are joined when drawn together.
            EXPECT_EQ(mvd3d9::GetRasterStats(dev).rectanglesJoined - listed, pass == 0 ? 0u : 2u) << "pass " << pass;
            joins[pass] = listed - joined;
            if (p.stencil) {
                dev->SetRenderState(D3DRS_ZENABLE, FALSE);
                // Darkens the pixels where at least one quad passed and left a count above 0. The
                // background keeps its clear colour.
                dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
                dev->SetRenderState(D3DRS_STENCILREF, 0);
                // Keeps the counts, so the darkening pass does not alter the values it is testing.
                dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
                dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
                // This pass is a quad too, so it is drawn apart or joined just like the lists
                // before it.
                draw(shade, pass == 0);
            }
            pictures[pass] = Read(rt);
        }
        // Drawn apart nothing is joined; together, many of the textured quads
        // (at most those of one plane each that hold a pixel), the same on
        // one thread and many.
        EXPECT_EQ(joins[0], 0u);
        // More than half of the possible quads must really be joined, otherwise the equal pictures
        // would say little about rectangles. More than joinable would mean that a quad with a
        // gradient, a slope or no pixel had been taken for one.
        EXPECT_GT(joins[1], joinable / 2);
        EXPECT_LE(joins[1], joinable);
        EXPECT_EQ(joins[2], joins[1]);
        EXPECT_EQ(pictures[1], pictures[0]);
        EXPECT_EQ(pictures[2], pictures[0]);
        const std::vector<uint32_t>& px = pictures[1];
        // Under the darkening pass (alpha 128/255) the solid colour keeps
        // 127/255 of each channel: 48, 192, 144 and 255 to 24, 96, 72 and
        // 191 (the alpha 0.502 * 0.502 + 0.498).
        const uint32_t dark = p.stencil ? 0xBF186048u : solid;
        // The width is passed along because this target is wider than the fixture's, and the row
        // offset would otherwise be wrong.
        auto at = [&](unsigned x, unsigned y) { return At(px, x, y, kW); };
        EXPECT_EQ(at(101, 71), dark);
        EXPECT_EQ(at(103, 74), dark);
        // Column 100 lies left of the edge at 100.25 and column 104 right of the one at 103.25.
        // Row 70 lies above 70.5 and row 75 below 74.5, so the four checks enclose the rectangle.
        EXPECT_NE(at(100, 71), dark);
        EXPECT_NE(at(104, 71), dark);
        EXPECT_NE(at(101, 70), dark);
        EXPECT_NE(at(101, 75), dark);
        EXPECT_EQ(at(105, 80), dark);
        EXPECT_EQ(at(109, 81), dark);
        // Here the edges pass exactly through pixel centres: column 105 and row 80 belong to the
        // quad, column 110 and row 82 do not.
        EXPECT_NE(at(110, 80), dark);
        EXPECT_NE(at(105, 82), dark);
        // 3 * 4 + 5 * 2 = 22 pixels in the whole picture may have this colour, which rules out
        // stray pixels away from the edges checked above. It also relies on no textured pixel
        // ending up with the same value.
        EXPECT_EQ(std::count(px.begin(), px.end(), dark), 3 * 4 + 5 * 2);
    }
    // Puts back wide lanes, one thread and the states the paths changed, and then the fixture's
    // surfaces.
    mvd3d9::SetWidePixelLanes(true);
    mvd3d9::SetRasterThreads(dev, 1);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
    stageOps(D3DTOP_MODULATE);
    dev->SetRenderTarget(0, back);
    dev->SetDepthStencilSurface(depth);
    tex->Release();
    back->Release();
    depth->Release();
    ds->Release();
    rt->Release();
}

// The source is one size larger than the destination, so levels have to be matched by size and not
// by number: level 1 of the 8 x 8 chain is 4 x 4 and belongs in level 0 of the destination.
TEST_F(DeviceTest, UpdateTextureCopiesSystemMemoryLevels) {
    IDirect3DTexture9* sys = nullptr;
    IDirect3DTexture9* vid = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &vid, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    // Only the first texel of level 1 is written. Finding it at the first texel of the
    // destination's top level proves that the copy started from the right level.
    sys->LockRect(1, &lr, nullptr, 0);
    *static_cast<uint32_t*>(lr.pBits) = 0xFFABCDEF;
    sys->UnlockRect(1);
    ASSERT_EQ(dev->UpdateTexture(sys, vid), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    vid->GetSurfaceLevel(0, &level);
    IDirect3DSurface9* copy = nullptr;
    // The destination is in the default pool and not dynamic, so it cannot be locked itself. Its
    // level is copied to a system memory surface of the same size and format, which can.
    dev->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    EXPECT_EQ(dev->GetRenderTargetData(level, copy), D3D_OK);
    copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(*static_cast<uint32_t*>(lr.pBits), 0xFFABCDEFu);
    copy->UnlockRect();
    // The source has to be in system memory and the destination in the default pool, so the same
    // two textures the other way round are refused.
    EXPECT_EQ(dev->UpdateTexture(vid, sys), D3DERR_INVALIDCALL);
    copy->Release();
    level->Release();
    sys->Release();
    vid->Release();
}

} // namespace
