#pragma once
// The engine's hemispheric light: "ColorTop" from above, "ColorBottom" from
// below. One element of "gHemiLight"; on the fixed-function path two
// opposed directional lights around the colours' mean.
#include "lumarc/graphics/gfxLightImpl.h"

class gfxLightImplHemispheric : public gfxLightImpl {
public:
    enum { kColorTop, kColorBottom, kParameterCount };
    enum { kElements = 1 }; // MAX_HEMI_LIGHTS

    explicit gfxLightImplHemispheric(int typeIndex);
    ~gfxLightImplHemispheric() override;
    static gfxLightImpl* Create(int typeIndex) { return new gfxLightImplHemispheric(typeIndex); }
    static D3DXHANDLE LookUpCount();
    static bool ResetElement(int element);
    static void ReleaseDefault();

    void DropDeviceCaches() override;
    const char* GetTypeName() const override { return "Hemispheric"; }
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
    int GetValue(int index, matVector3& value) override;

    float GetBrightness();
    // The light from above, then the one from below.
    uint32_t GetDeviceLight(int i) const { return m_deviceLights[i]; }

private:
    // "gHemiLight": top colour x intensity and alpha, the same for the bottom.
    struct Record {
        float top[4];
        float bottom[4];
    };

    matColor m_colors[kParameterCount]; // opaque black
    float m_brightness = 0.0f;
    bool m_brightnessValid = false;
    uint32_t m_deviceLights[2];
    D3DXHANDLE m_elements[kElements];
    Record m_record = {};
    int32_t m_recordCount = -1;
    int32_t m_programmedCount = -1;
};
