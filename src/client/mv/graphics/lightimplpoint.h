#pragma once
#include "client/mv/graphics/lightimpl.h"

namespace Morvane {

class LightImplPoint : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'P', 'T');
    const char* GetTypeName() const override { return "Point"; }
    uint32_t GetTag() const override { return kTag; }
};

} // namespace Morvane
