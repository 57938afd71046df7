// Integer point and rectangle: corner construction, validity, intersection
// and clipping to the zero rectangle.
#include <gtest/gtest.h>

#include "ostrel2/util/utlGeometry.h"

namespace {

TEST(utlGeometry, PointArithmeticAndZero) {
    EXPECT_TRUE(utlPoint::Zero == utlPoint(0, 0));
    EXPECT_TRUE(utlPoint(1, 2) + utlPoint(3, -4) == utlPoint(4, -2));
    EXPECT_TRUE(-utlPoint(5, -6) == utlPoint(-5, 6));
    EXPECT_TRUE(utlPoint(1, 2) != utlPoint(1, 3));
    EXPECT_FALSE(utlPoint(1, 2) != utlPoint(1, 2));
}

TEST(utlGeometry, RectFromCornersAndSize) {
    const utlRect r(utlPoint(10, 20), utlPoint(30, 60));
    EXPECT_TRUE(r == utlRect(10, 20, 30, 60));
    utlRect s(5, 6, 0, 0);
    // The top left corner stays and the other one is computed from it: 5 + 10 = 15 and 6 + 4 = 10.
    s.SetSize(utlPoint(10, 4));
    EXPECT_TRUE(s == utlRect(5, 6, 15, 10));
    EXPECT_TRUE(utlRect::Zero == utlRect(0, 0, 0, 0));
}

TEST(utlGeometry, IntersectAndClip) {
    struct Case {
        // The result column is what Intersect leaves behind, even when it returns false.
        utlRect a, b, result;
        bool valid;
        utlRect clipped;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, true, {5, 5, 10, 10}},
        {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}, true, {2, 3, 4, 5}},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}, false, {0, 0, 0, 0}},  // touching: zero width
        {{0, 0, 10, 10}, {20, 20, 30, 30}, {20, 20, 10, 10}, false, {0, 0, 0, 0}},
        {{-5, -5, 5, 5}, {-10, 0, 0, 10}, {-5, 0, 0, 5}, true, {-5, 0, 0, 5}},
    };
    for (const Case& c : cases) {
        utlRect r = c.a;
        // Intersect works in place with the larger left and top and the smaller right and bottom.
        // For 0..10 and 20..30 that leaves 20..10, an inverted rectangle, and the call returns
        // false.
        EXPECT_EQ(r.Intersect(c.b), c.valid);
        EXPECT_TRUE(r == c.result) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        // A fresh copy is needed because r has already been changed. ClipTo turns an invalid
        // intersection into the zero rectangle.
        utlRect clip = c.a;
        clip.ClipTo(c.b);
        EXPECT_TRUE(clip == c.clipped);
    }
    // A valid rectangle needs right above left and bottom above top; negative coordinates are
    // fine.
    EXPECT_FALSE(utlRect(0, 0, 0, 5).IsValid());
    EXPECT_FALSE(utlRect(3, 0, 1, 5).IsValid());
    EXPECT_TRUE(utlRect(-3, -3, -2, -2).IsValid());
}

}  // namespace
