#pragma once
// The device holder of the engine: the adapters, the graphics device, the
// root drawing window and the asset manager; it creates the device from the
// settings, resets it when required and renders one frame. Main thread only.
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxDeviceSettings.h"
#include "ostrel2/util/utlSingleton.h"

#include <cstdint>
#include <memory>
#include <string>

class gfxAdapterEnumerator;
class gfxDevice;
class gfxUIBufferedWindow;
class gfxUIEffectServices;

class Lumarc : public corSingleton<Lumarc> {
public:
    // Where the engine's waits go (ms); tests put a recorder here.
    using SleepFunction = void (*)(uint32_t milliseconds, void* user);
    static void SetSleepFunction(SleepFunction sleep, void* user);
    static void Sleep(uint32_t milliseconds);

    Lumarc();
    virtual ~Lumarc();
    virtual int SetClientSize(int width, int height);

    int Initialize(gfxDeviceSettings& settings);
    int Shutdown();
    int ResetDevice();
    int Render();
    bool IsDeviceReady() const { return m_started && !m_resetRequired; }

    bool IsStarted() const { return m_started; }
    bool IsWindowed() const { return m_windowed; }
    void SetWindowed(bool windowed) { m_windowed = windowed; }
    bool IsResetRequired() const { return m_resetRequired; }
    void RequireReset() { m_resetRequired = true; }
    int GetClientWidth() const { return m_clientWidth; }
    int GetClientHeight() const { return m_clientHeight; }
    gfxAdapterEnumerator* GetAdapters();
    int GetAdapterIndex() const { return m_adapterIndex; }
    gfxDevice* GetDevice() const { return m_device; }
    gfxUIBufferedWindow* GetRootWindow() const { return m_root; }
    assManager& GetAssetManager() { return m_assets; }
    const std::string& GetDirectory() const { return m_directory; }

    Lumarc(const Lumarc&) = delete;
    Lumarc& operator=(const Lumarc&) = delete;

private:
    bool m_started = false;
    bool m_windowed = true;
    bool m_resetRequired = false;
    int m_clientWidth = 0;
    int m_clientHeight = 0;
    gfxAdapterEnumerator* m_adapters = nullptr;
    int m_adapterIndex = -1;
    gfxDevice* m_device = nullptr;
    gfxUIBufferedWindow* m_root = nullptr;
    // The drawing windows' effects, installed after the device unless
    // another set was installed first.
    std::unique_ptr<gfxUIEffectServices> m_uiEffects;
    assManager m_assets;
    HWND m_deviceWindow = nullptr;
    std::string m_directory = ".";
};
