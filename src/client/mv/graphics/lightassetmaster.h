#pragma once
// A light template as an asset: a small lights document (the lights file's
// form) whose first light is the template. The asset system owns the master;
// placed copies (LightAsset) lock it and make their lights from it.
//
// The asset block constructs masters on its loader thread. Construction
// therefore makes nothing: the loader-thread flag is false, so the loader
// thread only fetches the bytes, and Load, run where the load finishes (the
// main thread), builds the embedded light master and modifier manager and
// reads the document into them. Main thread only, but for construction.
#include "lumarc/assets/assBase.h"

#include <memory>

class stoFile;

namespace Morvane {

class Light;
class LightAsset;
class LightMaster;
class LightModifierManager;

class LightAssetMaster : public assBase {
public:
    // The most a template document may hold: real ones are a few kilobytes.
    static constexpr int kMaxDocumentBytes = 1 << 20;

    LightAssetMaster();
    // Releases the template light, then the modifier manager, then the
    // light manager.
    ~LightAssetMaster() override;
    LightAssetMaster(const LightAssetMaster&) = delete;
    LightAssetMaster& operator=(const LightAssetMaster&) = delete;

    int Read(stoFile* stream, const assId& loadId, assContextBase* context) override;
    // 0 with a template; -1 for a stream that cannot be read whole, a text
    // that is no lights document, or a document without a light (reported
    // as "cb.m_light"), so that the asset system's failure path runs.
    int Load(stoFile* stream);
    // The asset's light made in its light manager with the template's kind,
    // every template property but the unique ones ("Name", "ID", the
    // placement) and copies of the template's modifier tracks playing in the
    // asset's modifier manager; 0, or -1 with nothing made.
    int Init(LightAsset& asset);
    // Destroys the template light in the master's own light manager.
    void ReleaseLight();

    Light* GetTemplateLight() const { return m_light; }
    // Null until a load has run.
    LightMaster* GetLightManager() const { return m_lightManager.get(); }
    LightModifierManager* GetModifierManager() const { return m_modifierManager.get(); }

private:
    std::unique_ptr<LightMaster> m_lightManager;
    std::unique_ptr<LightModifierManager> m_modifierManager;
    Light* m_light = nullptr;
};

} // namespace Morvane

template <>
struct assAssetTypeName<Morvane::LightAssetMaster> {
    static const char* Get() { return "LightAssetMaster"; }
};
