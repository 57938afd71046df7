#pragma once
// A pair of floats: a horizontal position or direction.

class matVector2 {
public:
    float x, y;

    matVector2() = default;  // components left undefined
    constexpr matVector2(float fx, float fy) : x(fx), y(fy) {}
};
