// The operators that ease and push particles: target alpha and restore,
// gravity and vortex, drag and target colour; their setters' notices, their
// chunks in every version they read, and their clones.
#include "shaping_test_support.h"

#include "lumarc/particle/pfxDrag.h"
#include "lumarc/particle/pfxGravity.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxRestore.h"
#include "lumarc/particle/pfxTargetAlpha.h"
#include "lumarc/particle/pfxTargetColor.h"
#include "lumarc/particle/pfxVortex.h"
#include "ostrel2/math/matTransform.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace pfxtest;

namespace {

// The tolerance is absolute. Calls that pass 0 require the exact value, mostly to show that an
// operator left a position or velocity alone.
void ExpectNear(const matVector3& got, const matVector3& want, float tolerance = 1e-6f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// Compares each channel within a few units in the last place, so the allowance scales with the
// value instead of being a set distance.
void ExpectColor(const matColor& got, const matColor& want)
{
    EXPECT_FLOAT_EQ(got.r, want.r);
    EXPECT_FLOAT_EQ(got.g, want.g);
    EXPECT_FLOAT_EQ(got.b, want.b);
    EXPECT_FLOAT_EQ(got.a, want.a);
}

// A system of one group in the given frame, placed at (10, 0, 0).
struct Placed {
    // The offset of 10 along x makes the two possible centres easy to tell apart: a centre carried
    // along with the system lands 10 units away from the stored one.
    explicit Placed(int frame)
    {
        // The system takes the group through AddGroup; the pointer is kept only so that tests can
        // reach the particles directly.
        group = new pfxParticleGroup;
        Pool(*group, 8);
        group->SetReferenceFrame(frame);
        system.AddGroup(group);
        system.GetTransform().SetPosition(matVector3(10, 0, 0));
    }
    pfxParticleSystem system;
    pfxParticleGroup* group;
};

} // namespace

class ShapingOperatorsTest : public ParticleTest {};

TEST_F(ShapingOperatorsTest, TargetAlphaClosesItsShareOfTheGap)
{
    // The weight is Time × dt, and the step is alpha + weight × (target - alpha). With Time 4 and
    // dt 0.5 the weight is 2: 0.75 + 2 × (0.25 - 0.75) = -0.25. The result is not clamped, and a
    // larger Time means a faster approach.
    struct Case {
        const char* what;
        float time, dt;
        float alpha;  // after one step from 0.75 towards 0.25
    } cases[] = {
        {"Time 0", 0, 0.5f, 0.75f},
        {"dt 0", 2, 0, 0.75f},
        {"weight 1 lands on the target", 2, 0.5f, 0.25f},
        {"weight 2 overshoots to 2 x target - alpha", 4, 0.5f, -0.25f},
        {"weight one half", 1, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pfxParticleGroup group;
        Pool(group, 2);
        Place(group, {1, 2, 3})->Color = matColor(0.1f, 0.2f, 0.3f, 0.75f);
        pfxTargetAlpha op;
        op.SetAlpha(0.25f);
        op.SetTime(c.time);
        op.Apply(&group, c.dt);
        // Exact comparison works because each alpha, weight and result in the table is a binary
        // fraction.
        EXPECT_EQ(group.GetParticle(0)->Color.a, c.alpha);
        EXPECT_EQ(group.GetParticle(0)->Color.r, 0.1f) << "only alpha moves";
    }
}

TEST_F(ShapingOperatorsTest, RestoreSteersThenSnaps)
{
    pfxParticleGroup group;
    Pool(group, 4);
    // Pos2 is the position a particle is steered back to. This one starts one unit away from it,
    // while the second is already there and must not be disturbed.
    pfxParticle* shy = Place(group, {4, 0, 0});
    shy->Pos2 = matVector3(5, 0, 0);  // one unit short along x, at rest
    pfxParticle* home = Place(group, {1, 1, 1});
    home->Pos2 = home->Pos;
    pfxRestore op;
    // Sets both the full time and the remaining time, from which Apply then counts down.
    op.SetRestoreTime(1);
    op.Apply(&group, 0.25f);
    // g = 2 x 0.25 / 1 = 0.5, f = 3 x 0.0625 / 1 = 0.1875:
    // v = 0.5 x 3 + 0.1875 x (-2) = 1.125.
    EXPECT_FLOAT_EQ(group.GetParticle(0)->Vel.x, 1.125f);
    EXPECT_EQ(group.GetParticle(0)->Vel.y, 0.0f);
    ExpectNear(group.GetParticle(1)->Vel, {0, 0, 0}, 0);
    ExpectNear(group.GetParticle(1)->Pos, {1, 1, 1}, 0);
    // Apply takes dt off the remaining time, 1 - 0.25, and leaves the full time at 1 so that Reset
    // can restore it.
    EXPECT_EQ(op.GetRemainingTime(), 0.75f);
    EXPECT_EQ(op.GetRestoreTime(), 1.0f);

    // The stored value is the remaining time; a clone takes it as both.
    const Bytes file = WriteObject(stoChunkBinary, op);
    EXPECT_EQ(file, BinaryFile(Chunk(pfxTag("REST"), 2, Concat({Byte(1), FloatBody({0.75f})}))));
    std::unique_ptr<pfxParticleOperator> clone(op.Clone());
    auto* restored = dynamic_cast<pfxRestore*>(clone.get());
    ASSERT_NE(restored, nullptr);
    // The clone starts from what was left, not from the full time, so resetting it would give 0.75
    // and not 1.
    EXPECT_EQ(restored->GetRestoreTime(), 0.75f);
    EXPECT_EQ(restored->GetRemainingTime(), 0.75f);

    // Counting down: after the last steering step every frame snaps.
    op.Apply(&group, 0.25f);
    op.Apply(&group, 0.25f);
    op.Apply(&group, 0.25f);
    // Four steps of 0.25 use up the time of 1. These values are exact in binary, so the remaining
    // time reaches 0 precisely and no sliver is left for another steering step.
    EXPECT_EQ(op.GetRemainingTime(), 0.0f);
    // Two frames show that the snap repeats for as long as the remaining time is 0, and that the
    // time does not go below it.
    for (int frame = 0; frame < 2; ++frame) {
        // Knocks the particle off its place, so the return to (5, 0, 0) and the zero velocity can
        // only come from this frame's Apply.
        group.GetParticle(0)->Pos = matVector3(9, 9, 9);
        group.GetParticle(0)->Vel = matVector3(1, 1, 1);
        op.Apply(&group, 0.25f);
        ExpectNear(group.GetParticle(0)->Pos, {5, 0, 0}, 0);
        ExpectNear(group.GetParticle(0)->Vel, {0, 0, 0}, 0);
        EXPECT_EQ(op.GetRemainingTime(), 0.0f);
    }

    // A negative time is ignored; 0 snaps from the first frame; Reset
    // restarts the countdown.
    op.SetRestoreTime(-1);
    // Both times keep their former values; the rejected -1 neither replaces the full time nor
    // restarts the countdown.
    EXPECT_EQ(op.GetRestoreTime(), 1.0f);
    EXPECT_EQ(op.GetRemainingTime(), 0.0f);
    op.Reset();
    EXPECT_EQ(op.GetRemainingTime(), 1.0f);
    // With a time of 0 there is no steering phase: the first Apply puts the particle on Pos2 and
    // clears its velocity, whatever dt is given.
    pfxRestore snap;
    snap.SetRestoreTime(0);
    group.GetParticle(0)->Pos = matVector3(-3, 2, 1);
    group.GetParticle(0)->Vel = matVector3(7, 0, 0);
    snap.Apply(&group, 0.1f);
    ExpectNear(group.GetParticle(0)->Pos, {5, 0, 0}, 0);
    ExpectNear(group.GetParticle(0)->Vel, {0, 0, 0}, 0);
}

TEST_F(ShapingOperatorsTest, GravityPullsWithTheInverseDistance)
{
    // The velocity gains dt × Coefficient × d / (|d|² + 0.001), where d runs from the particle to
    // the centre. One unit away this is 1 / 1.001; at the centre d is zero and the velocity stays
    // as it was. Since d itself is not normalised, the pull falls off with distance, not with its
    // square.
    struct Case {
        const char* what;
        matVector3 center;
        float coefficient, dt;
        matVector3 pos, vel, want;
    } cases[] = {
        {"dt 0", {1, 0, 0}, 1, 0, {0, 0, 0}, {0, 2, 0}, {0, 2, 0}},
        {"Coefficient 0", {1, 0, 0}, 0, 1, {0, 0, 0}, {0, 2, 0}, {0, 2, 0}},
        {"at the centre", {1, 2, 3}, 5, 1, {1, 2, 3}, {0, 2, 0}, {0, 2, 0}},
        {"one unit away at rest", {1, 0, 0}, 1, 1, {0, 0, 0}, {0, 0, 0}, {1.0f / 1.001f, 0, 0}},
        // d = (0, 0, -2): s = 0.5 x 2 / 4.001.
        {"two units, half a second, coefficient 2", {0, 0, 0}, 2, 0.5f, {0, 0, 2}, {1, 0, 0},
         {1, 0, -2.0f / 4.001f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pfxParticleGroup group;
        Pool(group, 2);
        Place(group, c.pos, c.vel);
        pfxGravity op;
        op.SetCenter(c.center);
        op.SetCoefficient(c.coefficient);
        op.Apply(&group, c.dt);
        ExpectNear(group.GetParticle(0)->Vel, c.want);
        // Gravity changes velocity only; moving the particle is left to other code.
        ExpectNear(group.GetParticle(0)->Pos, c.pos, 0);
    }
    // The centre is never moved with the system.
    for (int frame : {pfxFrameObject, pfxFrameWorld, pfxFrameHybrid}) {
        // The system stands at x = 10. A centre moved with it would lie at 11 and give 11 /
        // 121.001, about 0.09, where 1 / 1.001 is expected, so the three frames must agree.
        Placed placed(frame);
        Place(*placed.group, {0, 0, 0});
        pfxGravity op;
        op.SetCenter({1, 0, 0});
        op.Apply(placed.group, 1);
        ExpectNear(placed.group->GetParticle(0)->Vel, {1.0f / 1.001f, 0, 0});
    }
}

TEST_F(ShapingOperatorsTest, VortexTurnsAboutItsAxisOncePerCall)
{
    // The angle is the magnitude divided by the squared distance plus 0.001. For a particle one
    // unit from the centre with magnitude 1 that is 1 / 1.001 radian.
    const float c = std::cos(1.0f / 1.001f);
    const float s = std::sin(1.0f / 1.001f);
    // Ties the literals used in the expectations below to the formula, so a mistyped digit shows
    // up here and not as a wrong rotation.
    EXPECT_NEAR(c, 0.5411427f, 1e-6f);
    EXPECT_NEAR(s, 0.8409308f, 1e-6f);
    // The same turn is expected for the three time steps, including 0: the operator ignores dt, so
    // the speed of the swirl depends on how often Apply is called.
    for (float dt : {0.0f, 0.016f, 5.0f}) {
        SCOPED_TRACE(dt);
        pfxParticleGroup group;
        Pool(group, 4);
        Place(group, {1, 0, 0}, {3, 4, 5});
        Place(group, {0, 3, 0});  // on the axis
        Place(group, {0, 0, 0});  // at the centre
        pfxVortex op;
        op.Apply(&group, dt);
        // About +y, right-handed in these coordinates: x turns towards -z.
        ExpectNear(group.GetParticle(0)->Pos, {0.5411427f, 0, -0.8409308f});
        // Only the position turns; the velocity keeps its direction and size.
        ExpectNear(group.GetParticle(0)->Vel, {3, 4, 5}, 0);
        // Points on the axis have nothing to turn, and the zero tolerance requires them to come
        // back exactly as they were.
        ExpectNear(group.GetParticle(1)->Pos, {0, 3, 0}, 0);
        ExpectNear(group.GetParticle(2)->Pos, {0, 0, 0}, 0);
    }
    // Height along the axis and distance from it kept: (1, 2, 0) about
    // (0, 0, 0), q = 5, theta = 1 / 5.001.
    {
        pfxParticleGroup group;
        Pool(group, 1);
        Place(group, {1, 2, 0});
        pfxVortex op;
        op.Apply(&group, 1);
        // The squared distance is taken from the centre, not from the axis: 1² + 2² = 5. Height
        // therefore weakens the turn even though it is itself preserved.
        const double theta = 1.0 / 5.001;
        ExpectNear(group.GetParticle(0)->Pos, {float(std::cos(theta)), 2, float(-std::sin(theta))});
    }
    // World and Hybrid groups turn about the centre moved with the system;
    // Object groups about the stored centre.
    struct Case {
        int frame;
        matVector3 want;
    } cases[] = {
        {pfxFrameWorld, {10.5411427f, 0, -0.8409308f}},
        {pfxFrameHybrid, {10.5411427f, 0, -0.8409308f}},
        {pfxFrameObject, {float(11 * std::cos(1.0 / 121.001)), 0, float(-11 * std::sin(1.0 / 121.001))}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.frame);
        Placed placed(k.frame);
        Place(*placed.group, {11, 0, 0});
        pfxVortex op;
        op.Apply(placed.group, 1);
        // Neighbouring floats near 10 are about 1e-6 apart, so the default tolerance would leave
        // no room for rounding.
        ExpectNear(placed.group->GetParticle(0)->Pos, k.want, 2e-6f);
    }
}

TEST_F(ShapingOperatorsTest, VortexAxisAsStoredAndNormalisedInAClone)
{
    pfxVortex op;
    op.SetAxis({0, 2, 0});
    EXPECT_EQ(op.GetAxis().y, 2.0f) << "setters do not normalise";
    const Bytes file = WriteObject(stoChunkBinary, op);
    int result = -1;
    auto read = ReadOperator(file, &result);
    // Stops here if the read failed, since the checks below use the object it made.
    ASSERT_EQ(result, 0);
    auto* back = dynamic_cast<pfxVortex*>(read.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetAxis().y, 2.0f) << "a read does not normalise";
    std::unique_ptr<pfxParticleOperator> clone(back->Clone());
    // The axis length of 2 survives the setter, the chunk and the read; cloning alone turns it
    // into 1. A clone can therefore differ from its source in GetAxis.
    EXPECT_FLOAT_EQ(static_cast<pfxVortex*>(clone.get())->GetAxis().y, 1.0f);

    // A zero axis stays zero in a clone and leaves particles where they are.
    op.SetAxis({0, 0, 0});
    std::unique_ptr<pfxParticleOperator> zero(op.Clone());
    ExpectNear(static_cast<pfxVortex*>(zero.get())->GetAxis(), {0, 0, 0}, 0);
    pfxParticleGroup group;
    Pool(group, 1);
    Place(group, {1, 0, 0});
    // Normalising divides by the length, so a zero axis is the input that could fill the position
    // with NaN.
    zero->Apply(&group, 1);
    EXPECT_FALSE(std::isnan(group.GetParticle(0)->Pos.x));
}

// A component setter announces the whole value and a whole-vector setter announces the components,
// but neither announces its own name. An observer that shows both views is thus told only about
// the one the caller did not set.
TEST_F(ShapingOperatorsTest, SettersTellTheirPartners)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each casts to
        // its own operator type, which has to match the object built in the loop.
        void (*set)(pfxParticleOperator&);
        std::vector<std::string> names;
    } cases[] = {
        {"gravity CenterX", [](pfxParticleOperator& o) { static_cast<pfxGravity&>(o).SetCenterX(1); }, {"Center"}},
        {"gravity CenterZ", [](pfxParticleOperator& o) { static_cast<pfxGravity&>(o).SetCenterZ(1); }, {"Center"}},
        {"gravity Center", [](pfxParticleOperator& o) { static_cast<pfxGravity&>(o).SetCenter({1, 2, 3}); },
         {"CenterX", "CenterY", "CenterZ"}},
        {"vortex CenterY", [](pfxParticleOperator& o) { static_cast<pfxVortex&>(o).SetCenterY(1); }, {"Center"}},
        {"vortex Center", [](pfxParticleOperator& o) { static_cast<pfxVortex&>(o).SetCenter({1, 2, 3}); },
         {"CenterX", "CenterY", "CenterZ"}},
        {"vortex AxisX", [](pfxParticleOperator& o) { static_cast<pfxVortex&>(o).SetAxisX(1); }, {"Axis"}},
        {"vortex Axis", [](pfxParticleOperator& o) { static_cast<pfxVortex&>(o).SetAxis({1, 0, 0}); },
         {"AxisX", "AxisY", "AxisZ"}},
        {"target colour R", [](pfxParticleOperator& o) { static_cast<pfxTargetColor&>(o).SetColorR(1); }, {"ColorRaw"}},
        {"target colour A", [](pfxParticleOperator& o) { static_cast<pfxTargetColor&>(o).SetColorA(0); }, {"ColorRaw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<pfxParticleOperator> op;
        const std::string what = c.what;
        // The first word of the description selects the type. A row that starts with neither
        // gravity nor vortex gets a pfxTargetColor, so a new operator needs its own branch here.
        if (what.rfind("gravity", 0) == 0)
            op = std::make_unique<pfxGravity>();
        else if (what.rfind("vortex", 0) == 0)
            op = std::make_unique<pfxVortex>();
        else
            op = std::make_unique<pfxTargetColor>();
        Notices notices;
        op->AddObserver(&notices, 0);
        c.set(*op);
        EXPECT_EQ(notices.names, c.names);
        // Detached while both objects are alive; the observer is declared later and is destroyed
        // before the operator.
        op->RemoveObserver(&notices, 0);
    }
    // Setting the four channels one after another shows that each setter leaves the channels set
    // before it alone.
    pfxTargetColor colour;
    colour.SetColorR(0.5f);
    colour.SetColorG(0.25f);
    colour.SetColorB(0.125f);
    colour.SetColorA(0.75f);
    ExpectColor(colour.GetColor(), {0.5f, 0.25f, 0.125f, 0.75f});
}

TEST_F(ShapingOperatorsTest, DragScalesBySpeed)
{
    // The velocity is scaled by 1 + Coefficient × |v| × dt. With |v| = 5, dt 0.1 and Coefficient
    // -1 the factor is 0.5, so (3, 4, 0) becomes (1.5, 2, 0). A positive coefficient accelerates,
    // and a particle at rest stays at rest whatever the coefficient.
    struct Case {
        const char* what;
        float coefficient, dt;
        matVector3 vel, want;
    } cases[] = {
        // |v| = 5: k = 5 x 1 x 0.1 = 0.5.
        {"speeds up by default", 1, 0.1f, {3, 4, 0}, {4.5f, 6, 0}},
        {"a negative coefficient slows", -1, 0.1f, {3, 4, 0}, {1.5f, 2, 0}},
        {"at rest", 7, 0.1f, {0, 0, 0}, {0, 0, 0}},
        {"dt 0", 1, 0, {3, 4, 0}, {3, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pfxParticleGroup group;
        Pool(group, 1);
        Place(group, {1, 1, 1}, c.vel);
        pfxDrag op(c.coefficient);
        op.Apply(&group, c.dt);
        ExpectNear(group.GetParticle(0)->Vel, c.want);
        ExpectNear(group.GetParticle(0)->Pos, {1, 1, 1}, 0);
    }
}

TEST_F(ShapingOperatorsTest, TargetColorMovesAndClamps)
{
    // The weight is Time × dt, as for target alpha, but here the channels are clamped to 0 to 1
    // afterwards. From 0.2 with weight 2, red goes to 0.2 + 2 × 0.8 = 1.8 and green to 0.2 - 2 ×
    // 0.2 = -0.2, which end as 1 and 0.
    struct Case {
        const char* what;
        float time, dt;
        matColor from, target, want;
    } cases[] = {
        {"half way to black", 1, 0.5f, {1, 1, 1, 1}, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}},
        // 1.8 and -0.2 before the clamp.
        {"weight 2 clamped", 4, 0.5f, {0.2f, 0.2f, 0.2f, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}},
        {"weight 1 lands", 2, 0.5f, {0.2f, 0.4f, 0.6f, 0.8f}, {1, 0, 0.5f, 0}, {1, 0, 0.5f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pfxParticleGroup group;
        Pool(group, 1);
        Place(group, {0, 0, 0})->Color = c.from;
        pfxTargetColor op(c.target, c.time);
        op.Apply(&group, c.dt);
        ExpectColor(group.GetParticle(0)->Color, c.want);
    }
}

TEST_F(ShapingOperatorsTest, DisabledOperatorsAndTheirClonesLeaveParticlesAlone)
{
    std::vector<std::unique_ptr<pfxParticleOperator>> ops;
    ops.push_back(std::make_unique<pfxTargetAlpha>());
    ops.push_back(std::make_unique<pfxRestore>());
    ops.push_back(std::make_unique<pfxGravity>());
    ops.push_back(std::make_unique<pfxVortex>());
    ops.push_back(std::make_unique<pfxDrag>());
    ops.push_back(std::make_unique<pfxTargetColor>());
    for (auto& op : ops) {
        SCOPED_TRACE(op->GetClass()->GetName());
        // Disabled before cloning, so the clone has to carry the flag over; a clone that started
        // enabled would fail below.
        op->SetEnabled(false);
        std::unique_ptr<pfxParticleOperator> clone(op->Clone());
        ASSERT_NE(clone, nullptr);
        EXPECT_FALSE(clone->GetEnabled());
        for (pfxParticleOperator* which : {op.get(), clone.get()}) {
            pfxParticleGroup group;
            Pool(group, 1);
            pfxParticle* p = Place(group, {1, 0, 0}, {3, 4, 0});
            // A distant Pos2, a velocity and a half-transparent colour give the operators
            // something to act on, so an ignored Enabled flag has a chance to show.
            p->Pos2 = matVector3(7, 7, 7);
            p->Color = matColor(1, 1, 1, 0.5f);
            const pfxParticle before = *p;
            which->Apply(&group, 0.5f);
            // Compares the particle as raw bytes, so a change to a field this test does not name
            // is caught as well.
            EXPECT_EQ(memcmp(&before, group.GetParticle(0), sizeof before), 0);
        }
    }
}

TEST_F(ShapingOperatorsTest, ChunksInEveryVersionRead)
{
    // Version 1 leaves Enabled as it was (false here); version 2 sets it.
    struct Case {
        const char* what;
        Bytes file;
        bool enabled;
        // Left null where another row already checks the same values; such rows test only the
        // version and the Enabled flag.
        std::function<void(pfxParticleOperator&)> check;
    } cases[] = {
        {"TALP 1", BinaryFile(Chunk(pfxTag("TALP"), 1, FloatBody({0.5f, 3}))), false,
         [](pfxParticleOperator& o) {
             EXPECT_EQ(static_cast<pfxTargetAlpha&>(o).GetAlpha(), 0.5f);
             EXPECT_EQ(static_cast<pfxTargetAlpha&>(o).GetTime(), 3.0f);
         }},
        {"TALP 2", BinaryFile(Chunk(pfxTag("TALP"), 2, Concat({Byte(1), FloatBody({0.5f, 3})}))), true, nullptr},
        {"REST 1", BinaryFile(Chunk(pfxTag("REST"), 1, FloatBody({2}))), false,
         [](pfxParticleOperator& o) {
             EXPECT_EQ(static_cast<pfxRestore&>(o).GetRestoreTime(), 2.0f);
             EXPECT_EQ(static_cast<pfxRestore&>(o).GetRemainingTime(), 2.0f);
         }},
        {"GRAV 1", BinaryFile(Chunk(pfxTag("GRAV"), 1, FloatBody({1, 2, 3, 4}))), false,
         [](pfxParticleOperator& o) {
             ExpectNear(static_cast<pfxGravity&>(o).GetCenter(), {1, 2, 3}, 0);
             EXPECT_EQ(static_cast<pfxGravity&>(o).GetCoefficient(), 4.0f);
         }},
        {"GRAV 2 byte 0", BinaryFile(Chunk(pfxTag("GRAV"), 2, Concat({Byte(0), FloatBody({1, 2, 3, 4})}))), false,
         nullptr},
        // Version 1 ends with a float that is read and dropped.
        {"VORT 1", BinaryFile(Chunk(pfxTag("VORT"), 1, FloatBody({1, 2, 3, 0, 0, 2, 5, 99}))), false,
         [](pfxParticleOperator& o) {
             ExpectNear(static_cast<pfxVortex&>(o).GetCenter(), {1, 2, 3}, 0);
             ExpectNear(static_cast<pfxVortex&>(o).GetAxis(), {0, 0, 2}, 0);
             EXPECT_EQ(static_cast<pfxVortex&>(o).GetMagnitude(), 5.0f);
         }},
        {"VORT 2", BinaryFile(Chunk(pfxTag("VORT"), 2, FloatBody({1, 2, 3, 0, 0, 2, 5}))), false, nullptr},
        {"VORT 3", BinaryFile(Chunk(pfxTag("VORT"), 3, Concat({Byte(1), FloatBody({1, 2, 3, 0, 0, 2, 5})}))), true,
         nullptr},
        {"DRAG 1", BinaryFile(Chunk(pfxTag("DRAG"), 1, FloatBody({-2}))), false,
         [](pfxParticleOperator& o) { EXPECT_EQ(static_cast<pfxDrag&>(o).GetCoefficient(), -2.0f); }},
        {"TCOL 1", BinaryFile(Chunk(pfxTag("TCOL"), 1, FloatBody({0.25f, 0.5f, 0.75f, 1, 3}))), false,
         [](pfxParticleOperator& o) {
             ExpectColor(static_cast<pfxTargetColor&>(o).GetColor(), {0.25f, 0.5f, 0.75f, 1});
             EXPECT_EQ(static_cast<pfxTargetColor&>(o).GetTime(), 3.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh default object, disabled, reads the chunk itself.
        const uint32_t tag = uint32_t(c.file[8]) | uint32_t(c.file[9]) << 8 | uint32_t(c.file[10]) << 16 |
                             uint32_t(c.file[11]) << 24;
        // Byte 8 is where the chunk's tag begins, after the file's own header, stored low byte
        // first. Looking the tag up in the factory table gives the maker function, called at once
        // for a default object.
        pfxParticleOperator* op = pfxTaggedFactory<pfxParticleOperator>::GetTable()->Find(tag)();
        std::unique_ptr<pfxParticleOperator> owned(op);
        // Starting from false makes the flag telling: a version without the byte leaves false, and
        // a stored 1 turns it to true. The vortex gains the byte in version 3, the other operators
        // in version 2.
        op->SetEnabled(false);
        int64_t end = 0;
        EXPECT_EQ(Read(c.file, [&](stoChunkReader& r) { return op->Unserialize(r); }, &end), 0);
        // The whole file must be consumed, including the trailing 99 of a version 1 vortex, or the
        // next chunk in a stream would be read from the wrong place.
        EXPECT_EQ(end, int64_t(c.file.size()));
        EXPECT_EQ(op->GetEnabled(), c.enabled);
        if (c.check)
            c.check(*op);
    }
}

TEST_F(ShapingOperatorsTest, RoundTripsInBothForms)
{
    // The values below have short exact forms both in binary and in decimal, so the text form can
    // be compared as strictly as the binary one.
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        pfxTargetAlpha alpha;
        alpha.SetAlpha(0.125f);
        alpha.SetTime(3);
        alpha.SetEnabled(false);
        auto a = RoundTrip(alpha, mode);
        EXPECT_EQ(static_cast<pfxTargetAlpha&>(*a).GetAlpha(), 0.125f);
        EXPECT_EQ(static_cast<pfxTargetAlpha&>(*a).GetTime(), 3.0f);
        EXPECT_FALSE(a->GetEnabled());

        pfxGravity gravity;
        gravity.SetCenter({1, -2, 3.5f});
        gravity.SetCoefficient(-4);
        auto g = RoundTrip(gravity, mode);
        ExpectNear(static_cast<pfxGravity&>(*g).GetCenter(), {1, -2, 3.5f}, 0);
        EXPECT_EQ(static_cast<pfxGravity&>(*g).GetCoefficient(), -4.0f);

        pfxVortex vortex;
        vortex.SetCenter({1, 2, 3});
        // A length other than 1 shows that neither writing nor reading normalises the axis in
        // either form.
        vortex.SetAxis({0.5f, 0, 0});
        vortex.SetMagnitude(2.5f);
        vortex.SetEnabled(false);
        auto v = RoundTrip(vortex, mode);
        ExpectNear(static_cast<pfxVortex&>(*v).GetAxis(), {0.5f, 0, 0}, 0);
        EXPECT_EQ(static_cast<pfxVortex&>(*v).GetMagnitude(), 2.5f);
        EXPECT_FALSE(v->GetEnabled());

        pfxDrag drag(-0.5f);
        auto d = RoundTrip(drag, mode);
        EXPECT_EQ(static_cast<pfxDrag&>(*d).GetCoefficient(), -0.5f);

        pfxTargetColor colour({0.25f, 0.5f, 0.75f, 0.125f}, 6);
        colour.SetEnabled(false);
        auto t = RoundTrip(colour, mode);
        ExpectColor(static_cast<pfxTargetColor&>(*t).GetColor(), {0.25f, 0.5f, 0.75f, 0.125f});
        EXPECT_EQ(static_cast<pfxTargetColor&>(*t).GetTime(), 6.0f);
        EXPECT_FALSE(t->GetEnabled());

        pfxRestore restore;
        // The operator is not applied before it is written, so its remaining time is still the
        // full 2.5; after some frames only the rest would be stored.
        restore.SetRestoreTime(2.5f);
        auto r = RoundTrip(restore, mode);
        EXPECT_EQ(static_cast<pfxRestore&>(*r).GetRemainingTime(), 2.5f);
        // The chunks just shown to survive a round trip are also saved as seeds, one per operator
        // and form.
        SaveSeed("particle_shaping_operator_chunk", "vortex", mode, WriteObject(mode, vortex));
        SaveSeed("particle_shaping_operator_chunk", "target_colour", mode, WriteObject(mode, colour));
        SaveSeed("particle_shaping_operator_chunk", "target_alpha", mode, WriteObject(mode, alpha));
        SaveSeed("particle_shaping_operator_chunk", "gravity", mode, WriteObject(mode, gravity));
        SaveSeed("particle_shaping_operator_chunk", "drag", mode, WriteObject(mode, drag));
        SaveSeed("particle_shaping_operator_chunk", "restore", mode, WriteObject(mode, restore));
    }
    // The stored bytes of a vortex, by hand.
    pfxVortex vortex;
    // A round trip cannot notice a layout change made alike in writer and reader, so the bytes are
    // spelled out once: Enabled, centre (0, 0, 0), axis (0, 1, 0) and magnitude 1, with no
    // trailing float in version 3.
    EXPECT_EQ(WriteObject(stoChunkBinary, vortex),
              BinaryFile(Chunk(pfxTag("VORT"), 3, Concat({Byte(1), FloatBody({0, 0, 0, 0, 1, 0, 1})}))));
}
