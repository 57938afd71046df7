#pragma once
// Four floats: a texture-coordinate rectangle or a homogeneous point.

class matVector4 {
public:
    float x, y, z, w;

    matVector4() = default;  // components left undefined
    constexpr matVector4(float fx, float fy, float fz, float fw) : x(fx), y(fy), z(fz), w(fw) {}
};
