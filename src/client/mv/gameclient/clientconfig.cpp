/*
 * Writes the client's settings out whole and cuts the character configuration down to the part the
 * user may change. The saved Version is what MergeCharacterConfig later compares with the defaults
 * to decide whether the mappings still count.
 */
#include "client/mv/gameclient/clientconfig.h"

#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"

#include <string>
#include <vector>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/gameclient/gameclient";
const char kFunction[] = "Morvane::GameClient::SaveConfigSettings";

}  // namespace

void SaveConfigSettings(Config* clientConfig, const Config* characterConfig)
{
    if (clientConfig && !clientConfig->ExportFile("client.cfg"))
        ReportErrorOrAbort(LEVEL_ERROR, kFunction, "Could not save client config", kSource, 2734);

    if (!characterConfig)
        return;
    // Built anew instead of exporting the character configuration, which also holds the sections
    // that come from the scripts.
    Config user;
    for (const Config::SectionOrder& section : characterConfig->GetSectionOrder()) {
        if (!Config::NoCaseEqual()(section.name, "MappedCommands"))
            continue;
        for (const std::string& key : section.keys)
            user.SetItem("MappedCommands", key, characterConfig->GetItemAsString("MappedCommands", key, ""));
    }
    // A configuration without a version is saved as version 0.
    user.SetItem("Version", "Version", characterConfig->GetItemAsString("Version", "Version", "0"));
    if (!user.ExportFile("user.cfg"))
        ReportErrorOrAbort(LEVEL_ERROR, kFunction, "Could not save user config", kSource, 2758);
}

}  // namespace Morvane
