// The Direct3D object: one software adapter, its display modes, format
// checks, caps and device creation.
#include "compat/d3d9/device_impl.h"
#include "compat/win32/sysparams.h"
#include "compat/win32/winuser.h"

#include <algorithm>
#include <cstdio>

namespace mvd3d9 {

// These are the layouts a screen mode may use. The alpha variants A8R8G8B8 and A1R5G5B5 are left
// out because they are accepted only as back buffers.
bool IsDisplayFormat(D3DFORMAT f) {
    return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_A2R10G10B10;
}

// Accepts what IsDisplayFormat does plus the two alpha layouts, so a valid back buffer format is
// not necessarily a valid display format.
bool IsBackBufferFormat(D3DFORMAT f) {
    return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 ||
           f == D3DFMT_A1R5G5B5 || f == D3DFMT_A2R10G10B10;
}

// Fills modes and desktop, which the mode queries below read. A list from the window system wins;
// the built-in table is used only when that list is empty.
Direct3D::Direct3D() {
    // The window system's modes, in each of the two display depths a driver
    // offers; the desktop first.
    mvcompat::DisplayMode listed[256];
    // The clamp keeps n within the array even if the reported count is larger than 256, so the
    // loop below never reads past listed.
    int n = std::min(mvcompat::ListDisplayModes(0, listed, 256), 256);
    if (n > 0) {
        // Adds a mode unless the same size, rate and format is already there. A rate of zero or
        // less is stored as 60, so otherwise equal modes listed at 0 and 60 Hz collapse into one
        // entry.
        auto put = [&](const mvcompat::DisplayMode& m, D3DFORMAT f) {
            D3DDISPLAYMODE d = {UINT(m.width), UINT(m.height), UINT(m.refreshRate > 0 ? m.refreshRate : 60), f};
            for (const D3DDISPLAYMODE& e : modes)
                if (e.Width == d.Width && e.Height == d.Height && e.RefreshRate == d.RefreshRate && e.Format == f)
                    return;
            modes.push_back(d);
        };
        // A mode deeper than 16 bits gives two entries, a shallower one just R5G6B5. For example,
        // 1920x1080 at 60 Hz listed in both 32 and 16 bits still ends as two entries, since put
        // drops the repeated R5G6B5 one.
        for (int i = 0; i < n; ++i) {
            if (listed[i].bitsPerPixel > 16) put(listed[i], D3DFMT_X8R8G8B8);
            put(listed[i], D3DFMT_R5G6B5);
        }
        // With n above zero the first put call always adds an entry, so front() is valid and comes
        // from listed[0], the desktop. Reordering the loop would change which mode is reported as
        // current.
        desktop = modes.front();
        if (listed[0].bitsPerPixel <= 16) desktop.Format = D3DFMT_R5G6B5;
        return;
    }
    // Fallback table: 7 sizes, 2 formats and 2 refresh rates make 28 modes.
    static const unsigned kSizes[][2] = {{640, 480},   {800, 600},   {1024, 768}, {1280, 720},
                                         {1280, 1024}, {1600, 900},  {1920, 1080}};
    for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
        for (auto& s : kSizes)
            for (UINT hz : {60u, 75u}) modes.push_back({s[0], s[1], hz, f});
    // GetSystemMetrics returns 0 on failure, in which case the desktop is taken to be 1024x768.
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    desktop = {w > 0 ? UINT(w) : 1024u, h > 0 ? UINT(h) : 768u, 60, D3DFMT_X8R8G8B8};
    // Makes the desktop's own size enumerable too. A 1366x768 desktop is not in the table, so it
    // adds four entries, while 1920x1080 adds none. This has to run after the table is loaded,
    // because HasMode searches modes.
    for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
        if (!HasMode(desktop.Width, desktop.Height, f))
            for (UINT hz : {60u, 75u}) modes.push_back({desktop.Width, desktop.Height, hz, f});
}

// Answers for IUnknown and IDirect3D9 only. On any other id the output is set to null, so a caller
// never keeps a stale pointer.
HRESULT Direct3D::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3D9) {
        // The pointer handed out carries its own reference, which the caller must Release.
        AddRef();
        *ppv = static_cast<IDirect3D9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Uses up one failure armed by InjectFailure and returns its code in hr. With a count of 2, two
// calls return true and the third returns false. When the result is false, hr is not written, so
// callers must not read it.
bool Direct3D::TakeFailure(Failure f, HRESULT* hr) {
    std::lock_guard<std::mutex> l(mutex);
    int& n = failures[size_t(f)];
    // Zero and negative counts both mean that nothing is armed.
    if (n <= 0) return false;
    --n;
    *hr = failureHr[size_t(f)];
    return true;
}

// Looks the format up in the configured list of refusals. CheckDeviceFormat consults it for every
// resource type except plain surfaces.
bool Direct3D::RefusesTextureFormat(D3DFORMAT f) const {
    const auto& refused = features.refusedTextureFormats;
    return std::find(refused.begin(), refused.end(), f) != refused.end();
}

// Tells whether some mode has this size and format at any refresh rate. The constructor also calls
// it while the list is still being built.
bool Direct3D::HasMode(UINT w, UINT h, D3DFORMAT f) const {
    // Alpha back buffer formats are looked up under the display format with the same layout, so a
    // 1024x768 A8R8G8B8 request matches an X8R8G8B8 mode. Without this step it would find nothing,
    // as the constructor stores no alpha formats.
    D3DFORMAT display = f == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : f == D3DFMT_A1R5G5B5 ? D3DFMT_X1R5G5B5 : f;
    for (const D3DDISPLAYMODE& m : modes)
        if (m.Width == w && m.Height == h && m.Format == display) return true;
    return false;
}

HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) {
    if (BadAdapter(adapter) || !id) return D3DERR_INVALIDCALL;
    // Clearing first leaves every field and string tail that is not set below at zero.
    std::memset(id, 0, sizeof *id);
    std::snprintf(id->Driver, sizeof id->Driver, "mvd3d9");
    // A configured description is used unchanged for every adapter. Otherwise adapter 0 gets the
    // bare name and later ones a one-based number, so adapter 1 ends in "2".
    if (!features.description.empty())
        std::snprintf(id->Description, sizeof id->Description, "%s", features.description.c_str());
    else if (adapter == 0)
        std::snprintf(id->Description, sizeof id->Description, "Software Reference Device");
    else
        std::snprintf(id->Description, sizeof id->Description, "Software Reference Device %u", adapter + 1);
    // Device names count from one: adapter 0 becomes \\.\DISPLAY1.
    std::snprintf(id->DeviceName, sizeof id->DeviceName, "\\\\.\\DISPLAY%u", adapter + 1);
    // Four 16-bit parts, 9.0.1.0 unless configured.
    id->DriverVersion.QuadPart = LONGLONG(features.driverVersion);
    id->VendorId = 0;
    id->DeviceId = 0;
    // The identifier is a constant, the same on every adapter; DeviceName is what tells adapters
    // apart.
    id->DeviceIdentifier = {0x6d763344, 0x3939, 0x5246, {'r', 'e', 'f', 'd', 'e', 'v', 0, 1}};
    id->WHQLLevel = features.whqlLevel;
    return D3D_OK;
}

// Counts with the same format test as EnumAdapterModes, so the valid indexes there run from 0 to
// this count minus one. Keep the two filters alike.
UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT f) {
    if (BadAdapter(adapter)) return 0;
    return UINT(std::count_if(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& m) { return m.Format == f; }));
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT f, UINT mode, D3DDISPLAYMODE* out) {
    if (BadAdapter(adapter) || !out) return D3DERR_INVALIDCALL;
    // The index counts only modes of the requested format. The && skips n++ for the others, so in
    // a list X8R8G8B8, R5G6B5, X8R8G8B8, R5G6B5, asking for R5G6B5 with mode 1 returns the fourth
    // entry.
    UINT n = 0;
    for (const D3DDISPLAYMODE& m : modes)
        if (m.Format == f && n++ == mode) {
            *out = m;
            return D3D_OK;
        }
    // Reached when the index is past the last mode of that format, or when the format has no
    // modes.
    return D3DERR_INVALIDCALL;
}

// All valid adapters share one desktop mode.
HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) {
    if (BadAdapter(adapter) || !out) return D3DERR_INVALIDCALL;
    *out = desktop;
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back, BOOL windowed) {
    // A bad adapter or device type is an invalid call, while a known type with an unsupported
    // format is merely not available. Callers can tell the two apart.
    if (BadAdapter(adapter) || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)) return D3DERR_INVALIDCALL;
    if (!IsDisplayFormat(display)) return D3DERR_NOTAVAILABLE;
    if (!IsBackBufferFormat(back)) return D3DERR_NOTAVAILABLE;
    // Full screen needs the back buffer to match the display's layout.
    if (!windowed) {
        // The only differences allowed are an added alpha channel in the same layout. A8R8G8B8
        // over an R5G6B5 display therefore passes when windowed and fails in full screen.
        bool ok = back == display || (display == D3DFMT_X8R8G8B8 && back == D3DFMT_A8R8G8B8) ||
                  (display == D3DFMT_X1R5G5B5 && back == D3DFMT_A1R5G5B5);
        if (!ok) return D3DERR_NOTAVAILABLE;
    }
    return D3D_OK;
}

// Runs a chain of refusals and succeeds only if none applies. The device type is not looked at.
HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, DWORD usage,
                                    D3DRESOURCETYPE rtype, D3DFORMAT f) {
    if (BadAdapter(adapter)) return D3DERR_INVALIDCALL;
    if (!IsDisplayFormat(display)) return D3DERR_NOTAVAILABLE;
    const FormatInfo* info = FindFormat(f);
    if (!info) return D3DERR_NOTAVAILABLE;
    // No vertex texture fetch and no sRGB conversion.
    if (usage & (D3DUSAGE_QUERY_VERTEXTEXTURE | D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE))
        return D3DERR_NOTAVAILABLE;
    // Depth requests are settled entirely in this branch, so the texture and render target rules
    // below never see them. Cube and volume depth resources are refused.
    if (usage & D3DUSAGE_DEPTHSTENCIL) {
        if (!info->depth || !DepthFormatAvailable(f)) return D3DERR_NOTAVAILABLE;
        return (rtype == D3DRTYPE_SURFACE || rtype == D3DRTYPE_TEXTURE) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    // A depth format asked for without the depth usage flag is refused.
    if (info->depth) return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_RENDERTARGET) && !info->renderTarget) return D3DERR_NOTAVAILABLE;
    // PostBlendFormat answers true for formats it does not list, so the render target test has to
    // stand beside it.
    if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && (!info->renderTarget || !PostBlendFormat(f)))
        return D3DERR_NOTAVAILABLE;
    if (rtype == D3DRTYPE_VOLUMETEXTURE && info->compressed) return D3DERR_NOTAVAILABLE;
    // Formats that cannot be sampled remain usable as plain surfaces, and so do those on the
    // configured refusal list checked next.
    if (!info->texture && rtype != D3DRTYPE_SURFACE) return D3DERR_NOTAVAILABLE;
    if (rtype != D3DRTYPE_SURFACE && RefusesTextureFormat(f)) return D3DERR_NOTAVAILABLE;
    // D3DOK_NOAUTOGEN is a success code: the resource can be created, but its mipmaps are not
    // generated. It comes last so that a real refusal takes precedence.
    if (usage & D3DUSAGE_AUTOGENMIPMAP) return D3DOK_NOAUTOGEN;
    return D3D_OK;
}

// Four formats have a switch of their own in the features; the rest blend by default.
bool Direct3D::PostBlendFormat(D3DFORMAT f) const {
    switch (f) {
    case D3DFMT_A8R8G8B8: return features.blendA8R8G8B8;
    case D3DFMT_A2R10G10B10: return features.blendA2R10G10B10;
    case D3DFMT_A16B16G16R16: return features.blendA16B16G16R16;
    case D3DFMT_A16B16G16R16F: return features.blendA16B16G16R16F;
    default: return true;
    }
}

// The single gate for depth formats, shared by the format, multisample and depth match checks.
// With stencil off, a format with 8 stencil bits is refused and one with none passes; onlyD16
// narrows the choice to D16 alone.
bool Direct3D::DepthFormatAvailable(D3DFORMAT f) const {
    const FormatInfo* info = FindFormat(f);
    if (!info || !info->depth) return false;
    if (features.onlyD16 && f != D3DFMT_D16) return false;
    return features.stencil || info->stencilBits == 0;
}

// No multisampling is always accepted, whatever the quality or features. Otherwise quality 0 is
// the only level, and three samples, for example, are refused.
bool Direct3D::MultisampleAvailable(D3DMULTISAMPLE_TYPE type, DWORD quality) const {
    if (type == D3DMULTISAMPLE_NONE) return true;
    if (!features.multisample || quality >= 1) return false;
    return type == D3DMULTISAMPLE_NONMASKABLE || type == D3DMULTISAMPLE_2_SAMPLES || type == D3DMULTISAMPLE_4_SAMPLES;
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE, D3DFORMAT f, BOOL,
                                             D3DMULTISAMPLE_TYPE type, DWORD* levels) {
    if (BadAdapter(adapter)) return D3DERR_INVALIDCALL;
    const FormatInfo* info = FindFormat(f);
    bool ok = info && (!info->depth || DepthFormatAvailable(f)) && MultisampleAvailable(type, 0);
    // The count of 1 agrees with MultisampleAvailable, which takes only quality 0. It is written
    // on refusal too, as 0, but stays untouched for a bad adapter.
    if (levels) *levels = ok ? 1 : 0;
    return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Any render target format goes with any available depth format; bit depths are not compared and
// the display format is ignored.
HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT display, D3DFORMAT rt, D3DFORMAT ds) {
    if (BadAdapter(adapter)) return D3DERR_INVALIDCALL;
    const FormatInfo* r = FindFormat(rt);
    const FormatInfo* d = FindFormat(ds);
    if (!r || !d || !r->renderTarget || !d->depth || !DepthFormatAvailable(ds)) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE, D3DFORMAT src, D3DFORMAT dst) {
    if (BadAdapter(adapter)) return D3DERR_INVALIDCALL;
    const FormatInfo* s = FindFormat(src);
    const FormatInfo* d = FindFormat(dst);
    // Conversion needs a known non-depth source and a destination that can be rendered to.
    return (s && d && !s->depth && d->renderTarget) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Writes the full capabilities first, then cuts them down by the configured features. New entries
// belong before the reductions, or a later assignment would undo them.
void Direct3D::FillCaps(D3DCAPS9& c, D3DDEVTYPE type, UINT adapter) const {
    std::memset(&c, 0, sizeof c);
    // Without a shader machine both shader versions are reported as 0.0, and the 2.0 caps keep the
    // zeros from the memset.
    bool shaders = GetShaderMachine() != nullptr;
    c.DeviceType = type;
    c.AdapterOrdinal = adapter;
    c.Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANMANAGERESOURCE | D3DCAPS2_DYNAMICTEXTURES;
    c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
    c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO |
                              D3DPRESENT_INTERVAL_THREE | D3DPRESENT_INTERVAL_FOUR;
    c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY |
                D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 |
                D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION |
                D3DDEVCAPS_PUREDEVICE;
    c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                          D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_BLENDOP |
                          D3DPMISCCAPS_INDEPENDENTWRITEMASKS | D3DPMISCCAPS_SEPARATEALPHABLEND |
                          D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
    c.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                   D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_WFOG |
                   D3DPRASTERCAPS_ZFOG | D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS |
                   D3DPRASTERCAPS_DEPTHBIAS;
    c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
    c.SrcBlendCaps = c.DestBlendCaps = 0x3FFF;
    c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                  D3DPSHADECAPS_FOGGOURAUD;
    c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                    D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP |
                    D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    // No anisotropic filter flag is set here, which agrees with the MaxAnisotropy of 1 below.
    c.TextureFilterCaps = c.CubeTextureFilterCaps = c.VolumeTextureFilterCaps =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
        D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    c.TextureAddressCaps = c.VolumeTextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR |
                                                        D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_BORDER |
                                                        D3DPTADDRESSCAPS_INDEPENDENTUV |
                                                        D3DPTADDRESSCAPS_MIRRORONCE;
    c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
    c.MaxTextureWidth = c.MaxTextureHeight = 4096;
    c.MaxVolumeExtent = 512;
    c.MaxTextureRepeat = 8192;
    c.MaxTextureAspectRatio = 4096;
    c.MaxAnisotropy = 1;
    c.MaxVertexW = 1e10f;
    c.GuardBandLeft = c.GuardBandTop = -8192;
    c.GuardBandRight = c.GuardBandBottom = 8192;
    c.StencilCaps = 0x1FF;
    c.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
    c.TextureOpCaps = 0x03FFFFFF;
    c.MaxTextureBlendStages = 8;
    c.MaxSimultaneousTextures = 8;
    c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                             D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
    c.MaxActiveLights = features.maxActiveLights;
    c.MaxUserClipPlanes = 0;
    c.MaxVertexBlendMatrices = 4;
    c.MaxVertexBlendMatrixIndex = 0;
    c.MaxPointSize = 256;
    c.MaxPrimitiveCount = 1u << 20;
    c.MaxVertexIndex = 0x00FFFFFF;
    c.MaxStreams = 16;
    c.MaxStreamStride = 508;
    c.VertexShaderVersion = shaders ? D3DVS_VERSION(3, 0) : D3DVS_VERSION(0, 0);
    c.MaxVertexShaderConst = kVertexConstantsF;
    c.PixelShaderVersion = shaders ? D3DPS_VERSION(3, 0) : D3DPS_VERSION(0, 0);
    c.PixelShader1xMaxValue = 8;
    c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
                 D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
    // Each adapter is its own master in a group of one, so none is offered as part of a multi-head
    // group.
    c.MasterAdapterOrdinal = adapter;
    c.AdapterOrdinalInGroup = 0;
    c.NumberOfAdaptersInGroup = 1;
    c.DeclTypes = 0x3FF;
    c.NumSimultaneousRTs = kMaxRenderTargets;
    c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                              D3DPTFILTERCAPS_MAGFLINEAR;
    if (shaders) {
        c.VS20Caps = {1, 24, 32, 4};
        c.PS20Caps = {0x1F, 24, 32, 4, 512};
        c.MaxVShaderInstructionsExecuted = 65535;
        c.MaxPShaderInstructionsExecuted = 65535;
        c.MaxVertexShader30InstructionSlots = 512;
        c.MaxPixelShader30InstructionSlots = 512;
    }
    // An adapter reporting less than the machine runs: the versions and the
    // caps that tell the extended 2.0 profiles apart.
    if (shaders) {
        // Profiles can only lower what was set above: the default case keeps 3.0, and the whole
        // block is skipped without a shader machine. On the vertex side v2_a and v2_b report the
        // same thing.
        switch (features.vertexShaders) {
        case ShaderProfile::None: c.VertexShaderVersion = D3DVS_VERSION(0, 0); break;
        case ShaderProfile::v1_1: c.VertexShaderVersion = D3DVS_VERSION(1, 1); break;
        case ShaderProfile::v2_0: c.VertexShaderVersion = D3DVS_VERSION(2, 0); c.VS20Caps = {0, 0, 12, 1}; break;
        case ShaderProfile::v2_a:
        case ShaderProfile::v2_b: c.VertexShaderVersion = D3DVS_VERSION(2, 0); c.VS20Caps = {1, 24, 13, 4}; break;
        default: break;
        }
        // Here v2_a and v2_b share version 2.0 and 512 instruction slots, so only PS20Caps
        // separates them: v2_a has the extra caps bits and 22 temporaries, v2_b has no caps bits
        // and 32 temporaries. Plain v2_0 has 12 temporaries and 96 slots.
        switch (features.pixelShaders) {
        case ShaderProfile::None: c.PixelShaderVersion = D3DPS_VERSION(0, 0); break;
        case ShaderProfile::v1_1: c.PixelShaderVersion = D3DPS_VERSION(1, 4); break;
        case ShaderProfile::v2_0: c.PixelShaderVersion = D3DPS_VERSION(2, 0); c.PS20Caps = {0, 0, 12, 0, 96}; break;
        case ShaderProfile::v2_a:
            c.PixelShaderVersion = D3DPS_VERSION(2, 0);
            c.PS20Caps = {0x1F, 24, 22, 4, 512};
            break;
        case ShaderProfile::v2_b: c.PixelShaderVersion = D3DPS_VERSION(2, 0); c.PS20Caps = {0, 0, 32, 0, 512}; break;
        default: break;
        }
    }
    // Zero means no configured limit, and a setting above kMaxRenderTargets is ignored, so this
    // can lower the count but never raise it.
    if (features.simultaneousRenderTargets && features.simultaneousRenderTargets < c.NumSimultaneousRTs)
        c.NumSimultaneousRTs = features.simultaneousRenderTargets;
    if (!features.mrtPostPixelShaderBlending) c.PrimitiveMiscCaps &= ~DWORD(D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING);
    // The conditional flag qualifies the power-of-two restriction, so it is read only when that
    // restriction is on.
    if (features.pow2TexturesOnly) {
        c.TextureCaps |= D3DPTEXTURECAPS_POW2;
        if (features.nonPow2Conditional) c.TextureCaps |= D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    }
    // Must follow the profile switch, because it overrides the vertex version chosen there. Pixel
    // shader caps are unaffected. CreateDevice applies the same feature by refusing anything but
    // software vertex processing.
    if (!features.hardwareVertexProcessing) {
        c.DevCaps &= ~DWORD(D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE);
        c.VertexShaderVersion = D3DVS_VERSION(0, 0);
        c.MaxVertexShaderConst = 0;
    }
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    if (BadAdapter(adapter) || !caps) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
    FillCaps(*caps, type, adapter);
    return D3D_OK;
}

HMONITOR Direct3D::GetAdapterMonitor(UINT adapter) {
    // Only the first adapter is tied to a monitor, the primary one; the rest return null.
    return adapter == 0 ? MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY) : nullptr;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                               IDirect3DDevice9** out) {
    // The output pointer is cleared right after this test, so each later failure leaves the caller
    // with null.
    if (!out || !pp) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (BadAdapter(adapter) || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)) return D3DERR_INVALIDCALL;
    // Exactly one of the three vertex processing flags must be set. None gives 0 and two give a
    // combined value; neither equals a single flag, so both are refused.
    DWORD vp = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                        D3DCREATE_MIXED_VERTEXPROCESSING);
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vp != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    if (!features.hardwareVertexProcessing && vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING) return D3DERR_INVALIDCALL;
    HRESULT hr;
    // Injected failures are taken after the arguments have been checked, so an invalid call does
    // not use one up.
    if (TakeFailure(Failure::CreateDevice, &hr)) return hr;
    // The multisample failure is used up only by a request that asks for multisampling and was not
    // already stopped by the general one.
    if (pp->MultiSampleType != D3DMULTISAMPLE_NONE && TakeFailure(Failure::CreateDeviceMultisample, &hr)) return hr;
    auto* dev = new Device(this, type, focus, flags, *pp);
    // Set before Init so that the adapter number is in place while the device sets itself up.
    dev->adapter = adapter;
    hr = dev->Init();
    if (FAILED(hr)) {
        // A failed device is given up through its reference count, not deleted directly. On
        // success the caller's parameters are overwritten with the ones the device holds.
        dev->Release();
        return hr;
    }
    *pp = dev->params;
    *out = dev;
    return D3D_OK;
}

// ---- controls ----------------------------------------------------------------------------
void InjectFailure(IDirect3D9* d3d, Failure what, int count, HRESULT hr) {
    // The cast is unchecked, so the pointer must come from this module's Direct3DCreate9. The same
    // holds for the other controls below.
    auto* d = static_cast<Direct3D*>(d3d);
    std::lock_guard<std::mutex> l(d->mutex);
    // Replaces any count still pending instead of adding to it; a count of 0 disarms the failure.
    // The lock keeps count and code together for TakeFailure.
    d->failures[size_t(what)] = count;
    d->failureHr[size_t(what)] = hr;
}

void ClearFailures(IDirect3D9* d3d) {
    auto* d = static_cast<Direct3D*>(d3d);
    std::lock_guard<std::mutex> l(d->mutex);
    // The stored codes can stay, since TakeFailure reads a code only while its count is positive.
    for (int& n : d->failures) n = 0;
}

void SetAdapterFeatures(IDirect3D9* d3d, const AdapterFeatures& features) {
    auto* d = static_cast<Direct3D*>(d3d);
    // The whole set is replaced, so earlier settings do not survive unless the caller passes them
    // again.
    d->features = features;
    // There is always at least one adapter; a count of 0 becomes 1.
    if (d->features.adapters == 0) d->features.adapters = 1;
}

// Replaces both the list and the desktop as given. The desktop is not added to the list, and a
// count of 0 leaves no modes to enumerate.
void SetDisplayModes(IDirect3D9* d3d, const D3DDISPLAYMODE* modes, unsigned count, const D3DDISPLAYMODE& desktop) {
    auto* d = static_cast<Direct3D*>(d3d);
    d->modes.assign(modes, modes + count);
    d->desktop = desktop;
}

} // namespace mvd3d9

IDirect3D9* Direct3DCreate9(UINT sdk) {
    // The debug bit is masked off before comparing, so both debug and release callers match. Any
    // other version gets null instead of an object.
    if ((sdk & ~D3D_SDK_DEBUG_FLAG) != D3D_SDK_VERSION) return nullptr;
    return new mvd3d9::Direct3D();
}
