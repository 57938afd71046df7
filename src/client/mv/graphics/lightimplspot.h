#pragma once
#include "client/mv/graphics/lightimpl.h"

namespace Morvane {

class LightImplSpot : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'S', 'P');
    const char* GetTypeName() const override { return "Spot"; }
    uint32_t GetTag() const override { return kTag; }
};

} // namespace Morvane
