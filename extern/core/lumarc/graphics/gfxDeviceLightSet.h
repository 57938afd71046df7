#pragma once
// The fixed-function light indices of the device: free indices for reuse,
// the lights enabled last and those to enable next.
#include <cstdint>
#include <vector>

struct IDirect3DDevice9;

class gfxDeviceLightSet {
public:
    enum { kMaxEnabled = 8 };
    gfxDeviceLightSet();
    ~gfxDeviceLightSet();
    static gfxDeviceLightSet* Get() { return s_instance; }

    // The most recently freed index, else the next never-used one.
    uint32_t AllocateIndex();
    // Returns the index for reuse and disables that light on the device.
    void FreeIndex(IDirect3DDevice9* device, uint32_t index);
    // Lists a light for the next Apply (ignored when eight are listed).
    void EnableNext(uint32_t index);
    // Disables the lights enabled last time, enables the listed ones and
    // makes them the enabled ones.
    void Apply(IDirect3DDevice9* device);

    int GetEnabledCount() const { return m_enabledCount; }
    uint32_t GetEnabled(int i) const { return m_enabled[i]; }

    gfxDeviceLightSet(const gfxDeviceLightSet&) = delete;
    gfxDeviceLightSet& operator=(const gfxDeviceLightSet&) = delete;

private:
    std::vector<uint32_t> m_freed;
    uint32_t m_nextIndex = 0;
    int m_enabledCount = 0;
    uint32_t m_enabled[kMaxEnabled] = {};
    int m_nextCount = 0;
    uint32_t m_next[kMaxEnabled] = {};
    static gfxDeviceLightSet* s_instance;
};
