// Run-time choice of the eight-pixel lanes. Built for every x86-64
// processor: only raster_avx2.cpp is built for AVX2.
#include "compat/d3d9/raster_wide.h"
#include "compat/d3d9/refdevice.h"

#include <atomic>

namespace mvd3d9 {
namespace {

bool ProcessorRunsWideLanes() {
#if defined(__x86_64__) || defined(__i386__)
    if (!kWideLanesBuilt) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

std::atomic<bool> gWideAllowed{true};

} // namespace

bool WideLanesAvailable() {
    static const bool runs = ProcessorRunsWideLanes();
    return runs && gWideAllowed.load(std::memory_order_relaxed);
}

void SetWidePixelLanes(bool allowed) { gWideAllowed.store(allowed, std::memory_order_relaxed); }

} // namespace mvd3d9
