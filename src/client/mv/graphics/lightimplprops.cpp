/*
 * Registers the light property sets with the reflection system and implements the part shared by
 * all kinds. Each declaration ties a property name to a getter, a setter and annotation text, so a
 * generic reader or editor reaches the light through the same methods as code does. The shared
 * methods forward to the bound implementation; when unbound, getters give a fallback value and
 * setters that need the implementation do nothing. CopyFrom walks the same declarations to carry
 * settings from one set to another, using the IsUnique annotation to leave out what belongs to a
 * single light.
 */
#include "client/mv/graphics/lightimplprops.h"

#include "client/mv/graphics/lightimpl.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/storage/stoPropertyFilename.h"
#include "shared/mv/util/contract.h"

#include <cstdlib>
#include <strings.h>

namespace Morvane {

// Registers the attribute while static objects are initialized, before any set is used by main.
// The comma expression drops the result of the call and yields true, which gives the constant
// something to hold. The argument is used as text, both in the constant's name and in the
// registered string, so the compiler does not check that it names a class.
#define MV_DOC_INVALIDATE_(C) \
    static const bool g_##C##Attributes = (proClassRegistry::RegisterClassAttributes(#C, "DocInvalidate=true"), true);
// Annotation text is a quoted list of names and values in turn, parted by bars: here Filter is
// *.dds and Editable is true. The inner quotes are part of the string.
#define MV_GLOBE_MAP_ "\"Filter|*.dds|Editable|true\""
// Shared by the rotation properties, which show in degrees the orientation that the matching
// quaternion property holds.
#define MV_ROTATION_ "\"Transient|true|DocInvalidate|true\""
// An enumeration reached through the owner's getter and setter.
#define MV_PROPERTY_ENUM_ACCESSORS_(OWNER, NAME, GETTER, SETTER, VALUES, ANNOTATIONS)                 \
    PRO_PROPERTY_CUSTOM_(OWNER, NAME, proPropertyEnumNative, o->GETTER(), o->SETTER(int(v)),          \
                         if (declared) ParseEnumValues(VALUES), proDeclareAnnotations(this, ANNOTATIONS, declared))

// Every kind names LightImplProps as its parent and gives a create function, so it can be made by
// class name. Min and Max in the annotations only describe a range; nothing in the declarations
// clamps a value, so limits must be kept by the setters. A property marked IsUnique is skipped by
// CopyFrom, so adding or removing that mark changes what a copy carries over.
PRO_IMPLEMENT_CLASS(LightImplPropsDirectional, "LightImplProps", proCreate<LightImplPropsDirectional>)
MV_DOC_INVALIDATE_(LightImplPropsDirectional)
PRO_PROPERTY_ACCESSORS(LightImplPropsDirectional, Direction, matPropertyVector3Native, GetDirection, SetDirection,
                       "NULL")
PRO_PROPERTY_ACCESSORS(LightImplPropsDirectional, Color, matPropertyColorNative, GetColor, SetColor, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplPropsDirectional, BackColor, matPropertyColorNative, GetBackColor, SetBackColor,
                       "NULL")

PRO_IMPLEMENT_CLASS(LightImplPropsPlane, "LightImplProps", proCreate<LightImplPropsPlane>)
MV_DOC_INVALIDATE_(LightImplPropsPlane)
PRO_PROPERTY_ACCESSORS(LightImplPropsPlane, Position, matPropertyVector3Native, GetPosition, SetPosition, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplPropsPlane, WorldRotation, matPropertyVector3Native, GetWorldRotation,
                       SetWorldRotation, MV_ROTATION_)
PRO_PROPERTY_ACCESSORS(LightImplPropsPlane, WorldOrientation, matPropertyQuaternionNative, GetWorldOrientation,
                       SetWorldOrientation, "\"IsUnique|true|Visible|false\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsPlane, Width, proPropertyFloatNative, GetWidth, SetWidth,
                       "\"Min|0.1|Max|1000.0\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsPlane, Length, proPropertyFloatNative, GetLength, SetLength,
                       "\"Min|0.1|Max|1000.0\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsPlane, Range, proPropertyFloatNative, GetRange, SetRange,
                       "\"Min|0.1|Max|1000.0\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsPlane, Color, matPropertyColorNative, GetColor, SetColor, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplPropsPlane, BackColor, matPropertyColorNative, GetBackColor, SetBackColor, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplPropsPlane, FalloffPercentVec, matPropertyVector3Native, GetFalloffPercentVec,
                       SetFalloffPercentVec, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplPropsPlane, Intensity, proPropertyFloatNative, GetIntensity, SetIntensity,
                       "\"Min|0.1|Max|10.0\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsPlane, GlobeMapFile, stoPropertyFilenameNative, GetGlobeMapFile,
                       SetGlobeMapFile, MV_GLOBE_MAP_)

PRO_IMPLEMENT_CLASS(LightImplPropsSpot, "LightImplProps", proCreate<LightImplPropsSpot>)
MV_DOC_INVALIDATE_(LightImplPropsSpot)
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, Position, matPropertyVector3Native, GetPosition, SetPosition,
                       "\"IsUnique|true\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, WorldRotation, matPropertyVector3Native, GetWorldRotation,
                       SetWorldRotation, MV_ROTATION_)
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, LocalRotation, matPropertyVector3Native, GetLocalRotation,
                       SetLocalRotation, MV_ROTATION_)
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, WorldOrientation, matPropertyQuaternionNative, GetWorldOrientation,
                       SetWorldOrientation, "\"IsUnique|true|Visible|false\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, LocalOrientation, matPropertyQuaternionNative, GetLocalOrientation,
                       SetLocalOrientation, "\"Visible|false\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, Offset, matPropertyVector3Native, GetOffset, SetOffset, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, Color, matPropertyColorNative, GetColor, SetColor, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, Range, proPropertyFloatNative, GetRange, SetRange,
                       "\"Min|0.1|Max|100.0\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, FalloffPercent, proPropertyFloatNative, GetFalloffPercent,
                       SetFalloffPercent, "\"Min|0.0|Max|1.0\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, ConeAngle, proPropertyFloatNative, GetConeAngle, SetConeAngle,
                       "\"Min|1.0|Max|150.0\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, PenumbraAngle, proPropertyFloatNative, GetPenumbraAngle,
                       SetPenumbraAngle, "\"Min|1.0|Max|150.0\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, Intensity, proPropertyFloatNative, GetIntensity, SetIntensity,
                       "\"Min|0.1|Max|10.0\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsSpot, GlobeMapFile, stoPropertyFilenameNative, GetGlobeMapFile,
                       SetGlobeMapFile, MV_GLOBE_MAP_)

PRO_IMPLEMENT_CLASS(LightImplPropsPoint, "LightImplProps", proCreate<LightImplPropsPoint>)
MV_DOC_INVALIDATE_(LightImplPropsPoint)
PRO_PROPERTY_ACCESSORS(LightImplPropsPoint, Position, matPropertyVector3Native, GetPosition, SetPosition,
                       "\"IsUnique|true\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsPoint, Offset, matPropertyVector3Native, GetOffset, SetOffset, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplPropsPoint, Color, matPropertyColorNative, GetColor, SetColor, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplPropsPoint, Range, proPropertyFloatNative, GetRange, SetRange, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplPropsPoint, FalloffPercent, proPropertyFloatNative, GetFalloffPercent,
                       SetFalloffPercent, "\"Min|0.0|Max|1.0\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsPoint, Intensity, proPropertyFloatNative, GetIntensity, SetIntensity,
                       "\"Min|0.05|Max|10.0|Default|1.0\"")
PRO_PROPERTY_ACCESSORS(LightImplPropsPoint, GlobeMapFile, stoPropertyFilenameNative, GetGlobeMapFile,
                       SetGlobeMapFile, MV_GLOBE_MAP_)
PRO_PROPERTY_ACCESSORS(LightImplPropsPoint, LocalOrientation, matPropertyQuaternionNative, GetLocalOrientation,
                       SetLocalOrientation, "NULL")

PRO_IMPLEMENT_CLASS(LightImplPropsHemispheric, "LightImplProps", proCreate<LightImplPropsHemispheric>)
// Filed under a name no class carries, so the hemispheric set has no class
// attribute.
MV_DOC_INVALIDATE_(LightImplHemispheric)
PRO_PROPERTY_ACCESSORS(LightImplPropsHemispheric, ColorTop, matPropertyColorNative, GetColorTop, SetColorTop, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplPropsHemispheric, ColorBottom, matPropertyColorNative, GetColorBottom,
                       SetColorBottom, "NULL")

// No factory: only the kinds are made by class name.
PRO_IMPLEMENT_CLASS(LightImplProps, "proObject", nullptr)
PRO_PROPERTY_ACCESSORS(LightImplProps, Name, proPropertyStringNative, GetName, SetName,
                       "\"Visible|false|IsUnique|true\"")
PRO_PROPERTY_ACCESSORS(LightImplProps, ID, proPropertyStringNative, GetID, SetID, "\"Readonly|true|IsUnique|true\"")
PRO_PROPERTY_ACCESSORS(LightImplProps, ImplTag, proPropertyUintNative, GetBoundImplTag, SetStoredImplTag,
                       "\"Readonly|true\"")
PRO_PROPERTY_ACCESSORS(LightImplProps, LightType, proPropertyStringNative, GetLightType, SetLightType,
                       "\"Readonly|true\"")
MV_PROPERTY_ENUM_ACCESSORS_(LightImplProps, RenderMode, GetRenderMode, SetRenderMode,
                            "\"Legacy Only (Shader 2.0),0,Deferred Lighting (Shader 3.0),1,All Supported Modes,2,"
                            "Choose Default For Me,99\"",
                            "\"Default|99\"")
PRO_PROPERTY_ACCESSORS(LightImplProps, Priority, proPropertyFloatNative, GetPriority, SetPriority, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplProps, Enabled, proPropertyBoolNative, GetEnabled, SetEnabled, "NULL")
PRO_PROPERTY_ACCESSORS(LightImplProps, CastsShadows, proPropertyBoolNative, GetCastsShadows, SetCastsShadows, "NULL")
MV_PROPERTY_ENUM_ACCESSORS_(LightImplProps, ShadowQuality, GetShadowQuality, SetShadowQuality,
                            "\"Low,0,Medium,1,High (Use conservatively),2,Ultra (Use rarely),3\"", "NULL")
PRO_PROPERTY_ACCESSORS(LightImplProps, ShadowOpacity, proPropertyFloatNative, GetShadowOpacity, SetShadowOpacity,
                       "\"Min|0.05|Max|1.0|Default|1.0\"")
PRO_PROPERTY_ACCESSORS(LightImplProps, ShadowSoftness, proPropertyFloatNative, GetShadowSoftness, SetShadowSoftness,
                       "\"Min|0.0|Max|10.0|Default|0.5\"")
PRO_PROPERTY_ACCESSORS(LightImplProps, IsStatic, proPropertyBoolNative, GetIsStatic, SetIsStatic, "NULL")

LightImplProps::~LightImplProps()
{
    // Only forgets the pointer: the set does not own the implementation and must not delete or
    // release it.
    m_boundImpl = nullptr;
}

LightImpl* LightImplProps::GetBoundImpl() const
{
    // The check reports but does not replace the null, so every caller must test the result before
    // using it.
    MV_INVARIANT(IsBound());
    return m_boundImpl;
}

std::string LightImplProps::GetName() const
{
    LightImpl* impl = GetBoundImpl();
    // The empty string stands for unbound here, so a caller cannot tell it from a light without a
    // name; IsBound can.
    return impl ? impl->GetName() : std::string();
}

void LightImplProps::SetName(const std::string& name)
{
    if (LightImpl* impl = GetBoundImpl())
        impl->SetName(name);
}

std::string LightImplProps::GetID() const
{
    LightImpl* impl = GetBoundImpl();
    // The number travels as decimal text because the property is a string: an ID of 42 reads as
    // "42", and SetID turns it back.
    return impl ? std::to_string(impl->GetID()) : std::string();
}

// Besides digits, strtoll takes leading white space and a sign, so " -5" gives -5 and "12abc"
// gives 12.
void LightImplProps::SetID(const std::string& text)
{
    LightImpl* impl = GetBoundImpl();
    if (!impl)
        return;
    // Leading digits, 0 without any; out-of-range values stop at the
    // nearest 64-bit limit.
    impl->SetID(int64_t(std::strtoll(text.c_str(), nullptr, 10)));
}

uint32_t LightImplProps::GetBoundImplTag() const
{
    // Reads the member directly instead of through GetBoundImpl, so asking an unbound set for its
    // tag is no error and gives the stored tag, 0 if none was set. Writing the ImplTag property
    // changes only the stored tag, which stays hidden while an implementation is bound.
    return m_boundImpl ? m_boundImpl->GetLightTypeTag() : m_storedImplTag;
}

// The kind's own name, such as "Point" or "Plane". The matching setter is empty, so writing the
// property or copying it from another set cannot change the kind.
std::string LightImplProps::GetLightType() const
{
    LightImpl* impl = GetBoundImpl();
    return impl ? impl->GetLightTypeName() : std::string();
}

int LightImplProps::GetRenderMode() const
{
    LightImpl* impl = GetBoundImpl();
    // Unbound gives kLightRenderNone, which SetRenderMode does not treat as one of the modes to
    // choose from.
    return impl ? impl->GetRenderMode() : kLightRenderNone;
}

void LightImplProps::SetRenderMode(int mode)
{
    LightImpl* impl = GetBoundImpl();
    if (!impl)
        return;
    bool picked = false;
    // The enumeration's 99, "Choose Default For Me", is no real mode: it lands here and is
    // replaced by the implementation's own choice, so 99 itself is never stored.
    if (mode < kLightRenderLegacy || mode > kLightRenderAll) {
        mode = impl->PickDefaultRenderMode();
        picked = true;
    }
    // An allowed mode that the caller named is set and the method returns, since the caller
    // already knows the value. A picked mode goes on to the report even when set, because it
    // differs from what was asked for. A refused mode leaves the old one in place and is reported
    // as well, so an editor does not go on showing the rejected choice.
    if (impl->IsRenderModeAllowed(mode)) {
        impl->SetRenderMode(mode);
        if (!picked)
            return;
    }
    // Replaced or refused: those reading the mode must read it again.
    PropertyChanged("RenderMode");
}

float LightImplProps::GetPriority() const
{
    LightImpl* impl = GetBoundImpl();
    // Unbound reads as 0, an ordinary priority value and not a sign of an error.
    return impl ? impl->GetPriority() : 0.0f;
}

void LightImplProps::SetPriority(float priority)
{
    if (LightImpl* impl = GetBoundImpl())
        impl->SetPriority(priority);
}

bool LightImplProps::GetEnabled() const
{
    LightImpl* impl = GetBoundImpl();
    // The null test comes first, so an unbound set reads as disabled without touching the
    // implementation.
    return impl && impl->GetEnabled();
}

void LightImplProps::SetEnabled(bool enabled)
{
    if (LightImpl* impl = GetBoundImpl())
        impl->SetEnabled(enabled);
}

bool LightImplProps::GetCastsShadows() const
{
    LightImpl* impl = GetBoundImpl();
    // Unbound reads as casting no shadows.
    return impl && impl->GetCastsShadows();
}

void LightImplProps::SetCastsShadows(bool casts)
{
    if (LightImpl* impl = GetBoundImpl())
        impl->SetCastsShadows(casts);
}

int LightImplProps::GetShadowQuality() const
{
    LightImpl* impl = GetBoundImpl();
    // Unbound gives 0, which the enumeration lists as Low.
    return impl ? impl->GetShadowQuality() : 0;
}

void LightImplProps::SetShadowQuality(int quality)
{
    // The number is passed on as given; the enumeration offers 0 to 3, but this method does not
    // check it.
    if (LightImpl* impl = GetBoundImpl())
        impl->SetShadowQuality(quality);
}

float LightImplProps::GetShadowOpacity() const
{
    LightImpl* impl = GetBoundImpl();
    // Unbound gives 0.0, not the 1.0 that the annotation names as default.
    return impl ? impl->GetShadowOpacity() : 0.0f;
}

void LightImplProps::SetShadowOpacity(float opacity)
{
    if (LightImpl* impl = GetBoundImpl())
        impl->SetShadowOpacity(opacity);
}

float LightImplProps::GetShadowSoftness() const
{
    LightImpl* impl = GetBoundImpl();
    // Unbound gives 0.0, not the annotated default of 0.5. For a bound point light this is the
    // value sent to its effect as g_ShadowSoftness.
    return impl ? impl->GetShadowSoftness() : 0.0f;
}

void LightImplProps::SetShadowSoftness(float softness)
{
    if (LightImpl* impl = GetBoundImpl())
        impl->SetShadowSoftness(softness);
}

bool LightImplProps::GetIsStatic() const
{
    LightImpl* impl = GetBoundImpl();
    // Unbound reads as not static.
    return impl && impl->GetIsStatic();
}

void LightImplProps::SetIsStatic(bool isStatic)
{
    if (LightImpl* impl = GetBoundImpl())
        impl->SetIsStatic(isStatic);
}

int LightImplProps::CopyFrom(LightImplProps& other)
{
    // Each property below is applied to both objects, so they must share one class. The test comes
    // before the loop, so a refused copy, say of a spot set onto a point set, changes nothing.
    if (other.GetClass()->GetName() != GetClass()->GetName()) {
        COR_REPORT("graphics/lightimplprops", corLevelError, "attempt to assign disparate types");
        return -1;
    }
    // Values are copied one at a time in property order, and a setter's effects happen at once, so
    // the light passes through mixed states until the loop ends. Both sets should be bound first:
    // an unbound source supplies its fallback values, and an unbound target drops nearly
    // everything.
    for (int i = 0; i < GetPropertyCount(); ++i) {
        proProperty* property = GetPropertyAt(i);
        const std::string unique = proObject::GetValue("IsUnique", property);
        // Only the first four letters count, in either case: "true" and "TRUE" skip the property,
        // while "false" or an empty text lets it be copied. Name, ID and a point light's Position
        // are marked this way, so the target keeps its own identity and place.
        if (strncasecmp(unique.c_str(), "true", 4) == 0)
            continue;
        property->CopyValue(&other, this);
    }
    return 0;
}

} // namespace Morvane
