/*
 * Gives vertex slices their place in a buffer through one factory that the rest of the engine
 * reaches with Get, which returns null once that factory is destroyed.
 */
#pragma once
// Shared Direct3D vertex buffers grouped by engine flags and vertex size
// (about 260000 bytes a buffer); dynamic and system-memory slices get
// buffers of their own.
#include "lumarc/graphics/gfxBufferPool.h"
#include "lumarc/graphics/gfxVertexBuffer.h"

class gfxVertexBufferFactory {
public:
    using Pool = gfxBufferPoolMap<gfxVertexBufferImpl, gfxVertexBufferRecord>;

    explicit gfxVertexBufferFactory(uint32_t budgetBytes);
    ~gfxVertexBufferFactory();
    static gfxVertexBufferFactory* Get() { return s_instance; }
    // The flags take the upper 16 bits and the vertex size the lower: flags 2 with 32-byte
    // vertices give 131104. Keys stay distinct while both values are below 65536.
    static uint32_t Key(uint32_t flags, uint32_t vertexSize) { return flags * 65536u + vertexSize; }

    int Allocate(gfxVertexBufferImpl* slice, uint32_t vertexSize, uint32_t count, uint32_t flags,
                 gfxVertexBufferRecord** record, uint32_t* start);
    // The start and count must be those of the run Allocate gave the slice.
    void Free(gfxVertexBufferImpl* slice, gfxVertexBufferRecord* record, uint32_t start, uint32_t count);
    void OnLostDevice();
    int OnResetDevice();
    void Shutdown();

    uint32_t GetBudget() const { return m_budget; }
    const Pool& GetPool() const { return m_pool; }

    gfxVertexBufferFactory(const gfxVertexBufferFactory&) = delete;
    gfxVertexBufferFactory& operator=(const gfxVertexBufferFactory&) = delete;

private:
    int CreateBuffer(gfxVertexBufferRecord& record);
    Pool m_pool;
    uint32_t m_budget;
    static gfxVertexBufferFactory* s_instance;
};
