#pragma once
// Vertex slices: runs of vertices of one declaration inside shared Direct3D
// vertex buffers, handed out by gfxVertexBufferFactory, reference counted and
// reached through gfxVertexBuffer handles; stored as 'VERT' chunks.
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBufferSlice.h"
#include "ostrel2/memory/utlBlockAllocator.h"

#include <cstdint>

struct IDirect3DVertexBuffer9;
class stoChunkReader;
class stoChunkWriter;
class gfxVertexBufferImpl;
using gfxVertexRestoreCallback = gfxBufferRestoreCallback<gfxVertexBufferImpl>;

struct gfxVertexBufferRecord {
    IDirect3DVertexBuffer9* buffer = nullptr;
    int32_t flags = -1;
    uint32_t vertexSize = 0;
    uint32_t capacity = 0;
};

class gfxVertexBufferImpl : public utlRefCount, public utlBlockAllocator<gfxVertexBufferImpl, 500, 16> {
public:
    gfxVertexBufferImpl();
    ~gfxVertexBufferImpl() override;
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    // Releases the current run, then allocates `count` vertices of the
    // declaration; on success runs the callback (its result), else reports
    // and leaves the slice empty.
    int Create(const effVertexDecl& declaration, uint32_t count, uint32_t flags, gfxVertexRestoreCallback* callback);
    // A new slice with the source's declaration, count, flags and bytes.
    static gfxVertexBufferImpl* Clone(gfxVertexBufferImpl* source, gfxVertexRestoreCallback* callback);
    // Binds the slice to a stream (filtered through the stream cache).
    void SetStreamSource(uint32_t stream);
    // Makes the slice's layout the device's declaration (made on first use,
    // set only when it is not the current one).
    int ApplyDeclaration() { return m_declaration.Apply(); }
    // The next `count` vertices of a dynamic ring; null when the lock fails.
    void* LockForAppend(uint32_t count);
    // Locks `count` vertices from `first` within the slice; null on failure.
    uint8_t* Lock(uint32_t first, uint32_t count, uint32_t lockFlags);
    void Unlock();
    int ComputeTangentFrame(const uint16_t* indices, uint32_t indexCount);
    int CopyWithSemantics(uint32_t first, gfxVertexBufferImpl* source, const uint16_t* indices, uint32_t indexCount);
    int RunRestoreCallback();

    int Serialize(stoChunkWriter& writer);
    int Unserialize(stoChunkReader& reader);

    gfxVertexBufferRecord* GetRecord() const { return m_record; }
    uint32_t GetStart() const { return m_start; }
    uint32_t GetCount() const { return m_count; }
    uint32_t GetStride() const { return m_declaration.GetVertexSize(); }
    const effVertexDecl& GetDeclaration() const { return m_declaration; }
    gfxVertexRestoreCallback* GetCallback() const { return m_callback; }
    uint32_t GetLockCount() const { return m_locks; }
    // Moves whenever the contents may have changed: a new run, a lock that
    // is not read-only, an append.
    uint32_t GetChangeStamp() const { return m_changeStamp; }
    void SetOwner(utlRefCount* owner);
    // A copy of the slice in other element types that every draw of it
    // shares (a skinned piece's technique reads its blend elements so), held
    // by the slice with the change stamp the slice had when it was made.
    gfxVertexBufferImpl* GetTwin() const { return m_twin; }
    uint32_t GetTwinStamp() const { return m_twinStamp; }
    void SetTwin(gfxVertexBufferImpl* twin);
    // The factory went away: the slice keeps no buffer.
    void Detach() { m_record = nullptr; }

    gfxVertexBufferImpl(const gfxVertexBufferImpl&) = delete;
    gfxVertexBufferImpl& operator=(const gfxVertexBufferImpl&) = delete;

private:
    void Free();
    int UnserializePlanar(stoChunkReader& reader);
    gfxVertexBufferRecord* m_record = nullptr;
    uint32_t m_start = 0;
    uint32_t m_count = 0;
    gfxVertexRestoreCallback* m_callback = nullptr;
    utlRefCount* m_owner = nullptr;
    effVertexDecl m_declaration;
    uint32_t m_locks = 0;
    uint32_t m_changeStamp = 0;
    gfxVertexBufferImpl* m_twin = nullptr; // one reference held
    uint32_t m_twinStamp = 0;
};

class gfxVertexBuffer : public gfxBufferHandle<gfxVertexBufferImpl> {
public:
    // Flag 0x100 makes the slice dynamic as well.
    int Create(const effVertexDecl& declaration, uint32_t count, uint32_t flags, gfxVertexRestoreCallback* callback);
    // count 0 or beyond the slice: the slice's count; stride 0: the slice's.
    int SetData(const void* source, uint32_t count, uint32_t stride);
    int CopyWithSemantics(const gfxVertexBuffer& source, uint32_t first, const uint16_t* indices, uint32_t indexCount);
    uint32_t GetCount() const { return IsValid() ? Get()->GetCount() : 0; }
    int Unserialize(stoChunkReader& reader) { return EnsureImpl()->Unserialize(reader); }
};
