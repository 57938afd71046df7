#pragma once
// Message boxes. A test (or the crash path) may inject the answers; a
// headless run prints the box to standard error and answers with its default
// button, so a box never blocks a run without a user.
#include "compat/win32/wintypes.h"

// Buttons (low four bits of the type).
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_TYPEMASK 0x0000000Fu
// Icons.
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u
// Default button.
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_DEFMASK 0x00000F00u
// Modality and placement (recorded; every box here is modal to its caller).
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_MODEMASK 0x00003000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

// Answers.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// The language only picks the button texts on Windows; it is ignored.
int MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD language);
int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD language);

// One box as the handler sees it; texts are UTF-8 (a missing caption is
// "Error", as on Windows).
struct MessageBoxRequest {
    HWND owner;
    const char* text;
    const char* caption;
    UINT type;
    int defaultAnswer;  // the answer of the default button
};

// Answers a box: one of the ID* answers of the box's buttons, or 0 for a box
// that could not be shown (MessageBox then fails with 0).
using MessageBoxHandler = int (*)(const MessageBoxRequest& box, void* user);

// Replaces the handler (null restores the built-in one); returns the previous.
// Boxes of every thread go to the handler.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler, void* user);

namespace mvcompat {

// The answers of a button set in order, e.g. MB_YESNO -> IDYES, IDNO.
// Returns the count (0 for an unknown set); `out` holds up to 3.
int MessageBoxButtons(UINT type, int out[3]);
// The answer of the default button: MB_DEFBUTTONn picks the n-th button,
// the first when the set has fewer. 0 for an unknown set.
int MessageBoxDefaultAnswer(UINT type);
// True when no user can answer a box: MV_HEADLESS=1, or no display.
bool IsHeadless();

}  // namespace mvcompat
