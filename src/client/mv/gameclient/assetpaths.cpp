/*
 * Feeds the "Paths" section to the sink one key at a time, in the order of the file, so packs and
 * directories reach the callbacks in that order. The work is done in the calls themselves and
 * nothing is kept here. The one lasting effect besides them is on the configuration, where values
 * with an extension list lose it.
 */
#include "client/mv/gameclient/assetpaths.h"

#include "shared/mv/util/config.h"

#include <cctype>
#include <vector>

namespace Morvane {

namespace {

std::string Lower(std::string text)
{
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void ApplyAssetPaths(Config& appConfig, const std::string& workingDirectory, const AssetPathSink& sink)
{
    // Keys in the file's order (a copy: values are rewritten on the way).
    std::vector<std::string> keys;
    // Section names compare without case, so "paths" and "Paths" both give their keys.
    for (const Config::SectionOrder& section : appConfig.GetSectionOrder())
        if (Config::NoCaseEqual()(section.name, "Paths"))
            keys.insert(keys.end(), section.keys.begin(), section.keys.end());
    for (const std::string& key : keys) {
        const std::string value = Lower(appConfig.GetItemAsString("Paths", key, "bogus"));
        if (value.find(".glm") != std::string::npos) {
            sink.openPack(value.c_str(), sink.user);
            continue;
        }
        const size_t bar = value.find('|');
        if (bar == std::string::npos) {
            sink.addSearchPath(value.c_str(), ".*", sink.user);
            continue;
        }
        const std::string directory = value.substr(0, bar);
        const std::string extensions = value.substr(bar + 1);
        // A later run on the same configuration finds no "|" here any more and searches the
        // directory for ".*".
        appConfig.SetItem("Paths", key, directory);
        if (extensions == ".xxx")
            continue;
        size_t start = 0;
        // With "data|.fx|xml" the list is ".fx|xml": the first pass passes ".fx" and moves start
        // to 4, the second reads "xml", which has no dot and becomes ".*". A value ending in "|"
        // likewise gives ".*" for its empty last piece.
        for (;;) {
            const size_t end = extensions.find('|', start);
            std::string extension = extensions.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (extension.empty() || extension[0] != '.')
                extension = ".*";
            // Both pointers belong to local strings and hold only for the duration of the call.
            sink.addSearchPath(directory.c_str(), extension.c_str(), sink.user);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    for (const char* pattern : {".cfg", ".glm", ".xml"})
        sink.addSearchPath(workingDirectory.c_str(), pattern, sink.user);
}

}  // namespace Morvane
