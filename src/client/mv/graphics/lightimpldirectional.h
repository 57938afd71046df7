#pragma once
#include "client/mv/graphics/lightimpl.h"

namespace Morvane {

class LightImplDirectional : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'D', 'L');
    LightImplDirectional() : LightImpl(true) {}
    const char* GetLightTypeName() const override { return "Directional"; }
    uint32_t GetLightTypeTag() const override { return kTag; }
    void OnUpdateWorldState(const Light::UpdateFlags&) override {}
};

} // namespace Morvane
