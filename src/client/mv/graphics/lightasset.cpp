/*
 * Makes a light from a template master and follows its life as an observer. Load and
 * InitFromMaster first drop the former light, then let the master's Init fill in m_light, and
 * register last. Release undoes this, and OnDestroy reuses it once the light is gone.
 */
#include "client/mv/graphics/lightasset.h"

#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "shared/mv/util/contract.h"

namespace Morvane {

LightAsset::LightAsset(LightMaster* lightManager, LightModifierManager* modifierManager)
    : m_lightManager(lightManager), m_modifierManager(modifierManager)
{
}

// A destructor does not reach a derived override, so a subclass that overrides Release has to run
// its own part in its own destructor.
LightAsset::~LightAsset() { LightAsset::Release(); }

void LightAsset::OnDestroy(Light* light)
{
    if (!light || light != m_light)
        return;
    // Destroyed elsewhere: nothing of it is ours to destroy any more.
    m_light = nullptr;
    Release();
}

int LightAsset::Load(const assId& id)
{
    Release();
    const int bound = m_asset.Bind(id);
    if (bound < 0)
        return bound;
    m_master = m_asset.Lock();
    if (!m_master || m_master->Init(*this) < 0)
        return -1;
    // Init has just set m_light. Without this registration, a light destroyed elsewhere would
    // leave that pointer dangling.
    m_light->RegisterObserver(this);
    return 0;
}

int LightAsset::InitFromMaster(LightAssetMaster* master)
{
    Release();
    if (!master || master->Init(*this) < 0)
        return -1;
    m_light->RegisterObserver(this);
    return 0;
}

Light* LightAsset::GetLight() const
{
    MV_REQUIRE(m_light);
    return m_light;
}

Light* LightAsset::ModifyLight()
{
    MV_REQUIRE(m_light);
    return m_light;
}

void LightAsset::SetManaged(bool managed)
{
    if (!m_light)
        return;
    if (managed) {
        MV_REQUIRE(m_lightManager);
        if (m_lightManager)
            m_lightManager->ManageLight(m_light);
    } else if (m_lightManager) {
        m_lightManager->UnmanageLight(m_light);
    }
}

Light* LightAsset::DetachLight()
{
    // The asset keeps its pointer and stays registered, so the property calls still work; only the
    // destruction in Release is skipped.
    m_ownsLight = false;
    return m_light;
}

void LightAsset::SetProperty(const std::string& name, const std::string& value)
{
    if (!m_light)
        return;
    LightProperties binder(m_light);
    if (binder.IsBound())
        binder.SetProperty(name.c_str(), value);
}

std::string LightAsset::GetProperty(const std::string& name) const
{
    std::string text;
    if (!m_light)
        return text;
    LightProperties binder(m_light);
    if (binder.IsBound())
        binder.GetProperty(name.c_str(), text);
    return text;
}

void LightAsset::Release()
{
    if (Light* light = m_light) {
        // Cleared before the light is destroyed: should OnDestroy still arrive because the removal
        // was merely queued, it no longer matches m_light and is ignored.
        m_light = nullptr;
        light->UnregisterObserver(this);
        if (m_ownsLight) {
            MV_REQUIRE(m_lightManager);
            if (m_lightManager)
                m_lightManager->DestroyLight(light);
        }
    }
    // Set only by Load, so a master given to InitFromMaster is not unlocked here.
    if (m_master) {
        m_asset.Unlock();
        m_master = nullptr;
    }
    m_asset.Release();
}

bool FirstLightCB::operator()(LightMaster*, Light* light)
{
    if (!light)
        return true;
    m_light = light;
    return false;
}

bool LightModifierCloner::Visit(ModifierTrack* track, Modifier* modifier)
{
    if (!track || !modifier || !m_manager)
        return true;
    // The modifier kind's own clone (made by tag), not the reflected copy.
    Modifier* copy = static_cast<const Modifier*>(modifier)->Clone();
    if (!copy)
        return true;
    // A refused pair is given back (and deleted) by the list.
    m_manager->AddLightModifier(copy, m_light, new ModifierTrack(*track));
    // The answer is true on every path, so one modifier that cannot be cloned does not hold back
    // the rest.
    return true;
}

} // namespace Morvane
