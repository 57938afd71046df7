// The collision answers for movement over scripted primitive queries: turning
// around obstacles, ground height, climbable ground, slide targets, segment
// casts, the growing-window march, remembered sight and volume copies.
#include "shared/mv/collision/collisionutils.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/game/fake_body.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <utility>
#include <vector>

using namespace Morvane;
using namespace Morvane::CollisionUtils;

namespace {

// Serves both as the normal of flat ground in the scripts and as the normal expected when a
// segment hits the world.
const matVector3 kUp(0.0f, 1.0f, 0.0f);

// Each primitive answers through a replaceable function; unscripted ones see
// nothing. What was asked is kept.
class ScriptedWorld : public MovementCollision {
public:
    // From here to CanPlaceEntity the answers are fixed and leave no record, so a test cannot tell
    // whether these were called.
    bool DropToGround(const matVector3&, float, float, float&) override { return false; }
    bool DropToSurface(matVector3&, float, float) override { return false; }
    void GetShapeRadiusAndHeight(const EntityBodyBase&, float& radius, float& height) override
    {
        radius = 1.0f;
        height = 0.0f;
    }
    bool SweepEntity(EntityBodyBase&, const matVector3& start, const matVector3&, float, float, bool, float, bool,
                     matVector3& reached, float& leftover) override
    {
        // A failed sweep still fills both outputs: it got no further than the start and has
        // nothing left over.
        reached = start;
        leftover = 0.0f;
        return false;
    }
    bool CanPlaceEntity(EntityBodyBase&, const matVector3&) override { return true; }

    // The arguments of one query, stored before the script runs, so misses and unscripted calls
    // are counted too.
    struct Ask {
        matVector3 point;
        float radius, reach;
    };
    int StepQuery(const matVector3& point, float& height, float radius, float reach, matVector3& normal,
                  std::uint64_t*) override
    {
        steps.push_back({point, radius, reach});
        // A result of 0 is a miss. An unscripted query leaves height and normal as the caller had
        // them.
        return step ? step(point, height, radius, reach, normal) : 0;
    }
    int SphereDrop(const matVector3& point, float& height, float radius, float reach, std::int32_t&,
                   matVector3& normal, std::uint64_t*) override
    {
        drops.push_back({point, radius, reach});
        // The script gets neither the flag nor the reach. The flag is never written here, so any
        // change a test sees in it was made by the code under test.
        return drop ? drop(point, height, normal) : 0;
    }
    bool WindowTest(matVector3& point, float below, float above) override
    {
        windows.push_back({below, above});
        // The point goes to the script by reference, so a hit can move it onto the surface. Only
        // the lower bound is passed on, while both are recorded.
        return window ? window(point, below) : false;
    }
    int GroundQuery(const matVector3& point, float& height, float radius, float reach) override
    {
        grounds.push_back({point, radius, reach});
        // The code is passed through as it is. The tests script 0, 1, 2 and 4, where 4 stands for
        // blocked.
        return ground ? ground(height) : 0;
    }
    // Unlike the other scripted queries this one defaults to true, so a test that says nothing
    // about paths finds them all free.
    bool PathIsFree(const matVector3& from, const matVector3& to) override { return path ? path(from, to) : true; }
    bool SegmentTest(const matVector3& a, const matVector3& b, matVector3& hit) override
    {
        return segment ? segment(a, b, hit) : false;
    }
    bool SurfaceLineOfSight(const EntityBodyBase& from, const EntityBodyBase& to) override
    {
        // Both sight queries write to one list, so the list also shows the order in which they
        // were asked.
        sights.push_back({'S', from.GetEntityId(), to.GetEntityId()});
        return surfaceSight;
    }
    bool WorldLineOfSight(const EntityBodyBase& from, const EntityBodyBase& to) override
    {
        sights.push_back({'W', from.GetEntityId(), to.GetEntityId()});
        return worldSight;
    }
    bool FindCachedSight(std::uint64_t low, std::uint64_t high, bool& clear) override
    {
        // The key is used exactly as passed, without sorting. Putting the smaller id first is up
        // to the caller.
        const auto it = cache.find({low, high});
        if (it == cache.end())
            return false;
        // Written only when the pair is found. The return value says whether an answer is
        // remembered and clear says what it was, so a remembered false differs from no entry.
        clear = it->second;
        return true;
    }
    void StoreSight(std::uint64_t low, std::uint64_t high, bool clear) override { cache[{low, high}] = clear; }

    // An empty function means unscripted. The tests' lambdas capture locals by reference, so a
    // world must not be asked after those locals are gone.
    std::function<int(const matVector3&, float&, float, float, matVector3&)> step;
    std::function<int(const matVector3&, float&, matVector3&)> drop;
    std::function<bool(matVector3&, float)> window;
    std::function<int(float&)> ground;
    std::function<bool(const matVector3&, const matVector3&)> path;
    std::function<bool(const matVector3&, const matVector3&, matVector3&)> segment;
    // Both sights are clear by default, and a test blocks one by changing the field between calls.
    bool surfaceSight = true, worldSight = true;
    std::map<std::pair<std::uint64_t, std::uint64_t>, bool> cache;

    std::vector<Ask> steps, drops, grounds;
    std::vector<std::pair<float, float>> windows;
    struct Sight {
        char which;
        std::uint64_t from, to;
    };
    std::vector<Sight> sights;
};

void ExpectNear(const matVector3& got, const matVector3& want)
{
    EXPECT_NEAR(got.x, want.x, 1e-5f);
    EXPECT_NEAR(got.y, want.y, 1e-5f);
    EXPECT_NEAR(got.z, want.z, 1e-5f);
}

}  // namespace

TEST(CollisionQueries, RotateForAttemptTurnsEitherWayWideningUntilTheLimit)
{
    // The step is 30 degrees and the limit 75. Attempts 0 to 3 turn by -30, 30, -60 and 60;
    // attempt 4 would need 90 and is refused.
    const float step = 0.5235988f, limit = 1.3089969f;
    // A turn by a about the vertical takes (1, 0, 0) to (cos a, 0, -sin a).
    const float degrees[] = {-30.0f, 30.0f, -60.0f, 60.0f};
    for (unsigned n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        matVector3 d(1.0f, 0.0f, 0.0f);
        ASSERT_TRUE(RotateForAttempt(n, d, step, limit));
        const float a = degrees[n] * 3.14159265f / 180.0f;
        // For attempt 0 this is about (0.866, 0, 0.5): the cosine of -30 degrees, and minus its
        // sine.
        ExpectNear(d, matVector3(std::cos(a), 0.0f, -std::sin(a)));
    }
    for (unsigned n : {4u, 5u, 100u}) {
        matVector3 d(0.6f, 0.0f, 0.8f);
        EXPECT_FALSE(RotateForAttempt(n, d, step, limit));
        // Compared exactly, because a refused attempt must leave the direction alone and not turn
        // it and back, which could round.
        EXPECT_EQ(d, matVector3(0.6f, 0.0f, 0.8f));
    }
}

TEST(CollisionQueries, ProbeGroundHeightTakesTheHighestAnswer)
{
    const matVector3 p(2.0f, 10.0f, 3.0f);
    // The step normal points downward on purpose: it must come back with its y turned positive and
    // its z kept. The third vector is the caller's own normal, which shows when nothing was
    // written.
    const matVector3 stepN(0.0f, -0.8f, 0.6f), dropN(0.6f, 0.8f, 0.0f), mine(0.0f, 0.0f, 1.0f);
    // One row scripts the three queries and gives the combined answer. Heights compete with p.y,
    // which is 10, and an answer below that does not lower the result. In the second row the drop
    // still supplies the normal although the result is 0. Result 3 marks a step height at either
    // end of the float range.
    struct Case {
        const char* name;
        int stepFound;
        float stepH;
        int groundCode;
        float groundH;
        int dropFound;
        float dropH;
        int result;
        float height;
        bool flagCleared;
        matVector3 normal;
    };
    const Case cases[] = {
        {"nothing", 0, 0, 0, 0, 0, 0, 0, 10.0f, false, mine},
        {"only below", 1, 9.0f, 1, 8.0f, 1, 9.5f, 0, 10.0f, false, dropN},
        {"step highest", 1, 10.5f, 2, 10.2f, 1, 10.3f, 1, 10.5f, false, matVector3(0.0f, 0.8f, 0.6f)},
        {"drop highest", 1, 10.1f, 2, 10.2f, 1, 10.3f, 1, 10.3f, false, dropN},
        {"bodies highest", 1, 10.1f, 2, 10.6f, 1, 10.3f, 1, 10.6f, false, mine},
        {"largest float", 1, FLT_MAX, 2, 10.6f, 1, 10.3f, 3, FLT_MAX, false, mine},
        {"lowest float", 1, -FLT_MAX, 2, 10.6f, 1, 10.3f, 3, -FLT_MAX, false, mine},
        {"blocked keeps the step", 1, 10.4f, 4, 12.0f, 1, 11.0f, 1, 10.4f, true, mine},
        {"blocked on nothing", 0, 0, 4, 12.0f, 1, 11.0f, 1, 10.0f, true, mine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWorld w;
        // Height and normal are written even when the script returns 0, so the row with nothing
        // found also shows that the values of a miss are ignored.
        w.step = [&](const matVector3&, float& h, float, float, matVector3& n) {
            h = c.stepH;
            n = stepN;
            return c.stepFound;
        };
        w.ground = [&](float& h) {
            h = c.groundH;
            return c.groundCode;
        };
        w.drop = [&](const matVector3&, float& h, matVector3& n) {
            h = c.dropH;
            n = dropN;
            return c.dropFound;
        };
        // Starts at 0 and not at p.y, so an expected 10 proves the function sets the height
        // itself.
        float height = 0.0f;
        std::int32_t flag = 7;
        matVector3 normal = mine;
        // In the row where the drop is highest, 10.1 from the step, 10.2 from the bodies and 10.3
        // from the drop give 10.3 along with the drop's normal.
        EXPECT_EQ(ProbeGroundHeight(w, p, height, 0.02f, 0.31f, flag, &normal, nullptr, nullptr), c.result);
        EXPECT_EQ(height, c.height);
        // Only the blocked code clears the flag. Otherwise the 7 has to survive.
        EXPECT_EQ(flag, c.flagCleared ? 0 : 7);
        // For result 3 and for blocked ground the normal is deliberately left unchecked, so those
        // rows promise nothing about it.
        if (c.result != 3 && !c.flagCleared)
            ExpectNear(normal, c.normal);
        // A radius below 0.1 probes with 0.1.
        ASSERT_EQ(w.steps.size(), 1u);
        EXPECT_EQ(w.steps[0].radius, 0.1f);
        // The reach is handed on unchanged, which is why an exact comparison works.
        EXPECT_EQ(w.steps[0].reach, 0.31f);
        if (c.result != 3) {
            ASSERT_EQ(w.grounds.size(), 1u);
            EXPECT_EQ(w.grounds[0].radius, 0.1f);
        }
        if (!w.drops.empty()) {
            EXPECT_EQ(w.drops[0].radius, 0.1f);
        }
        // The drop comes last. An extreme step height or blocked ground ends the probe before it,
        // which is also why the drop's 11.0 never shows in the blocked rows.
        EXPECT_EQ(w.drops.size(), c.result == 3 || c.flagCleared ? 0u : 1u);
    }
}

TEST(CollisionQueries, CheckGroundOnFlatGroundASteepFaceAndNothing)
{
    // Compared with the y of the unit normal: steepN has 0.4, below the limit, so it counts as too
    // steep, while flat ground has 1.
    const float climbLimit = 0.5f;
    const matVector3 p(5.0f, 2.0f, 5.0f);
    const matVector3 steepN(0.9165151f, 0.4f, 0.0f);
    struct Case {
        const char* name;
        bool ground;      // a surface at p.y under the entity
        bool steep;       // ...with the steep normal
        float besideX;    // a climbable surface beside, seen by the probe at this x offset (0: none)
        bool onGround, tooSteep;
        float height;
    };
    const Case cases[] = {
        {"flat", true, false, 0.0f, true, false, 2.0f},
        {"steep alone", true, true, 0.0f, true, true, 2.0f},
        {"steep beside climbable", true, true, -0.34f, true, false, 2.0f},
        {"nothing", false, false, 0.0f, false, false, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWorld w;
        w.step = [&](const matVector3& at, float& h, float radius, float, matVector3& n) {
            // The script tells the two kinds of probe apart by radius alone. If the main probe
            // ever used 0.01, it would be answered as a probe beside.
            if (radius == 0.01f) {  // the probes beside
                // The probe is recognised by its x position, within 1e-4. Changing the distance of
                // the side probes means changing the offset in the table as well.
                if (c.besideX == 0.0f || std::fabs(at.x - (p.x + c.besideX)) > 1e-4f)
                    return 0;
                // The neighbouring surface is 0.1 higher than the entity, at 2.1, inside the range
                // of the side probes.
                h = p.y + 0.1f;
                n = kUp;
                return 1;
            }
            if (!c.ground)
                return 0;
            h = p.y;
            n = c.steep ? steepN : kUp;
            return 1;
        };
        float height = -1.0f;
        // Both flags start as the opposite of what is expected, so a call that forgot to write one
        // would fail.
        bool onGround = !c.onGround, tooSteep = !c.tooSteep;
        CheckGround(w, p, height, onGround, tooSteep, climbLimit, 0.5f);
        EXPECT_EQ(onGround, c.onGround);
        EXPECT_EQ(tooSteep, c.tooSteep);
        // Even with nothing underneath, the height is written, as p.y.
        EXPECT_FLOAT_EQ(height, c.height);
        ASSERT_FALSE(w.steps.empty());
        // The probe starts 0.3 below the entity, 2.0 - 0.3, and its reach of 0.31 ends just above
        // the entity's own height.
        EXPECT_FLOAT_EQ(w.steps[0].point.y, 1.7f);
        EXPECT_EQ(w.steps[0].reach, 0.31f);
        // Four vertical probes beside, each from the probe height to 0.6 above.
        const size_t beside = c.steep ? 4u : 0u;
        ASSERT_EQ(w.steps.size(), 1u + beside);
        for (size_t i = 1; i < w.steps.size(); ++i) {
            EXPECT_FLOAT_EQ(w.steps[i].point.y, 1.7f);
            EXPECT_FLOAT_EQ(w.steps[i].reach, 0.9f);
        }
    }
}

TEST(CollisionQueries, FindSlideTargetTakesTheLowestReachableSample)
{
    const matVector3 p(1.0f, 0.0f, 1.0f);
    // Sample i sits at angle i * 60 degrees on a circle of 0.1.
    auto sample = [&](int i) {
        // Sample 1, at 60 degrees, is (1.05, 0, 0.9134). The minus on z gives the same sense of
        // rotation as the turn in the RotateForAttempt test.
        const float a = float(i) * 3.14159265f / 3.0f;
        return matVector3(p.x + 0.1f * std::cos(a), 0.0f, p.z - 0.1f * std::sin(a));
    };

    {
        SCOPED_TRACE("every path blocked");
        ScriptedWorld w;
        w.path = [](const matVector3&, const matVector3&) { return false; };
        matVector3 t(9, 9, 9);
        EXPECT_FALSE(FindSlideTarget(w, p, 0.1f, 6, t, 0.5f));
        // On failure the target is overwritten with the start position, so the 9s must be gone.
        EXPECT_EQ(t, p);
        // The path is tested before the ground, so a sample that cannot be reached costs no step
        // query.
        EXPECT_TRUE(w.steps.empty());
    }
    {
        SCOPED_TRACE("lowest of the reachable samples");
        ScriptedWorld w;
        // Sample 4, the lowest, cannot be reached; 2 is the lowest of the rest.
        w.path = [&](const matVector3&, const matVector3& to) {
            // False only for the point that matches sample 4 in both x and z.
            return std::fabs(to.x - sample(4).x) > 1e-4f || std::fabs(to.z - sample(4).z) > 1e-4f;
        };
        w.step = [&](const matVector3& at, float& h, float, float, matVector3& n) {
            // The heights for samples 0 to 5 are -0.5, -0.6, -1.5, -0.8, -3.0 and -1.0. If the
            // blocked sample were taken after all, the target would lie at -3.0.
            for (int i = 0; i < 6; ++i)
                if (std::fabs(at.x - sample(i).x) < 1e-4f && std::fabs(at.z - sample(i).z) < 1e-4f)
                    h = i == 4 ? -3.0f : i == 2 ? -1.5f : -0.5f - 0.1f * float(i);
            n = kUp;
            return 1;
        };
        matVector3 t;
        EXPECT_TRUE(FindSlideTarget(w, p, 0.1f, 6, t, 0.5f));
        ExpectNear(t, matVector3(sample(2).x, -1.5f, sample(2).z));
        // Six samples less the blocked one.
        ASSERT_EQ(w.steps.size(), 5u);
        for (const auto& a : w.steps) {
            EXPECT_EQ(a.radius, 0.5f);
            // The search depth is 4. A query starting at -4 with this reach ends at the height of
            // p.
            EXPECT_EQ(a.reach, 4.0f);
            EXPECT_FLOAT_EQ(a.point.y, -4.0f);  // lowered by the depth
        }
    }
    {
        SCOPED_TRACE("a second miss deepens the search once");
        ScriptedWorld w;
        matVector3 t;
        // Ground only under sample 1 at -10, within reach of the deeper
        // search alone; a miss places the target one depth below the probe.
        w.step = [&](const matVector3& at, float& h, float, float, matVector3& n) {
            const bool one = std::fabs(at.x - sample(1).x) < 1e-4f && std::fabs(at.z - sample(1).z) < 1e-4f;
            // The first depth probes from -4, which is above the ground at -10, and misses. The
            // deeper one probes from -16 and finds it.
            if (!one || at.y > -10.0f)
                return 0;
            h = -10.0f;
            n = kUp;
            return 1;
        };
        EXPECT_TRUE(FindSlideTarget(w, p, 0.1f, 6, t, 0.5f));
        // 0 misses, 1 misses (deepen, back to 1), 1 found at -10, 2..5 miss.
        std::vector<float> reaches;
        for (const auto& a : w.steps)
            reaches.push_back(a.reach);
        // The depth goes from 4 to 16 and stays there. Samples 2 to 5 miss as well but do not
        // deepen it further, and sample 1 appears twice because it is repeated.
        EXPECT_EQ(reaches, (std::vector<float>{4, 4, 16, 16, 16, 16, 16}));
        // A miss at the greater depth counts as -16 - 16 = -32, which is lower than the real
        // ground at -10 and so replaces it. Samples 2 to 5 all tie at -32, and the last of them
        // wins.
        ExpectNear(t, matVector3(sample(5).x, -32.0f, sample(5).z));
    }
    {
        SCOPED_TRACE("no count");
        ScriptedWorld w;
        matVector3 t;
        // With no samples to try, the result is the same as with every path blocked: false and the
        // start position.
        EXPECT_FALSE(FindSlideTarget(w, p, 0.1f, 0, t, 0.5f));
        EXPECT_EQ(t, p);
    }
}

TEST(CollisionQueries, CastSegmentTakesTheNearestHit)
{
    // The step query is expected only for vertical segments, so the slanted row scripts a step hit
    // that must never be asked for. In the fourth row the step height of 7 lies beyond the
    // segment's end at 5 and is thrown away.
    struct Case {
        const char* name;
        matVector3 a, b;
        bool worldHit;
        matVector3 worldAt;
        bool stepHit;
        float stepH;
        bool found;
        matVector3 hit;
        bool stepNormal;
        size_t stepAsks;
    };
    const Case cases[] = {
        {"vertical, the step nearer", {0, 0, 0}, {0, 2, 0}, true, {0, 1, 0}, true, 0.5f, true, {0, 0.5f, 0}, true, 1},
        {"vertical, the world nearer", {0, 0, 0}, {0, 2, 0}, true, {0, 0.2f, 0}, true, 0.5f, true, {0, 0.2f, 0}, false, 1},
        {"vertical, step only", {3, 1, 3}, {3, 5, 3}, false, {}, true, 2.0f, true, {3, 2, 3}, true, 1},
        {"vertical, a step height off the segment", {3, 1, 3}, {3, 5, 3}, false, {}, true, 7.0f, false, {}, false, 1},
        {"slanted, no step query", {0, 0, 0}, {2, 2, 0}, true, {1, 1, 0}, true, 0.5f, true, {1, 1, 0}, false, 0},
        {"nothing", {0, 0, 0}, {0, 2, 0}, false, {}, false, 0, false, {}, false, 1},
    };
    // A unit normal that differs from straight up, so the returned normal reveals which of the two
    // queries won.
    const matVector3 slope(0.6f, 0.8f, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWorld w;
        w.segment = [&](const matVector3&, const matVector3&, matVector3& at) {
            // The point is written even when the answer is false, so a caller that ignored the
            // return value would pick up a stray hit.
            at = c.worldAt;
            return c.worldHit;
        };
        w.step = [&](const matVector3&, float& h, float, float, matVector3& n) {
            h = c.stepH;
            n = slope;
            return c.stepHit ? 1 : 0;
        };
        matVector3 hit(9, 9, 9), normal(9, 9, 9);
        EXPECT_EQ(CastSegment(c.a, c.b, hit, normal, w), c.found);
        ASSERT_EQ(w.steps.size(), c.stepAsks);
        if (c.stepAsks) {
            EXPECT_EQ(w.steps[0].point, c.a);  // the lower end
            // The step query is reused as a thin vertical ray that reaches exactly the length of
            // the segment. Every vertical row runs upward, so b.y - a.y is positive.
            EXPECT_EQ(w.steps[0].radius, 0.01f);
            EXPECT_EQ(w.steps[0].reach, c.b.y - c.a.y);
        }
        if (c.found) {
            ExpectNear(hit, c.hit);
            // A hit on the world reports straight up whatever was struck. Only the step query
            // supplies a real normal.
            ExpectNear(normal, c.stepNormal ? slope : kUp);
        }
    }
}

TEST(CollisionQueries, MarchWithGrowingProbeGrowsTheWindowSevenTimes)
{
    const matVector3 start(0.0f, 1.0f, 0.0f), east(1.0f, 0.0f, 0.0f);
    {
        SCOPED_TRACE("no surface");
        ScriptedWorld w;
        matVector3 x;
        bool flag = true;
        // The distance of 1.2 would take three steps, but the first step already fails after its
        // seven windows and the march ends there.
        EXPECT_FALSE(MarchWithGrowingProbe(start, x, w, 1.2f, east, flag));
        EXPECT_TRUE(flag);
        // Each size is 1.4 times the one before, starting from 0.5, and the window reaches twice
        // the size both down and up: 1.0, then 1.4, then 1.96.
        const float sizes[] = {0.5f, 0.7f, 0.98f, 1.372f, 1.9208f, 2.68912f, 3.764768f};
        ASSERT_EQ(w.windows.size(), 7u);
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_NEAR(w.windows[i].first, 2.0f * sizes[i], 1e-5f);
            EXPECT_EQ(w.windows[i].second, w.windows[i].first);
        }
    }
    {
        SCOPED_TRACE("found by the seventh window each step");
        ScriptedWorld w;
        int tries = 0;
        w.window = [&](matVector3& at, float) {
            // The counter runs on across steps, so hits fall on tries 7, 14 and 21. Every step has
            // to start its own seven windows again to get that far.
            if (++tries % 7 != 0)
                return false;
            at.y = 3.0f;
            return true;
        };
        matVector3 x;
        bool flag = true;
        EXPECT_TRUE(MarchWithGrowingProbe(start, x, w, 1.2f, east, flag));
        // Cleared on success, while the failed march above left it true.
        EXPECT_FALSE(flag);
        EXPECT_EQ(w.windows.size(), 21u);  // steps of 0.5, 0.5 and 0.2
        // The end lies the full 1.2 along the direction, and its height is the one the window test
        // wrote into the point.
        ExpectNear(x, matVector3(1.2f, 3.0f, 0.0f));
    }
    // Distances that are not finite, or too large to cover in steps of 0.5, are turned down before
    // the first query. The window always succeeds here, so the refusal can only come from the
    // distance.
    for (float d : {std::nanf(""), INFINITY, 1e30f}) {
        ScriptedWorld w;
        w.window = [](matVector3&, float) { return true; };
        matVector3 x;
        bool flag = true;
        EXPECT_FALSE(MarchWithGrowingProbe(start, x, w, d, east, flag));
        EXPECT_TRUE(w.windows.empty());
    }
}

TEST(CollisionQueries, LineOfSightRemembersThePairInEitherOrder)
{
    // The ids are chosen so that the first call passes the larger one first, which makes the
    // sorted key visible.
    mvtest::FakeBody a(7), b(3), c(11);
    ScriptedWorld w;
    EXPECT_TRUE(LineOfSight(w, a, b));
    ASSERT_EQ(w.sights.size(), 2u);
    EXPECT_EQ(w.sights[0].which, 'S');
    EXPECT_EQ(w.sights[1].which, 'W');
    // In this call the second body also has the smaller id, so the check holds whether the
    // direction follows the argument order or the ids.
    for (const auto& s : w.sights) {  // from B to A
        EXPECT_EQ(s.from, 3u);
        EXPECT_EQ(s.to, 7u);
    }
    // The pair is stored with the smaller id first. That is what lets the swapped call below find
    // it.
    ASSERT_EQ(w.cache.count({3, 7}), 1u);
    EXPECT_TRUE(LineOfSight(w, b, a));
    // Still two entries: the answer came from memory and neither sight query ran.
    EXPECT_EQ(w.sights.size(), 2u);

    // Blocked by the surfaces: the collision bodies are not asked, and the
    // answer is remembered too.
    w.surfaceSight = false;
    EXPECT_FALSE(LineOfSight(w, c, a));
    EXPECT_EQ(w.sights.size(), 3u);
    // The surfaces are clear again, so a fresh query would now say true. Getting false shows that
    // the remembered answer was used.
    w.surfaceSight = true;
    EXPECT_FALSE(LineOfSight(w, a, c));
    EXPECT_EQ(w.sights.size(), 3u);
    w.worldSight = false;
    EXPECT_FALSE(LineOfSight(w, b, c));
    // The surfaces let this new pair through, so both queries run and the count rises from 3 to 5.
    EXPECT_EQ(w.sights.size(), 5u);
}

TEST(CollisionQueries, VolumesEqualAndCloneVolume)
{
    phyBVSphere sphere, sphere2;
    sphere.Set(matVector3(0, 0, 0), 2.0f);
    sphere2.Set(matVector3(0, 0, 0), 2.0f);
    phyBVBox box, boxWider, box2;
    // Sharing a bounding radius of 2 with the sphere makes sure that equality does not rest on the
    // radius alone.
    box.Set(matVector3(0, 0, 0), matVector3(2.0f, 0, 0));  // the sphere's bounding radius
    box2.Set(matVector3(0, 0, 0), matVector3(2.0f, 0, 0));
    boxWider.Set(matVector3(0, 0, 0), matVector3(0, 2.0f, 0));  // same radius, other extents
    phyBVCapsule capsule, capsule2, capsuleThin;
    capsule.Set(matVector3(0, 1, 0), matVector3(0, -1, 0), 0.5f);
    capsule2.Set(matVector3(0, 1, 0), matVector3(0, -1, 0), 0.5f);
    // Both capsules reach 1.5 from the middle, 1 + 0.5 and 1.25 + 0.25, so axis and radius have to
    // be compared separately.
    capsuleThin.Set(matVector3(0, 1.25f, 0), matVector3(0, -1.25f, 0), 0.25f);  // same extent
    phyBVAlignedCylinder cyl, cyl2, cylFlat;
    // 6 high of radius 4 and 8 high of radius 3 reach 5 from the middle alike.
    cyl.Set(matVector3(1, 0, 0), 6.0f, 4.0f);
    cyl2.Set(matVector3(1, 0, 0), 6.0f, 4.0f);
    cylFlat.Set(matVector3(1, 0, 0), 8.0f, 3.0f);
    phyBVWalkableSurface surface, surface2;

    // Two nulls do not count as equal, so the null check has to come before the one for the same
    // object. Surfaces are equal only to themselves, even when both are empty.
    struct Case {
        const char* name;
        const phyBoundingVolume *x, *y;
        bool equal;
    };
    const Case cases[] = {
        {"null", &sphere, nullptr, false},
        {"both null", nullptr, nullptr, false},
        {"same object", &surface, &surface, true},
        {"equal spheres", &sphere, &sphere2, true},
        {"sphere and box of one radius", &sphere, &box, false},
        {"equal boxes", &box, &box2, true},
        {"boxes differing in one extent", &box, &boxWider, false},
        {"equal capsules", &capsule, &capsule2, true},
        {"capsules of one reach", &capsule, &capsuleThin, false},
        {"equal cylinders", &cyl, &cyl2, true},
        {"cylinders of one radius", &cyl, &cylFlat, false},
        {"two empty surfaces", &surface, &surface2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VolumesEqual(c.x, c.y), c.equal);
        // Asked both ways round, since the answer must not depend on the order of the arguments.
        EXPECT_EQ(VolumesEqual(c.y, c.x), c.equal);
    }

    const phyBoundingVolume* copied[] = {&sphere, &box, &capsule, &cyl};
    for (const phyBoundingVolume* v : copied) {
        SCOPED_TRACE(v->GetType());
        const std::unique_ptr<phyBoundingVolume> copy = CloneVolume(*v);
        // Fatal, because the copy is compared next. The result is a separate object owned by the
        // caller.
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy.get(), v);
        EXPECT_TRUE(VolumesEqual(copy.get(), v));
    }
    // Surfaces are not copied (4 and 5), nor is an unknown kind.
    class Odd : public phyBVSphere {
    public:
        // A sphere in every respect but its type number, so a null result shows that the copy is
        // chosen by GetType and not by the class of the object.
        int GetType() const override { return 9; }
    } odd;
    phyBVSurface plain;
    EXPECT_EQ(CloneVolume(plain), nullptr);
    EXPECT_EQ(CloneVolume(surface), nullptr);
    EXPECT_EQ(CloneVolume(odd), nullptr);
}
