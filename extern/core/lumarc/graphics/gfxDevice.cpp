/*
 * Carries one Direct3D 9 device from construction through resets to shutdown, and publishes the
 * wrapper, its render-target cache and its options through static pointers. After the constructor
 * has made the factories and components, Initialize loads the default effect and records the
 * default target; frames then run as BeginScene, draws, EndScene and Present. Draws add the
 * offsets held in gfxStreamState, and SetRenderTarget skips binds that match the cache, so both
 * records are cleared when an outermost scene begins. Reset first releases what depends on the
 * device, then restores it step by step.
 */
#include "lumarc/graphics/gfxDevice.h"

#include "compat/d3d9/dxerr.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/gfxDeviceLightSet.h"
#include "lumarc/graphics/gfxIndexBufferFactory.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxOcclusionQuery.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "lumarc/graphics/gfxVertexBufferFactory.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const char* const kSource = "graphics/gfxDevice";
// While this is null the constructor falls back to gfxDefaultComponents; a maker set later doesn't
// touch a device that already exists.
gfxDeviceComponentMaker s_maker = nullptr;

void ReportDeviceError(HRESULT hr, const char* message)
{
    COR_REPORT(kSource, corLevelError, "%s - %s\r\n%s", DXGetErrorStringA(hr), DXGetErrorDescriptionA(hr), message);
}

unsigned StencilBits(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_D15S1: return 1;
    case D3DFMT_D24S8: return 8;
    case D3DFMT_D24X4S4: return 4;
    default: return 0;
    }
}

// D3DFMT_UNKNOWN gives false, so after ResetTargets a Clear leaves depth alone until
// SetRenderTarget records a format again.
bool HasDepthBits(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_D16_LOCKABLE: case D3DFMT_D32: case D3DFMT_D15S1: case D3DFMT_D24S8: case D3DFMT_D24X8:
    case D3DFMT_D24X4S4: case D3DFMT_D16: case D3DFMT_D32F_LOCKABLE: case D3DFMT_D24FS8:
        return true;
    default:
        return false;
    }
}

// A ramp value in 0..1 as 16 bits, truncated; values outside are held at the ends.
WORD RampEntry(float v)
{
    // Written as a negated test so that NaN also ends up as 0.
    if (!(v > 0.0f))
        return 0;
    // The upper test keeps the cast within 16 bits; 0.5 gives 32767.5 and is stored as 32767.
    return v >= 1.0f ? WORD(65535) : WORD(v * 65535.0f);
}

// Nulls the caller's own pointer, so a second call on it does nothing.
template <class T>
void SafeRelease(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

} // namespace

gfxDevice* gfxDevice::s_instance = nullptr;
gfxRenderTargetCache* gfxRenderTargetCache::s_instance = nullptr;
gfxDeviceOptions* gfxDeviceOptions::s_instance = nullptr;

void gfxRenderTargetCache::ResetTargets()
{
    // The cache holds plain pointers without references, so they are dropped, not released. A null
    // entry makes the next SetRenderTarget with a real surface reach the device.
    for (auto& t : targets)
        t = nullptr;
    depthSurface = nullptr;
    depthFormat = D3DFMT_UNKNOWN;
    counter0 = 0;
}

void gfxDevice::SetComponentMaker(gfxDeviceComponentMaker maker) { s_maker = maker; }

gfxDevice::gfxDevice(IDirect3DDevice9* device, IDirect3D9* d3d) : m_device(device), m_d3d(d3d)
{
    s_instance = this;
    if (m_d3d)
        m_d3d->AddRef();
    // Both statics point at members of this object, which is why the destructor has to clear them.
    gfxRenderTargetCache::s_instance = &m_cache;
    gfxDeviceOptions::s_instance = &m_options;
    std::memset(&m_caps, 0, sizeof m_caps);
    std::memset(&m_softwareCaps, 0, sizeof m_softwareCaps);
    std::memset(&m_params, 0, sizeof m_params);
    std::memset(&m_identifier, 0, sizeof m_identifier);
    m_lightManagers = new gfxLightManagerFactory();
    m_lightImpls = new gfxLightImplFactory();
    m_lightSet = new gfxDeviceLightSet();
    m_vertexBuffers = new gfxVertexBufferFactory(260000);
    m_indexBuffers = new gfxIndexBufferFactory(50000);
    // The effect layer reaches the device through its services record.
    effDeviceServices::Get().device = m_device;
    (s_maker ? s_maker : gfxDefaultComponents)(m_components);
    gfxStreamState::Get().Clear();
}

gfxDevice::~gfxDevice()
{
    // Has to come first: Shutdown still calls into the factories and components that are destroyed
    // below.
    Shutdown();
    gfxDeviceComponents& c = m_components;
    c.phaseManager.reset();
    c.toolFactory.reset();
    delete m_lightManagers;
    delete m_lightImpls;
    delete m_lightSet;
    delete m_vertexBuffers;
    delete m_indexBuffers;
    c.fontFactory.reset();
    c.vertexDeclFactory.reset();
    c.globalEffect.reset();
    c.effectFactory.reset();
    c.textureFactory.reset();
    c.hooks.reset();
    m_observers.clear();
    // The comparisons leave the statics alone if a device constructed later has already taken them
    // over.
    if (gfxDeviceOptions::s_instance == &m_options)
        gfxDeviceOptions::s_instance = nullptr;
    if (gfxRenderTargetCache::s_instance == &m_cache)
        gfxRenderTargetCache::s_instance = nullptr;
    if (s_instance == this)
        s_instance = nullptr;
}

void gfxDevice::ResetRenderState()
{
    m_cache.ResetTargets();
    gfxStreamState::Get().Clear();
    if (m_components.hooks)
        m_components.hooks->ResetStateCache();
}

void gfxDevice::FetchDefaultTarget()
{
    // Both getters add a reference to the surface they return. ReleaseDefaultTarget must therefore
    // run before this is called again, or the old references would leak.
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_defaultTarget.colour);
    m_device->GetDepthStencilSurface(&m_defaultTarget.depth);
    // Taken from the presentation parameters and not from the surface, so m_params must be filled
    // in before Initialize.
    m_defaultTarget.depthFormat = m_params.AutoDepthStencilFormat;
}

void gfxDevice::ReleaseDefaultTarget()
{
    SafeRelease(m_defaultTarget.depth);
    SafeRelease(m_defaultTarget.colour);
}

int gfxDevice::Initialize(const assId& defaultEffect)
{
    gfxDeviceComponents& c = m_components;
    if (c.hooks)
        c.hooks->CreateSubPhaseMaps();
    if (c.effectFactory)
        c.effectFactory->Initialize();
    if (c.vertexDeclFactory)
        c.vertexDeclFactory->Initialize();
    if (c.hooks)
        c.hooks->RegisterAssetKinds();
    // Failing here leaves before the default target is fetched and before observers hear of the
    // device.
    if (!c.globalEffect || c.globalEffect->Load(defaultEffect) < 0) {
        COR_REPORT(kSource, corLevelError, "Init Device Failed to load default effect");
        return -1;
    }
    ReleaseDefaultTarget();
    FetchDefaultTarget();
    // Only the record is updated, with no device call, because Direct3D starts with the back
    // buffer bound as target 0.
    m_cache.targets[0] = m_defaultTarget.colour;
    m_cache.depthFormat = m_defaultTarget.depthFormat;
    m_lightImpls->Initialize();
    if (c.toolFactory)
        c.toolFactory->Initialize();
    if (m_options.multisampleType > 1)
        m_cache.backBufferMultisampled = 1;

    // Only the debug runtime answers the resource-manager query.
    m_debugRuntime = false;
    IDirect3DQuery9* query = nullptr;
    if (SUCCEEDED(m_device->CreateQuery(D3DQUERYTYPE_RESOURCEMANAGER, &query)) && query) {
        query->Issue(D3DISSUE_END);
        uint32_t data[88] = {};
        // Asked once without waiting: a result that is still pending isn't S_OK and counts as the
        // release runtime.
        if (query->GetData(data, sizeof data, 0) == S_OK && data[0] != 0 && data[1] != 0)
            m_debugRuntime = true;
        query->Release();
    }

    // The option survives only if hooks exist and the shadow projection loads; when it is already
    // off, the load isn't attempted.
    if (m_options.hardwareVertexProcessing && !(c.hooks && c.hooks->LoadShadowProjection()))
        m_options.hardwareVertexProcessing = false;

    // By index: an observer may register another while it is told (the
    // list may grow under the walk); those join the walk.
    for (std::size_t i = 0; i < m_observers.size(); ++i)
        m_observers[i]->OnCreateDevice();
    return 0;
}

// Scenes nest by count, and only the outermost pair reaches the device: two begins and two ends
// take the depth through 1, 2, 1, 0 with one device call each way. After a failure the depth is
// still 0, so the caller must not call EndScene.
int gfxDevice::BeginScene()
{
    if (m_sceneDepth == 0) {
        // Forgetting the cached state here makes the first binds of the scene go to the device
        // even if they equal those of the last one.
        ResetRenderState();
        HRESULT hr = m_device->BeginScene();
        if (FAILED(hr)) {
            COR_REPORT(kSource, corLevelError, "BeginScene() Failed");
            return -1;
        }
        if (m_components.globalEffect)
            m_components.globalEffect->BeginFrame();
    }
    ++m_sceneDepth;
    return 0;
}

int gfxDevice::EndScene()
{
    if (m_sceneDepth == 1) {
        // The effect ends its frame while the device's scene is still open, mirroring the order in
        // BeginScene.
        if (m_components.globalEffect)
            m_components.globalEffect->EndFrame();
        HRESULT hr = m_device->EndScene();
        if (FAILED(hr)) {
            COR_REPORT(kSource, corLevelError, "EndScene() Failed");
            return -1;
        }
    }
    --m_sceneDepth;
    return 0;
}

// Drops the flags the current depth format can't serve, since Direct3D rejects a clear of a
// missing buffer. With D3DFMT_D24X8 and all three flags set, depth and colour are cleared and
// stencil is left out.
int gfxDevice::Clear(uint32_t flags, D3DCOLOR colour, float depth, DWORD stencil)
{
    DWORD d3dFlags = 0;
    if ((flags & gfxClearDepth) && HasDepthBits(m_cache.depthFormat))
        d3dFlags |= D3DCLEAR_ZBUFFER;
    if ((flags & gfxClearStencil) && StencilBits(m_cache.depthFormat) != 0)
        d3dFlags |= D3DCLEAR_STENCIL;
    if (flags & gfxClearColour)
        d3dFlags |= D3DCLEAR_TARGET;
    // A request with nothing left to clear counts as success.
    if (d3dFlags == 0)
        return 0;
    if (FAILED(m_device->Clear(0, nullptr, d3dFlags, colour, depth, stencil))) {
        COR_REPORT(kSource, corLevelError, "Clear() Failed");
        return -1;
    }
    return 0;
}

int gfxDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount)
{
    // Changes still pending in the hooks must reach the device before the draw that depends on
    // them.
    if (m_components.hooks)
        m_components.hooks->CommitActiveChanges();
    const gfxStreamState& s = gfxStreamState::Get();
    // The caller's start is relative to its own slice: start 10 with a base of 400 draws from
    // vertex 410.
    HRESULT hr = m_device->DrawPrimitive(type, startVertex + s.baseVertex, primitiveCount);
    if (FAILED(hr)) {
        ReportDeviceError(hr, "DrawPrimitive() failed");
        return -1;
    }
    return 0;
}

int gfxDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT startIndex, UINT primitiveCount, UINT minIndex,
                                    UINT vertexCount)
{
    if (m_components.hooks)
        m_components.hooks->CommitActiveChanges();
    const gfxStreamState& s = gfxStreamState::Get();
    // Direct3D adds the base vertex to every index it reads, so minIndex stays relative to the
    // slice. Only the start index is shifted by hand, and a vertexCount of 0 means the count in
    // the stream state.
    HRESULT hr = m_device->DrawIndexedPrimitive(type, INT(s.baseVertex), minIndex,
                                                vertexCount ? vertexCount : s.vertexCount,
                                                startIndex + s.startIndex, primitiveCount);
    if (FAILED(hr)) {
        ReportDeviceError(hr, "DrawIndexedPrimitive() failed");
        return -1;
    }
    return 0;
}

int gfxDevice::CopyBackBuffer(IDirect3DTexture9* destination)
{
    if (!destination || !m_defaultTarget.colour)
        return -1;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(destination->GetSurfaceLevel(0, &surface)) || !surface)
        return -1;
    D3DSURFACE_DESC desc;
    m_defaultTarget.colour->GetDesc(&desc);
    // The same rectangle serves as source and destination, so nothing is scaled and the texture
    // must be at least as large as the back buffer.
    RECT r = {0, 0, LONG(desc.Width), LONG(desc.Height)};
    HRESULT hr = m_device->StretchRect(m_defaultTarget.colour, &r, surface, &r, D3DTEXF_NONE);
    // GetSurfaceLevel added a reference, which is given back whether or not the copy worked.
    surface->Release();
    return FAILED(hr) ? -1 : 0;
}

int gfxDevice::Present()
{
    HRESULT hr = m_device->Present(nullptr, nullptr, nullptr, nullptr);
    // Counts attempts: a present that fails still advances the frame number.
    ++m_frames;
    if (hr == D3DERR_DEVICELOST)
        return m_device->TestCooperativeLevel() == D3DERR_DEVICENOTRESET ? 2 : 1;
    return 0;
}

void gfxDevice::ReadCaps()
{
    HRESULT hr = m_device->GetDeviceCaps(&m_caps);
    if (FAILED(hr))
        ReportDeviceError(hr, "Failed GetDeviceCaps for hardware.");
    // Capabilities depend on the current processing mode, so the device is switched to software
    // for the query and back to hardware afterwards. In the other case the hardware values are
    // copied, so readers can use m_softwareCaps either way.
    if (m_options.softwareOrMixedVertexProcessing) {
        m_device->SetSoftwareVertexProcessing(TRUE);
        hr = m_device->GetDeviceCaps(&m_softwareCaps);
        if (FAILED(hr))
            ReportDeviceError(hr, "Failed GetDeviceCaps for software.");
        m_device->SetSoftwareVertexProcessing(FALSE);
    } else {
        m_softwareCaps = m_caps;
    }
}

int gfxDevice::Reset(UINT width, UINT height, HWND window, BOOL windowed)
{
    // Works on a copy, so a failed reset leaves m_params with the last settings that worked.
    D3DPRESENT_PARAMETERS params = m_params;
    params.BackBufferWidth = width;
    params.BackBufferHeight = height;
    params.hDeviceWindow = window;
    params.Windowed = windowed;
    COR_REPORT(kSource, corLevelInfo, "Beginning shutdown for Device Reset()");

    gfxDeviceComponents& c = m_components;
    // Direct3D 9 refuses to reset while default-pool resources or references to the back buffer
    // are outstanding. Everything down to ReleaseDefaultTarget must therefore happen before the
    // device call.
    m_indexBuffers->OnLostDevice();
    m_vertexBuffers->OnLostDevice();
    if (c.textureFactory)
        c.textureFactory->OnLostDevice();
    if (c.effectFactory)
        c.effectFactory->OnLostDevice();
    gfxOcclusionQuery::ReleaseAll();
    if (c.globalEffect)
        c.globalEffect->OnLostDevice();
    for (std::size_t i = 0; i < m_observers.size(); ++i)
        m_observers[i]->OnLostDevice();
    m_cache.ResetTargets();
    ReleaseDefaultTarget();

    // On failure the resources stay released and the default target stays null, so CopyBackBuffer
    // returns -1 until a later Reset succeeds.
    if (FAILED(m_device->Reset(&params)))
        return -1;
    m_device->EvictManagedResources();
    m_params = params;
    ReadCaps();

    // Starts at 1 because Direct3D 9 doesn't allow target 0 to be null.
    for (DWORD i = 1; i < 4; ++i) {
        m_device->SetRenderTarget(i, nullptr);
        m_cache.targets[i] = nullptr;
    }
    FetchDefaultTarget();
    // Must precede the three assignments below, since it wipes the cache they fill.
    ResetRenderState();
    m_cache.targets[0] = m_defaultTarget.colour;
    m_cache.depthSurface = m_defaultTarget.depth;
    m_cache.depthFormat = m_defaultTarget.depthFormat;

    // Buffers come back before observers are told, and textures before effects. The first failure
    // ends the sequence, so the later steps don't run.
    if (m_indexBuffers->OnResetDevice() < 0) {
        COR_REPORT(kSource, corLevelError, "Failed to Reset() device on IB Factory");
        return -1;
    }
    if (m_vertexBuffers->OnResetDevice() < 0) {
        COR_REPORT(kSource, corLevelError, "Failed to Reset() device on VB Factory");
        return -1;
    }
    // By index, as in Initialize: the list may grow under the walk.
    for (std::size_t i = 0; i < m_observers.size(); ++i)
        m_observers[i]->OnResetDevice();
    if (c.textureFactory && c.textureFactory->OnResetDevice() < 0) {
        COR_REPORT(kSource, corLevelError, "Failed to Reset() device on Texture Factory");
        return -1;
    }
    if (c.effectFactory && c.effectFactory->OnResetDevice() < 0) {
        COR_REPORT(kSource, corLevelError, "Failed to Reset() device on Effect Factory");
        return -1;
    }
    if (c.globalEffect && c.globalEffect->OnResetDevice() < 0) {
        COR_REPORT(kSource, corLevelError, "Failed to Reset() device on Global Effect");
        return -1;
    }
    if (c.hooks)
        c.hooks->ForceRenderAllViews();
    if (c.fontFactory)
        c.fontFactory->OnResetDevice();
    COR_REPORT(kSource, corLevelInfo, "Device Reset() complete");
    // A reset in the middle of a scene abandons it; with the depth at 0 the next BeginScene is an
    // outermost one again.
    m_sceneDepth = 0;
    return 0;
}

int gfxDevice::ResetWithCurrentSettings()
{
    return Reset(m_params.BackBufferWidth, m_params.BackBufferHeight, m_params.hDeviceWindow, m_params.Windowed);
}

int gfxDevice::Shutdown()
{
    if (m_shutDown)
        return 0;
    // Set before anyone is told, so a nested call from an observer, or the later one from the
    // destructor, returns at once.
    m_shutDown = true;
    // Walks a copy, because an observer may remove itself from m_observers while it is being told.
    std::vector<Observer*> observers = m_observers;
    for (Observer* o : observers)
        o->OnDestroyDevice();
    m_observers.clear();

    gfxDeviceComponents& c = m_components;
    if (c.phaseManager)
        c.phaseManager->Shutdown();
    if (c.toolFactory)
        c.toolFactory->Shutdown();
    m_lightManagers->ShutdownPolicy();
    m_lightImpls->Shutdown();
    if (c.vertexDeclFactory)
        c.vertexDeclFactory->Shutdown();
    if (c.effectFactory)
        c.effectFactory->Shutdown();
    m_vertexBuffers->Shutdown();
    m_indexBuffers->Shutdown();
    if (c.fontFactory)
        c.fontFactory->Shutdown();
    if (c.textureFactory)
        c.textureFactory->Shutdown();
    if (c.globalEffect)
        c.globalEffect->Shutdown();

    gfxOcclusionQuery::ReleaseAll();
    m_cache.ResetTargets();
    ReleaseDefaultTarget();
    // Clears the shared record only if it still names this device; a newer one may have replaced
    // it.
    if (effDeviceServices::Get().device == m_device)
        effDeviceServices::Get().device = nullptr;
    // Comes after the factories and surfaces have let go of their resources, with the Direct3D
    // object released last.
    SafeRelease(m_device);
    SafeRelease(m_d3d);
    return 0;
}

void gfxDevice::AddObserver(Observer* observer)
{
    // Null is ignored but duplicates are kept: an observer added twice is told twice, and one
    // RemoveObserver call takes out both entries. The list doesn't own its observers, so each must
    // stay alive while listed.
    if (observer)
        m_observers.push_back(observer);
}

void gfxDevice::RemoveObserver(Observer* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

bool gfxDevice::SetRenderTarget(int index, const gfxRenderTarget& target)
{
    if (index < 0 || index > 3)
        return false;
    bool changed = false;
    if (m_cache.targets[index] != target.colour) {
        m_device->SetRenderTarget(DWORD(index), target.colour);
        m_cache.targets[index] = target.colour;
        changed = true;
    }
    // Depth belongs to the whole device and not to one index, so setting target 1 with a null
    // depth also unbinds the depth surface used with target 0.
    if (m_cache.depthSurface != target.depth || m_cache.depthFormat != target.depthFormat) {
        m_device->SetDepthStencilSurface(target.depth);
        m_cache.depthSurface = target.depth;
        m_cache.depthFormat = target.depthFormat;
        changed = true;
    }
    return changed;
}

int gfxDevice::GetDriverDescription(char* buffer, int length) const
{
    if (!buffer || length < 8)
        return -1;
    const LARGE_INTEGER& v = m_identifier.DriverVersion;
    // The version packs four 16-bit fields: high 0x0006000E and low 0x000A2A30 print as
    // 6.14.10.10800. Text too long for the buffer is cut off and still returns 0.
    uint32_t high = uint32_t(uint64_t(v.QuadPart) >> 32), low = uint32_t(uint64_t(v.QuadPart));
    std::snprintf(buffer, size_t(length), "%s [%d.%d.%d.%d, %s, %s D3D Runtime]", m_identifier.Description,
                  int(high >> 16), int(high & 0xFFFF), int(low >> 16), int(low & 0xFFFF),
                  m_identifier.WHQLLevel ? "WHQL Certified" : "Non-WHQL", m_debugRuntime ? "Debug" : "Release");
    return 0;
}

void gfxDevice::SetGamma(float gamma)
{
    // Zero would raise to 1/0 and give a black ramp: it counts as 1.0 like a negative gamma.
    if (!(gamma > 0.0f))
        gamma = 1.0f;
    float ramp[256][3];
    // The ends stay at 0 and 1 for any finite gamma, and only the middle bends: with gamma 2,
    // entry 64 is the square root of 64/255, about 0.5.
    for (int i = 0; i < 256; ++i) {
        float v = std::pow(float(i) * (1.0f / 255.0f), 1.0f / gamma);
        ramp[i][0] = ramp[i][1] = ramp[i][2] = v;
    }
    SetGammaRamp(ramp);
}

void gfxDevice::SetGammaRamp(const float rgb[256][3])
{
    D3DGAMMARAMP ramp;
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = RampEntry(rgb[i][0]);
        ramp.green[i] = RampEntry(rgb[i][1]);
        ramp.blue[i] = RampEntry(rgb[i][2]);
    }
    m_device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}
