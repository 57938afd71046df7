#pragma once
#include "client/mv/graphics/lightimpl.h"

namespace Morvane {

class LightImplSpot : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'S', 'P');
    LightImplSpot() : LightImpl(false) {}
    const char* GetLightTypeName() const override { return "Spot"; }
    uint32_t GetLightTypeTag() const override { return kTag; }
    void OnUpdateWorldState(const Light::UpdateFlags&) override {}
};

} // namespace Morvane
