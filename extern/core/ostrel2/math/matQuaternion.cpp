/*
 * Hands the length, normalising, product, interpolation and conversion work to the D3DX math
 * library, which reads and writes the objects in place through the matD3DX views. The overloads
 * that return a value fill a local through their out-parameter twins. Only the two tolerance
 * tests, IsNormal and IsEqual, are worked out here.
 */
#include "ostrel2/math/matQuaternion.h"

#include <cmath>

#include "ostrel2/math/matD3DX.h"

bool matQuaternion::IsNormal() const { return std::fabs(1.0f - LengthSq()) < 0.000001f; }

bool matQuaternion::IsEqual(const matQuaternion& q, float relative, float absolute) const {
    if (matIsNearlyEqual(w, q.w, relative, absolute) && matIsNearlyEqual(x, q.x, relative, absolute) &&
        matIsNearlyEqual(y, q.y, relative, absolute) && matIsNearlyEqual(z, q.z, relative, absolute))
        return true;
    // Tries q with all four signs flipped, because (0, 0, 0, 1) and (0, 0, 0, -1) are one
    // rotation. The signs must flip together; a mixed match is a different rotation.
    return matIsNearlyEqual(w, -q.w, relative, absolute) && matIsNearlyEqual(x, -q.x, relative, absolute) &&
           matIsNearlyEqual(y, -q.y, relative, absolute) && matIsNearlyEqual(z, -q.z, relative, absolute);
}

float matQuaternion::Length() const { return D3DXQuaternionLength(matD3DX(this)); }

void matQuaternion::Normalize() { D3DXQuaternionNormalize(matD3DX(this), matD3DX(this)); }

void matQuaternion::Exp() { D3DXQuaternionExp(matD3DX(this), matD3DX(this)); }

// Expects a unit quaternion.
void matQuaternion::Ln() { D3DXQuaternionLn(matD3DX(this), matD3DX(this)); }

void matQuaternion::Inverse() { D3DXQuaternionInverse(matD3DX(this), matD3DX(this)); }

void matQuaternion::Inverse(const matQuaternion& q, matQuaternion& out) {
    D3DXQuaternionInverse(matD3DX(&out), matD3DX(&q));
}

void matQuaternion::Multiply(const matQuaternion& first, const matQuaternion& second, matQuaternion& out) {
    D3DXQuaternionMultiply(matD3DX(&out), matD3DX(&first), matD3DX(&second));
}

matQuaternion matQuaternion::Multiply(const matQuaternion& first, const matQuaternion& second) {
    matQuaternion out;
    Multiply(first, second, out);
    return out;
}

void matQuaternion::Slerp(const matQuaternion& from, const matQuaternion& to, float t, matQuaternion& out) {
    D3DXQuaternionSlerp(matD3DX(&out), matD3DX(&from), matD3DX(&to), t);
}

matQuaternion matQuaternion::Slerp(const matQuaternion& from, const matQuaternion& to, float t) {
    matQuaternion out;
    Slerp(from, to, t, out);
    return out;
}

void matQuaternion::FromYPR(float yaw, float pitch, float roll) {
    D3DXQuaternionRotationYawPitchRoll(matD3DX(this), yaw, pitch, roll);
}

// The upper 3x3 must be a pure rotation, so take any scale out first.
void matQuaternion::FromMatrix(const matMatrix4x4& m) { D3DXQuaternionRotationMatrix(matD3DX(this), matD3DX(&m)); }

void matQuaternion::FromAxisAngle(const matVector3& axis, float angle) {
    D3DXQuaternionRotationAxis(matD3DX(this), matD3DX(&axis), angle);
}

void matQuaternion::ToAxisAngle(matVector3& axis, float& angle) const {
    // A quarter turn about y, (0, 0.707, 0, 0.707), gives the axis (0, 0.707, 0) and the angle 2
    // acos(0.707), about 1.571; normalise the axis if unit length matters.
    D3DXQuaternionToAxisAngle(matD3DX(this), matD3DX(&axis), &angle);
}
