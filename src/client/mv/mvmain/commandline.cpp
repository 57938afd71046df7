/*
 * Splits a command line at blanks into options, and joins an argument vector into such a line;
 * quotes have no meaning, so an argument holding a blank comes apart again.
 */
#include "client/mv/mvmain/commandline.h"

#include <cstring>

namespace Morvane {

void ParseCommandLine(const char* commandLine, OptionMap& options)
{
    if (!commandLine)
        return;
    std::string work(commandLine, strnlen(commandLine, kCommandLineChars));
    size_t start = 0;
    while (start <= work.size()) {
        size_t end = work.find(' ', start);
        if (end == std::string::npos)
            end = work.size();
        if (end > start) {
            std::string token = work.substr(start, end - start);
            size_t eq = token.find('=');
            // A flag overwrites, a pair does not: "x=1 x=2" keeps 1, while "x=1 x" leaves x empty.
            if (eq == std::string::npos)
                options[token].clear();
            else
                options.emplace(token.substr(0, eq), token.substr(eq + 1));
        }
        start = end + 1;
    }
}

std::string JoinArguments(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i] ? argv[i] : "";
    }
    return line;
}

}  // namespace Morvane
