// The catalogue as one table: every entry in order with its class, where
// and how it stores a value, its default, its choices, its restart answer
// and its enabled answer with every deciding condition off and on; then
// each enabled rule in the states that decide it.
#include "options_fixture.h"

#include "lumarc/graphics/gfxDeviceSettings.h"

namespace {

using Morvane::OptionBase;
using Morvane::OptionsManager;
using Morvane::VisualQuality;
using optiontest::OptionsTest;

// Tells whether an option is of class T or of one derived from it. Every instance has the same
// signature, so the table can hold one for each row as an ordinary function pointer.
template <class T>
bool Is(const OptionBase* o)
{
    return dynamic_cast<const T*>(o) != nullptr;
}

// One row of the expected catalogue. The fields are compared with an option of the same position,
// first through its getters and then by storing a text and looking at the configuration.
struct Entry {
    const char* id;
    bool (*is)(const OptionBase*);
    // After SetCurrentValue("12ab"): the item's text, or no item at all.
    // Number texts read "12ab" as 0: only digits may come before a point.
    const char* section;
    // Without a section the option stores nothing at all; with a section but no `stored` text the
    // value must be refused. FULLSCREEN_RESOLUTION is the second kind: "12ab" is not a size, so no
    // width is written.
    const char* item;
    const char* stored;
    const char* defaultValue;
    // Compared as a whole list, so the order counts too. For number options these are the lowest
    // and highest values, as in "0" and "300".
    std::vector<std::string> valid;
    bool restart;
    // The two answers are equal where nothing tested here decides, such as the headers; they
    // differ for options that depend on the display mode, the quality level or the lighting.
    bool enabledOff;  // every deciding condition off
    bool enabledOn;   // every deciding condition on
};

using namespace Morvane;
// Shared by the options with a yes or no value; "false" has to come first.
const std::vector<std::string> kBool = {"false", "true"};
const std::vector<std::string> kNone = {};

// The same "12ab" ends up differently by class: ENABLE_AUDIO keeps the text whole, MASTER_VOLUME
// stores "12", MOUSE_INVERT stores "false" and VIDEO_QUALITY falls to "Low". The stored text can
// also be on another scale than the option's own value: GAMMA runs from 0 to 500 but writes "0.5"
// here. A new option needs its row at the same position as in the catalogue, or every row after it
// fails.
const Entry kCatalogue[] = {
    {"GREYSCALE", Is<OptionGreyScale>, nullptr, nullptr, nullptr, "", kNone, false, false, false},
    {"HEADER_CONTROLS", Is<OptionSectionHeader>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"MOUSE_INVERT", Is<OptionMouseInvert>, "Mouse", "InvertMouse", "false", "false", kBool, false, true, true},
    {"HOLD_FOR_RADIAL", Is<OptionHoldForRadial>, "Client", "HoldForRadial", "false", "true", kBool, false, true, true},
    {"HOLD_FOR_WALK", Is<OptionHoldForWalk>, "Client", "HoldForWalk", "false", "false", kBool, false, false, false},
    {"MOUSE_LOOK_SENSITIVITY", Is<OptionMouseLookSensitivity>, "Client", "MouseLookSensitivity", "12", "100",
     {"0", "300"}, false, true, true},
    {"ACCEPT_PARTY_INVITES", Is<OptionAcceptInvites>, "Client", "AcceptInvites", "12ab", "true", kBool, false, true,
     true},
    {"AUTO_LOOT_THRESHOLD", Is<OptionAutoLootThreshold>, "Client", "AutoLootThreshold", "12ab", "Junk",
     {"Junk", "Normal", "Uncommon", "Rare", "Epic"}, false, true, true},
    {"HEADER_TARGETTING", Is<OptionSectionHeader>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"STICKY_TARGETTING_DELAY", Is<OptionStickyTargetingDelay>, "Client", "StickyTargetingDelay", "12", "1000",
     {"0", "10000"}, false, true, true},
    {"HEADER_DISPLAY", Is<OptionSectionHeader>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"LANGUAGE", Is<OptionLanguage>, "Client", "Language", "12ab", "English", {"English", "French", "German", "Korean"},
     true, true, true},
    {"UI_TOOL_TIPS_DELAY", Is<OptionUIToolTipsDelay>, "Client", "UIToolTipsDelay", "12", "50", {"0", "100"}, false,
     false, false},
    {"ITEM_TOOL_TIPS_DELAY", Is<OptionItemToolTipsDelay>, "Client", "ItemToolTipsDelay", "12", "50", {"0", "100"},
     false, false, false},
    {"UI_TOOL_TIPS_ENABLED", Is<OptionUIToolTipsEnabled>, "Client", "UIToolTipsEnabled", "false", "true", kBool, false,
     false, false},
    {"AUTO_HIDE_TRAYS", Is<OptionAutoHideTrays>, "Client", "AutoHideTrays", "false", "true", kBool, false, true, true},
    {"PLAYER_NAMES", Is<OptionPlayerNames>, "Client", "ShowPlayerNames", "false", "true", kBool, false, false, false},
    {"PET_NAMES", Is<OptionPetNames>, "Client", "ShowPetNames", "false", "true", kBool, false, false, false},
    {"NPC_NAMES", Is<OptionNPCNames>, "Client", "ShowNPCNames", "false", "true", kBool, false, false, false},
    {"DAMAGE", Is<OptionDamage>, "Client", "ShowDamage", "false", "true", kBool, false, false, false},
    {"PERIODIC_DAMAGE", Is<OptionPeriodicDamage>, "Client", "ShowPeriodicDamage", "false", "true", kBool, false,
     false, false},
    {"HEADER_ALERTS", Is<OptionSectionHeader>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"CLAN_MEMBER_ALERTS", Is<OptionClanMemberAlert>, "Client", "ShowClanMemberAlert", "false", "true", kBool, false,
     false, false},
    {"HEADER_SOUND", Is<OptionSectionHeader>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"ENABLE_AUDIO", Is<OptionEnableAudio>, "Audio", "Enabled", "12ab", "true", kBool, true, true, true},
    {"ENABLE_VOICE", Is<OptionEnableVoice>, "VoiceChat", "Enabled", "false", "true", kBool, true, true, true},
    {"HEADER_VOLUME", Is<OptionSectionHeader>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"MASTER_VOLUME", Is<OptionMasterVolume>, "Audio", "MasterVolume", "12", "75", {"0", "100"}, false, true, true},
    {"MUSIC_VOLUME", Is<OptionMusicVolume>, "Audio", "MusicVolume", "12", "75", {"0", "100"}, false, true, true},
    {"SOUND_EFFECT_VOLUME", Is<OptionSoundEffectVolume>, "Audio", "SFXVolume", "12", "75", {"0", "100"}, false, true,
     true},
    {"VOICE_VOLUME", Is<OptionVoiceVolume>, "Audio", "VoiceVolume", "12", "75", {"0", "100"}, false, true, true},
    {"VIDEO_QUALITY", Is<OptionVideoQuality>, "Graphics", "Mode", "Low", "Normal",
     {"Low", "Normal", "High", "VeryHigh", "Ultra", "Maximum", "Custom"}, false, true, true},
    {"FULLSCREEN_RESOLUTION", Is<OptionFullScreenResolution>, "Client", "FullscreenWidth", nullptr, "1024x768",
     {"640x480", "800x600", "1024x768", "1280x1024"}, false, false, true},
    {"FULLSCREEN", Is<OptionFullScreen>, "Client", "Fullscreen", "12ab", "true", kBool, false, true, true},
    {"HEADER_BRIGHTNESS", Is<OptionSectionHeader>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"GAMMA", Is<OptionGamma>, "Graphics", "Gamma", "0.5", "150", {"0", "500"}, false, false, true},
    {"HEADER_WORLD_APPEARANCE", Is<OptionSectionHeader>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"ANTIALIASING", Is<OptionAntialiasing>, "Graphics", "Antialiasing", "false", "true", kBool, false, false, true},
    {"TEXTURE_DETAIL", Is<OptionTextureDetail>, nullptr, nullptr, nullptr, "High", {"Low", "Medium", "High"}, false,
     false, false},
    {"WATER_REFRACTION", Is<OptionWaterRefraction>, "Graphics", "Refractions", "false", "true", kBool, false, false,
     true},
    {"FLORA", Is<OptionFlora>, "Graphics", "Flora", "false", "true", kBool, false, true, true},
    {"FLORA_DENSITY", Is<OptionFloraDensity>, "Graphics", "FloraDensity", "0", "50", {"0", "100"}, false, false,
     true},
    {"VIEW_DISTANCE", Is<OptionViewDistance>, "Graphics", "ViewDistance", "0", "100", {"0", "100"}, false, true,
     true},
    {"TERRAIN_QUALITY", Is<OptionTerrainQuality>, "Graphics", "TerrainQuality", "0", "50", {"0", "100"}, false,
     false, true},
    {"HEADER_LIGHTING", Is<OptionSectionHeader>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"DEFERRED_LIGHTING", Is<OptionDeferredLighting>, "Graphics", "DeferredLighting", "false", "true", kBool, false,
     false, true},
    {"SPECULAR_LIGHTING", Is<OptionSpecularLighting>, "Graphics", "SpecularLighting", "false", "true", kBool, false,
     false, true},
    {"STATIC_SHADOWS", Is<OptionStaticShadows>, "Graphics", "StaticShadows", "false", "true", kBool, false, false,
     true},
    {"DYNAMIC_SHADOWS", Is<OptionDynamicShadows>, "Graphics", "DynamicShadows", "false", "true", kBool, false, false,
     true},
    {"REAL_TIME_QUALITY_SCALING", Is<OptionRealTimeScaling>, "Graphics", "RealTimeQualityScaling", "false", "false",
     kBool, false, true, true},
    {"TEXTURE_QUALITY", Is<OptionTextureQuality>, "Graphics", "TextureQuality", "12ab", "High", {"Low", "High"}, true,
     false, true},
    {"GEOMETRY_QUALITY", Is<OptionGeometryQuality>, "Graphics", "GeometryQuality", "12ab", "High", {"Low", "High"},
     false, false, true},
    {"64BIT_LIGHTING", Is<Option64BitLighting>, "Graphics", "64BitLighting", "false", "true", kBool, false, false,
     true},
    {"AUTOCONFIG", Is<OptionAutoConfig>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"HEADER_MOVEMENT", Is<OptionSectionHeader>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"HEADER_ACTIONS", Is<OptionSectionHeader>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"HEADER_USER_INTERFACE", Is<OptionSectionHeader>, nullptr, nullptr, nullptr, "", kNone, false, true, true},
    {"Camera_DesiredDistance", Is<OptionGenericConfigSetting>, "Camera", "DesiredDistance", "12ab", "4.5", kNone,
     false, true, true},
    {"Camera_CameraMode", Is<OptionGenericConfigSetting>, "Camera", "CameraMode", "12ab", "0", kNone, false, true,
     true},
    {"Camera_CameraBobbing", Is<OptionGenericConfigSetting>, "Camera", "CameraBobbing", "12ab", "true", kNone, false,
     true, true},
    {"Camera_CameraShake", Is<OptionGenericConfigSetting>, "Camera", "CameraShake", "12ab", "true", kNone, false, true,
     true},
};

// Walks the catalogue three times: with the deciding conditions off, with them on, and once more
// on fresh options to see what each writes.
TEST_F(OptionsTest, TheCatalogueInItsOrder)
{
    Start();
    MakeManager();
    const std::vector<OptionBase*>& options = manager->GetOptions();
    // The loops below use one index for both lists, so the test stops here when the lengths
    // differ.
    ASSERT_EQ(options.size(), std::size(kCatalogue));
    // Every deciding condition off: windowed, level High, no "Mode" item,
    // deferred lighting inactive.
    ASSERT_EQ(quality->SetLevel(VisualQuality::High), VisualQuality::High);
    // Set after the level, so that this is the last word on the lighting whatever the level itself
    // turns on.
    quality->SetDeferredLightingActive(false);
    for (size_t i = 0; i < options.size(); ++i) {
        const Entry& e = kCatalogue[i];
        SCOPED_TRACE(e.id);
        ASSERT_NE(options[i], nullptr);
        EXPECT_EQ(options[i]->GetName(), e.id);
        EXPECT_TRUE(e.is(options[i]));
        EXPECT_EQ(options[i]->GetDefaultValue(), e.defaultValue);
        EXPECT_EQ(options[i]->GetValidValues(), e.valid);
        EXPECT_EQ(options[i]->GetRequiresRestart(), e.restart);
        EXPECT_EQ(options[i]->GetEnabled(), e.enabledOff);
    }
    // Every condition on.
    client->RequestDisplayMode(1024, 768, true);
    ASSERT_EQ(quality->SetLevel(VisualQuality::Custom), VisualQuality::Custom);
    // The flag is a negative one: false means flora is shown, which FLORA_DENSITY needs.
    quality->SetFeature(VisualQuality::DisableFlora, false);
    quality->SetDeferredLightingActive(true);
    // Needed besides the level, because the terrain, texture and geometry options look at this
    // item and not at the engine.
    Cfg().SetItem("Graphics", "Mode", "Custom");
    for (size_t i = 0; i < options.size(); ++i) {
        SCOPED_TRACE(kCatalogue[i].id);
        EXPECT_EQ(options[i]->GetEnabled(), kCatalogue[i].enabledOn);
    }
    // Where each stores "12ab", and what: the entries alone, so that no
    // refresh reads the engine back into the others' items.
    manager.reset();
    std::vector<OptionBase*> own;
    // Hands out plain pointers that the test owns and deletes at the end.
    AppendOptionCatalogue(own);
    ASSERT_EQ(own.size(), std::size(kCatalogue));
    for (size_t i = 0; i < own.size(); ++i) {
        const Entry& e = kCatalogue[i];
        SCOPED_TRACE(e.id);
        std::vector<std::string> before;
        // Read again for every option, as the ones before it may have added sections.
        Cfg().GetAllSections(before);
        own[i]->SetCurrentValue("12ab");
        // Three cases follow: a text is stored, the value is refused and the item stays missing,
        // or the option has no place to store anything.
        if (e.section && e.stored) {
            EXPECT_EQ(Item(e.section, e.item), e.stored);
        } else if (e.section) {
            EXPECT_EQ(Item(e.section, e.item), "<none>") << "ignored";
        } else {
            std::vector<std::string> after;
            Cfg().GetAllSections(after);
            EXPECT_EQ(after, before) << "nothing stored";
            // An option that stores nothing has no current value either, even straight after one
            // was set.
            EXPECT_EQ(own[i]->GetCurrentValue(), "");
        }
    }
    for (OptionBase* o : own)
        delete o;
}

// Changes one condition at a time and checks the options that depend on it, so a wrong rule shows
// up by name.
TEST_F(OptionsTest, EnabledRulesInTheStatesThatDecideThem)
{
    // No adapter limits and unknown video memory, so hardware support does not hold any option
    // back here.
    Start("", {}, 0);
    MakeManager();
    // Looks the option up by name at each call and asks it afresh, so a state changed in between
    // is seen.
    auto enabled = [this](const char* id) { return Option(id).GetEnabled(); };

    // Full screen: the pending request first, else the engine's windowed flag.
    EXPECT_FALSE(enabled("GAMMA"));
    // No display mode has been requested yet, so the engine's own flag decides.
    client->GetLumarc().SetWindowed(false);
    EXPECT_TRUE(enabled("GAMMA"));
    EXPECT_TRUE(enabled("FULLSCREEN_RESOLUTION"));
    // The engine still runs full screen, but the waiting request for a window wins over it.
    client->RequestDisplayMode(800, 600, false);
    EXPECT_FALSE(enabled("GAMMA"));
    EXPECT_FALSE(enabled("FULLSCREEN_RESOLUTION"));

    // The "Mode" item in any case, not the engine's level; "Low" when missing.
    quality->SetLevel(VisualQuality::Custom);
    struct {
        const char* mode;
        bool on;
    } modes[] = {{nullptr, false}, {"cUsToM", true}, {"Custom ", false}, {"c", false}, {"CUSTOM", true}};
    // The row without an item has to come first, because an item once set stays for the following
    // rows.
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode ? m.mode : "(missing)");
        if (m.mode)
            Cfg().SetItem("Graphics", "Mode", m.mode);
        for (const char* id : {"TERRAIN_QUALITY", "TEXTURE_QUALITY", "GEOMETRY_QUALITY"})
            EXPECT_EQ(enabled(id), m.on) << id;
    }

    // The level, deferred lighting and flora.
    struct State {
        int level;
        bool active;
        bool floraOff;
        bool refraction, deferred, specular, antialiasing, floraDensity;
    } states[] = {
        {VisualQuality::Custom, true, false, true, true, true, true, true},
        {VisualQuality::Custom, false, false, true, true, false, false, true},
        {VisualQuality::Custom, true, true, true, true, true, true, false},
        {VisualQuality::High, true, false, false, false, false, true, false},
    };
    for (const State& s : states) {
        SCOPED_TRACE(testing::Message() << s.level << s.active << s.floraOff);
        // The level comes first, so the row's own flora and lighting settings are the last ones
        // made.
        quality->SetLevel(s.level);
        quality->SetFeature(VisualQuality::DisableFlora, s.floraOff);
        quality->SetDeferredLightingActive(s.active);
        EXPECT_EQ(enabled("WATER_REFRACTION"), s.refraction);
        EXPECT_EQ(enabled("DEFERRED_LIGHTING"), s.deferred);
        // These three follow one rule, so they share one expected answer.
        for (const char* id : {"SPECULAR_LIGHTING", "STATIC_SHADOWS", "DYNAMIC_SHADOWS"})
            EXPECT_EQ(enabled(id), s.specular) << id;
        EXPECT_EQ(enabled("ANTIALIASING"), s.antialiasing);
        EXPECT_EQ(enabled("FLORA_DENSITY"), s.floraDensity);
    }
}

// Video memory is known in steps of 128 MB: 448 MB reads as 384.
TEST_F(OptionsTest, DeferredSupportAndTheSixtyFourBitRule)
{
    mvd3d9::AdapterFeatures noDeferred;
    // Only this format is taken away; the other features keep their default of being supported.
    noDeferred.blendA8R8G8B8 = false;
    mvd3d9::AdapterFeatures no64;
    // Both 64-bit formats are taken away, leaving no target the option could use.
    no64.blendA16B16G16R16 = no64.blendA16B16G16R16F = false;
    // An adapter with its video memory in bytes and the two answers expected. A size of 0 means
    // unknown and does not hold the option back; 448000000 counts as 384 MB, which is too little,
    // while 512000000 is enough. In the last row, without deferred lighting, the 64-bit option is
    // off as well.
    struct Case {
        const char* name;
        mvd3d9::AdapterFeatures features;
        uint64_t video;
        bool deferred, sixtyFour;
    } cases[] = {
        {"unknown video memory", {}, 0, true, true},
        {"384 MB", {}, 448000000, true, false},
        {"512 MB", {}, 512000000, true, true},
        {"no 64-bit targets", no64, 0, true, false},
        {"no deferred lighting", noDeferred, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything the fixture made is taken down from the manager to the machine and built
        // again, because the adapter's features and memory are given when it starts.
        manager.reset();
        quality.reset();
        client.reset();
        machine.reset();
        Start("", c.features, c.video);
        MakeManager();
        // Both options also need the Custom level, so with it set only the adapter and the
        // lighting decide.
        quality->SetLevel(VisualQuality::Custom);
        // Active just where the adapter supports it, as a machine with such an adapter would run.
        quality->SetDeferredLightingActive(c.deferred);
        EXPECT_EQ(Option("DEFERRED_LIGHTING").GetEnabled(), c.deferred);
        EXPECT_EQ(Option("64BIT_LIGHTING").GetEnabled(), c.sixtyFour);
        quality->SetLevel(VisualQuality::Ultra);
        // Off for every adapter, even those that allowed it a moment ago: the level must be
        // Custom, and Ultra is not enough.
        EXPECT_FALSE(Option("64BIT_LIGHTING").GetEnabled());
    }
}

}  // namespace
