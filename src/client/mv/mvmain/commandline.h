#pragma once
// The program's command line: blank-separated tokens, "key=value" pairs and
// bare flags, keys compared exactly (case and leading "/" or "-" kept).
#include <map>
#include <string>

namespace Morvane {

using OptionMap = std::map<std::string, std::string>;

enum { kCommandLineChars = 1023 };

// Reads at most the first 1023 characters. The first occurrence of a key
// wins; a flag sets its entry to the empty text every time.
void ParseCommandLine(const char* commandLine, OptionMap& options);

// argv[1..] joined by single blanks, the command line the entry receives.
std::string JoinArguments(int argc, const char* const* argv);

}  // namespace Morvane
