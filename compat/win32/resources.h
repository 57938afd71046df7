#pragma once
// The program's resources, compiled in: a string table, icons, cursors and
// accelerator tables by id. Cursors and icons stand on SDL's system cursors
// (and a plain generated icon) until images are registered for them.
#include "compat/win32/winuser.h"

struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};
#define FVIRTKEY 0x01
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x0000
#define LR_LOADFROMFILE 0x0010
#define LR_DEFAULTSIZE 0x0040
#define LR_SHARED 0x8000

// Copies the string (at most size - 1 units, terminated); returns its length,
// 0 when the id has no string. With size 0 the buffer receives a pointer to
// the read-only string instead, as on Windows.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name);
// Turns a matching key-down into WM_COMMAND (command in the low word, 1 in
// the high word) sent to the window; returns nonzero when it did.
int TranslateAcceleratorA(HWND hwnd, HACCEL table, const MSG* msg);
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);
BOOL DestroyCursor(HCURSOR cursor);
BOOL DestroyIcon(HICON icon);

namespace mvcompat {

enum class CursorShape { Arrow, IBeam, Wait, Cross, Hand, SizeAll, No };

void RegisterStringResource(UINT id, const wchar_t* text);
void RegisterAcceleratorResource(UINT id, const ACCEL* entries, int count);
void RegisterCursorResource(UINT id, CursorShape shape);
void RegisterIconResource(UINT id);

// The handle's shape; Arrow for an unknown handle.
CursorShape ShapeOfCursor(HCURSOR cursor);
HCURSOR SystemCursor(CursorShape shape);
bool IsIconHandle(HICON icon);

}  // namespace mvcompat
