#include "lumarc/graphics/gfxStatsMonitor.h"

#include <cstring>

gfxStatsMonitor* gfxStatsMonitor::s_instance = nullptr;

gfxStatsMonitor::gfxStatsMonitor()
{
    s_instance = this;
}

gfxStatsMonitor::~gfxStatsMonitor()
{
    if (s_instance == this)
        s_instance = nullptr;
}

int32_t gfxStatsMonitor::GetCounter(int group, int counter) const
{
    if (counter < 0 || counter >= kCounters || group < 0 || group > kGroups)
        return 0;
    if (group < kGroups)
        return m_counters[group][counter];
    // Unsigned sum: four large counters wrap instead of overflowing.
    uint32_t sum = 0;
    for (int g = 0; g < kGroups; ++g)
        sum += uint32_t(m_counters[g][counter]);
    return int32_t(sum);
}

void gfxStatsMonitor::SetCounter(int group, int counter, int32_t value)
{
    if (group >= 0 && group < kGroups && counter >= 0 && counter < kCounters)
        m_counters[group][counter] = value;
}

void gfxStatsMonitor::Reset()
{
    std::memset(m_counters, 0, sizeof m_counters);
}
