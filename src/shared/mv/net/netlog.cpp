/*
 * Formats printf-style text into a fixed buffer on the stack and passes it to the error handlers
 * or the log; text beyond kFormatTextSize - 1 characters is cut off.
 */
#include "shared/mv/net/netlog.h"

#include "shared/mv/net/netsocket.h"

#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"

#include <cstdio>

namespace Morvane {

void NetReport(int level, const char* file, int line, const char* function, const char* format, ...)
{
    char text[kFormatTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    ReportErrorOrAbort(level, function, text, file, line);
}

void NetLog(int level, const char* file, int line, const char* function, const char* format, ...)
{
    // Tested before formatting, so an unwanted line costs no vsnprintf.
    if (!ShouldLog(level, kNetLogChannel))
        return;
    char text[kFormatTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    LogMessage(text, level, file, static_cast<unsigned>(line), function);
}

void PeerTriggeredReport(std::atomic<std::int64_t>& last, const char* file, int line, const char* function,
                         const char* format, ...)
{
    const std::int64_t now = NetNowMicroseconds();
    const std::int64_t previous = last.load();
    // Zero means nothing reported yet, and a clock that stepped back lets the report through. The
    // time is stored only when a report goes out: calls at 5.0, 5.4 and 6.1 seconds report the
    // first and the third.
    if (previous != 0 && now >= previous && now - previous < 1000000)
        return;
    last = now;
    char text[kFormatTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    ReportError(file, line, function, LEVEL_WARNING, text);
}

}  // namespace Morvane
