#pragma once
// The game's light manager, made current for the scene being submitted.
#include "lumarc/graphics/gfxLightManagerBase.h"

#include <cstdint>

namespace Morvane {

class LightMaster : public gfxLightManagerBase {
public:
    static constexpr uint32_t kTag = 0x4D564C4Du; // 'MVLM'
    uint32_t GetTag() const override { return kTag; }
};

} // namespace Morvane
