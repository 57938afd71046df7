#pragma once
// Light templates as assets, and the placed copies of them that hang their
// light on a body's connection point.
#include "lumarc/assets/assBase.h"
#include "lumarc/assets/assHandle.h"

#include <string>
#include <utility>
#include <vector>

class gfxBodyBase;

namespace Morvane {

class LightMaster;
class LightModifierManager;

// A loaded light template.
class LightAssetMaster : public assBase {
public:
    LightAssetMaster() : assBase(false) {}
    int Read(stoFile* stream, const assId& loadId, assContextBase* context) override;
};

class LightAsset {
public:
    LightAsset(LightMaster* lightManager, LightModifierManager* modifierManager);
    virtual ~LightAsset();
    LightAsset(const LightAsset&) = delete;
    LightAsset& operator=(const LightAsset&) = delete;

    // Hands the light to its light manager, or takes it back; nothing
    // without a light.
    void SetManaged(bool managed);
    // Gives up the light and the template.
    virtual void Release();

protected:
    LightMaster* m_lightManager;
    LightModifierManager* m_modifierManager;
    assHandle<LightAssetMaster> m_asset;
};

class BodyCPLightAsset : public LightAsset {
public:
    BodyCPLightAsset(LightMaster* lightManager, LightModifierManager* modifierManager, gfxBodyBase* body, int cpId);
    ~BodyCPLightAsset() override;

    // Negative when no pack holds the template; otherwise the load is pending.
    int LoadAsync(const assId& id);
    // Kept until the light exists.
    void SetProperty(const std::string& name, const std::string& value);
    // The first pending value of the name (any case), else empty.
    std::string GetProperty(const std::string& name) const;
    void Release() override;

    bool IsLoadPending() const { return m_loadPending; }
    int GetConnectionPoint() const { return m_cpId; }

private:
    gfxBodyBase* m_body;
    int m_cpId;
    bool m_loadPending = false;
    std::vector<std::pair<std::string, std::string>> m_pending;
};

} // namespace Morvane

template <>
struct assAssetTypeName<Morvane::LightAssetMaster> {
    static const char* Get() { return "LightAssetMaster"; }
};
