#pragma once
// The attach-package event ('APKG'): starts another package on the target,
// or on the mesh mounted at one of its hard points, and ties that nested
// package's life to its own package through the product.
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "lumarc/assets/assId.h"

namespace Morvane {

class SceneBody;

class SfxAttachPackageEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x41504B47;  // 'APKG'
    static constexpr uint32_t kVersion = 1;

    SfxAttachPackageEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override {}
    void ReleaseCachedAssets() override;

    uint8_t location = 0;   // the target pairs' mode
    uint8_t hardpoint = 0;  // 0: the target itself
    assId packageId;
};

class SfxAttachPackageProduct : public SfxProduct {
public:
    SfxAttachPackageProduct(SfxPackage* nested, SceneBody* carrier);
    // Stops the nested package at once.
    ~SfxAttachPackageProduct() override;

    const char* GetTypeName() const override { return "SfxAttachPackageProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase* body) override;
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) override;

    SfxPackage* GetNested() const { return m_nested.Get(); }
    SceneBody* GetCarrier() const { return m_carrier.Get(); }

private:
    void End();

    utlRefHandle<SfxPackage> m_nested;
    utlRefHandle<SceneBody> m_carrier;
};

}  // namespace Morvane
