// Adapters, display modes, feature switches, full screen, scripted loss and
// the reset rules of the reference device.
#include "d3d9_fixture.h"

#include "compat/win32/winuser.h"

#include <SDL.h>

using namespace d3d9test;

namespace {

// Holds one reference to the interface for the length of a scope. The destructor expects the count
// to reach zero, so a device still holding the interface at that point fails the test. Release
// devices before this object goes out of scope.
struct D3D {
    D3D() : d3d(Direct3DCreate9(D3D_SDK_VERSION)) {}
    ~D3D() { EXPECT_EQ(d3d->Release(), 0u); }
    IDirect3D9* operator->() const { return d3d; }
    operator IDirect3D9*() const { return d3d; }
    IDirect3D9* d3d;
};

} // namespace

TEST(Adapters, ModesComeFromTheDisplaysWithTheDesktopFirst)
{
    D3D d3d;
    D3DDISPLAYMODE desktop;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
    SDL_DisplayMode sdl;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &sdl), 0) << "the device start brings video up";
    EXPECT_EQ(desktop.Width, UINT(sdl.w));
    EXPECT_EQ(desktop.Height, UINT(sdl.h));
    D3DDISPLAYMODE first;
    // Index 0 has to be the desktop size, whatever the display running the test offers.
    ASSERT_EQ(d3d->EnumAdapterModes(0, desktop.Format, 0, &first), D3D_OK);
    EXPECT_EQ(first.Width, desktop.Width);
    EXPECT_EQ(first.Height, desktop.Height);
    // Every display mode is offered in both display depths.
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8));
    // An adapter that does not exist has a count of zero; this call has no error code to return.
    EXPECT_EQ(d3d->GetAdapterModeCount(1, D3DFMT_X8R8G8B8), 0u);
}

TEST(Adapters, ConfiguredModesKeepTheirRefreshRates)
{
    D3D d3d;
    const D3DDISPLAYMODE modes[] = {{1024, 768, 60, D3DFMT_X8R8G8B8},
                                    {1024, 768, 85, D3DFMT_X8R8G8B8},
                                    {800, 600, 60, D3DFMT_R5G6B5}};
    mvd3d9::SetDisplayModes(d3d, modes, 3, modes[0]);
    // Two of the three modes have this format. They share a size and differ only in refresh rate,
    // so merging modes by size would give 1.
    ASSERT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 2u);
    D3DDISPLAYMODE m;
    ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 1, &m), D3D_OK);
    EXPECT_EQ(m.RefreshRate, 85u);
    // The index counts within one format. Index 2 is past the end here, although three modes were
    // configured in total.
    EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 2, &m), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 1u);
}

TEST(Adapters, SeveralAdaptersEachAnswerForThemselves)
{
    D3D d3d;
    mvd3d9::AdapterFeatures f;
    f.adapters = 2;
    mvd3d9::SetAdapterFeatures(d3d, f);
    ASSERT_EQ(d3d->GetAdapterCount(), 2u);
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3D_OK);
    // Device names count from one and ordinals from zero, so adapter 1 is DISPLAY2.
    EXPECT_STREQ(id.DeviceName, "\\\\.\\DISPLAY2");
    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.AdapterOrdinal, 1u);
    // With two adapters the valid ordinals are 0 and 1.
    EXPECT_EQ(d3d->GetDeviceCaps(2, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL);
}

// Each switch takes away what a lesser driver lacks, in every check and at creation.
TEST(Adapters, FeatureSwitchesTurnOffWhatTheyName)
{
    // A row sets one switch and then asks about one depth format and one sample type. The two
    // expected answers are separate, because a switch may refuse one and leave the other alone:
    // without stencil, D24S8 is refused while D3DMULTISAMPLE_NONE still passes.
    struct Case {
        const char* name;
        void (*set)(mvd3d9::AdapterFeatures&);
        D3DFORMAT depth;
        bool depthOk;
        D3DMULTISAMPLE_TYPE ms;
        bool msOk;
    } cases[] = {
        {"default D24S8", [](mvd3d9::AdapterFeatures&) {}, D3DFMT_D24S8, true, D3DMULTISAMPLE_4_SAMPLES, true},
        {"default 3 samples", [](mvd3d9::AdapterFeatures&) {}, D3DFMT_D16, true, D3DMULTISAMPLE_3_SAMPLES, false},
        {"no stencil D24S8", [](mvd3d9::AdapterFeatures& f) { f.stencil = false; }, D3DFMT_D24S8, false,
         D3DMULTISAMPLE_NONE, true},
        {"no stencil D24X8", [](mvd3d9::AdapterFeatures& f) { f.stencil = false; }, D3DFMT_D24X8, true,
         D3DMULTISAMPLE_2_SAMPLES, true},
        {"only D16 D32", [](mvd3d9::AdapterFeatures& f) { f.onlyD16 = true; }, D3DFMT_D32, false,
         D3DMULTISAMPLE_NONMASKABLE, true},
        {"only D16 D16", [](mvd3d9::AdapterFeatures& f) { f.onlyD16 = true; }, D3DFMT_D16, true,
         D3DMULTISAMPLE_NONE, true},
        {"no msaa", [](mvd3d9::AdapterFeatures& f) { f.multisample = false; }, D3DFMT_D24S8, true,
         D3DMULTISAMPLE_NONMASKABLE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new interface for each row keeps one row's switches from reaching the next.
        D3D d3d;
        mvd3d9::AdapterFeatures f;
        c.set(f);
        mvd3d9::SetAdapterFeatures(d3d, f);
        HRESULT want = c.depthOk ? D3D_OK : D3DERR_NOTAVAILABLE;
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                         c.depth),
                  want);
        EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, c.depth), want);
        // Starts at a value that neither outcome expects, so the check below proves that the call
        // wrote it, on refusal too.
        DWORD levels = 99;
        EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, c.ms, &levels),
                  c.msOk ? D3D_OK : D3DERR_NOTAVAILABLE);
        EXPECT_EQ(levels, c.msOk ? 1u : 0u);
        // Creation agrees with the checks.
        D3DPRESENT_PARAMETERS pp = DeviceTest::Params(16, 16);
        pp.AutoDepthStencilFormat = c.depth;
        pp.MultiSampleType = c.ms;
        IDirect3DDevice9* dev = nullptr;
        HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
        // Creation needs both answers to be yes. In the "default 3 samples" row D16 is accepted
        // but three samples are not, so no device may come back.
        EXPECT_EQ(SUCCEEDED(hr), c.depthOk && c.msOk);
        if (dev) {
            // The device must be gone before the wrapper's destructor checks the interface's own
            // count.
            EXPECT_EQ(dev->Release(), 0u);
        }
    }
}

TEST(Adapters, SoftwareOnlyAdaptersRefuseHardwareVertexProcessing)
{
    D3D d3d;
    mvd3d9::AdapterFeatures f;
    f.hardwareVertexProcessing = false;
    mvd3d9::SetAdapterFeatures(d3d, f);
    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    // The low 16 bits hold the major and minor version and the high half is a tag for the shader
    // type. Masking compares the version alone, and zero means no hardware vertex shaders.
    EXPECT_EQ(caps.VertexShaderVersion & 0xFFFF, 0u);
    EXPECT_EQ(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
    // The casts give the list a single element type, which the loop over a braced list needs.
    for (DWORD vp : {DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING), DWORD(D3DCREATE_MIXED_VERTEXPROCESSING),
                     DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING)}) {
        D3DPRESENT_PARAMETERS pp = DeviceTest::Params(16, 16);
        IDirect3DDevice9* dev = nullptr;
        HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, vp, &pp, &dev);
        // Mixed processing is refused as well, since it also relies on hardware vertex processing.
        EXPECT_EQ(SUCCEEDED(hr), vp == D3DCREATE_SOFTWARE_VERTEXPROCESSING) << vp;
        if (dev)
            dev->Release();
    }
}

TEST(Adapters, ShaderProfilesSetVersionsAndTheExtendedCaps)
{
    // The v2_a and v2_b profiles both report pixel shader 2.0, so a program can tell them apart
    // only by the extended caps: 22 temporaries with gradient instructions against 32 without. The
    // v1_1 profile reports version 1.4.
    struct Case {
        mvd3d9::ShaderProfile profile;
        DWORD ps;
        int temps;
        int slots;
        bool gradients;
    } cases[] = {
        {mvd3d9::ShaderProfile::v2_0, D3DPS_VERSION(2, 0), 12, 96, false},
        {mvd3d9::ShaderProfile::v2_a, D3DPS_VERSION(2, 0), 22, 512, true},
        {mvd3d9::ShaderProfile::v2_b, D3DPS_VERSION(2, 0), 32, 512, false},
        {mvd3d9::ShaderProfile::v3_0, D3DPS_VERSION(3, 0), 32, 512, true},
        {mvd3d9::ShaderProfile::v1_1, D3DPS_VERSION(1, 4), 0, 0, false},
    };
    for (const Case& c : cases) {
        D3D d3d;
        mvd3d9::AdapterFeatures f;
        f.pixelShaders = c.profile;
        // Held at 2.0 in every row, to show that the pixel shader profile does not change the
        // vertex shader version.
        f.vertexShaders = mvd3d9::ShaderProfile::v2_0;
        mvd3d9::SetAdapterFeatures(d3d, f);
        D3DCAPS9 caps;
        ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
        EXPECT_EQ(caps.PixelShaderVersion, c.ps);
        EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(2, 0));
        // Zero temporaries marks the row below pixel shader 2.0, for which the extended caps are
        // not checked.
        if (c.temps) {
            EXPECT_EQ(caps.PS20Caps.NumTemps, c.temps);
            EXPECT_EQ(caps.PS20Caps.NumInstructionSlots, c.slots);
            EXPECT_EQ((caps.PS20Caps.Caps & D3DPS20CAPS_GRADIENTINSTRUCTIONS) != 0, c.gradients);
        }
    }
}

// The caps and answers of the hardware check: render-target count, blending
// with several targets, texture size rules, blendable formats and identifier.
TEST(Adapters, HardwareCheckSwitchesChangeCapsFormatsAndIdentifier)
{
    // With the query flag the question is whether the format can be blended into as a render
    // target, not merely drawn to.
    const DWORD blendUsage = D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING;
    const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_A2R10G10B10, D3DFMT_A16B16G16R16, D3DFMT_A16B16G16R16F};
    {
        // The block releases the default interface before a second one is configured below.
        D3D d3d; // defaults: everything supported
        D3DCAPS9 caps;
        ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
        EXPECT_GE(caps.NumSimultaneousRTs, 4u);
        EXPECT_TRUE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING);
        // With neither bit set, texture sizes are not limited to powers of two. POW2 alone would
        // demand them, and adding NONPOW2CONDITIONAL allows other sizes under restrictions.
        EXPECT_FALSE(caps.TextureCaps & (D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL));
        for (D3DFORMAT f : formats)
            EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, blendUsage, D3DRTYPE_TEXTURE, f),
                      D3D_OK)
                << f;
        D3DADAPTER_IDENTIFIER9 id;
        ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
        EXPECT_STREQ(id.Description, "Software Reference Device");
        // QuadPart is signed, so the cast keeps the comparison with the unsigned constant between
        // like types.
        EXPECT_EQ(uint64_t(id.DriverVersion.QuadPart), 0x0009000000010000ull);
        EXPECT_EQ(id.WHQLLevel, 0u);
    }
    D3D d3d;
    mvd3d9::AdapterFeatures f;
    f.simultaneousRenderTargets = 2;
    f.mrtPostPixelShaderBlending = false;
    f.pow2TexturesOnly = true;
    f.nonPow2Conditional = true;
    f.blendA2R10G10B10 = false;
    f.blendA16B16G16R16F = false;
    f.description = "NVIDIA GeForce 7600 GS";
    f.driverVersion = 0x0006000E000A1234ull;
    f.whqlLevel = 1;
    mvd3d9::SetAdapterFeatures(d3d, f);
    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.NumSimultaneousRTs, 2u);
    EXPECT_FALSE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_POW2);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
    // In the order of formats above: the second and fourth lose blending through the two switches,
    // while the first and third show that the others are unaffected.
    const HRESULT want[] = {D3D_OK, D3DERR_NOTAVAILABLE, D3D_OK, D3DERR_NOTAVAILABLE};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, blendUsage, D3DRTYPE_TEXTURE, formats[i]),
                  want[i])
            << formats[i];
        // Without the blending query every format stays a render target.
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                                         formats[i]),
                  D3D_OK);
    }
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_STREQ(id.Description, "NVIDIA GeForce 7600 GS");
    EXPECT_EQ(uint64_t(id.DriverVersion.QuadPart), 0x0006000E000A1234ull);
    EXPECT_EQ(id.WHQLLevel, 1u);
}

TEST_F(DeviceTest, ScriptedCooperativeLevelAnswersComeFirst)
{
    // One scripted answer is used up per call. The third call falls through to the device's real
    // state, which is D3D_OK without any Reset, so the script never actually lost the device.
    const HRESULT script[] = {D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET};
    mvd3d9::ScriptCooperativeLevel(dev, script, 2);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
}

TEST_F(DeviceTest, ResetIsRefusedWhileDefaultPoolResourcesLiveAndSaysWhich)
{
    // Two default-pool references block the reset: the vertex buffer and the back buffer. The
    // managed texture stays alive throughout to show that its pool does not count.
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DTexture9* managed = nullptr;
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // Comparing vectors makes the order matter: the surface is listed first, although its
    // reference was taken after the vertex buffer was created.
    EXPECT_EQ(mvd3d9::LiveDefaultPoolResources(dev),
              (std::vector<D3DRESOURCETYPE>{D3DRTYPE_SURFACE, D3DRTYPE_VERTEXBUFFER}));
    D3DPRESENT_PARAMETERS pp = Params();
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(mvd3d9::LastResetBlockers(dev).size(), 2u);
    // The refused Reset has a lasting effect. The device now reports that it needs a reset, until
    // one succeeds.
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Both references have to go before the next attempt. Holding a back buffer blocks a reset
    // just as a created resource does.
    back->Release();
    vb->Release();
    EXPECT_TRUE(mvd3d9::LiveDefaultPoolResources(dev).empty());
    EXPECT_EQ(dev->Reset(&pp), D3D_OK);
    // A successful reset also clears the list of blockers that the refused one left.
    EXPECT_TRUE(mvd3d9::LastResetBlockers(dev).empty());
    managed->Release();
}

TEST_F(DeviceTest, QueriesAnswerAfterTheSetPollsAndReportLoss)
{
    IDirect3DQuery9* q = nullptr;
    ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
    // Three polls answer S_FALSE and the fourth delivers the result, which is why the loop below
    // runs three times.
    mvd3d9::SetQueryPollsUntilReady(dev, 3);
    dev->BeginScene();
    q->Issue(D3DISSUE_BEGIN);
    // The quad covers 5 by 3 pixels, and 5 * 3 = 15 is the count expected from the query.
    Quad(0, 0, 5, 3, 0.5f, 0xFFFFFFFF); // 15 pixels
    q->Issue(D3DISSUE_END);
    DWORD pixels = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH), S_FALSE) << i;
    EXPECT_EQ(q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH), S_OK);
    EXPECT_EQ(pixels, 15u);
    // A lost device is answered while the result is pending.
    mvd3d9::SetQueryPollsUntilReady(dev, 0);
    // Nothing is drawn between begin and end, so the new result is 0. That also proves the last
    // read replaced the 15 still held in pixels.
    q->Issue(D3DISSUE_BEGIN);
    q->Issue(D3DISSUE_END);
    // The failure applies to one call only. The next GetData succeeds without issuing the query
    // again, so its result outlives the reported loss.
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::QueryGetData, 1, D3DERR_DEVICELOST);
    EXPECT_EQ(q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH), D3DERR_DEVICELOST);
    EXPECT_EQ(q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH), S_OK);
    EXPECT_EQ(pixels, 0u);
    dev->EndScene();
    q->Release();
}

// Full-screen devices take the display mode in their window; a windowed
// reset and deactivation give the window its frame and size back.
TEST(FullScreen, WindowFollowsTheDeviceMode)
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "FullScreenTest";
    RegisterClassExA(&wc);
    // Grows the 320 by 240 client area to the outer size that CreateWindowExA expects. The client
    // area therefore starts at 320 by 240, the size that later steps expect to get back.
    RECT frame = {0, 0, 320, 240};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND hwnd = CreateWindowExA(0, "FullScreenTest", "fs", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    D3D d3d;
    // Only these two sizes are on offer, which is what makes 640 by 400 an unlisted mode further
    // down.
    const D3DDISPLAYMODE modes[] = {{1024, 768, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8}};
    mvd3d9::SetDisplayModes(d3d, modes, 2, modes[0]);

    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    auto clientSize = [&] {
        RECT r;
        GetClientRect(hwnd, &r);
        return std::make_pair(int(r.right), int(r.bottom));
    };
    auto params = [&](bool windowed, UINT w, UINT h) {
        D3DPRESENT_PARAMETERS pp = DeviceTest::Params(w, h);
        // Matches the format of the modes installed above, so a full-screen request can be found
        // among them.
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.Windowed = windowed;
        pp.hDeviceWindow = hwnd;
        return pp;
    };
    // The steps build on each other and must run in this order on one device: the first creates it
    // and the others reset it. The third step shows that the windowed size is still known after
    // two different full-screen modes.
    struct Step {
        bool windowed;
        UINT w, h;
        bool fullScreen;
        int cx, cy;
    } steps[] = {
        {false, 800, 600, true, 800, 600},   // created full screen
        {false, 1024, 768, true, 1024, 768}, // reset to another mode
        {true, 320, 240, false, 320, 240},   // windowed reset: the old frame and size
        {false, 800, 600, true, 800, 600},   // and full screen again
    };
    IDirect3DDevice9* dev = nullptr;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << (s.windowed ? "windowed " : "full screen ") << s.w << "x" << s.h);
        D3DPRESENT_PARAMETERS pp = params(s.windowed, s.w, s.h);
        if (!dev)
            ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
                      D3D_OK);
        else
            ASSERT_EQ(dev->Reset(&pp), D3D_OK);
        EXPECT_EQ(mvcompat::IsWindowFullScreen(hwnd), s.fullScreen);
        EXPECT_EQ(clientSize(), std::make_pair(s.cx, s.cy));
        if (s.fullScreen) {
            // Asks SDL itself, so the compatibility layer's own record is not the only witness.
            // SDL's desktop full-screen flag contains this bit too, so either kind passes.
            EXPECT_NE(SDL_GetWindowFlags(SDL_GetWindowFromID(mvcompat::SdlWindowIdOf(hwnd))) & SDL_WINDOW_FULLSCREEN,
                      0u);
        }
    }
    // A mode the adapter does not list is refused and the window stays.
    D3DPRESENT_PARAMETERS bad = params(false, 640, 400);
    EXPECT_EQ(dev->Reset(&bad), D3DERR_INVALIDCALL);
    // Deactivation gives the desktop back and loses the device.
    D3DPRESENT_PARAMETERS again = params(false, 800, 600);
    // Puts the device into a working full-screen state after the refused reset, so that the loss
    // checked below can only come from the focus change.
    ASSERT_EQ(dev->Reset(&again), D3D_OK);
    // Queues an SDL focus event for this window and then pumps messages until none are left, so
    // that the event has been handled before the checks that follow.
    auto focus = [&](Uint8 event) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = mvcompat::SdlWindowIdOf(hwnd);
        e.window.event = event;
        SDL_PushEvent(&e);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    };
    // Gaining focus first makes the loss a real change, whatever focus the window had when the
    // test began.
    focus(SDL_WINDOWEVENT_FOCUS_GAINED);
    focus(SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_FALSE(mvcompat::IsWindowFullScreen(hwnd));
    // The window has its original client size again although the device has not been reset or
    // released.
    EXPECT_EQ(clientSize(), std::make_pair(320, 240));
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
    // Active again, it may be reset.
    focus(SDL_WINDOWEVENT_FOCUS_GAINED);
    // Focus alone does not repair the device. The answer moves from lost, where a reset has to
    // wait, to not reset, where Reset may be called.
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    ASSERT_EQ(dev->Reset(&again), D3D_OK);
    EXPECT_TRUE(mvcompat::IsWindowFullScreen(hwnd));
    // The device goes first, while the window still exists, so the next check can see that
    // releasing a full-screen device takes its window out of full screen.
    EXPECT_EQ(dev->Release(), 0u);
    EXPECT_FALSE(mvcompat::IsWindowFullScreen(hwnd));
    // The window has to be destroyed before its class, because a class with open windows cannot be
    // unregistered.
    DestroyWindow(hwnd);
    UnregisterClassA("FullScreenTest", nullptr);
}
