/*
 * Sets up a whole graphics test environment in one constructor and takes it down in the
 * destructor. Construction runs from process-wide settings (log sink, memory figures) to the D3D
 * object and its profile, then the D3D device, the engine device around it and lastly the adapter.
 * Log records flow through the installed sink into vectors owned by the fixture, where tests look
 * them up. Because the sink and memory figures are process-wide, a second Machine alive at the
 * same time would take them over from the first.
 */
#pragma once
// The engine device on a reference device with a configured hardware
// profile (features, video and system memory, display modes), its adapter,
// and the log: the machine that visual-quality detection runs on.
#include "client/mv/graphics/visualquality.h"
#include "compat/d3d9/refdevice.h"
#include "compat/ddraw/ddraw.h"
#include "compat/win32/memstatus.h"
#include "lumarc/graphics/Effects/effDeviceComponents.h"
#include "lumarc/graphics/gfxAdapter.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceSettings.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mvtest {

using Morvane::VisualQuality;

// Each record's level and text, and separately the function it names.
class Lines : public Morvane::LogBase {
public:
    // Both vectors are borrowed, so they must outlive the installed sink.
    Lines(std::vector<std::pair<int, std::string>>* out, std::vector<std::string>* functions)
        : m_out(out), m_functions(functions)
    {
    }
    void Write(const Morvane::LogRecord& r) override
    {
        // One push to each vector per record keeps them parallel: functions[i] names the function
        // of log[i].
        m_out->emplace_back(r.level, r.message);
        m_functions->push_back(r.function);
    }

private:
    std::vector<std::pair<int, std::string>>* m_out;
    std::vector<std::string>* m_functions;
};

// The engine device on a reference device with a configured profile, the
// machine's memory figures, and the log.
class Machine {
public:
    // The default system memory is 2048 << 20 = 2147483648 bytes, 2 GiB. The desktop mode is used
    // only when modes is not empty.
    explicit Machine(const mvd3d9::AdapterFeatures& features = {}, uint64_t videoBytes = 0,
                     uint64_t systemBytes = 2048ull << 20, const std::vector<D3DDISPLAYMODE>& modes = {},
                     D3DDISPLAYMODE desktop = {1280, 1024, 60, D3DFMT_X8R8G8B8})
    {
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        Morvane::InstallLogSink(new Lines(&log, &functions));
        mvcompat::SetVideoMemoryBytes(videoBytes);
        mvcompat::SetPhysicalMemoryBytes(systemBytes);
        // The profile is applied to the D3D object before CreateDevice, so the device is made on
        // an adapter that already has these features and modes.
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        mvd3d9::SetAdapterFeatures(d3d, features);
        if (!modes.empty())
            mvd3d9::SetDisplayModes(d3d, modes.data(), unsigned(modes.size()), desktop);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 32;
        pp.BackBufferHeight = 32;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        // Follows the profile, because D3D9 refuses a hardware vertex processing device on an
        // adapter without that capability.
        const DWORD vp = features.hardwareVertexProcessing ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                           : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        IDirect3DDevice9* dev = nullptr;
        // On failure device and adapter stay null. The destructor copes with that, but Resets()
        // needs a device.
        if (d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, vp, &pp, &dev) != D3D_OK) {
            ADD_FAILURE() << "no reference device";
            return;
        }
        // The maker is static state, so it is set only around this one construction and cleared
        // straight after.
        gfxDevice::SetComponentMaker(effMakeDeviceComponents);
        device = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        device->GetPresentParameters() = pp;
        dev->GetDeviceCaps(&device->GetCaps());
        device->GetAdapterIdentifier() = Identifier();
        adapter = std::make_unique<gfxAdapter>(d3d, 0);
        gfxDeviceSettings settings;
        adapter->Initialize(settings);
    }
    ~Machine()
    {
        // The adapter was built on d3d, so it goes before the device and before d3d is released.
        adapter.reset();
        if (device) {
            device->Shutdown();
            delete device;
        }
        d3d->Release();
        mvcompat::SetVideoMemoryBytes(0);
        mvcompat::SetPhysicalMemoryBytes(0);
        // Removed last, so records written during shutdown still reach the vectors, which live
        // until this body ends.
        Morvane::UninstallLogSink();
    }
    D3DADAPTER_IDENTIFIER9 Identifier() const
    {
        D3DADAPTER_IDENTIFIER9 id{};
        d3d->GetAdapterIdentifier(0, 0, &id);
        return id;
    }
    // A detected record on this machine.
    std::unique_ptr<VisualQuality> Quality()
    {
        // The adapter has to be set before detection runs.
        auto q = std::make_unique<VisualQuality>();
        q->SetCurrentAdapter(adapter.get());
        q->DetectCapabilities();
        return q;
    }
    uint64_t Resets() const { return mvd3d9::CallCount(device->GetD3DDevice(), mvd3d9::Call::Reset); }
    // Matches the level and the entire text; part of a message does not count.
    bool Logged(int level, const std::string& text) const
    {
        for (const auto& [l, m] : log)
            if (l == level && m == text)
                return true;
        return false;
    }

    IDirect3D9* d3d = nullptr;
    gfxDevice* device = nullptr;
    std::unique_ptr<gfxAdapter> adapter;
    std::vector<std::pair<int, std::string>> log;
    std::vector<std::string> functions;
};

}  // namespace mvtest
