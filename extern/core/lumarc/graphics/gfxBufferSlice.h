#pragma once
// What vertex and index slices share: the restore callback type and the
// counted owner reference a slice may carry.
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>

// Engine buffer flags (the same bits for vertices and indices).
enum gfxBufferFlags : uint32_t {
    gfxBufferDynamic = 0x1,
    gfxBufferWriteOnly = 0x2,
    gfxBufferDoNotClip = 0x4,
    gfxBufferSystemMemory = 0x8,
    gfxBufferSoftwareProcessing = 0x10,
    gfxBufferManaged = 0x20,
    gfxBufferPoints = 0x40,
    gfxBufferRTPatches = 0x80,
    gfxBufferNPatches = 0x100,
};

// Refills a slice: right after a successful allocation and after every reset
// that re-created its shared buffer. Negative on failure.
template <class Slice>
class gfxBufferRestoreCallback {
public:
    virtual ~gfxBufferRestoreCallback() = default;
    virtual int Restore(Slice* slice) = 0;
};

// Moves a slice's counted owner reference to `owner` (or none).
inline void gfxSetSliceOwner(utlRefCount*& slot, utlRefCount* owner)
{
    if (owner)
        owner->Acquire();
    if (slot)
        slot->Release();
    slot = owner;
}

// A handle holding one counted reference to a slice (none when empty).
template <class Impl>
class gfxBufferHandle {
public:
    gfxBufferHandle() = default;
    gfxBufferHandle(const gfxBufferHandle& other) : m_impl(other.m_impl) {}
    gfxBufferHandle& operator=(const gfxBufferHandle& other)
    {
        m_impl = other.m_impl;
        return *this;
    }
    Impl* Get() const { return m_impl.Get(); }
    Impl* operator->() const { return m_impl.Get(); }
    bool IsValid() const { return m_impl.IsValid(); }
    void Clear() { m_impl.Set(nullptr); }
    void Set(Impl* impl) { m_impl.Set(impl); }

protected:
    // A creating call puts a fresh slice into an empty handle first.
    Impl* EnsureImpl()
    {
        if (!m_impl.IsValid())
            m_impl.Set(new Impl());
        return m_impl.Get();
    }
    utlRefHandle<Impl> m_impl;
};
