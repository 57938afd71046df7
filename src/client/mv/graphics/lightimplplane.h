#pragma once
#include "client/mv/graphics/lightimpl.h"

namespace Morvane {

class LightImplPlane : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'P', 'L');
    LightImplPlane() : LightImpl(false) {}
    const char* GetLightTypeName() const override { return "Plane"; }
    uint32_t GetLightTypeTag() const override { return kTag; }
    void OnUpdateWorldState(const Light::UpdateFlags&) override {}
};

} // namespace Morvane
