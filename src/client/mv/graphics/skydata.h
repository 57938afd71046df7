#pragma once
// The reflected sky and time-of-day data: key frames of offsets, fog, alpha
// and sky lights, the sky's lights and layers. Main thread only.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>
#include <string>

namespace Morvane {

class OffsetKeyFrame : public proObject {
    PRO_DECLARE_CLASS()
    int32_t m_id = 0;
    float m_time = 0.0f;
    float m_x = 0.0f, m_y = 0.0f, m_z = 0.0f;
};

class FogKeyFrame : public proObject {
    PRO_DECLARE_CLASS()
    int32_t m_id = 0;
    float m_time = 0.0f;
    matColorInt m_color;
    float m_startDist = 0.0f, m_endDist = 0.0f;
    bool m_used = false;
};

class AlphaKeyFrame : public proObject {
    PRO_DECLARE_CLASS()
    int32_t m_id = 0;
    float m_alpha = 0.0f;
    float m_time = 0.0f;
};

class LightKeyFrame : public proObject {
    PRO_DECLARE_CLASS()
    // The packed diffuse colour seen as floats: each byte times 1/255.
    matColor GetDiffuseColor() const;
    // Each component times 255, rounded to nearest (ties to even) and limited to 0..255.
    void SetDiffuseColorValue(const matColor& c) { m_diffuse.FromColor(c); }

    int32_t m_id = 0;
    float m_time = 0.0f;
    matColorInt m_diffuse;
    float m_dIntensity = 1.0f;
    float m_aIntensity = 0.0f, m_sIntensity = 0.0f;
    float m_shadowOpacity = 0.0f;
    float m_dBrightness = 0.0f;
    int32_t m_type = 0;
};

// Stores a float colour as the key frame's diffuse colour, without the
// property-changed notice that writing "DiffuseColor" sends.
void SetDiffuseColor(LightKeyFrame& keyFrame, const matColor& colour);

class LightData : public proObject {
    PRO_DECLARE_CLASS()
    std::string m_name;
    int32_t m_id = 0;
    bool m_flare = false, m_hemi = false, m_castsShadows = false;
    matVector3 m_orientation;
    bool m_active = false;
    int32_t m_priority = 0;
    int32_t m_renderMode = 99;
};

class SkyLayerData : public proObject {
    PRO_DECLARE_CLASS()
    bool m_enabled = false;
    int32_t m_id = 0;
    int32_t m_priority = 0;
    bool m_adjustAnim = false, m_adjustAnimByRot = false;
    matVector3 m_rotationAxis;
    float m_rotsPerDay = 0.0f, m_initialPitch = 0.0f, m_initialYaw = 0.0f, m_initialRoll = 0.0f;
    bool m_useFogColor = false;
    matColorInt m_diffuseColor;
    std::string m_cloudTexture1, m_cloudTexture2;
    matVector3 m_cloudVelocity1, m_cloudVelocity2;
    bool m_cloudCastShadows = false, m_cloudRenders = false;
    std::string m_geoFilename;
    int32_t m_classID = 0;
};

class GlobalLightData : public proObject {
    PRO_DECLARE_CLASS()
};

class Skydata : public proObject {
    PRO_DECLARE_CLASS()
    bool m_weatherActive = false;
};

} // namespace Morvane
