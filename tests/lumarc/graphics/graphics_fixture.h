#pragma once
// A gfxDevice on a small windowed software device, with recording stand-ins
// for the effect-layer components so that call order can be checked, and a
// capture of the engine's reports.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/core/corErrorHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gfxtest {

// Every recorded event, in order ("texture.lost", "observer A.reset", ...).
std::vector<std::string>& Log();
// Components that fail their next reset answer.
std::vector<std::string>& FailingResets();
// Whether the shadow-projection effect "loads".
bool& ShadowProjectionLoads();
bool& GlobalEffectLoads();

// Fills every slot with a recording component.
void RecordingComponents(gfxDeviceComponents& c);

class Capture : public corErrorHandler {
public:
    Capture() { Install(); }
    ~Capture() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        messages.push_back(message);
        levels.push_back(level);
        // A fatal report would end the process unless answered with a break.
        return level >= corLevelFatal ? corAnswerBreak : corAnswerContinue;
    }
    bool Saw(const std::string& text) const
    {
        for (auto& m : messages)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> messages;
    std::vector<int> levels;
};

class Observer : public gfxDevice::Observer {
public:
    explicit Observer(std::string name) : m_name(std::move(name)) {}
    void OnCreateDevice() override { Log().push_back(m_name + ".create"); }
    void OnLostDevice() override { Log().push_back(m_name + ".lost"); }
    void OnResetDevice() override { Log().push_back(m_name + ".reset"); }
    void OnDestroyDevice() override { Log().push_back(m_name + ".destroy"); }

private:
    std::string m_name;
};

D3DPRESENT_PARAMETERS SmallParams(D3DFORMAT depth = D3DFMT_D24S8, UINT size = 64);

// A software device wrapped in a gfxDevice with recording components.
class DeviceRig {
public:
    void MakeDevice(D3DPRESENT_PARAMETERS pp, DWORD behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING);
    void DestroyDevice();
    // Initializes with the recording components' global effect.
    void Initialize() { ASSERT_EQ(device->Initialize(assId("LumGlobalEffect.fx")), 0); }
    IDirect3DDevice9* D3D() const { return device->GetD3DDevice(); }

    IDirect3D9* d3d = nullptr;
    gfxDevice* device = nullptr;
    Capture capture;
};

class DeviceTest : public ::testing::Test, public DeviceRig {
protected:
    void SetUp() override { MakeDevice(SmallParams()); }
    void TearDown() override { DestroyDevice(); }
};

} // namespace gfxtest
