#pragma once
// The reflected property sets of the light implementations: what an editor
// or a light template reads and writes of a light. Main thread only.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>
#include <string>

namespace Morvane {

class LightImplProps : public proObject {
    PRO_DECLARE_CLASS()
    std::string m_name, m_id;
    uint32_t m_implTag = 0;
    std::string m_lightType;
    int32_t m_renderMode = 99;
    float m_priority = 0.0f;
    bool m_enabled = true, m_castsShadows = false;
    int32_t m_shadowQuality = 0;
    float m_shadowOpacity = 1.0f, m_shadowSoftness = 0.5f;
    bool m_isStatic = false;
};

class LightImplPropsDirectional : public LightImplProps {
    PRO_DECLARE_CLASS()
    matVector3 m_direction;
    matColor m_color, m_backColor;
};

class LightImplPropsPlane : public LightImplProps {
    PRO_DECLARE_CLASS()
    matVector3 m_position, m_worldRotation;
    matQuaternion m_worldOrientation;
    float m_width = 1.0f, m_length = 1.0f, m_range = 1.0f;
    matColor m_color, m_backColor;
    matVector3 m_falloffPercentVec;
    float m_intensity = 1.0f;
    std::string m_globeMapFile;
};

class LightImplPropsSpot : public LightImplProps {
    PRO_DECLARE_CLASS()
    matVector3 m_position, m_worldRotation, m_localRotation;
    matQuaternion m_worldOrientation, m_localOrientation;
    matVector3 m_offset;
    matColor m_color;
    float m_range = 1.0f, m_falloffPercent = 0.0f, m_coneAngle = 45.0f, m_penumbraAngle = 45.0f;
    float m_intensity = 1.0f;
    std::string m_globeMapFile;
};

class LightImplPropsPoint : public LightImplProps {
    PRO_DECLARE_CLASS()
    matVector3 m_position, m_offset;
    matColor m_color;
    float m_range = 1.0f, m_falloffPercent = 0.0f, m_intensity = 1.0f;
    std::string m_globeMapFile;
    matQuaternion m_localOrientation;
};

class LightImplPropsHemispheric : public LightImplProps {
    PRO_DECLARE_CLASS()
    matColor m_colorTop, m_colorBottom;
};

} // namespace Morvane
