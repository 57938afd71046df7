/*
 * Hands out light indices and, at each Apply, swaps the enabled set for the lights listed through
 * EnableNext since the previous Apply.
 */
#include "lumarc/graphics/gfxDeviceLightSet.h"

#include "compat/d3d9/d3d9.h"

gfxDeviceLightSet* gfxDeviceLightSet::s_instance = nullptr;

gfxDeviceLightSet::gfxDeviceLightSet() { s_instance = this; }

gfxDeviceLightSet::~gfxDeviceLightSet()
{
    // A newer instance may have taken the slot.
    if (s_instance == this)
        s_instance = nullptr;
}

uint32_t gfxDeviceLightSet::AllocateIndex()
{
    if (!m_freed.empty()) {
        uint32_t index = m_freed.back();
        m_freed.pop_back();
        return index;
    }
    return m_nextIndex++;
}

void gfxDeviceLightSet::FreeIndex(IDirect3DDevice9* device, uint32_t index)
{
    m_freed.push_back(index);
    if (device)
        device->LightEnable(index, FALSE);
}

void gfxDeviceLightSet::EnableNext(uint32_t index)
{
    if (m_nextCount < kMaxEnabled)
        m_next[m_nextCount++] = index;
}

void gfxDeviceLightSet::Apply(IDirect3DDevice9* device)
{
    // Disabling comes first so that a light in both sets ends up on: with 0, 1 enabled and 1, 2
    // listed, light 1 goes off, then on again.
    for (int i = 0; i < m_enabledCount; ++i)
        device->LightEnable(m_enabled[i], FALSE);
    for (int i = 0; i < m_nextCount; ++i) {
        device->LightEnable(m_next[i], TRUE);
        m_enabled[i] = m_next[i];
    }
    m_enabledCount = m_nextCount;
    m_nextCount = 0;
}
