#pragma once
// The frame's render counters in four groups (0 the scene, 1 the user
// interface, 2 and 3 further passes). Constructing it makes it the
// process-wide instance; none exists while the monitor is not active.
#include <cstdint>

class gfxStatsMonitor {
public:
    static constexpr int kGroups = 4;
    static constexpr int kCounters = 19;
    // Counter indices within a group.
    enum : int {
        eShaderChanges = 0,
        eShaderInstanceChanges = 2,
        eTextureChanges = 10,
        eTextureWorkingSetMB = 12,
        eTriangles = 13,
        eDrawCalls = 16,
    };

    gfxStatsMonitor();
    ~gfxStatsMonitor();

    static gfxStatsMonitor* GetInstance() { return s_instance; }

    // Groups 0 to 3, or 4 for the sum over them; 0 outside the table.
    int32_t GetCounter(int group, int counter) const;
    void SetCounter(int group, int counter, int32_t value);
    // Zeroes this frame's counters.
    void Reset();

    gfxStatsMonitor(const gfxStatsMonitor&) = delete;
    gfxStatsMonitor& operator=(const gfxStatsMonitor&) = delete;

private:
    int32_t m_counters[kGroups][kCounters] = {};
    static gfxStatsMonitor* s_instance;
};
