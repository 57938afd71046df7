#pragma once
// printf-style writers to the debugger output. Texts longer than their buffer
// are cut, never overrun.

// 2048-character buffer (2047 kept); returns the format, nothing for a null format.
const char* corDebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// 512 wide characters (511 kept); returns the format, nothing for a null format.
const wchar_t* corDebugPrintfW(const wchar_t* format, ...);

namespace Morvane {
// The client's writer: 1024-character buffer (1023 kept).
const char* DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
}
