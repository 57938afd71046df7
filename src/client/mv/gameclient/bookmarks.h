#pragma once
// Developer bookmarks: camera places kept in "MVBookmarks.bmf", section
// "Bookmarks", "NumBookmarks" and per bookmark i the keys "Book<i>-Name",
// "-MapId", "-LocX", "-LocY", "-LocZ", "-RotW", "-RotX", "-RotY", "-RotZ".
#include <ctime>

class matTransform;

namespace Morvane {

class Config;

// Adds a bookmark at the camera, named "<local date and time> AutoBookmark"
// with the map of the client configuration's Developer LastMapTemplate (-1
// without it). Without a camera (no main scene view) nothing is written.
// The local time is now unless given. True when the file was written.
bool GenerateBookmark(const matTransform* camera, const Config* clientConfig, const std::tm* localTime = nullptr,
                      const char* path = "MVBookmarks.bmf");

}  // namespace Morvane
