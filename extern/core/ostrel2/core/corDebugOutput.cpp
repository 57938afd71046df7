/*
 * Formats a message into a fixed stack buffer and hands it to the debugger, in narrow and wide
 * forms that share one pattern.
 */
#include "ostrel2/core/corDebugOutput.h"

#include "compat/win32/debugoutput.h"
#include "ostrel2/util/utlStringUtils.h"

#include <cstdarg>
#include <cstdio>

const char* corDebugPrintf(const char* format, ...)
{
    if (!format)
        return format;
    char text[2048];
    va_list args;
    va_start(args, format);
    // A negative result is a formatting error that leaves the buffer's contents unreliable, so an
    // empty text is sent.
    if (std::vsnprintf(text, sizeof text, format, args) < 0)
        text[0] = '\0';
    va_end(args);
    OutputDebugStringA(text);
    return format;
}

const wchar_t* corDebugPrintfW(const wchar_t* format, ...)
{
    if (!format)
        return format;
    wchar_t text[512];
    // Gives the output call a terminated text even if the formatter leaves the buffer untouched.
    text[0] = L'\0';
    va_list args;
    va_start(args, format);
    Morvane::SafeVFormatW(text, 512, format, args);
    va_end(args);
    OutputDebugStringW(text);
    return format;
}

namespace Morvane {

const char* DebugPrintf(const char* format, ...)
{
    if (!format)
        return format;
    char text[1024];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(text, sizeof text, format, args) < 0)
        text[0] = '\0';
    va_end(args);
    OutputDebugStringA(text);
    return format;
}

}  // namespace Morvane
