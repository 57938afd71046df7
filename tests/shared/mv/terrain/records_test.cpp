/*
 * Checks how TribbleLayer limits and compares its settings and how TextureLayer keeps its list of
 * set names. Limits are tested by passing a value outside the range and reading back what was
 * stored. Within a test the same object is reused, so later expectations depend on the calls above
 * them.
 */
#include "shared/mv/terrain/terrainfirst.h"

#include <gtest/gtest.h>

namespace {

using Morvane::Terrain::TextureLayer;
using Morvane::Terrain::TribbleLayer;

TEST(TerrainRecordsTest, TribbleLayerClampsAndEquality)
{
    TribbleLayer rule;
    EXPECT_EQ(rule.GetSlopeHigh(), 3.1416f);  // above what the setter can store
    rule.SetDensity(0);
    EXPECT_EQ(rule.GetDensity(), 0.001f);
    rule.SetDensity(1000);
    EXPECT_EQ(rule.GetDensity(), 100.0f);
    rule.SetRange(0.5f);
    EXPECT_EQ(rule.GetRange(), 1.0f);
    rule.SetSlopeBoundaries(-1, 3);
    EXPECT_EQ(rule.GetSlopeLow(), 0.0f);
    EXPECT_EQ(rule.GetSlopeHigh(), 1.5707964f);
    rule.SetSlopeBoundaries(1.2f, 0.5f);  // reported, stored as given
    EXPECT_EQ(rule.GetSlopeLow(), 1.2f);
    EXPECT_EQ(rule.GetSlopeHigh(), 0.5f);

    // Setting the scale range leaves the two layers equal, whereas a flag or the shadow setting
    // makes them differ.
    TribbleLayer a, b;
    b.SetScaleMin(0.5f);
    b.SetScaleMax(3.0f);
    EXPECT_TRUE(a == b);
    b.SetFlag(0, true);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(b.TestFlag(0));
    // The assignment takes back flag 0, so the shadow setting alone has to account for the next
    // inequality.
    b = a;
    b.SetShadows(false);
    EXPECT_FALSE(a == b);

    EXPECT_STREQ(TribbleLayer::GetRotationName(1), "Random");
    EXPECT_STREQ(TribbleLayer::GetAlignmentName(4), "Near Normal");
    EXPECT_STREQ(TribbleLayer::GetAlignmentName(0), "Vertical");
    EXPECT_STREQ(TribbleLayer::GetMotionName(1), "Static");
    EXPECT_STREQ(TribbleLayer::GetAlignmentName(5), "");
}

TEST(TerrainRecordsTest, TextureLayerSetNames)
{
    TextureLayer layer;
    EXPECT_EQ(layer.GetScale(), 1.0f);
    layer.AddTribbleSet("grass");
    layer.AddTribbleSet("rocks");
    layer.AddTribbleSet("grass");  // reported, appended all the same
    EXPECT_EQ(layer.GetNumTribbleSets(), 3);
    EXPECT_EQ(layer.GetTribbleSetIndex("grass"), 0);
    layer.RenameTribbleSet("rocks", "stones");
    EXPECT_EQ(layer.GetTribbleSet(1), "stones");
    layer.RemoveTribbleSet("absent");
    // Only the first match goes: grass, stones, grass becomes stones, grass, and the later entries
    // move down one index.
    layer.RemoveTribbleSet("grass");
    EXPECT_EQ(layer.GetNumTribbleSets(), 2);
    EXPECT_EQ(layer.GetTribbleSet(0), "stones");
    EXPECT_EQ(layer.GetTribbleSet(5), "");
}

}  // namespace
