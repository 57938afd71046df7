/*
 * Maps the Win32 names onto fixed-width and pointer-width C++ types, so 32-bit names such as LONG
 * and DWORD stay 32 bits even where the compiler's long has 64. Message parameters and results are
 * pointer-sized, which lets them carry addresses.
 */
#pragma once
// The basic Win32 scalar and handle types, with their Win32 widths, for code
// written against the Win32 interfaces. Only types live here; each interface
// has its own header beside this one.
#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = int32_t;
using ULONG = uint32_t;
using BOOL = int;
using SHORT = int16_t;
using USHORT = uint16_t;
using CHAR = char;
using WCHAR = wchar_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORDLONG = uint64_t;
using DWORD64 = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using HRESULT = LONG;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;

using HANDLE = void*;
// Gives each handle name its own struct, so passing an HMENU where an HWND is expected fails to
// compile; any of them still converts implicitly to the void* HANDLE.
#define MV_DECLARE_HANDLE(name) struct name##__ { int unused; }; using name = name##__*
MV_DECLARE_HANDLE(HWND);
MV_DECLARE_HANDLE(HINSTANCE);
MV_DECLARE_HANDLE(HICON);
MV_DECLARE_HANDLE(HMENU);
MV_DECLARE_HANDLE(HDC);
MV_DECLARE_HANDLE(HFONT);
MV_DECLARE_HANDLE(HBITMAP);
MV_DECLARE_HANDLE(HBRUSH);
MV_DECLARE_HANDLE(HMONITOR);
MV_DECLARE_HANDLE(HKL);
MV_DECLARE_HANDLE(HIMC);
MV_DECLARE_HANDLE(HACCEL);
using HMODULE = HINSTANCE;
using HCURSOR = HICON;
using HGDIOBJ = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
// Not null, so a null test does not catch it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu
#define MAX_PATH 260

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
// The cast to 32-bit signed makes the top bit the sign: 0x80004005 becomes -2147467259, so FAILED
// holds, while S_FALSE (1) still counts as success.
#define E_FAIL ((HRESULT)0x80004005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

struct POINT { LONG x; LONG y; };
struct SIZE { LONG cx; LONG cy; };
struct RECT { LONG left; LONG top; LONG right; LONG bottom; };

// Both views share eight bytes: on a little-endian machine, QuadPart 0x100000002 reads as LowPart
// 2 and HighPart 1.
union LARGE_INTEGER {
    struct { DWORD LowPart; LONG HighPart; } u;
    LONGLONG QuadPart;
};
