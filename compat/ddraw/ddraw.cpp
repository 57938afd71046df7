/*
 * Provides a small DirectDraw object whose one real service is reporting video memory.
 * DirectDrawCreate hands it out as IDirectDraw, and QueryInterface leads from there to
 * IDirectDraw7, which has the memory query. The figure comes from a process-wide atomic that
 * SetVideoMemoryBytes fills; until it is nonzero, the query fails.
 */
#include "compat/ddraw/ddraw.h"

#include <algorithm>
#include <atomic>

const IID IID_IDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

namespace {

const GUID kUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
std::atomic<uint64_t> g_videoMemory{0};

// One object serves both interfaces; each interface counts references
// into the same total.
class DirectDraw final : public IDirectDraw, public IDirectDraw7 {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid == IID_IDirectDraw7)
            *out = static_cast<IDirectDraw7*>(this);
        else if (riid == kUnknown)
            *out = static_cast<IDirectDraw*>(this);
        else
            return E_NOINTERFACE;
        // Each pointer handed out owns one reference, which its holder must release.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetAvailableVidMem(DDSCAPS2* caps, DWORD* total, DWORD* free) override
    {
        if (!caps || (!total && !free))
            return DDERR_INVALIDPARAMS;
        uint64_t bytes = g_videoMemory.load();
        if (bytes == 0 || !(caps->dwCaps & DDSCAPS_VIDEOMEMORY))
            return DDERR_NODIRECTDRAWHW;
        // The interface reports 32 bits, so larger sizes are capped instead of wrapping: 6 GiB
        // gives 4,294,967,295, not 2 GiB.
        DWORD figure = static_cast<DWORD>(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
        if (total)
            *total = figure;
        if (free)
            *free = figure;
        return DD_OK;
    }

private:
    ~DirectDraw() = default;
    // Starts at 1 for the creator's pointer. The destructor is private, so the object ends only
    // through Release.
    std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT DirectDrawCreate(GUID* driver, LPDIRECTDRAW* out, IUnknown* outer)
{
    if (!out || outer)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (driver)
        return DDERR_INVALIDPARAMS;
    *out = static_cast<IDirectDraw*>(new DirectDraw);
    return DD_OK;
}

namespace mvcompat {

void SetVideoMemoryBytes(uint64_t bytes)
{
    g_videoMemory.store(bytes);
}

uint64_t VideoMemoryBytes()
{
    return g_videoMemory.load();
}

}  // namespace mvcompat
