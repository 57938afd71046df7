/*
 * Picks a Direct3D 9 display mode and depth format for the requested settings and creates the
 * device from them. The enumerator owns the Direct3D object and one adapter per ordinal. Each
 * adapter first records its usable modes with their depth formats, then scores them against the
 * settings, and finally turns the chosen pair into presentation parameters and a device.
 * Initialize has to run before the search or device creation, because both read the modes or
 * capabilities it stores. Creating a device replaces those stored capabilities with the ones the
 * real device reports, and they then fill the options handed to the new device object.
 */
#include "lumarc/graphics/gfxAdapter.h"

#include "compat/d3d9/dxerr.h"
#include "compat/d3dx9/d3dx9core.h"
#include "compat/win32/process.h"
#include "compat/win32/winuser.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceSettings.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kAdapter = "graphics/gfxAdapter";
const char* const kEnumerator = "graphics/gfxAdapterEnumerator";
// SDK version 32 with the debug-information bit.
const UINT kSdkVersion = 0x80000020u;

// Order matters: modes are stored in this order, and FindMode keeps the earlier of two equal
// scores.
const D3DFORMAT kDisplayFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A1R5G5B5};
// Order breaks ties in FindMode. Asking for 24 depth bits and 1 stencil bit gives D24X8, D24X4S4
// and D24S8 2 points each, so D24X8 wins as the first listed.
const D3DFORMAT kDepthFormats[] = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D15S1, D3DFMT_D24X4S4, D3DFMT_D24S8};
// Tried in this order, and FillMode stops at the first type that works, so four samples are
// preferred and the non-maskable type is the last resort.
const D3DMULTISAMPLE_TYPE kMultisampleTypes[] = {D3DMULTISAMPLE_4_SAMPLES, D3DMULTISAMPLE_3_SAMPLES,
                                                 D3DMULTISAMPLE_2_SAMPLES, D3DMULTISAMPLE_NONMASKABLE};

void ReportDeviceError(const char* source, HRESULT hr, const char* message)
{
    COR_REPORT(source, corLevelError, "%s - %s\r\n%s", DXGetErrorStringA(hr), DXGetErrorDescriptionA(hr), message);
}

} // namespace

// Counts the whole pixel, unused bits included, so X8R8G8B8 is 32. Formats not listed give 0,
// which fails any non-zero minimum in Initialize and makes CreateDevice fall back to a 16-bit
// depth buffer.
uint32_t gfxColourBits(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_R8G8B8: return 24;
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_A2R10G10B10: case D3DFMT_G16R16F: case D3DFMT_R32F:
        return 32;
    case D3DFMT_R5G6B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_A8L8: case D3DFMT_R16F: return 16;
    case D3DFMT_A8: case D3DFMT_L8: return 8;
    case D3DFMT_A16B16G16R16: case D3DFMT_A16B16G16R16F: case D3DFMT_G32R32F: return 64;
    case D3DFMT_A32B32G32R32F: return 128;
    default: return 0;
    }
}

// Counts depth bits alone, without stencil or padding: D24S8 and D24X8 are both 24, and D15S1 is
// 15. FindMode scores the stencil part separately.
uint32_t gfxDepthBits(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_D32: return 32;
    case D3DFMT_D24S8: case D3DFMT_D24X8: case D3DFMT_D24X4S4: return 24;
    case D3DFMT_D16: return 16;
    case D3DFMT_D15S1: return 15;
    default: return 0;
    }
}

uint32_t gfxStencilBits(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_D24S8: return 8;
    case D3DFMT_D24X4S4: return 4;
    case D3DFMT_D15S1: return 1;
    default: return 0;
    }
}

// Takes its own reference on the Direct3D object, which the destructor gives back. The structures
// are zeroed so that nothing undefined is read before Initialize fills them.
gfxAdapter::gfxAdapter(IDirect3D9* d3d, UINT ordinal) : m_d3d(d3d), m_ordinal(ordinal)
{
    if (m_d3d)
        m_d3d->AddRef();
    std::memset(&m_identifier, 0, sizeof m_identifier);
    std::memset(&m_desktop, 0, sizeof m_desktop);
    std::memset(&m_caps, 0, sizeof m_caps);
    std::memset(&m_softwareCaps, 0, sizeof m_softwareCaps);
}

gfxAdapter::~gfxAdapter()
{
    if (m_d3d)
        m_d3d->Release();
}

// Needs only mode.format to be set, and uses it as both display and back buffer format. A mode
// that neither device type supports ends up with no depth formats added, so FindMode can't choose
// it.
void gfxAdapter::FillMode(gfxAdapterMode& mode, bool windowed)
{
    const D3DFORMAT f = mode.format;
    mode.hal = m_d3d->CheckDeviceType(m_ordinal, D3DDEVTYPE_HAL, f, f, windowed) == D3D_OK;
    mode.reference = m_d3d->CheckDeviceType(m_ordinal, D3DDEVTYPE_REF, f, f, windowed) == D3D_OK;
    for (D3DFORMAT depth : kDepthFormats) {
        // A depth format counts for a device type only if that type can run the mode, can use the
        // format for a depth surface, and can pair it with this colour format. The mode test comes
        // first, so an unusable type costs no further queries.
        auto usable = [&](bool modeUsable, D3DDEVTYPE type) {
            return modeUsable &&
                   m_d3d->CheckDeviceFormat(m_ordinal, type, f, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depth) ==
                       D3D_OK &&
                   m_d3d->CheckDepthStencilMatch(m_ordinal, type, f, f, depth) == D3D_OK;
        };
        gfxAdapterDepth d;
        d.format = depth;
        d.hal = usable(mode.hal, D3DDEVTYPE_HAL);
        d.reference = usable(mode.reference, D3DDEVTYPE_REF);
        if (!d.hal && !d.reference)
            continue;
        for (D3DMULTISAMPLE_TYPE type : kMultisampleTypes) {
            DWORD levels = 0, depthLevels = 0;
            // The colour and depth surfaces are used together and must share one multisample type,
            // so both formats have to accept it.
            if (m_d3d->CheckDeviceMultiSampleType(m_ordinal, D3DDEVTYPE_HAL, f, windowed, type, &levels) == D3D_OK &&
                m_d3d->CheckDeviceMultiSampleType(m_ordinal, D3DDEVTYPE_HAL, depth, windowed, type, &depthLevels) ==
                    D3D_OK &&
                levels > 0) {
                d.multisampleType = uint32_t(type);
                d.multisampleLevels = levels;
                break;
            }
        }
        mode.depths.push_back(d);
    }
}

// Fails only when neither the hardware nor the reference device reports capabilities. Other errors
// are reported and enumeration goes on. The minimum size and colour depth in the settings filter
// full-screen modes, not the desktop entry.
int gfxAdapter::Initialize(const gfxDeviceSettings& settings)
{
    HRESULT hr = m_d3d->GetAdapterIdentifier(m_ordinal, 0, &m_identifier);
    if (FAILED(hr))
        ReportDeviceError(kAdapter, hr, "Failed to GetAdapterIdentifier.");
    hr = m_d3d->GetAdapterDisplayMode(m_ordinal, &m_desktop);
    if (FAILED(hr))
        ReportDeviceError(kAdapter, hr, "Failed to GetAdapterDisplayMode.");

    m_modes.clear();
    // The one entry for windowed devices. It needs only the desktop format, since CreateDevice
    // takes the size from the window's client area.
    gfxAdapterMode desktop;
    desktop.format = m_desktop.Format;
    FillMode(desktop, true);
    m_modes.push_back(std::move(desktop));

    for (D3DFORMAT format : kDisplayFormats) {
        UINT count = m_d3d->GetAdapterModeCount(m_ordinal, format);
        for (UINT i = 0; i < count; ++i) {
            D3DDISPLAYMODE m;
            hr = m_d3d->EnumAdapterModes(m_ordinal, format, i, &m);
            if (FAILED(hr)) {
                ReportDeviceError(kAdapter, hr, "Failed to EnumAdapterModes.");
                continue;
            }
            // With a minimum of 32 colour bits, for example, all R5G6B5 and A1R5G5B5 modes drop
            // out here, as both count 16.
            if (m.Width < settings.minimumWidth || m.Height < settings.minimumHeight ||
                gfxColourBits(m.Format) < settings.minimumColourBits)
                continue;
            // Refresh rates are not told apart.
            bool known = std::any_of(m_modes.begin(), m_modes.end(), [&](const gfxAdapterMode& r) {
                return r.width == m.Width && r.height == m.Height && r.format == m.Format;
            });
            // Skipping repeats before FillMode saves its many device queries. The refresh rate
            // isn't needed later, because CreateDevice leaves that choice to Direct3D.
            if (known)
                continue;
            gfxAdapterMode mode;
            mode.fullScreen = true;
            mode.width = m.Width;
            mode.height = m.Height;
            mode.format = m.Format;
            FillMode(mode, false);
            m_modes.push_back(std::move(mode));
        }
    }

    // CreateDevice reads these capabilities to choose the vertex processing before any device
    // exists, so the reference device's values stand in when there is no hardware device.
    hr = m_d3d->GetDeviceCaps(m_ordinal, D3DDEVTYPE_HAL, &m_caps);
    if (FAILED(hr)) {
        ReportDeviceError(kAdapter, hr, "No HAL Rasterization Device Available.");
        hr = m_d3d->GetDeviceCaps(m_ordinal, D3DDEVTYPE_REF, &m_caps);
        if (FAILED(hr)) {
            ReportDeviceError(kAdapter, hr, "No Reference Rasterization Device Available.");
            return -1;
        }
    }
    return 0;
}

// Scores every mode and depth pair usable by the requested device type and copies out the best.
// Asking for full screen 1024x768, 32 colour, 24 depth and 8 stencil bits, an X8R8G8B8 mode of
// that size with D24S8 gets 2+2+2+1 = 7, while 1280x1024 gets 1+2+2+1 = 6. On -1 the outputs are
// left untouched, and either may be null.
int gfxAdapter::FindMode(const gfxDeviceSettings& settings, gfxAdapterMode* outMode, gfxAdapterDepth* outDepth) const
{
    const bool reference = settings.referenceRasterizer != 0;
    const bool fullScreen = settings.fullScreen != 0;
    int best = 0;
    const gfxAdapterMode* bestMode = nullptr;
    const gfxAdapterDepth* bestDepth = nullptr;
    for (const gfxAdapterMode& mode : m_modes) {
        if (mode.fullScreen != fullScreen || !(reference ? mode.reference : mode.hal))
            continue;
        int score = 0;
        if (fullScreen) {
            if (mode.width == settings.fullScreenWidth && mode.height == settings.fullScreenHeight)
                score += 2;
            else if (mode.width > settings.fullScreenWidth && mode.height > settings.fullScreenHeight)
                score += 1;
            uint32_t bits = gfxColourBits(mode.format);
            score += bits == settings.colourBits ? 2 : bits > settings.colourBits ? 1 : 0;
        } else {
            // Equals the best full-screen score for size and colour. As it is above 0, a windowed
            // search succeeds whenever a usable depth format exists.
            score = 4;
        }
        for (const gfxAdapterDepth& depth : mode.depths) {
            if (!(reference ? depth.reference : depth.hal))
                continue;
            uint32_t bits = gfxDepthBits(depth.format);
            int total = score + (bits == settings.depthBits ? 2 : bits > settings.depthBits ? 1 : 0) +
                        (gfxStencilBits(depth.format) == settings.stencilBits ? 1 : 0);
            // The strict comparison keeps the earlier pair on a tie and rejects a total of 0, so a
            // full-screen pair that meets no wish at all is never returned.
            if (total > best) {
                best = total;
                bestMode = &mode;
                bestDepth = &depth;
            }
        }
    }
    if (!bestMode)
        return -1;
    if (outMode)
        *outMode = *bestMode;
    if (outDepth)
        *outDepth = *bestDepth;
    return 0;
}

// Expects a mode and depth chosen by FindMode for the same settings. Returns null on failure,
// releasing any device already made; on success the device reference passes to the new gfxDevice.
gfxDevice* gfxAdapter::CreateDevice(const gfxDeviceSettings& settings, const gfxAdapterMode& mode,
                                    const gfxAdapterDepth& depth)
{
    const D3DDEVTYPE type = settings.referenceRasterizer ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL;

    DWORD behaviour;
    // The low word holds the shader version as major and minor bytes, so 0x0101 is 1.1. Below
    // that, software processing overrides the setting.
    if ((m_caps.VertexShaderVersion & 0xFFFF) < 0x0101)
        behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    else if (settings.vertexProcessing == 0)
        behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
    else if (settings.vertexProcessing == 2)
        behaviour = D3DCREATE_MIXED_VERTEXPROCESSING;
    else if (settings.vertexProcessing == 3)
        behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    else
        behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    const bool hardware = (behaviour & D3DCREATE_HARDWARE_VERTEXPROCESSING) != 0;
    const bool softwareOrMixed = !hardware;

    HWND window = settings.deviceWindow ? settings.deviceWindow : settings.focusWindow;
    D3DPRESENT_PARAMETERS pp;
    std::memset(&pp, 0, sizeof pp);
    if (mode.fullScreen) {
        pp.BackBufferWidth = mode.width;
        pp.BackBufferHeight = mode.height;
    } else {
        RECT r;
        if (!GetClientRect(window, &r)) {
            COR_REPORT(kAdapter, corLevelError, "Failed to GetClientRect.");
            return nullptr;
        }
        // A minimised window has an empty client area, so this case can arise in normal use.
        if (r.right - r.left <= 0 || r.bottom - r.top <= 0) {
            COR_REPORT(kAdapter, corLevelError, "Can't create device for zero sized window.");
            return nullptr;
        }
        pp.BackBufferWidth = UINT(r.right - r.left);
        pp.BackBufferHeight = UINT(r.bottom - r.top);
    }
    pp.BackBufferFormat = mode.format;
    pp.BackBufferCount = 1;
    // Direct3D 9 allows multisampling only with the discard swap effect.
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = mode.fullScreen ? FALSE : TRUE;
    // Direct3D creates the depth buffer itself, so AutoDepthStencilFormat must be filled in before
    // the device is created.
    pp.EnableAutoDepthStencil = TRUE;
    pp.Flags = 0;
    pp.FullScreen_RefreshRateInHz = 0;
    // Settings 0 to 3 wait for one to four vertical refreshes per present; any other value
    // presents at once.
    switch (settings.presentationInterval) {
    case 0: pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE; break;
    case 1: pp.PresentationInterval = D3DPRESENT_INTERVAL_TWO; break;
    case 2: pp.PresentationInterval = D3DPRESENT_INTERVAL_THREE; break;
    case 3: pp.PresentationInterval = D3DPRESENT_INTERVAL_FOUR; break;
    default: pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE; break;
    }

    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    if (settings.multisample) {
        pp.MultiSampleType = D3DMULTISAMPLE_TYPE(depth.multisampleType);
        // Quality is zero-based: 4 levels give a highest quality of 3. A count of 0 stays 0
        // instead of wrapping round.
        pp.MultiSampleQuality = depth.multisampleLevels ? depth.multisampleLevels - 1 : 0;
        // The non-maskable type has the value 1, and from 2 upwards the value is the sample count
        // itself.
        if (depth.multisampleType > 1)
            COR_REPORT(kAdapter, corLevelInfo, "FSAA Available - %d Samples, %d Quality Levels\n",
                       int(depth.multisampleType), int(depth.multisampleLevels));
        else if (depth.multisampleType == D3DMULTISAMPLE_NONMASKABLE)
            COR_REPORT(kAdapter, corLevelInfo, "FSAA Available - (Non-Maskable) %d Quality Levels\n",
                       int(depth.multisampleLevels));
    }

    D3DFORMAT depthFormat = depth.format;
    auto matches = [&](D3DFORMAT f) {
        return m_d3d->CheckDepthStencilMatch(m_ordinal, type, mode.format, pp.BackBufferFormat, f) == D3D_OK;
    };
    // Without hardware vertex processing, D24S8 gives way to D32 or else D24X8, and D15S1 to D16
    // or else itself. Losing the stencil bits this way also clears the stencil option set further
    // down.
    if (!hardware && (depthFormat == D3DFMT_D24S8 || depthFormat == D3DFMT_D15S1)) {
        D3DFORMAT first = depthFormat == D3DFMT_D24S8 ? D3DFMT_D32 : D3DFMT_D16;
        D3DFORMAT second = depthFormat == D3DFMT_D24S8 ? D3DFMT_D24X8 : D3DFMT_D15S1;
        if (matches(first))
            depthFormat = first;
        else if (matches(second))
            depthFormat = second;
        else {
            COR_REPORT(kAdapter, corLevelError, "Cannot find valid depth format for the render target.");
            return nullptr;
        }
    }
    // Keeps depth from being deeper than colour: D24S8 on an R5G6B5 back buffer is 24 against 16
    // and becomes D16, while on X8R8G8B8 it stays.
    if (gfxDepthBits(depthFormat) > gfxColourBits(pp.BackBufferFormat))
        depthFormat = D3DFMT_D16;
    pp.AutoDepthStencilFormat = depthFormat;

    // Without this flag Direct3D 9 switches the calling thread's floating-point unit to single
    // precision.
    if (settings.preserveFpu)
        behaviour |= D3DCREATE_FPU_PRESERVE;

    IDirect3DDevice9* device = nullptr;
    // CreateDevice may write to the structure it is given, so the retry without multisampling
    // starts from this copy. Afterwards pp describes the device really made, and the options take
    // their multisample type from it.
    D3DPRESENT_PARAMETERS asked = pp;
    HRESULT hr = m_d3d->CreateDevice(m_ordinal, type, settings.focusWindow, behaviour, &pp, &device);
    if (FAILED(hr) && asked.MultiSampleType != D3DMULTISAMPLE_NONE) {
        COR_REPORT(kAdapter, corLevelInfo, "Failed CreateDevice with FSAA, trying it without...");
        pp = asked;
        pp.MultiSampleType = D3DMULTISAMPLE_NONE;
        pp.MultiSampleQuality = 0;
        hr = m_d3d->CreateDevice(m_ordinal, type, settings.focusWindow, behaviour, &pp, &device);
    }
    if (FAILED(hr) || !device) {
        ReportDeviceError(kAdapter, hr, "Failed CreateDevice().");
        return nullptr;
    }

    // From here until gfxDevice receives it, the device is a raw reference, so each early return
    // must release it first.
    if (!D3DXCheckVersion(kSdkVersion, D3DX_SDK_VERSION)) {
        device->Release();
        COR_REPORT(kAdapter, corLevelWarning,
                   "Incompatible D3D Runtime Version Detected: D3D must be DX9.0b or later to run Lumarc");
        return nullptr;
    }
    // The driver level is the DirectX version times 100, so 900 means a DirectX 9 driver.
    if (D3DXGetDriverLevel(device) < 900) {
        device->Release();
        COR_REPORT(kAdapter, corLevelWarning,
                   "Incompatible Driver Version Detected: Driver must be DX9.0b or later to run Lumarc");
        return nullptr;
    }

    hr = device->GetDeviceCaps(&m_caps);
    if (FAILED(hr)) {
        ReportDeviceError(kAdapter, hr, "Failed GetDeviceCaps.");
        device->Release();
        return nullptr;
    }
    // Both sets are equal unless the device can process vertices in software. In that case it is
    // switched over just long enough to query them, and switched back before the result is
    // checked, so a failed query doesn't leave the mode changed.
    m_softwareCaps = m_caps;
    if (softwareOrMixed && SUCCEEDED(device->SetSoftwareVertexProcessing(TRUE))) {
        hr = device->GetDeviceCaps(&m_softwareCaps);
        device->SetSoftwareVertexProcessing(FALSE);
        if (FAILED(hr)) {
            ReportDeviceError(kAdapter, hr, "Failed GetDeviceCaps.");
            device->Release();
            return nullptr;
        }
    }

    gfxDevice* result = new gfxDevice(device, m_d3d);
    result->GetCaps() = m_caps;
    result->GetSoftwareCaps() = m_softwareCaps;
    result->GetPresentParameters() = pp;
    result->GetAdapterIdentifier() = m_identifier;
    // Options follow what was really created, not what was asked for: stencil and depth bits come
    // from the final depth format, after any replacement above.
    gfxDeviceOptions& o = result->GetOptions();
    o.streamOffsets = (m_caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET) != 0;
    o.stencil = gfxStencilBits(depthFormat) != 0;
    o.hardwareVertexProcessing = hardware;
    o.softwareOrMixedVertexProcessing = softwareOrMixed;
    o.nPatches = (m_caps.DevCaps & D3DDEVCAPS_NPATCHES) != 0;
    o.optimisedEffects = settings.OptimizedShaders != 0;
    o.optionFlag2 = settings.optionFlag2 != 0;
    o.optionFlag3 = settings.optionFlag3 != 0;
    o.optionFlag4 = settings.optionFlag4 != 0;
    o.optionFlag5 = settings.optionFlag5 != 0;
    o.optionFlag6 = settings.optionFlag6 != 0;
    o.shaderCacheFolder = settings.shaderCacheFolder;
    o.multisampleType = uint32_t(pp.MultiSampleType);
    o.depthBits = gfxDepthBits(depthFormat);
    // The signed cast lets small counts go negative and be clamped to 1 rather than wrap. 96
    // constants give 64 / 3 = 21, while 256 give 74, cut to 30.
    o.skinningPaletteSize = uint32_t(std::clamp((int(m_caps.MaxVertexShaderConst) - 32) / 3, 1, 30));
    // Mixed processing records version 0.0 here whatever the hardware supports; the software
    // version has its own field.
    o.vertexShaderVersion =
        settings.vertexProcessing == 2 ? uint32_t(D3DVS_VERSION(0, 0)) : uint32_t(m_caps.VertexShaderVersion);
    o.softwareVertexShaderVersion = m_softwareCaps.VertexShaderVersion;
    o.pixelShaderVersion = m_caps.PixelShaderVersion;
    if (result->GetComponents().globalEffect)
        result->GetComponents().globalEffect->SetOption(settings.optionFlag6);
    // Effect loading and compiling read the switches the device was made with.
    effDeviceServices::Get().settings = settings;
    return result;
}

// Balanced by CoUninitialize in the destructor. COM counts these calls per thread, so create and
// destroy the enumerator on the same thread.
gfxAdapterEnumerator::gfxAdapterEnumerator() { CoInitialize(nullptr); }

// Adapters go first because each holds a reference on the Direct3D object. The enumerator's own
// reference follows, and COM is closed last.
gfxAdapterEnumerator::~gfxAdapterEnumerator()
{
    for (gfxAdapter* a : m_adapters)
        delete a;
    m_adapters.clear();
    if (m_d3d)
        m_d3d->Release();
    m_d3d = nullptr;
    CoUninitialize();
}

// Creates the Direct3D object on the first call and keeps it for later ones. Returns -1 if that
// fails or no adapter is found.
int gfxAdapterEnumerator::Enumerate(const gfxDeviceSettings& settings)
{
    if (!m_d3d)
        m_d3d = Direct3DCreate9(kSdkVersion);
    if (!m_d3d) {
        COR_REPORT(kEnumerator, corLevelError, "Failed to create Direct3D9 object.");
        return -1;
    }
    UINT count = m_d3d->GetAdapterCount();
    for (UINT i = 0; i < count; ++i) {
        gfxAdapter* adapter = new gfxAdapter(m_d3d, i);
        // An adapter is listed whatever Initialize returns, so after the first call its position
        // in the list equals its ordinal.
        m_adapters.push_back(adapter);
        adapter->Initialize(settings);
    }
    if (m_adapters.empty()) {
        COR_REPORT(kEnumerator, corLevelError, "Failed to enumerate any adapters");
        return -1;
    }
    return 0;
}

// Returns null for an index out of range. The enumerator keeps ownership, so the pointer is valid
// only while it lives.
gfxAdapter* gfxAdapterEnumerator::GetAdapter(int index) const
{
    return index >= 0 && size_t(index) < m_adapters.size() ? m_adapters[size_t(index)] : nullptr;
}
