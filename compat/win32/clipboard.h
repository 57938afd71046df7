#pragma once
// The clipboard, text formats only. It is the desktop's clipboard through
// SDL on the thread that owns video, and a clipboard of the process
// otherwise (headless runs, other threads).
#include "compat/win32/globalmem.h"
#include "compat/win32/winuser.h"

#include <string>

#define CF_TEXT 1
#define CF_UNICODETEXT 13

BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// Takes ownership of the block. CF_TEXT holds UTF-8, CF_UNICODETEXT wchar_t
// text; both are zero-terminated.
HANDLE SetClipboardData(UINT format, HANDLE block);
// The block stays the clipboard's.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);

namespace mvcompat {
// The clipboard's text as UTF-8 (empty when none).
std::string ClipboardText();
}  // namespace mvcompat
