/*
 * Computes how strongly a shake is felt, chooses which display mode to show and swaps the terrain
 * pack when the map changes. The first two work from their arguments alone. Switch carries state
 * from map to map in m_resolver: the old resolver leaves the asset manager and is deleted before
 * the new map is looked at, so an early return leaves the member null.
 */
#include "client/mv/gameclient/scripthooks.h"

#include "compat/crt/path.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assPackFileResolver.h"
#include "lumarc/graphics/gfxDeviceSettings.h"

#include <cstdio>
#include <sys/stat.h>

namespace Morvane {

// With radii 10 and 30 and intensities 1 and 0, distance 20 gives 1 + (0 - 1) * 10 / 20 = 0.5.
float CameraShakeIntensity(float distance, float innerRadius, float innerIntensity, float outerRadius,
                           float outerIntensity)
{
    // Written as a negated "less than" so that a NaN distance also gives 0.
    if (!(distance < outerRadius))
        return 0.0f;
    if (distance <= innerRadius)
        return innerIntensity;
    // Here innerRadius < distance < outerRadius, so the span is positive.
    return innerIntensity + (outerIntensity - innerIntensity) * (distance - innerRadius) / (outerRadius - innerRadius);
}

void QueryDisplayMode(const DisplayModeChange& change, bool deviceWindowed, const gfxDeviceSettings& settings,
                      std::uint32_t& width, std::uint32_t& height, bool& fullScreen)
{
    if (change.pending) {
        width = change.width;
        height = change.height;
        fullScreen = change.fullScreen;
    } else if (deviceWindowed) {
        width = settings.windowedWidth;
        height = settings.windowedHeight;
        fullScreen = false;
    } else {
        width = settings.fullScreenWidth;
        height = settings.fullScreenHeight;
        fullScreen = true;
    }
}

bool IsPlainMapName(const std::string& name)
{
    return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

namespace {

bool IsRegularFile(const std::string& path)
{
    struct stat info;
    return crtStat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void MapTerrainPack::Switch(std::uint32_t map, const std::string& mapName, const Config& appConfig)
{
    if (m_resolver) {
        if (assManager* assets = assManager::GetInstance())
            assets->RemoveResolver(m_resolver);
        delete m_resolver;
        m_resolver = nullptr;
    }
    const std::string maps = appConfig.GetItemAsString("Paths", "Maps", "");
    if (maps.empty())
        return;
    // Map names may one day come from a server: never let one leave the folder.
    if (!IsPlainMapName(mapName)) {
        char text[kFormatTextSize];
        FormatText(text, "Map name \"%s\" is not a plain name: no terrain pack opened", mapName.c_str());
        ReportErrorOrAbort(LEVEL_WARNING, "Morvane::GameClient::SetMapTerrainPack", text,
                           "src/client/mv/gameclient/gameclient", __LINE__);
        return;
    }
    char file[40];
    std::snprintf(file, sizeof file, "t%08x_terrain.glm", map);
    // The folder is joined without a separator, so its configured value has to end in one. With
    // "maps/", map 0x1a and name "Fen", this tries "maps/Fen/t0000001a_terrain.glm", then
    // "maps/t0000001a_terrain.glm".
    std::string path = maps + mapName + "/" + file;
    if (!IsRegularFile(path))
        path = maps + file;

    auto* resolver = new assPackFileResolver;
    assManager* assets = assManager::GetInstance();
    // The pack is opened before the resolver is added, so the manager is not handed one without a
    // pack. Until AddResolver succeeds the resolver belongs to this function, which deletes it on
    // failure.
    if (!assets || resolver->GetPackManager().OpenPackFile(path.c_str(), true) != 0 ||
        assets->AddResolver(resolver) != 0) {
        delete resolver;
        return;
    }
    m_resolver = resolver;
}

}  // namespace Morvane
