#pragma once
// Three-component float vector, laid out as the D3DX 3-vector (x, y, z) so a
// pointer to one can be handed to the extension math unchanged.
#include "ostrel2/math/matUtils.h"

class matMatrix4x4;

class matVector3 {
public:
    float x, y, z;

    matVector3() = default;  // components left undefined
    constexpr matVector3(float fx, float fy, float fz) : x(fx), y(fy), z(fz) {}

    void Set(float fx, float fy, float fz) {
        x = fx;
        y = fy;
        z = fz;
    }

    float MagnitudeSquared() const { return x * x + y * y + z * z; }
    float Magnitude() const;
    // In place; a zero vector stays zero.
    matVector3& Normalize();

    float DotProduct(const matVector3& v) const { return x * v.x + y * v.y + z * v.z; }

    // matIsNearlyEqual on x, y and z.
    bool IsNearlyEqual(const matVector3& v, float relative, float absolute) const;
    bool IsEqual(const matVector3& v) const { return IsNearlyEqual(v, matDefaultTolerance, matDefaultTolerance); }
    // |1 - squared length| strictly below the tolerance.
    bool IsUnitLength(float tolerance) const;
    // Each component limited to the matching components of lo and hi, in place.
    void Clamp(const matVector3& lo, const matVector3& hi);

    // The point through the full matrix, divided by w.
    static matVector3 TransformCoord(const matVector3& point, const matMatrix4x4& m);

    matVector3 operator-() const { return matVector3(-x, -y, -z); }
    matVector3 operator+(const matVector3& v) const { return matVector3(x + v.x, y + v.y, z + v.z); }
    matVector3 operator-(const matVector3& v) const { return matVector3(x - v.x, y - v.y, z - v.z); }
    matVector3 operator*(float f) const { return matVector3(x * f, y * f, z * f); }
    matVector3& operator+=(const matVector3& v) {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    matVector3& operator-=(const matVector3& v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    matVector3& operator*=(float f) {
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    // Exact comparison.
    bool operator==(const matVector3& v) const { return x == v.x && y == v.y && z == v.z; }

    static const matVector3 Zero;
};

inline constexpr matVector3 matVector3::Zero(0.0f, 0.0f, 0.0f);

inline matVector3 operator*(float f, const matVector3& v) { return v * f; }

inline float DotProduct(const matVector3& a, const matVector3& b) { return a.DotProduct(b); }

// Left-handed: CrossProduct(x axis, y axis) is the z axis.
inline matVector3 CrossProduct(const matVector3& a, const matVector3& b) {
    return matVector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline bool IsEqual(float a, float b, float relative = matDefaultTolerance, float absolute = matDefaultTolerance) {
    return matIsNearlyEqual(a, b, relative, absolute);
}
inline bool IsEqual(const matVector3& a, const matVector3& b, float relative = matDefaultTolerance,
                    float absolute = matDefaultTolerance) {
    return a.IsNearlyEqual(b, relative, absolute);
}

static_assert(sizeof(matVector3) == 12);
