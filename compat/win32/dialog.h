#pragma once
// Modal dialogs from the program's dialog templates. The dialog's window and
// controls exist and its procedure runs as on Windows (WM_INITDIALOG, then
// WM_COMMAND from its buttons), but nothing is laid out: the dialog is
// presented as a message box holding its caption and texts, through the
// message-box layer (so a headless run prints it and answers OK, and tests
// can inject the answer). The box's OK presses the dialog's default button.
#include "compat/win32/winuser.h"

#include <map>
#include <string>

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

#define WM_INITDIALOG 0x0110
#define WM_NOTIFY 0x004E
#define BN_CLICKED 0
#define DS_MODALFRAME 0x80L
#define ES_MULTILINE 0x0004L
#define ES_READONLY 0x0800L
#define SS_ICON 0x0003L
#define STM_SETICON 0x0170
#define EM_SETEVENTMASK (WM_USER + 69)
#define EM_AUTOURLDETECT (WM_USER + 91)
#define ENM_LINK 0x04000000
#define EN_LINK 0x070B
#define IDI_ERROR MAKEINTRESOURCEA(32513)

// Runs the dialog to its end; returns the EndDialog result, -1 when the
// template is unknown.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

namespace mvcompat {

struct DialogControl {
    int id;
    const char* className;  // "Button", "Edit", "Static", "RichEdit20A"
    const char* text;
    DWORD style;
    int x, y, cx, cy;  // dialog units
};

// Registers a template: caption, size in dialog units, controls; the first
// button is the default one.
void RegisterDialogResource(UINT id, const char* caption, int cx, int cy, const DialogControl* controls, int count);

// What the last dialog showed, for tests.
struct DialogRecord {
    UINT id = 0;
    std::string caption;
    std::map<int, std::string> items;  // control id -> text (UTF-8)
    INT_PTR result = 0;
};
DialogRecord LastDialog();

}  // namespace mvcompat
