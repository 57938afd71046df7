#pragma once
// The engine's directional light: parameters "Color", "Direction" (the
// local direction) and "TanTheta".
#include "lumarc/graphics/gfxLightImpl.h"

class gfxLightImplDirectional : public gfxLightImpl {
public:
    enum { kColor, kDirection, kTanTheta, kParameterCount };

    explicit gfxLightImplDirectional(int typeIndex);
    // The factory's creator of the kind.
    static gfxLightImpl* Create(int typeIndex) { return new gfxLightImplDirectional(typeIndex); }

    const char* GetTypeName() const override { return "Directional"; }
    int GetParameterIndex(const char* name) const override;
    void SetValue(int index, float value) override;
    void SetValue(int index, const matColor& value) override;
    void SetValue(int index, const matVector3& value) override;
    int GetValue(int index, float& value) override;
    int GetValue(int index, matColor& value) override;
    int GetValue(int index, matVector3& value) override;

private:
    matColor m_color{1, 1, 1, 1};
    matVector3 m_localDirection{0.45f, -0.85f, 0.4f};
    float m_tanTheta = 0.0f;
};
