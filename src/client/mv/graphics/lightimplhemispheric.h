#pragma once
#include "client/mv/graphics/lightimpl.h"

namespace Morvane {

class LightImplHemispheric : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'H', 'S');
    LightImplHemispheric() : LightImpl(true) {}
    const char* GetLightTypeName() const override { return "Hemispheric"; }
    uint32_t GetLightTypeTag() const override { return kTag; }
    void OnUpdateWorldState(const Light::UpdateFlags&) override {}
};

} // namespace Morvane
