#pragma once
// The engine's own device for drawing tests: the default components over a
// small software device, an asset manager serving the engine's effect files
// after their build step, the global effect loaded from them, and the
// drawing windows' shared effects through the engine's effect services.
#include "graphics_fixture.h"
#include "ui_fixture.h"
#include "support/engine_effect_build.h"
#include "support/scratch.h"

#include "lumarc/graphics/gfxUIEngineEffects.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/thread/thrThreading.h"

#include <functional>
#include <memory>
#include <string>

namespace gfxtest {

class EngineDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        thrEnableThreading();
        manager = std::make_unique<assManager>();
        resolver = new efftest::SizedResolver(&journal);
        manager->AddResolver(resolver);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = SmallParams(D3DFMT_D24S8, 64);
        IDirect3DDevice9* dev = nullptr;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
                  D3D_OK);
        device = new gfxDevice(dev, d3d);
        device->GetPresentParameters() = pp;
        dev->GetDeviceCaps(&device->GetCaps());
        device->GetSoftwareCaps() = device->GetCaps();
        device->GetOptions().hardwareVertexProcessing = true;
        device->GetComponents().globalEffect->SetOption(1);
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver, editEffects), "");
        if (beforeInitialize)
            beforeInitialize();
        ASSERT_EQ(device->Initialize(assId("LumGlobalEffect.fx")), 0);
        gfxUIEffectServices::Install(&services);
        ASSERT_EQ(gfxUIWindow::InitializeSharedEffects(), 0);
    }
    void TearDown() override
    {
        gfxUIWindow::ReleaseSharedEffects();
        gfxUIEffectServices::Install(nullptr);
        if (device) {
            device->Shutdown();
            delete device;
        }
        if (d3d)
            d3d->Release();
        manager.reset();
        delete resolver;
    }
    IDirect3DDevice9* D3D() const { return device->GetD3DDevice(); }
    std::vector<uint32_t> BackBuffer() const { return ReadTarget(device->GetDefaultTarget().colour); }

    // Set before SetUp: changes the effect sources before they are built.
    std::function<void(std::string& name, std::string& text)> editEffects;
    // Set before SetUp: runs between the device's creation and its start.
    std::function<void()> beforeInitialize;
    Capture capture;
    asstest::Journal journal;
    efftest::SizedResolver* resolver = nullptr;
    std::unique_ptr<assManager> manager;
    IDirect3D9* d3d = nullptr;
    gfxDevice* device = nullptr;
    gfxUIEngineEffectServices services;
};

} // namespace gfxtest
