/*
 * Formats a report into a fixed-size buffer, cutting off longer text, and passes the result to
 * corReportError.
 */
#include "netReport.h"

#include <cstdarg>
#include <cstdio>

void netReportPeer(const char* source, int line, int level, const char* format, ...)
{
    char text[corMessageBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    corReportError(source, line, level, text);
}
