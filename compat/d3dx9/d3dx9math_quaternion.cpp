// Quaternion functions of the extension math. Products follow the matrix
// order: Multiply(q1, q2) rotates by q1 first, which is the Hamilton product
// q2 q1. Internals run in double precision and round once at the end.
#include "compat/d3dx9/d3dx9math.h"

#include <algorithm>
#include <cmath>

namespace {
// Double-precision working copy of a quaternion, with x, y, z as the vector part and w as the
// scalar. Most functions go through Load, compute on Quat and finish with Store;
// D3DXQuaternionLengthSq and D3DXQuaternionDot instead work in float directly on their arguments.
struct Quat {
    double x, y, z, w;
};

// Copies all four components, so the output of a later Store may be the very quaternion that was
// loaded.
inline Quat Load(const D3DXQUATERNION* q) { return Quat{q->x, q->y, q->z, q->w}; }

inline D3DXQUATERNION* Store(D3DXQUATERNION* out, const Quat& q) {
    out->x = float(q.x);
    out->y = float(q.y);
    out->z = float(q.z);
    out->w = float(q.w);
    return out;
}

// Hamilton product a b.
inline Quat Hamilton(const Quat& a, const Quat& b) {
    // The vector part is a.w * b + b.w * a + a x b. The cross product is what makes order matter:
    // (1, 0, 0, 0) times (0, 1, 0, 0) is (0, 0, 1, 0), and swapped it is (0, 0, -1, 0).
    return Quat{a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y),
                a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
                a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x),
                a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}
}  // namespace

float D3DXQuaternionLength(const D3DXQUATERNION* q) {
    const Quat a = Load(q);
    return float(std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w));
}

float D3DXQuaternionLengthSq(const D3DXQUATERNION* q) {
    return q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w;
}

float D3DXQuaternionDot(const D3DXQUATERNION* q1, const D3DXQUATERNION* q2) {
    return q1->x * q2->x + q1->y * q2->y + q1->z * q2->z + q1->w * q2->w;
}

D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* out) {
    out->x = out->y = out->z = 0.0f;
    out->w = 1.0f;
    return out;
}

// Exact test. (0, 0, 0, -1) stands for the same rotation but answers false.
bool D3DXQuaternionIsIdentity(const D3DXQUATERNION* q) {
    return q->x == 0.0f && q->y == 0.0f && q->z == 0.0f && q->w == 1.0f;
}

// Negates the vector part, which inverts the rotation only for a unit quaternion;
// D3DXQuaternionInverse handles other lengths.
D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    out->x = -q->x;
    out->y = -q->y;
    out->z = -q->z;
    out->w = q->w;
    return out;
}

D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    const Quat a = Load(q);
    const double len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w);
    // A zero quaternion has no direction, so it stays zero instead of becoming the identity.
    if (len == 0.0) return Store(out, Quat{0, 0, 0, 0});
    const double inv = 1.0 / len;
    return Store(out, Quat{a.x * inv, a.y * inv, a.z * inv, a.w * inv});
}

// Conjugate divided by the squared length, so that q times its inverse is 1 for any non-zero
// length: (0, 0, 0, 2) gives w = 2 / 4 = 0.5. Zero input gives zero.
D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    const Quat a = Load(q);
    const double lenSq = a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w;
    if (lenSq == 0.0) return Store(out, Quat{0, 0, 0, 0});
    const double inv = 1.0 / lenSq;
    return Store(out, Quat{-a.x * inv, -a.y * inv, -a.z * inv, a.w * inv});
}

// Treats the vector part as axis times half the rotation angle and ignores w. (0, 0, 0.7854) gives
// (0, 0, 0.7071, 0.7071), a 90-degree turn about Z.
D3DXQUATERNION* D3DXQuaternionExp(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    const Quat a = Load(q);
    const double angle = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    // sin(angle) / angle tends to 1 as the angle vanishes.
    const double scale = (angle > 1e-12) ? std::sin(angle) / angle : 1.0;
    return Store(out, Quat{a.x * scale, a.y * scale, a.z * scale, std::cos(angle)});
}

// Undoes D3DXQuaternionExp for a unit quaternion: theta = acos(w) is the half angle, and theta /
// sin(theta) stretches the vector part to that length. For z = w = 0.7071 the scale is 1.1107 and
// z becomes 0.7854.
D3DXQUATERNION* D3DXQuaternionLn(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    const Quat a = Load(q);
    double scale = 1.0;
    // Keeps acos inside its domain when rounding has pushed w to 1 or beyond; the vector part is
    // then passed on unscaled.
    if (std::fabs(a.w) < 1.0) {
        const double theta = std::acos(a.w);
        const double s = std::sin(theta);
        if (s != 0.0) scale = theta / s;
    }
    return Store(out, Quat{a.x * scale, a.y * scale, a.z * scale, 0.0});
}

D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                       const D3DXQUATERNION* q2) {
    // The swap puts q1's rotation first, so the result corresponds to the matrix of q1 times the
    // matrix of q2. Both are loaded before Store writes, so out may be either.
    return Store(out, Hamilton(Load(q2), Load(q1)));
}

// Interpolates along the arc between two unit quaternions: t = 0 gives q1, and t = 1 gives q2 or
// its negative, which is the same rotation. The result isn't renormalised.
D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                    const D3DXQUATERNION* q2, float t) {
    const Quat a = Load(q1), b = Load(q2);
    const double d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // The shorter arc: a negative dot flips the target.
    const double sign = (d < 0.0) ? -1.0 : 1.0;
    // The absolute value matches the flip in sign, and the cap at 1 keeps acos from returning NaN
    // after rounding.
    const double cosAngle = std::min(std::fabs(d), 1.0);
    const double angle = std::acos(cosAngle);
    const double sinAngle = std::sin(angle);
    double wa, wb;
    if (sinAngle < 1e-6) {
        // Nearly parallel: the arc is a straight line.
        wa = 1.0 - t;
        wb = t;
    } else {
        // The weights keep the angular speed constant. For quaternions 60 degrees apart and t =
        // 0.5, both are sin(30) / sin(60) = 0.577.
        wa = std::sin((1.0 - t) * angle) / sinAngle;
        wb = std::sin(t * angle) / sinAngle;
    }
    wb *= sign;
    return Store(out, Quat{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb});
}

D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, float yaw, float pitch, float roll) {
    // Quaternions hold half angles. Yaw turns about Y, pitch about X and roll about Z; a yaw of 90
    // degrees alone gives (0, 0.7071, 0, 0.7071).
    const double hy = 0.5 * yaw, hp = 0.5 * pitch, hr = 0.5 * roll;
    const Quat qy{0.0, std::sin(hy), 0.0, std::cos(hy)};
    const Quat qp{std::sin(hp), 0.0, 0.0, std::cos(hp)};
    const Quat qr{0.0, 0.0, std::sin(hr), std::cos(hr)};
    // Roll first, then pitch, then yaw: the Hamilton product yaw pitch roll.
    return Store(out, Hamilton(Hamilton(qy, qp), qr));
}

// Inverts D3DXMatrixRotationQuaternion, reading only the upper 3x3, which must be a pure rotation
// without scale. Each branch takes one component that is at least about 0.5 from the diagonal and
// divides by it, so the others don't suffer from a tiny divisor.
D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* mat) {
    auto m = [mat](int r, int c) { return double(mat->m[r][c]); };
    const double trace = m(0, 0) + m(1, 1) + m(2, 2);
    Quat q;
    if (trace > 0.0) {
        const double w = std::sqrt(1.0 + trace) * 0.5;
        // For a rotation m(1,2) - m(2,1) is 4wx, so multiplying by 1 / (4w) leaves x; y and z
        // follow likewise.
        const double f = 0.25 / w;
        q = Quat{(m(1, 2) - m(2, 1)) * f, (m(2, 0) - m(0, 2)) * f, (m(0, 1) - m(1, 0)) * f, w};
    } else if (m(0, 0) >= m(1, 1) && m(0, 0) >= m(2, 2)) {
        // The clamp keeps the root real for an inexact matrix. A half turn about X, diag(1, -1,
        // -1), has trace -1 and gives x = sqrt(4) * 0.5 = 1.
        const double x = std::sqrt(std::max(0.0, 1.0 + m(0, 0) - m(1, 1) - m(2, 2))) * 0.5;
        const double f = (x > 0.0) ? 0.25 / x : 0.0;
        q = Quat{x, (m(0, 1) + m(1, 0)) * f, (m(0, 2) + m(2, 0)) * f, (m(1, 2) - m(2, 1)) * f};
    } else if (m(1, 1) >= m(2, 2)) {
        const double y = std::sqrt(std::max(0.0, 1.0 + m(1, 1) - m(0, 0) - m(2, 2))) * 0.5;
        const double f = (y > 0.0) ? 0.25 / y : 0.0;
        q = Quat{(m(0, 1) + m(1, 0)) * f, y, (m(1, 2) + m(2, 1)) * f, (m(2, 0) - m(0, 2)) * f};
    } else {
        const double z = std::sqrt(std::max(0.0, 1.0 + m(2, 2) - m(0, 0) - m(1, 1))) * 0.5;
        const double f = (z > 0.0) ? 0.25 / z : 0.0;
        q = Quat{(m(0, 2) + m(2, 0)) * f, (m(1, 2) + m(2, 1)) * f, z, (m(0, 1) - m(1, 0)) * f};
    }
    return Store(out, q);
}

D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle) {
    const double x = axis->x, y = axis->y, z = axis->z;
    const double len = std::sqrt(x * x + y * y + z * z);
    const double half = 0.5 * angle;
    // Dividing by the length normalises the axis and scales it by the sine in one step; a zero
    // axis leaves the vector part zero.
    const double s = (len > 0.0) ? std::sin(half) / len : 0.0;
    return Store(out, Quat{x * s, y * s, z * s, std::cos(half)});
}

// Either output may be null. The axis is the raw vector part, of length sin(angle / 2) for a unit
// quaternion and zero for the identity. The angle lies in 0 to 2 pi.
void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, float* angle) {
    if (axis) {
        axis->x = q->x;
        axis->y = q->y;
        axis->z = q->z;
    }
    // The clamp protects acos from a w that rounding has carried slightly past 1.
    if (angle) *angle = float(2.0 * std::acos(std::clamp(double(q->w), -1.0, 1.0)));
}

// The current rotation acts first and q after it.
D3DXQUATERNION& D3DXQUATERNION::operator*=(const D3DXQUATERNION& q) {
    D3DXQuaternionMultiply(this, this, &q);
    return *this;
}

D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& q) const {
    D3DXQUATERNION r;
    D3DXQuaternionMultiply(&r, this, &q);
    return r;
}
