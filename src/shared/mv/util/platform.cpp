#include "shared/mv/util/platform.h"

#include "compat/win32/kernel.h"
#include "ostrel2/thread/thrTimeValue.h"
#include "ostrel2/util/utlStringUtils.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace Morvane {

std::string GetEnv(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

int SetEnv(const std::string& name, const std::string& value)
{
    if (name.empty() || name.find('=') != std::string::npos)
        return -1;
    // "NAME=" removes the variable on the platform this code grew up on;
    // glibc would keep it set to empty text instead.
    if (value.empty())
        return ::unsetenv(name.c_str()) == 0 ? 0 : -1;
    // setenv copies the text; a block handed to putenv could never be freed.
    return ::setenv(name.c_str(), value.c_str(), 1) == 0 ? 0 : -1;
}

void UnsetEnv(const std::string& name)
{
    SetEnv(name, std::string());
}

std::string GetHostName()
{
    char name[512];
    if (::gethostname(name, sizeof name) != 0)
        return "(unknown)";
    name[sizeof name - 1] = '\0';
    return name;
}

wchar_t* FormatTextW(wchar_t* buffer, const wchar_t* format, ...)
{
    if (!buffer || !format)
        return buffer;
    va_list args;
    va_start(args, format);
    SafeVFormatW(buffer, kFormatTextWSize, format, args);
    va_end(args);
    return buffer;
}

std::int64_t SleepMilliseconds(const TimeValue& duration)
{
    const std::int64_t ms = std::int64_t(duration.GetSeconds()) * 1000 + duration.GetMicroseconds() / 1000;
    return ms < 0 ? 0 : ms;
}

void Sleep(const TimeValue& duration)
{
    ::Sleep(static_cast<DWORD>(SleepMilliseconds(duration)));
}

} // namespace Morvane
