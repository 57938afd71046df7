#include "client/mv/graphics/lightmodifier.h"

#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "shared/mv/util/contract.h"

#include <algorithm>

namespace Morvane {

LightModifierManager* LightModifierManager::s_instance = nullptr;

bool Modifier::CanModify(proObject*) const { return false; }

bool IntensityModifier::CanModify(proObject* target) const
{
    return target && target->FindProperty("Intensity");
}

bool ModifierList::AddModifier(Modifier* modifier)
{
    if (!m_target || !modifier)
        return false;
    if (!modifier->CanModify(m_target))
        return false;
    modifier->SetTarget(m_target);
    modifier->Bind();
    m_modifiers.push_back(modifier);
    return true;
}

void ModifierList::ApplyEnabled()
{
    for (Modifier* m : m_modifiers)
        if (m->IsEnabled())
            m->Apply();
}

bool ModifierTrackList::RegisterTrack(ModifierTrack* track, Modifier* modifier)
{
    MV_REQUIRE(m_list);
    MV_REQUIRE(track);
    MV_REQUIRE(modifier);
    if (!m_list || !track || !modifier)
        return false;
    const auto pair = std::make_pair(track, modifier);
    if (std::find(m_tracks.begin(), m_tracks.end(), pair) != m_tracks.end())
        return false;
    if (!m_list->AddModifier(modifier))
        return false;
    m_tracks.push_back(pair);
    return true;
}

// Registration, in the order the client has always registered them.
PRO_IMPLEMENT_CLASS(ConeAngleModifier, "Modifier", proCreate<ConeAngleModifier>)
static const bool g_coneAttributes =
    (proClassRegistry::RegisterClassAttributes("ConeAngleModifier", "DocInvalidate=true"), true);
PRO_PROPERTY(ConeAngleModifier, Angle1, proPropertyFloatNative, m_angle1, "\"Min|0.1|Max|160.0\"")
PRO_PROPERTY(ConeAngleModifier, Angle2, proPropertyFloatNative, m_angle2, "\"Min|0.1|Max|160.0\"")

PRO_IMPLEMENT_CLASS(PenumbraAngleModifier, "Modifier", proCreate<PenumbraAngleModifier>)
static const bool g_penumbraAttributes =
    (proClassRegistry::RegisterClassAttributes("PenumbraAngleModifier", "DocInvalidate=true"), true);
PRO_PROPERTY(PenumbraAngleModifier, Angle1, proPropertyFloatNative, m_angle1, "\"Min|0.1|Max|160.0\"")
PRO_PROPERTY(PenumbraAngleModifier, Angle2, proPropertyFloatNative, m_angle2, "\"Min|0.1|Max|160.0\"")

PRO_IMPLEMENT_CLASS(ColorModifier, "Modifier", proCreate<ColorModifier>)
static const bool g_colorAttributes =
    (proClassRegistry::RegisterClassAttributes("ColorModifier", "DocInvalidate=true"), true);
PRO_PROPERTY(ColorModifier, Color1, matPropertyColorNative, m_color1, "NULL")
PRO_PROPERTY(ColorModifier, Color2, matPropertyColorNative, m_color2, "NULL")

PRO_IMPLEMENT_CLASS(BackColorModifier, "ColorModifier", proCreate<BackColorModifier>)

PRO_IMPLEMENT_CLASS(PositionModifier, "Modifier", proCreate<PositionModifier>)
static const bool g_positionAttributes =
    (proClassRegistry::RegisterClassAttributes("PositionModifier", "DocInvalidate=true"), true);
PRO_PROPERTY(PositionModifier, Offset1, matPropertyVector3Native, m_offset1, "NULL")
PRO_PROPERTY(PositionModifier, Offset2, matPropertyVector3Native, m_offset2, "NULL")

PRO_IMPLEMENT_CLASS(RangeModifier, "Modifier", proCreate<RangeModifier>)
static const bool g_rangeAttributes =
    (proClassRegistry::RegisterClassAttributes("RangeModifier", "DocInvalidate=true"), true);
PRO_PROPERTY(RangeModifier, Range1, proPropertyFloatNative, m_range1, "\"Min|0.1|Max|500.0\"")
PRO_PROPERTY(RangeModifier, Range2, proPropertyFloatNative, m_range2, "\"Min|0.1|Max|500.0\"")

PRO_IMPLEMENT_CLASS(RotationModifier, "Modifier", proCreate<RotationModifier>)
static const bool g_rotationAttributes =
    (proClassRegistry::RegisterClassAttributes("RotationModifier", "DocInvalidate=true"), true);
PRO_PROPERTY(RotationModifier, RotationAxis, matPropertyVector3Native, m_rotationAxis, "NULL")

PRO_IMPLEMENT_CLASS(IntensityModifier, "Modifier", proCreate<IntensityModifier>)
static const bool g_intensityAttributes =
    (proClassRegistry::RegisterClassAttributes("IntensityModifier", "DocInvalidate=true"), true);
PRO_PROPERTY(IntensityModifier, Intensity1, proPropertyFloatNative, m_intensity1, "NULL")
PRO_PROPERTY(IntensityModifier, Intensity2, proPropertyFloatNative, m_intensity2, "NULL")

PRO_IMPLEMENT_CLASS(Modifier, "proObject", proCreate<Modifier>)
static const bool g_modifierAttributes =
    (proClassRegistry::RegisterClassAttributes("Modifier", "DocInvalidate=true"), true);
PRO_PROPERTY(Modifier, Enabled, proPropertyBoolNative, m_enabled, "NULL")

} // namespace Morvane
