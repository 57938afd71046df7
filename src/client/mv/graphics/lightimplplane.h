#pragma once
#include "client/mv/graphics/lightimpl.h"

namespace Morvane {

class LightImplPlane : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'P', 'L');
    const char* GetTypeName() const override { return "Plane"; }
    uint32_t GetTag() const override { return kTag; }
};

} // namespace Morvane
