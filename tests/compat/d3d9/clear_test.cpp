// Clears of a whole target are held as their value and stored only when
// something reads or draws into the target: a held clear must never be lost,
// applied early or applied late, whichever way the target is read.
#include "d3d9_fixture.h"

using namespace d3d9test;

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// A picture of one colour with a rectangle [x0,x1) x [y0,y1) of another.
std::vector<uint32_t> Picture(uint32_t outside, uint32_t inside, unsigned x0, unsigned y0, unsigned x1, unsigned y1,
                              unsigned w = DeviceTest::kSize, unsigned h = DeviceTest::kSize) {
    std::vector<uint32_t> px(size_t(w) * h, outside);
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = x0; x < x1; ++x) px[size_t(y) * w + x] = inside;
    return px;
}

class ClearTest : public DeviceTest {
protected:
    // As Quad, but leaving the state alone: the next draw may reuse this one's raster state.
    void SameStateQuad(float x0, float y0, float x1, float y1, float z, DWORD color) {
        TLVertex v[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1, color, 0, 0},
                         {x1 - 0.5f, y0 - 0.5f, z, 1, color, 1, 0},
                         {x0 - 0.5f, y1 - 0.5f, z, 1, color, 0, 1},
                         {x1 - 0.5f, y1 - 0.5f, z, 1, color, 1, 1}};
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
    }
    IDirect3DSurface9* BackBuffer() {
        IDirect3DSurface9* bb = nullptr;
        EXPECT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
        return bb;
    }
    // Depth values of a lockable depth surface, as floats.
    std::vector<float> Depths(IDirect3DSurface9* ds) {
        D3DSURFACE_DESC d;
        ds->GetDesc(&d);
        D3DLOCKED_RECT lr;
        std::vector<float> out(size_t(d.Width) * d.Height);
        EXPECT_EQ(ds->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[size_t(y) * d.Width], static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch,
                        size_t(d.Width) * 4);
        ds->UnlockRect();
        return out;
    }
};

TEST_F(ClearTest, HeldClearReadsBackThroughEveryPath) {
    // Lock of a lockable target, copy to system memory, StretchRect, the
    // texel read-back and Present all see the cleared colour.
    IDirect3DSurface9* rt = nullptr;
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &copy, nullptr),
              D3D_OK);
    IDirect3DSurface9* bb = BackBuffer();
    dev->SetRenderTarget(0, rt);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80336699, 1, 0), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t first, last;
    std::memcpy(&first, lr.pBits, 4);
    std::memcpy(&last, static_cast<uint8_t*>(lr.pBits) + 63 * lr.Pitch + 63 * 4, 4);
    rt->UnlockRect();
    EXPECT_EQ(first, 0x80336699u);
    EXPECT_EQ(last, 0x80336699u);

    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1, 0), D3D_OK);
    EXPECT_EQ(Read(rt), Picture(0xFF204060, 0, 0, 0, 0, 0));
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0), D3D_OK);
    ASSERT_EQ(dev->StretchRect(rt, nullptr, copy, nullptr, D3DTEXF_POINT), D3D_OK);
    EXPECT_EQ(Read(copy), Picture(0xFF102030, 0, 0, 0, 0, 0));
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0), D3D_OK);
    std::vector<float> rgba(size_t(kSize) * kSize * 4);
    ASSERT_EQ(mvd3d9::ReadSurfaceTexels(rt, rgba.data()), D3D_OK);
    EXPECT_EQ(rgba[0], 0.0f);
    EXPECT_EQ(rgba[1], 1.0f);
    EXPECT_EQ(rgba[rgba.size() - 1], 1.0f);

    // Into a held destination, a smaller copy keeps the clear around it.
    dev->SetRenderTarget(0, copy);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1, 0), D3D_OK);
    RECT part = {8, 16, 24, 40};
    ASSERT_EQ(dev->StretchRect(rt, &part, copy, &part, D3DTEXF_POINT), D3D_OK);
    EXPECT_EQ(Read(copy), Picture(kBlue, kGreen, 8, 16, 24, 40));
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1, 0), D3D_OK);
    ASSERT_EQ(dev->ColorFill(copy, &part, kRed), D3D_OK);
    EXPECT_EQ(Read(copy), Picture(kBlue, kRed, 8, 16, 24, 40));

    dev->SetRenderTarget(0, bb);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00804020, 1, 0), D3D_OK);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    IDirect3DSurface9* front = nullptr;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->GetFrontBufferData(0, front), D3D_OK);
    ASSERT_EQ(front->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::memcpy(&first, lr.pBits, 4);
    std::memcpy(&last, static_cast<uint8_t*>(lr.pBits) + 63 * lr.Pitch + 63 * 4, 4);
    front->UnlockRect();
    EXPECT_EQ(first, 0xFF804020u);
    EXPECT_EQ(last, 0xFF804020u);
    // Present leaves the back buffer as it was.
    EXPECT_EQ(ReadBack(), Picture(0x00804020, 0, 0, 0, 0, 0));
    front->Release();
    bb->Release();
    copy->Release();
    rt->Release();
}

TEST_F(ClearTest, DrawsLandOnTheHeldClearInOrder) {
    // Over a clear held through a Present, a partial quad.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kRed, 1, 0), D3D_OK);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    Quad(8, 8, 24, 24, 0.5f, kGreen);
    EXPECT_EQ(ReadBack(), Picture(kRed, kGreen, 8, 8, 24, 24));
    // A whole clear after a queued draw wipes it out; the next draw, though
    // its state is the same as the wiped one's, lands on the new clear.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kRed, 1, 0), D3D_OK);
    SameStateQuad(0, 0, 32, 64, 0.5f, kGreen);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlue, 1, 0), D3D_OK);
    SameStateQuad(32, 0, 64, 64, 0.5f, kGreen);
    EXPECT_EQ(ReadBack(), Picture(kBlue, kGreen, 32, 0, 64, 64));
    // Both a draw and a clear left queued on every raster thread count.
    for (unsigned threads : {1u, 8u}) {
        mvd3d9::SetRasterThreads(dev, threads);
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kRed, 1, 0), D3D_OK);
        Quad(0, 0, 64, 64, 0.5f, kGreen);
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1, 0), D3D_OK);
        // The depth the first quad wrote still rejects a farther one.
        Quad(0, 0, 64, 32, 0.75f, kWhite);
        Quad(0, 32, 64, 64, 0.25f, kWhite);
        EXPECT_EQ(ReadBack(), Picture(kBlue, kWhite, 0, 32, 64, 64)) << threads << " threads";
    }
}

TEST_F(ClearTest, ColourOnlyClearKeepsTheOlderDepth) {
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 0.25f, 0), D3D_OK);
    Quad(0, 0, 64, 64, 0.5f, kWhite);
    EXPECT_EQ(ReadBack(), Picture(kBlack, 0, 0, 0, 0, 0));
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1, 0), D3D_OK);
    Quad(0, 0, 64, 64, 0.5f, kGreen);
    Quad(0, 0, 32, 64, 0.125f, kWhite);
    EXPECT_EQ(ReadBack(), Picture(kRed, kWhite, 0, 0, 32, 64));
}

TEST_F(ClearTest, DepthAndStencilAreHeldApart) {
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    // Depth and stencil cleared, then depth alone: the stencil keeps 5.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, kBlack, 1, 5), D3D_OK);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
    dev->SetRenderState(D3DRS_STENCILREF, 0);
    Quad(0, 0, 64, 64, 0.25f, kRed);
    dev->SetRenderState(D3DRS_STENCILREF, 5);
    Quad(0, 0, 32, 64, 0.25f, kGreen);
    // Farther than the second depth clear.
    Quad(32, 0, 64, 64, 0.75f, kWhite);
    EXPECT_EQ(ReadBack(), Picture(kBlack, kGreen, 0, 0, 32, 64));

    // A stencil test without the depth test, then the depth test on the
    // depth still held (1, where the memory has 0.5 and less).
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, kBlack, 1, 3), D3D_OK);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_STENCILREF, 3);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    Quad(0, 0, 64, 32, 0.75f, kRed);
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_STENCILREF, 4);
    Quad(0, 0, 16, 64, 0.25f, kGreen);
    Quad(16, 0, 64, 64, 0.75f, kWhite);
    std::vector<uint32_t> want = Picture(kBlack, kWhite, 0, 0, 64, 32);
    for (unsigned y = 0; y < 32; ++y)
        for (unsigned x = 0; x < 16; ++x) want[y * kSize + x] = kGreen;
    EXPECT_EQ(ReadBack(), want);
}

TEST_F(ClearTest, ClearsSmallerThanTheTargetAreNotHeldWhole) {
    // Each restriction clears [16,48) x [8,40) of a target and its depth
    // cleared whole before; a quad at 0.5 then shows through outside only.
    enum Limit { kRects, kScissor, kViewport };
    for (Limit limit : {kRects, kScissor, kViewport}) {
        SCOPED_TRACE(int(limit));
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kRed, 1, 0), D3D_OK);
        const D3DRECT rects[2] = {{16, 8, 48, 24}, {16, 24, 48, 40}};
        const RECT scissor = {16, 8, 48, 40};
        const D3DVIEWPORT9 part = {16, 8, 32, 32, 0, 1}, whole = {0, 0, kSize, kSize, 0, 1};
        if (limit == kScissor) {
            dev->SetScissorRect(&scissor);
            dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
        }
        if (limit == kViewport) dev->SetViewport(&part);
        ASSERT_EQ(dev->Clear(limit == kRects ? 2 : 0, limit == kRects ? rects : nullptr,
                             D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlue, 0.25f, 0),
                  D3D_OK);
        dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
        dev->SetViewport(&whole);
        EXPECT_EQ(ReadBack(), Picture(kRed, kBlue, 16, 8, 48, 40));
        Quad(0, 0, 64, 64, 0.5f, kGreen);
        EXPECT_EQ(ReadBack(), Picture(kGreen, kBlue, 16, 8, 48, 40));
    }
    // A rectangle that covers the target is a whole clear.
    const D3DRECT all = {-4, -4, 100, 100};
    ASSERT_EQ(dev->Clear(1, &all, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kRed, 0.25f, 0), D3D_OK);
    Quad(0, 0, 32, 64, 0.5f, kGreen);
    EXPECT_EQ(ReadBack(), Picture(kRed, 0, 0, 0, 0, 0));
}

TEST_F(ClearTest, DepthBufferLargerThanTheTargetIsClearedInPart) {
    IDirect3DSurface9* big = nullptr;
    IDirect3DSurface9* same = nullptr;
    ASSERT_EQ(dev->CreateDepthStencilSurface(96, 80, D3DFMT_D32F_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &big,
                                             nullptr),
              D3D_OK);
    ASSERT_EQ(dev->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D32F_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &same,
                                             nullptr),
              D3D_OK);
    dev->SetDepthStencilSurface(same);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0), D3D_OK);
    EXPECT_EQ(Depths(same), std::vector<float>(size_t(kSize) * kSize, 0.25f));
    // The clear covers the target's 64x64, not the rest of the buffer.
    dev->SetDepthStencilSurface(big);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0), D3D_OK);
    std::vector<float> want(96 * 80, 1.0f);
    for (unsigned y = 0; y < kSize; ++y)
        for (unsigned x = 0; x < kSize; ++x) want[y * 96 + x] = 0.25f;
    EXPECT_EQ(Depths(big), want);
    dev->SetDepthStencilSurface(nullptr);
    big->Release();
    same->Release();
}

TEST_F(ClearTest, ClearedTargetTextureIsSampledAfterQueuedReads) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex,
                                 nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    tex->GetSurfaceLevel(0, &level);
    IDirect3DSurface9* bb = BackBuffer();
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderTarget(0, level);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0), D3D_OK);
    dev->SetRenderTarget(0, bb);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1, 0), D3D_OK);
    dev->SetTexture(0, tex);
    Quad(0, 0, 32, 64, 0, kWhite);
    // A clear of the texture after the queued draw that samples it shows in
    // later draws only.
    dev->SetRenderTarget(0, level);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF405060, 1, 0), D3D_OK);
    dev->SetRenderTarget(0, bb);
    Quad(32, 0, 64, 64, 0, kWhite);
    EXPECT_EQ(ReadBack(), Picture(0xFF102030, 0xFF405060, 32, 0, 64, 64));
    dev->SetTexture(0, nullptr);
    EXPECT_EQ(Read(level), Picture(0xFF405060, 0, 0, 0, 0, 0));
    bb->Release();
    level->Release();
    tex->Release();
}

// A draw queued over a target larger than one tile samples a texture; then
// part of the texture is written. Queued work runs tile by tile, so the
// draw's later tiles must not see a write queued after it, on any pixel path
// (eight lanes, four lanes, and the general one, taken for the alpha test).
TEST_F(ClearTest, PartOfASampledTextureWrittenAfterTheDrawIsNotSeenByIt) {
    struct WideLanesBack {
        ~WideLanesBack() { mvd3d9::SetWidePixelLanes(true); }
    } wideLanesBack;
    constexpr uint32_t kOld = 0xFF102030, kNew = 0xFF405060;
    constexpr UINT kBig = 2 * kSize; // two tiles a side
    enum Writer { kPartialClear, kDrawInto };
    for (unsigned threads : {1u, 4u})
        for (int path : {0, 1, 2})
            for (Writer writer : {kPartialClear, kDrawInto}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, "
                                                << (path == 0 ? "eight-lane" : path == 1 ? "four-lane" : "general")
                                                << " path, " << (writer == kPartialClear ? "clear" : "draw"));
                mvd3d9::SetRasterThreads(dev, threads);
                mvd3d9::SetWidePixelLanes(path == 0);
                dev->SetRenderState(D3DRS_ALPHATESTENABLE, path == 2);
                dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
                IDirect3DTexture9* tex = nullptr;
                ASSERT_EQ(dev->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                             &tex, nullptr),
                          D3D_OK);
                IDirect3DSurface9* level = nullptr;
                tex->GetSurfaceLevel(0, &level);
                IDirect3DSurface9* big = nullptr;
                ASSERT_EQ(dev->CreateRenderTarget(kBig, kBig, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &big,
                                                  nullptr),
                          D3D_OK);
                IDirect3DSurface9* depth = nullptr;
                dev->GetDepthStencilSurface(&depth);
                dev->SetDepthStencilSurface(nullptr);
                dev->SetRenderState(D3DRS_ZENABLE, FALSE);
                dev->SetRenderTarget(0, level);
                ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kOld, 1, 0), D3D_OK);
                dev->SetRenderTarget(0, big);
                ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1, 0), D3D_OK);
                dev->SetTexture(0, tex);
                Quad(0, 0, float(kBig), float(kBig), 0, kWhite);
                dev->SetTexture(0, nullptr);
                dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
                dev->SetRenderTarget(0, level);
                if (writer == kPartialClear) {
                    const D3DRECT left = {0, 0, LONG(kSize / 2), LONG(kSize)};
                    ASSERT_EQ(dev->Clear(1, &left, D3DCLEAR_TARGET, kNew, 1, 0), D3D_OK);
                } else {
                    Quad(0, 0, float(kSize / 2), float(kSize), 0, kNew);
                }
                EXPECT_EQ(Read(big), Picture(kOld, 0, 0, 0, 0, 0, kBig, kBig));
                EXPECT_EQ(Read(level), Picture(kOld, kNew, 0, 0, kSize / 2, kSize));
                IDirect3DSurface9* bb = BackBuffer();
                dev->SetRenderTarget(0, bb);
                dev->SetDepthStencilSurface(depth);
                bb->Release();
                depth->Release();
                big->Release();
                level->Release();
                tex->Release();
            }
}

TEST_F(ClearTest, LostDeviceDropsHeldClearsAndResetStartsAfresh) {
    IDirect3DSurface9* rt = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr), D3D_OK);
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    tex->GetSurfaceLevel(0, &level);
    IDirect3DSurface9* bb = BackBuffer();
    for (IDirect3DSurface9* s : {rt, level, bb}) {
        dev->SetRenderTarget(0, s);
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1, 0), D3D_OK);
    }
    dev->SetRenderTarget(0, bb);
    bb->Release();
    // Default-pool contents are lost with the device.
    mvd3d9::ForceDeviceLost(dev);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t v = 1;
    std::memcpy(&v, static_cast<uint8_t*>(lr.pBits) + 7 * lr.Pitch + 7 * 4, 4);
    rt->UnlockRect();
    EXPECT_EQ(v, 0u);
    std::vector<float> rgba(8 * 8 * 4, -1.0f);
    ASSERT_EQ(mvd3d9::ReadSurfaceTexels(level, rgba.data()), D3D_OK);
    EXPECT_EQ(rgba, std::vector<float>(8 * 8 * 4, 0.0f));
    level->Release();
    tex->Release();
    rt->Release();
    D3DPRESENT_PARAMETERS pp = Params();
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    EXPECT_EQ(ReadBack(), Picture(0, 0, 0, 0, 0, 0));
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlue, 0.25f, 0), D3D_OK);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetFVF(kTLFVF);
    Quad(0, 0, 64, 64, 0.5f, kGreen);
    Quad(0, 0, 16, 16, 0.125f, kGreen);
    EXPECT_EQ(ReadBack(), Picture(kBlue, kGreen, 0, 0, 16, 16));
}

TEST(Clear, HeldBackBufferOfSixteenBitsPresentsItsRoundedColour) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = DeviceTest::Params(16, 16);
    pp.BackBufferFormat = D3DFMT_R5G6B5;
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                &dev),
              D3D_OK);
    std::vector<uint32_t> frame;
    mvd3d9::SetPresentHook(
        dev,
        [](void* user, HWND, const uint32_t* px, unsigned w, unsigned h, unsigned) {
            static_cast<std::vector<uint32_t>*>(user)->assign(px, px + size_t(w) * h);
        },
        &frame);
    // 0x80, 0x40, 0x20 stored in 5, 6 and 5 bits as 16, 16 and 4, shown as
    // 16/31, 16/63 and 4/31 of 255, rounded.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF804020, 1, 0), D3D_OK);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(frame, std::vector<uint32_t>(16 * 16, 0xFF844121u));
    EXPECT_EQ(dev->Release(), 0u);
    d3d->Release();
}

} // namespace
