#pragma once
// The system memory figures, from sysinfo.
#include "compat/win32/wintypes.h"

struct MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
};

// dwLength must be set to the record's size. Page-file figures are RAM plus
// swap; the virtual figures are those of a 64-bit user address space.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

namespace mvcompat {

// The total physical memory GlobalMemoryStatusEx reports, in bytes, in place
// of the machine's (0: the machine's own). Available figures are capped to it.
void SetPhysicalMemoryBytes(uint64_t bytes);
uint64_t PhysicalMemoryBytes();

}  // namespace mvcompat
