// The engine's start-up over its own components: with the engine's compiled
// effect files served, the device initialises on a hardware device, the
// drawing windows' shared effects come from the engine's effects through the
// services the start-up installs, a frame renders, and shutdown takes the
// services away again.
#include "support/engine_effect_build.h"
#include "support/report_capture.h"
#include "support/scratch.h"

#include "compat/win32/winuser.h"
#include "lumarc/framework/LumarcApp.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxUIEffect.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/thread/thrThreading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Starts the engine against effect files built in memory and checks what start-up leaves in place.
// The resolver must be added and filled, the settings changed and the window created before
// Initialize, which loads the effects. The first test follows the user interface effects from
// start-up to shutdown; the second runs the whole start-up once for each set of light switches.
// The journal and resolver are declared before the application, so they outlive the asset manager
// that was given the resolver's address.
TEST(EngineStartUp, TheDeviceAndTheUIEffectsComeFromTheEnginesEffectFiles)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    thrEnableThreading();
    mvtest::ReportCapture reports;
    asstest::Journal journal;
    efftest::SizedResolver resolver(&journal);
    {
        LumarcApp app(nullptr);
        app.GetLumarc().GetAssetManager().AddResolver(&resolver);
        // The builder returns its error text, so an empty string means that the effects were
        // built.
        ASSERT_EQ(efftest::BuildEngineEffects(resolver), "");
        gfxDeviceSettings& s = app.GetSettings();
        s.windowedWidth = 64;
        s.windowedHeight = 48;
        s.fullScreen = 0;
        s.optionFlag5 = 1;
        s.optionFlag6 = 1;
        ASSERT_EQ(app.CreateEngineWindow(nullptr, nullptr, nullptr, "Engine", SW_SHOW), 0);
        ASSERT_EQ(app.Initialize(), 0) << (reports.messages.empty() ? "" : reports.messages.back());
        EXPECT_FALSE(reports.Saw("Failed to start device."));
        EXPECT_FALSE(reports.Saw("Failed to create Effect for User Interface"));
        EXPECT_TRUE(app.GetLumarc().GetDevice()->GetOptions().hardwareVertexProcessing);

        ASSERT_NE(gfxUIEffectServices::Get(), nullptr);
        const gfxUIEffect& plain = gfxUIWindow::GetDefaultEffect();
        ASSERT_TRUE(plain.IsValid());
        ASSERT_TRUE(gfxUIWindow::GetColoredRectEffect().IsValid());
        {
            // The reference effect lives in its own scope so that it is released before Shutdown.
            // Equal device effects show that the window's default effect and a plain load of the
            // same file share one object.
            effEffect reference;
            ASSERT_EQ(reference.Load(assId("LumUIDefault.fx")), 0);
            EXPECT_EQ(plain->GetDeviceEffect(), reference.GetImpl()->GetDeviceEffect());
        }
        EXPECT_EQ(app.GetLumarc().Render(), 1);
        // Shutdown is called while the application still exists, so the checks after it see its
        // own work and not that of the destructor.
        app.Shutdown();
        EXPECT_EQ(gfxUIEffectServices::Get(), nullptr);
        EXPECT_FALSE(gfxUIWindow::GetDefaultEffect().IsValid());
    }
}

TEST(EngineStartUp, TheLightKindsRegisteredFollowTheSettings)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    thrEnableThreading();
    // The directional switch brings two kinds, Directional and Hemispheric, while the point switch
    // brings one. The names are listed in registration order, because the comparison below is by
    // position.
    const struct {
        uint8_t directional, point;
        std::vector<std::string> kinds;
    } rows[] = {
        {1, 1, {"Directional", "Hemispheric", "Point"}},
        {0, 1, {"Point"}},
        {1, 0, {"Directional", "Hemispheric"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.directional) << int(r.point));
        mvtest::ReportCapture reports;
        asstest::Journal journal;
        efftest::SizedResolver resolver(&journal);
        LumarcApp app(nullptr);
        app.GetLumarc().GetAssetManager().AddResolver(&resolver);
        ASSERT_EQ(efftest::BuildEngineEffects(resolver), "");
        gfxDeviceSettings& s = app.GetSettings();
        s.windowedWidth = 64;
        s.windowedHeight = 48;
        s.directionalLights = r.directional;
        s.pointLight = r.point;
        ASSERT_EQ(app.CreateEngineWindow(nullptr, nullptr, nullptr, "Engine", SW_SHOW), 0);
        ASSERT_EQ(app.Initialize(), 0) << (reports.messages.empty() ? "" : reports.messages.back());
        // Fetched after Initialize and used up to Shutdown, since it is reached through the
        // device.
        gfxLightImplFactory* kinds = app.GetLumarc().GetDevice()->GetLightImplFactory();
        std::vector<std::string> names;
        for (int i = 0; i < kinds->GetCount(); ++i) {
            names.push_back(kinds->GetName(i));
            EXPECT_NE(kinds->GetCountParameter(i), nullptr) << names.back(); // looked up with the global effect
            // Creating by name must give a light whose type index is the kind's place in the
            // factory, which ties the two ways of looking a kind up together. The caller owns the
            // light and releases it.
            gfxLightImpl* light = kinds->CreateLight(names.back().c_str());
            ASSERT_NE(light, nullptr);
            EXPECT_EQ(light->GetTypeIndex(), i);
            EXPECT_TRUE(kinds->ResetElement(i, 0)); // makes the kind's default light
            light->Release();
        }
        EXPECT_EQ(names, r.kinds);
        app.Shutdown(); // releases the default lights
        // Asked last, so that it covers start-up, the lights made in the loop and shutdown.
        EXPECT_FALSE(reports.Saw("Unable to get parameter handle"));
    }
}

} // namespace
