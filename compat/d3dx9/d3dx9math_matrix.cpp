// Matrix functions of the extension math (row vectors: point times matrix).
#include "compat/d3dx9/d3dx9math.h"

#include <cmath>

// Builds, combines and inverts 4x4 float matrices, and gives D3DXMATRIX its arithmetic operators.
// Builders fill the identity first and then overwrite the entries they define, so the last column
// stays 0, 0, 0, 1 and translation sits in the fourth row. Multiply, transpose, inverse and the
// general transformation work in a local matrix and copy it out last, which lets the output be one
// of the inputs. Successful calls return the output pointer so that calls can be nested. The
// operators are thin layers over these functions or over elementwise loops.
D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = (r == c) ? 1.0f : 0.0f;
    return out;
}

// Compares exactly, without a tolerance: a product such as M times its inverse can miss by one
// rounding step and answer false. A NaN entry also answers false.
bool D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m->m[r][c] != ((r == c) ? 1.0f : 0.0f)) return false;
    return true;
}

// Row r of the result is row r of m1 times m2, so with row vectors m1 acts first. Scaling by 2
// times translation by (1, 0, 0) takes the point (1, 0, 0) to (3, 0, 0); the swapped product takes
// it to (4, 0, 0).
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2) {
    // The local result keeps both inputs intact until every entry is computed; operator*= and
    // D3DXMatrixTransformation pass the output as m1 and depend on this.
    D3DXMATRIX t;
    for (int r = 0; r < 4; ++r) {
        const float a0 = m1->m[r][0], a1 = m1->m[r][1], a2 = m1->m[r][2], a3 = m1->m[r][3];
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = a0 * m2->m[0][c] + a1 * m2->m[1][c] + a2 * m2->m[2][c] + a3 * m2->m[3][c];
    }
    *out = t;
    return out;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
    // Writing straight into the output would destroy entries still to be read when out and m are
    // the same matrix.
    D3DXMATRIX t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t.m[r][c] = m->m[c][r];
    *out = t;
    return out;
}

namespace {
// The 2x2 minors of rows 2 and 3 (0-based) shared by the determinant and the
// inverse, and those of rows 0 and 1.
struct Minors {
    // Indices 0 to 5 stand for the column pairs 01, 02, 03, 12, 13 and 23 in both sets, so s[k]
    // and c[5 - k] cover complementary columns. The determinant and the inverse depend on this
    // numbering.
    float s0, s1, s2, s3, s4, s5;  // rows 0, 1
    float c0, c1, c2, c3, c4, c5;  // rows 2, 3
};

Minors ComputeMinors(const D3DXMATRIX& a) {
    Minors n;
    n.s0 = a.m[0][0] * a.m[1][1] - a.m[1][0] * a.m[0][1];
    n.s1 = a.m[0][0] * a.m[1][2] - a.m[1][0] * a.m[0][2];
    n.s2 = a.m[0][0] * a.m[1][3] - a.m[1][0] * a.m[0][3];
    n.s3 = a.m[0][1] * a.m[1][2] - a.m[1][1] * a.m[0][2];
    n.s4 = a.m[0][1] * a.m[1][3] - a.m[1][1] * a.m[0][3];
    n.s5 = a.m[0][2] * a.m[1][3] - a.m[1][2] * a.m[0][3];
    n.c5 = a.m[2][2] * a.m[3][3] - a.m[3][2] * a.m[2][3];
    n.c4 = a.m[2][1] * a.m[3][3] - a.m[3][1] * a.m[2][3];
    n.c3 = a.m[2][1] * a.m[3][2] - a.m[3][1] * a.m[2][2];
    n.c2 = a.m[2][0] * a.m[3][3] - a.m[3][0] * a.m[2][3];
    n.c1 = a.m[2][0] * a.m[3][2] - a.m[3][0] * a.m[2][2];
    n.c0 = a.m[2][0] * a.m[3][1] - a.m[3][0] * a.m[2][1];
    return n;
}

// Laplace expansion along the top two rows: each upper minor times the lower minor of the other
// two columns, with signs + - + + - +. For diag(2, 3, 4, 1) only s0 = 6 and c5 = 4 are non-zero,
// giving 24.
inline float Determinant(const Minors& n) {
    return n.s0 * n.c5 - n.s1 * n.c4 + n.s2 * n.c3 + n.s3 * n.c2 - n.s4 * n.c1 + n.s5 * n.c0;
}
}  // namespace

float D3DXMatrixDeterminant(const D3DXMATRIX* m) { return Determinant(ComputeMinors(*m)); }

// Inverse as the adjugate divided by the determinant. The determinant pointer is optional and is
// written even when the inversion fails; on failure the result is null and the output matrix keeps
// its old contents.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
    const D3DXMATRIX& a = *m;
    const Minors n = ComputeMinors(a);
    const float det = Determinant(n);
    if (determinant) *determinant = det;
    // Only an exact zero or a non-finite determinant is refused. A nearly singular matrix passes
    // and yields very large entries.
    if (det == 0.0f || !std::isfinite(det)) return nullptr;
    const float inv = 1.0f / det;
    D3DXMATRIX b;
    // Entry [i][j] is the cofactor of a[j][i]. Columns 0 and 1 of the result therefore use the c
    // minors, columns 2 and 3 the s minors. For diag(2, 3, 4, 1) this entry is 3 * 4 / 24 = 0.5.
    b.m[0][0] = (a.m[1][1] * n.c5 - a.m[1][2] * n.c4 + a.m[1][3] * n.c3) * inv;
    b.m[0][1] = (-a.m[0][1] * n.c5 + a.m[0][2] * n.c4 - a.m[0][3] * n.c3) * inv;
    b.m[0][2] = (a.m[3][1] * n.s5 - a.m[3][2] * n.s4 + a.m[3][3] * n.s3) * inv;
    b.m[0][3] = (-a.m[2][1] * n.s5 + a.m[2][2] * n.s4 - a.m[2][3] * n.s3) * inv;
    b.m[1][0] = (-a.m[1][0] * n.c5 + a.m[1][2] * n.c2 - a.m[1][3] * n.c1) * inv;
    b.m[1][1] = (a.m[0][0] * n.c5 - a.m[0][2] * n.c2 + a.m[0][3] * n.c1) * inv;
    b.m[1][2] = (-a.m[3][0] * n.s5 + a.m[3][2] * n.s2 - a.m[3][3] * n.s1) * inv;
    b.m[1][3] = (a.m[2][0] * n.s5 - a.m[2][2] * n.s2 + a.m[2][3] * n.s1) * inv;
    b.m[2][0] = (a.m[1][0] * n.c4 - a.m[1][1] * n.c2 + a.m[1][3] * n.c0) * inv;
    b.m[2][1] = (-a.m[0][0] * n.c4 + a.m[0][1] * n.c2 - a.m[0][3] * n.c0) * inv;
    b.m[2][2] = (a.m[3][0] * n.s4 - a.m[3][1] * n.s2 + a.m[3][3] * n.s0) * inv;
    b.m[2][3] = (-a.m[2][0] * n.s4 + a.m[2][1] * n.s2 - a.m[2][3] * n.s0) * inv;
    b.m[3][0] = (-a.m[1][0] * n.c3 + a.m[1][1] * n.c1 - a.m[1][2] * n.c0) * inv;
    b.m[3][1] = (a.m[0][0] * n.c3 - a.m[0][1] * n.c1 + a.m[0][2] * n.c0) * inv;
    b.m[3][2] = (-a.m[3][0] * n.s3 + a.m[3][1] * n.s1 - a.m[3][2] * n.s0) * inv;
    b.m[3][3] = (a.m[2][0] * n.s3 - a.m[2][1] * n.s1 + a.m[2][2] * n.s0) * inv;
    *out = b;
    return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float sx, float sy, float sz) {
    D3DXMatrixIdentity(out);
    out->_11 = sx;
    out->_22 = sy;
    out->_33 = sz;
    return out;
}

// The offsets go in the fourth row because a row-vector point carries an implied fourth component
// of 1, which multiplies that row.
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
    D3DXMatrixIdentity(out);
    out->_41 = x;
    out->_42 = y;
    out->_43 = z;
    return out;
}

// Maps x from l..r and y from b..t to -1..1, and z from zn..zf to 0..1. With l = 0 and r = 800,
// _11 is 0.0025 and _41 is -1, so x = 400 lands on 0. Passing t smaller than b makes y grow
// downwards. The two bounds of each pair must differ, as their difference is a divisor.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf) {
    D3DXMatrixIdentity(out);
    out->_11 = 2.0f / (r - l);
    out->_22 = 2.0f / (t - b);
    out->_33 = 1.0f / (zf - zn);
    out->_41 = (l + r) / (l - r);
    out->_42 = (t + b) / (b - t);
    out->_43 = zn / (zn - zf);
    return out;
}

// Rodrigues' formula on the normalised axis, so the axis may have any non-zero length. A zero axis
// stays zero and would leave just cos(angle) on the diagonal. About Z by 90 degrees the first row
// becomes (0, 1, 0): +X turns to +Y.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, axis);
    const float s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
    D3DXMatrixIdentity(out);
    out->_11 = c + t * n.x * n.x;
    out->_12 = t * n.x * n.y + s * n.z;
    out->_13 = t * n.x * n.z - s * n.y;
    out->_21 = t * n.x * n.y - s * n.z;
    out->_22 = c + t * n.y * n.y;
    out->_23 = t * n.y * n.z + s * n.x;
    out->_31 = t * n.x * n.z + s * n.y;
    out->_32 = t * n.y * n.z - s * n.x;
    out->_33 = c + t * n.z * n.z;
    return out;
}

// Gives the same signs as D3DXMatrixRotationAxis about (0, 1, 0): at 90 degrees +Z turns to +X.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle) {
    const float s = std::sin(angle), c = std::cos(angle);
    D3DXMatrixIdentity(out);
    out->_11 = c;
    out->_13 = -s;
    out->_31 = s;
    out->_33 = c;
    return out;
}

// Expects a unit quaternion and doesn't normalise it; another length would bring scale and skew
// into the matrix. (0, 0, 0.7071, 0.7071) gives _11 = 0 and _12 = 1, a 90-degree turn about Z. An
// all-zero quaternion gives the identity.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
    const float x = q->x, y = q->y, z = q->z, w = q->w;
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = x * y, xz = x * z, yz = y * z, wx = w * x, wy = w * y, wz = w * z;
    D3DXMatrixIdentity(out);
    out->_11 = 1.0f - 2.0f * (yy + zz);
    out->_12 = 2.0f * (xy + wz);
    out->_13 = 2.0f * (xz - wy);
    out->_21 = 2.0f * (xy - wz);
    out->_22 = 1.0f - 2.0f * (xx + zz);
    out->_23 = 2.0f * (yz + wx);
    out->_31 = 2.0f * (xz + wy);
    out->_32 = 2.0f * (yz - wx);
    out->_33 = 1.0f - 2.0f * (xx + yy);
    return out;
}

D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                     const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                     const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation) {
    // M = Tsc^-1 Rsr^-1 S Rsr Tsc Trc^-1 R Trc T, each factor dropped when its
    // argument is absent. The common case (no centres, no scaling frame) is
    // built directly: rows of R scaled by S, then the translation row.
    const bool plainScale = (!scalingCenter || (scalingCenter->x == 0 && scalingCenter->y == 0 &&
                                                 scalingCenter->z == 0)) &&
                            (!scalingRotation || D3DXQuaternionIsIdentity(scalingRotation));
    D3DXMATRIX result;
    if (plainScale) {
        if (rotation)
            D3DXMatrixRotationQuaternion(&result, rotation);
        else
            D3DXMatrixIdentity(&result);
        // Scaling the rows of R equals S times R, so the scale acts along the axes before
        // rotation. With scale (2, 1, 1) and 90 degrees about Z, row 0 goes from (0, 1, 0) to (0,
        // 2, 0).
        if (scaling) {
            for (int c = 0; c < 3; ++c) {
                result.m[0][c] *= scaling->x;
                result.m[1][c] *= scaling->y;
                result.m[2][c] *= scaling->z;
            }
        }
    } else {
        D3DXMATRIX step;
        D3DXMatrixIdentity(&result);
        D3DXVECTOR3 sc = scalingCenter ? *scalingCenter : D3DXVECTOR3(0, 0, 0);
        D3DXMatrixTranslation(&step, -sc.x, -sc.y, -sc.z);
        D3DXMatrixMultiply(&result, &result, &step);
        // Set and read only when scalingRotation is given, so they may stay unfilled otherwise.
        D3DXMATRIX frame, frameInverse;
        if (scalingRotation) {
            D3DXMatrixRotationQuaternion(&frame, scalingRotation);
            D3DXMatrixTranspose(&frameInverse, &frame);  // a rotation's inverse
            D3DXMatrixMultiply(&result, &result, &frameInverse);
        }
        if (scaling) {
            D3DXMatrixScaling(&step, scaling->x, scaling->y, scaling->z);
            D3DXMatrixMultiply(&result, &result, &step);
        }
        // Turns back out of the scaling frame; without it the result would keep the inverse frame
        // rotation.
        if (scalingRotation) D3DXMatrixMultiply(&result, &result, &frame);
        D3DXMatrixTranslation(&step, sc.x, sc.y, sc.z);
        D3DXMatrixMultiply(&result, &result, &step);
        // Multiplying the whole matrix also rotates the offset that the scaling centre left in the
        // fourth row.
        if (rotation) {
            D3DXMatrixRotationQuaternion(&step, rotation);
            D3DXMatrixMultiply(&result, &result, &step);
        }
    }
    // Rotation about a centre c: translate by -c, rotate, translate by c; the
    // net effect on the translation row is c - c R.
    if (rotation && rotationCenter) {
        // R is built again because result already has the scale mixed into its rows. For centre
        // (1, 0, 0) and 90 degrees about Z, c R is (0, 1, 0), so (1, -1, 0) is added and the
        // centre maps to itself.
        D3DXMATRIX r;
        D3DXMatrixRotationQuaternion(&r, rotation);
        D3DXVECTOR3 rotated;
        D3DXVec3TransformNormal(&rotated, rotationCenter, &r);
        result._41 += rotationCenter->x - rotated.x;
        result._42 += rotationCenter->y - rotated.y;
        result._43 += rotationCenter->z - rotated.z;
    }
    // Added last, so the translation is neither scaled nor rotated. A plain addition is enough
    // because the last column is still 0, 0, 0, 1.
    if (translation) {
        result._41 += translation->x;
        result._42 += translation->y;
        result._43 += translation->z;
    }
    *out = result;
    return out;
}

// ---- D3DXMATRIX operators ------------------------------------------------------
D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& mat) {
    D3DXMatrixMultiply(this, this, &mat);
    return *this;
}

D3DXMATRIX& D3DXMATRIX::operator+=(const D3DXMATRIX& mat) {
    // One counter walks all entries: i >> 2 is the row and i & 3 the column, so i = 6 is m[1][2].
    for (int i = 0; i < 16; ++i) m[i >> 2][i & 3] += mat.m[i >> 2][i & 3];
    return *this;
}

D3DXMATRIX& D3DXMATRIX::operator-=(const D3DXMATRIX& mat) {
    for (int i = 0; i < 16; ++i) m[i >> 2][i & 3] -= mat.m[i >> 2][i & 3];
    return *this;
}

D3DXMATRIX& D3DXMATRIX::operator*=(float f) {
    for (int i = 0; i < 16; ++i) m[i >> 2][i & 3] *= f;
    return *this;
}

// Multiplies by the reciprocal, so results may differ from a true division in the last bit; f must
// not be 0.
D3DXMATRIX& D3DXMATRIX::operator/=(float f) { return *this *= 1.0f / f; }

D3DXMATRIX D3DXMATRIX::operator-() const { return *this * -1.0f; }

// The left operand acts first on a row vector, so A * B applies A and then B.
D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& mat) const {
    D3DXMATRIX r;
    D3DXMatrixMultiply(&r, this, &mat);
    return r;
}

D3DXMATRIX D3DXMATRIX::operator+(const D3DXMATRIX& mat) const {
    D3DXMATRIX r(*this);
    return r += mat;
}

D3DXMATRIX D3DXMATRIX::operator-(const D3DXMATRIX& mat) const {
    D3DXMATRIX r(*this);
    return r -= mat;
}

D3DXMATRIX D3DXMATRIX::operator*(float f) const {
    D3DXMATRIX r(*this);
    return r *= f;
}

D3DXMATRIX D3DXMATRIX::operator/(float f) const {
    D3DXMATRIX r(*this);
    return r /= f;
}

// Compares values rather than bytes: 0 and -0 are equal, while a matrix holding a NaN is unequal
// even to itself.
bool D3DXMATRIX::operator==(const D3DXMATRIX& mat) const {
    for (int i = 0; i < 16; ++i)
        if (m[i >> 2][i & 3] != mat.m[i >> 2][i & 3]) return false;
    return true;
}
