#include "ostrel2/properties/matAdapter.h"

#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proDeclare.h"

// Per adapter: its base's class, its own class, then its properties.
PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<matTransform>, "proAdapter<matTransform>", "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(matTransformAdapter, "proAdapter<matTransform>", proCreate<matTransformAdapter>)
PRO_PROPERTY_EXPR(matTransformAdapter, Position, matPropertyVector3Native,
                  o->GetTarget() ? o->GetTarget()->GetPosition() : matVector3::Zero,
                  if (o->GetTarget()) o->GetTarget()->SetPosition(v), "NULL")
// A stored adapter without "Scale" reads the default: 1, the identity, not a
// scale that collapses the transform.
PRO_PROPERTY_EXPR(matTransformAdapter, Scale, proPropertyFloatNative,
                  o->GetTarget() ? o->GetTarget()->GetScale().x : 0.0f,
                  if (o->GetTarget()) o->GetTarget()->SetUniformScale(v), "Default|1")
// The angles are placeholders: they read 1 and change nothing.
PRO_PROPERTY_EXPR(matTransformAdapter, Yaw, proPropertyFloatNative, ((void)o, 1.0f), ((void)o, (void)v), "NULL")
PRO_PROPERTY_EXPR(matTransformAdapter, Pitch, proPropertyFloatNative, ((void)o, 1.0f), ((void)o, (void)v), "NULL")
PRO_PROPERTY_EXPR(matTransformAdapter, Roll, proPropertyFloatNative, ((void)o, 1.0f), ((void)o, (void)v), "NULL")

PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<matVector3>, "proAdapter<matVector>", "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(matVectorAdapter, "proAdapter<matVector>", proCreate<matVectorAdapter>)
#define MAT_ADAPTER_COMPONENT_(ADAPTER, NAME, FIELD)                                               \
    PRO_PROPERTY_EXPR(ADAPTER, NAME, proPropertyFloatNative, o->GetTarget() ? o->GetTarget()->FIELD : 0.0f, \
                      if (o->GetTarget()) o->GetTarget()->FIELD = v, "NULL")
MAT_ADAPTER_COMPONENT_(matVectorAdapter, X, x)
MAT_ADAPTER_COMPONENT_(matVectorAdapter, Y, y)
MAT_ADAPTER_COMPONENT_(matVectorAdapter, Z, z)

PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<matColor>, "proAdapter<matColor>", "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(matColorAdapter, "proAdapter<matColor>", proCreate<matColorAdapter>)
MAT_ADAPTER_COMPONENT_(matColorAdapter, R, r)
MAT_ADAPTER_COMPONENT_(matColorAdapter, G, g)
MAT_ADAPTER_COMPONENT_(matColorAdapter, B, b)
MAT_ADAPTER_COMPONENT_(matColorAdapter, A, a)
#undef MAT_ADAPTER_COMPONENT_
