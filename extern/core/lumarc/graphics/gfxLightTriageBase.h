#pragma once
// A piece's selection of lights; the display list activates each distinct
// triage once as the frame's submissions reach it.
#include <cstdint>

class gfxLightTriageBase {
public:
    static constexpr uint32_t kTypeTag = 0x474C5452u; // 'GLTR'
    virtual ~gfxLightTriageBase() = default;
    virtual uint32_t GetTypeTag() const { return kTypeTag; }
    virtual void Activate() = 0;
    // Whether other selects the same lights, so one application serves both.
    virtual bool IsEquivalent(const gfxLightTriageBase* other) const { return other == this; }
};
