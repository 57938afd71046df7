#pragma once
// The client's text formatter: printf-style into a caller's 4096-byte buffer.

namespace Morvane {

enum { kFormatTextSize = 4096 };

// Cut to 4095 characters and always terminated; a null format leaves the
// buffer as it is. Returns the buffer.
char* FormatText(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Morvane
