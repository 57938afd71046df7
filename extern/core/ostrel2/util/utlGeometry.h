#pragma once
// Integer point and rectangle of the utility module: plain value records the
// UI uses for positions, sizes and clip rectangles. A rectangle holds left,
// top, right, bottom in that order (the order of its text form); its users
// give the four their meaning.
#include <cstdint>

struct utlPoint {
    int32_t x, y;

    utlPoint() = default;
    constexpr utlPoint(int32_t px, int32_t py) : x(px), y(py) {}

    constexpr bool operator==(const utlPoint& p) const { return x == p.x && y == p.y; }
    constexpr bool operator!=(const utlPoint& p) const { return !(*this == p); }
    constexpr utlPoint operator+(const utlPoint& p) const { return utlPoint(x + p.x, y + p.y); }
    constexpr utlPoint operator-() const { return utlPoint(-x, -y); }

    static const utlPoint Zero;
};

inline constexpr utlPoint utlPoint::Zero(0, 0);

struct utlRect {
    int32_t left, top, right, bottom;

    utlRect() = default;
    constexpr utlRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
    // From two corners: the first gives left and top, the second right and bottom.
    constexpr utlRect(const utlPoint& topLeft, const utlPoint& bottomRight)
        : left(topLeft.x), top(topLeft.y), right(bottomRight.x), bottom(bottomRight.y) {}

    constexpr bool operator==(const utlRect& r) const {
        return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
    }
    constexpr bool operator!=(const utlRect& r) const { return !(*this == r); }

    // Right and bottom from left and top plus the size.
    constexpr void SetSize(const utlPoint& size) {
        right = left + size.x;
        bottom = top + size.y;
    }
    // Strictly positive width and height.
    constexpr bool IsValid() const { return left < right && top < bottom; }
    // In place: the larger left and top, the smaller right and bottom; the
    // edges stay even when the outcome is not valid.
    constexpr bool Intersect(const utlRect& r) {
        if (r.left > left) left = r.left;
        if (r.top > top) top = r.top;
        if (r.right < right) right = r.right;
        if (r.bottom < bottom) bottom = r.bottom;
        return IsValid();
    }
    // Intersect, and the zero rectangle when nothing is left.
    constexpr void ClipTo(const utlRect& r) {
        if (!Intersect(r)) *this = Zero;
    }

    static const utlRect Zero;
};

inline constexpr utlRect utlRect::Zero(0, 0, 0, 0);

static_assert(sizeof(utlPoint) == 8 && sizeof(utlRect) == 16);
