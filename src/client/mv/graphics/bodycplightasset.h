#pragma once
// A light template's copy that hangs its light on a connection point of a
// body: loaded in the background (the completion runs in the asset system's
// frame update), with per-placement property overrides queued until the
// light exists and then applied in order. A release while the load is
// pending cancels the completion. Main thread only.
#include "client/mv/graphics/lightasset.h"

#include <string>
#include <utility>
#include <vector>

class gfxBodyBase;

namespace Morvane {

class BodyCPLightAsset : public LightAsset {
public:
    BodyCPLightAsset(LightMaster* lightManager, LightModifierManager* modifierManager, gfxBodyBase* body, int cpId);
    ~BodyCPLightAsset() override;

    // Negative when no pack or folder holds the template; otherwise the
    // load is pending until the completion runs (at once when the template
    // is loaded already).
    int LoadAsync(const assId& id);
    // The synchronous load, then the completion.
    int Load(const assId& id);
    // The light made when there is none, the queued overrides applied, the
    // light attached to the body's point: the attach result, 0 when the
    // master did not load, -1 when it holds no template.
    int OnLoadComplete(assHandle<LightAssetMaster>* hAsset);
    // With a light at once; without one, queued.
    void SetProperty(const std::string& name, const std::string& value) override;
    // Without a light the first queued value of the name (any case).
    std::string GetProperty(const std::string& name) const override;
    void Release() override;

    bool IsLoadPending() const { return m_loadPending; }
    gfxBodyBase* GetBody() const { return m_body; }
    int GetConnectionPoint() const { return m_cpId; }

private:
    gfxBodyBase* m_body;
    int m_cpId;
    bool m_loadPending = false;
    std::vector<std::pair<std::string, std::string>> m_pending;
};

} // namespace Morvane
