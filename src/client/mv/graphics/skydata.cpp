#include "client/mv/graphics/skydata.h"

#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"

namespace Morvane {

matColor LightKeyFrame::GetDiffuseColor() const
{
    matColor c;
    c.FromD3DColor(m_diffuse.value);
    return c;
}

void SetDiffuseColor(LightKeyFrame& keyFrame, const matColor& colour) { keyFrame.SetDiffuseColorValue(colour); }

#define MV_SKY_ID_ "\"ReadOnly|true|Visible|false|Default|0|Min|0|Max|100\""
#define MV_RENDER_MODES_                                                                                   \
    "\"Legacy Only (Shader 2.0),0,Deferred Lighting (Shader 3.0),1,All Supported Modes,2,Choose Default For " \
    "Me,99\""

PRO_IMPLEMENT_CLASS(OffsetKeyFrame, "proObject", proCreate<OffsetKeyFrame>)
PRO_PROPERTY(OffsetKeyFrame, ID, proPropertyIntNative, m_id, MV_SKY_ID_)
PRO_PROPERTY(OffsetKeyFrame, Time, proPropertyFloatNative, m_time, "NULL")
PRO_PROPERTY(OffsetKeyFrame, X, proPropertyFloatNative, m_x, "NULL")
PRO_PROPERTY(OffsetKeyFrame, Y, proPropertyFloatNative, m_y, "NULL")
PRO_PROPERTY(OffsetKeyFrame, Z, proPropertyFloatNative, m_z, "NULL")

PRO_IMPLEMENT_CLASS(FogKeyFrame, "proObject", proCreate<FogKeyFrame>)
PRO_PROPERTY(FogKeyFrame, ID, proPropertyIntNative, m_id, MV_SKY_ID_)
PRO_PROPERTY(FogKeyFrame, Time, proPropertyFloatNative, m_time, "NULL")
PRO_PROPERTY(FogKeyFrame, Color, matPropertyColorIntNative, m_color, "NULL")
PRO_PROPERTY(FogKeyFrame, StartDist, proPropertyFloatNative, m_startDist, "NULL")
PRO_PROPERTY(FogKeyFrame, EndDist, proPropertyFloatNative, m_endDist, "NULL")
PRO_PROPERTY(FogKeyFrame, Used, proPropertyBoolNative, m_used, "NULL")

PRO_IMPLEMENT_CLASS(AlphaKeyFrame, "proObject", proCreate<AlphaKeyFrame>)
PRO_PROPERTY(AlphaKeyFrame, ID, proPropertyIntNative, m_id, MV_SKY_ID_)
PRO_PROPERTY(AlphaKeyFrame, Alpha, proPropertyFloatNative, m_alpha, "NULL")
PRO_PROPERTY(AlphaKeyFrame, Time, proPropertyFloatNative, m_time, "NULL")

PRO_IMPLEMENT_CLASS(LightKeyFrame, "proObject", proCreate<LightKeyFrame>)
PRO_PROPERTY(LightKeyFrame, ID, proPropertyIntNative, m_id, MV_SKY_ID_)
PRO_PROPERTY(LightKeyFrame, Time, proPropertyFloatNative, m_time, "NULL")
PRO_PROPERTY(LightKeyFrame, Diffuse, matPropertyColorIntNative, m_diffuse, "\"Visible|false\"")
PRO_PROPERTY_ACCESSORS(LightKeyFrame, DiffuseColor, matPropertyColorNative, GetDiffuseColor, SetDiffuseColorValue,
                       "NULL")
PRO_PROPERTY(LightKeyFrame, DIntensity, proPropertyFloatNative, m_dIntensity, "\"Default|1.0\"")
PRO_PROPERTY(LightKeyFrame, AIntensity, proPropertyFloatNative, m_aIntensity, "\"Visible|false|ReadOnly|true\"")
PRO_PROPERTY(LightKeyFrame, SIntensity, proPropertyFloatNative, m_sIntensity, "\"Visible|false|ReadOnly|true\"")
PRO_PROPERTY(LightKeyFrame, ShadowOpacity, proPropertyFloatNative, m_shadowOpacity,
             "\"Default|0.0|Min|0.0|Max|1.0\"")
PRO_PROPERTY(LightKeyFrame, DBrightness, proPropertyFloatNative, m_dBrightness, "NULL")
PRO_PROPERTY(LightKeyFrame, Type, proPropertyIntNative, m_type, "\"Visible|false|ReadOnly|true\"")

PRO_IMPLEMENT_CLASS(LightData, "proObject", proCreate<LightData>)
PRO_PROPERTY(LightData, Name, proPropertyStringNative, m_name, "NULL")
PRO_PROPERTY(LightData, ID, proPropertyIntNative, m_id, MV_SKY_ID_)
PRO_PROPERTY(LightData, Flare, proPropertyBoolNative, m_flare, "NULL")
PRO_PROPERTY(LightData, Hemi, proPropertyBoolNative, m_hemi, "\"Visible|false|ReadOnly|true\"")
PRO_PROPERTY(LightData, CastsShadows, proPropertyBoolNative, m_castsShadows, "NULL")
PRO_PROPERTY(LightData, Orientation, matPropertyVector3Native, m_orientation, "NULL")
PRO_PROPERTY(LightData, Active, proPropertyBoolNative, m_active, "NULL")
PRO_PROPERTY(LightData, Priority, proPropertyIntNative, m_priority, "NULL")
PRO_PROPERTY_ENUM(LightData, RenderMode, m_renderMode, MV_RENDER_MODES_, "\"Default|99\"")

PRO_IMPLEMENT_CLASS(SkyLayerData, "proObject", proCreate<SkyLayerData>)
PRO_PROPERTY(SkyLayerData, Enabled, proPropertyBoolNative, m_enabled, "NULL")
PRO_PROPERTY(SkyLayerData, ID, proPropertyIntNative, m_id, MV_SKY_ID_)
PRO_PROPERTY(SkyLayerData, Priority, proPropertyIntNative, m_priority, "NULL")
PRO_PROPERTY(SkyLayerData, AdjustAnim, proPropertyBoolNative, m_adjustAnim, "NULL")
PRO_PROPERTY(SkyLayerData, AdjustAnimByRot, proPropertyBoolNative, m_adjustAnimByRot, "NULL")
PRO_PROPERTY(SkyLayerData, RotationAxis, matPropertyVector3Native, m_rotationAxis, "NULL")
PRO_PROPERTY(SkyLayerData, RotsPerDay, proPropertyFloatNative, m_rotsPerDay, "NULL")
PRO_PROPERTY(SkyLayerData, InitialPitch, proPropertyFloatNative, m_initialPitch, "NULL")
PRO_PROPERTY(SkyLayerData, InitialYaw, proPropertyFloatNative, m_initialYaw, "NULL")
PRO_PROPERTY(SkyLayerData, InitialRoll, proPropertyFloatNative, m_initialRoll, "NULL")
PRO_PROPERTY(SkyLayerData, UseFogColor, proPropertyBoolNative, m_useFogColor, "NULL")
PRO_PROPERTY(SkyLayerData, DiffuseColor, matPropertyColorIntNative, m_diffuseColor, "NULL")
PRO_PROPERTY(SkyLayerData, CloudTexture1, proPropertyStringNative, m_cloudTexture1, "NULL")
PRO_PROPERTY(SkyLayerData, CloudTexture2, proPropertyStringNative, m_cloudTexture2, "NULL")
PRO_PROPERTY(SkyLayerData, CloudVelocity1, matPropertyVector3Native, m_cloudVelocity1, "NULL")
PRO_PROPERTY(SkyLayerData, CloudVelocity2, matPropertyVector3Native, m_cloudVelocity2, "NULL")
PRO_PROPERTY(SkyLayerData, CloudCastShadows, proPropertyBoolNative, m_cloudCastShadows, "NULL")
PRO_PROPERTY(SkyLayerData, CloudRenders, proPropertyBoolNative, m_cloudRenders, "NULL")
PRO_PROPERTY(SkyLayerData, GeoFilename, proPropertyStringNative, m_geoFilename, "NULL")
PRO_PROPERTY(SkyLayerData, ClassID, proPropertyIntNative, m_classID, "NULL")

PRO_IMPLEMENT_CLASS(GlobalLightData, "proObject", proCreate<GlobalLightData>)

PRO_IMPLEMENT_CLASS(Skydata, "proObject", proCreate<Skydata>)
PRO_PROPERTY(Skydata, WeatherActive, proPropertyBoolNative, m_weatherActive, "NULL")

} // namespace Morvane
