/*
 * Holds the out-of-line part of the 3-vector: normalising and point transformation go to D3DX
 * through the matD3DX conversions, while length, tolerance tests and clamping are worked out from
 * the components.
 */
#include "ostrel2/math/matVector3.h"

#include <cmath>

#include "compat/d3dx9/d3dx9math.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matD3DX.h"

float matVector3::Magnitude() const { return std::sqrt(MagnitudeSquared()); }

matVector3& matVector3::Normalize() {
    D3DXVec3Normalize(matD3DX(this), matD3DX(this));
    return *this;
}

bool matVector3::IsNearlyEqual(const matVector3& v, float relative, float absolute) const {
    return matIsNearlyEqual(x, v.x, relative, absolute) && matIsNearlyEqual(y, v.y, relative, absolute) &&
           matIsNearlyEqual(z, v.z, relative, absolute);
}

// The tolerance applies to the squared length, which roughly doubles a small length error: length
// 1.01 squares to 1.0201 and fails a tolerance of 0.02.
bool matVector3::IsUnitLength(float tolerance) const { return std::fabs(1.0f - MagnitudeSquared()) < tolerance; }

void matVector3::Clamp(const matVector3& lo, const matVector3& hi) {
    x = matClamp(x, lo.x, hi.x);
    y = matClamp(y, lo.y, hi.y);
    z = matClamp(z, lo.z, hi.z);
}

matVector3 matVector3::TransformCoord(const matVector3& point, const matMatrix4x4& m) {
    matVector3 out;
    D3DXVec3TransformCoord(matD3DX(&out), matD3DX(&point), matD3DX(&m));
    return out;
}
