// Pictures drawn by the reference device, checked pixel by pixel.
#include "d3d9_fixture.h"

#include <cmath>
#include <limits>

using namespace d3d9test;

namespace {

// Draws small scenes through a Direct3D 9 device and compares single pixels of the result with
// values worked out beforehand. A typical test sets render, stage and sampler states, clears the
// target, draws with Quad or a primitive call, then takes the picture with ReadBack and picks
// pixels with At. Results that go through rounding are compared with Near, exact ones with
// EXPECT_EQ. Device state carries over from one case of a loop to the next, so a loop must set
// again whatever its previous pass changed. Resources made by a test are unbound from the device
// before they are released.
TEST_F(DeviceTest, NearerQuadWinsWhicheverIsDrawnFirst) {
    // A 2x2 texture, point sampled: the quads are textured and depth tested.
    const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    // The last two arguments are the bytes per row and the number of rows: two texels of four
    // bytes, twice.
    IDirect3DTexture9* tex = MakeTexture(2, 2, D3DFMT_A8R8G8B8, texels, 8, 2);
    dev->SetTexture(0, tex);
    struct Case {
        bool nearFirst;
    } cases[] = {{true}, {false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nearFirst ? "near first" : "far first");
        // Depth goes back to 1.0 for both orders. Without that the second case would start with
        // 0.25 and 0.75 already in the buffer, and the far quad would be rejected even where it
        // should show.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        // The quad is 32 pixels wide, so each texel covers 16 of them: pixel 20 lies in the first
        // column of texels and pixel 40 in the second. White vertices leave the texel colours
        // unchanged, which allows exact comparison.
        auto nearQuad = [&] { Quad(16, 16, 48, 48, 0.25f, 0xFFFFFFFF); };
        // Its texels are 32 pixels wide and multiplied by 0x80 / 255, so red 0xFF becomes 0x80 at
        // (4, 4) and white becomes 0x808080 at (60, 60).
        auto farQuad = [&] { Quad(0, 0, 64, 64, 0.75f, 0xFF808080); };
        if (c.nearFirst) {
            nearQuad();
            farQuad();
        } else {
            farQuad();
            nearQuad();
        }
        auto px = ReadBack();
        // Near quad: its four texel quarters at full colour.
        EXPECT_EQ(At(px, 20, 20), 0xFFFF0000u);
        EXPECT_EQ(At(px, 40, 20), 0xFF00FF00u);
        EXPECT_EQ(At(px, 20, 40), 0xFF0000FFu);
        EXPECT_EQ(At(px, 40, 40), 0xFFFFFFFFu);
        // Far quad around it, modulated by grey.
        EXPECT_TRUE(Near(At(px, 4, 4), 0xFF800000u)) << std::hex << At(px, 4, 4);
        EXPECT_TRUE(Near(At(px, 60, 60), 0xFF808080u)) << std::hex << At(px, 60, 60);
    }
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(DeviceTest, QuadEdgesFollowTheTopLeftRule) {
    // Two quads sharing an edge at x = 32 cover each pixel exactly once.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    // Adding source and destination turns coverage into brightness: a pixel hit by both quads
    // would read 0x808080 and a missed one 0x000000, so 0x404040 proves exactly one hit.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    Quad(0, 0, 32, 64, 0, 0xFF404040);
    Quad(32, 0, 64, 64, 0, 0xFF404040);
    auto px = ReadBack();
    // The shared edge is vertical, so every column is checked but only each seventh row.
    for (unsigned y = 0; y < kSize; y += 7)
        for (unsigned x = 0; x < kSize; ++x) ASSERT_EQ(At(px, x, y), 0xFF404040u) << x << "," << y;
}

TEST_F(DeviceTest, AlphaBlendingFactorsAndOperations) {
    // Channels are worked as fractions and clamped to 0..1. First case, red: 192 * 0.502 + 32 *
    // 0.498 = 112, or 0x70; alpha: 0.502 * 0.502 + 0.498 = 0.75, or 0xBF. Reverse subtract is
    // destination minus source, so red 32 - 192 clamps to 0, blue stays 0x20 and alpha is 255 -
    // 128 = 0x7F. Max ignores the factors and takes the larger value of each channel.
    struct Case {
        const char* name;
        DWORD src, dst, op;
        uint32_t expected; // destination 0xFF202020 (alpha 1), source 0x80C06000 (alpha 0.5)
        // Defaults to all four channels, so only a case about masking has to name it.
        DWORD writeMask = 0xF;
    } cases[] = {
        {"src alpha, inverse src alpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0xBF704010},
        {"one, one", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFFE08020},
        {"reverse subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0x7F000020},
        {"max", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, 0xFFC06020},
        {"zero, src colour", D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 0x80180C00},
        // s (1 - d) + d: 0.753 * 0.875 + 0.125, 0.376 * 0.875 + 0.125, 0.125; alpha 0.5 * 0 + 1.
        {"inverse dest colour, one", D3DBLEND_INVDESTCOLOR, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFFC87420},
        // s (1 - s) + d * 1 (dest alpha): 0.186 + 0.125, 0.235 + 0.125, 0.125; alpha 1.25 clamped.
        {"inverse src colour, dest alpha", D3DBLEND_INVSRCCOLOR, D3DBLEND_DESTALPHA, D3DBLENDOP_ADD, 0xFF4F5C20},
        // s * 0 + d * 0.5: 0.063 in colour, alpha 0.5.
        {"inverse dest alpha, src alpha", D3DBLEND_INVDESTALPHA, D3DBLEND_SRCALPHA, D3DBLENDOP_ADD, 0x80101010},
        // s d + d * 0: 0.094, 0.047, 0; alpha 0.5.
        {"dest colour, zero", D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x80180C00},
        // Red and alpha blended (0.878, 1.5 clamped), green and blue kept.
        {"one, one, red and alpha written", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFFE02020,
         D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA},
    };
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Alpha has to come from the vertex colour: the 0x80 in 0x80C06000 feeds the source alpha
    // factors and the alpha results in the table.
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Blending reads what is already in the target, so each case needs the same fresh
        // destination; otherwise it would blend onto the result of the one before.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1.0f, 0);
        dev->SetRenderState(D3DRS_SRCBLEND, c.src);
        dev->SetRenderState(D3DRS_DESTBLEND, c.dst);
        dev->SetRenderState(D3DRS_BLENDOP, c.op);
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, c.writeMask);
        Quad(0, 0, 64, 64, 0, 0x80C06000);
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        auto px = ReadBack();
        EXPECT_TRUE(Near(At(px, 10, 10), c.expected)) << std::hex << At(px, 10, 10);
    }
}

TEST_F(DeviceTest, ColourWriteMaskAndAlphaTest) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
    // With only red writable, a white quad over 0x102030 gives 0xFF2030: green and blue keep their
    // cleared values.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
    Quad(0, 0, 32, 64, 0, 0xFFFFFFFF);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    // Alpha test: 0x40 fails GREATER 0x80, 0xC0 passes.
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    // GREATER is strict, so a fragment with alpha exactly 0x80 would be rejected as well.
    dev->SetRenderState(D3DRS_ALPHAREF, 0x80);
    Quad(32, 0, 64, 32, 0, 0x4000FF00);
    Quad(32, 32, 64, 64, 0, 0xC000FF00);
    auto px = ReadBack();
    EXPECT_EQ(At(px, 5, 5), 0xFFFF2030u);
    EXPECT_EQ(At(px, 40, 10), 0xFF102030u);
    // Blending is not switched on here, so the alpha that passed the test is stored as drawn,
    // 0xC0, along with the colour.
    EXPECT_EQ(At(px, 40, 40), 0xC000FF00u);
}

TEST_F(DeviceTest, StencilIncrementThenEqualTest) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    // The stencil must start at 0, since the second pass compares against an absolute count.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
    // Pass 1: two overlapping quads increment the stencil, colour writes off.
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    // The first quad covers pixels 0 to 39 and the second 24 to 63 in both directions, so the
    // count reaches 2 only in the square from 24 to 39; the rest of each quad stays at 1.
    Quad(0, 0, 40, 40, 0, 0xFFFFFFFF);
    Quad(24, 24, 64, 64, 0, 0xFFFFFFFF);
    // Pass 2: only where the count is 2.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev->SetRenderState(D3DRS_STENCILREF, 2);
    // KEEP leaves the counts as they are, so the second pass only reads the stencil.
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    Quad(0, 0, 64, 64, 0, 0xFF00FF00);
    auto px = ReadBack();
    EXPECT_EQ(At(px, 30, 30), 0xFF00FF00u);
    EXPECT_EQ(At(px, 10, 10), 0xFF000000u);
    EXPECT_EQ(At(px, 50, 50), 0xFF000000u);
    // These two probes sit on the border of the overlap: column 39 is the last one the first quad
    // covers, and column 40 has a count of 1.
    EXPECT_EQ(At(px, 39, 24), 0xFF00FF00u);
    EXPECT_EQ(At(px, 40, 24), 0xFF000000u);
}

TEST_F(DeviceTest, StencilOperationsOnFailAndDepthFail) {
    // The stencil comparison puts the reference on the left: GREATER asks 9 > 5 and passes, so 5
    // becomes 6, while LESS asks 9 < 5 and fails, so the case named "zero" takes the fail
    // operation, KEEP, and stays at 5. Depth 0.75 against 0.5 passes the stencil test but fails
    // the depth test, giving 5 - 1 = 4. Inverting the eight bits of 5 gives 250.
    struct Case {
        const char* name;
        DWORD func, fail, zfail, pass;
        float z;          // quad depth; the buffer holds 0.5
        uint8_t expected; // stencil starts at 5, ref 9
    } cases[] = {
        {"replace on pass", D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_REPLACE, 0.25f, 9},
        {"decr on depth fail", D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECR, D3DSTENCILOP_KEEP, 0.75f, 4},
        {"invert on stencil fail", D3DCMP_NEVER, D3DSTENCILOP_INVERT, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0.25f, 250},
        {"zero", D3DCMP_LESS, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_ZERO, 0.25f, 5},
        {"incrsat", D3DCMP_GREATER, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_INCRSAT, 0.25f, 6},
    };
    // Read the stencil back through a second pass that draws where stencil == expected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets all three buffers, because the previous case has changed the stencil, may have
        // written its own depth, and left a white picture.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL | D3DCLEAR_ZBUFFER, 0xFF000000, 0.5f, 5);
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
        dev->SetRenderState(D3DRS_STENCILREF, 9);
        dev->SetRenderState(D3DRS_STENCILFUNC, c.func);
        dev->SetRenderState(D3DRS_STENCILFAIL, c.fail);
        dev->SetRenderState(D3DRS_STENCILZFAIL, c.zfail);
        dev->SetRenderState(D3DRS_STENCILPASS, c.pass);
        // The first quad may touch only stencil and depth. Were it to write its white, the final
        // check would pass whatever the stencil held.
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        Quad(0, 0, 64, 64, c.z, 0xFFFFFFFF);
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        // Depth testing goes off so that the second quad is decided by the stencil alone, whatever
        // depth the first one left.
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetRenderState(D3DRS_STENCILREF, c.expected);
        dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        // All three operations return to KEEP so that reading the stencil does not alter it. The
        // next pass of the loop sets them again from its case.
        dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
        dev->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
        dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
        Quad(0, 0, 64, 64, 0, 0xFFFFFFFF);
        // White can come only from the second quad, so it appears just where the stencil equals
        // the expected value.
        EXPECT_EQ(At(ReadBack(), 32, 32), 0xFFFFFFFFu);
    }
}

TEST_F(DeviceTest, ScissorAndViewportDepthRange) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // Right and bottom are exclusive: columns 8 to 23 are drawn and column 24 is not, which the
    // four probes below check at the corners.
    RECT sc = {8, 8, 24, 24};
    dev->SetScissorRect(&sc);
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    Quad(0, 0, 64, 64, 0.5f, 0xFFFF0000);
    // Left on, the scissor would also clip the draws of the second half, and those are probed at
    // (32, 32), outside the rectangle.
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    auto px = ReadBack();
    EXPECT_EQ(At(px, 8, 8), 0xFFFF0000u);
    EXPECT_EQ(At(px, 23, 23), 0xFFFF0000u);
    EXPECT_EQ(At(px, 24, 23), 0xFF000000u);
    EXPECT_EQ(At(px, 7, 8), 0xFF000000u);

    // Transformed vertices: depth maps into [MinZ, MaxZ]; a triangle at z=0
    // in a viewport starting at 0.6 loses against a quad at 0.5.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // This quad gives its depth directly in screen space, so 0.5 is stored and serves as the fixed
    // mark for both viewports below.
    Quad(0, 0, 64, 64, 0.5f, 0xFF0000FF);
    // Depth is MinZ + z * (MaxZ - MinZ), here 0.6 + 0 * 0.4 = 0.6, which is behind 0.5. With the
    // range 0 to 0.4 further down, the same triangle lands at 0 and wins.
    D3DVIEWPORT9 vp = {0, 0, 64, 64, 0.6f, 1.0f};
    ASSERT_EQ(dev->SetViewport(&vp), D3D_OK);
    // One oversized triangle covers the whole clip square from -1 to 1, so there is no inner edge
    // near the probed pixel. Its corners run clockwise on screen.
    struct V {
        float x, y, z;
        DWORD c;
    } tri[3] = {{-1, -1, 0, 0xFF00FF00}, {-1, 3, 0, 0xFF00FF00}, {3, -1, 0, 0xFF00FF00}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
    EXPECT_EQ(At(ReadBack(), 32, 32), 0xFF0000FFu);
    // The failed draw left colour and depth untouched, so the blue quad at 0.5 is still there to
    // be beaten without another clear.
    vp.MinZ = 0.0f;
    vp.MaxZ = 0.4f;
    dev->SetViewport(&vp);
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
    EXPECT_EQ(At(ReadBack(), 32, 32), 0xFF00FF00u);
    // 60 + 10 is 70, past the right edge of the 64-pixel target, and such a viewport has to be
    // refused.
    D3DVIEWPORT9 bad = {60, 0, 10, 10, 0, 1};
    EXPECT_EQ(dev->SetViewport(&bad), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, LockableDepthShowsDepthValues) {
    IDirect3DSurface9* ds = nullptr;
    // D16_LOCKABLE is used because the test reads and writes depth through LockRect, which
    // ordinary depth formats refuse, as the D24S8 surface at the end shows.
    ASSERT_EQ(dev->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &ds,
                                             nullptr),
              D3D_OK);
    dev->SetDepthStencilSurface(ds);
    dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    // Covers only the left half, so the right half still holds the cleared 1.0.
    Quad(0, 0, 32, 64, 0.5f, 0xFFFFFFFF);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(ds->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint16_t left, right;
    // Row 10, column 10, two bytes a pixel. The row offset uses Pitch, which may be larger than
    // the width in bytes.
    std::memcpy(&left, static_cast<uint8_t*>(lr.pBits) + 10 * lr.Pitch + 10 * 2, 2);
    std::memcpy(&right, static_cast<uint8_t*>(lr.pBits) + 10 * lr.Pitch + 50 * 2, 2);
    ds->UnlockRect();
    // Sixteen-bit depth scales by 65535: 0.5 * 65535 = 32767.5, rounded up to 32768, and 1.0 gives
    // 65535.
    EXPECT_EQ(left, 32768u);
    EXPECT_EQ(right, 65535u);
    // Written depth is tested against.
    ASSERT_EQ(ds->LockRect(&lr, nullptr, 0), D3D_OK);
    // Clears row by row, because bytes between the end of a row and the next Pitch are not pixels.
    for (UINT y = 0; y < kSize; ++y) std::memset(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, 0, kSize * 2);
    ds->UnlockRect();
    // Only the colour is cleared. Clearing depth too would wipe out the zeros just written by
    // hand, and the quad at 0.25 has to lose against those.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    Quad(0, 0, 64, 64, 0.25f, 0xFFFFFFFF);
    EXPECT_EQ(At(ReadBack(), 40, 40), 0xFF000000u);
    IDirect3DSurface9* d24 = nullptr;
    ASSERT_EQ(dev->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &d24, nullptr), D3D_OK);
    EXPECT_EQ(d24->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
    d24->Release();
    // The device lets go of the surface before the test drops its own reference.
    dev->SetDepthStencilSurface(nullptr);
    ds->Release();
}

TEST_F(DeviceTest, CullModesAndIndexedDrawWithBaseVertex) {
    // Vertex buffer with a junk vertex first; indices are relative to base vertex 1.
    TLVertex verts[5] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0},
                         {-0.5f, -0.5f, 0, 1, 0xFFFF00FF, 0, 0},
                         {63.5f, -0.5f, 0, 1, 0xFFFF00FF, 0, 0},
                         {-0.5f, 63.5f, 0, 1, 0xFFFF00FF, 0, 0},
                         {63.5f, 63.5f, 0, 1, 0xFFFF00FF, 0, 0}};
    // The corners above sit at -0.5 and 63.5 because Direct3D 9 has pixel centres at whole
    // coordinates; the quad thus encloses the centres 0 to 63 exactly.
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(sizeof verts, D3DUSAGE_WRITEONLY, kTLFVF, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* p;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, verts, sizeof verts);
    vb->Unlock();
    // With the base vertex added, 0 to 3 name vertices 1 to 4: top left, top right, bottom left,
    // bottom right. The junk vertex 0 is never reached.
    const WORD idx[6] = {0, 1, 2, 2, 1, 3}; // both clockwise on screen
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(dev->CreateIndexBuffer(sizeof idx, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, idx, sizeof idx);
    ib->Unlock();
    dev->SetStreamSource(0, vb, 0, sizeof(TLVertex));
    dev->SetIndices(ib);
    // The cull mode names the winding to be thrown away, so CCW keeps these clockwise triangles
    // and CW removes them.
    struct Case {
        DWORD cull;
        bool drawn;
    } cases[] = {{D3DCULL_NONE, true}, {D3DCULL_CCW, true}, {D3DCULL_CW, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cull);
        // The cleared black is what the culled case must still show, so the magenta of the earlier
        // cases has to go first.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        dev->SetRenderState(D3DRS_CULLMODE, c.cull);
        // In order: base vertex 1, lowest index 0, 4 vertices in range, first index 0, 2
        // triangles.
        ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3D_OK);
        auto px = ReadBack();
        EXPECT_EQ(At(px, 5, 60), c.drawn ? 0xFFFF00FFu : 0xFF000000u);
        EXPECT_EQ(At(px, 60, 5), c.drawn ? 0xFFFF00FFu : 0xFF000000u);
    }
    // Index range beyond the index buffer is refused.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 2), D3DERR_INVALIDCALL);
    dev->SetStreamSource(0, nullptr, 0, 0);
    dev->SetIndices(nullptr);
    vb->Release();
    ib->Release();
}

TEST_F(DeviceTest, ThirtyTwoBitIndicesFarApart) {
    // Three vertices at the start, middle and end of a large buffer.
    const UINT count = 100001;
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(count * sizeof(TLVertex), 0, kTLFVF, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    TLVertex* v = nullptr;
    vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
    // Only these three vertices are filled in. The rest of the buffer is never referenced by the
    // index list.
    v[0] = {-0.5f, -0.5f, 0, 1, 0xFF00FFFF, 0, 0};
    v[50000] = {63.5f, -0.5f, 0, 1, 0xFF00FFFF, 0, 0};
    v[100000] = {-0.5f, 63.5f, 0, 1, 0xFF00FFFF, 0, 0};
    vb->Unlock();
    const DWORD idx[3] = {0, 50000, 100000};
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(dev->CreateIndexBuffer(sizeof idx, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    void* p;
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, idx, sizeof idx);
    ib->Unlock();
    dev->SetStreamSource(0, vb, 0, sizeof(TLVertex));
    dev->SetIndices(ib);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    // The vertex range passed is the whole buffer, as the indices run from its first vertex to its
    // last.
    ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, count, 0, 1), D3D_OK);
    auto px = ReadBack();
    EXPECT_EQ(At(px, 5, 5), 0xFF00FFFFu);
    // The triangle fills only the upper left half, so the opposite corner must keep the clear
    // colour.
    EXPECT_EQ(At(px, 60, 60), 0xFF000000u);
    // Non-indexed draws must stay inside the buffer.
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, count - 2, 1), D3DERR_INVALIDCALL);
    dev->SetStreamSource(0, nullptr, 0, 0);
    dev->SetIndices(nullptr);
    vb->Release();
    ib->Release();
}

TEST_F(DeviceTest, DXT1BlocksDecodeWhenSampled) {
    // Each texel has a two-bit index, so 0x55555555 is index 1 throughout and 0xAAAAAAAA index 2.
    // When c0 > c1 the block has four colours and index 2 is two thirds c0 plus one third c1: red
    // 170, blue 85, or 0xAA0055. When c0 <= c1, as in the last case, index 3 is transparent, and
    // the green of the clear shows through.
    struct Case {
        const char* name;
        uint16_t c0, c1;
        uint32_t indices;
        uint32_t expected; // after point sampling onto an opaque blue background with alpha blending
    } cases[] = {
        {"colour 0", 0xF800, 0x001F, 0x00000000, 0xFFFF0000},
        {"colour 1", 0xF800, 0x001F, 0x55555555, 0xFF0000FF},
        {"two thirds", 0xF800, 0x001F, 0xAAAAAAAA, 0xFFAA0055},
        {"three-colour block, index 3 transparent", 0x001F, 0xF800, 0xFFFFFFFF, 0xFF00FF00},
    };
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Blending by source alpha makes a transparent texel visible in the test: alpha 0 keeps the
    // destination, alpha 1 replaces it.
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t block[8];
        // A block is laid out as the two 16-bit end colours followed by 32 bits of indices, eight
        // bytes for 4x4 texels. That is why the texture is passed as one row of 8 bytes.
        std::memcpy(block, &c.c0, 2);
        std::memcpy(block + 2, &c.c1, 2);
        std::memcpy(block + 4, &c.indices, 4);
        IDirect3DTexture9* tex = MakeTexture(4, 4, D3DFMT_DXT1, block, 8, 1);
        dev->SetTexture(0, tex);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
        Quad(0, 0, 64, 64, 0, 0xFFFFFFFF);
        // A tolerance of 3 leaves room for rounding when the 5- and 6-bit channels are widened and
        // interpolated.
        EXPECT_TRUE(Near(At(ReadBack(), 20, 20), c.expected, 3)) << std::hex << At(ReadBack(), 20, 20);
        dev->SetTexture(0, nullptr);
        tex->Release();
    }
}

TEST_F(DeviceTest, SamplerAddressingAndFiltering) {
    // A 2x1 texture, black then white, stretched so that u runs from -1 to 3.
    const uint32_t texels[2] = {0xFF000000, 0xFFFFFFFF};
    IDirect3DTexture9* tex = MakeTexture(2, 1, D3DFMT_A8R8G8B8, texels, 8, 1);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    // The texture is two texels wide, so u below 0.5 is black and above it white. Wrap turns 1.25
    // into 0.25, black; mirror folds it back to 0.75, white. Clamp holds 2.5 at the last texel and
    // -0.5 at the first. Linear at 0.5 lies midway between the two texel centres and gives 127.5.
    struct Case {
        const char* name;
        DWORD address, filter;
        float u;          // texture coordinate at the probed pixel
        uint8_t expected; // red channel
    } cases[] = {
        {"wrap", D3DTADDRESS_WRAP, D3DTEXF_POINT, 1.25f, 0},
        {"wrap upper", D3DTADDRESS_WRAP, D3DTEXF_POINT, 1.75f, 255},
        {"clamp", D3DTADDRESS_CLAMP, D3DTEXF_POINT, 2.5f, 255},
        {"clamp below", D3DTADDRESS_CLAMP, D3DTEXF_POINT, -0.5f, 0},
        {"mirror", D3DTADDRESS_MIRROR, D3DTEXF_POINT, 1.25f, 255},
        {"border", D3DTADDRESS_BORDER, D3DTEXF_POINT, 2.5f, 0x80},
        {"linear midway", D3DTADDRESS_CLAMP, D3DTEXF_LINEAR, 0.5f, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetSamplerState(0, D3DSAMP_ADDRESSU, c.address);
        dev->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF808080);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
        // Both filters are set alike, so it does not matter whether the device treats the constant
        // coordinate as magnified or minified.
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
        // One quad per case with a constant coordinate: u0 == u1.
        Quad(0, 0, 64, 64, 0, 0xFFFFFFFF, c.u, 0.5f, c.u, 0.5f);
        uint32_t px = At(ReadBack(), 32, 32);
        EXPECT_NEAR(int((px >> 16) & 255), int(c.expected), 2) << std::hex << px;
    }
    dev->SetTexture(0, nullptr);
    tex->Release();
}

// Coordinates from vertex bytes can be anything. Past int's range or NaN,
// every filter and texture kind addresses as the wide lanes do (INT_MIN:
// the first texel when clamped) instead of converting them to int, and a
// NaN bias selects the base level.
TEST_F(DeviceTest, NonFiniteAndHugeCoordinatesAddressTheFirstTexelWhenClamped) {
    // Black first and white second: a coordinate that is clamped to the wrong end shows up as
    // white.
    const uint32_t texels[2] = {0xFF000000, 0xFFFFFFFF};
    IDirect3DTexture9* flat = MakeTexture(2, 1, D3DFMT_A8R8G8B8, texels, 8, 1);
    IDirect3DVolumeTexture9* vol = nullptr;
    ASSERT_EQ(dev->CreateVolumeTexture(2, 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &vol, nullptr), D3D_OK);
    D3DLOCKED_BOX box;
    ASSERT_EQ(vol->LockBox(0, &box, nullptr, 0), D3D_OK);
    // Every row of both slices gets the same pair, so the colour depends on u alone and the volume
    // can share the expected value with the flat texture.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            std::memcpy(static_cast<uint8_t*>(box.pBits) + z * box.SlicePitch + y * box.RowPitch, texels, 8);
    vol->UnlockBox(0);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    // The vertices carry no colour, so the stage passes the texel through by itself, without
    // modulation.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    for (D3DSAMPLERSTATETYPE address : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW})
        dev->SetSamplerState(0, address, D3DTADDRESS_CLAMP);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One layout serves both kinds of texture. For the flat one the format declares two
    // coordinates and the stride of sizeof(V) steps over the unused w.
    struct V {
        float x, y, z, rhw, u, v, w;
    };
    for (bool volume : {false, true}) {
        dev->SetTexture(0, volume ? static_cast<IDirect3DBaseTexture9*>(vol) : flat);
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | (volume ? D3DFVF_TEXCOORDSIZE3(0) : D3DFVF_TEXCOORDSIZE2(0)));
        for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR})
            for (float c : {nan, 1e20f, -1e20f, 3e9f}) {
                SCOPED_TRACE(testing::Message() << (volume ? "volume " : "2D ") << filter << " " << c);
                dev->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
                dev->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
                // Green is in neither texture, so a draw that leaves the pixel alone cannot pass
                // for a black texel.
                dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
                V v[4] = {{-0.5f, -0.5f, 0, 1, c, c, c}, {63.5f, -0.5f, 0, 1, c, c, c},
                          {-0.5f, 63.5f, 0, 1, c, c, c}, {63.5f, 63.5f, 0, 1, c, c, c}};
                ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
                const uint32_t px = At(ReadBack(), 32, 32);
                // A NaN weight blends to no defined colour; a point sample is exact.
                if (filter == D3DTEXF_POINT || c == c) {
                    // Black is expected even for the large positive values: they lie past int's
                    // range, become INT_MIN and clamp to the first texel, not the last. Only the
                    // linear filter with NaN goes unchecked, as c == c is false for NaN alone.
                    EXPECT_EQ(px, 0xFF000000u) << std::hex << px;
                }
            }
    }
    // A NaN bias with a linear mip filter on a mipmapped texture.
    IDirect3DTexture9* mipped = nullptr;
    // A level count of 0 asks for the full chain, here 4x4, 2x2 and 1x1.
    ASSERT_EQ(dev->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mipped, nullptr), D3D_OK);
    for (UINT l = 0; l < mipped->GetLevelCount(); ++l) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(mipped->LockRect(l, &lr, nullptr, 0), D3D_OK);
        D3DSURFACE_DESC d;
        mipped->GetLevelDesc(l, &d);
        // Only the base level is red, so choosing or mixing in another level would bring blue into
        // the pixel.
        const uint32_t colour = l == 0 ? 0xFFFF0000u : 0xFF0000FFu;
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &colour, 4);
        mipped->UnlockRect(l);
    }
    dev->SetTexture(0, mipped);
    dev->SetFVF(kTLFVF);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    float bias = nan;
    DWORD bits;
    // The state takes the bit pattern of the float in a DWORD. A plain conversion would pass a
    // different number, and for NaN it has no defined result.
    std::memcpy(&bits, &bias, 4);
    dev->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bits);
    Quad(0, 0, 64, 64, 0, 0xFFFFFFFF);
    EXPECT_EQ(At(ReadBack(), 32, 32), 0xFFFF0000u);
    // Bias and mip filter are put back once the NaN case has been drawn.
    dev->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    dev->SetTexture(0, nullptr);
    mipped->Release();
    vol->Release();
    flat->Release();
}

TEST_F(DeviceTest, MipLevelFollowsMinification) {
    // Levels 0 (16x16) and 2 (4x4) filled with different colours; a 4x4-pixel quad
    // showing the whole texture samples level 2.
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    // The chain is 16, 8, 4, 2 and 1 texels wide.
    EXPECT_EQ(tex->GetLevelCount(), 5u);
    const uint32_t colors[5] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF};
    for (UINT l = 0; l < 5; ++l) {
        D3DSURFACE_DESC d;
        tex->GetLevelDesc(l, &d);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(tex->LockRect(l, &lr, nullptr, 0), D3D_OK);
        // Rows are tightly packed at each level, down to 4 bytes for the 1x1 level.
        EXPECT_EQ(lr.Pitch, INT(d.Width * 4));
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &colors[l], 4);
        tex->UnlockRect(l);
    }
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    // A point mip filter picks one level whole, so the pixel shows that level's exact colour with
    // nothing mixed in from its neighbours.
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // Sixteen texels over 4 pixels is a step of 4 texels a pixel, and log2(4) = 2. The next quad
    // spreads the same texels over 16 pixels, a step of 1, which is level 0.
    Quad(0, 0, 4, 4, 0, 0xFFFFFFFF);
    Quad(16, 16, 32, 32, 0, 0xFFFFFFFF);
    auto px = ReadBack();
    EXPECT_EQ(At(px, 1, 1), colors[2]);
    EXPECT_EQ(At(px, 20, 20), colors[0]);
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(DeviceTest, FixedFunctionLighting) {
    struct Vtx {
        float x, y, z, nx, ny, nz;
    };
    // The vector to the light is (0, 0, -1), so normal z -1 gives N.L = 1 and red 0.75 * 255 + 64
    // = 255, with green and blue at the ambient 64, or 0x40. Normal z +1 gives N.L = -1, which
    // counts as 0 and leaves ambient only.
    struct Case {
        const char* name;
        float nz;          // normal z of the triangle; the light shines down +z
        uint32_t expected; // diffuse 0.75 red light on a white material plus 0.25 grey ambient
    } cases[] = {
        {"facing the light", -1, 0xFFFF4040},
        {"facing away", 1, 0xFF404040},
    };
    dev->SetRenderState(D3DRS_LIGHTING, TRUE);
    dev->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    // The zeroed structure leaves emissive and specular at nothing. The vertices have no colour of
    // their own, so these material values are the ones lit.
    D3DMATERIAL9 m = {};
    m.Diffuse = {1, 1, 1, 1};
    m.Ambient = {1, 1, 1, 1};
    dev->SetMaterial(&m);
    D3DLIGHT9 l = {};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {0.75f, 0, 0, 1};
    l.Direction = {0, 0, 1};
    ASSERT_EQ(dev->SetLight(0, &l), D3D_OK);
    ASSERT_EQ(dev->LightEnable(0, TRUE), D3D_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        Vtx tri[3] = {{-1, -1, 0.5f, 0, 0, c.nz}, {-1, 3, 0.5f, 0, 0, c.nz}, {3, -1, 0.5f, 0, 0, c.nz}};
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Vtx)), D3D_OK);
        EXPECT_TRUE(Near(At(ReadBack(), 32, 32), c.expected)) << std::hex << At(ReadBack(), 32, 32);
    }
    // A point light out of range leaves only the ambient term.
    dev->LightEnable(0, FALSE);
    l.Type = D3DLIGHT_POINT;
    l.Position = {0, 0, -1};
    // The triangle lies at z 0.5 and the light at z -1, so they are at least 1.5 apart, three
    // times the range. The normals face the light, which leaves range as the reason for the
    // missing red.
    l.Range = 0.5f;
    l.Attenuation0 = 1;
    dev->SetLight(1, &l);
    dev->LightEnable(1, TRUE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    Vtx tri[3] = {{-1, -1, 0.5f, 0, 0, -1}, {-1, 3, 0.5f, 0, 0, -1}, {3, -1, 0.5f, 0, 0, -1}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Vtx));
    EXPECT_TRUE(Near(At(ReadBack(), 32, 32), 0xFF404040u));
}

TEST_F(DeviceTest, NormalsFollowTheNormalizeSwitchAndTheInverseTransposeOfTheWorld) {
    struct Vtx {
        float x, y, z, nx, ny, nz;
        DWORD c;
    };
    // Light along (0, -0.6, 0.8): L = (0, 0.6, -0.8); ambient 0.1, diffuse 1; vertex
    // colour 200 as ambient and diffuse material. Expected = 200 * (0.1 + N.L), worked by hand.
    struct Case {
        const char* name;
        BOOL normalize;
        float sx, sy, sz; // world scale
        float nx, ny, nz; // object-space normal
        unsigned expected;
    } cases[] = {
        {"short normal kept short", FALSE, 1, 1, 1, 0, 0, -0.25f, 60},      // N.L = 0.2
        {"short normal renormalised", TRUE, 1, 1, 1, 0, 0, -0.25f, 180},    // N.L = 0.8
        {"non-uniform world, renormalised", TRUE, 1, 4, 1, 0, 0.7071f, -0.7071f, 204}, // (0,.2425,-.9701): .9216
        {"non-uniform world, not renormalised", FALSE, 1, 4, 1, 0, 0.7071f, -0.7071f, 154}, // (0,.1768,-.7071): .6718
        {"uniform scale shortens the normal", FALSE, 2, 2, 2, 0, 0, -1, 100}, // (0,0,-.5): .4
    };
    dev->SetRenderState(D3DRS_LIGHTING, TRUE);
    // Global ambient is off, so the 0.1 in the sum comes only from the light's own ambient colour.
    dev->SetRenderState(D3DRS_AMBIENT, 0);
    dev->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    dev->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    dev->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    // With the material all zero, light is seen only if the vertex colour really is used as the
    // source.
    D3DMATERIAL9 m = {};
    dev->SetMaterial(&m);
    D3DLIGHT9 l = {};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1, 1, 1, 1};
    l.Ambient = {0.1f, 0.1f, 0.1f, 1};
    // The direction has length 1 (0.36 + 0.64), so it adds no factor of its own to N.L.
    l.Direction = {0, -0.6f, 0.8f};
    ASSERT_EQ(dev->SetLight(0, &l), D3D_OK);
    ASSERT_EQ(dev->LightEnable(0, TRUE), D3D_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetRenderState(D3DRS_NORMALIZENORMALS, c.normalize);
        D3DMATRIX world = {};
        world._11 = c.sx;
        world._22 = c.sy;
        world._33 = c.sz;
        world._44 = 1;
        dev->SetTransform(D3DTS_WORLD, &world);
        // Normal, colour and light direction are the same at all three corners, so the triangle is
        // evenly lit and the centre pixel stands for it. Under each of the scales the triangle
        // still covers that pixel.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        // Positions stay inside the depth range whatever the scale (z 0.2 * 2 at most).
        Vtx tri[3] = {{-1, -1, 0.2f, c.nx, c.ny, c.nz, 0xFFC8C8C8},
                      {-1, 3, 0.2f, c.nx, c.ny, c.nz, 0xFFC8C8C8},
                      {3, -1, 0.2f, c.nx, c.ny, c.nz, 0xFFC8C8C8}};
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Vtx)), D3D_OK);
        // The expected grey is copied into red, green and blue under full alpha.
        uint32_t want = 0xFF000000u | c.expected << 16 | c.expected << 8 | c.expected;
        uint32_t got = At(ReadBack(), 32, 32);
        EXPECT_TRUE(Near(got, want, 1)) << std::hex << got;
    }
}

TEST_F(DeviceTest, LinearVertexFog) {
    struct Vtx {
        float x, y, z;
        DWORD c;
    } tri[3] = {{-1, -1, 0.5f, 0xFFFFFFFF}, {-1, 3, 0.5f, 0xFFFFFFFF}, {3, -1, 0.5f, 0xFFFFFFFF}};
    // Eye depth 0.5 between fog start 0 and end 1: half fog colour.
    dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF000000);
    dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    // The fog limits are floats handed over as raw bits in a DWORD. Converted as numbers, 1.0
    // would arrive as the integer 1, which read as a float is almost zero.
    float start = 0, end = 1;
    dev->SetRenderState(D3DRS_FOGSTART, *reinterpret_cast<DWORD*>(&start));
    dev->SetRenderState(D3DRS_FOGEND, *reinterpret_cast<DWORD*>(&end));
    // A blue clear differs from both the white triangle and the black fog, so a missing draw
    // cannot look like the expected grey, 0.5 * 255 = 127.5.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0);
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Vtx));
    EXPECT_TRUE(Near(At(ReadBack(), 32, 32), 0xFF808080u)) << std::hex << At(ReadBack(), 32, 32);
}

TEST_F(DeviceTest, CubeFaceRenderTargetIsSampledByDirection) {
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(dev->CreateCubeTexture(16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube, nullptr),
              D3D_OK);
    const DWORD faceColors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
    IDirect3DSurface9* bb = nullptr;
    // GetRenderTarget hands out a reference. It is kept while the faces are bound and released
    // once the back buffer has been set again.
    dev->GetRenderTarget(0, &bb);
    for (int f = 0; f < 6; ++f) {
        IDirect3DSurface9* face = nullptr;
        ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(f), 0, &face), D3D_OK);
        ASSERT_EQ(dev->SetRenderTarget(0, face), D3D_OK);
        // Only colour is cleared here, so no depth surface is needed for the 16x16 faces. None is
        // bound again later, and the sampling draws run with depth testing off.
        dev->SetDepthStencilSurface(nullptr);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, faceColors[f], 1.0f, 0);
        face->Release();
    }
    // Setting the target also resets the viewport to its full size. The last face left it at
    // 16x16, which would clip the draws away from pixel (32, 32).
    dev->SetRenderTarget(0, bb);
    bb->Release();
    dev->SetTexture(0, cube);
    struct V {
        float x, y, z, rhw;
        float dx, dy, dz;
    };
    // The axis with the largest magnitude and its sign choose the face, in the order +X, -X, +Y,
    // -Y, +Z, -Z. For example (0.2, 0.3, -1) is led by -Z, face 5; the smaller components only
    // move the point within the face.
    struct Case {
        float dir[3];
        int face;
    } cases[] = {{{1, 0.1f, 0.2f}, 0}, {{-1, 0, 0}, 1}, {{0, 1, 0}, 2}, {{0.1f, -1, 0}, 3}, {{0, 0, 1}, 4},
                 {{0.2f, 0.3f, -1}, 5}};
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        V v[4];
        float xy[4][2] = {{-0.5f, -0.5f}, {63.5f, -0.5f}, {-0.5f, 63.5f}, {63.5f, 63.5f}};
        for (int i = 0; i < 4; ++i) v[i] = {xy[i][0], xy[i][1], 0, 1, c.dir[0], c.dir[1], c.dir[2]};
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
        // Each face has one flat colour, so the check depends on the choice of face and not on the
        // texel.
        EXPECT_EQ(At(ReadBack(), 32, 32), faceColors[c.face]);
    }
    dev->SetTexture(0, nullptr);
    cube->Release();
}

TEST_F(DeviceTest, OcclusionQueryCountsVisiblePixels) {
    IDirect3DQuery9* q = nullptr;
    ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
    // An occlusion result is one DWORD, the type the counts are read into below.
    EXPECT_EQ(q->GetDataSize(), 4u);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // A wall over the left half at depth 0.2.
    Quad(0, 0, 32, 64, 0.2f, 0xFF808080);
    // The wall spans columns 0 to 31. The box from 24 to 40 has columns 32 to 39 in the open, 8 *
    // 16 = 128 pixels, and the one at depth 0.1 passes in front of 0.2 with all 64.
    struct Case {
        const char* name;
        float x0, y0, x1, y1, z;
        DWORD expected;
    } cases[] = {
        {"box behind the wall", 8, 8, 24, 24, 0.5f, 0},
        {"visible box", 40, 8, 56, 24, 0.5f, 16 * 16},
        {"box half behind the wall", 24, 40, 40, 56, 0.5f, 8 * 16},
        {"box in front of the wall", 8, 40, 16, 48, 0.1f, 8 * 8},
    };
    // The boxes write neither colour nor depth, so each is measured against the wall alone and not
    // against the boxes before it. Pixels that pass the depth test count all the same.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(q->Issue(D3DISSUE_BEGIN), D3D_OK);
        Quad(c.x0, c.y0, c.x1, c.y1, c.z, 0xFFFFFFFF);
        ASSERT_EQ(q->Issue(D3DISSUE_END), D3D_OK);
        // A preset that matches no expected count, so a GetData that reports success without
        // writing is caught.
        DWORD pixels = 0xDEADBEEF;
        // Not ready until the work is done; the flush flag makes it ready.
        EXPECT_EQ(q->GetData(&pixels, sizeof pixels, 0), S_FALSE);
        EXPECT_EQ(q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH), S_OK);
        EXPECT_EQ(pixels, c.expected);
    }
    // A result held back: not ready even when flushed, as often as asked.
    ASSERT_EQ(q->Issue(D3DISSUE_BEGIN), D3D_OK);
    Quad(40, 8, 56, 24, 0.5f, 0xFFFFFFFF);
    ASSERT_EQ(q->Issue(D3DISSUE_END), D3D_OK);
    // The next three GetData calls answer S_FALSE. The fourth gets through and finds the count
    // intact, 16 * 16 = 256.
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::QueryGetData, 3, S_FALSE);
    DWORD pixels = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH), S_FALSE);
    EXPECT_EQ(q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH), S_OK);
    EXPECT_EQ(pixels, 256u);
    // This comes last because the device is lost from here on. Even a result that was already
    // available is then answered with D3DERR_DEVICELOST.
    mvd3d9::ForceDeviceLost(dev);
    EXPECT_EQ(q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH), D3DERR_DEVICELOST);
    q->Release();
}

TEST_F(DeviceTest, FourRenderTargetsWrittenAtOnceByFixedFunction) {
    // Without a pixel program each bound target receives the stage result.
    const D3DFORMAT formats[3] = {D3DFMT_A16B16G16R16F, D3DFMT_R32F, D3DFMT_A2R10G10B10};
    IDirect3DSurface9* rts[3];
    for (int i = 0; i < 3; ++i) {
        // The surfaces are created lockable (the TRUE argument) so that they can be read directly
        // with LockRect. Slot 0 stays with the back buffer, hence i + 1.
        ASSERT_EQ(dev->CreateRenderTarget(kSize, kSize, formats[i], D3DMULTISAMPLE_NONE, 0, TRUE, &rts[i], nullptr),
                  D3D_OK);
        ASSERT_EQ(dev->SetRenderTarget(DWORD(i + 1), rts[i]), D3D_OK);
    }
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    // Clears the bound targets to zero, so a channel masked out later reads as 0.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
    // The suffix 3 is the target's slot, which holds rts[2]; the other slots keep their own write
    // masks.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE3, D3DCOLORWRITEENABLE_RED);
    Quad(0, 0, 64, 64, 0, 0xFF336699);
    EXPECT_EQ(At(ReadBack(), 7, 7), 0xFF336699u);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(rts[0]->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint16_t half[4];
    // Four half floats make 8 bytes a pixel. 0.2 is 1.6 * 2^-3: the exponent bits give 0x3000 and
    // .6 * 1024 = 614, or 0x266, makes 0x3266.
    std::memcpy(half, static_cast<uint8_t*>(lr.pBits) + 7 * lr.Pitch + 7 * 8, 8);
    rts[0]->UnlockRect();
    EXPECT_EQ(half[0], 0x3266u); // 0x33/255 = 0.2 as a half
    EXPECT_EQ(half[3], 0x3C00u); // 1.0
    ASSERT_EQ(rts[1]->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    float r;
    std::memcpy(&r, static_cast<uint8_t*>(lr.pBits) + 7 * lr.Pitch + 7 * 4, 4);
    rts[1]->UnlockRect();
    EXPECT_FLOAT_EQ(r, 0x33 / 255.0f);
    ASSERT_EQ(rts[2]->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t packed;
    std::memcpy(&packed, static_cast<uint8_t*>(lr.pBits) + 7 * lr.Pitch + 7 * 4, 4);
    rts[2]->UnlockRect();
    // Red sits in bits 20 to 29 of A2R10G10B10, and 0.2 * 1023 = 204.6 rounds to 205. Green, blue
    // and alpha stay at the cleared 0.
    EXPECT_EQ(packed, 205u << 20); // red only: the write mask of the fourth target
    for (int i = 0; i < 3; ++i) {
        // Each extra slot is emptied before its surface is released, which also leaves the device
        // with a single target.
        dev->SetRenderTarget(DWORD(i + 1), nullptr);
        rts[i]->Release();
    }
}

} // namespace
