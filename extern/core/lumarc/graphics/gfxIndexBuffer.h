#pragma once
// Index slices: runs of 16-bit indices inside shared Direct3D index buffers,
// handed out by gfxIndexBufferFactory, reference counted and reached through
// gfxIndexBuffer handles; stored as 'INDX' chunks.
#include "lumarc/graphics/gfxBufferSlice.h"
#include "ostrel2/memory/utlBlockAllocator.h"

#include <cstdint>

struct IDirect3DIndexBuffer9;
class stoChunkReader;
class stoChunkWriter;
class gfxIndexBufferImpl;
using gfxIndexRestoreCallback = gfxBufferRestoreCallback<gfxIndexBufferImpl>;

struct gfxIndexBufferRecord {
    IDirect3DIndexBuffer9* buffer = nullptr;
    uint32_t capacity = 0;
    int32_t flags = -1;
};

class gfxIndexBufferImpl : public utlRefCount, public utlBlockAllocator<gfxIndexBufferImpl, 500, 16> {
public:
    gfxIndexBufferImpl() = default;
    ~gfxIndexBufferImpl() override;
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    // Releases the current run, then allocates `count` indices; on success
    // runs the callback (its result), else reports and leaves the slice empty.
    int Create(gfxIndexRestoreCallback* callback, uint32_t count, uint32_t flags);
    // Binds the slice's buffer (unless bound) with slice start + first as the start index.
    void SetIndices(uint32_t first);
    // Locks `count` indices from `first` within the slice; null on failure.
    uint16_t* Lock(uint32_t first, uint32_t count, uint32_t lockFlags);
    // The next `count` indices of a dynamic ring (the slice moves there);
    // null when the lock fails.
    uint16_t* LockForAppend(uint32_t count);
    void Unlock();
    int RunRestoreCallback();

    int Serialize(stoChunkWriter& writer);
    int Unserialize(stoChunkReader& reader);

    gfxIndexBufferRecord* GetRecord() const { return m_record; }
    uint32_t GetStart() const { return m_start; }
    uint32_t GetCount() const { return m_count; }
    gfxIndexRestoreCallback* GetCallback() const { return m_callback; }
    void SetOwner(utlRefCount* owner);
    // The factory went away: the slice keeps no buffer.
    void Detach() { m_record = nullptr; }

    gfxIndexBufferImpl(const gfxIndexBufferImpl&) = delete;
    gfxIndexBufferImpl& operator=(const gfxIndexBufferImpl&) = delete;

private:
    void Free();
    gfxIndexBufferRecord* m_record = nullptr;
    uint32_t m_start = 0;
    uint32_t m_count = 0;
    gfxIndexRestoreCallback* m_callback = nullptr;
    utlRefCount* m_owner = nullptr;
};

class gfxIndexBuffer : public gfxBufferHandle<gfxIndexBufferImpl> {
public:
    int Create(uint32_t count, uint32_t flags, gfxIndexRestoreCallback* callback);
    // count 0: the slice's count.
    int SetData(const uint16_t* indices, uint32_t count);
    // Copies min(count, source count) indices from the start of the source to
    // `first`, adding `offset` to each; count 0: to the end of this slice.
    int CopyFrom(const gfxIndexBuffer& source, uint32_t offset, uint32_t first, uint32_t count);
    uint32_t GetCount() const { return IsValid() ? Get()->GetCount() : 0; }
    int Unserialize(stoChunkReader& reader) { return EnsureImpl()->Unserialize(reader); }
};
