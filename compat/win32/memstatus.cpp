/*
 * Fills a Windows-style memory record from Linux's sysinfo, letting an atomic override stand in
 * for the machine's RAM size.
 */
#include "compat/win32/memstatus.h"

#include "compat/win32/kernel.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>

namespace {
std::atomic<uint64_t> g_physicalOverride{0};
}

namespace mvcompat {

void SetPhysicalMemoryBytes(uint64_t bytes) { g_physicalOverride = bytes; }
uint64_t PhysicalMemoryBytes() { return g_physicalOverride; }

}  // namespace mvcompat

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status)
{
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return FALSE;
    // sysinfo counts in blocks of mem_unit bytes; a zero unit is taken as one byte.
    const DWORDLONG unit = info.mem_unit ? info.mem_unit : 1;
    status->ullTotalPhys = static_cast<DWORDLONG>(info.totalram) * unit;
    status->ullAvailPhys = (static_cast<DWORDLONG>(info.freeram) + info.bufferram) * unit;
    // Must come before the page-file sums and the load, which build on these two figures. With 6
    // GiB available and 4 configured, total and available both become 4 and the load is 0.
    if (const uint64_t configured = g_physicalOverride) {
        status->ullTotalPhys = configured;
        status->ullAvailPhys = std::min<DWORDLONG>(status->ullAvailPhys, configured);
    }
    status->ullTotalPageFile = status->ullTotalPhys + static_cast<DWORDLONG>(info.totalswap) * unit;
    status->ullAvailPageFile = status->ullAvailPhys + static_cast<DWORDLONG>(info.freeswap) * unit;
    status->ullTotalVirtual = DWORDLONG{1} << 47;
    status->ullAvailVirtual = status->ullTotalVirtual;
    status->ullAvailExtendedVirtual = 0;
    // With 8 GiB in total and 2 available this gives 100 - 25 = 75. A zero total would otherwise
    // divide by zero.
    status->dwMemoryLoad = status->ullTotalPhys
                               ? static_cast<DWORD>(100 - status->ullAvailPhys * 100 / status->ullTotalPhys)
                               : 0;
    return TRUE;
}
