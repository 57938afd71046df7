#pragma once
// The values a UI animation player hands its target for the current time,
// with a bit per value saying which are valid.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector4.h"

#include <cmath>
#include <cstdint>
#include <string>

class effTexture;
class effTextureImpl;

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

// The bitmap's values: a texture-coordinate rectangle (fractions of the
// texture), a rotation about an anchor, and a texture by name. Copies share
// the texture handle.
class BitmapAnimFrameData : public AnimFrameData {
public:
    enum : uint8_t { eUV = 1, eRotation = 2, eTexture = 4 };

    BitmapAnimFrameData();
    BitmapAnimFrameData(const BitmapAnimFrameData& other);
    BitmapAnimFrameData& operator=(const BitmapAnimFrameData& other);
    ~BitmapAnimFrameData() override;

    bool HasUV() const { return (m_Flags & eUV) != 0; }
    bool HasRotation() const { return (m_Flags & eRotation) != 0; }
    bool HasTexture() const { return (m_Flags & eTexture) != 0; }

    // Loads the named texture when the name changed (an empty name releases
    // it); bit 4 follows whether a name is set.
    void SetTexture(const std::string& name);
    effTextureImpl* GetTexture() const;

    // Floats within 0.0001 and equal names; handles, owner and flags not compared.
    bool operator==(const BitmapAnimFrameData& o) const;
    bool operator!=(const BitmapAnimFrameData& o) const { return !(*this == o); }

    matVector4 m_UV{0.0f, 0.0f, 0.0f, 1.0f};
    float m_Rotation = 0.0f;
    AnimVector2 m_RotAnchor{0.5f, 0.5f};
    std::string m_TextureName;
    effTexture* m_Texture = nullptr;  // owned handle, null when none
};
