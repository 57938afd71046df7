#pragma once
// The light manager a scene renders with, and the one made current for the
// frame. The engine's own manager ('GLMG') also prepares the shadow-casting
// light the opaque group's shadowed-light pass adds.
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "lumarc/graphics/gfxDevice.h"

class gfxLightImpl;
class gfxLightTriageBase;
class gfxLightTriageRecord;

class gfxLightManagerBase : public gfxDevice::Observer {
public:
    enum { kMaxKinds = 4 };
    // Observes the device (its loss and reset).
    gfxLightManagerBase();
    // Stops observing; a manager still current stops being it.
    ~gfxLightManagerBase() override;
    gfxLightManagerBase(const gfxLightManagerBase&) = delete;
    gfxLightManagerBase& operator=(const gfxLightManagerBase&) = delete;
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

    // The count last set in each kind's count parameter of the global
    // lighting effect (process-wide, 0 at start): `SetLightCount` sets the
    // parameter only when it differs, `ForceLightCount` always.
    static int GetLightCountSet(int kind);
    static void SetLightCount(int kind, int count);
    static void ForceLightCount(int kind, int count);
    // Forgets the counts set (-1), so the next pass sets them again
    // whatever they are.
    static void ResetLightCounts();

private:
    static inline gfxLightManagerBase* s_current = nullptr;
};

class gfxLightManager : public gfxLightManagerBase {
public:
    static constexpr uint32_t kTag = 0x474C4D47u; // 'GLMG'
    gfxLightManager();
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
    // The active light let go, every triage record detached; lights still
    // held are reported and let go.
    void Shutdown() override;
    // Lets the triage drop stale entries, then offers it the enabled lights
    // in list order.
    void UpdateTriage(gfxLightTriageBase* triage) override;
    // The active light goes into its own pass only while current and while
    // the device's flag byte is set.
    void SetCurrent(bool current) override;
    // Every light uploads and programs again after the reset.
    void OnLostDevice() override;

    // The shadow-casting light the shadowed-light pass adds (counted), or none.
    void SetActiveLight(gfxLightImpl* light);
    gfxLightImpl* GetActiveLight() const { return m_activeLight; }
    // The active light alone in the global effect (element 0 of its kind,
    // the other kinds' counts 0) and on the device; false, touching
    // nothing, without an enabled active light.
    virtual bool ApplyActiveLight();
    // The active light's kind slot (its index among the light types) and
    // its triage mask (triages sharing a bit keep it out); -1 and 0 without one.
    virtual int GetActiveLightSlot() const;
    virtual uint32_t GetActiveLightBit() const;

    // The triage records made for this manager, detached when it shuts down.
    void RegisterRecord(gfxLightTriageRecord* record) { m_records.insert(record); }
    void UnregisterRecord(gfxLightTriageRecord* record) { m_records.erase(record); }
    size_t GetRecordCount() const { return m_records.size(); }

private:
    float m_defaultIntensity = 1.0f;
    std::vector<gfxLightImpl*> m_lights; // one reference each
    std::unordered_set<gfxLightTriageRecord*> m_records;
    gfxLightImpl* m_activeLight = nullptr; // one reference
};
