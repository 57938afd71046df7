// The start map's placed sounds against the zone the generator makes from
// its default seed: the bundled emitter file, read through the client's
// reader, puts the lake's water on its shore and a fire under the first
// house's chimney, as the generator's own numbers place them.
#include "tools/zonegen/startbodies.h"
#include "tools/zonegen/startterrain.h"
#include "tools/zonegen/zonewriter.h"

#include "client/mv/audio/audioemitter.h"
#include "client/mv/audio/audioemittermanager.h"
#include "client/mv/audio/audioemitterserialization.h"
#include "ostrel2/math/matTransform.h"
#include "support/ui_data_assets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace zg = Morvane::zonegen;
using T = zg::StartTerrain;
using B = zg::StartBodies;

constexpr uint64_t kWaterUID = 3, kFireUID = 4;

// Where the socket on a placed house's chimney stands in the world, turned
// and placed as the level turns and places the house.
matVector3 ChimneyTop(const B::Placement& house)
{
    matTransform xform;
    xform.SetPosition(matVector3(house.x, house.y, house.z));
    matQuaternion turn;
    turn.FromYPR(house.yaw, 0.0f, 0.0f);
    xform.SetOrientation(turn);
    xform.SetUniformScale(house.scale);
    return xform.TransformPoint(matVector3(B::kChimneyX, B::kChimneyTop, B::kChimneyZ));
}

class PlacedSoundsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        emitters = std::make_unique<Morvane::AudioEmitterManager>();
        ASSERT_TRUE(Morvane::LoadAudioEmittersFromDirectory(mvtest::DataFolder() + "/maps/start/"));
    }
    std::unique_ptr<Morvane::AudioEmitterManager> emitters;
};

// The water stands where the lake's ellipse meets the ground, at the
// water's level: on the shore's line (an elliptic radius of 1, give or
// take a metre across the shore), with the ground there within a metre of
// the water, and its range reaches the water's open middle no farther
// than the lake is long.
TEST_F(PlacedSoundsTest, TheWaterStandsOnTheLakesShore)
{
    const Morvane::AudioEmitter* water = emitters->GetAudioEmitter(kWaterUID);
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->GetName(), "Lake");
    const matVector3 at = water->GetPosition();
    const T terrain(zg::kDefaultSeed);
    const float radius = std::sqrt(T::LakeRadius2(at.x, at.z));
    EXPECT_NEAR(radius, 1.0f, 1.0f / T::kLakeHalfWidth) << at.x << ", " << at.z;
    EXPECT_NEAR(terrain.Height(at.x, at.z), T::kWaterLevel, 1.0f) << at.x << ", " << at.z;
    EXPECT_FLOAT_EQ(at.y, T::kWaterLevel);
    EXPECT_GE(water->GetMaxDistance(), T::kLakeHalfWidth);
    EXPECT_LE(water->GetMaxDistance(), 2.0f * T::kLakeHalfLength);
}

// The fire stands under the first house's chimney, in the hearth: within
// a hand of the socket's upright line, on the floor of the house and below
// the roof.
TEST_F(PlacedSoundsTest, TheFireStandsUnderAHousesChimney)
{
    const Morvane::AudioEmitter* fire = emitters->GetAudioEmitter(kFireUID);
    ASSERT_NE(fire, nullptr);
    EXPECT_EQ(fire->GetName(), "Hearth");
    const std::vector<B::Placement> placed = B::Place(T(zg::kDefaultSeed));
    const B::Placement* house = nullptr;
    for (const B::Placement& p : placed)
        if (!house && p.kind == B::kHouse)
            house = &p;
    ASSERT_NE(house, nullptr);
    const matVector3 top = ChimneyTop(*house);
    const matVector3 at = fire->GetPosition();
    EXPECT_LT(std::hypot(at.x - top.x, at.z - top.z), 0.1f)
        << "the chimney's top stands at " << top.x << ", " << top.y << ", " << top.z;
    EXPECT_GE(at.y, house->y);
    EXPECT_LT(at.y, house->y + 3.0f) << "the walls are 3 m high";
}

// The two that were there before stay as they were, beside the new ones.
TEST_F(PlacedSoundsTest, TheMapHoldsFourEmittersEachWithASetOfItsOwn)
{
    ASSERT_EQ(emitters->GetAudioEmitters().size(), 4u);
    std::vector<uint32_t> sets;
    for (const Morvane::AudioEmitter* e : emitters->GetAudioEmitters()) {
        for (uint32_t s : sets)
            EXPECT_NE(s, e->GetAudioSetID()) << e->GetName();
        sets.push_back(e->GetAudioSetID());
    }
    ASSERT_NE(emitters->GetAudioEmitter(1), nullptr);
    ASSERT_NE(emitters->GetAudioEmitter(2), nullptr);
    EXPECT_EQ(emitters->GetAudioEmitter(1)->GetName(), "Brook");
    EXPECT_EQ(emitters->GetAudioEmitter(2)->GetName(), "Chime");
}

}  // namespace
