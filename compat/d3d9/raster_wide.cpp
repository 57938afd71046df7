// Run-time choice of the pixel lanes. Built for every x86-64 processor:
// only raster_avx2.cpp is built for AVX2 and raster_avx512.cpp for AVX-512.
#include "compat/d3d9/raster_wide.h"
#include "compat/d3d9/refdevice.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace mvd3d9 {
namespace {

// The widest lanes the processor runs of those built.
unsigned ProcessorLanes() {
#if defined(__x86_64__) || defined(__i386__)
    if (!kWideLanesBuilt) return 4;
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) return 4;
    if (kLanes16Built && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return 16;
    return 8;
#else
    return 4;
#endif
}

unsigned Capped(unsigned widest) {
    static const unsigned runs = ProcessorLanes();
    return widest >= 16 ? runs : widest >= 8 ? (runs < 8 ? runs : 8) : 4;
}

// The start-up choice: the widest the processor runs, or fewer if the
// environment asks (a value other than 4, 8 or 16 is ignored).
unsigned StartLanes() {
    const char* asked = std::getenv("MV_D3D9_PIXEL_LANES");
    if (asked && (!std::strcmp(asked, "4") || !std::strcmp(asked, "8") || !std::strcmp(asked, "16")))
        return Capped(unsigned(std::atoi(asked)));
    return Capped(16);
}

std::atomic<unsigned>& Lanes() {
    static std::atomic<unsigned> lanes{StartLanes()};
    return lanes;
}

} // namespace

bool WideLanesAvailable() { return Lanes().load(std::memory_order_relaxed) >= 8; }
bool Lanes16Available() { return Lanes().load(std::memory_order_relaxed) == 16; }

void SetWidePixelLanes(bool allowed) { Lanes().store(allowed ? StartLanes() : 4, std::memory_order_relaxed); }
void SetPixelLanes(unsigned widest) { Lanes().store(Capped(widest), std::memory_order_relaxed); }
unsigned PixelLanes() { return Lanes().load(std::memory_order_relaxed); }

} // namespace mvd3d9
