#pragma once
// Lights of the real kinds on the software device: the engine's effect files
// built through the engine's own compile path, the engine light kinds and
// the volume shapes registered as the engine's start and the light master
// register them, a view in the deferred-lighting mode with its display
// list, readers of what a light wrote into its effect and engine light, and
// texture files served for the globe maps.
#include "light_fixture.h"

#include "support/body_fixture.h"
#include "support/engine_effect_build.h"
#include "support/scratch.h"

#include "client/mv/graphics/deferredlightingphase.h"
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpl.h"
#include "compat/d3dx9/d3dx9tex.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proObject.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace lighttest {

class LightKindFixture : public bodytest::BodyFixture {
protected:
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        BodyFixture::SetUp();
        if (!effVertexDeclFactory::GetInstance())
            declarations = std::make_unique<effVertexDeclFactory>();
        // The light effects name the deferred-lighting phase.
        ASSERT_GE(Morvane::DeferredLightingPhase::RegisterPhaseMapper(), 0);
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver, editEffects), "");
        gfx->GetLightImplFactory()->RegisterEngineKinds(true, true);
        RegisterShapesOnce();
        view = std::make_unique<gfxView>();
        view->SetRenderMode(5);
        list = std::make_unique<gfxDisplayList>(view.get());
        ResetLog();
        Morvane::InstallLogSink(new CaptureSink(events));
    }
    void TearDown() override
    {
        if (list)
            list->Reset();
        lights.clear();
        ResetLog();
        BodyFixture::TearDown();
        declarations.reset();
    }
    static void ResetLog()
    {
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        Morvane::SetRepeatSuppression(false, 3);
    }
    // The contract reports since the last call, as "check(condition) function".
    std::vector<std::string> Contracts()
    {
        std::vector<std::string> out;
        auto records = events.Records();
        for (size_t i = m_seen; i < records.size(); ++i)
            out.push_back(std::string(records[i].message) + " " + records[i].function);
        m_seen = records.size();
        return out;
    }

    // A light owning a new implementation of the kind.
    template <class Kind>
    Kind* Make()
    {
        auto light = std::make_unique<Morvane::Light>();
        auto* impl = new Kind;
        light->SetImpl(impl);
        lights.push_back(std::move(light));
        return impl;
    }
    // The entries one submission of the light queues in a view of `mode`.
    size_t Submit(Morvane::LightImpl& impl, int mode = 5)
    {
        view->SetRenderMode(mode);
        list->Reset();
        impl.GetOwner()->SubmitGeometry(*list);
        const size_t n = list->GetEntries().size();
        list->Reset();
        view->SetRenderMode(5);
        return n;
    }

    // A parameter's stored floats (colours carry the colour scale).
    static std::vector<float> Raw(effEffect& effect, const char* name, size_t count)
    {
        float values[16] = {};
        const int index = effect.GetParameterIndex(name);
        EXPECT_GE(index, 0) << name;
        if (index >= 0)
            effect.GetParameterValue(index, values);
        return std::vector<float>(values, values + count);
    }
    static int RawInt(effEffect& effect, const char* name)
    {
        int32_t value[4] = {-99, 0, 0, 0};
        const int index = effect.GetParameterIndex(name);
        EXPECT_GE(index, 0) << name;
        if (index >= 0)
            effect.GetParameterValue(index, value);
        return value[0];
    }
    // Overwrites a float parameter, so a later write shows.
    static void Scribble(effEffect& effect, const char* name)
    {
        const float junk[16] = {-7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7};
        const int index = effect.GetParameterIndex(name);
        ASSERT_GE(index, 0) << name;
        effect.SetParameterValue(index, junk);
    }
    template <class T>
    static T Engine(gfxLightImpl* light, const char* name)
    {
        T value{};
        EXPECT_NE(light, nullptr);
        if (light) {
            EXPECT_EQ(light->GetValue(light->GetParameterIndex(name), value), 0) << name;
        }
        return value;
    }
    // A DDS file of a new texture, served under `name`.
    void ServeTexture(const std::string& name, bool cube)
    {
        IDirect3DBaseTexture9* texture = nullptr;
        if (cube) {
            IDirect3DCubeTexture9* t = nullptr;
            ASSERT_EQ(dev->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
            texture = t;
        } else {
            IDirect3DTexture9* t = nullptr;
            ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
            texture = t;
        }
        ASSERT_EQ(D3DXSaveTextureToFileA(name.c_str(), D3DXIFF_DDS, texture, nullptr), D3D_OK);
        texture->Release();
        std::ifstream in(name, std::ios::binary);
        resolver->files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Set(proObject& o, const char* name, const std::string& text) { proObject::SetValue(text.c_str(), name, &o); }
    static std::string Get(proObject& o, const char* name) { return proObject::GetValue(name, &o); }

    // Set before SetUp: changes the effect sources before they are built.
    std::function<void(std::string& name, std::string& text)> editEffects;
    std::unique_ptr<effVertexDeclFactory> declarations;
    std::vector<std::unique_ptr<Morvane::Light>> lights;
    SinkEvents events;

private:
    size_t m_seen = 0;
};

// The property names a set reports, in order.
class ChangeReports : public proObserver {
public:
    void OnEvent(proObject*, int, int, const char* name) override { names.push_back(name ? name : ""); }
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(names);
        return out;
    }
    std::vector<std::string> names;
};

// A light of the kind with its property set bound, the set's reports kept.
template <class Kind, class Props>
class BoundKindFixture : public LightKindFixture {
protected:
    void SetUp() override
    {
        LightKindFixture::SetUp();
        if (HasFatalFailure())
            return;
        impl = Make<Kind>();
        props.SetBoundImpl(impl);
        props.AddObserver(&reports, 0);
        Contracts();
    }
    void TearDown() override
    {
        props.RemoveObserver(&reports, 0);
        props.SetBoundImpl(nullptr);
        LightKindFixture::TearDown();
    }

    Kind* impl = nullptr;
    Props props;
    ChangeReports reports;
};

} // namespace lighttest
