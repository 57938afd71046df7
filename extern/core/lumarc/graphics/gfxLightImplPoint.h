#pragma once
// The engine's point light. Its range follows its brightness and
// attenuation (where the light falls below the cut-off) until a range is
// set; the position parameter moves the light's transform.
#include "lumarc/graphics/gfxLightImpl.h"

class gfxLightImplPoint : public gfxLightImpl {
public:
    enum { kPosition, kRange, kColor, kAmbient, kAtten1, kAtten2, kRadius, kMultiplier, kParameterCount };

    explicit gfxLightImplPoint(int typeIndex);
    static gfxLightImpl* Create(int typeIndex) { return new gfxLightImplPoint(typeIndex); }

    const char* GetTypeName() const override { return "Point"; }
    void SetIntensity(float intensity) override;
    int GetParameterIndex(const char* name) const override;
    void SetValue(int index, float value) override;
    void SetValue(int index, const matColor& value) override;
    void SetValue(int index, const matVector3& value) override;
    int GetValue(int index, float& value) override;
    int GetValue(int index, matColor& value) override;
    // The position is not read back here (-1): it is the transform's.
    int GetValue(int index, matVector3& value) override;

    // Switching the automatic range on makes it be worked out again.
    void SetAutoRange(bool on);
    // Weighted colour plus ambient, times the intensity.
    float GetBrightness() const;
    // The range, worked out first when it is automatic and out of date.
    float GetRange();

private:
    matColor m_color{10, 0, 0, 1};
    matColor m_ambient{0.02f, 0.02f, 0.02f, 1};
    float m_range = 1.0f;
    bool m_autoRange = true;
    float m_rangeCutoff = 0.05f;
    bool m_rangeValid = true;
    float m_radius = 0.0f;
    float m_attenuation[3] = {1.0f, 1.0f, 0.0f}; // constant, "Atten1", "Atten2"
    float m_multiplier = 1.0f;
};
