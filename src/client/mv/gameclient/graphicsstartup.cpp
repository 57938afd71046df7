/*
 * Fits the graphics settings to the machine at start-up. One function asks the user whether to go
 * on below the minimum specification; the other reads the user's configuration, pushes level and
 * feature bits into the VisualQuality object and writes corrected values back. Both show their
 * message boxes through one helper. The level is set before the single features, because the
 * custom switches are read only when the level that resulted is Custom.
 */
#include "client/mv/gameclient/graphicsstartup.h"

#include "client/mv/graphics/visualquality.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/resources.h"
#include "shared/mv/util/config.h"

#include <strings.h>

#include <string>

namespace Morvane {

namespace {

const char kSection[] = "Graphics";

// Returns the button pressed, or 0 without showing a box when the string resource is missing or
// empty, so a caller can tell "not asked" from an answer.
int Warn(HINSTANCE instance, UINT stringId, UINT buttons)
{
    char text[1024];
    const int n = LoadStringA(instance, stringId, text, sizeof text);
    if (n <= 0)
        return 0;
    return MessageBoxA(nullptr, text, "Morvane", buttons | MB_ICONWARNING | MB_TOPMOST);
}

} // namespace

bool CheckMinimumHardware(VisualQuality& quality, HINSTANCE instance)
{
    quality.DetectCapabilities();
    if (quality.MeetsMinimumSpecification())
        return true;
    const int answer = Warn(instance, 117, MB_YESNO);
    return answer == 0 || answer == IDYES; // a missing text counts as yes
}

void ApplyGraphicsConfiguration(VisualQuality& quality, Config& user, HINSTANCE instance)
{
    const uint32_t system = quality.GetSystemMemoryMB(), video = quality.GetVideoMemoryMB();
    // A size of 0 counts as unknown and never triggers the rule. The limits differ: exactly 640 MB
    // of system memory is still low, while exactly 256 MB of video memory is enough.
    if ((system != 0 && system <= 640) || (video != 0 && video < 256)) {
        const std::string textures = user.GetItemAsString(kSection, "TextureQuality", "high");
        // The box appears only while the setting is not yet low in any letter case; the feature
        // below is set either way.
        if (strcasecmp(textures.c_str(), "low") != 0) {
            Warn(instance, 119, MB_OK);
            user.SetItem(kSection, "TextureQuality", "Low");
        }
        quality.SetFeature(VisualQuality::LowTextureQuality, true);
    }

    const std::string mode = user.GetItemAsString(kSection, "Mode", "Normal");
    int32_t level = VisualQuality::Normal;
    if (!quality.ParseLevel(mode.c_str(), level))
        level = VisualQuality::Normal;
    // The name comes from what SetLevel returns, not from the level asked for, so the
    // configuration ends up with the level in force.
    const char* applied = VisualQuality::GetLevelName(quality.SetLevel(level));
    if (mode != applied)
        user.SetItem(kSection, "Mode", applied);

    // A set bit turns its feature off; the custom-only ones follow the keys only under Custom.
    if (quality.GetLevel() == VisualQuality::Custom) {
        quality.BeginChanges();
        const struct {
            const char* key;
            unsigned bit;
        } kCustom[] = {{"DynamicShadows", VisualQuality::DisableDynamicShadows},
                       {"StaticShadows", VisualQuality::DisableStaticShadows},
                       {"SpecularLighting", VisualQuality::DisableSpecular},
                       {"Refractions", VisualQuality::DisableRefractions}};
        for (const auto& k : kCustom) {
            // Keys say "on" and bits say "off", hence the negation: DynamicShadows = false gives
            // off = true and sets DisableDynamicShadows. A missing key leaves the feature on.
            const bool off = !user.GetItemAsBool(kSection, k.key, true);
            if (quality.GetFeature(k.bit) != off)
                quality.SetFeature(k.bit, off);
        }
        quality.EndChanges();
    }
    quality.SetFeature(VisualQuality::DisableDeferredLighting, !user.GetItemAsBool(kSection, "DeferredLighting", true));
    quality.SetFeature(VisualQuality::DisableFlora, !user.GetItemAsBool(kSection, "Flora", true));
    quality.SetFeature(VisualQuality::DisableFSAA, !user.GetItemAsBool(kSection, "Antialiasing", true));
    // The options write the key with a capital B.
    const bool wide = user.GetItem(kSection, "64bitLighting") ? user.GetItemAsBool(kSection, "64bitLighting", false)
                                                               : user.GetItemAsBool(kSection, "64BitLighting", false);
    // Unlike the bits above, this one enables its feature, so the value goes in without negation
    // and a missing key means off.
    quality.SetFeature(VisualQuality::Enable64bitLighting, wide);
}

} // namespace Morvane
