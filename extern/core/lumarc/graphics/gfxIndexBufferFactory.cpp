/*
 * Creates the Direct3D index buffers and places slices in them through a pool keyed by the
 * creation flags. Ordinary slices share large buffers, while dynamic and system-memory ones each
 * get their own. Around a device reset OnLostDevice must run before OnResetDevice, which recreates
 * the default-pool buffers and lets each restored slice refill itself through its callback.
 */
#include "lumarc/graphics/gfxIndexBufferFactory.h"

#include "compat/d3d9/d3d9.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>

namespace {
const char* const kSource = "graphics/gfxIndexBufferFactory";
}

gfxIndexBufferFactory* gfxIndexBufferFactory::s_instance = nullptr;

gfxIndexBufferFactory::gfxIndexBufferFactory(uint32_t budget) : m_budget(budget) { s_instance = this; }

gfxIndexBufferFactory::~gfxIndexBufferFactory()
{
    Shutdown();
    // Cleared only when it still points here, so destroying an older factory does not unregister
    // one constructed later.
    if (s_instance == this)
        s_instance = nullptr;
}

// Reads capacity and flags from the record, so both must be set beforehand. The buffer pointer is
// stored only on success.
int gfxIndexBufferFactory::CreateBuffer(gfxIndexBufferRecord& record)
{
    uint32_t flags = uint32_t(record.flags);
    IDirect3DDevice9* d3d = gfxBufferDevice(flags, kSource,
                                            "POOL_DEFALT Index Buffer created, evicting mgd.                               "
                                            "resources prior to allocation!");
    if (!d3d)
        return -1;
    // Computed in 64 bits because doubling a capacity of 2147483648 would wrap to 0 in 32 bits.
    uint64_t bytes = uint64_t(record.capacity) * 2;
    if (bytes > UINT32_MAX)
        return -1;
    IDirect3DIndexBuffer9* buffer = nullptr;
    if (FAILED(d3d->CreateIndexBuffer(UINT(bytes), gfxBufferUsage(flags, true), D3DFMT_INDEX16,
                                      D3DPOOL(gfxBufferPoolOf(flags)), &buffer, nullptr)) ||
        !buffer)
        return -1;
    record.buffer = buffer;
    return 0;
}

int gfxIndexBufferFactory::Allocate(gfxIndexBufferImpl* slice, uint32_t count, uint32_t flags,
                                    gfxIndexBufferRecord** record, uint32_t* start)
{
    if (count == 0)
        return -1;
    auto create = [&](gfxIndexBufferRecord& r, uint32_t capacity) {
        r.capacity = capacity;
        r.flags = int32_t(flags);
        return CreateBuffer(r);
    };
    // Dynamic and system-memory slices get a buffer of exactly their size, so
    // that appending regions never reach another slice's indices.
    const bool share = !(flags & (gfxBufferDynamic | gfxBufferSystemMemory));
    // With a budget of 50000, a shared request for 200 indices opens a buffer of 50000 when a new
    // one is needed, and one for 60000 opens a buffer of 60000. A dynamic request for 200 gets
    // 200.
    return m_pool.Allocate(flags, slice, count, share, share ? std::max(count, m_budget) : count, create, record,
                           start);
}

void gfxIndexBufferFactory::Free(gfxIndexBufferImpl* slice, gfxIndexBufferRecord* record, uint32_t start,
                                 uint32_t count)
{
    // The record's own flags select the pool group, so they must stay as they were at allocation.
    if (record)
        m_pool.FreeSlice(uint32_t(record->flags), slice, record, start, count);
}

// Direct3D 9 refuses to reset a device while default-pool resources still exist, so these buffers
// go first.
void gfxIndexBufferFactory::OnLostDevice() { m_pool.ReleaseDefaultPoolBuffers(); }

int gfxIndexBufferFactory::OnResetDevice()
{
    auto create = [this](gfxIndexBufferRecord& r) { return CreateBuffer(r); };
    auto restored = [](gfxIndexBufferImpl* s) {
        // A failed refill is only a warning and leaves the result alone; failing to recreate the
        // buffers makes the whole reset fail.
        if (s->RunRestoreCallback() < 0)
            COR_REPORT(kSource, corLevelWarning, "RestoreSurfaceCallback Failed on Index Buffer (%d indices)",
                       int(s->GetCount()));
    };
    if (m_pool.RestoreDefaultPoolBuffers(create, restored) < 0) {
        COR_REPORT(kSource, corLevelFatal, "Failed PostResoreDevice() on Index Buffers");
        return -1;
    }
    return 0;
}

void gfxIndexBufferFactory::Shutdown()
{
    m_pool.ReleaseAll([](gfxIndexBufferImpl* s) {
        COR_REPORT(kSource, corLevelWarning, "IBFactory Shutdown - Slice still allocated! (%d Indices)",
                   int(s->GetCount()));
    });
}
