// Device life cycle, adapter answers, resources and their memory, counters.
#include "d3d9_fixture.h"

#include "compat/d3d9/dxerr.h"
#include "compat/win32/winuser.h"

#include <SDL.h>

#include <cstdio>

using namespace d3d9test;

namespace {

// Pins the numeric values of constants, since a wrong number would still compile and would only
// show where a value is stored or compared as a plain integer. The four-character formats hold
// their letters with the first in the lowest byte: D, X, T, 1 gives 0x31545844, which is
// 827611204.
TEST(Direct3D, NumberingThatDataAndCodeCompare) {
    struct Case {
        const char* name;
        uint32_t value, expected;
    } cases[] = {
        {"DXT1", D3DFMT_DXT1, 827611204u},
        {"DXT5", D3DFMT_DXT5, 894720068u},
        {"A8R8G8B8", D3DFMT_A8R8G8B8, 21},
        {"DEVICELOST", uint32_t(D3DERR_DEVICELOST), 0x88760868u},
        {"NOTFOUND", uint32_t(D3DERR_NOTFOUND), 0x88760866u},
        {"DEVICENOTRESET", uint32_t(D3DERR_DEVICENOTRESET), 0x88760869u},
        {"INVALIDCALL", uint32_t(D3DERR_INVALIDCALL), 0x8876086Cu},
        {"NOTAVAILABLE", uint32_t(D3DERR_NOTAVAILABLE), 0x8876086Au},
        {"OUTOFVIDEOMEMORY", uint32_t(D3DERR_OUTOFVIDEOMEMORY), 0x8876017Cu},
        {"FLOAT16_2", D3DDECLTYPE_FLOAT16_2, 15},
        {"UNUSED", D3DDECLTYPE_UNUSED, 17},
        {"POSITIONT", D3DDECLUSAGE_POSITIONT, 9},
        {"SAMPLE", D3DDECLUSAGE_SAMPLE, 13},
        {"tri fan", D3DPT_TRIANGLEFAN, 6},
        {"query occlusion", D3DQUERYTYPE_OCCLUSION, 9},
        {"issue begin", D3DISSUE_BEGIN, 2},
        {"fill mode state", D3DRS_FILLMODE, 8},
        {"pool managed", D3DPOOL_MANAGED, 1},
        {"world", D3DTS_WORLD, 256},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
    EXPECT_STREQ(DXGetErrorStringA(D3DERR_DEVICELOST), "D3DERR_DEVICELOST");
    // A code without a name yields a printable string, so callers can log the result without a
    // null check.
    EXPECT_STREQ(DXGetErrorStringA(0x12345678), "Unknown");
}

// The version argument is 32 with the top bit set, the form the SDK header uses when debug
// information is requested, and it must be accepted like plain 32. Version 31 yields null instead
// of an object.
TEST(Direct3D, CreateOnlyForThisVersion) {
    IDirect3D9* d3d = Direct3DCreate9(0x80000020u);
    ASSERT_NE(d3d, nullptr);
    d3d->Release();
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
}

// Asks the adapter questions a program asks before it has a device: identity, modes, formats,
// multisampling and capabilities. The mode list is replaced first, so the counts below don't
// depend on the machine's display.
TEST(Direct3D, AdapterModesAndFormats) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    EXPECT_EQ(d3d->GetAdapterCount(), 1u);
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_GT(std::strlen(id.Description), 0u);
    // The shift leaves the top 16 bits of the 64-bit version, its first number.
    EXPECT_EQ(id.DriverVersion.QuadPart >> 48, 9);
    // Modes differing only in refresh rate are listed separately.
    D3DDISPLAYMODE modes[3] = {{800, 600, 60, D3DFMT_X8R8G8B8}, {800, 600, 75, D3DFMT_X8R8G8B8},
                               {640, 480, 60, D3DFMT_R5G6B5}};
    mvd3d9::SetDisplayModes(d3d, modes, 3, modes[0]);
    // Two of the three modes have this format. The A8R8G8B8 query finds none, because the match is
    // on the exact format and not on an equal pixel size.
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 2u);
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A8R8G8B8), 0u);
    D3DDISPLAYMODE m;
    // The index counts within the modes of the requested format, in the order they were given, so
    // 1 is the 75 Hz entry and 2 is already past the end although the list holds three modes.
    ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 1, &m), D3D_OK);
    EXPECT_EQ(m.RefreshRate, 75u);
    EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 2, &m), D3DERR_INVALIDCALL);
    // Usage zero asks for plain texturing. The query flags ask about one extra ability of a
    // format, so a format can be usable as a texture and still be refused here, as A8R8G8B8 is for
    // sRGB reads.
    struct FormatCase {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expected;
    } formats[] = {
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A2R10G10B10, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
        {D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
    };
    for (const FormatCase& c : formats)
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
            << c.format;
    // Starts at a value no answer gives, which proves that the refused query below writes 0 to the
    // count and doesn't leave it untouched.
    DWORD levels = 99;
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_3_SAMPLES,
                                              &levels),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(levels, 0u);
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONMASKABLE,
                                              &levels),
              D3D_OK);
    EXPECT_EQ(levels, 1u);
    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.NumSimultaneousRTs, 4u);
    EXPECT_TRUE(caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET);
    EXPECT_FALSE(caps.DevCaps & D3DDEVCAPS_NPATCHES);
    EXPECT_NE(d3d->GetAdapterMonitor(0), nullptr);
    d3d->Release();
}

// Walks through the fallbacks a program needs when creation fails: a device without multisampling,
// a managed texture after a default-pool one, and no occlusion query. The injection is set on the
// Direct3D object but also reaches calls made on its device.
TEST(Direct3D, CreationFailuresCanBeInjected) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = DeviceTest::Params(32, 32);
    pp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
    IDirect3DDevice9* dev = nullptr;
    // The count of 1 makes just the next matching creation fail. Without a fourth argument the
    // result is D3DERR_NOTAVAILABLE; the texture case further down passes its own code.
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateDeviceMultisample, 1);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(dev, nullptr);
    // The retry without multisampling succeeds; the injected failure was used up.
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
    IDirect3DTexture9* tex = nullptr;
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateDefaultPoolTexture, 1, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    // The same variable is reused, which loses nothing because the failed creation handed out no
    // texture.
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    tex->Release();
    IDirect3DQuery9* q = nullptr;
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateQuery, 1);
    EXPECT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3DERR_NOTAVAILABLE);
    // A null pointer asks whether the query type is supported without creating one. This refusal
    // is the device's real answer, as the injected failure was used up by the line before.
    EXPECT_EQ(dev->CreateQuery(D3DQUERYTYPE_RESOURCEMANAGER, nullptr), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(dev->Release(), 0u);
    d3d->Release();
}

// Refused texture formats fail in every pool and in the format check, other
// formats still work; creation in the non-default pools fails on demand.
TEST(Direct3D, TextureFormatsCanBeRefusedAndOtherPoolsFail) {
    // The first half checks that the format check and the creation calls agree about refused
    // formats. The second half checks which pools consume an injected failure.
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    mvd3d9::AdapterFeatures features;
    features.refusedTextureFormats = {D3DFMT_A8, D3DFMT_A8L8};
    // The features are set before the device is created, and the device created from this object
    // then follows them.
    mvd3d9::SetAdapterFeatures(d3d, features);
    D3DPRESENT_PARAMETERS pp = DeviceTest::Params(32, 32);
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
    const struct {
        D3DFORMAT format;
        bool refused;
    } formats[] = {{D3DFMT_A8, true}, {D3DFMT_A8L8, true}, {D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R8G8B8, false}};
    // Two allowed formats run beside the two refused ones, so a refusal that spread to other
    // formats would be caught as well.
    for (const auto& f : formats) {
        const HRESULT want = f.refused ? D3DERR_NOTAVAILABLE : D3D_OK;
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, f.format), want)
            << f.format;
        for (D3DPOOL pool : {D3DPOOL_DEFAULT, D3DPOOL_MANAGED, D3DPOOL_SYSTEMMEM}) {
            IDirect3DTexture9* tex = nullptr;
            EXPECT_EQ(dev->CreateTexture(8, 8, 1, 0, f.format, pool, &tex, nullptr), want) << f.format << " " << pool;
            // The pointer must agree with the result: null after a refusal, a texture after
            // success.
            EXPECT_EQ(tex != nullptr, !f.refused);
            if (tex)
                tex->Release();
        }
        IDirect3DCubeTexture9* cube = nullptr;
        EXPECT_EQ(dev->CreateCubeTexture(8, 1, 0, f.format, D3DPOOL_MANAGED, &cube, nullptr), want);
        if (cube)
            cube->Release();
    }

    const struct {
        mvd3d9::Failure what;
        D3DPOOL failing, other;
    } pools[] = {{mvd3d9::Failure::CreateOtherPoolTexture, D3DPOOL_MANAGED, D3DPOOL_DEFAULT},
                 {mvd3d9::Failure::CreateOtherPoolTexture, D3DPOOL_SYSTEMMEM, D3DPOOL_DEFAULT},
                 {mvd3d9::Failure::CreateOtherPoolBuffer, D3DPOOL_MANAGED, D3DPOOL_DEFAULT},
                 {mvd3d9::Failure::CreateOtherPoolBuffer, D3DPOOL_SYSTEMMEM, D3DPOOL_DEFAULT}};
    for (const auto& c : pools) {
        const bool textures = c.what == mvd3d9::Failure::CreateOtherPoolTexture;
        // Creates one resource in the given pool, releases it at once and returns the result of
        // the creation, so no case leaves anything behind for the next. IUnknown is enough to
        // release either kind.
        auto create = [&](D3DPOOL pool) {
            IUnknown* made = nullptr;
            HRESULT hr;
            if (textures) {
                IDirect3DTexture9* t = nullptr;
                hr = dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, pool, &t, nullptr);
                made = t;
            } else {
                IDirect3DVertexBuffer9* v = nullptr;
                hr = dev->CreateVertexBuffer(64, 0, 0, pool, &v, nullptr);
                made = v;
                // The index buffer is tried only after the vertex buffer succeeded. An injected
                // failure is therefore used up by the vertex buffer, and the index buffer in the
                // same call is expected to succeed.
                if (SUCCEEDED(hr)) {
                    IDirect3DIndexBuffer9* i = nullptr;
                    EXPECT_EQ(dev->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, pool, &i, nullptr), D3D_OK);
                    if (i)
                        i->Release();
                }
            }
            if (made)
                made->Release();
            return hr;
        };
        mvd3d9::InjectFailure(d3d, c.what, 1, E_OUTOFMEMORY);
        // The default pool is not affected and does not use the failure up.
        EXPECT_EQ(create(c.other), D3D_OK);
        // The same call twice: the first takes the one injected failure with its own error code,
        // the second shows that nothing of it is left.
        EXPECT_EQ(create(c.failing), E_OUTOFMEMORY) << c.failing;
        EXPECT_EQ(create(c.failing), D3D_OK) << c.failing;
    }
    // An injected index-buffer failure in another pool.
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateOtherPoolBuffer, 1);
    IDirect3DIndexBuffer9* ib = nullptr;
    // Vertex and index buffers share one kind of failure, so here the index buffer takes it. No
    // code was passed, hence D3DERR_NOTAVAILABLE.
    EXPECT_EQ(dev->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_SYSTEMMEM, &ib, nullptr), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(ib, nullptr);
    EXPECT_EQ(dev->Release(), 0u);
    d3d->Release();
}

// Starts from parameters that work and changes them for one case at a time, so a refusal can be
// traced to that change. The mode list is fixed first because full-screen sizes are checked
// against it.
TEST(Direct3D, PresentationParametersAreChecked) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    const D3DDISPLAYMODE modes[] = {{1024, 768, 60, D3DFMT_X8R8G8B8}, {640, 480, 60, D3DFMT_X8R8G8B8}};
    mvd3d9::SetDisplayModes(d3d, modes, 2, modes[0]);
    struct Case {
        const char* name;
        // The edits capture nothing, so they convert to plain function pointers and the table can
        // stay an aggregate.
        void (*edit)(D3DPRESENT_PARAMETERS&);
        HRESULT expected;
    } cases[] = {
        {"zero size without a window", [](D3DPRESENT_PARAMETERS& p) { p.BackBufferWidth = 0; }, D3DERR_INVALIDCALL},
        {"depth format that is not one", [](D3DPRESENT_PARAMETERS& p) { p.AutoDepthStencilFormat = D3DFMT_A8R8G8B8; },
         D3DERR_INVALIDCALL},
        {"full screen without such a mode",
         [](D3DPRESENT_PARAMETERS& p) {
             // The width becomes 333 and the height stays 32, which matches neither listed mode.
             // The next case asks for 640x480, the second entry of the list.
             p.Windowed = FALSE;
             p.BackBufferWidth = 333;
         },
         D3DERR_INVALIDCALL},
        {"full screen mode", [](D3DPRESENT_PARAMETERS& p) {
             p.Windowed = FALSE;
             p.BackBufferWidth = 640;
             p.BackBufferHeight = 480;
         },
         D3D_OK},
        {"16-bit back buffer with D16", [](D3DPRESENT_PARAMETERS& p) {
             // Both formats change together, so the case shows a 16-bit colour buffer working with
             // a 16-bit depth buffer.
             p.BackBufferFormat = D3DFMT_R5G6B5;
             p.AutoDepthStencilFormat = D3DFMT_D16;
         },
         D3D_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3DPRESENT_PARAMETERS pp = DeviceTest::Params(32, 32);
        c.edit(pp);
        IDirect3DDevice9* dev = nullptr;
        EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev),
                  c.expected);
        // Also releases a device that was created against expectation, so that one failing case
        // doesn't disturb those after it.
        if (dev) dev->Release();
    }
    d3d->Release();
}

// Follows the device through its states: working, lost, ready for reset, and working again after
// Reset. On the way it shows what blocks a reset (a default-pool buffer, a query, a held back
// buffer) and what outlives one (a managed texture with its contents).
TEST_F(DeviceTest, LostDeviceResetRulesAndManagedContents) {
    IDirect3DVertexBuffer9* vb = nullptr;
    // This buffer lives in the default pool on purpose: it has to be released before Reset can
    // succeed. The managed texture below stays alive throughout.
    ASSERT_EQ(dev->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    managed->LockRect(0, &lr, nullptr, 0);
    *static_cast<uint32_t*>(lr.pBits) = 0x12345678;
    managed->UnlockRect(0);

    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
    // With false the device stays lost, and Reset keeps failing with D3DERR_DEVICELOST, until
    // MakeDeviceResettable is called. The later call without the argument leads straight to a
    // device that can be reset.
    mvd3d9::ForceDeviceLost(dev, false);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // Draws on a lost device do nothing and succeed.
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    D3DPRESENT_PARAMETERS pp = Params();
    EXPECT_EQ(dev->Reset(&pp), D3DERR_DEVICELOST);
    mvd3d9::MakeDeviceResettable(dev);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // A live default-pool buffer blocks the reset.
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    // A refused reset changes nothing: the device still waits for one, and the caller can release
    // what is in the way and try again.
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    vb->Release();
    // So does a query.
    IDirect3DQuery9* q = nullptr;
    ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
    // A new size makes the reset visible, since the back buffer's description must change from
    // 64x64 to 32x16.
    pp = Params(32, 16);
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    q->Release();
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
    IDirect3DSurface9* bb = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    D3DSURFACE_DESC d;
    bb->GetDesc(&d);
    EXPECT_EQ(d.Width, 32u);
    EXPECT_EQ(d.Height, 16u);
    // Holding the back buffer also blocks a reset.
    mvd3d9::ForceDeviceLost(dev);
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    // GetBackBuffer added a reference, and giving it up is all it takes for the same Reset call to
    // succeed.
    bb->Release();
    EXPECT_EQ(dev->Reset(&pp), D3D_OK);
    // Reset restores the default states.
    DWORD v;
    // SetUp turned lighting off, so reading TRUE shows that the value comes from the reset and not
    // from the fixture.
    dev->GetRenderState(D3DRS_LIGHTING, &v);
    EXPECT_EQ(v, DWORD(TRUE));
    // Two resets have happened since the texture was written, and its first pixel must still be
    // there.
    managed->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(*static_cast<uint32_t*>(lr.pBits), 0x12345678u);
    managed->UnlockRect(0);
    managed->Release();
}

// Plays the usual streaming pattern: discard, draw, append without overwriting, draw, discard
// again. The pixels are read only at the end, so both draws must have kept their own vertices.
// Then come the limits of locking and the rules for static buffers.
TEST_F(DeviceTest, DynamicBufferDiscardAndNoOverwrite) {
    IDirect3DVertexBuffer9* vb = nullptr;
    // Room for two quads of four vertices: 4 * 28 * 2 = 224 bytes.
    ASSERT_EQ(dev->CreateVertexBuffer(4 * sizeof(TLVertex) * 2, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kTLFVF,
                                      D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    dev->SetStreamSource(0, vb, 0, sizeof(TLVertex));
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    auto fill = [](TLVertex* v, float x0, float x1, DWORD c) {
        // The vertical coordinates already contain the half-pixel shift and span the full 64 rows.
        // The horizontal ones are shifted in the loop, so 0 to 32 covers columns 0 to 31.
        float xs[4] = {x0, x1, x0, x1}, ys[4] = {-0.5f, -0.5f, 63.5f, 63.5f};
        for (int i = 0; i < 4; ++i) v[i] = {xs[i] - 0.5f, ys[i], 0, 1, c, 0, 0};
    };
    void* p1 = nullptr;
    // An offset and size of zero lock the whole buffer.
    ASSERT_EQ(vb->Lock(0, 0, &p1, D3DLOCK_DISCARD), D3D_OK);
    fill(static_cast<TLVertex*>(p1), 0, 32, 0xFFFF0000);
    vb->Unlock();
    ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    // NOOVERWRITE appends behind the data in use: the same memory.
    void* p2 = nullptr;
    ASSERT_EQ(vb->Lock(4 * sizeof(TLVertex), 4 * sizeof(TLVertex), &p2, D3DLOCK_NOOVERWRITE), D3D_OK);
    // The lock begins at byte 112, right behind the first quad, and the pointer must be exactly
    // that far into the memory returned by the first lock.
    EXPECT_EQ(static_cast<uint8_t*>(p2), static_cast<uint8_t*>(p1) + 4 * sizeof(TLVertex));
    fill(static_cast<TLVertex*>(p2), 32, 64, 0xFF00FF00);
    vb->Unlock();
    // Starts at vertex 4 and so draws the appended quad; the first draw's vertices are untouched.
    ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
    // DISCARD hands out other memory; what was written before stays intact.
    void* p3 = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p3, D3DLOCK_DISCARD), D3D_OK);
    EXPECT_NE(p3, p1);
    // Reads through the pointer of the first lock, which has ended. The old memory must still
    // exist with its contents, as draws issued from it may not have finished.
    EXPECT_EQ(static_cast<TLVertex*>(p1)[0].color, 0xFFFF0000u);
    vb->Unlock();
    auto px = ReadBack();
    // Column 10 belongs to the first quad and column 50 to the appended one. Seeing both colours
    // shows that the second DISCARD took nothing from either draw.
    EXPECT_EQ(At(px, 10, 10), 0xFFFF0000u);
    EXPECT_EQ(At(px, 50, 10), 0xFF00FF00u);
    // Write-only buffers still read back what was written.
    void* p4 = nullptr;
    ASSERT_EQ(vb->Lock(4 * sizeof(TLVertex), 0, &p4, D3DLOCK_NOOVERWRITE | D3DLOCK_READONLY), D3D_OK);
    vb->Unlock();
    // Out-of-range locks and unmatched unlocks fail.
    EXPECT_EQ(vb->Lock(4 * sizeof(TLVertex) * 2 + 4, 0, &p4, 0), D3DERR_INVALIDCALL);
    // One byte more than the 224 available is refused, as is an offset of 228 above. Neither
    // failed lock leaves the buffer locked, so the Unlock that follows has nothing to match and
    // fails too.
    EXPECT_EQ(vb->Lock(0, 4 * sizeof(TLVertex) * 2 + 1, &p4, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    // Unbinds the stream first, so the device no longer refers to the buffer when the test gives
    // it up.
    dev->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
    // Static buffers refuse the dynamic lock flags but lock plainly.
    struct Case {
        DWORD flags;
        HRESULT expected;
    } statics[] = {{D3DLOCK_DISCARD, D3DERR_INVALIDCALL}, {D3DLOCK_NOOVERWRITE, D3DERR_INVALIDCALL},
                   {D3DLOCK_READONLY, D3D_OK}, {0, D3D_OK}};
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(dev->CreateIndexBuffer(64, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    for (const Case& c : statics) {
        void* p = nullptr;
        EXPECT_EQ(ib->Lock(0, 0, &p, c.flags), c.expected) << c.flags;
        // Unlocks only where the lock was meant to succeed, because an unmatched Unlock is itself
        // an error.
        if (SUCCEEDED(c.expected)) ib->Unlock();
    }
    ib->Release();
}

// Sets a vertex format code and reads back the declaration the device derived from it. Types,
// usages, offsets and the total stride must match the table, and GetFVF must still return the code
// that was set.
TEST_F(DeviceTest, FlexibleVertexFormatsBecomeDeclarations) {
    struct Case {
        // The pairs are listed in memory order. For 0x242 the sizes are 12 for the position, 4 for
        // the colour and 8 for each of two coordinate sets, which gives the stride of 32. With
        // LASTBETA_UBYTE4 the last of three blend values becomes four index bytes, leaving two
        // float weights.
        DWORD fvf;
        unsigned stride;
        std::vector<std::pair<BYTE, BYTE>> typeUsage;
    } cases[] = {
        {0x242, 32, {{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION}, {D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR},
                     {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD}, {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD}}},
        {0x152, 36, {{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION}, {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL},
                     {D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR}, {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD}}},
        {0x12, 24, {{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION}, {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL}}},
        {D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0), 28,
         {{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION}, {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_BLENDWEIGHT},
          {D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES}, {D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_TEXCOORD}}},
        {D3DFVF_XYZRHW | D3DFVF_SPECULAR, 20, {{D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT},
                                               {D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fvf);
        ASSERT_EQ(dev->SetFVF(c.fvf), D3D_OK);
        IDirect3DVertexDeclaration9* decl = nullptr;
        ASSERT_EQ(dev->GetVertexDeclaration(&decl), D3D_OK);
        D3DVERTEXELEMENT9 el[MAXD3DDECLLENGTH];
        // Goes in as the capacity of the array and comes back as the number of elements written.
        UINT n = MAXD3DDECLLENGTH;
        ASSERT_EQ(decl->GetDeclaration(el, &n), D3D_OK);
        // The extra element is the end marker, checked separately after the loop.
        ASSERT_EQ(n, c.typeUsage.size() + 1);
        unsigned offset = 0;
        for (size_t i = 0; i < c.typeUsage.size(); ++i) {
            EXPECT_EQ(el[i].Type, c.typeUsage[i].first);
            EXPECT_EQ(el[i].Usage, c.typeUsage[i].second);
            EXPECT_EQ(el[i].Offset, offset);
            // Indexed by declaration type: FLOAT1 to FLOAT4, then D3DCOLOR and UBYTE4. A case that
            // uses a later type needs a longer table, or the index runs past its end.
            static const unsigned kSize[] = {4, 8, 12, 16, 4, 4};
            offset += kSize[el[i].Type];
        }
        // After the last element the running offset equals the vertex size, so a missing or
        // misplaced element shows here as well.
        EXPECT_EQ(offset, c.stride);
        EXPECT_EQ(el[n - 1].Stream, 0xFF);
        EXPECT_EQ(el[n - 1].Type, D3DDECLTYPE_UNUSED);
        DWORD fvf = 0;
        dev->GetFVF(&fvf);
        EXPECT_EQ(fvf, c.fvf);
        decl->Release();
    }
    // The texture-coordinate count sits in the bits from 8 upwards, so 0x900 asks for nine sets,
    // one more than the format allows.
    EXPECT_EQ(dev->SetFVF(D3DFVF_TEX0 | 0x900), D3DERR_INVALIDCALL);
}

// Covers how packed vertex types are decoded, normalised and ordered into colour channels. The
// texture stage passes the diffuse colour through unchanged, so the pixel shows the decoded value
// directly.
TEST_F(DeviceTest, DeclarationTypesReachTheVertexStage) {
    // Each case feeds the diffuse colour from one declaration type; the pixel shows it.
    struct Case {
        const char* name;
        BYTE type;
        // Holds the largest type used here, four 16-bit values. Shorter types read their first
        // four bytes and leave the zeros alone.
        uint8_t bytes[8];
        // In a D3DCOLOR the bytes run blue, green, red, alpha, so 40 80 C0 FF becomes 0xFFC08040;
        // the other types start with red. For SHORT4N, 0x7FFF is 1 and 0x8000 is -1, which is
        // clamped to 0. For DEC3N the first two 10-bit fields are 511 and 255: 511/511 gives FF,
        // and 255/511 is just under a half and gives 7F.
        uint32_t expected;
    } cases[] = {
        {"D3DCOLOR", D3DDECLTYPE_D3DCOLOR, {0x40, 0x80, 0xC0, 0xFF}, 0xFFC08040},
        {"UBYTE4N", D3DDECLTYPE_UBYTE4N, {0xFF, 0x80, 0x00, 0xFF}, 0xFFFF8000},
        {"SHORT4N", D3DDECLTYPE_SHORT4N, {0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x7F}, 0xFFFF0000},
        {"USHORT4N", D3DDECLTYPE_USHORT4N, {0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF}, 0xFFFF8000},
        {"FLOAT16_4", D3DDECLTYPE_FLOAT16_4, {0x00, 0x38, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x3C}, 0xFF80FF00},
        {"DEC3N", D3DDECLTYPE_DEC3N, {0xFF, 0xFD, 0x03, 0x00}, 0xFFFF7F00},
        {"FLOAT16_2", D3DDECLTYPE_FLOAT16_2, {0x00, 0x3C, 0x00, 0x38}, 0xFFFF8000},
    };
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // Alpha comes from the texture factor, opaque white by default, so the alpha of the pixel
    // doesn't depend on whether a type carries a fourth component.
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The offsets mirror struct V below: four floats of position, then the colour data at byte
        // 16.
        D3DVERTEXELEMENT9 el[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                  {0, 16, c.type, 0, D3DDECLUSAGE_COLOR, 0},
                                  D3DDECL_END()};
        IDirect3DVertexDeclaration9* decl = nullptr;
        ASSERT_EQ(dev->CreateVertexDeclaration(el, &decl), D3D_OK);
        dev->SetVertexDeclaration(decl);
        struct V {
            float pos[4];
            uint8_t data[8];
        } v[3];
        // One oversized triangle with legs of about 200 pixels covers the whole 64x64 target, so
        // the pixel read is far from any edge and no clear is needed between cases.
        float xy[3][2] = {{-0.5f, -0.5f}, {200, -0.5f}, {-0.5f, 200}};
        for (int i = 0; i < 3; ++i) {
            v[i].pos[0] = xy[i][0];
            v[i].pos[1] = xy[i][1];
            v[i].pos[2] = 0;
            v[i].pos[3] = 1;
            std::memcpy(v[i].data, c.bytes, 8);
        }
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V)), D3D_OK);
        // Near allows two steps per channel, because fractions such as one half don't fall on an
        // exact 8-bit value.
        EXPECT_TRUE(Near(At(ReadBack(), 8, 8), c.expected)) << std::hex << At(ReadBack(), 8, 8);
        // The declaration is taken off the device before it is released.
        dev->SetVertexDeclaration(nullptr);
        decl->Release();
    }
    // Both elements claim POSITION with usage index 0, which leaves the vertex stage no way to
    // choose, so creation fails.
    D3DVERTEXELEMENT9 twice[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                 {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                 D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    EXPECT_EQ(dev->CreateVertexDeclaration(twice, &decl), D3DERR_INVALIDCALL);
}

// Checks the length of full mip chains, the row pitch of plain and block-compressed formats, and
// which textures and rectangles can be locked.
TEST_F(DeviceTest, TextureLevelsPitchAndLockRules) {
    struct Case {
        const char* name;
        UINT w, h;
        D3DFORMAT format;
        D3DPOOL pool;
        DWORD usage;
        UINT levels;
        // For block formats the pitch is the size of one row of 4x4 blocks: 64 pixels of DXT1 are
        // 16 blocks of 8 bytes, hence 128, and 16 pixels of DXT5 are 4 blocks of 16 bytes, hence
        // 64. The render target's pitch is not compared, since its lock is refused.
        INT pitch;
        HRESULT lock;
    } cases[] = {
        {"managed 64x32 ARGB", 64, 32, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0, 7, 256, D3D_OK},
        {"DXT1 blocks", 64, 64, D3DFMT_DXT1, D3DPOOL_MANAGED, 0, 7, 128, D3D_OK},
        {"DXT5 blocks", 16, 8, D3DFMT_DXT5, D3DPOOL_SYSTEMMEM, 0, 5, 64, D3D_OK},
        {"float16 target", 8, 8, D3DFMT_A16B16G16R16F, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, 4, 64,
         D3DERR_INVALIDCALL},
        {"dynamic default", 8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC, 4, 32, D3D_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DTexture9* t = nullptr;
        // A level count of zero asks for the full chain down to 1x1. The larger side decides its
        // length: 64x32 halves through 64, 32, 16, 8, 4, 2, 1, which is seven levels.
        ASSERT_EQ(dev->CreateTexture(c.w, c.h, 0, c.usage, c.format, c.pool, &t, nullptr), D3D_OK);
        EXPECT_EQ(t->GetLevelCount(), c.levels);
        D3DLOCKED_RECT lr = {};
        HRESULT hr = t->LockRect(0, &lr, nullptr, 0);
        EXPECT_EQ(hr, c.lock);
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(lr.Pitch, c.pitch);
            EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL); // already locked
            t->UnlockRect(0);
            // Aligned to 4x4 blocks and inside the smallest texture of the table, so one rectangle
            // is valid for every case that can be locked.
            RECT r = {4, 4, 8, 8};
            ASSERT_EQ(t->LockRect(0, &lr, &r, 0), D3D_OK);
            t->UnlockRect(0);
            // Reaches one pixel past the right edge, which is refused and not clipped.
            RECT outside = {0, 0, LONG(c.w) + 1, 4};
            EXPECT_EQ(t->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
        }
        EXPECT_EQ(t->Release(), 0u);
    }
    IDirect3DTexture9* t = nullptr;
    // A render target has to live in the default pool, so the combination with the managed pool is
    // refused.
    EXPECT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    IDirect3DVolumeTexture9* vol = nullptr;
    // The chain follows the largest of the three sizes: 8, 4, 2, 1 makes four levels, with the
    // depth of 2 staying at 1 once it gets there.
    ASSERT_EQ(dev->CreateVolumeTexture(8, 4, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &vol, nullptr), D3D_OK);
    EXPECT_EQ(vol->GetLevelCount(), 4u);
    D3DLOCKED_BOX box;
    ASSERT_EQ(vol->LockBox(0, &box, nullptr, 0), D3D_OK);
    EXPECT_EQ(box.RowPitch, 32);
    // One slice is four rows of 32 bytes.
    EXPECT_EQ(box.SlicePitch, 128);
    vol->UnlockBox(0);
    vol->Release();
}

// Follows one texture's count through AddRef, a level surface, QueryInterface and binding. The
// returned counts are exact, so an extra or missing reference anywhere fails at that step.
TEST_F(DeviceTest, ReferenceCountsFollowComRules) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    EXPECT_EQ(t->AddRef(), 2u);
    IDirect3DSurface9* level = nullptr;
    // Getting the level raises the shared count from 2 to 3, and releasing the surface brings it
    // back to the 2 checked below.
    t->GetSurfaceLevel(1, &level);
    // A level surface counts with its texture.
    EXPECT_EQ(level->Release(), 2u);
    IDirect3DBaseTexture9* base = nullptr;
    ASSERT_EQ(t->QueryInterface(IID_IDirect3DBaseTexture9, reinterpret_cast<void**>(&base)), S_OK);
    // QueryInterface took a reference of its own on the same object, so this Release also returns
    // to 2.
    EXPECT_EQ(base->Release(), 2u);
    // Binding keeps the texture alive without showing in its count.
    dev->SetTexture(0, t);
    EXPECT_EQ(t->Release(), 1u);
    // The count reaches zero while the texture is still bound. The device's hold keeps the object
    // alive, so GetTexture can still return it.
    EXPECT_EQ(t->Release(), 0u);
    IDirect3DBaseTexture9* bound = nullptr;
    dev->GetTexture(0, &bound);
    EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(t));
    // GetTexture lifted the count from 0 to 1, and this gives that reference back. The binding
    // alone keeps the texture from here until it is replaced.
    EXPECT_EQ(bound->Release(), 0u);
    // Ends the device's hold, the last one on the texture; t and bound must not be used after
    // this.
    dev->SetTexture(0, nullptr);
    void* none = nullptr;
    // Asking the device for an interface it doesn't implement must fail with the standard code.
    EXPECT_EQ(dev->QueryInterface(IID_IDirect3DTexture9, &none), E_NOINTERFACE);
}

// Checks that calls are counted as made, whether or not they change anything or succeed, and that
// scenes can't be nested. The end of the test covers which depth buffers allow which kind of
// clear.
TEST_F(DeviceTest, CallCountersAndSceneNesting) {
    mvd3d9::ResetCallCounts(dev);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    // Sets the same value again on purpose: both calls count, which lets a test detect redundant
    // state changes.
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetTexture(0, nullptr);
    EXPECT_EQ(dev->BeginScene(), D3D_OK);
    EXPECT_EQ(dev->BeginScene(), D3DERR_INVALIDCALL);
    Quad(0, 0, 8, 8, 0, 0xFFFFFFFF);
    EXPECT_EQ(dev->EndScene(), D3D_OK);
    EXPECT_EQ(dev->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::SetRenderState), 2u);
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::SetTexture), 1u);
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::DrawPrimitiveUP), 1u);
    // The refused inner BeginScene is counted too, hence two.
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::BeginScene), 2u);
    mvd3d9::ResetCallCounts(dev);
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::SetRenderState), 0u);
    // Clear needs a depth buffer with stencil bits for the stencil flag.
    IDirect3DSurface9* d16 = nullptr;
    ASSERT_EQ(dev->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &d16, nullptr),
              D3D_OK);
    dev->SetDepthStencilSurface(d16);
    // D16 has no stencil bits, so the stencil clear fails while the depth clear on the same
    // surface works. With no depth surface at all, the depth clear fails as well.
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3D_OK);
    dev->SetDepthStencilSurface(nullptr);
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3DERR_INVALIDCALL);
    // Released only after SetDepthStencilSurface(nullptr) has taken it off the device.
    d16->Release();
}

// Present hook that replaces the vector behind user with the pixels of the latest frame. The copy
// lets a test look at them after Present has returned. The rows arrive without padding, so w * h
// values are the whole picture.
void CountFrames(void* user, HWND, const uint32_t* px, unsigned w, unsigned h, unsigned) {
    auto* seen = static_cast<std::vector<uint32_t>*>(user);
    seen->assign(px, px + size_t(w) * h);
}

// Presents three frames with three gamma ramps and compares what the hook receives. The front
// buffer must give the same corrected pixels as the hook.
TEST_F(DeviceTest, PresentAppliesGammaAndFeedsTheHook) {
    std::vector<uint32_t> frame;
    mvd3d9::SetPresentHook(dev, CountFrames, &frame);
    // The default ramp shows the pixels as they are, alpha made opaque; a
    // ramp that differs from it in one entry changes that channel value only.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00804020, 1, 0);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(frame.size(), size_t(kSize) * kSize);
    EXPECT_EQ(frame[0], 0xFF804020u);
    // The last pixel is compared as well as the first, to show that the conversion ran over the
    // whole frame.
    EXPECT_EQ(frame.back(), 0xFF804020u);
    D3DGAMMARAMP ramp;
    dev->GetGammaRamp(0, &ramp);
    // Multiplying by 257 repeats a byte in both halves of a 16-bit entry: 0x21 becomes 0x2121.
    // Blue 0x20 is therefore shown as 0x21, while red and green keep their values.
    ramp.blue[0x20] = WORD(0x21 * 257);
    dev->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(frame[0], 0xFF804021u);
    EXPECT_EQ(frame.back(), 0xFF804021u);
    // Emptied so that the size check after the next Present proves the hook ran again and isn't
    // looking at old pixels.
    frame.clear();

    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF804020, 1, 0);
    for (int i = 0; i < 256; ++i) {
        // Red is turned over and the other two channels are the identity: red 0x80 is entry 128,
        // which holds 127, so the pixel shows 0x7F.
        ramp.red[i] = WORD((255 - i) * 257);
        ramp.green[i] = ramp.blue[i] = WORD(i * 257);
    }
    dev->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(frame.size(), size_t(kSize) * kSize);
    EXPECT_EQ(frame[0], 0xFF7F4020u);
    EXPECT_EQ(mvd3d9::PresentedFrames(dev), 3u);
    IDirect3DSurface9* front = nullptr;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr),
              D3D_OK);
    // The front buffer holds the frame after gamma, so its first pixel has the turned red value
    // and not the 0x80 that was cleared into the back buffer.
    ASSERT_EQ(dev->GetFrontBufferData(0, front), D3D_OK);
    D3DLOCKED_RECT lr;
    front->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(*static_cast<uint32_t*>(lr.pBits), 0xFF7F4020u);
    front->UnlockRect();
    front->Release();
}

// Shown in a window (no hook), a presented frame is the back buffer as it
// was at Present, whatever the next frame then draws or clears into it: the
// front buffer's bytes are those of the frame presented, on one raster
// thread and on eight, with the default ramp and with one that turns red
// over (entry i at 255 - i). Four by three tiles, the next frame's quads
// crossing several.
TEST(Present, WindowFrameIsTheBackBufferAtPresent) {
    // Both sizes are whole multiples of 64, which makes the four by three tiles of the comment
    // above.
    const UINT w = 256, h = 192;
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " raster threads");
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = DeviceTest::Params(w, h);
        IDirect3DDevice9* dev = nullptr;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &pp, &dev),
                  D3D_OK);
        mvd3d9::SetRasterThreads(dev, threads);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        // Sets the vertex format itself, since this test makes its own device and has no fixture
        // to do it. A failed assertion in here leaves just the lambda, not the test.
        auto quad = [&](float x0, float y0, float x1, float y1, DWORD color) {
            const TLVertex v[4] = {{x0 - 0.5f, y0 - 0.5f, 0.5f, 1, color, 0, 0},
                                   {x1 - 0.5f, y0 - 0.5f, 0.5f, 1, color, 0, 0},
                                   {x0 - 0.5f, y1 - 0.5f, 0.5f, 1, color, 0, 0},
                                   {x1 - 0.5f, y1 - 0.5f, 0.5f, 1, color, 0, 0}};
            dev->SetFVF(kTLFVF);
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
        };
        IDirect3DSurface9* front = nullptr;
        ASSERT_EQ(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr), D3D_OK);
        // Fetches the front buffer and compares each pixel with expect(x, y), a function given by
        // the caller. The first three mismatches are printed and the rest are only counted, so a
        // broken frame doesn't flood the log.
        auto shown = [&](auto expect) {
            ASSERT_EQ(dev->GetFrontBufferData(0, front), D3D_OK);
            D3DLOCKED_RECT lr;
            ASSERT_EQ(front->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            size_t wrong = 0;
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x) {
                    uint32_t v;
                    std::memcpy(&v, static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch + 4 * x, 4);
                    if (v != expect(x, y) && wrong++ < 3) ADD_FAILURE() << x << "," << y << ": " << std::hex << v;
                }
            front->UnlockRect();
            EXPECT_EQ(wrong, 0u);
        };
        // Frame one: a background and a box, alpha below one.
        dev->BeginScene();
        quad(0, 0, float(w), float(h), 0x40102030);
        // Blending is off by default, so the box replaces the background despite its alpha of
        // 0x80.
        quad(20, 30, 100, 120, 0x80C08040);
        dev->EndScene();
        ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        // Frame two drawn into the same back buffer: a quad over the box,
        // a whole clear (held), another quad.
        dev->BeginScene();
        // White, the clear colour and green all differ from frame one's two colours, so a pixel
        // taken from the second frame can't pass for one of the first.
        quad(50, 10, 250, 150, 0xFFFFFFFF);
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0A0B0C, 1, 0), D3D_OK);
        quad(130, 60, 200, 190, 0xFF00FF00);
        dev->EndScene();
        // Frame one unchanged apart from alpha, which is shown as FF. The box ends before column
        // 100 and row 120.
        shown([](unsigned x, unsigned y) {
            return x >= 20 && x < 100 && y >= 30 && y < 120 ? 0xFFC08040u : 0xFF102030u;
        });
        D3DGAMMARAMP ramp;
        dev->GetGammaRamp(0, &ramp);
        // Green and blue keep the entries read from the device, so only red changes in the second
        // frame.
        for (int i = 0; i < 256; ++i) ramp.red[i] = WORD((255 - i) * 257);
        dev->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
        ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        // Drawn after the second Present and belonging to the third frame, so its colour must not
        // appear in the comparison below.
        quad(0, 0, float(w), float(h), 0xFF123456);
        shown([](unsigned x, unsigned y) {
            // The clear wiped the white quad, leaving the clear colour and the green quad. Red
            // 0x0A is shown as 245, or F5, and green's red of 0 becomes FF, which turns the quad
            // yellow.
            return x >= 130 && x < 200 && y >= 60 && y < 190 ? 0xFFFFFF00u : 0xFFF50B0Cu;
        });
        EXPECT_EQ(mvd3d9::PresentedFrames(dev), 2u);
        front->Release();
        // The front surface was released first, so a count of zero shows that the device itself
        // kept no stray reference.
        EXPECT_EQ(dev->Release(), 0u);
        d3d->Release();
    }
}

// The window's picture is made in the raster queue's pieces straight into
// the memory the window lends: at odd sizes (one pixel; 1023 x 767, every
// tile edge and band cut off short), on one raster thread and on eight, the
// window shows the frame as presented even though the next frame's draw is
// queued behind it, and a window destroyed while its memory is lent takes
// the loan back before the queue has made the frame (which still reaches
// the front buffer).
TEST(Present, WindowPixelsAreTheFrameAtOddSizes) {
    // The device needs a real window here. The class does nothing beyond the default handling and
    // is registered once for all combinations.
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PresentTestWindow";
    RegisterClassA(&wc);
    // Channels from the pixel's place, alpha below one (shown opaque).
    auto pattern = [](unsigned x, unsigned y) {
        // Nearby pixels get different values, so a shifted row or a piece taken from the wrong
        // place is noticed. For x = 2, y = 1 the channels are 17, 7 and 3, giving 0x40110703.
        return 0x40000000u | (((x * 7 + y * 3) & 255u) << 16) | (((x + 5 * y) & 255u) << 8) | ((x ^ y) & 255u);
    };
    struct Size {
        UINT w, h;
    };
    // Size, thread count and the moment the window is destroyed make eight runs, each with a
    // window, an object and a device of its own.
    for (const Size size : {Size{1, 1}, Size{1023, 767}})
        for (unsigned threads : {1u, 8u})
            for (bool destroyEarly : {false, true}) {
                const UINT w = size.w, h = size.h;
                SCOPED_TRACE(testing::Message() << w << "x" << h << ", " << threads << " raster threads"
                                                << (destroyEarly ? ", window destroyed while lent" : ""));
                // A popup has no border or caption, so its client area has exactly the back
                // buffer's size and window pixels can be compared one to one.
                HWND hwnd = CreateWindowExA(0, "PresentTestWindow", "Present", WS_POPUP, 0, 0, int(w), int(h),
                                            nullptr, nullptr, nullptr, nullptr);
                ASSERT_NE(hwnd, nullptr);
                // Shown without being activated, so a test run doesn't take the focus.
                ShowWindow(hwnd, SW_SHOWNA);
                IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
                ASSERT_NE(d3d, nullptr);
                D3DPRESENT_PARAMETERS pp = DeviceTest::Params(w, h);
                pp.hDeviceWindow = hwnd;
                IDirect3DDevice9* dev = nullptr;
                ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd,
                                            D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
                          D3D_OK);
                mvd3d9::SetRasterThreads(dev, threads);
                dev->SetRenderState(D3DRS_LIGHTING, FALSE);
                dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
                dev->SetRenderState(D3DRS_ZENABLE, FALSE);
                IDirect3DSurface9* picture = nullptr;
                // Lies in the default pool because StretchRect copies from it, and as a plain
                // surface it can still be locked and filled pixel by pixel.
                ASSERT_EQ(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &picture, nullptr),
                          D3D_OK);
                D3DLOCKED_RECT lr;
                ASSERT_EQ(picture->LockRect(&lr, nullptr, 0), D3D_OK);
                for (UINT y = 0; y < h; ++y)
                    for (UINT x = 0; x < w; ++x) {
                        const uint32_t v = pattern(x, y);
                        std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch + 4 * x, &v, 4);
                    }
                picture->UnlockRect();
                IDirect3DSurface9* bb = nullptr;
                ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
                // Equal sizes and no filter make this an exact copy, so the pattern reaches the
                // back buffer with its alpha unchanged.
                ASSERT_EQ(dev->StretchRect(picture, nullptr, bb, nullptr, D3DTEXF_NONE), D3D_OK);
                ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
                // The next frame's first draw, over tiles the picture is made in.
                const float x1 = float(w) * 0.75f, y1 = float(h) * 0.75f;
                // Covers three quarters of the frame in each direction. At 1x1 the quad runs from
                // -0.5 to 0.25 and still covers the centre of the single pixel, so that size is
                // tested too.
                const TLVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0},
                                       {x1 - 0.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0},
                                       {-0.5f, y1 - 0.5f, 0.5f, 1, 0xFF00FF00, 0, 0},
                                       {x1 - 0.5f, y1 - 0.5f, 0.5f, 1, 0xFF00FF00, 0, 0}};
                dev->BeginScene();
                dev->SetFVF(kTLFVF);
                ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
                dev->EndScene();
                // Comes after Present and the next draw but before anything here waits for the
                // queue, which is the moment the window's memory may still be lent out.
                if (destroyEarly) DestroyWindow(hwnd);
                // Finishes the queue on the presenting thread, which shows the frame.
                IDirect3DSurface9* front = nullptr;
                ASSERT_EQ(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr),
                          D3D_OK);
                ASSERT_EQ(dev->GetFrontBufferData(0, front), D3D_OK);
                size_t wrongFront = 0, wrongWindow = 0;
                ASSERT_EQ(front->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
                for (UINT y = 0; y < h; ++y)
                    for (UINT x = 0; x < w; ++x) {
                        uint32_t got;
                        std::memcpy(&got, static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch + 4 * x, 4);
                        // The front buffer must match in both variants, so losing the window must
                        // not lose the frame. Alpha is forced to FF, as a shown frame is opaque.
                        if (got != (pattern(x, y) | 0xFF000000u) && wrongFront++ < 3)
                            ADD_FAILURE() << "front " << x << "," << y << ": " << std::hex << got;
                    }
                front->UnlockRect();
                // The window's own pixels can be read only while the window exists; in the other
                // variant wrongWindow simply stays zero.
                if (!destroyEarly) {
                    SDL_Window* window = SDL_GetWindowFromID(mvcompat::SdlWindowIdOf(hwnd));
                    ASSERT_NE(window, nullptr);
                    // The surface belongs to the SDL window and is not freed here. It must not be
                    // used after DestroyWindow, so the comparison comes first.
                    SDL_Surface* surface = SDL_GetWindowSurface(window);
                    ASSERT_NE(surface, nullptr);
                    // The size is checked before any pixel is read, because the loops below run to
                    // w and h and would leave a smaller surface.
                    ASSERT_EQ(surface->w, int(w));
                    ASSERT_EQ(surface->h, int(h));
                    for (UINT y = 0; y < h; ++y)
                        for (UINT x = 0; x < w; ++x) {
                            uint32_t got;
                            const auto* row = static_cast<const uint8_t*>(surface->pixels) + size_t(y) * surface->pitch;
                            std::memcpy(&got, row + 4 * x, 4);
                            // Compares the colour bits alone, since the top byte of a window's
                            // pixel carries nothing to be shown.
                            if ((got & 0xFFFFFFu) != (pattern(x, y) & 0xFFFFFFu) && wrongWindow++ < 3)
                                ADD_FAILURE() << "window " << x << "," << y << ": " << std::hex << got;
                        }
                    DestroyWindow(hwnd);
                }
                EXPECT_EQ(wrongFront, 0u);
                EXPECT_EQ(wrongWindow, 0u);
                front->Release();
                bb->Release();
                picture->Release();
                EXPECT_EQ(dev->Release(), 0u);
                d3d->Release();
            }
    // The class can go now, because every window made from it was destroyed in its own run, early
    // or late.
    UnregisterClassA("PresentTestWindow", nullptr);
}

// Fills a small target in two halves, enlarges it to twice the size and checks a pixel from each
// half. Copies from a rectangle outside the source or from a surface onto itself are refused.
TEST_F(DeviceTest, StretchRectAndColorFill) {
    IDirect3DSurface9* a = nullptr;
    IDirect3DSurface9* b = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &a, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &b, nullptr), D3D_OK);
    RECT left = {0, 0, 4, 8};
    ASSERT_EQ(dev->ColorFill(a, nullptr, 0xFF0000FF), D3D_OK);
    // The whole surface was filled blue just before, so this leaves columns 0 to 3 red and 4 to 7
    // blue. The order matters, because the full fill would cover the half.
    ASSERT_EQ(dev->ColorFill(a, &left, 0xFFFF0000), D3D_OK);
    ASSERT_EQ(dev->StretchRect(a, nullptr, b, nullptr, D3DTEXF_POINT), D3D_OK);
    auto px = Read(b);
    // At twice the size, column 3 comes from source column 1 and is red; column 12 comes from
    // source column 6 and is blue.
    EXPECT_EQ(px[5 * 16 + 3], 0xFFFF0000u);
    EXPECT_EQ(px[5 * 16 + 12], 0xFF0000FFu);
    // One column wider than the 8-pixel source, which must be refused and not clipped.
    RECT bad = {0, 0, 9, 8};
    EXPECT_EQ(dev->StretchRect(a, &bad, b, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->StretchRect(a, nullptr, a, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    a->Release();
    b->Release();
}

// Saves a rendered frame as a BMP, loads it again and compares pixels, then checks that damaged or
// absent files make LoadBMP return false. The files are written to the working directory.
TEST_F(DeviceTest, RenderedSceneWritesAndReadsBackAsBMP) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1, 0);
    // Covers columns 8 to 23 and rows 8 to 39. Its depth of 0.5 lies in front of the 1 just
    // cleared.
    Quad(8, 8, 24, 40, 0.5f, 0xFFFF8000);
    IDirect3DSurface9* bb = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    ASSERT_EQ(mvd3d9::SaveSurfaceBMP(bb, "scene.bmp"), D3D_OK);
    bb->Release();
    uint32_t* px = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_TRUE(mvd3d9::LoadBMP("scene.bmp", &px, &w, &h));
    EXPECT_EQ(w, kSize);
    EXPECT_EQ(h, kSize);
    EXPECT_EQ(px[10 * w + 10], 0xFFFF8000u);
    EXPECT_EQ(px[50 * w + 50], 0xFF102030u);
    // Row 7 is directly above the quad, so this pins its top edge and shows that the rows come
    // back top first.
    EXPECT_EQ(px[7 * w + 10], 0xFF102030u);
    // The pixels were allocated by LoadBMP and go back through its matching function. The later
    // calls are expected to fail, so there is nothing further to free.
    mvd3d9::FreeBMP(px);
    // Bad files are refused, not read past their end.
    FILE* f = std::fopen("short.bmp", "wb");
    // Six bytes: the signature and a size field, with the rest of the header cut off.
    std::fwrite("BM\x10\0\0\0", 1, 6, f);
    std::fclose(f);
    EXPECT_FALSE(mvd3d9::LoadBMP("short.bmp", &px, &w, &h));
    EXPECT_FALSE(mvd3d9::LoadBMP("missing.bmp", &px, &w, &h));
    // A height of INT32_MIN cannot be turned top-down.
    uint8_t header[58] = {'B', 'M'};
    // Sets the fields of a minimal BMP header at their standard offsets: pixel data at 54, an
    // information header of 40 bytes, width 1, one plane, 32 bits per pixel. The four bytes after
    // the header are the one pixel, so the height is the field that makes the file invalid.
    header[10] = 54;
    header[14] = 40;
    header[18] = 1;
    header[25] = 0x80; // height 0x80000000
    header[26] = 1;
    header[28] = 32;
    f = std::fopen("lowest.bmp", "wb");
    std::fwrite(header, 1, sizeof header, f);
    std::fclose(f);
    // A negative height marks rows stored top first, and its size is found by negating it. For
    // INT32_MIN the result doesn't fit into 32 bits, so the file is refused.
    EXPECT_FALSE(mvd3d9::LoadBMP("lowest.bmp", &px, &w, &h));
}

// The block captures the state at its creation. The comparison is then changed to LESS, so finding
// GREATER afterwards shows that Apply really wrote the captured value back.
TEST_F(DeviceTest, StateBlocksCaptureAndApply) {
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    IDirect3DStateBlock9* sb = nullptr;
    ASSERT_EQ(dev->CreateStateBlock(D3DSBT_ALL, &sb), D3D_OK);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    ASSERT_EQ(sb->Apply(), D3D_OK);
    DWORD v;
    dev->GetRenderState(D3DRS_ZFUNC, &v);
    EXPECT_EQ(v, DWORD(D3DCMP_GREATER));
    sb->Release();
}

} // namespace
