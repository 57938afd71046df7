// Colours: the packed word's byte order, rounding and limiting of channels,
// and the interpolations' limits.
#include <gtest/gtest.h>

#include <cstring>

#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"

namespace {

// Used where arithmetic may round the result; values expected to be exact are compared with ==
// instead.
bool ColorEq(const matColor& a, const matColor& b) {
    return IsEqual(a.r, b.r) && IsEqual(a.g, b.g) && IsEqual(a.b, b.b) && IsEqual(a.a, b.a);
}

TEST(matColor, DefaultsAndPackedByteOrder) {
    EXPECT_TRUE(matColor() == matColor(0, 0, 0, 1));
    // The two defaults differ: the float colour starts as opaque black, the packed one as opaque
    // white.
    EXPECT_EQ(matColorInt().value, 0xFFFFFFFFu);
    EXPECT_EQ(matColorInt::White.value, 0xFFFFFFFFu);

    const matColorInt c(0x11, 0x22, 0x33, 0x44);  // red, green, blue, alpha
    // The constructor takes red first, but the word holds alpha in the top byte, then red, green
    // and blue. In memory on a little-endian machine that reads backwards, blue first.
    EXPECT_EQ(c.value, 0x44112233u);
    unsigned char bytes[4];
    std::memcpy(bytes, &c, 4);
    EXPECT_EQ(bytes[0], 0x33);  // blue
    EXPECT_EQ(bytes[1], 0x22);  // green
    EXPECT_EQ(bytes[2], 0x11);  // red
    EXPECT_EQ(bytes[3], 0x44);  // alpha
}

TEST(matColor, FromD3DColor) {
    matColor c;
    // Each byte is divided by 255, so 0x80 becomes 128 / 255 = 0.50196, not exactly one half.
    c.FromD3DColor(0x80FF0000u);  // alpha 128, red 255
    EXPECT_TRUE(ColorEq(c, matColor(1, 0, 0, 0.5019608f)));
    c.FromD3DColor(0x00000000u);
    EXPECT_TRUE(c == matColor(0, 0, 0, 0));
}

TEST(matColorInt, SetFromFloatsRoundsToEvenThenLimits) {
    // Halves go to the even neighbour: 0.5 gives 0, 1.5 gives 2, 127.5 gives 128 and 254.5 gives
    // 254. The limit comes after rounding, so 255.6 becomes 256 and then 255.
    struct Case {
        float in;
        int byte;
    } cases[] = {{300, 255}, {-5, 0}, {127.5f, 128}, {254.5f, 254}, {255.6f, 255}, {-0.4f, 0}, {0.5f, 0},
                 {1.5f, 2}, {10.49f, 10}};
    for (const Case& c : cases) {
        matColorInt p;
        p.SetFromFloats(c.in, 0, 0, 0);
        EXPECT_EQ(p.GetRed(), c.byte) << c.in;
    }
    matColorInt p;
    p.SetFromFloats(300, -5, 127.5f, 255);
    EXPECT_EQ(p.GetRed(), 255);
    EXPECT_EQ(p.GetGreen(), 0);
    EXPECT_EQ(p.GetBlue(), 128);
    EXPECT_EQ(p.GetAlpha(), 255);

    p.FromColor(matColor(1, 0.5f, 0, 0.25f));
    EXPECT_EQ(p.value, 0x40FF8000u);  // 63.75 -> 64, 127.5 -> 128
}

TEST(matColorInt, LerpAndCatmullRomLimitT) {
    const matColorInt from(0, 100, 200, 255), to(200, 100, 0, 55);
    matColorInt out, end;
    // The packed version limits t itself: 2 acts like 1 and gives the end colour, and -3 below
    // acts like 0.
    matColorIntLerp(from, to, 2.0f, out);
    matColorIntLerp(from, to, 1.0f, end);
    EXPECT_EQ(out, end);
    EXPECT_EQ(end, to);
    matColorIntLerp(from, to, 0.5f, out);
    // Halfway, alpha is (255 + 55) / 2 = 155 and the other channels are 100.
    EXPECT_EQ(out, matColorInt(100, 100, 100, 155));
    matColorIntLerp(from, to, -3.0f, out);
    EXPECT_EQ(out, from);

    const matColorInt c0(10, 20, 30, 40), c3(250, 240, 230, 220);
    matColorIntCatmullRom(c0, from, to, c3, 0.0f, out);
    EXPECT_EQ(out, from);
    // The curve runs between the two middle colours, so t = 5, limited to 1, ends exactly on the
    // third one.
    matColorIntCatmullRom(c0, from, to, c3, 5.0f, out);
    EXPECT_EQ(out, to);
}

TEST(matColor, LerpSaturatesAndCatmullRomPassesThroughMiddlePoints) {
    matColor out;
    matColorLerp(matColor(0, 0, 0, 0), matColor(0.6f, 0.6f, 0.6f, 0.6f), 2.0f, out);
    // Here t is not limited, unlike in the packed version: 0.6 * 2 = 1.2 is cut to 1, where a
    // limited t would give 0.6.
    EXPECT_TRUE(out == matColor(1, 1, 1, 1));
    matColorLerp(matColor(0.2f, 0.4f, 0.6f, 0.8f), matColor(0.4f, 0.4f, 0.2f, 0), 0.5f, out);
    EXPECT_TRUE(ColorEq(out, matColor(0.3f, 0.4f, 0.4f, 0.4f)));

    const matColor c0(0, 0, 0, 0), c1(0.2f, 0.4f, 0.6f, 0.8f), c2(0.9f, 0.1f, 0.5f, 1), c3(1, 1, 1, 1);
    matColorCatmullRom(c0, c1, c2, c3, 0.0f, out);
    EXPECT_TRUE(ColorEq(out, c1));
    matColorCatmullRom(c0, c1, c2, c3, 1.0f, out);
    EXPECT_TRUE(ColorEq(out, c2));
    // Overshoot of the spline is saturated.
    matColorCatmullRom(matColor(0, 0, 0, 0), matColor(1, 1, 1, 1), matColor(1, 1, 1, 1), matColor(0, 0, 0, 0),
                       0.5f, out);
    // At t = 0.5 the outer points weigh -1/16 and the middle ones 9/16, so each channel reaches
    // 18/16 = 1.125 before it is cut to 1.
    EXPECT_TRUE(out == matColor(1, 1, 1, 1));
}

TEST(matColor, SaturateAndExactInequality) {
    matColor c(-1, 0.5f, 2, 1.0001f);
    c.Saturate();
    EXPECT_TRUE(c == matColor(0, 0.5f, 1, 1));
    matColor d;
    matColor::Saturate(matColor(3, -3, 0.25f, 0), d);
    EXPECT_TRUE(d == matColor(1, 0, 0.25f, 0));
    // The comparison has no tolerance: a difference of about 1e-7 in alpha already makes the
    // colours unequal.
    EXPECT_TRUE(matColor(0, 0, 0, 1) != matColor(0, 0, 0, 0.9999999f));
    EXPECT_FALSE(matColor(0.1f, 0.2f, 0.3f, 0.4f) != matColor(0.1f, 0.2f, 0.3f, 0.4f));
}

}  // namespace
