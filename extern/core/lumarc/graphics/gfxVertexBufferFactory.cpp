/*
 * Hands out runs of vertices from pooled Direct3D vertex buffers and makes again the ones a device
 * reset destroys. Allocate chooses the pool group and a buffer capacity, the pool places the run,
 * and CreateBuffer is the callback that makes the Direct3D object. Free returns a run to its
 * group. OnLostDevice has to run before the device is reset and OnResetDevice after it, because
 * default-pool buffers do not survive a reset.
 */
#include "lumarc/graphics/gfxVertexBufferFactory.h"

#include "compat/d3d9/d3d9.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>

namespace {
const char* const kSource = "graphics/gfxVertexBufferFactory";
}

gfxVertexBufferFactory* gfxVertexBufferFactory::s_instance = nullptr;

gfxVertexBufferFactory::gfxVertexBufferFactory(uint32_t budgetBytes) : m_budget(budgetBytes) { s_instance = this; }

gfxVertexBufferFactory::~gfxVertexBufferFactory()
{
    Shutdown();
    // A newer factory may have taken the static pointer, so it is cleared only while it still
    // names this one.
    if (s_instance == this)
        s_instance = nullptr;
}

int gfxVertexBufferFactory::CreateBuffer(gfxVertexBufferRecord& record)
{
    uint32_t flags = uint32_t(record.flags);
    IDirect3DDevice9* d3d = gfxBufferDevice(flags, kSource,
                                            "POOL_DEFAULT Vertex Buffer created, evicting managed resources prior to allocation!");
    if (!d3d)
        return -1;
    // The product is taken in 64 bits so that a size beyond 32 bits is refused instead of wrapping
    // to a small buffer.
    uint64_t bytes = uint64_t(record.capacity) * record.vertexSize;
    if (bytes == 0 || bytes > UINT32_MAX)
        return -1;
    IDirect3DVertexBuffer9* buffer = nullptr;
    if (FAILED(d3d->CreateVertexBuffer(UINT(bytes), gfxBufferUsage(flags, false), 0, D3DPOOL(gfxBufferPoolOf(flags)),
                                       &buffer, nullptr)) ||
        !buffer)
        return -1;
    record.buffer = buffer;
    return 0;
}

int gfxVertexBufferFactory::Allocate(gfxVertexBufferImpl* slice, uint32_t vertexSize, uint32_t count, uint32_t flags,
                                     gfxVertexBufferRecord** record, uint32_t* start)
{
    // Flags must stay below 65536 because Key shifts them up by 16 bits.
    if (count == 0 || vertexSize == 0 || flags >= 65536)
        return -1;
    auto create = [&](gfxVertexBufferRecord& r, uint32_t capacity) {
        r.capacity = capacity;
        r.flags = int32_t(flags);
        r.vertexSize = vertexSize;
        return CreateBuffer(r);
    };
    // Dynamic and system-memory slices get a buffer of exactly their size.
    const bool share = !(flags & (gfxBufferDynamic | gfxBufferSystemMemory));
    // With a budget of 260000 bytes and 32-byte vertices a shared buffer holds 8125 vertices; a
    // request for 10000 raises it to 10000.
    const uint32_t capacity = share ? std::max(count, m_budget / vertexSize) : count;
    return m_pool.Allocate(Key(flags, vertexSize), slice, count, share, capacity, create, record, start);
}

void gfxVertexBufferFactory::Free(gfxVertexBufferImpl* slice, gfxVertexBufferRecord* record, uint32_t start,
                                  uint32_t count)
{
    // The record holds the flags and vertex size it was made with, so the key leads back to its
    // own group. A null record means there is no run to return.
    if (record)
        m_pool.FreeSlice(Key(uint32_t(record->flags), record->vertexSize), slice, record, start, count);
}

void gfxVertexBufferFactory::OnLostDevice() { m_pool.ReleaseDefaultPoolBuffers(); }

int gfxVertexBufferFactory::OnResetDevice()
{
    auto create = [this](gfxVertexBufferRecord& r) { return CreateBuffer(r); };
    // The slice's callback refills the new buffer. Its failure is only a warning, while a failure
    // of the pool's restore fails the whole reset.
    auto restored = [](gfxVertexBufferImpl* s) {
        if (s->RunRestoreCallback() < 0)
            COR_REPORT(kSource, corLevelWarning, "RestoreSurfaceCallback Failed on Vertex Buffer (%d Verts)",
                       int(s->GetCount()));
    };
    if (m_pool.RestoreDefaultPoolBuffers(create, restored) < 0) {
        COR_REPORT(kSource, corLevelFatal, "Failed PostResoreDevice() on Vertex Buffers");
        return -1;
    }
    return 0;
}

void gfxVertexBufferFactory::Shutdown()
{
    m_pool.ReleaseAll([](gfxVertexBufferImpl* s) {
        COR_REPORT(kSource, corLevelWarning, "VBFactory Shutdown - Slice still allocated! (%d Vertices)",
                   int(s->GetCount()));
    });
}
