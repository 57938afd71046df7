#pragma once
// Reading a window back from its X server, kept apart from the UI's headers
// (Xlib's Window type would clash with the UI's window class).
#include "compat/win32/wintypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace uitest {

// Whether an Xvfb can be started; its path in `xvfb`.
bool FindXvfb(std::string* xvfb);
// Runs this program again under an Xvfb of its own with the filter and the
// child switch set; the child's exit status (0 when it passed), or -1 when
// the server did not start.
int RunChildOnXvfb(const std::string& xvfb, const char* screen, const char* childSwitch, const char* filter,
                   int timeoutMs);
// The window's pixels on the server as 0xRRGGBB, top row first; empty when
// it is no X window or cannot be read.
std::vector<uint32_t> ReadXWindowOf(HWND window, int width, int height);
// The video driver SDL runs on.
std::string VideoDriver();

}  // namespace uitest
