/*
 * Checks the video and physical memory totals that the compat layer reports through DirectDraw and
 * GlobalMemoryStatusEx. Both totals can be set through mvcompat setters whose values outlast a
 * call, and passing 0 clears them. The video cases set a total, then read it back through a fresh
 * DirectDraw object; the physical ones compare the status with sysinfo or with a configured
 * figure.
 */
#include "compat/ddraw/ddraw.h"
#include "compat/win32/memstatus.h"

#include <gtest/gtest.h>

#include <sys/sysinfo.h>

namespace {

// The hardware check's rounding of the reported total.
DWORD CheckMegabytes(DWORD total)
{
    // Rounds whole millions to the nearest multiple of 128: 65 to 192 give 128, 64 or less gives
    // 0. A saturated 4294967295 gives 4294 + 63 = 4357, and 34 * 128 = 4352.
    return (total / 1000000 + 63) / 128 * 128;
}

class VideoMemory : public testing::Test {
protected:
    // Clears the total even after a failed assertion, so the unconfigured case holds in any order.
    void TearDown() override { mvcompat::SetVideoMemoryBytes(0); }
    HRESULT Query(DWORD* total)
    {
        IDirectDraw* dd = nullptr;
        EXPECT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), DD_OK);
        IDirectDraw7* dd7 = nullptr;
        EXPECT_EQ(dd->QueryInterface(IID_IDirectDraw7, reinterpret_cast<void**>(&dd7)), S_OK);
        DDSCAPS2 caps{DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM, 0, 0, 0};
        HRESULT hr = dd7->GetAvailableVidMem(&caps, total, nullptr);
        // Both interfaces share one reference count, so this release leaves 1 and the next 0.
        EXPECT_EQ(dd7->Release(), 1u);
        EXPECT_EQ(dd->Release(), 0u);
        return hr;
    }
};

TEST_F(VideoMemory, ConfiguredTotalsAndTheCheckRounding)
{
    struct Case {
        uint64_t bytes;
        DWORD megabytes;
        // Above 4 GiB the 32-bit total saturates.
    } cases[] = {{262000000, 256}, {134000000, 128}, {67000000, 128}, {uint64_t{8} << 30, 4352}};
    for (const Case& c : cases) {
        mvcompat::SetVideoMemoryBytes(c.bytes);
        DWORD total = 0;
        ASSERT_EQ(Query(&total), DD_OK);
        EXPECT_EQ(CheckMegabytes(total), c.megabytes) << c.bytes;
    }
}

TEST_F(VideoMemory, UnconfiguredFailsSoTheFigureStaysUnknown)
{
    // A sentinel: the failed query must leave the caller's value untouched.
    DWORD total = 12345;
    EXPECT_EQ(Query(&total), DDERR_NODIRECTDRAWHW);
    EXPECT_EQ(total, 12345u);
    GUID other{1, 2, 3, {0}};
    IDirectDraw* dd = nullptr;
    EXPECT_EQ(DirectDrawCreate(&other, &dd, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(dd, nullptr);
}

TEST(MemoryStatus, TotalFromSysinfoAndLengthChecked)
{
    MEMORYSTATUSEX status{};
    // dwLength is still zero here, so the call must refuse.
    EXPECT_FALSE(GlobalMemoryStatusEx(&status));
    status.dwLength = sizeof status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    struct sysinfo info {};
    ASSERT_EQ(sysinfo(&info), 0);
    // sysinfo counts memory in units of mem_unit bytes; the cast widens before multiplying.
    EXPECT_EQ(status.ullTotalPhys, static_cast<DWORDLONG>(info.totalram) * info.mem_unit);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);
    EXPECT_GT(status.ullTotalPhys / 1048576, 0u);
}

TEST(MemoryStatus, ConfiguredTotalReplacesTheMachinesUntilCleared)
{
    MEMORYSTATUSEX machine{};
    machine.dwLength = sizeof machine;
    ASSERT_TRUE(GlobalMemoryStatusEx(&machine));
    mvcompat::SetPhysicalMemoryBytes(450ull * 1048576);
    EXPECT_EQ(mvcompat::PhysicalMemoryBytes(), 450ull * 1048576);
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(status.ullTotalPhys, 450ull * 1048576);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);
    mvcompat::SetPhysicalMemoryBytes(0);
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(status.ullTotalPhys, machine.ullTotalPhys);
}

}  // namespace
