#pragma once
// 4x4 float matrix stored row by row (element 1,1 first), laid out as the D3DX
// matrix. Row vectors: a point is transformed as point times matrix, the
// translation sits in the fourth row, and A * B applies A first.
struct D3DXVECTOR4;

class matMatrix4x4 {
public:
    union {
        struct {
            float _11, _12, _13, _14;
            float _21, _22, _23, _24;
            float _31, _32, _33, _34;
            float _41, _42, _43, _44;
        };
        float m[4][4];
    };

    matMatrix4x4() = default;  // elements left undefined
    constexpr matMatrix4x4(float f11, float f12, float f13, float f14, float f21, float f22, float f23, float f24,
                           float f31, float f32, float f33, float f34, float f41, float f42, float f43, float f44)
        : m{{f11, f12, f13, f14}, {f21, f22, f23, f24}, {f31, f32, f33, f34}, {f41, f42, f43, f44}} {}

    void SetIdentity() { *this = Identity; }
    void TransposeInPlace();
    // Identity with element 3,1 = u and 3,2 = v: translates (u, v, 1) texture
    // coordinates.
    void MakeUVTranslation(float u, float v);

    // Exact element-wise comparison.
    bool operator==(const matMatrix4x4& o) const;

    static const matMatrix4x4 Identity;
};

inline constexpr matMatrix4x4 matMatrix4x4::Identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

static_assert(sizeof(matMatrix4x4) == 64);

class matVector3;
class matQuaternion;

// first times second into a temporary, then copied: out may be either input.
void matMatrixMultiply(const matMatrix4x4& first, const matMatrix4x4& second, matMatrix4x4& out);
// The product written straight into out (out must not be an input); returns out.
matMatrix4x4* matMatrixMultiplyDirect(const matMatrix4x4& first, const matMatrix4x4& second, matMatrix4x4* out);
// By cofactor expansion along the first row.
float matMatrixDeterminant(const matMatrix4x4& m);
// Transposed cofactor matrix.
void matMatrixAdjoint(const matMatrix4x4& m, matMatrix4x4& out);
// Adjoint over determinant; the determinant is not tested.
void matMatrixInverseAdjoint(const matMatrix4x4& m, matMatrix4x4& out);
// Inverse of rotation times uniform scale plus translation.
void matMatrixInverseRigid(const matMatrix4x4& m, matMatrix4x4& out);
// Every element cut toward zero to a whole multiple of step.
void matMatrixQuantize(matMatrix4x4& m, float step);
void matMatrixToYawPitchRoll(const matMatrix4x4& m, float& yaw, float& pitch, float& roll);
// For matrices without roll.
void matMatrixToYawPitch(const matMatrix4x4& m, float& yaw, float& pitch);
// Rows right, up, forward: right = up hint cross forward; forward is stored as
// given (callers pass unit directions). Parallel hints fall back to fixed axes.
void matBuildOrientationMatrix(const matVector3& forward, const matVector3& upHint, matMatrix4x4& out);
void matQuaternionFromDirection(const matVector3& forward, const matVector3& upHint, matQuaternion& out);

// Four-component helpers over the extension math's 4-vector.
void matVec4Transform(D3DXVECTOR4& v, const matMatrix4x4& m);
void matVec4Transform(const D3DXVECTOR4& v, const matMatrix4x4& m, D3DXVECTOR4& out);
void matVec4Cross(const D3DXVECTOR4& v1, const D3DXVECTOR4& v2, const D3DXVECTOR4& v3, D3DXVECTOR4& out);
float matVec4LengthSq(const D3DXVECTOR4& v);
float matVec4Length(const D3DXVECTOR4& v);
float matVec4Dot(const D3DXVECTOR4& a, const D3DXVECTOR4& b);
void matVec4Normalize(D3DXVECTOR4& v);
void matVec4Scale(const D3DXVECTOR4& v, float factor, D3DXVECTOR4& out);
void matVec4Clamp(D3DXVECTOR4& v, const D3DXVECTOR4& lo, const D3DXVECTOR4& hi);
D3DXVECTOR4 matVec4Clamp(const D3DXVECTOR4& v, const D3DXVECTOR4& lo, const D3DXVECTOR4& hi);
