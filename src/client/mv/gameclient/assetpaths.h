#pragma once
// The asset search paths and pack files named by section "Paths" of the
// application configuration.
#include <string>

namespace Morvane {

class Config;

struct AssetPathSink {
    // A directory searched for files of one pattern (".fx", or ".*" for all).
    void (*addSearchPath)(const char* directory, const char* pattern, void* user);
    // A pack file opened read-only.
    void (*openPack)(const char* path, void* user);
    void* user;
};

// Each value of "Paths", lower-cased: a ".glm" value is a pack; a value
// without "|" a directory of every file; otherwise "dir|.a|.b" searches the
// directory for those extensions (an extension without its dot: every file;
// exactly ".xxx": nothing) and the key is rewritten to the directory alone.
// The working directory (given with its "/") comes last for ".cfg", ".glm"
// and ".xml".
void ApplyAssetPaths(Config& appConfig, const std::string& workingDirectory, const AssetPathSink& sink);

}  // namespace Morvane
