#pragma once
// Rotation quaternion (x, y, z, w), laid out as the D3DX quaternion.
// Multiply(q1, q2) is the rotation q1 followed by q2 (the Hamilton product
// q2 q1); q and -q describe the same rotation and compare equal.
#include "ostrel2/math/matUtils.h"

class matVector3;
class matMatrix4x4;

// Tag for construction as the identity rotation.
enum matIdentityTag { matIdentity };

class matQuaternion {
public:
    float x, y, z, w;

    matQuaternion() = default;  // components left undefined
    constexpr matQuaternion(float fx, float fy, float fz, float fw) : x(fx), y(fy), z(fz), w(fw) {}
    constexpr explicit matQuaternion(matIdentityTag) : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}

    void SetIdentity() { *this = Identity; }
    // Exactly (0, 0, 0, 1).
    bool IsIdentity() const { return x == 0.0f && y == 0.0f && z == 0.0f && w == 1.0f; }
    // |1 - LengthSq| strictly below 0.000001.
    bool IsNormal() const;
    bool IsEqual(const matQuaternion& q, float relative = matDefaultTolerance,
                 float absolute = matDefaultTolerance) const;

    float LengthSq() const { return x * x + y * y + z * z + w * w; }
    float Length() const;
    float Dot(const matQuaternion& q) const { return x * q.x + y * q.y + z * q.z + w * q.w; }

    matQuaternion& operator*=(float f) {
        x *= f;
        y *= f;
        z *= f;
        w *= f;
        return *this;
    }
    bool operator==(const matQuaternion& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }

    // In place.
    void Conjugate() {
        x = -x;
        y = -y;
        z = -z;
    }
    static void Conjugate(const matQuaternion& q, matQuaternion& out) { out = matQuaternion(-q.x, -q.y, -q.z, q.w); }

    void Normalize();
    // Exponential of the vector part (w is ignored).
    void Exp();
    void Ln();
    // Conjugate over squared length, in place or into out.
    void Inverse();
    static void Inverse(const matQuaternion& q, matQuaternion& out);
    // first, then second; out may be either input.
    static void Multiply(const matQuaternion& first, const matQuaternion& second, matQuaternion& out);
    static matQuaternion Multiply(const matQuaternion& first, const matQuaternion& second);
    // Shorter arc, inputs not normalised, t outside 0..1 extrapolates.
    static void Slerp(const matQuaternion& from, const matQuaternion& to, float t, matQuaternion& out);
    static matQuaternion Slerp(const matQuaternion& from, const matQuaternion& to, float t);
    // Roll, then pitch, then yaw.
    void FromYPR(float yaw, float pitch, float roll);
    // The rotation of the upper 3x3 (row vectors).
    void FromMatrix(const matMatrix4x4& m);
    // The axis is normalised first.
    void FromAxisAngle(const matVector3& axis, float angle);
    // Axis: the vector part as it is; angle 2 acos(w).
    void ToAxisAngle(matVector3& axis, float& angle) const;

    static const matQuaternion Identity;
};

inline constexpr matQuaternion matQuaternion::Identity(0.0f, 0.0f, 0.0f, 1.0f);

inline bool IsEqual(const matQuaternion& a, const matQuaternion& b, float relative = matDefaultTolerance,
                    float absolute = matDefaultTolerance) {
    return a.IsEqual(b, relative, absolute);
}

static_assert(sizeof(matQuaternion) == 16);
