#pragma once
// The engine's point light. Its range follows its brightness and
// attenuation (where the light falls below the cut-off) until a range is
// set; the position parameter moves the light's transform. One element of
// "gPointLight" and one fixed-function light.
#include "lumarc/graphics/gfxLightImpl.h"

class gfxLightImplPoint : public gfxLightImpl {
public:
    enum { kPosition, kRange, kColor, kAmbient, kAtten1, kAtten2, kRadius, kMultiplier, kParameterCount };
    enum { kElements = 8 }; // MAX_POINT_LIGHTS

    explicit gfxLightImplPoint(int typeIndex);
    ~gfxLightImplPoint() override;
    static gfxLightImpl* Create(int typeIndex) { return new gfxLightImplPoint(typeIndex); }
    static D3DXHANDLE LookUpCount();
    static bool ResetElement(int element);
    static void ReleaseDefault();

    void DropDeviceCaches() override;
    const char* GetTypeName() const override { return "Point"; }
    // The range, worked out first when it is automatic and out of date.
    float GetRange() override;
    float GetBrightnessAt(const matVector3& offset) override;
    float GetInfluence(matTransform& transform, const phyBoundingBox& bounds) override;
    void SetIntensity(float intensity) override;
    void ApplyFixedFunction() override;
    void UploadToElement(int element) override;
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
    float GetBrightness();
    const matVector3& GetWorldPosition();
    uint32_t GetDeviceLight() const { return m_deviceLight; }

private:
    // "gPointLight": world position, range, colour, ambient, fMultiplier,
    // Atten1, Atten2, Radius.
    struct Record {
        float position[3];
        float range;
        float color[4];
        float ambient[4];
        float multiplier;
        float atten1;
        float atten2;
        float radius;
    };
    // brightness / (a0 + a1 d + a2 d^2)
    float Attenuated(float brightness, float d) const;

    matColor m_color{10, 0, 0, 1};
    matColor m_ambient{0.02f, 0.02f, 0.02f, 1};
    float m_range = 1.0f;
    bool m_autoRange = true;
    float m_rangeCutoff = 0.05f;
    bool m_rangeValid = true;
    float m_radius = 0.0f;
    float m_attenuation[3] = {1.0f, 1.0f, 0.0f}; // constant, "Atten1", "Atten2"
    float m_multiplier = 1.0f;
    float m_brightness = 0.0f;
    bool m_brightnessValid = false;
    matVector3 m_worldPosition;
    uint32_t m_deviceLight;
    D3DXHANDLE m_elements[kElements];
    Record m_record = {};
    int32_t m_recordCount = -1;
    int32_t m_programmedCount = -1;
};
