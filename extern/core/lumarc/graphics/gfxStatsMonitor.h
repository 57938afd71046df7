#pragma once
// The frame's render counters in four groups (0 the scene, 1 the user
// interface, 2 and 3 further passes). Constructing it makes it the
// process-wide instance; none exists while the monitor is not active. It
// keeps a resource-manager query on the engine device when the device
// grants one (only the debug runtime does): released before a reset, asked
// for again after it, released with the device.
#include "lumarc/graphics/gfxDevice.h"

#include <cstdint>

struct IDirect3DQuery9;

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
    // Null when the device refused it (or there is no device).
    IDirect3DQuery9* GetResourceQuery() const { return m_resourceQuery; }

    gfxStatsMonitor(const gfxStatsMonitor&) = delete;
    gfxStatsMonitor& operator=(const gfxStatsMonitor&) = delete;

private:
    class DeviceWatch : public gfxDevice::Observer {
    public:
        explicit DeviceWatch(gfxStatsMonitor& owner) : m_owner(owner) {}
        void OnLostDevice() override { m_owner.ReleaseQuery(); }
        void OnResetDevice() override { m_owner.CreateQuery(); }
        void OnDestroyDevice() override;

    private:
        gfxStatsMonitor& m_owner;
    };
    void CreateQuery();
    void ReleaseQuery();

    int32_t m_counters[kGroups][kCounters] = {};
    IDirect3DQuery9* m_resourceQuery = nullptr;
    gfxDevice* m_device = nullptr;
    DeviceWatch m_watch{*this};
    static gfxStatsMonitor* s_instance;
};
