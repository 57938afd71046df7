#pragma once
// Regions: the scripts hand over the ordered list of regions the player
// stands in; the manager merges them into one target state (the first region
// that sets a property wins it, every region adds its sky) and moves the
// client from the previous state to it: sky, environment map, ambient sound,
// music and the region's name on screen. Main thread only.
#include "ostrel2/util/utlSingleton.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct _object PyObject;
struct PyMethodDef;

class RegionManager {
public:
    enum Property : int32_t { kSky = 0x1, kEnvironmentMap = 0x2, kAmbientSound = 0x4, kMusic = 0x8, kDisplayName = 0x10 };

    struct Region {
        std::string name;  // never set by the scripts
        int32_t id = 0;
        int32_t flags = 0;
        std::string skyFile;
        std::string environmentMap;
        int32_t ambientSoundId = 0;
        int32_t musicId = 0;
        std::string displayName;
    };

    RegionManager() = default;
    virtual ~RegionManager() = default;

    virtual void SetTransitionSky(bool on) { m_transitionSky = on; }
    // Instant: change at once; otherwise fade where a fade exists.
    virtual void TransitionSky(bool instant) = 0;
    virtual void TransitionEnvironmentMap(bool instant) = 0;
    virtual void TransitionAmbientSound(bool instant) = 0;
    virtual void TransitionMusic(bool instant) = 0;
    virtual void DisplayRegionName(bool instant) = 0;
    // The switch on, then at once to a state without any property.
    virtual void Reset();

    // The previous target becomes the current state, the regions merge into
    // the new target, then the five transitions run in order.
    void Transition(const std::vector<Region>& regions, bool instant);

    const Region& GetCurrentRegion() const { return m_current; }
    const Region& GetTargetRegion() const { return m_target; }
    const std::vector<std::string>& GetSkyList() const { return m_skyList; }
    bool GetTransitionSky() const { return m_transitionSky; }
    const std::string& GetAppliedLightsSky() const { return m_appliedLightsSky; }
    const std::string& GetAppliedLayersSky() const { return m_appliedLayersSky; }

    RegionManager(const RegionManager&) = delete;
    RegionManager& operator=(const RegionManager&) = delete;

protected:
    Region m_current;
    Region m_target;
    bool m_transitionSky = true;
    std::vector<std::string> m_skyList;
    std::string m_appliedLightsSky;
    std::string m_appliedLayersSky;
};

namespace Morvane {

class AudioBase;

class RegionManagerClient : public RegionManager, public utlSingleton<RegionManagerClient> {
public:
    RegionManagerClient();
    ~RegionManagerClient() override;

    static RegionManagerClient* Get() { return GetInstance(); }

    void TransitionSky(bool instant) override;
    void TransitionEnvironmentMap(bool instant) override;
    void TransitionAmbientSound(bool instant) override;
    void TransitionMusic(bool instant) override;
    void DisplayRegionName(bool instant) override;

    // The "RegionManager" script object (a new one each call).
    PyObject* CreateScriptObject();
    static PyMethodDef* GetScriptMethods();

    // The playing ambient sound (one reference held), or null.
    AudioBase* GetAmbientSound() const { return m_ambientSound; }
    // The sky file whose fog keys the weather manager holds, or empty.
    const std::string& GetAppliedFogSky() const { return m_appliedFogSky; }

private:
    // At once, or over five seconds; then the reference goes.
    void EndAmbientSound(bool instant);

    AudioBase* m_ambientSound = nullptr;
    std::string m_appliedFogSky;
};

}  // namespace Morvane
