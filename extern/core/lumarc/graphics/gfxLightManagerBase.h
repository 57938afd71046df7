#pragma once
// The light manager a scene renders with, and the one made current for the
// frame. The engine's own manager ('GLMG') also prepares the shadow-casting
// light the opaque group's shadowed-light pass adds.
#include <cstdint>
#include <vector>

#include "lumarc/graphics/gfxDevice.h"

class gfxLightImpl;
class gfxLightTriageBase;

class gfxLightManagerBase : public gfxDevice::Observer {
public:
    ~gfxLightManagerBase() override = default;
    virtual uint32_t GetTag() const = 0;
    // Refreshes a piece's light triage against this manager.
    virtual void UpdateTriage(gfxLightTriageBase* triage) { (void)triage; }
    virtual void Shutdown() {}
    // Told true when the manager becomes current, false when it stops being it.
    virtual void SetCurrent(bool current) { (void)current; }

    // The current manager, or none.
    static gfxLightManagerBase* GetCurrent() { return s_current; }
    // The previous manager is told false, then the new one true (a manager
    // current already is told both).
    static void MakeCurrent(gfxLightManagerBase* manager)
    {
        if (s_current)
            s_current->SetCurrent(false);
        if (manager)
            manager->SetCurrent(true);
        s_current = manager;
    }

private:
    static inline gfxLightManagerBase* s_current = nullptr;
};

class gfxLightManager : public gfxLightManagerBase {
public:
    static constexpr uint32_t kTag = 0x474C4D47u; // 'GLMG'
    gfxLightManager() = default;
    // Shuts down first.
    ~gfxLightManager() override;
    gfxLightManager(const gfxLightManager&) = delete;
    gfxLightManager& operator=(const gfxLightManager&) = delete;
    uint32_t GetTag() const override { return kTag; }

    // Takes a reference and gives the light the default intensity; 0.
    int AddLight(gfxLightImpl* light);
    // Counts a change on the light (so triages drop it), then lets it go.
    void RemoveLight(gfxLightImpl* light);
    bool HasLight(const gfxLightImpl* light) const;
    int GetLightCount() const { return int(m_lights.size()); }
    // The index is not checked.
    gfxLightImpl* GetLight(int index) const { return m_lights[size_t(index)]; }
    // In the order they were added.
    const std::vector<gfxLightImpl*>& GetLights() const { return m_lights; }
    // Lights still held are reported and let go.
    void Shutdown() override;

    // Prepares the frame's shadow-casting light (its slot in the global
    // effect); false when no such light is active.
    virtual bool ApplyActiveLight() { return false; }
    // The active light's kind slot (its index among the light types) and
    // the bit a triage uses to keep it out; -1 and 0 without one.
    virtual int GetActiveLightSlot() const { return -1; }
    virtual uint32_t GetActiveLightBit() const { return 0; }

private:
    float m_defaultIntensity = 1.0f;
    std::vector<gfxLightImpl*> m_lights; // one reference each
};
