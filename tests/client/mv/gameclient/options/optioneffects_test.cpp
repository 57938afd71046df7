// What a change of an option does in the engine: the user controller and
// the voice connection (test doubles), the audio manager on the loopback
// sound device, the quality settings on a reference-device profile, the
// display-mode request, the device gamma (read back from the device and
// through one presented pixel) and the options screen's refresh.
#include "options_fixture.h"

#include "client/mv/audio/audiomanager.h"
#include "compat/mss/mss.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "support/asset_test_support.h"

#include <cmath>

namespace {

using optiontest::MouseDouble;
using Morvane::OptionBase;
using Morvane::OptionsManager;
using Morvane::VisualQuality;
using optiontest::OptionsTest;
using optiontest::VoiceDouble;

// Each test drives options by id, or one option object it builds itself, and then compares the
// stored configuration text with the state of the engine object behind it. Start comes first in
// every test, and MakeManager must run before Option can look an id up. Item reads the stored
// text. Syncs gives the refreshes counted since it was last read and so starts again from zero,
// while Resets keeps growing and is compared by difference. Many checks depend on the steps before
// them, since levels, gamma and pending display modes carry over within a test.
TEST_F(OptionsTest, MouseOptionsReachTheUserControllerWhenThereIsOne)
{
    Start();
    MakeManager();
    // Without a user controller only the items change.
    Option("MOUSE_LOOK_SENSITIVITY").SetCurrentValue("150");
    // The value is a percentage: 150 is kept as given under Client, and 150 / 100 = 1.5 goes to
    // both axes under Mouse.
    EXPECT_EQ(Item("Client", "MouseLookSensitivity"), "150");
    EXPECT_EQ(Item("Mouse", "PitchSensitivity"), "1.5");
    EXPECT_EQ(Item("Mouse", "YawSensitivity"), "1.5");

    // The double is registered after the manager and its options exist, so an option has to look
    // up its target when it is changed, not when it is created.
    MouseDouble mouse;
    Morvane::SetOptionMouseTarget(&mouse);
    const struct {
        const char* id;
        const char* set;
        const char* item;
        const char* stored;
        // The text the double records for the call. Its numbers have six decimals, unlike the
        // shorter stored text, so 1.5 is expected here as 1.500000.
        const char* call;
    } rows[] = {
        {"MOUSE_LOOK_SENSITIVITY", "150", "PitchSensitivity", "1.5", "sensitivity 1.500000 1.500000"},
        // Start-up alone clamps to 0.01; the option passes 0 on.
        {"MOUSE_LOOK_SENSITIVITY", "0", "YawSensitivity", "0", "sensitivity 0.000000 0.000000"},
        {"MOUSE_INVERT", "TRUE", "InvertMouse", "true", "invert true"},
        {"MOUSE_INVERT", "no", "InvertMouse", "false", "invert false"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.id) + " " + r.set);
        // Emptied for each row so that the comparison below demands exactly one call from this
        // change; a second or repeated call fails the row.
        mouse.calls.clear();
        Option(r.id).SetCurrentValue(r.set);
        EXPECT_EQ(Item("Mouse", r.item), r.stored);
        EXPECT_EQ(mouse.calls, std::vector<std::string>{r.call});
    }
}

TEST_F(OptionsTest, VolumesReachTheAudioManagerAndTheVoiceConnection)
{
    Start();
    MakeManager();
    // No audio manager and no voice connection: the items alone.
    Option("MUSIC_VOLUME").SetCurrentValue("40");
    EXPECT_EQ(Item("Audio", "MusicVolume"), "40");

    // The loopback device has to be chosen before Initialize opens a device. The inner block ends
    // the audio manager's life before the loopback is switched off again.
    mvcompat::mss::UseLoopbackDevice(true);
    {
        Morvane::AudioManager audio;
        Morvane::AudioSettings settings;
        settings.redistPath = ".";
        settings.maxHandles = 8;
        ASSERT_TRUE(audio.Initialize(settings));
        // Percentages become factors by division by 100, so 40 arrives as 0.4 and 55 as 0.55.
        Option("MASTER_VOLUME").SetCurrentValue("40");
        Option("MUSIC_VOLUME").SetCurrentValue("55");
        // Only the leading number of "120x" counts: "120" is stored, and the factor 1.2 lies above
        // the range the audio manager accepts.
        Option("SOUND_EFFECT_VOLUME").SetCurrentValue("120x");
        EXPECT_FLOAT_EQ(audio.GetMasterVolume(), 0.4f);
        EXPECT_FLOAT_EQ(audio.GetMusicVolume(), 0.55f);
        EXPECT_FLOAT_EQ(audio.GetEffectsVolume(), 1.0f) << "clamped by the audio manager";
        EXPECT_EQ(Item("Audio", "SFXVolume"), "120");
    }
    mvcompat::mss::UseLoopbackDevice(false);

    VoiceDouble voice;
    Morvane::SetOptionVoiceTarget(&voice);
    // 2000 x log10(p / 100) with p limited to 0-100, 0 silence; the stored
    // text stays as set.
    const struct {
        const char* set;
        // For 37 the formula gives 2000 x log10(0.37) = -863.6, expected as -864, where cutting
        // off the fraction would give -863. The 256 row would turn into silence if the percentage
        // were ever squeezed into eight bits.
        int32_t volume;
    } voices[] = {{"100", 0}, {"0", -10000}, {"250", 0}, {"-3", -10000}, {"256", 0}, {"37", -864}};
    for (const auto& v : voices) {
        SCOPED_TRACE(v.set);
        voice.volumes.clear();
        Option("VOICE_VOLUME").SetCurrentValue(v.set);
        EXPECT_EQ(voice.volumes, std::vector<int32_t>{v.volume});
        EXPECT_EQ(Item("Audio", "VoiceVolume"), v.set);
    }
}

TEST_F(OptionsTest, QualityLevelStoresItsTextAndFollowsWhatTheEngineRuns)
{
    Start();
    // The entity manager has to exist before the first change, because a refresh made without it
    // leaves nothing for Syncs to count.
    Entities();
    // Alone (no manager to refresh): the abbreviation stays until read back.
    {
        Morvane::OptionVideoQuality option;
        option.SetCurrentValue("h");
        EXPECT_EQ(quality->GetLevel(), VisualQuality::High);
        EXPECT_EQ(Item("Graphics", "Mode"), "h");
        EXPECT_EQ(option.GetCurrentValue(), "h");
        EXPECT_EQ(Syncs(), 1);
        // Reading back replaces "h" with the level's full name. That is a change of text and
        // causes a refresh of its own, and as the check above has already emptied the count, the
        // next one expects 1 and not 2.
        option.UpdateFromEngine();
        EXPECT_EQ(option.GetCurrentValue(), "High");
        EXPECT_EQ(Syncs(), 1);
        option.SetCurrentValue("High");
        EXPECT_EQ(Syncs(), 0) << "an unchanged text refreshes nothing";
    }
    MakeManager();
    // A text that names no level is "Low", level 0; with the manager the
    // refresh reads every option back once.
    Option("VIDEO_QUALITY").SetCurrentValue("bogus");
    EXPECT_EQ(quality->GetLevel(), VisualQuality::Low);
    EXPECT_EQ(Item("Graphics", "Mode"), "Low");
    EXPECT_EQ(Item("Graphics", "Flora"), "false") << "read back from the Low preset";
    EXPECT_EQ(Syncs(), 1);
    // With the manager present the abbreviation does not survive: the refresh reads the level back
    // as "Custom". That second change of text must not count as another refresh, so one is
    // expected in all.
    Option("VIDEO_QUALITY").SetCurrentValue("c");
    EXPECT_EQ(Item("Graphics", "Mode"), "Custom");
    EXPECT_EQ(Syncs(), 1);
}

TEST_F(OptionsTest, QualityLevelTheHardwareLowersIsStoredByItsName)
{
    // The adapter profile refuses blending on A8R8G8B8, which is enough to bring the requested
    // Ultra down to Normal.
    mvd3d9::AdapterFeatures noDeferred;
    noDeferred.blendA8R8G8B8 = false;
    Start("", noDeferred);
    Entities();
    MakeManager();
    Option("VIDEO_QUALITY").SetCurrentValue("Ultra");
    EXPECT_EQ(quality->GetLevel(), VisualQuality::Normal);
    // The item holds the level that really runs, not the one asked for, so the configuration and
    // the engine agree afterwards. Request and correction together make one refresh.
    EXPECT_EQ(Item("Graphics", "Mode"), "Normal");
    EXPECT_EQ(Syncs(), 1);
}

TEST_F(OptionsTest, ApplyAllBeforeTheEntityManagerQueuesNothing)
{
    Start("[Graphics]\nMode = \"nonsense\"\n");
    // The game UI is created by itself to reach the state in between, where a refresh finds a UI
    // manager but no entity manager yet.
    gameUI = std::make_unique<Morvane::GameUIManager>();
    MakeManager();
    // ApplyAll pushes the stored texts into the engine. "nonsense" names no level, so it is
    // applied as Low and the item is rewritten to match.
    manager->ApplyAll();
    EXPECT_EQ(Item("Graphics", "Mode"), "Low");
    EXPECT_EQ(quality->GetLevel(), VisualQuality::Low);
    // The entity manager arrives only now. A refresh that had been kept for later would show up in
    // the count, so 0 means it was dropped.
    Entities();
    EXPECT_EQ(Syncs(), 0);
}

TEST_F(OptionsTest, FullScreenAndResolutionRequestDisplayModes)
{
    Start();
    MakeManager();
    // Windowed: the size is stored, nothing is requested.
    Option("FULLSCREEN_RESOLUTION").SetCurrentValue("1680x1050 (Wide)");
    EXPECT_EQ(Item("Client", "FullscreenWidth"), "1680");
    EXPECT_EQ(Item("Client", "FullscreenHeight"), "1050");
    // Wide is decided by the ratio: 1680 / 1050 = 1.6 qualifies, while 800 / 600 = 1.33 further
    // down does not.
    EXPECT_EQ(Item("Client", "Widescreen"), "true");
    EXPECT_FALSE(client->HasPendingDisplayMode());
    EXPECT_EQ(Option("FULLSCREEN_RESOLUTION").GetCurrentValue(), "1680x1050 (Wide)");
    // Full screen: requested at once.
    client->GetLumarc().SetWindowed(false);
    // Blanks in front of either number are skipped, and the value reads back in the plain form
    // "800x600".
    Option("FULLSCREEN_RESOLUTION").SetCurrentValue(" 800x 600");
    ASSERT_TRUE(client->HasPendingDisplayMode());
    EXPECT_EQ(client->GetDisplayModeChange().width, 800u);
    EXPECT_EQ(client->GetDisplayModeChange().height, 600u);
    EXPECT_TRUE(client->GetDisplayModeChange().fullScreen);
    EXPECT_EQ(Item("Client", "Widescreen"), "false");
    // Texts without two sizes above 0 change nothing.
    for (const char* text : {"0x0", "-5x3", "12", "1024X768", "x768", "1024x", "1024 x768", "", "9x0"}) {
        // The separator must be a lowercase x directly behind the width, so "1024X768" and "1024
        // x768" fail just like a missing, zero or negative size. The last good choice stays both
        // stored and requested.
        SCOPED_TRACE(text);
        Option("FULLSCREEN_RESOLUTION").SetCurrentValue(text);
        EXPECT_EQ(Option("FULLSCREEN_RESOLUTION").GetCurrentValue(), "800x600");
        EXPECT_EQ(client->GetDisplayModeChange().width, 800u);
    }
    // 1440 by 960 is exactly 1.5.
    Option("FULLSCREEN_RESOLUTION").SetCurrentValue("1440x960");
    // The bound is inclusive, so 1.5 already counts as wide. The suffix comes from the ratio, as
    // the text that was set had none.
    EXPECT_EQ(Option("FULLSCREEN_RESOLUTION").GetCurrentValue(), "1440x960 (Wide)");

    // The pending full-screen request counts first: switching off asks for
    // the windowed size (its fallback here). The text is stored as given,
    // and the refresh it causes reads the mode back at once.
    client->GetLumarc().SetWindowed(true);
    // Without the manager the refresh does not read the options back, which would turn the stored
    // "off" into "false" before it can be checked.
    manager.reset();
    Morvane::OptionFullScreen alone;
    alone.SetCurrentValue("off");
    EXPECT_EQ(Item("Client", "Fullscreen"), "off");
    EXPECT_FALSE(client->GetDisplayModeChange().fullScreen);
    EXPECT_EQ(client->GetDisplayModeChange().width, 1024u);
    EXPECT_EQ(client->GetDisplayModeChange().height, 768u);
    alone.UpdateFromEngine();
    EXPECT_EQ(alone.GetCurrentValue(), "false");
    // Windowed to full screen at the stored full-screen size.
    MakeManager();
    // Only the start of the text is compared, ignoring case, so "TRUEno" switches full screen on
    // and reads back as "true".
    Option("FULLSCREEN").SetCurrentValue("TRUEno");
    EXPECT_TRUE(client->GetDisplayModeChange().fullScreen);
    EXPECT_EQ(client->GetDisplayModeChange().width, 1440u);
    EXPECT_EQ(client->GetDisplayModeChange().height, 960u);
    EXPECT_EQ(Option("FULLSCREEN").GetCurrentValue(), "true");
}

namespace {

struct Frame {
    // The user pointer is the test's own variable. One pixel is enough because the whole target is
    // cleared to a single color, and its value is copied during the call, so the frame is not
    // needed afterwards.
    static void Hook(void* user, HWND, const uint32_t* pixels, unsigned, unsigned, unsigned)
    {
        *static_cast<uint32_t*>(user) = pixels[0];
    }
};

}  // namespace

TEST_F(OptionsTest, GammaIsStoredWithItsOffsetAndRampsTheDevice)
{
    Start();
    MakeManager();
    const struct {
        const char* set;
        const char* stored;
        // The stored gamma is 0.5 + value / 200, and reading reverses it: 150 gives 0.5 + 0.75 =
        // 1.25, and 500 gives 3. A text without a number counts as 0.
        const char* read;
    } rows[] = {{"0", "0.5", "0"}, {"150", "1.25", "150"}, {"500", "3", "500"}, {"x", "0.5", "0"}, {"300", "2", "300"}};
    // The order of the rows matters: the last one, 300, leaves gamma 2 on the device, and the ramp
    // and pixel checks below rely on it.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.set);
        Option("GAMMA").SetCurrentValue(r.set);
        EXPECT_EQ(Item("Graphics", "Gamma"), r.stored);
        EXPECT_EQ(Option("GAMMA").GetCurrentValue(), r.read);
    }
    // Gamma 2: entry 64 is (64 / 255)^(1/2) = 0.50098 of 65535.
    IDirect3DDevice9* device = machine->device->GetD3DDevice();
    D3DGAMMARAMP ramp{};
    device->GetGammaRamp(0, &ramp);
    // 0.50098 x 65535 is about 32831.7, so the tolerance of 1 accepts either way of rounding. Each
    // channel has its own table and is checked separately.
    EXPECT_NEAR(ramp.red[64], 32832, 1);
    EXPECT_NEAR(ramp.green[64], 32832, 1);
    EXPECT_NEAR(ramp.blue[64], 32832, 1);
    // A presented back-buffer value of 64 comes out as 0.50098 x 255 = 128.
    uint32_t shown = 0;
    // The hook must be in place before Present and is removed right after it, because it holds the
    // address of a local variable.
    mvd3d9::SetPresentHook(device, &Frame::Hook, &shown);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(64, 64, 64), 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    mvd3d9::SetPresentHook(device, nullptr, nullptr);
    // The three low bytes are the color channels, each passing through its own ramp; the top byte
    // carries no color and is left out.
    for (int shift : {0, 8, 16}) {
        SCOPED_TRACE(shift);
        EXPECT_NEAR(int((shown >> shift) & 0xFF), 128, 1);
    }
    // A stored gamma below 0.5 reads as 0.
    Cfg().SetItem("Graphics", "Gamma", "0.2");
    // Reversing the formula for 0.2 would give (0.2 - 0.5) x 200 = -60, so the result is limited
    // at 0.
    EXPECT_EQ(Option("GAMMA").GetCurrentValue(), "0");
}

TEST_F(OptionsTest, FactorsReachTheQualitySettingsAndReadBackAsPercentages)
{
    Start();
    MakeManager();
    quality->SetLevel(VisualQuality::High);
    // View distance always, 0 giving the engine 1.0.
    Option("VIEW_DISTANCE").SetCurrentValue("0");
    EXPECT_EQ(Item("Graphics", "ViewDistance"), "0");
    EXPECT_FLOAT_EQ(quality->GetViewDistance(), 1.0f);
    // The value is read from the item, so the 1.0 the engine received for 0 does not come back as
    // 100.
    EXPECT_EQ(Option("VIEW_DISTANCE").GetCurrentValue(), "0");
    Option("VIEW_DISTANCE").SetCurrentValue("40");
    EXPECT_FLOAT_EQ(quality->GetViewDistance(), 0.4f);
    Cfg().SetItem("Graphics", "ViewDistance", "1.7");
    EXPECT_EQ(Option("VIEW_DISTANCE").GetCurrentValue(), "100") << "read clamped to 0-1";
    // Terrain and flora only at Custom.
    Option("TERRAIN_QUALITY").SetCurrentValue("20");
    Option("FLORA_DENSITY").SetCurrentValue("20");
    // 0.85 and 0.8 are the values of the High level, untouched by the two changes above, although
    // the item below already holds the new 0.2.
    EXPECT_FLOAT_EQ(quality->GetTerrainQuality(), 0.85f);
    EXPECT_FLOAT_EQ(quality->GetFloraDensity(), 0.8f);
    EXPECT_EQ(Item("Graphics", "TerrainQuality"), "0.2");
    quality->SetLevel(VisualQuality::Custom);
    // At Custom the same kind of change goes through, 20 as 0.2 and 50 as 0.5.
    Option("TERRAIN_QUALITY").SetCurrentValue("20");
    Option("FLORA_DENSITY").SetCurrentValue("50");
    EXPECT_FLOAT_EQ(quality->GetTerrainQuality(), 0.2f);
    EXPECT_FLOAT_EQ(quality->GetFloraDensity(), 0.5f);
    // The density is mapped onto the range from 0.33 upwards, so 0.5 gives 0.33 + 0.335 = 0.665.
    EXPECT_NEAR(quality->GetFloraPercentage(), 0.33f + 0.67f * 0.5f, 1e-6);
    // Read back from the engine, truncated to whole percentages.
    quality->SetTerrainQuality(0.456f);
    quality->SetFloraDensity(0.999f);
    quality->SetViewDistance(0.071f);
    // Reading back is not passive. The truncated percentage is written to the engine again, so
    // 0.456 becomes "45" and the engine then runs at 0.45, just as 0.071 ends up as 0.07.
    manager->UpdateFromEngine();
    EXPECT_EQ(Option("TERRAIN_QUALITY").GetCurrentValue(), "45");
    EXPECT_FLOAT_EQ(quality->GetTerrainQuality(), 0.45f);
    EXPECT_EQ(Option("FLORA_DENSITY").GetCurrentValue(), "99");
    EXPECT_EQ(Option("VIEW_DISTANCE").GetCurrentValue(), "7");
    EXPECT_FLOAT_EQ(quality->GetViewDistance(), 0.07f);
}

TEST_F(OptionsTest, FeatureSwitchesFollowTheirBitsLevelsAndResets)
{
    struct Case {
        const char* id;
        const char* item;
        // The number handed to GetFeature and SetFeature. Most of these bits switch a feature off
        // when set; onBit tells the two kinds apart.
        unsigned bit;
        bool onBit;       // a set bit means the feature is on
        // When true, the change reaches the engine only at the Custom level; at High the item
        // alone is updated.
        bool customOnly;
        // When true, a change that really flips the bit costs one device reset.
        bool reset;
        // Expected at both levels, so deferred lighting refreshes the screen at High too, where
        // the engine itself is left alone.
        bool refresh;
    } cases[] = {
        {"FLORA", "Flora", 0, false, false, false, true},
        {"ANTIALIASING", "Antialiasing", 1, false, false, false, false},
        {"REAL_TIME_QUALITY_SCALING", "RealTimeQualityScaling", 8, false, false, false, false},
        {"WATER_REFRACTION", "Refractions", 11, false, true, false, false},
        {"DEFERRED_LIGHTING", "DeferredLighting", 12, false, true, true, true},
        {"64BIT_LIGHTING", "64BitLighting", 13, true, true, true, false},
        {"DYNAMIC_SHADOWS", "DynamicShadows", 14, false, true, false, false},
        {"STATIC_SHADOWS", "StaticShadows", 15, false, true, false, false},
        {"SPECULAR_LIGHTING", "SpecularLighting", 16, false, true, false, false},
    };
    Start();
    Entities();
    MakeManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        OptionBase& option = Option(c.id);
        // The refresh reads deferred lighting back from the view: running,
        // except where that read-back is the case itself.
        quality->SetDeferredLightingActive(std::string(c.id) != "DEFERRED_LIGHTING");
        for (int level : {int(VisualQuality::High), int(VisualQuality::Custom)}) {
            SCOPED_TRACE(level);
            quality->SetLevel(level);
            // Start with the feature on.
            quality->SetLevel(VisualQuality::Custom);
            quality->SetFeature(c.bit, c.onBit);
            quality->SetLevel(level);
            // The bit was set at Custom, and returning to High can bring in that level's own
            // value. The state is therefore read here and not assumed to be on.
            const bool before = quality->GetFeature(c.bit);
            Cfg().SetItem("Graphics", c.item, "true");
            // Throws away the refreshes counted during the preparation, so that the check below
            // sees only those of the option.
            Syncs();
            const uint64_t resets = Resets();
            option.SetCurrentValue("false");
            EXPECT_EQ(Item("Graphics", c.item), "false");
            const bool applied = !c.customOnly || level == VisualQuality::Custom;
            const bool after = quality->GetFeature(c.bit);
            if (applied) {
                EXPECT_EQ(after, !c.onBit);
            } else {
                EXPECT_EQ(after, before) << "the engine is left alone";
            }
            // All three conditions are needed: 64-bit lighting at Custom goes from on to off and
            // costs one reset, at High it costs none, and dynamic shadows flip their bit without
            // any.
            EXPECT_EQ(Resets() - resets, applied && c.reset && after != before ? 1u : 0u);
            EXPECT_EQ(Syncs(), c.refresh ? 1 : 0);
            // Set again to the state the engine has: the item, nothing else.
            const uint64_t again = Resets();
            // The text is derived from the engine's state: a bit equal to onBit means on. Flora
            // after being switched off has bit 0 set while its onBit is false, which gives
            // "false".
            option.SetCurrentValue(quality->GetFeature(c.bit) == c.onBit ? "True" : "false");
            EXPECT_EQ(Resets(), again);
            EXPECT_EQ(quality->GetFeature(c.bit), after);
            Syncs();
        }
        // The read-back: "true" when the bit says on (deferred lighting:
        // when it runs in the view).
        quality->SetFeature(c.bit, c.onBit);
        quality->SetDeferredLightingActive(true);
        option.UpdateFromEngine();
        EXPECT_EQ(Item("Graphics", c.item), "true");
    }
}

TEST_F(OptionsTest, DeferredLightingThatDoesNotRunIsSwitchedOffByTheReadBack)
{
    Start();
    Entities();
    MakeManager();
    quality->SetLevel(VisualQuality::Custom);
    quality->SetFeature(VisualQuality::DisableDeferredLighting, false);
    quality->SetDeferredLightingActive(false);
    Option("DEFERRED_LIGHTING").SetCurrentValue("true");
    // Empties the count, and the reset total is taken next, so what follows measures the read-back
    // alone and not the setting of the option.
    Syncs();
    const uint64_t resets = Resets();
    // This read-back changes the engine: the lighting is wanted but not running, so the disabling
    // bit is set, the item is corrected, and one reset and one refresh follow, as if the user had
    // switched it off.
    Option("DEFERRED_LIGHTING").UpdateFromEngine();
    EXPECT_TRUE(quality->GetFeature(VisualQuality::DisableDeferredLighting));
    EXPECT_EQ(Item("Graphics", "DeferredLighting"), "false");
    EXPECT_EQ(Resets(), resets + 1);
    EXPECT_EQ(Syncs(), 1);
}

// Counts the assets the flush lets go.
class ForgetCounter : public asstest::BytesResolver {
public:
    using BytesResolver::BytesResolver;
    void Forget(const assId&) override { ++forgets; }
    int forgets = 0;
};

TEST_F(OptionsTest, TextureAndGeometryQualityAtAnyLevel)
{
    Start();
    MakeManager();
    asstest::Journal journal;
    assManager assets;
    auto* resolver = new ForgetCounter(&journal);
    resolver->files["stone.tga"] = "stone";
    assets.AddResolver(resolver);
    // A flush can forget only what has been loaded, so one block is bound first and then released.
    ASSERT_NE(assets.BindBlock(assId("stone.tga"), nullptr, nullptr, 0), nullptr);
    assets.Release(assId("stone.tga"));  // unreferenced: the flush takes it
    effTextureFactory* textures = effTextureFactory::GetInstance();
    ASSERT_NE(textures, nullptr);
    // Ultra shows that these two options are not tied to Custom, unlike terrain and flora.
    quality->SetLevel(VisualQuality::Ultra);
    const uint64_t resets = Resets();
    Option("TEXTURE_QUALITY").SetCurrentValue("Low");
    EXPECT_TRUE(quality->GetFeature(VisualQuality::LowTextureQuality));
    EXPECT_TRUE(textures->GetUseLowTextures());
    EXPECT_EQ(Resets(), resets + 1);
    EXPECT_EQ(resolver->forgets, 1) << "one flush";
    EXPECT_EQ(Item("Graphics", "TextureQuality"), "Low");
    Option("TEXTURE_QUALITY").SetCurrentValue("Low");
    EXPECT_EQ(Resets(), resets + 1) << "already low";
    // Case is ignored but the whole word must match. Everything other than "high" selects low, in
    // contrast to the full-screen option, which looks only at the start.
    Option("TEXTURE_QUALITY").SetCurrentValue("hIGh");
    EXPECT_FALSE(quality->GetFeature(VisualQuality::LowTextureQuality));
    EXPECT_FALSE(textures->GetUseLowTextures());
    EXPECT_EQ(Resets(), resets + 2);
    Option("TEXTURE_QUALITY").SetCurrentValue("highest");
    EXPECT_TRUE(quality->GetFeature(VisualQuality::LowTextureQuality)) << "not exactly high";
    // The name is formed from the feature bit, so "highest" gives way to "Low".
    Option("TEXTURE_QUALITY").UpdateFromEngine();
    EXPECT_EQ(Item("Graphics", "TextureQuality"), "Low");

    // A new starting point, because the texture changes above have moved the total.
    const uint64_t before = Resets();
    Option("GEOMETRY_QUALITY").SetCurrentValue("Low");
    EXPECT_TRUE(quality->GetFeature(VisualQuality::LowGeometryQuality));
    // Still set by the texture option above; lowering the geometry must not switch it off.
    EXPECT_TRUE(textures->GetUseLowTextures());
    EXPECT_EQ(Resets(), before) << "geometry needs no reset";
    Option("GEOMETRY_QUALITY").SetCurrentValue("HIGH");
    EXPECT_FALSE(quality->GetFeature(VisualQuality::LowGeometryQuality));
    Option("GEOMETRY_QUALITY").UpdateFromEngine();
    EXPECT_EQ(Item("Graphics", "GeometryQuality"), "High");
    // The resolver was created with new and is freed here, so it must not be used afterwards. The
    // journal it points to was declared earlier and is still alive.
    assets.DeleteResolvers();
}

TEST_F(OptionsTest, AutoConfigurationAppliesTheRecommendation)
{
    mvd3d9::AdapterFeatures card;
    card.description = "NVIDIA GeForce 7600 GS";  // class 2
    const std::vector<D3DDISPLAYMODE> modes = {{800, 600, 60, D3DFMT_X8R8G8B8},
                                               {1280, 1024, 60, D3DFMT_X8R8G8B8},
                                               {1600, 1200, 60, D3DFMT_X8R8G8B8}};
    // The mode passed last, 1280x1024, is also the size expected below, although the list offers
    // 1600x1200: the recommendation does not simply take the largest mode.
    Start("", card, 0, modes, {1280, 1024, 60, D3DFMT_X8R8G8B8});
    Entities();
    MakeManager();
    // Pressing any other option's button does nothing.
    for (OptionBase* option : manager->GetOptions())
        if (option->GetName() != "AUTOCONFIG")
            option->HandleButtonPressed();
    EXPECT_EQ(Syncs(), 0);
    EXPECT_EQ(Item("Graphics", "Mode"), "<none>");

    Option("AUTOCONFIG").HandleButtonPressed();
    EXPECT_EQ(Item("Graphics", "Mode"), "High");
    EXPECT_EQ(quality->GetLevel(), VisualQuality::High);
    // 1280 / 1024 = 1.25 stays below 1.5, so the text has no "(Wide)" suffix.
    EXPECT_EQ(Option("FULLSCREEN_RESOLUTION").GetCurrentValue(), "1280x1024");
    EXPECT_EQ(Item("Client", "WindowedWidth"), "1280");
    EXPECT_EQ(Item("Client", "WindowedHeight"), "1024");
    EXPECT_EQ(client->GetSettings().windowedWidth, 1280u) << "switched at once while windowed";
    EXPECT_EQ(client->GetSettings().windowedHeight, 1024u);
    // Level, full-screen size and windowed size all changed, yet the screen is refreshed once for
    // the whole recommendation.
    EXPECT_EQ(Syncs(), 1);
    // The refresh comes even when nothing changed.
    Option("AUTOCONFIG").HandleButtonPressed();
    EXPECT_EQ(Syncs(), 1);
}

}  // namespace
