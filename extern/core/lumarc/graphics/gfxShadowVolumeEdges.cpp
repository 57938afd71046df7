/*
 * Finds the open edges of a triangle mesh and folds together vertices whose positions nearly
 * coincide. The three RemoveRedundantVertices overloads check their vertex layout, lock the data
 * and describe it as streams of position offsets; the shared Merge then rewrites the indices and
 * writes a marker word in the first stream's vertices. CountOpenEdges stands apart: it changes
 * neither buffer, welds by exact bytes instead of a tolerance, and feeds each triangle's edges to
 * ToggleEdge, whose set holds whatever stayed unpaired.
 */
#include "lumarc/graphics/gfxShadowVolume.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxBufferLock.h"
#include "lumarc/graphics/gfxFirst.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxKDTree.h"
#include "lumarc/graphics/gfxRenderSettings.h"
#include "lumarc/graphics/gfxVertexBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <memory>
#include <unordered_map>

namespace {

template <class Slice, class T>
using Locked = gfxSliceLock<Slice, T>;

// The tolerance is relative to the larger magnitude, so it widens away from the origin: at 0.0001,
// 200 and 200.01 match because 0.01 is under 0.02. The absolute floor lets values around zero
// match, where the relative bound shrinks to almost nothing.
bool Close(float p, float q, float tolerance)
{
    const float d = std::fabs(p - q);
    return d <= 0.000001f || d <= tolerance * std::max(std::fabs(p), std::fabs(q));
}

struct Stream {
    uint8_t* data;
    uint32_t stride;
    std::vector<uint32_t> offsets; // of the compared float3 positions
};

// The shared steps of the three layouts over locked vertex data.
int Merge(std::vector<Stream>& streams, uint32_t count, uint32_t markerOffset, gfxIndexBuffer& indices)
{
    gfxIndexBufferImpl* ib = indices.Get();
    if (!ib || ib->GetCount() == 0)
        return 1;
    const uint32_t indexCount = ib->GetCount();
    std::vector<uint16_t> kept;
    {
        Locked<gfxIndexBufferImpl, uint16_t> list(ib, 0);
        if (!list.data)
            return 1;
        uint8_t* base = streams[0].data;
        const uint32_t stride = streams[0].stride;
        auto marker = [&](uint32_t v) { return base + size_t(v) * stride + markerOffset; };
        const uint32_t zero = 0, used = 255;
        // Clearing every marker before setting the used ones means a vertex no index names stays
        // 0, and the pair search below skips it.
        for (uint32_t v = 0; v < count; ++v)
            std::memcpy(marker(v), &zero, 4);
        for (uint32_t i = 0; i < indexCount; ++i)
            if (list.data[i] < count)
                std::memcpy(marker(list.data[i]), &used, 4);
        // The setting is squared before it reaches Close, so a setting of 0.01 compares at 0.0001.
        const float t = gfxRenderSettings::Get().VertexMergeTolerance * gfxRenderSettings::Get().VertexMergeTolerance;
        auto equal = [&](uint32_t a, uint32_t b) {
            for (const Stream& s : streams)
                for (uint32_t offset : s.offsets) {
                    float pa[3], pb[3];
                    std::memcpy(pa, s.data + size_t(a) * s.stride + offset, 12);
                    std::memcpy(pb, s.data + size_t(b) * s.stride + offset, 12);
                    for (int k = 0; k < 3; ++k)
                        if (!Close(pa[k], pb[k], t))
                            return false;
                }
            return true;
        };
        std::vector<uint32_t> redirect(count);
        for (uint32_t v = 0; v < count; ++v)
            redirect[v] = v;
        // Clearing a copy's marker keeps it from being matched again or becoming a target itself,
        // so every redirect is a single step to a surviving vertex. Later vertices are compared
        // with that survivor, not with its copies, so small differences do not chain. The search
        // is quadratic in the used vertices.
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t mi;
            std::memcpy(&mi, marker(i), 4);
            if (!mi)
                continue;
            for (uint32_t j = i + 1; j < count; ++j) {
                uint32_t mj;
                std::memcpy(&mj, marker(j), 4);
                if (mj && equal(i, j)) {
                    std::memcpy(marker(j), &zero, 4);
                    redirect[j] = i;
                }
            }
        }
        // This writes into the locked buffer itself, so the redirected indices remain there even
        // when no replacement is made below.
        for (uint32_t i = 0; i < indexCount; ++i)
            if (list.data[i] < count)
                list.data[i] = uint16_t(redirect[list.data[i]]);
        for (uint32_t i = 0; i + 2 < indexCount; i += 3) {
            const uint16_t a = list.data[i], b = list.data[i + 1], c = list.data[i + 2];
            if (a != b && b != c && a != c)
                kept.insert(kept.end(), {a, b, c});
        }
        if (kept.empty())
            return 1;
        // Nothing collapsed, so the indices rewritten in place already are the result.
        if (kept.size() == size_t(indexCount))
            return 0;
    }
    // Built after the block that holds the index lock has ended; `indices` is reassigned only once
    // the new buffer is created and filled.
    gfxIndexBuffer replacement;
    if (replacement.Create(uint32_t(kept.size()), gfxBufferSystemMemory, nullptr) < 0 ||
        replacement.SetData(kept.data(), uint32_t(kept.size())) < 0)
        return 1;
    indices = replacement;
    return 0;
}

} // namespace

// Two triangles that run an edge in opposite directions cancel: (1, 2) stores 2→1, and a later (2,
// 1) finds and erases it. Running it twice in the same direction still stores one entry, because
// this is a set and not a counter.
void gfxShadowVolume::ToggleEdge(EdgeSet& edges, uint16_t a, uint16_t b)
{
    const uint32_t key = uint32_t(a) << 16 | b;
    if (!edges.erase(key))
        edges.insert(uint32_t(b) << 16 | a);
}

// A result of 0 covers both a closed mesh and input that cannot be read, such as an empty buffer
// or a failed lock.
int gfxShadowVolume::CountOpenEdges(gfxVertexBufferImpl* vertices, gfxIndexBufferImpl* indices, int primitiveType)
{
    if (!vertices || vertices->GetCount() == 0)
        return 0;
    int s0, s1, s2;
    if (GetTriangleVertexSteps(primitiveType, &s0, &s1, &s2) < 0)
        return 0;
    const D3DVERTEXELEMENT9* e = vertices->GetDeclaration().FindElement(0, D3DDECLUSAGE_POSITION);
    const uint32_t offset = e ? e->Offset : 0;
    const uint32_t stride = vertices->GetStride();
    const uint32_t count = vertices->GetCount();
    // The weld reads twelve bytes at this offset, which must lie inside one vertex.
    if (offset + 12 > stride)
        return 0;
    Locked<gfxVertexBufferImpl, uint8_t> v(vertices, D3DLOCK_READONLY);
    if (!v.data)
        return 0;
    Locked<gfxIndexBufferImpl, uint16_t> list(indices, D3DLOCK_READONLY);
    if (indices && indices->GetCount() && !list.data)
        return 0;
    // Welded to the first vertex holding the same twelve bytes.
    std::unordered_map<std::string, uint16_t> first;
    // Equality is bitwise, so 0.0 and -0.0 do not weld; emplace leaves an existing entry alone,
    // which makes the lowest index the representative.
    std::vector<uint16_t> weld(count);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string key(reinterpret_cast<const char*>(v.data + size_t(i) * stride + offset), 12);
        weld[i] = first.emplace(key, uint16_t(i)).first->second;
    }
    const uint32_t entries = indices ? indices->GetCount() : count;
    const uint32_t triangles = gfxTriangleCount(primitiveType, entries);
    EdgeSet edges;
    for (uint32_t t = 0; t < triangles; ++t) {
        // With steps of 3, triangle 2 reads entries 6, 7 and 8; in a strip with steps of 1,
        // triangle 1 reads 1, 2, 3 and the swap makes it 2, 1, 3.
        size_t entry[3] = {size_t(t) * size_t(s0), size_t(t) * size_t(s1) + 1, size_t(t) * size_t(s2) + 2};
        if (primitiveType == D3DPT_TRIANGLESTRIP && (t & 1))
            std::swap(entry[0], entry[1]);
        uint32_t corner[3];
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            // Without index data the entry number is itself the vertex.
            corner[k] = list.data ? list.data[entry[k]] : uint32_t(entry[k]);
            inside = inside && corner[k] < count;
        }
        if (!inside)
            continue;
        const uint16_t i0 = weld[corner[0]], i1 = weld[corner[1]], i2 = weld[corner[2]];
        // Passed end first, so that ToggleEdge's reversal stores edges in the triangle's own
        // direction: 0, 1, 2 leaves 0→1, 1→2 and 2→0. A neighbour 2, 1, 3 then erases 1→2, and
        // four edges stay open.
        ToggleEdge(edges, i1, i0);
        ToggleEdge(edges, i2, i1);
        ToggleEdge(edges, i0, i2);
    }
    return int(edges.size());
}

int gfxShadowVolume::RemoveRedundantVertices(gfxVertexBufferImpl* vertices, gfxIndexBuffer& indices,
                                             const std::vector<gfxVertexBufferImpl*>& others)
{
    if (!vertices || vertices->GetStride() != 16)
        return 1;
    const uint32_t count = vertices->GetCount();
    Locked<gfxVertexBufferImpl, uint8_t> v(vertices, 0);
    if (!v.data)
        return 1;
    std::vector<Stream> streams = {{v.data, 16, {0}}};
    // The locks must outlive the Merge call, since the streams hold bare pointers into them.
    std::vector<std::unique_ptr<Locked<gfxVertexBufferImpl, uint8_t>>> locks;
    for (gfxVertexBufferImpl* o : others) {
        // Merge reads the first `count` vertices of every stream, so a shorter one is refused.
        // Only the first stream receives markers, hence the read-only locks here.
        if (!o || o->GetStride() != 16 || o->GetCount() < count)
            return 1;
        locks.push_back(std::make_unique<Locked<gfxVertexBufferImpl, uint8_t>>(o, D3DLOCK_READONLY));
        if (!locks.back()->data)
            return 1;
        streams.push_back({locks.back()->data, 16, {0}});
    }
    return Merge(streams, count, 12, indices);
}

int gfxShadowVolume::RemoveRedundantVertices(gfxVertexBufferImpl* vertices, gfxIndexBuffer& indices, int positions)
{
    // Seven float3 positions fit before the marker at byte 84.
    if (!vertices || vertices->GetStride() != 96 || positions < 1 || positions > 7)
        return 1;
    Locked<gfxVertexBufferImpl, uint8_t> v(vertices, 0);
    if (!v.data)
        return 1;
    // All positions sit in one vertex, so this is one stream with several offsets: three positions
    // give 0, 12 and 24.
    std::vector<Stream> streams = {{v.data, 96, {}}};
    for (int p = 0; p < positions; ++p)
        streams[0].offsets.push_back(uint32_t(p) * 12);
    return Merge(streams, vertices->GetCount(), 84, indices);
}

int gfxShadowVolume::RemoveRedundantVertices(gfxVertexBufferImpl* vertices, gfxIndexBuffer& indices)
{
    if (!vertices || vertices->GetStride() != 28)
        return 1;
    Locked<gfxVertexBufferImpl, uint8_t> v(vertices, 0);
    if (!v.data)
        return 1;
    std::vector<Stream> streams = {{v.data, 28, {0}}};
    return Merge(streams, vertices->GetCount(), 20, indices);
}
