/*
 * Holds a table of counters and one device query whose lifetime follows the device's. The
 * constructor registers m_watch with the device, and the watch's callbacks release, recreate or
 * abandon the query as the device changes state.
 */
#include "lumarc/graphics/gfxStatsMonitor.h"

#include "compat/d3d9/d3d9.h"

#include <cstring>

gfxStatsMonitor* gfxStatsMonitor::s_instance = nullptr;

gfxStatsMonitor::gfxStatsMonitor()
{
    s_instance = this;
    m_device = gfxDevice::Get();
    if (m_device) {
        m_device->AddObserver(&m_watch);
        CreateQuery();
    }
}

gfxStatsMonitor::~gfxStatsMonitor()
{
    ReleaseQuery();
    if (m_device)
        m_device->RemoveObserver(&m_watch);
    // A monitor constructed later may have taken over the instance pointer, so only the current
    // holder clears it.
    if (s_instance == this)
        s_instance = nullptr;
}

void gfxStatsMonitor::CreateQuery()
{
    // Releasing first lets the constructor and the reset callback share this method without
    // leaking a query.
    ReleaseQuery();
    IDirect3DDevice9* d3d = m_device ? m_device->GetD3DDevice() : nullptr;
    if (d3d && FAILED(d3d->CreateQuery(D3DQUERYTYPE_RESOURCEMANAGER, &m_resourceQuery)))
        m_resourceQuery = nullptr;
}

void gfxStatsMonitor::ReleaseQuery()
{
    if (m_resourceQuery)
        m_resourceQuery->Release();
    m_resourceQuery = nullptr;
}

void gfxStatsMonitor::DeviceWatch::OnDestroyDevice()
{
    m_owner.ReleaseQuery();
    // With the pointer cleared, the destructor does not call RemoveObserver on a destroyed device.
    m_owner.m_device = nullptr;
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
