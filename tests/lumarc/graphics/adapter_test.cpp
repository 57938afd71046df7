/*
 * Checks how an adapter turns a display's modes and features into its own mode list, picks an
 * entry for a request and creates devices, with modes, features and failures set on the Direct3D
 * object by the cases. A case first changes the shared settings, the display modes or the features
 * and then calls Adapter(), which enumerates afresh, because the lists are filtered and built
 * during Initialize. FindMode or CreateDevice then works on that result, and captured messages
 * tell one refusal from another. A device belongs to the case, which deletes it before the adapter
 * is rebuilt or torn down.
 */
#include "graphics_fixture.h"

#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/gfxAdapter.h"
#include "lumarc/graphics/gfxDeviceSettings.h"

#include "compat/win32/winuser.h"

#include <functional>

using namespace gfxtest;

namespace {

// A Direct3D object with the given modes and features, a small window, and
// settings that point at it.
class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "AdapterTest";
        RegisterClassExA(&wc);
        window = CreateWindowExA(0, "AdapterTest", "a", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        Modes({{1024, 768, 60, D3DFMT_X8R8G8B8}});
        settings.focusWindow = window;
        // Saved before a case can create a device, so that TearDown has the untouched value to put
        // back.
        servicesSettings = effDeviceServices::Get().settings;
    }
    void TearDown() override
    {
        // The adapter goes first: the Release below expects a count of 0, which it can only reach
        // once nothing else holds a reference to the Direct3D object.
        delete adapter;
        // A device the adapter makes hands its settings to the effect layer,
        // for the process: put back what the case found.
        effDeviceServices::Get().settings = servicesSettings;
        EXPECT_EQ(d3d->Release(), 0u);
        // The window goes before its class, since Win32 refuses to unregister a class that still
        // has windows, and the next case registers the same name again.
        DestroyWindow(window);
        UnregisterClassA("AdapterTest", nullptr);
    }
    // The first mode is also passed separately as the display's current one, so it decides the
    // desktop format, and the list must hold at least one mode.
    void Modes(std::vector<D3DDISPLAYMODE> modes) { mvd3d9::SetDisplayModes(d3d, modes.data(), unsigned(modes.size()), modes[0]); }
    // Replaces the adapter with one initialised from the present settings, modes and features.
    // References into the previous adapter's mode list die here, so a case that changes any of
    // those inputs calls this again and fetches its modes anew.
    gfxAdapter& Adapter()
    {
        delete adapter;
        adapter = new gfxAdapter(d3d, 0);
        EXPECT_EQ(adapter->Initialize(settings), 0);
        return *adapter;
    }
    // Searches the current adapter, so Adapter() must have run. The windowed entry has width 0 and
    // cannot match a real size. A miss records a failure and returns an empty record instead of
    // stopping the case.
    gfxAdapterMode Mode(UINT w, UINT h, D3DFORMAT f)
    {
        for (const gfxAdapterMode& m : adapter->GetModes())
            if (m.width == w && m.height == h && m.format == f)
                return m;
        ADD_FAILURE() << "no mode " << w << "x" << h;
        return {};
    }
    // Fills the record by position, so it depends on the field order of gfxAdapterDepth. The
    // defaults of 0 describe a format without multisampling.
    static gfxAdapterDepth Depth(D3DFORMAT f, uint32_t ms = 0, DWORD levels = 0) { return {f, true, true, ms, levels}; }

    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    gfxAdapter* adapter = nullptr;
    // Changes last for the rest of the case, so a field altered for one step still holds for later
    // ones unless it is set back.
    gfxDeviceSettings settings;
    gfxDeviceSettings servicesSettings;
    Capture capture;
};

} // namespace

TEST_F(AdapterTest, ModesAreFilteredAndRefreshRatesMerged)
{
    // The two 1024x768 entries differ only in refresh rate and must become one. 640x480 has enough
    // colour bits in both cases and is still dropped, and 800x500 differs from the kept 800x600
    // only in its height.
    Modes({{1280, 1024, 60, D3DFMT_X8R8G8B8},
           {1024, 768, 60, D3DFMT_X8R8G8B8},
           {1024, 768, 85, D3DFMT_X8R8G8B8},
           {640, 480, 60, D3DFMT_X8R8G8B8},
           {800, 600, 60, D3DFMT_R5G6B5},
           {800, 500, 60, D3DFMT_R5G6B5}});
    struct Case {
        uint32_t minBits;
        std::vector<std::tuple<UINT, UINT, D3DFORMAT>> fullScreen;
    } cases[] = {
        {32, {{1280, 1024, D3DFMT_X8R8G8B8}, {1024, 768, D3DFMT_X8R8G8B8}}},
        {16, {{1280, 1024, D3DFMT_X8R8G8B8}, {1024, 768, D3DFMT_X8R8G8B8}, {800, 600, D3DFMT_R5G6B5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minBits);
        settings.minimumColourBits = c.minBits;
        const auto& modes = Adapter().GetModes();
        // One more than the full-screen modes, for the windowed entry in front: 3 modes at 32 bits
        // and 4 at 16, where the R5G6B5 mode gets in.
        ASSERT_EQ(modes.size(), c.fullScreen.size() + 1);
        // The desktop first: windowed, no size, the desktop's format.
        EXPECT_FALSE(modes[0].fullScreen);
        EXPECT_EQ(modes[0].width, 0u);
        EXPECT_EQ(modes[0].format, D3DFMT_X8R8G8B8);
        for (size_t i = 0; i < c.fullScreen.size(); ++i) {
            EXPECT_TRUE(modes[i + 1].fullScreen);
            EXPECT_EQ(std::make_tuple(modes[i + 1].width, modes[i + 1].height, modes[i + 1].format), c.fullScreen[i]);
            EXPECT_TRUE(modes[i + 1].hal);
        }
    }
    // Every depth format of the table with the first multisampling that works.
    const gfxAdapterMode& m = adapter->GetModes()[1];
    ASSERT_EQ(m.depths.size(), 6u);
    EXPECT_EQ(m.depths[0].format, D3DFMT_D16);
    EXPECT_EQ(m.depths[5].format, D3DFMT_D24S8);
    EXPECT_EQ(m.depths[5].multisampleType, uint32_t(D3DMULTISAMPLE_4_SAMPLES));
    EXPECT_EQ(m.depths[5].multisampleLevels, 1u);
}

TEST_F(AdapterTest, FeatureSwitchesShapeTheDepthLists)
{
    // The expected multisample value is the D3D sample count, 4 where multisampling works and 0
    // for none. Without stencil the three formats with stencil bits, D15S1, D24X4S4 and D24S8,
    // leave the list.
    struct Case {
        const char* name;
        std::function<void(mvd3d9::AdapterFeatures&)> set;
        std::vector<D3DFORMAT> depths;
        uint32_t multisample;
    } cases[] = {
        {"no stencil", [](mvd3d9::AdapterFeatures& f) { f.stencil = false; },
         {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32}, 4},
        {"only D16", [](mvd3d9::AdapterFeatures& f) { f.onlyD16 = true; }, {D3DFMT_D16}, 4},
        {"no msaa", [](mvd3d9::AdapterFeatures& f) { f.multisample = false; },
         {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D15S1, D3DFMT_D24X4S4, D3DFMT_D24S8}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so that a switch turned off by one case is on again for
        // the next.
        mvd3d9::AdapterFeatures f;
        c.set(f);
        mvd3d9::SetAdapterFeatures(d3d, f);
        const gfxAdapterMode& m = Adapter().GetModes()[1];
        std::vector<D3DFORMAT> got;
        for (const gfxAdapterDepth& d : m.depths) {
            got.push_back(d.format);
            EXPECT_EQ(d.multisampleType, c.multisample);
        }
        // Comparing whole vectors checks the order of the formats as well as their presence.
        EXPECT_EQ(got, c.depths);
    }
}

TEST_F(AdapterTest, FindModeScoresSizeColourDepthAndStencil)
{
    Modes({{1280, 1024, 60, D3DFMT_X8R8G8B8},
           {800, 600, 60, D3DFMT_X8R8G8B8},
           {1024, 768, 60, D3DFMT_X8R8G8B8},
           {1024, 768, 60, D3DFMT_R5G6B5}});
    settings.minimumColourBits = 16;
    // Rows worth knowing when the scoring changes: 900x700 has no exact match, and both 1280x1024
    // and 1024x768 are larger, so the earlier one wins although the other is nearer. A request for
    // 32 bits of depth with 8 of stencil gets D32, which has no stencil, so matching depth
    // outweighs matching stencil.
    struct Case {
        const char* name;
        bool fullScreen;
        UINT w, h;
        uint32_t colour, depth, stencil;
        UINT wantW, wantH;
        D3DFORMAT wantFormat, wantDepth;
    } cases[] = {
        {"exact", true, 1024, 768, 32, 24, 8, 1024, 768, D3DFMT_X8R8G8B8, D3DFMT_D24S8},
        {"16-bit colour", true, 1024, 768, 16, 24, 8, 1024, 768, D3DFMT_R5G6B5, D3DFMT_D24S8},
        {"larger sizes tie: first found", true, 900, 700, 32, 24, 8, 1280, 1024, D3DFMT_X8R8G8B8, D3DFMT_D24S8},
        {"16-bit depth without stencil", true, 1024, 768, 32, 16, 0, 1024, 768, D3DFMT_X8R8G8B8, D3DFMT_D16},
        {"32-bit depth", true, 1024, 768, 32, 32, 8, 1024, 768, D3DFMT_X8R8G8B8, D3DFMT_D32},
        {"15-bit depth, 1 stencil", true, 800, 600, 32, 15, 1, 800, 600, D3DFMT_X8R8G8B8, D3DFMT_D15S1},
        {"windowed takes the desktop", false, 0, 0, 32, 24, 4, 0, 0, D3DFMT_X8R8G8B8, D3DFMT_D24X4S4},
    };
    // One adapter serves every row, because the request fields set in the loop reach it through
    // FindMode's argument.
    Adapter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.fullScreen = c.fullScreen;
        settings.fullScreenWidth = c.w;
        settings.fullScreenHeight = c.h;
        settings.colourBits = c.colour;
        settings.depthBits = c.depth;
        settings.stencilBits = c.stencil;
        gfxAdapterMode mode;
        gfxAdapterDepth depth;
        ASSERT_EQ(adapter->FindMode(settings, &mode, &depth), 0);
        EXPECT_EQ(mode.fullScreen, c.fullScreen);
        EXPECT_EQ(mode.width, c.wantW);
        EXPECT_EQ(mode.height, c.wantH);
        EXPECT_EQ(mode.format, c.wantFormat);
        EXPECT_EQ(depth.format, c.wantDepth);
    }
    // Nothing scores: no full-screen mode survives the minimum size.
    settings.fullScreen = 1;
    // Wider than the widest mode, 1280. The minimum acts during enumeration, so the adapter has to
    // be rebuilt before the full-screen request finds nothing to match.
    settings.minimumWidth = 2000;
    Adapter();
    EXPECT_EQ(adapter->FindMode(settings, nullptr, nullptr), -1);
}

TEST_F(AdapterTest, CreateDevicePicksVertexProcessingAndFillsTheOptions)
{
    // Choices 0 and 1 both give hardware processing where the adapter has it, and choice 0 falls
    // back where it has not. Choices 2 and 3 set the same softwareOrMixed flag and differ in the
    // vertex shader version reported, 0.0 against 3.0.
    struct Case {
        uint32_t choice;
        bool softwareOnlyAdapter;
        bool hardware, softwareOrMixed;
        uint32_t vertexShaderVersion;
    } cases[] = {
        {0, false, true, false, D3DVS_VERSION(3, 0)},
        {1, false, true, false, D3DVS_VERSION(3, 0)},
        {2, false, false, true, D3DVS_VERSION(0, 0)},
        {3, false, false, true, D3DVS_VERSION(3, 0)},
        {0, true, false, true, D3DVS_VERSION(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "choice " << c.choice << (c.softwareOnlyAdapter ? " software adapter" : ""));
        mvd3d9::AdapterFeatures f;
        f.hardwareVertexProcessing = !c.softwareOnlyAdapter;
        mvd3d9::SetAdapterFeatures(d3d, f);
        settings.vertexProcessing = c.choice;
        settings.optionFlag4 = 1;
        settings.shaderCacheFolder = "cache";
        // Adapter() must run before the arguments read `adapter`, or they would use the deleted
        // one. C++17 guarantees this by evaluating the object expression of a call before its
        // arguments.
        gfxDevice* device = Adapter().CreateDevice(settings, adapter->GetModes()[0], Depth(D3DFMT_D24X8));
        ASSERT_NE(device, nullptr);
        const gfxDeviceOptions& o = device->GetOptions();
        EXPECT_EQ(o.hardwareVertexProcessing, c.hardware);
        EXPECT_EQ(o.softwareOrMixedVertexProcessing, c.softwareOrMixed);
        EXPECT_EQ(o.vertexShaderVersion, c.vertexShaderVersion);
        EXPECT_TRUE(o.streamOffsets);
        // D24X8 has 24 depth bits and no stencil bits, and both options follow from that format.
        EXPECT_FALSE(o.stencil);
        EXPECT_EQ(o.depthBits, 24u);
        EXPECT_TRUE(o.optionFlag4);
        EXPECT_EQ(o.shaderCacheFolder, "cache");
        // (constants - 32) / 3, held to 1..30: a software-only adapter has no constants.
        EXPECT_EQ(o.skinningPaletteSize, c.softwareOnlyAdapter ? 1u : 30u);
        EXPECT_EQ(o.pixelShaderVersion, D3DPS_VERSION(3, 0));
        // The windowed back buffer has the window's client size.
        EXPECT_EQ(device->GetPresentParameters().BackBufferWidth, 64u);
        EXPECT_EQ(device->GetPresentParameters().BackBufferHeight, 48u);
        EXPECT_EQ(device->GetPresentParameters().AutoDepthStencilFormat, D3DFMT_D24X8);
        delete device;
    }
}

// The depth format the device gets: stencil formats move away under software
// vertex processing, and depth never exceeds the colour's bits.
TEST_F(AdapterTest, DepthFormatFallbacks)
{
    Modes({{1024, 768, 60, D3DFMT_X8R8G8B8}, {1024, 768, 60, D3DFMT_R5G6B5}});
    // Lets the R5G6B5 mode into the list, where Mode() must find it for the 16-bit colour row.
    settings.minimumColourBits = 16;
    // An `out` of D3DFMT_UNKNOWN marks a row where creation must fail. Software processing swaps
    // D24S8 for D32, and with only D16 on offer that replacement is missing: the device is
    // refused, not given D16.
    struct Case {
        const char* name;
        uint32_t choice;
        bool onlyD16;
        D3DFORMAT modeFormat, in, out;
        bool stencil;
    } cases[] = {
        {"hardware keeps D24S8", 0, false, D3DFMT_X8R8G8B8, D3DFMT_D24S8, D3DFMT_D24S8, true},
        {"software D24S8 takes D32", 3, false, D3DFMT_X8R8G8B8, D3DFMT_D24S8, D3DFMT_D32, false},
        {"mixed D15S1 takes D16", 2, false, D3DFMT_X8R8G8B8, D3DFMT_D15S1, D3DFMT_D16, false},
        {"16-bit colour takes D16", 0, false, D3DFMT_R5G6B5, D3DFMT_D24S8, D3DFMT_D16, false},
        {"software D24S8 with only D16 fails", 3, true, D3DFMT_X8R8G8B8, D3DFMT_D24S8, D3DFMT_UNKNOWN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mvd3d9::AdapterFeatures f;
        f.onlyD16 = c.onlyD16;
        mvd3d9::SetAdapterFeatures(d3d, f);
        settings.vertexProcessing = c.choice;
        Adapter();
        gfxAdapterMode mode = Mode(1024, 768, c.modeFormat);
        gfxDevice* device = adapter->CreateDevice(settings, mode, Depth(c.in));
        if (c.out == D3DFMT_UNKNOWN) {
            EXPECT_EQ(device, nullptr);
            EXPECT_TRUE(capture.Saw("Cannot find valid depth format for the render target."));
            continue;
        }
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetPresentParameters().AutoDepthStencilFormat, c.out);
        EXPECT_EQ(device->GetOptions().stencil, c.stencil);
        // The options must describe the format finally used: D24S8 replaced by D32 reports 32
        // bits, not 24.
        EXPECT_EQ(device->GetOptions().depthBits, gfxDepthBits(c.out));
        delete device;
    }
}

TEST_F(AdapterTest, MultisamplingFallsBackWhenCreationFails)
{
    settings.multisample = 1;
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing" : "working");
        // Both passes expect the availability message, so one left from the first pass would
        // satisfy the second without being reported again.
        capture.messages.clear();
        // Only one failure is queued, so the attempt with multisampling uses it up and the retry
        // without it succeeds. It sits on the Direct3D object, which Adapter() does not replace.
        if (fail)
            mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateDeviceMultisample, 1);
        gfxDevice* device =
            Adapter().CreateDevice(settings, adapter->GetModes()[0], Depth(D3DFMT_D24S8, D3DMULTISAMPLE_4_SAMPLES, 1));
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(capture.Saw("FSAA Available - 4 Samples, 1 Quality Levels\n"));
        // Compared with the flag, so the message must also be absent when creation works at once.
        EXPECT_EQ(capture.Saw("Failed CreateDevice with FSAA, trying it without..."), fail);
        EXPECT_EQ(device->GetOptions().multisampleType, fail ? 0u : 4u);
        EXPECT_EQ(device->GetPresentParameters().MultiSampleType, fail ? D3DMULTISAMPLE_NONE : D3DMULTISAMPLE_4_SAMPLES);
        delete device;
    }
    // Without multisampling asked for, the depth record's type is not used.
    settings.multisample = 0;
    gfxDevice* device =
        Adapter().CreateDevice(settings, adapter->GetModes()[0], Depth(D3DFMT_D24S8, D3DMULTISAMPLE_4_SAMPLES, 1));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetOptions().multisampleType, 0u);
    delete device;
}

// The messages are not cleared between steps. Each refusal has a text of its own, so an earlier
// one cannot pass for a later one.
TEST_F(AdapterTest, CreateDeviceRefusals)
{
    Adapter();
    // A window without client area.
    HWND empty = CreateWindowExA(0, "AdapterTest", "e", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The adapter was initialised with the fixture's window, so this step also shows that
    // CreateDevice takes the window from the settings it is given.
    settings.focusWindow = empty;
    EXPECT_EQ(adapter->CreateDevice(settings, adapter->GetModes()[0], Depth(D3DFMT_D24S8)), nullptr);
    EXPECT_TRUE(capture.Saw("Can't create device for zero sized window."));
    DestroyWindow(empty);
    settings.focusWindow = nullptr;
    EXPECT_EQ(adapter->CreateDevice(settings, adapter->GetModes()[0], Depth(D3DFMT_D24S8)), nullptr);
    EXPECT_TRUE(capture.Saw("Failed to GetClientRect."));
    // The valid window returns, so that the injected failure is the only reason left for the next
    // refusal.
    settings.focusWindow = window;
    // Creation itself failing.
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateDevice, 1);
    EXPECT_EQ(adapter->CreateDevice(settings, adapter->GetModes()[0], Depth(D3DFMT_D24S8)), nullptr);
    EXPECT_TRUE(capture.Saw("Failed CreateDevice()."));
    // A driver below pixel shaders 2.0.
    mvd3d9::AdapterFeatures f;
    f.pixelShaders = mvd3d9::ShaderProfile::v1_1;
    mvd3d9::SetAdapterFeatures(d3d, f);
    EXPECT_EQ(Adapter().CreateDevice(settings, adapter->GetModes()[0], Depth(D3DFMT_D24S8)), nullptr);
    EXPECT_TRUE(capture.Saw("Incompatible Driver Version Detected: Driver must be DX9.0b or later to run Lumarc"));
}

TEST_F(AdapterTest, FullScreenDevicesTakeTheModeSize)
{
    Modes({{1024, 768, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8}});
    // 800x600 is neither the window's size, 64x48, nor the desktop's, 1024x768, so the back buffer
    // can only have taken it from the mode. The case never sets settings.fullScreen: the mode
    // record alone makes the device full screen.
    gfxDevice* device = Adapter().CreateDevice(settings, Mode(800, 600, D3DFMT_X8R8G8B8), Depth(D3DFMT_D24S8));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetPresentParameters().BackBufferWidth, 800u);
    EXPECT_FALSE(device->GetPresentParameters().Windowed);
    EXPECT_TRUE(mvcompat::IsWindowFullScreen(window));
    delete device;
    // Deleting the device must also bring the window out of full screen, or it would keep that
    // state after its device is gone.
    EXPECT_FALSE(mvcompat::IsWindowFullScreen(window));
}

// Runs without the fixture: the enumerator gets default settings and no Direct3D object from the
// case. Indices just past either end, 1 and -1, must give null.
TEST(AdapterEnumerator, EnumeratesEveryAdapter)
{
    gfxDeviceSettings settings;
    gfxAdapterEnumerator e;
    ASSERT_EQ(e.Enumerate(settings), 0);
    ASSERT_EQ(e.GetAdapterCount(), 1);
    EXPECT_STREQ(e.GetAdapter(0)->GetIdentifier().Description, "Software Reference Device");
    EXPECT_EQ(e.GetAdapter(1), nullptr);
    EXPECT_EQ(e.GetAdapter(-1), nullptr);
    EXPECT_FALSE(e.GetAdapter(0)->GetModes().empty());
}
