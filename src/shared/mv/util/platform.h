// Small wrappers over the operating system and the C library: environment,
// host name, bounded wide formatting and sleeping for a time value.
#pragma once

#include <cstdint>
#include <string>

namespace Morvane {

class TimeValue;

enum { kFormatTextWSize = 4096 };

// Empty when the variable is not set.
std::string GetEnv(const std::string& name);
// 0 on success, -1 on failure. An empty value removes the variable, as the
// client's environment calls have always done.
int SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);
// "(unknown)" when the system cannot tell.
std::string GetHostName();
// Formats into the caller's 4096 wide characters, always terminated even when
// cut; does nothing without a buffer or a format. Conversions are the C
// library's ("%ls" for wide text). Returns the buffer.
wchar_t* FormatTextW(wchar_t* buffer, const wchar_t* format, ...);
// seconds * 1000 + microseconds / 1000, and 0 for a negative duration.
std::int64_t SleepMilliseconds(const TimeValue& duration);
// Sleeps SleepMilliseconds(duration) milliseconds.
void Sleep(const TimeValue& duration);

} // namespace Morvane
