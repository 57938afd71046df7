#pragma once
// A placed copy of a light template: a light made in a light manager with
// the template's settings and copies of its modifier tracks, which play in
// the given modifier manager independently of the template's. The asset
// owns its light until DetachLight; it watches the light, so a light
// destroyed elsewhere leaves the asset without one. Main thread only.
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightassetmaster.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "lumarc/assets/assHandle.h"

#include <string>

namespace Morvane {

class LightAsset : public Light::Observer {
public:
    LightAsset(LightMaster* lightManager, LightModifierManager* modifierManager);
    // Runs the release.
    virtual ~LightAsset();
    LightAsset(const LightAsset&) = delete;
    LightAsset& operator=(const LightAsset&) = delete;

    void OnDestroy(Light* light) override;

    // Synchronous: binds the id (a negative bind result is passed back),
    // locks the master and makes the light; 0, or -1 when no master or no
    // light comes of it.
    int Load(const assId& id);
    // The same from a master already loaded, which the asset does not lock.
    int InitFromMaster(LightAssetMaster* master);
    // Both report "m_light" without one.
    Light* GetLight() const;
    Light* ModifyLight();
    bool HasLight() const { return m_light != nullptr; }
    // Hands the light to its light manager, or takes it back; nothing
    // without a light.
    void SetManaged(bool managed);
    // The asset stops owning its light: a later release leaves it be.
    Light* DetachLight();
    bool OwnsLight() const { return m_ownsLight; }
    // The named property from the value text, at once; a name the light's
    // kind lacks, or no light, changes nothing.
    virtual void SetProperty(const std::string& name, const std::string& value);
    // The property's text; empty without a light or such a property.
    virtual std::string GetProperty(const std::string& name) const;
    // Destroys an owned light, then unlocks the master and drops the id.
    virtual void Release();

    LightAssetMaster* GetMaster() const { return m_master; }
    assHandle<LightAssetMaster>& ModifyLightAssetMasterHandle() { return m_asset; }

protected:
    Light* m_light = nullptr;
    LightMaster* m_lightManager;
    LightModifierManager* m_modifierManager;
    assHandle<LightAssetMaster> m_asset;
    LightAssetMaster* m_master = nullptr;
    bool m_ownsLight = true;

    friend class LightAssetMaster;
};

// The first light a master offers.
class FirstLightCB : public LightMaster::Callback {
public:
    bool operator()(LightMaster* master, Light* light) override;
    Light* m_light = nullptr;
};

// Copies each (track, modifier) pair of a list onto the target light in the
// target modifier manager.
class LightModifierCloner : public ModifierTrackList::Callback {
public:
    LightModifierCloner(Light* light, LightModifierManager* manager) : m_light(light), m_manager(manager) {}
    bool Visit(ModifierTrack* track, Modifier* modifier) override;

private:
    Light* m_light;
    LightModifierManager* m_manager;
};

} // namespace Morvane
