#pragma once
// Saving the game client's configuration files when its window goes.
namespace Morvane {

class Config;

// Exports the client configuration to "client.cfg" and, from the current
// character configuration, "user.cfg" holding exactly its "MappedCommands"
// and the Version item of "Version". Either may be null (not made yet, or
// already deleted by the shutdown): it is skipped. A failure is reported as
// an ERROR and the other file is still written.
void SaveConfigSettings(Config* clientConfig, const Config* characterConfig);

}  // namespace Morvane
