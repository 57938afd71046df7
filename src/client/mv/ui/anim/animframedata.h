#pragma once
// The values a UI animation player hands its target for the current time,
// with a bit per value saying which are valid.
#include "ostrel2/math/matColor.h"

#include <cmath>
#include <cstdint>

struct AnimVector2 {
    float x = 0.0f;
    float y = 0.0f;
};

class AnimFrameData {
public:
    virtual ~AnimFrameData() = default;
    virtual void ClearFlags() { m_Flags = 0; }
    virtual void SetFlag(uint8_t bits) { m_Flags = uint8_t(m_Flags | bits); }

    int32_t m_OwnerId = -1;
    uint8_t m_Flags = 0;
};

class WidgetAnimFrameData : public AnimFrameData {
public:
    enum : uint8_t { eScale = 1, eTranslation = 2, eColor = 4 };

    bool HasScale() const { return (m_Flags & eScale) != 0; }
    bool HasTranslation() const { return (m_Flags & eTranslation) != 0; }
    bool HasColor() const { return (m_Flags & eColor) != 0; }

    // Floats within 0.0001, colours identical; owner and flags not compared.
    bool operator==(const WidgetAnimFrameData& o) const
    {
        auto near = [](float a, float b) { return std::fabs(a - b) <= 0.0001f; };
        return near(m_Scale.x, o.m_Scale.x) && near(m_Scale.y, o.m_Scale.y) &&
               near(m_Translation.x, o.m_Translation.x) && near(m_Translation.y, o.m_Translation.y) &&
               m_Color == o.m_Color;
    }
    bool operator!=(const WidgetAnimFrameData& o) const { return !(*this == o); }

    AnimVector2 m_Scale;
    AnimVector2 m_Translation;
    matColorInt m_Color;
};
