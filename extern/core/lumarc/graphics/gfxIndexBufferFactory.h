/*
 * Gives index slices a single point to allocate from and return to, reached through the static
 * Get. The most recently constructed factory is the one Get returns, and it is null when none is
 * registered, which slices must test for.
 */
#pragma once
// Shared Direct3D index buffers grouped by engine flags; every index slice
// is pooled (50000 indices a buffer by default).
#include "lumarc/graphics/gfxBufferPool.h"
#include "lumarc/graphics/gfxIndexBuffer.h"

class gfxIndexBufferFactory {
public:
    using Pool = gfxBufferPoolMap<gfxIndexBufferImpl, gfxIndexBufferRecord>;

    explicit gfxIndexBufferFactory(uint32_t budget);
    ~gfxIndexBufferFactory();
    static gfxIndexBufferFactory* Get() { return s_instance; }

    int Allocate(gfxIndexBufferImpl* slice, uint32_t count, uint32_t flags, gfxIndexBufferRecord** record,
                 uint32_t* start);
    void Free(gfxIndexBufferImpl* slice, gfxIndexBufferRecord* record, uint32_t start, uint32_t count);
    void OnLostDevice();
    int OnResetDevice();
    void Shutdown();

    uint32_t GetBudget() const { return m_budget; }
    const Pool& GetPool() const { return m_pool; }

    gfxIndexBufferFactory(const gfxIndexBufferFactory&) = delete;
    gfxIndexBufferFactory& operator=(const gfxIndexBufferFactory&) = delete;

private:
    int CreateBuffer(gfxIndexBufferRecord& record);
    Pool m_pool;
    // Counted in indices, not bytes: the least capacity of a new shared buffer.
    uint32_t m_budget;
    // Not an owning pointer; the constructor sets it and the destructor clears it.
    static gfxIndexBufferFactory* s_instance;
};
