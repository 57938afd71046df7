#pragma once
// The input-method calls, on SDL's text editing: SDL's composition text is
// the composition string, its committed text the result string, announced
// with the IME start/composition/end messages. Conversion and sentence modes
// and the open status are recorded; the input method itself is the desktop's.
#include "compat/win32/winuser.h"

#include <string>

#define GCS_COMPSTR 0x0008
#define GCS_CURSORPOS 0x0080
#define GCS_RESULTSTR 0x0800
#define SCS_SETSTR (GCS_COMPREAD | GCS_COMPSTR)
#define GCS_COMPREAD 0x0001
#define IMN_SETCONVERSIONMODE 0x0006
#define IMN_SETOPENSTATUS 0x0008
#define IME_CMODE_NATIVE 0x0001
#define IME_SMODE_AUTOMATIC 0x0004
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define LANG_KOREAN 0x12
#define PRIMARYLANGID(l) (static_cast<WORD>(l) & 0x3FF)
using LANGID = WORD;

HIMC ImmCreateContext();
BOOL ImmDestroyContext(HIMC context);
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC context);
// Returns the context the window had. A null context turns composition off
// for the window; typed text still arrives as WM_CHAR.
HIMC ImmAssociateContext(HWND hwnd, HIMC context);
// Byte length of the string (wide units); with a buffer, copies up to
// `bytes` bytes of it.
LONG ImmGetCompositionStringW(HIMC context, DWORD index, LPVOID buffer, DWORD bytes);
BOOL ImmSetCompositionStringW(HIMC context, DWORD index, LPCVOID comp, DWORD compBytes, LPCVOID read,
                              DWORD readBytes);
BOOL ImmGetOpenStatus(HIMC context);
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
BOOL ImmGetConversionStatus(HIMC context, DWORD* conversion, DWORD* sentence);
BOOL ImmSetConversionStatus(HIMC context, DWORD conversion, DWORD sentence);

// The language of the user's locale (LANG from the environment), and the
// keyboard layout carrying it in its low word.
LANGID GetUserDefaultLangID();
HKL GetKeyboardLayout(DWORD thread);

namespace mvcompat {

// What the last ImmSetCompositionStringW asked for (tests read it).
std::wstring LastSetCompositionString();

namespace detail {
// SDL text editing and committed text for a window; true when the text was
// a composition's result (and so is not plain typing).
void ImeHandleEditing(HWND hwnd, const char* text, int start, int length);
bool ImeHandleText(HWND hwnd, const std::string& text);
}  // namespace detail

}  // namespace mvcompat
