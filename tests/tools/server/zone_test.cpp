// The zone "start": its walkers on their closed path, and a player's
// movement checked against the zone's bounds and the speed limit, with the
// numbers worked out by hand from the zone's constants.
#include "tools/server/zone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Morvane::MovementUpdate;
using Morvane::server::Zone;
using Move = Zone::Move;

constexpr float kPi = 3.14159265f;

MovementUpdate At(float x, float y, float z)
{
    MovementUpdate m;
    m.x = x;
    m.y = y;
    m.z = z;
    return m;
}

TEST(Zone, ThreeWalkersAndThePlayersThatCome)
{
    Zone zone(0);
    ASSERT_EQ(zone.Entities().size(), 3u);
    const char* names[] = {"Warden", "Pilgrim", "Courier"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(zone.Entities()[std::size_t(i)].id, 0x20001u + std::uint64_t(i));
        EXPECT_EQ(zone.Entities()[std::size_t(i)].name, names[i]);
        EXPECT_FALSE(zone.Entities()[std::size_t(i)].player);
    }
    EXPECT_EQ(zone.AddPlayer("wanderer", 0), 0x10000u);
    EXPECT_EQ(zone.AddPlayer("pilgrim", 0), 0x10001u);
    const Zone::Entity* first = zone.Find(0x10000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "wanderer");
    EXPECT_EQ(first->movement.x, 512);
    EXPECT_EQ(first->movement.y, 0);
    EXPECT_EQ(first->movement.z, 512);
    EXPECT_TRUE(zone.Remove(0x10000));
    EXPECT_EQ(zone.Find(0x10000), nullptr);
    EXPECT_FALSE(zone.Remove(0x10000));
    // Ids are not given twice.
    EXPECT_EQ(zone.AddPlayer("wanderer", 0), 0x10002u);
}

TEST(Zone, WalkersGoRoundTheirPath)
{
    // The square (532..552, 532..552) is 80 long; the walkers start a third
    // of it apart and go 2 units a second: round once in 40 s. An entity of
    // yaw y faces (-sin y, -cos y): yaw 0 faces -z, pi/2 faces -x.
    struct Row {
        std::int64_t ms;
        int walker;
        float x, z, yaw;
    };
    const Row rows[] = {
        {0, 0, 532, 532, 3 * kPi / 2},      // along +x
        {0, 1, 552, 538.6667f, kPi},        // 80/3 in: 6.667 up the second side, along +z
        {0, 2, 538.6667f, 552, kPi / 2},    // 160/3 in: 13.333 along the third side, along -x
        {5000, 0, 542, 532, 3 * kPi / 2},
        {10000, 0, 552, 532, 3 * kPi / 2},  // the first corner reached
        {15000, 0, 552, 542, kPi},
        {35000, 0, 532, 542, 0},            // the last side, along -z
        {40000, 0, 532, 532, 3 * kPi / 2},  // round once
        {45000, 0, 542, 532, 3 * kPi / 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.ms) + " ms, walker " + std::to_string(row.walker));
        Zone zone(1000);
        zone.AdvanceWalkers(1000 + row.ms);
        const MovementUpdate& m = zone.Entities()[std::size_t(row.walker)].movement;
        EXPECT_NEAR(m.x, row.x, 1e-3);
        EXPECT_NEAR(m.y, 0, 1e-6);
        EXPECT_NEAR(m.z, row.z, 1e-3);
        EXPECT_NEAR(m.yaw, row.yaw, 1e-4);
        // Walking forward at their speed, as the movement codes count it: a
        // code of 5 and up is (code - 5) x 0.2 units a second.
        EXPECT_EQ(m.direction, 0);
        EXPECT_EQ(m.speed, 15);
    }
}

TEST(Zone, APlayerEntersFacingTheWalkersSquare)
{
    // From (512, 512) to the square's middle (542, 542): along (+1, +1), the
    // way an entity of yaw 5 pi / 4 faces.
    Zone zone(0);
    const Zone::Entity* player = zone.Find(zone.AddPlayer("wanderer", 0));
    ASSERT_NE(player, nullptr);
    EXPECT_NEAR(-std::sin(player->movement.yaw), std::sqrt(0.5), 1e-5);
    EXPECT_NEAR(-std::cos(player->movement.yaw), std::sqrt(0.5), 1e-5);
}

// The spawn moved within the box places the players still to come there; a
// place outside it (or not a number) is refused and the spawn stays.
TEST(Zone, TheSpawnMovesWithinTheBoxOnly)
{
    struct Row {
        float x, z;
        bool taken;
    };
    const Row rows[] = {{580, 600, true},  {384, 640, true},  {383.9f, 512, false},
                        {512, 640.1f, false}, {NAN, 512, false}, {512, INFINITY, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.x) + ", " + std::to_string(r.z));
        Zone zone(0);
        const Zone::Entity* before = zone.Find(zone.AddPlayer("early", 0));
        ASSERT_NE(before, nullptr);
        const float beforeX = before->movement.x;
        EXPECT_EQ(zone.SetSpawn(r.x, r.z), r.taken);
        const Zone::Entity* after = zone.Find(zone.AddPlayer("late", 0));
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->movement.x, r.taken ? r.x : Zone::kSpawnX);
        EXPECT_EQ(after->movement.z, r.taken ? r.z : Zone::kSpawnZ);
        EXPECT_EQ(after->movement.y, Zone::kSpawnY);
        EXPECT_EQ(zone.Find(0x10000)->movement.x, beforeX) << "a player in the zone stays";
    }
}

TEST(Zone, MovesAreHeldToTheSpeedAndCorrectionsAnswered)
{
    // 12 units a second, banked up to one second; the player stands at
    // (512, 0, 512) from time 0.
    struct Step {
        std::int64_t ms;
        MovementUpdate asked;
        std::uint8_t stamp;  // the last correction the client took
        Move result;
        float x, y, z;       // where the server keeps it
        std::uint8_t correction;
    };
    struct Row {
        const char* what;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"within the speed",
         {{1000, At(518, 0, 512), 0, Move::Accepted, 518, 0, 512, 0},
          // 6 units used, 500 ms left: 6 more.
          {1000, At(530, 0, 512), 0, Move::Corrected, 524, 0, 512, 1},
          // Before the client took correction 1: dropped.
          {1100, At(526, 0, 512), 0, Move::Stale, 524, 0, 512, 1},
          // 250 ms since the last accepted move: 3 units.
          {1250, At(527, 0, 512), 1, Move::Accepted, 527, 0, 512, 1},
          // Still moves made before correction 1 a second later: sent again.
          {1300, At(600, 0, 512), 0, Move::Stale, 527, 0, 512, 1},
          {2300, At(600, 0, 512), 0, Move::Corrected, 527, 0, 512, 2}}},
        {"many small moves go no farther than one large",
         {{1000, At(515, 0, 512), 0, Move::Accepted, 515, 0, 512, 0},
          {1000, At(518, 0, 512), 0, Move::Accepted, 518, 0, 512, 0},
          {1000, At(521, 0, 512), 0, Move::Accepted, 521, 0, 512, 0},
          {1000, At(524, 0, 512), 0, Move::Accepted, 524, 0, 512, 0},
          {1000, At(527, 0, 512), 0, Move::Corrected, 524, 0, 512, 1}}},
        {"standing still banks one second only",
         {{60000, At(512, 0, 542), 0, Move::Corrected, 512, 0, 524, 1}}},
        {"a diagonal: 3-4-5",
         {{500, At(515, 0, 516), 0, Move::Accepted, 515, 0, 516, 0},
          {1500, At(521, 0, 524), 0, Move::Accepted, 521, 0, 524, 0},
          // The bank never holds more than one second.
          {2500, At(527, 0, 532), 0, Move::Accepted, 527, 0, 532, 0}}},
        {"under the ground",
         {{1000, At(512, -4, 512), 0, Move::Corrected, 512, 0, 512, 1}}},
        {"too high and too fast",
         {{1000, At(512, 80, 512), 0, Move::Corrected, 512, 12, 512, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Zone zone(0);
        const std::uint64_t id = zone.AddPlayer("wanderer", 0);
        for (const Step& step : row.steps) {
            SCOPED_TRACE(step.ms);
            EXPECT_EQ(zone.MovePlayer(id, step.asked, step.stamp, step.ms), step.result);
            const Zone::Entity* e = zone.Find(id);
            EXPECT_EQ(e->movement.x, step.x);
            EXPECT_EQ(e->movement.y, step.y);
            EXPECT_EQ(e->movement.z, step.z);
            EXPECT_EQ(e->correctionStamp, step.correction);
        }
    }
    // Walkers and the unknown are not moved by clients.
    Zone zone(0);
    EXPECT_EQ(zone.MovePlayer(0x20001, At(540, 0, 540), 0, 1000), Move::Stale);
    EXPECT_EQ(zone.MovePlayer(0x10000, At(512, 0, 512), 0, 1000), Move::Stale);
}

TEST(Zone, TheBoundsHoldOnEverySide)
{
    // Ten steps of 12 a second apart bring the player to 8 from the edge;
    // the eleventh asks 4 past it and is kept at the edge.
    struct Row {
        const char* what;
        float dx, dz, edgeX, edgeZ;
    };
    const Row rows[] = {
        {"east", 12, 0, 640, 512},
        {"west", -12, 0, 384, 512},
        {"north", 0, 12, 512, 640},
        {"south", 0, -12, 512, 384},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Zone zone(0);
        const std::uint64_t id = zone.AddPlayer("wanderer", 0);
        for (int i = 1; i <= 10; ++i)
            ASSERT_EQ(zone.MovePlayer(id, At(512 + row.dx * float(i), 0, 512 + row.dz * float(i)), 0, 1000 * i),
                      Move::Accepted);
        EXPECT_EQ(zone.MovePlayer(id, At(512 + row.dx * 11, 0, 512 + row.dz * 11), 0, 11000), Move::Corrected);
        EXPECT_EQ(zone.Find(id)->movement.x, row.edgeX);
        EXPECT_EQ(zone.Find(id)->movement.z, row.edgeZ);
    }
}

}  // namespace

// The Warden's effect: due once on each multiple of 8 s of the walk from the
// zone's start (1 s here), a time asked again after it was given not due,
// and a clock that jumps past several multiples gives one, the next then
// on the walk's next multiple.
TEST(Zone, TheWardensEffectIsDueEveryEightSecondsOfTheWalk)
{
    Zone zone(1000);
    struct Row {
        std::int64_t now;
        bool due;
    };
    const Row rows[] = {{1000, false}, {8999, false}, {9000, true},  {9000, false},  {16999, false},
                        {17000, true}, {50000, true}, {50001, false}, {56999, false}, {57000, true}};
    for (const Row& row : rows)
        EXPECT_EQ(zone.EffectDue(row.now), row.due) << row.now;
    EXPECT_EQ(Zone::kEffectWalkerId, 0x20001u) << "the Warden";
    EXPECT_STREQ(Zone::kEffectPackage, "start_warden_sparks.sfx");
}
