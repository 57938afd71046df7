/*
 * Declares the 16-byte GUID with its field-by-field comparison and the abstract reference-counted
 * base that interfaces build on.
 */
#pragma once
// The COM base every Direct3D, DirectDraw and DirectInput interface derives
// from: GUIDs and IUnknown.
#include "compat/win32/wintypes.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
extern const IID IID_IUnknown;
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObj) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected and not virtual: outside code cannot delete through an IUnknown pointer and has to
    // call Release, and the vtable holds just the three methods above.
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
