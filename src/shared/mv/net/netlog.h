#pragma once
// Reports and debug lines of the game connection: reports go to the error
// handlers, debug lines to the log on the network channel (mask 2).
#include <cstdarg>

namespace Morvane {

inline constexpr unsigned long long kNetLogChannel = 2;

void NetReport(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void NetLog(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace Morvane
