#include "client/mv/graphics/lightimplprops.h"

#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/storage/stoPropertyFilename.h"

namespace Morvane {

#define MV_DOC_INVALIDATE_(C) \
    static const bool g_##C##Attributes = (proClassRegistry::RegisterClassAttributes(#C, "DocInvalidate=true"), true);
#define MV_GLOBE_MAP_ "\"Filter|*.dds|Editable|true\""
#define MV_ROTATION_ "\"Transient|true|DocInvalidate|true\""

PRO_IMPLEMENT_CLASS(LightImplPropsDirectional, "LightImplProps", proCreate<LightImplPropsDirectional>)
MV_DOC_INVALIDATE_(LightImplPropsDirectional)
PRO_PROPERTY(LightImplPropsDirectional, Direction, matPropertyVector3Native, m_direction, "NULL")
PRO_PROPERTY(LightImplPropsDirectional, Color, matPropertyColorNative, m_color, "NULL")
PRO_PROPERTY(LightImplPropsDirectional, BackColor, matPropertyColorNative, m_backColor, "NULL")

PRO_IMPLEMENT_CLASS(LightImplPropsPlane, "LightImplProps", proCreate<LightImplPropsPlane>)
MV_DOC_INVALIDATE_(LightImplPropsPlane)
PRO_PROPERTY(LightImplPropsPlane, Position, matPropertyVector3Native, m_position, "NULL")
PRO_PROPERTY(LightImplPropsPlane, WorldRotation, matPropertyVector3Native, m_worldRotation, MV_ROTATION_)
PRO_PROPERTY(LightImplPropsPlane, WorldOrientation, matPropertyQuaternionNative, m_worldOrientation,
             "\"IsUnique|true|Visible|false\"")
PRO_PROPERTY(LightImplPropsPlane, Width, proPropertyFloatNative, m_width, "\"Min|0.1|Max|1000.0\"")
PRO_PROPERTY(LightImplPropsPlane, Length, proPropertyFloatNative, m_length, "\"Min|0.1|Max|1000.0\"")
PRO_PROPERTY(LightImplPropsPlane, Range, proPropertyFloatNative, m_range, "\"Min|0.1|Max|1000.0\"")
PRO_PROPERTY(LightImplPropsPlane, Color, matPropertyColorNative, m_color, "NULL")
PRO_PROPERTY(LightImplPropsPlane, BackColor, matPropertyColorNative, m_backColor, "NULL")
PRO_PROPERTY(LightImplPropsPlane, FalloffPercentVec, matPropertyVector3Native, m_falloffPercentVec, "NULL")
PRO_PROPERTY(LightImplPropsPlane, Intensity, proPropertyFloatNative, m_intensity, "\"Min|0.1|Max|10.0\"")
PRO_PROPERTY(LightImplPropsPlane, GlobeMapFile, stoPropertyFilenameNative, m_globeMapFile, MV_GLOBE_MAP_)

PRO_IMPLEMENT_CLASS(LightImplPropsSpot, "LightImplProps", proCreate<LightImplPropsSpot>)
MV_DOC_INVALIDATE_(LightImplPropsSpot)
PRO_PROPERTY(LightImplPropsSpot, Position, matPropertyVector3Native, m_position, "\"IsUnique|true\"")
PRO_PROPERTY(LightImplPropsSpot, WorldRotation, matPropertyVector3Native, m_worldRotation, MV_ROTATION_)
PRO_PROPERTY(LightImplPropsSpot, LocalRotation, matPropertyVector3Native, m_localRotation, MV_ROTATION_)
PRO_PROPERTY(LightImplPropsSpot, WorldOrientation, matPropertyQuaternionNative, m_worldOrientation,
             "\"IsUnique|true|Visible|false\"")
PRO_PROPERTY(LightImplPropsSpot, LocalOrientation, matPropertyQuaternionNative, m_localOrientation,
             "\"Visible|false\"")
PRO_PROPERTY(LightImplPropsSpot, Offset, matPropertyVector3Native, m_offset, "NULL")
PRO_PROPERTY(LightImplPropsSpot, Color, matPropertyColorNative, m_color, "NULL")
PRO_PROPERTY(LightImplPropsSpot, Range, proPropertyFloatNative, m_range, "\"Min|0.1|Max|100.0\"")
PRO_PROPERTY(LightImplPropsSpot, FalloffPercent, proPropertyFloatNative, m_falloffPercent, "\"Min|0.0|Max|1.0\"")
PRO_PROPERTY(LightImplPropsSpot, ConeAngle, proPropertyFloatNative, m_coneAngle, "\"Min|1.0|Max|150.0\"")
PRO_PROPERTY(LightImplPropsSpot, PenumbraAngle, proPropertyFloatNative, m_penumbraAngle, "\"Min|1.0|Max|150.0\"")
PRO_PROPERTY(LightImplPropsSpot, Intensity, proPropertyFloatNative, m_intensity, "\"Min|0.1|Max|10.0\"")
PRO_PROPERTY(LightImplPropsSpot, GlobeMapFile, stoPropertyFilenameNative, m_globeMapFile, MV_GLOBE_MAP_)

PRO_IMPLEMENT_CLASS(LightImplPropsPoint, "LightImplProps", proCreate<LightImplPropsPoint>)
MV_DOC_INVALIDATE_(LightImplPropsPoint)
PRO_PROPERTY(LightImplPropsPoint, Position, matPropertyVector3Native, m_position, "\"IsUnique|true\"")
PRO_PROPERTY(LightImplPropsPoint, Offset, matPropertyVector3Native, m_offset, "NULL")
PRO_PROPERTY(LightImplPropsPoint, Color, matPropertyColorNative, m_color, "NULL")
PRO_PROPERTY(LightImplPropsPoint, Range, proPropertyFloatNative, m_range, "NULL")
PRO_PROPERTY(LightImplPropsPoint, FalloffPercent, proPropertyFloatNative, m_falloffPercent, "\"Min|0.0|Max|1.0\"")
PRO_PROPERTY(LightImplPropsPoint, Intensity, proPropertyFloatNative, m_intensity,
             "\"Min|0.05|Max|10.0|Default|1.0\"")
PRO_PROPERTY(LightImplPropsPoint, GlobeMapFile, stoPropertyFilenameNative, m_globeMapFile, MV_GLOBE_MAP_)
PRO_PROPERTY(LightImplPropsPoint, LocalOrientation, matPropertyQuaternionNative, m_localOrientation, "NULL")

PRO_IMPLEMENT_CLASS(LightImplPropsHemispheric, "LightImplProps", proCreate<LightImplPropsHemispheric>)
MV_DOC_INVALIDATE_(LightImplPropsHemispheric)
PRO_PROPERTY(LightImplPropsHemispheric, ColorTop, matPropertyColorNative, m_colorTop, "NULL")
PRO_PROPERTY(LightImplPropsHemispheric, ColorBottom, matPropertyColorNative, m_colorBottom, "NULL")

PRO_IMPLEMENT_CLASS(LightImplProps, "proObject", proCreate<LightImplProps>)
PRO_PROPERTY(LightImplProps, Name, proPropertyStringNative, m_name, "\"Visible|false|IsUnique|true\"")
PRO_PROPERTY(LightImplProps, ID, proPropertyStringNative, m_id, "\"Readonly|true|IsUnique|true\"")
PRO_PROPERTY(LightImplProps, ImplTag, proPropertyUintNative, m_implTag, "\"Readonly|true\"")
PRO_PROPERTY(LightImplProps, LightType, proPropertyStringNative, m_lightType, "\"Readonly|true\"")
PRO_PROPERTY_ENUM(LightImplProps, RenderMode, m_renderMode,
                  "\"Legacy Only (Shader 2.0),0,Deferred Lighting (Shader 3.0),1,All Supported Modes,2,Choose "
                  "Default For Me,99\"",
                  "\"Default|99\"")
PRO_PROPERTY(LightImplProps, Priority, proPropertyFloatNative, m_priority, "NULL")
PRO_PROPERTY(LightImplProps, Enabled, proPropertyBoolNative, m_enabled, "NULL")
PRO_PROPERTY(LightImplProps, CastsShadows, proPropertyBoolNative, m_castsShadows, "NULL")
PRO_PROPERTY_ENUM(LightImplProps, ShadowQuality, m_shadowQuality,
                  "\"Low,0,Medium,1,High (Use conservatively),2,Ultra (Use rarely),3\"", "NULL")
PRO_PROPERTY(LightImplProps, ShadowOpacity, proPropertyFloatNative, m_shadowOpacity,
             "\"Min|0.05|Max|1.0|Default|1.0\"")
PRO_PROPERTY(LightImplProps, ShadowSoftness, proPropertyFloatNative, m_shadowSoftness,
             "\"Min|0.0|Max|10.0|Default|0.5\"")
PRO_PROPERTY(LightImplProps, IsStatic, proPropertyBoolNative, m_isStatic, "NULL")

} // namespace Morvane
