/*
 * Provides the matrix and 4-vector operations, handing some to D3DX through matD3DX pointers and
 * working out the rest element by element. Functions that read their input while building a result
 * fill a local matrix and copy it out last, so input and output may be one object;
 * matMatrixMultiplyDirect skips that copy. The general inverse builds on the adjoint and
 * determinant, which both rest on the 3x3 minors, while the rigid inverse avoids them by
 * transposing. Orientation matrices keep right, up and forward in rows one to three, and the angle
 * extraction reads those same rows.
 */
#include "ostrel2/math/matMatrix4x4.h"

#include <cmath>

#include "ostrel2/math/matD3DX.h"

void matMatrix4x4::TransposeInPlace() {
    const matMatrix4x4 copy = *this;
    D3DXMatrixTranspose(matD3DX(this), matD3DX(&copy));
}

void matMatrix4x4::MakeUVTranslation(float u, float v) {
    *this = Identity;
    _31 = u;
    _32 = v;
}

bool matMatrix4x4::operator==(const matMatrix4x4& o) const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m[r][c] != o.m[r][c]) return false;
    return true;
}

void matMatrixMultiply(const matMatrix4x4& first, const matMatrix4x4& second, matMatrix4x4& out) {
    matMatrix4x4 t;
    D3DXMatrixMultiply(matD3DX(&t), matD3DX(&first), matD3DX(&second));
    out = t;
}

matMatrix4x4* matMatrixMultiplyDirect(const matMatrix4x4& first, const matMatrix4x4& second, matMatrix4x4* out) {
    D3DXMatrixMultiply(matD3DX(out), matD3DX(&first), matD3DX(&second));
    return out;
}

namespace {
// Determinant of the 3x3 minor of m without row r and column c.
float Minor(const matMatrix4x4& m, int r, int c) {
    int rows[3], cols[3];
    // Collects the three kept indices in order: r = 1 gives rows {0, 2, 3}.
    for (int i = 0, k = 0; i < 4; ++i)
        if (i != r) rows[k++] = i;
    for (int i = 0, k = 0; i < 4; ++i)
        if (i != c) cols[k++] = i;
    auto e = [&](int i, int j) { return m.m[rows[i]][cols[j]]; };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}
}  // namespace

float matMatrixDeterminant(const matMatrix4x4& m) {
    return m._11 * Minor(m, 0, 0) - m._12 * Minor(m, 0, 1) + m._13 * Minor(m, 0, 2) - m._14 * Minor(m, 0, 3);
}

void matMatrixAdjoint(const matMatrix4x4& m, matMatrix4x4& out) {
    matMatrix4x4 t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const float cofactor = ((r + c) & 1) ? -Minor(m, r, c) : Minor(m, r, c);
            // Swapping the indices here does the transposing, so no separate transpose step is
            // needed.
            t.m[c][r] = cofactor;
        }
    out = t;
}

void matMatrixInverseAdjoint(const matMatrix4x4& m, matMatrix4x4& out) {
    // The matrix must be invertible: a zero determinant makes this factor infinite.
    const float inv = 1.0f / matMatrixDeterminant(m);
    matMatrix4x4 t;
    matMatrixAdjoint(m, t);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t.m[r][c] *= inv;
    out = t;
}

void matMatrixInverseRigid(const matMatrix4x4& m, matMatrix4x4& out) {
    matMatrix4x4 n;
    D3DXMatrixTranspose(matD3DX(&n), matD3DX(&m));
    // The transpose moved the translation into the fourth column, which must be zero again for an
    // affine matrix.
    n._14 = n._24 = n._34 = 0.0f;
    const float s2 = m._11 * m._11 + m._12 * m._12 + m._13 * m._13;
    // The transpose of scale times rotation still carries the scale, while the inverse needs its
    // reciprocal, so it is divided by the squared scale. With scale 2, s2 is 4 and an element 2
    // becomes 0.5.
    if (!(std::fabs(s2 - 1.0f) < 0.0001f)) {
        const float inv = 1.0f / s2;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) n.m[r][c] *= inv;
    }
    // The inverse translation is the negated one taken through the inverted 3x3 part.
    // TransformNormal ignores the fourth row, so its leftover contents do no harm before they are
    // overwritten.
    const matVector3 negated(-m._41, -m._42, -m._43);
    matVector3 t;
    D3DXVec3TransformNormal(matD3DX(&t), matD3DX(&negated), matD3DX(&n));
    n._41 = t.x;
    n._42 = t.y;
    n._43 = t.z;
    out = n;
}

void matMatrixQuantize(matMatrix4x4& m, float step) {
    // fmod keeps the sign of the element: with step 0.25, 0.6 becomes 0.5 and -0.6 becomes -0.5.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] -= std::fmod(m.m[r][c], step);
}

void matMatrixToYawPitchRoll(const matMatrix4x4& m, float& yaw, float& pitch, float& roll) {
    // This is the horizontal length of the forward row, the cosine of the pitch. Near zero, _31
    // and _33 no longer give a direction for yaw.
    const float c = std::sqrt(m._31 * m._31 + m._33 * m._33);
    if (c > 0.00001f) {
        yaw = std::atan2(m._31, m._33);
        roll = std::atan2(m._12, m._22);
        pitch = std::atan2(-m._32, c);
    } else {
        // Looking straight up or down: yaw and roll turn about the same axis.
        roll = 0.0f;
        yaw = std::atan2(-m._13, m._11);
        pitch = std::atan2(-m._32, m._22);
    }
}

void matMatrixToYawPitch(const matMatrix4x4& m, float& yaw, float& pitch) {
    yaw = std::atan2(-m._13, m._11);
    pitch = std::atan2(-m._32, m._22);
}

void matBuildOrientationMatrix(const matVector3& forward, const matVector3& upHint, matMatrix4x4& out) {
    out = matMatrix4x4::Identity;
    matVector3 right = CrossProduct(upHint, forward);
    // For unit inputs this limit on the squared length catches angles below about 0.2 degrees,
    // where normalizing would magnify rounding errors.
    if (right.MagnitudeSquared() < 0.00001f) {
        // Forward parallel to the hint: use the hint (-1, 0, 0), then (0, 0, -1).
        right = matVector3(0.0f, forward.z, -forward.y);
        if (right.MagnitudeSquared() < 0.00001f) right = CrossProduct(matVector3(0.0f, 0.0f, -1.0f), forward);
    }
    right.Normalize();
    matVector3 up = CrossProduct(forward, right);
    up.Normalize();
    out._11 = right.x;
    out._12 = right.y;
    out._13 = right.z;
    out._21 = up.x;
    out._22 = up.y;
    out._23 = up.z;
    out._31 = forward.x;
    out._32 = forward.y;
    out._33 = forward.z;
}

void matQuaternionFromDirection(const matVector3& forward, const matVector3& upHint, matQuaternion& out) {
    matMatrix4x4 m;
    matBuildOrientationMatrix(forward, upHint, m);
    D3DXQuaternionRotationMatrix(matD3DX(&out), matD3DX(&m));
}

void matVec4Transform(D3DXVECTOR4& v, const matMatrix4x4& m) { D3DXVec4Transform(&v, &v, matD3DX(&m)); }

void matVec4Transform(const D3DXVECTOR4& v, const matMatrix4x4& m, D3DXVECTOR4& out) {
    D3DXVec4Transform(&out, &v, matD3DX(&m));
}

void matVec4Cross(const D3DXVECTOR4& v1, const D3DXVECTOR4& v2, const D3DXVECTOR4& v3, D3DXVECTOR4& out) {
    D3DXVec4Cross(&out, &v1, &v2, &v3);
}

float matVec4LengthSq(const D3DXVECTOR4& v) { return v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w; }

float matVec4Length(const D3DXVECTOR4& v) { return std::sqrt(matVec4LengthSq(v)); }

float matVec4Dot(const D3DXVECTOR4& a, const D3DXVECTOR4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

void matVec4Normalize(D3DXVECTOR4& v) { D3DXVec4Normalize(&v, &v); }

void matVec4Scale(const D3DXVECTOR4& v, float factor, D3DXVECTOR4& out) {
    out = D3DXVECTOR4(v.x * factor, v.y * factor, v.z * factor, v.w * factor);
}

void matVec4Clamp(D3DXVECTOR4& v, const D3DXVECTOR4& lo, const D3DXVECTOR4& hi) {
    v.x = matClamp(v.x, lo.x, hi.x);
    v.y = matClamp(v.y, lo.y, hi.y);
    v.z = matClamp(v.z, lo.z, hi.z);
    v.w = matClamp(v.w, lo.w, hi.w);
}

D3DXVECTOR4 matVec4Clamp(const D3DXVECTOR4& v, const D3DXVECTOR4& lo, const D3DXVECTOR4& hi) {
    D3DXVECTOR4 r = v;
    matVec4Clamp(r, lo, hi);
    return r;
}
