/*
 * Wraps SafeVFormat for one fixed size: the caller's buffer must hold kFormatTextSize bytes, as no
 * size is passed in.
 */
#include "shared/mv/util/formattext.h"

#include "ostrel2/util/utlStringUtils.h"

#include <cstdarg>

namespace Morvane {

char* FormatText(char* buffer, const char* format, ...)
{
    if (!buffer || !format)
        return buffer;
    va_list args;
    va_start(args, format);
    SafeVFormat(buffer, kFormatTextSize, format, args);
    va_end(args);
    return buffer;
}

}  // namespace Morvane
