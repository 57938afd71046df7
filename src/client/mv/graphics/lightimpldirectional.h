#pragma once
#include "client/mv/graphics/lightimpl.h"

namespace Morvane {

class LightImplDirectional : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'D', 'L');
    const char* GetTypeName() const override { return "Directional"; }
    uint32_t GetTag() const override { return kTag; }
};

} // namespace Morvane
