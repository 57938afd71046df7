#pragma once
// The engine's directional light: parameters "Color", "Direction" (the
// local direction, carried into the world by the light's transform) and
// "TanTheta". One element of "gDirLight" and one fixed-function light.
#include "lumarc/graphics/gfxLightImpl.h"

class gfxLightImplDirectional : public gfxLightImpl {
public:
    enum { kColor, kDirection, kTanTheta, kParameterCount };
    enum { kElements = 4 }; // MAX_DIRECTIONAL_LIGHTS

    explicit gfxLightImplDirectional(int typeIndex);
    ~gfxLightImplDirectional() override;
    // The factory's functions of the kind: creator, count-parameter look-up,
    // element reset (the kind's default light into it) and release (of the
    // default light).
    static gfxLightImpl* Create(int typeIndex) { return new gfxLightImplDirectional(typeIndex); }
    static D3DXHANDLE LookUpCount();
    static bool ResetElement(int element);
    static void ReleaseDefault();

    void DropDeviceCaches() override;
    const char* GetTypeName() const override { return "Directional"; }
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
    // The local direction carried by the transform.
    const matVector3& GetWorldDirection();
    uint32_t GetDeviceLight() const { return m_deviceLight; }

private:
    // "gDirLight": colour x intensity and alpha, world direction, TanTheta.
    struct Record {
        float color[4];
        float direction[3];
        float tanTheta;
    };
    void DeriveWorldDirection();

    matColor m_color{1, 1, 1, 1};
    matVector3 m_localDirection{0.45f, -0.85f, 0.4f};
    matVector3 m_worldDirection{0.45f, -0.85f, 0.4f};
    float m_tanTheta = 0.0f;
    float m_brightness = 0.0f;
    bool m_brightnessValid = false;
    uint32_t m_deviceLight;
    D3DXHANDLE m_elements[kElements];
    Record m_record = {};
    // Change counts last uploaded and programmed; -1 so that a light
    // nobody has changed is still uploaded and programmed once.
    int32_t m_recordCount = -1;
    int32_t m_programmedCount = -1;
};
