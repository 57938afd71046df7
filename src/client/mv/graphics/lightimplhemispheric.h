#pragma once
#include "client/mv/graphics/lightimpl.h"

namespace Morvane {

class LightImplHemispheric : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'H', 'S');
    const char* GetTypeName() const override { return "Hemispheric"; }
    uint32_t GetTag() const override { return kTag; }
};

} // namespace Morvane
