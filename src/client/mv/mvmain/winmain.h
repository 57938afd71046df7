#pragma once
// The program's entry: the launcher hand-off, or the embedded interpreter
// started from the script archive with the boot script run inside it.
#include "compat/win32/wintypes.h"

#include <string>
#include <vector>

// 0 when the launcher was started or the game ran and ended; 1 after any
// failure's box.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

namespace Morvane {

// True when a file with the executable's own file name exists in the
// current working directory.
bool CheckExecutableDirectory();

// Writes the pending exception's type to the debugger output and clears it.
void PrintPythonError();

// Creates "mvmain" and the three class modules, in that order.
bool RegisterNativeModules();

// A launcher id is a plain name: letters, digits, "_", "-", ".", 1 to 64 long.
bool IsPlainLauncherId(const std::string& id);

// A login host: a host name or IPv4/IPv6 address with an optional ":port".
bool IsValidAuthServer(const std::string& host);

// Whether a login host given on the command line may replace the installed
// one: it must be a valid host that names the current host or an entry of
// the blank- or comma-separated list (an entry without a port allows any
// port; names compare without case).
bool IsAllowedLoginHost(const std::string& host, const std::string& currentHost, const std::string& allowedHosts);

// The folder holding the running executable ("" when unknown).
std::string ExecutableDirectory();

// The launcher's command line as the launcher receives it.
std::string LauncherCommandLine(const std::string& launcherId);

}  // namespace Morvane
