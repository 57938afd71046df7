/*
 * Supplies the library's time in microseconds or seconds from a replaceable source, by default the
 * system's monotonic clock.
 */
#include "vorrak/net/netClock.h"

#include <ctime>

namespace {

uint64_t Monotonic(void*)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

netClockSource g_source = &Monotonic;
void* g_user = nullptr;

}  // namespace

// Null restores the default, and null is returned for it, so the result can be passed back later
// with its user pointer.
netClockSource netSetClockSource(netClockSource source, void* user)
{
    netClockSource previous = g_source;
    g_source = source ? source : &Monotonic;
    g_user = source ? user : nullptr;
    return previous == &Monotonic ? nullptr : previous;
}

uint64_t netNowMicroseconds()
{
    return g_source(g_user);
}

double netNowSeconds()
{
    return double(netNowMicroseconds()) * 1e-6;
}
