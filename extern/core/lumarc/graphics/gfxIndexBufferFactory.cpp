#include "lumarc/graphics/gfxIndexBufferFactory.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxDevice.h"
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
    if (s_instance == this)
        s_instance = nullptr;
}

int gfxIndexBufferFactory::CreateBuffer(gfxIndexBufferRecord& record)
{
    gfxDevice* device = gfxDevice::Get();
    if (!device || !device->GetD3DDevice())
        return -1;
    IDirect3DDevice9* d3d = device->GetD3DDevice();
    uint32_t flags = uint32_t(record.flags);
    if (gfxBufferIsDefaultPool(flags) && !(flags & gfxBufferDynamic)) {
        COR_REPORT(kSource, corLevelInfo,
                   "POOL_DEFALT Index Buffer created, evicting mgd.                               "
                   "resources prior to allocation!");
        d3d->EvictManagedResources();
    }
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
    return m_pool.Allocate(flags, slice, count, true, std::max(count, m_budget), create, record, start);
}

void gfxIndexBufferFactory::Free(gfxIndexBufferImpl* slice, gfxIndexBufferRecord* record, uint32_t start,
                                 uint32_t count)
{
    if (!record)
        return;
    gfxIndexBufferRecord* emptied = nullptr;
    if (m_pool.Free(uint32_t(record->flags), slice, record, start, count, &emptied)) {
        if (emptied->buffer)
            emptied->buffer->Release();
        m_pool.m_records.Give(emptied);
    }
}

void gfxIndexBufferFactory::OnLostDevice()
{
    for (auto& [key, entries] : m_pool.m_map) {
        if (!gfxBufferIsDefaultPool(key))
            continue;
        for (auto& e : entries)
            if (e->record->buffer) {
                e->record->buffer->Release();
                e->record->buffer = nullptr;
            }
    }
}

int gfxIndexBufferFactory::OnResetDevice()
{
    for (auto& [key, entries] : m_pool.m_map) {
        if (!gfxBufferIsDefaultPool(key))
            continue;
        for (auto& e : entries) {
            if (!e->record->buffer && CreateBuffer(*e->record) < 0) {
                COR_REPORT(kSource, corLevelFatal, "Failed PostResoreDevice() on Index Buffers");
                return -1;
            }
            // A callback may free or allocate slices: walk a copy.
            std::vector<gfxIndexBufferImpl*> slices(e->slices.begin(), e->slices.end());
            for (gfxIndexBufferImpl* s : slices)
                if (s->RunRestoreCallback() < 0)
                    COR_REPORT(kSource, corLevelWarning, "RestoreSurfaceCallback Failed on Index Buffer (%d indices)",
                               int(s->GetCount()));
        }
    }
    return 0;
}

void gfxIndexBufferFactory::Shutdown()
{
    for (auto& [key, entries] : m_pool.m_map)
        for (auto& e : entries) {
            for (gfxIndexBufferImpl* s : e->slices) {
                COR_REPORT(kSource, corLevelWarning, "IBFactory Shutdown - Slice still allocated! (%d Indices)",
                           int(s->GetCount()));
                s->Detach();
            }
            if (e->record->buffer)
                e->record->buffer->Release();
            m_pool.m_records.Give(e->record);
            e->slices.clear();
            e->freeList.Clear();
        }
    m_pool.m_map.clear();
}
