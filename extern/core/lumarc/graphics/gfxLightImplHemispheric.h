#pragma once
// The engine's hemispheric light: "ColorTop" from above, "ColorBottom" from
// below.
#include "lumarc/graphics/gfxLightImpl.h"

class gfxLightImplHemispheric : public gfxLightImpl {
public:
    enum { kColorTop, kColorBottom, kParameterCount };

    explicit gfxLightImplHemispheric(int typeIndex);
    static gfxLightImpl* Create(int typeIndex) { return new gfxLightImplHemispheric(typeIndex); }

    const char* GetTypeName() const override { return "Hemispheric"; }
    int GetParameterIndex(const char* name) const override;
    void SetValue(int index, float value) override;
    void SetValue(int index, const matColor& value) override;
    void SetValue(int index, const matVector3& value) override;
    int GetValue(int index, float& value) override;
    int GetValue(int index, matColor& value) override;
    int GetValue(int index, matVector3& value) override;

private:
    matColor m_colors[kParameterCount]; // opaque black
};
