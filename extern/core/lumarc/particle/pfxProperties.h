#pragma once
// The shapes of the particle classes' reflected settings, over the declared
// property pattern of proDeclare.h. Included by the particle units only,
// after their class records.
//
//   PFX_PROPERTY_ENABLED(pfxDrag)                      the operator's SetEnabled
//   PFX_PROPERTY_FLOAT(pfxDrag, Coefficient, GetCoefficient, SetCoefficient)
//   PFX_PROPERTY_VECTOR(pfxBox, Center, GetCenter, SetCenter)
//       CenterX, CenterY, CenterZ through SetCenterX..., then Center
//   PFX_PROPERTY_COLOR(pfxConstColorGenerator, Value, GetValue, SetValue, SetValueRaw)
//       ValueR, ValueG, ValueB, ValueA through SetValueR..., then ValueRaw
//   PFX_PROPERTY_OWNED(pfxBounce, Domain, pfxSpace, o->GetDomain(), o->SetDomain(t))
//       an owned part: SET stores `t`, the object taken
#include "lumarc/particle/pfxOwnedPart.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proPropertyObject.h"
#include "ostrel2/properties/proPropertyScalar.h"

// What an object write refuses, with its WARNING from the owner's unit: an
// object of another kind than the slot's, one another holder owns (it would
// be destroyed twice) or the owner itself or one that holds it (the tree
// would become a loop, walked without end and destroyed twice), and none
// where the owner cannot run without one. The held object stays; the notice
// is still sent.
enum pfxRefusal { pfxRefusedKind, pfxRefusedOwned, pfxRefusedNone };
void pfxReportRefused(const char* owner, const char* name, const char* base, pfxRefusal why);
// Whether `object` is `owner` or holds it among its parts. Only an owned
// owner can lie below another object, so only then are the object's parts
// walked.
bool pfxHoldsOrIs(proObject* object, const proObject* owner);

template <class Base>
bool pfxTakeObject(proObject* given, const Base* held, bool noneRefused, const proObject* holder, const char* owner,
                   const char* name, const char* base, Base*& taken)
{
    taken = dynamic_cast<Base*>(given);
    if (given && !taken) {
        pfxReportRefused(owner, name, base, pfxRefusedKind);
        return false;
    }
    if (!taken && noneRefused) {
        pfxReportRefused(owner, name, base, pfxRefusedNone);
        return false;
    }
    if (taken && taken != held &&
        (static_cast<const pfxOwnedPart*>(taken)->IsOwned() || pfxHoldsOrIs(given, holder))) {
        pfxReportRefused(owner, name, base, pfxRefusedOwned);
        return false;
    }
    return true;
}

#define PFX_PROPERTY_ENABLED(OWNER)                                                                \
    PRO_PROPERTY_ACCESSORS(OWNER, Enabled, proPropertyBoolNative, GetEnabled, SetEnabled, "NULL")

#define PFX_PROPERTY_FLOAT(OWNER, NAME, GETTER, SETTER)                                            \
    PRO_PROPERTY_ACCESSORS(OWNER, NAME, proPropertyFloatNative, GETTER, SETTER, "NULL")

#define PFX_PROPERTY_BOOL(OWNER, NAME, GETTER, SETTER)                                             \
    PRO_PROPERTY_ACCESSORS(OWNER, NAME, proPropertyBoolNative, GETTER, SETTER, "NULL")

// The three components (each setter tells the vector's name), then the whole
// vector (its setter tells the three component names).
#define PFX_PROPERTY_VECTOR(OWNER, NAME, GETTER, SETTER)                                           \
    PRO_PROPERTY_EXPR(OWNER, NAME##X, proPropertyFloatNative, o->GETTER().x, o->SETTER##X(v), "NULL") \
    PRO_PROPERTY_EXPR(OWNER, NAME##Y, proPropertyFloatNative, o->GETTER().y, o->SETTER##Y(v), "NULL") \
    PRO_PROPERTY_EXPR(OWNER, NAME##Z, proPropertyFloatNative, o->GETTER().z, o->SETTER##Z(v), "NULL") \
    PRO_PROPERTY_ACCESSORS(OWNER, NAME, matPropertyVector3Native, GETTER, SETTER, "NULL")

// The four channels (each setter tells NAME##Raw), then the whole colour.
#define PFX_PROPERTY_COLOR(OWNER, NAME, GETTER, SETTER, RAWSETTER)                                 \
    PRO_PROPERTY_EXPR(OWNER, NAME##R, proPropertyFloatNative, o->GETTER().r, o->SETTER##R(v), "NULL") \
    PRO_PROPERTY_EXPR(OWNER, NAME##G, proPropertyFloatNative, o->GETTER().g, o->SETTER##G(v), "NULL") \
    PRO_PROPERTY_EXPR(OWNER, NAME##B, proPropertyFloatNative, o->GETTER().b, o->SETTER##B(v), "NULL") \
    PRO_PROPERTY_EXPR(OWNER, NAME##A, proPropertyFloatNative, o->GETTER().a, o->SETTER##A(v), "NULL") \
    PRO_PROPERTY_ACCESSORS(OWNER, NAME##Raw, matPropertyColorNative, GETTER, RAWSETTER, "NULL")

#define PFX_PROPERTY_OWNED_(OWNER, NAME, BASE, GET, SET, NONE_REFUSED)                             \
    PRO_PROPERTY_CUSTOM_(                                                                          \
        OWNER, NAME, proPropertyObjectNative, static_cast<proObject*>(GET),                        \
        if (BASE* t = nullptr; pfxTakeObject<BASE>(v, (GET), NONE_REFUSED, o, #OWNER, #NAME, #BASE, t)) SET, \
        (void)0, proDeclareObjectAnnotations(this, "NULL", #BASE, declared))

// An owned part of kind BASE: the held one is destroyed when another is
// stored (kept when it is given again); none leaves the slot empty.
#define PFX_PROPERTY_OWNED(OWNER, NAME, BASE, GET, SET) PFX_PROPERTY_OWNED_(OWNER, NAME, BASE, GET, SET, false)
// The same for a slot the owner uses unchecked: none is refused.
#define PFX_PROPERTY_REQUIRED(OWNER, NAME, BASE, GET, SET) PFX_PROPERTY_OWNED_(OWNER, NAME, BASE, GET, SET, true)
