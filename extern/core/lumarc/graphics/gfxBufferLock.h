#pragma once
// A lock of a whole vertex or index slice, released on every path: data is
// null for an empty slice, a missing one or a failed lock.
#include <cstdint>

template <class Slice, class T>
struct gfxSliceLock {
    Slice* slice;
    T* data = nullptr;
    gfxSliceLock(Slice* s, uint32_t flags) : slice(s)
    {
        if (slice && slice->GetCount())
            data = reinterpret_cast<T*>(slice->Lock(0, slice->GetCount(), flags));
    }
    ~gfxSliceLock()
    {
        if (data)
            slice->Unlock();
    }
    gfxSliceLock(const gfxSliceLock&) = delete;
    gfxSliceLock& operator=(const gfxSliceLock&) = delete;
};
