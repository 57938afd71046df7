#pragma once
// DirectDraw, as far as the hardware check uses it: an object for the
// primary display whose DirectDraw 7 interface reports the video memory.
// There is no way to ask the Linux graphics stack for a comparable figure,
// so the total is a configured value; unconfigured, the query fails and the
// memory stays unknown.
#include "compat/win32/wintypes.h"

#include "compat/win32/unknwn.h"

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
