/*
 * Runs the graphics engine from device creation to shutdown. Initialize picks an adapter and mode,
 * creates the device, registers the kinds that effects and bodies rely on, and builds the root
 * window. Render draws one frame through that window, or resets the device when it was lost or a
 * size change asked for it. SetClientSize records the size and raises m_resetRequired, which a
 * later Render acts on. Shutdown undoes the setup and also cleans up after an Initialize that
 * failed halfway.
 */
#include "lumarc/framework/Lumarc.h"

#include "compat/win32/kernel.h"
#include "compat/win32/process.h"
#include "compat/win32/winuser.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effEffectStateManager.h"
#include "lumarc/graphics/gfxAdapter.h"
#include "lumarc/graphics/gfxAnimBinder.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxBufferedView.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxUIEngineEffects.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/core/corDebugOutput.h"

namespace {

const char* const kSource = "framework/Lumarc";

Lumarc::SleepFunction g_sleep = nullptr;
void* g_sleepUser = nullptr;

}  // namespace

// A null function goes back to the system Sleep. The retry delay in ResetDevice runs through the
// installed function too.
void Lumarc::SetSleepFunction(SleepFunction sleep, void* user)
{
    g_sleep = sleep;
    g_sleepUser = user;
}

void Lumarc::Sleep(uint32_t milliseconds)
{
    if (g_sleep)
        g_sleep(milliseconds, g_sleepUser);
    else
        ::Sleep(milliseconds);
}

Lumarc::Lumarc() { CoInitialize(nullptr); }

Lumarc::~Lumarc()
{
    // A failed Initialize can leave a device with m_started still false, so either one calls for
    // Shutdown.
    if (m_started || m_device)
        Shutdown();
    delete m_adapters;
}

// The list outlives Shutdown, so a later Initialize finds it filled and does not enumerate again.
gfxAdapterEnumerator* Lumarc::GetAdapters()
{
    if (!m_adapters)
        m_adapters = new gfxAdapterEnumerator;
    return m_adapters;
}

int Lumarc::SetClientSize(int width, int height)
{
    if (!m_started)
        return -1;
    if (width == m_clientWidth && height == m_clientHeight)
        return 0;
    corDebugPrintf("Lumarc::SetClientSize() - Client size changed from (%i,%i) to (%i,%i); reset required\n",
                   m_clientWidth, m_clientHeight, width, height);
    m_clientWidth = width;
    m_clientHeight = height;
    if (m_root)
        m_root->SetSize(width, height);
    m_resetRequired = true;
    return 0;
}

int Lumarc::Initialize(gfxDeviceSettings& settings)
{
    m_windowed = settings.fullScreen == 0;
    m_deviceWindow = settings.deviceWindow;
    m_directory = settings.shaderCacheFolder;

    if (m_windowed) {
        RECT client{};
        // Measures the focus window when no device window is given; m_deviceWindow itself stays
        // null.
        GetClientRect(m_deviceWindow ? m_deviceWindow : settings.focusWindow, &client);
        m_clientWidth = client.right - client.left;
        m_clientHeight = client.bottom - client.top;
    } else {
        m_clientWidth = int(settings.fullScreenWidth);
        m_clientHeight = int(settings.fullScreenHeight);
    }

    gfxAdapterEnumerator* adapters = GetAdapters();
    if (adapters->GetAdapterCount() == 0 && adapters->Enumerate(settings) < 0) {
        COR_REPORT_AT(kSource, 102, corLevelError, "Failed to enumerate adapters.");
        return -1;
    }
    gfxAdapter* adapter = adapters->GetAdapter(int(settings.adapter));
    if (!adapter) {
        COR_REPORT_AT(kSource, 110, corLevelError, "No adapters!");
        return -1;
    }
    m_adapterIndex = int(settings.adapter);

    gfxAdapterMode mode;
    gfxAdapterDepth depth;
    if (adapter->FindMode(settings, &mode, &depth) < 0) {
        COR_REPORT_AT(kSource, 120, corLevelError, "No mode!");
        return -1;
    }
    m_device = adapter->CreateDevice(settings, mode, depth);
    if (!m_device) {
        COR_REPORT_AT(kSource, 128, corLevelError, "No device!");
        return -1;
    }

    if (settings.lightCreationPolicy && m_device->GetLightManagerFactory())
        m_device->GetLightManagerFactory()->SetCreationPolicy(settings.lightCreationPolicy);
    // The light kinds before the effects: their techniques count lights by
    // the kinds' names, and a kind's index is its registration position.
    if (gfxLightImplFactory* lights = m_device->GetLightImplFactory())
        lights->RegisterEngineKinds(settings.directionalLights, settings.pointLight);

    // Tracks find their bones, effect parameters and morph weights.
    gfxAnimBinder::RegisterEngineFinders();
    if (m_device->Initialize(assId(settings.globalEffect.c_str())) < 0) {
        COR_REPORT_AT(kSource, 173, corLevelError, "Failed to start device.");
        return -1;
    }
    // Piece kinds first: handlers read from a body find its pieces by position.
    gfxBodyMaster::RegisterKinds();
    // The drawing windows' shared effects come from the engine's effects.
    if (!gfxUIEffectServices::Get()) {
        // Built only when no services are installed yet. Services installed elsewhere stay in use,
        // m_uiEffects stays empty, and Shutdown then leaves them installed.
        m_uiEffects = std::make_unique<gfxUIEngineEffectServices>();
        gfxUIEffectServices::Install(m_uiEffects.get());
    }
    gfxUIWindow::InitializeSharedEffects();

    m_root = new gfxUIBufferedWindow;
    m_root->SetSize(m_clientWidth, m_clientHeight);
    // Set last: until here Render returns 0 and SetClientSize refuses with -1.
    m_started = true;
    return 0;
}

// The order matters: the root window goes before the shared effects, and the loaders stop before
// the flush, which runs while the device still exists. The asset manager shuts down after the
// device's own Shutdown but before the device object is deleted.
int Lumarc::Shutdown()
{
    m_started = false;
    delete m_root;
    m_root = nullptr;
    gfxUIWindow::ReleaseSharedEffects();
    if (m_uiEffects && gfxUIEffectServices::Get() == m_uiEffects.get())
        gfxUIEffectServices::Install(nullptr);
    m_uiEffects.reset();
    m_adapterIndex = -1;
    m_assets.StopLoaders();
    m_assets.Flush(0.0f);
    if (m_device)
        m_device->Shutdown();
    m_assets.Shutdown();
    delete m_device;
    m_device = nullptr;
    return 0;
}

int Lumarc::ResetDevice()
{
    if (!m_device)
        return -1;
    if (m_device->Reset(UINT(m_clientWidth), UINT(m_clientHeight), m_deviceWindow, m_windowed) < 0) {
        COR_REPORT_AT(kSource, 321, corLevelDebug, "Lumarc::ResetDevice failed. Will try again in 1000 msec. ");
        // The flag stays up, so the next Render can try again; the delay below blocks the calling
        // thread for its whole second.
        m_resetRequired = true;
        Sleep(1000);
        return -1;
    }
    m_resetRequired = false;
    if (m_root)
        m_root->SetSize(m_clientWidth, m_clientHeight);
    return 0;
}

// Returns 1 for a drawn frame, but also when there is no device, the device is lost, or the call
// was spent on a reset; drawing then resumes with a later call. Returns 0 before Initialize has
// completed, and a negative value when the scene fails.
int Lumarc::Render()
{
    if (!m_device)
        return 1;
    if (!m_started)
        return 0;
    const HRESULT level = m_device->GetD3DDevice()->TestCooperativeLevel();
    if (level == D3DERR_DEVICELOST)
        return 1;
    if (level == D3DERR_DEVICENOTRESET) {
        ResetDevice();
        return 1;
    }
    // Checked after the cooperative level, so a size change during a device loss waits until the
    // device can be reset.
    if (m_resetRequired) {
        ResetDevice();
        return 1;
    }

    int result = m_device->BeginScene();
    if (result < 0)
        return result;
    const bool wireframe = m_device->GetRenderTargetCache().wireframe != 0;
    effEffectStateManager* states = effEffectStateManager::GetInstance();
    if (wireframe && states)
        states->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    // The views the UI draws as textures first. A view that failed has said
    // so and shows its last image; the rest of the frame still draws.
    gfxBufferedView::RenderAllBuffered();
    result = m_root ? m_root->Render(0, 0) : 0;
    // Put back before the result is checked, so a failed draw does not leave wireframe on for the
    // next frame.
    if (wireframe && states)
        states->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    if (result < 0) {
        COR_REPORT_AT(kSource, 296, corLevelError, "Failed Render.");
        // Closes the scene on failure too, since Direct3D needs each BeginScene paired with an
        // EndScene.
        m_device->EndScene();
        return -1;
    }
    result = m_device->EndScene();
    if (result < 0)
        return result;
    // A lost device shows up at the next cooperative-level check, not as a failure.
    m_device->Present();
    return 1;
}
