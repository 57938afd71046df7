/*
 * Holds the pooling code that does not depend on the slice type: the free list, the translation of
 * engine buffer flags to Direct3D ones, and the device lookup. The free list stays sorted by
 * start, which the binary search in Give relies on and Take preserves.
 */
#include "lumarc/graphics/gfxBufferPool.h"

#include <algorithm>

int64_t gfxBufferFreeList::Take(uint32_t count)
{
    for (size_t i = 0; i < m_runs.size(); ++i) {
        gfxBufferRun& r = m_runs[i];
        if (r.count < count)
            continue;
        // Copied out because erasing invalidates r. With runs {0,4} and {10,8}, taking 6 returns
        // 10 and leaves {0,4} and {16,2}.
        uint32_t start = r.start;
        if (r.count == count)
            m_runs.erase(m_runs.begin() + ptrdiff_t(i));
        else {
            r.start += count;
            r.count -= count;
        }
        return start;
    }
    return -1;
}

void gfxBufferFreeList::Give(uint32_t start, uint32_t count)
{
    auto next = std::lower_bound(m_runs.begin(), m_runs.end(), start,
                                 [](const gfxBufferRun& r, uint32_t s) { return r.start < s; });
    // With runs {0,4} and {10,6}, giving back {4,6} makes the second {4,12}; the first stays
    // separate although it now touches it.
    if (next != m_runs.end() && next->start == start + count) {
        next->start = start;
        next->count += count;
        return;
    }
    if (next != m_runs.begin()) {
        auto prev = next - 1;
        if (prev->start + prev->count == start) {
            prev->count += count;
            return;
        }
    }
    m_runs.insert(next, gfxBufferRun{start, count});
}

#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/core/corErrorHandler.h"

uint32_t gfxBufferUsage(uint32_t flags, bool indexBuffer)
{
    uint32_t usage = 0;
    if (flags & gfxBufferDynamic) usage |= D3DUSAGE_DYNAMIC;
    if (flags & gfxBufferWriteOnly) usage |= D3DUSAGE_WRITEONLY;
    if (flags & gfxBufferDoNotClip) usage |= D3DUSAGE_DONOTCLIP;
    if (flags & gfxBufferSoftwareProcessing) usage |= D3DUSAGE_SOFTWAREPROCESSING;
    if (flags & gfxBufferPoints) usage |= D3DUSAGE_POINTS;
    // Patch flags on a vertex buffer are ignored.
    if (indexBuffer && (flags & gfxBufferRTPatches)) usage |= D3DUSAGE_RTPATCHES;
    if (indexBuffer && (flags & gfxBufferNPatches)) usage |= D3DUSAGE_NPATCHES;
    return usage;
}

int gfxBufferPoolOf(uint32_t flags)
{
    // System memory wins when both pool flags are set.
    if (flags & gfxBufferSystemMemory) return D3DPOOL_SYSTEMMEM;
    if (flags & gfxBufferManaged) return D3DPOOL_MANAGED;
    return D3DPOOL_DEFAULT;
}

#include "lumarc/graphics/gfxStreamState.h"

gfxStreamState& gfxStreamState::Get()
{
    static gfxStreamState state;
    return state;
}

IDirect3DDevice9* gfxBufferDevice(uint32_t flags, const char* source, const char* report)
{
    gfxDevice* device = gfxDevice::Get();
    IDirect3DDevice9* d3d = device ? device->GetD3DDevice() : nullptr;
    if (d3d && gfxBufferIsDefaultPool(flags) && !(flags & gfxBufferDynamic)) {
        COR_REPORT(source, corLevelInfo, "%s", report);
        d3d->EvictManagedResources();
    }
    return d3d;
}
