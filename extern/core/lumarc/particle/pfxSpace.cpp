/*
 * Holds the placement and geometry shared by the spaces. The field setters store a value, announce
 * the related property names, then call the derived class's UpdateTransform.
 */
#include "lumarc/particle/pfxSpace.h"

#include "ostrel2/math/matD3DX.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/properties/proClass.h"

PRO_IMPLEMENT_CLASS(pfxSpace, "proObject", nullptr)

void pfxSpace::Place(matTransform& transform, const matVector3& rotation, const matVector3& center,
                     matTransform* parent)
{
    const float degrees = 0.017453292f;
    transform = matTransform();
    matQuaternion q;
    D3DXQuaternionRotationYawPitchRoll(matD3DX(&q), rotation.y * degrees, rotation.x * degrees, rotation.z * degrees);
    transform.EditOrientation() = q;
    transform.SetPosition(center);
    // Comes last, so that the parent acts on the finished local placement.
    if (parent)
        transform.Concatenate(*parent);
}

void pfxSpace::SetPlacedVector(matVector3& field, const matVector3& v, const char* x, const char* y, const char* z)
{
    field = v;
    PropertyChanged(x);
    PropertyChanged(y);
    PropertyChanged(z);
    // Rebuilding with no parent drops the parent's placement until UpdateTransform is called with
    // it again.
    UpdateTransform(nullptr);
}

void pfxSpace::SetPlacedComponent(float& field, float v, const char* vector)
{
    field = v;
    PropertyChanged(vector);
    UpdateTransform(nullptr);
}

bool pfxClosestPointOnSegment(const matVector3& a, const matVector3& b, const matVector3& p, float radius,
                              matVector3& q)
{
    q = a;
    const matVector3 d = b - a;
    const float length = d.DotProduct(d);
    if (length == 0.0f)
        return false;
    // For a (0,0,0), b (4,0,0), p (1,2,0): f is 4 / 16 = 0.25 and q is (1,0,0), a hit from radius
    // 2 up.
    const float f = (p - a).DotProduct(d) / length;
    if (f < 0.0f)
        q = a;
    else if (f > 1.0f)
        q = b;
    else
        q = a + d * f;
    const matVector3 off = p - q;
    return off.DotProduct(off) <= radius * radius;
}
