#pragma once
// DirectDraw, as far as the hardware check uses it: an object for the
// primary display whose DirectDraw 7 interface reports the video memory.
// There is no way to ask the Linux graphics stack for a comparable figure,
// so the total is a configured value; unconfigured, the query fails and the
// memory stays unknown.
#include "compat/win32/wintypes.h"

#ifndef MV_GUID_DEFINED
#define MV_GUID_DEFINED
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
#endif

#ifndef MV_IUNKNOWN_DEFINED
#define MV_IUNKNOWN_DEFINED
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
extern const IID IID_IUnknown;
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObj) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
#endif

#define DD_OK S_OK
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_NODIRECTDRAWHW ((HRESULT)0x887601FFL)
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDSCAPS_LOCALVIDMEM 0x10000000
#define DDSCAPS_VIDEOMEMORY 0x00004000

struct DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
};

extern const IID IID_IDirectDraw7;

struct IDirectDraw7 : IUnknown {
    virtual HRESULT GetAvailableVidMem(DDSCAPS2* caps, DWORD* total, DWORD* free) = 0;

protected:
    ~IDirectDraw7() = default;
};
using LPDIRECTDRAW7 = IDirectDraw7*;

// The DirectDraw object; QueryInterface gives IDirectDraw7.
struct IDirectDraw : IUnknown {
protected:
    ~IDirectDraw() = default;
};
using LPDIRECTDRAW = IDirectDraw*;

// A null driver GUID names the primary display; others are refused.
HRESULT DirectDrawCreate(GUID* driver, LPDIRECTDRAW* out, IUnknown* outer);

namespace mvcompat {

// The local video memory the query reports, in bytes (0 = unknown: the
// query fails). Figures above 4 GiB report the 32-bit maximum.
void SetVideoMemoryBytes(uint64_t bytes);
uint64_t VideoMemoryBytes();

}  // namespace mvcompat
