#pragma once
// The engine's device with its light kinds registered as the engine's start
// registers them ("Directional" 0, "Hemispheric" 1, "Point" 2), the count
// parameters looked up, and the process-wide upload caches and counts set
// fresh for every case; readers of the global lighting effect's arrays.
#include "engine_rig.h"
#include "support/report_capture.h"

#include "compat/d3d9/refdevice.h"
#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxDeviceLightSet.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightManagerBase.h"

#include <vector>

namespace gfxtest {

class LightingTest : public EngineDeviceTest {
protected:
    void SetUp() override
    {
        gfxLightImpl::ResetUploadCaches();
        gfxLightManagerBase::ResetLightCounts();
        // The kinds before the device starts, as the engine's start does:
        // effects loaded at the start count their lights by the kinds' names.
        beforeInitialize = [this] {
            kinds = device->GetLightImplFactory();
            kinds->RegisterEngineKinds(true, true);
        };
        EngineDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        kinds->Initialize();
        fx = effGlobalEffect::Get()->GetDeviceEffect()->GetEffect();
    }
    void TearDown() override
    {
        gfxLightManagerBase::MakeCurrent(nullptr);
        EngineDeviceTest::TearDown();
        gfxLightImpl::ResetUploadCaches();
        gfxLightManagerBase::ResetLightCounts();
    }

public:
    // A light of the kind, held by the handle alone.
    utlRefHandle<gfxLightImpl> Make(const char* kind)
    {
        gfxLightImpl* light = kinds->CreateLight(kind);
        utlRefHandle<gfxLightImpl> held(light);
        if (light)
            light->Release();
        return held;
    }

    D3DXHANDLE ElementHandle(const char* array, int i) const
    {
        return fx->GetParameterElement(fx->GetParameterByName(nullptr, array), UINT(i));
    }
    // The element's record as floats (8 a directional or hemispheric
    // record, 16 a point record).
    std::vector<float> Element(const char* array, int i, size_t floats) const
    {
        std::vector<float> out(floats, -99.0f);
        EXPECT_EQ(fx->GetValue(ElementHandle(array, i), out.data(), UINT(floats * sizeof(float))), D3D_OK);
        return out;
    }
    // Overwrites the element, so a later upload that sets it shows.
    void Scribble(const char* array, int i, size_t floats) const
    {
        std::vector<float> junk(floats, -7.0f);
        ASSERT_EQ(fx->SetValue(ElementHandle(array, i), junk.data(), UINT(floats * sizeof(float))), D3D_OK);
    }
    int Count(const char* name) const
    {
        INT n = -1;
        EXPECT_EQ(fx->GetInt(fx->GetParameterByName(nullptr, name), &n), D3D_OK);
        return n;
    }
    D3DLIGHT9 DeviceLight(uint32_t index) const
    {
        D3DLIGHT9 l = {};
        EXPECT_EQ(D3D()->GetLight(index, &l), D3D_OK) << index;
        return l;
    }
    // The adapter reports `count` fixed-function lights; the engine device
    // reads its caps again, as it does when it is made.
    void ReportLights(unsigned count) const
    {
        mvd3d9::AdapterFeatures f;
        f.maxActiveLights = count;
        mvd3d9::SetAdapterFeatures(d3d, f);
        ASSERT_EQ(D3D()->GetDeviceCaps(&device->GetCaps()), D3D_OK);
        ASSERT_EQ(device->GetMaxActiveLights(), count);
    }
    bool Enabled(uint32_t index) const
    {
        BOOL on = FALSE;
        return SUCCEEDED(D3D()->GetLightEnable(index, &on)) && on;
    }

    gfxLightImplFactory* kinds = nullptr;
    ID3DXEffect* fx = nullptr;
};

} // namespace gfxtest
