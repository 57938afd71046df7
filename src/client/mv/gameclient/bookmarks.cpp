/*
 * Adds one bookmark by loading the whole file into a configuration, setting the new keys and
 * writing everything back, so earlier bookmarks are kept. "NumBookmarks" serves both as the count
 * and as the index of the next entry, so it is read before the keys are named and raised after
 * they are set.
 */
#include "client/mv/gameclient/bookmarks.h"

#include "compat/win32/debugoutput.h"
#include "shared/mv/util/config.h"

#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matVector3.h"

#include <cstdio>
#include <string>

namespace Morvane {

bool GenerateBookmark(const matTransform* camera, const Config* clientConfig, const std::tm* localTime,
                      const char* path)
{
    OutputDebugStringA("Generating Bookmark...\n");
    Config bookmarks;
    // A failed import is not an error: the count falls back to 0 and the first entry is "Book0-".
    if (!bookmarks.ImportFile(path, false))
        OutputDebugStringA("MVBookmarks.bmf not found, it'll be created\n");
    const int count = bookmarks.GetItemAsInt("Bookmarks", "NumBookmarks", 0);
    if (!camera)
        return false;

    std::tm now{};
    if (localTime) {
        now = *localTime;
    } else {
        const std::time_t seconds = std::time(nullptr);
        localtime_r(&seconds, &now);
    }
    char prefix[32];
    // With three bookmarks stored, the new keys start with "Book3-" and the count becomes 4.
    std::snprintf(prefix, sizeof prefix, "Book%d-", count);
    char name[96];
    // tm counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 print as "2000-01".
    std::snprintf(name, sizeof name, "%d-%02d-%02d %02d:%02d:%02d AutoBookmark", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    // A missing configuration and a missing key both give -1.
    const int mapId = clientConfig ? clientConfig->GetItemAsInt("Developer", "LastMapTemplate", -1) : -1;
    const matVector3& position = camera->GetPosition();
    const matQuaternion& rotation = camera->GetOrientation();

    const std::string p = prefix;
    bookmarks.SetItem("Bookmarks", p + "Name", name);
    bookmarks.SetItemFromInt("Bookmarks", p + "MapId", mapId);
    bookmarks.SetItemFromFloat("Bookmarks", p + "LocX", position.x);
    bookmarks.SetItemFromFloat("Bookmarks", p + "LocY", position.y);
    bookmarks.SetItemFromFloat("Bookmarks", p + "LocZ", position.z);
    bookmarks.SetItemFromFloat("Bookmarks", p + "RotW", rotation.w);
    bookmarks.SetItemFromFloat("Bookmarks", p + "RotX", rotation.x);
    bookmarks.SetItemFromFloat("Bookmarks", p + "RotY", rotation.y);
    bookmarks.SetItemFromFloat("Bookmarks", p + "RotZ", rotation.z);
    // Counted in 64 bits: a damaged file may hold the largest count already.
    bookmarks.SetItem("Bookmarks", "NumBookmarks", std::to_string(static_cast<long long>(count) + 1));

    // The changes live only in the local configuration until this call, so on failure there is
    // nothing in memory to undo.
    if (!bookmarks.ExportFile(path)) {
        OutputDebugStringA("Failed to Export MVBookmarks.bmf\n");
        return false;
    }
    OutputDebugStringA((std::string(name) + " Created\n").c_str());
    return true;
}

}  // namespace Morvane
