/*
 * Loads a light template, makes its light and hangs that light on a body's connection point. Both
 * load paths end in OnLoadComplete, which locks the template, has it make the light, replays the
 * queued properties and attaches last. m_light decides where a property goes: into the queue while
 * it is null, to the base class afterwards. m_loadPending records that a request stands with the
 * asset system, so Release knows there is one to cancel.
 */
#include "client/mv/graphics/bodycplightasset.h"

#include "client/mv/graphics/lightproperties.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assManager.h"
#include "shared/mv/util/contract.h"

#include <strings.h>

namespace Morvane {

namespace {

// The completion the asset system runs once the template has loaded.
struct LoadCompletion {
    BodyCPLightAsset* asset;
    void operator()() const { asset->OnLoadComplete(&asset->ModifyLightAssetMasterHandle()); }
};

} // namespace

BodyCPLightAsset::BodyCPLightAsset(LightMaster* lightManager, LightModifierManager* modifierManager,
                                   gfxBodyBase* body, int cpId)
    : LightAsset(lightManager, modifierManager), m_body(body), m_cpId(cpId)
{
}

BodyCPLightAsset::~BodyCPLightAsset()
{
    // The completion holds a bare pointer to this object, so a pending request has to be cancelled
    // before the object goes.
    BodyCPLightAsset::Release();
    m_pending.clear();
}

int BodyCPLightAsset::LoadAsync(const assId& id)
{
    Release();
    // An id that nothing holds fails at once instead of binding a stand-in.
    const int result = m_asset.Bind(id, nullptr, assGetBlockNoFailure);
    if (result < 0)
        return result;
    // Marked first: the completion runs at once when the template is loaded.
    m_loadPending = true;
    if (assAsyncLoadManager::Instance().Add(&m_asset.Base(),
                                            new assAsyncLoadManager::Callback<LoadCompletion>({this})) < 0)
        m_loadPending = false;
    return result;
}

int BodyCPLightAsset::Load(const assId& id)
{
    const int result = LightAsset::Load(id);
    if (result >= 0)
        OnLoadComplete(&m_asset);
    return result;
}

int BodyCPLightAsset::OnLoadComplete(assHandle<LightAssetMaster>* hAsset)
{
    // The handle must be this object's own, since the code below locks m_asset and not the
    // argument.
    MV_REQUIRE(hAsset == &ModifyLightAssetMasterHandle());
    m_loadPending = false;
    if (!m_master) {
        m_master = m_asset.Lock();
        if (!m_master)
            return 0;
    }
    if (!m_light) {
        // Init gets this object and is expected to set m_light through it, hence the null check
        // after the call.
        if (m_master->Init(*this) < 0)
            return -1;
        if (m_light)
            m_light->RegisterObserver(this);
    }
    if (!m_light)
        return -1;
    if (!m_pending.empty()) {
        LightProperties binder(m_light);
        if (binder.IsBound())
            for (const auto& [name, value] : m_pending)
                binder.SetProperty(name.c_str(), value);
        m_pending.clear();
    }
    // The check keeps a repeated completion from attaching the light a second time.
    if (m_body && !m_light->IsAttached())
        return m_light->AttachToBody(m_body, m_cpId);
    return 0;
}

void BodyCPLightAsset::SetProperty(const std::string& name, const std::string& value)
{
    if (m_light)
        LightAsset::SetProperty(name, value);
    else
        m_pending.emplace_back(name, value);
}

std::string BodyCPLightAsset::GetProperty(const std::string& name) const
{
    if (m_light)
        return LightAsset::GetProperty(name);
    for (const auto& [pendingName, value] : m_pending)
        if (strcasecmp(pendingName.c_str(), name.c_str()) == 0)
            return value;
    return std::string();
}

void BodyCPLightAsset::Release()
{
    // Removed by the same handle address that LoadAsync registered.
    if (m_loadPending) {
        assAsyncLoadManager::Instance().Remove(&m_asset.Base());
        m_loadPending = false;
    }
    LightAsset::Release();
}

} // namespace Morvane
