// The disc bounce: the disc record built from its centre, normal and radii,
// the velocity bent off the ring by resilience, friction and cutoff, the
// stored forms, clones and the 'DBNC' and 'DISC' chunks.
#include "particle_test_support.h"

#include "lumarc/particle/pfxDiscBounce.h"
#include "lumarc/particle/pfxParticleGroup.h"

#include <memory>
#include <string>
#include <vector>

using namespace pfxtest;

namespace {

// Where each report came from.
class Places : public corErrorHandler {
public:
    // Installed for exactly the lifetime of the object, so a Places inside a loop body collects
    // the reports of that one pass.
    Places() { Install(); }
    ~Places() override { Uninstall(); }
    int Handle(const char* file, int line, int, const char*, const char*) override
    {
        places.push_back(std::string(file) + ":" + std::to_string(line));
        // Answering "continue" lets the reporting code run on to its own error return, which the
        // refusal cases then check.
        return corAnswerContinue;
    }
    std::vector<std::string> places;
};

// Exact on purpose, with no tolerance. A NaN component never equals anything, so it fails here,
// while 0 and -0 count as equal; only the byte comparisons of written chunks tell those two apart.
bool Same(const matVector3& a, const matVector3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

bool Same(const pfxDisc& a, const pfxDisc& b)
{
    return Same(a.Center, b.Center) && Same(a.Normal, b.Normal) && Same(a.Axis1, b.Axis1) && Same(a.Axis2, b.Axis2) &&
           a.OuterRadius == b.OuterRadius && a.InnerRadius == b.InnerRadius && a.Distance == b.Distance;
}

// Only Pos and Vel differ from a value-initialised particle, so the result of Apply depends on the
// case's numbers and on nothing left in the slot.
pfxParticle* One(pfxParticleGroup& group, const matVector3& pos, const matVector3& vel)
{
    group.Setup(pfxPrimitivePoint, 2, assId(), 5, 2, 1, 3, true, false);
    pfxParticle* p = group.NewParticle();
    *p = pfxParticle{};
    p->Pos = pos;
    p->Vel = vel;
    return p;
}

// The 'DISC' body of a record, field by field.
Bytes DiscBody(const pfxDisc& d)
{
    // The order is the stored layout: centre, normal, both axes, then the outer radius before the
    // inner one, and the plane distance last, fifteen floats in all.
    return FloatBody({d.Center.x, d.Center.y, d.Center.z, d.Normal.x, d.Normal.y, d.Normal.z, d.Axis1.x, d.Axis1.y,
                      d.Axis1.z, d.Axis2.x, d.Axis2.y, d.Axis2.z, d.OuterRadius, d.InnerRadius, d.Distance});
}

} // namespace

class DiscBounceTest : public ParticleTest {};

TEST_F(DiscBounceTest, DiscRecord)
{
    const pfxDisc a = pfxDisc::Set(matVector3(0, 2, 0), matVector3(0, 1, 0), 1, 3);
    const pfxDisc b = pfxDisc::Set(matVector3(0, 2, 0), matVector3(0, 1, 0), 3, 1);
    // The radii may be given in either order; Set sorts them so that the larger one becomes
    // OuterRadius.
    EXPECT_TRUE(Same(a, b));
    EXPECT_EQ(a.OuterRadius, 3.0f);
    EXPECT_EQ(a.InnerRadius, 1.0f);
    // The distance is minus the dot product of normal and centre, here -(1 * 2), so that
    // dot(Normal, p) + Distance is 0 for a point on the plane.
    EXPECT_EQ(a.Distance, -2.0f);
    // Up: the helper (1, 0, 0); its second axis is up x (1, 0, 0).
    EXPECT_TRUE(Same(a.Normal, matVector3(0, 1, 0)));
    EXPECT_TRUE(Same(a.Axis1, matVector3(1, 0, 0)));
    EXPECT_TRUE(Same(a.Axis2, matVector3(0, 0, -1)));
    // Along x: scaled to unit length, the helper (0, 0, 1).
    const pfxDisc x = pfxDisc::Set(matVector3(3, 0, 0), matVector3(2, 0, 0), 1, 0);
    // The distance below must use the scaled normal: -(1 * 3) = -3, where the given length of 2
    // would yield -6. The helper changes because (1, 0, 0) is parallel to this normal and their
    // cross product would vanish.
    EXPECT_TRUE(Same(x.Normal, matVector3(1, 0, 0)));
    EXPECT_TRUE(Same(x.Axis1, matVector3(0, 0, 1)));
    EXPECT_TRUE(Same(x.Axis2, matVector3(0, -1, 0)));
    EXPECT_EQ(x.Distance, -3.0f);
    // A normal of no length gives a usable disc, not a NaN one.
    const pfxDisc zero = pfxDisc::Set(matVector3(0, 0, 0), matVector3(0, 0, 0), 1, 0);
    // Scaling a zero vector to unit length would divide by zero, so the normal falls back to up
    // and the axes follow from it as for any upward disc.
    EXPECT_TRUE(Same(zero.Normal, matVector3(0, 1, 0)));
    EXPECT_TRUE(Same(zero.Axis1, matVector3(1, 0, 0)));
}

// A ring in y = 0 between radii 1 and 2; steps of 1 s.
TEST_F(DiscBounceTest, VelocitiesOffTheRing)
{
    // A bounce needs the two ends of the step strictly on opposite sides of the plane and the
    // crossing point within the radii, both limits included. From (1.5, 1, 0) with velocity (1,
    // -2, 0) the plane is met after 0.5 s at (2, 0, 0), exactly the outer radius, and that still
    // bounces. A step that merely ends or starts on the plane does not.
    struct Case {
        const char* what;
        matVector3 pos, vel;
        // Friction applies only when the speed along the disc is greater than the cutoff: a slide
        // of 1 at cutoff 1 stays 1, while a slide of 2 is halved to 1.
        float friction, resilience, cutoff;
        matVector3 out;
    } cases[] = {
        {"straight down onto the ring", {1.5f, 1, 0}, {0, -2, 0}, 0, 1, 1, {0, 2, 0}},
        {"up from below", {1.5f, -1, 0}, {0, 2, 0}, 0, 1, 1, {0, -2, 0}},
        {"mirrored, crossing at the outer radius", {1.5f, 1, 0}, {1, -2, 0}, 0, 1, 0, {1, 2, 0}},
        {"at the inner radius", {1, 1, 0}, {0, -2, 0}, 0, 1, 1, {0, 2, 0}},
        {"inside the hole", {0.5f, 1, 0}, {0, -2, 0}, 0, 1, 1, {0, -2, 0}},
        {"outside the ring", {2.5f, 1, 0}, {0, -2, 0}, 0, 1, 1, {0, -2, 0}},
        {"ending on the plane", {1.5f, 1, 0}, {0, -1, 0}, 0, 1, 1, {0, -1, 0}},
        {"starting on the plane", {1.5f, 0, 0}, {0, -1, 0}, 0, 1, 1, {0, -1, 0}},
        {"not reaching the plane", {1.5f, 3, 0}, {0, -2, 0}, 0, 1, 1, {0, -2, 0}},
        {"no resilience", {1.5f, 1, 0}, {1, -2, 0}, 0, 0, 0, {1, 0, 0}},
        {"sliding at the cutoff keeps its speed along", {1.5f, 1, 0}, {1, -2, 0}, 0.5f, 1, 1, {1, 2, 0}},
        {"sliding faster loses half", {1, 1, 0}, {2, -2, 0}, 0.5f, 1, 1, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pfxParticleGroup group;
        pfxParticle* p = One(group, c.pos, c.vel);
        // Radii 2 and 1 around the origin make the ring; the normal is up, yet the "up from below"
        // row shows that both faces bounce.
        pfxDiscBounce bounce(c.friction, c.resilience, c.cutoff, matVector3(0, 0, 0), matVector3(0, 1, 0), 2, 1);
        bounce.Apply(&group, 1);
        EXPECT_TRUE(Same(p->Vel, c.out)) << p->Vel.x << ", " << p->Vel.y << ", " << p->Vel.z;
        EXPECT_TRUE(Same(p->Pos, c.pos));
    }
    // Disabled, nothing changes.
    pfxParticleGroup group;
    // The same path as the first row, which does bounce, so the unchanged velocity can only come
    // from the flag.
    pfxParticle* p = One(group, matVector3(1.5f, 1, 0), matVector3(0, -2, 0));
    pfxDiscBounce bounce(0, 1, 1, matVector3(0, 0, 0), matVector3(0, 1, 0), 2, 1);
    bounce.SetEnabled(false);
    bounce.Apply(&group, 1);
    EXPECT_TRUE(Same(p->Vel, matVector3(0, -2, 0)));
}

// A default operator holds defined values: it bounces off a unit disc at
// the origin facing up, clones and writes them.
TEST_F(DiscBounceTest, DefaultOperator)
{
    pfxDiscBounce bounce;
    EXPECT_EQ(bounce.GetStoredOneMinusFriction(), 1.0f);
    EXPECT_EQ(bounce.GetResilience(), 1.0f);
    EXPECT_EQ(bounce.GetStoredCutoffSquared(), 1.0f);
    pfxParticleGroup group;
    // The path meets the plane at distance 0.5 from the centre, within the default radii of 0 and
    // 1.
    pfxParticle* p = One(group, matVector3(0.5f, 1, 0), matVector3(0, -2, 0));
    bounce.Apply(&group, 1);
    EXPECT_TRUE(Same(p->Vel, matVector3(0, 2, 0)));

    // Centre 0, normal up, axes (1, 0, 0) and (0, 0, -1), radii 1 and 0, and
    // the plane distance -(0) = -0.
    const Bytes disc = Chunk(pfxTag("DISC"), 1, FloatBody({0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, -1, 1, 0, -0.0f}));
    // The expected distance is spelled -0.0f because bytes are compared here, and the sign bit
    // distinguishes it from 0.
    EXPECT_EQ(WriteObject(stoChunkBinary, bounce), BinaryFile(Chunk(pfxTag("DBNC"), 2, Concat({{1}, FloatBody({1, 1, 1}), disc}))));
    std::unique_ptr<pfxParticleOperator> clone(bounce.Clone());
    auto* copy = dynamic_cast<pfxDiscBounce*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // Equal bytes cover each stored field at once, including those without a check of their own.
    EXPECT_EQ(WriteObject(stoChunkBinary, *copy), WriteObject(stoChunkBinary, bounce));
}

TEST_F(DiscBounceTest, StoredFormsClonesAndChunks)
{
    // The negative cutoff loses its sign by squaring: -2 is stored as 4 and read back as 2. The
    // normal of length 4 is scaled by the constructor, as the expected chunk shows.
    pfxDiscBounce bounce(0.25f, 0.5f, -2, matVector3(1, 2, 3), matVector3(0, 0, 4), 3, 1);
    EXPECT_EQ(bounce.GetStoredOneMinusFriction(), 0.75f);
    EXPECT_EQ(bounce.GetFriction(), 0.25f);
    EXPECT_EQ(bounce.GetStoredCutoffSquared(), 4.0f);
    EXPECT_EQ(bounce.GetCutoff(), 2.0f);

    // Normal (0, 0, 1): the helper (1, 0, 0) is already across it, and the
    // second axis is (0, 0, 1) x (1, 0, 0) = (0, 1, 0); distance -(1 * 3).
    const Bytes disc = Chunk(pfxTag("DISC"), 1, FloatBody({1, 2, 3, 0, 0, 1, 1, 0, 0, 0, 1, 0, 3, 1, -3}));
    const Bytes file = BinaryFile(Chunk(pfxTag("DBNC"), 2, Concat({{1}, FloatBody({0.75f, 0.5f, 4}), disc})));
    EXPECT_EQ(WriteObject(stoChunkBinary, bounce), file);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        const Bytes bytes = WriteObject(mode, bounce);
        SaveSeed("particle_space_chunk", "disc_bounce", mode, bytes);
        pfxParticleOperator* made = nullptr;
        EXPECT_EQ(Read(bytes, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxParticleOperator>::Create(r, made); }),
                  0);
        // Owned before the cast is asserted, so an early return from the test still deletes the
        // operator.
        std::unique_ptr<pfxParticleOperator> owned(made);
        auto* back = dynamic_cast<pfxDiscBounce*>(made);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetStoredOneMinusFriction(), 0.75f);
        EXPECT_EQ(back->GetResilience(), 0.5f);
        EXPECT_EQ(back->GetStoredCutoffSquared(), 4.0f);
        // The comparison is exact in text mode too, so the text form has to keep each of these
        // floats without loss.
        EXPECT_TRUE(Same(back->GetDisc(), bounce.GetDisc()));
    }

    // Version 1 has no Enabled byte and leaves the flag; 'DISC' is taken as
    // stored, a normal of length 2 and axes that are no axes included.
    pfxDiscBounce old;
    // The flag is turned off first; a version 1 read that set it to a default of true would show
    // up below.
    old.SetEnabled(false);
    const Bytes odd = Chunk(pfxTag("DISC"), 1, FloatBody({0, 0, 0, 0, 2, 0, 5, 5, 5, 6, 6, 6, 4, 2, 7}));
    EXPECT_EQ(Read(BinaryFile(Chunk(pfxTag("DBNC"), 1, Concat({FloatBody({0.5f, 0.25f, 9}), odd}))),
                   [&](stoChunkReader& r) { return old.Unserialize(r); }),
              0);
    EXPECT_FALSE(old.GetEnabled());
    EXPECT_EQ(old.GetResilience(), 0.25f);
    // Reading bypasses the scaling and sorting of pfxDisc::Set, so a loaded disc need not have a
    // unit normal. Code that uses one can't take that for granted.
    EXPECT_TRUE(Same(old.GetDisc().Normal, matVector3(0, 2, 0)));
    EXPECT_TRUE(Same(old.GetDisc().Axis2, matVector3(6, 6, 6)));
    EXPECT_EQ(old.GetDisc().Distance, 7.0f);

    // The clone copies every value and the flag.
    std::unique_ptr<pfxParticleOperator> clone(old.Clone());
    auto* copy = dynamic_cast<pfxDiscBounce*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->GetEnabled());
    EXPECT_EQ(copy->GetStoredOneMinusFriction(), 0.5f);
    EXPECT_EQ(copy->GetStoredCutoffSquared(), 9.0f);
    // The odd record makes this a strict check: a clone that rebuilt its disc through Set would
    // come out with the normal (0, 1, 0) instead of (0, 2, 0).
    EXPECT_TRUE(Same(copy->GetDisc(), old.GetDisc()));

    // Refusals with their texts and places.
    const Bytes discBody = DiscBody(bounce.GetDisc());
    struct Case {
        const char* what;
        Bytes file;
        const char* text;
        // Matched against the file and line that the report itself carries, joined by Places with
        // a colon. A change to what a report passes has to be repeated in this table.
        const char* place;
    } refused[] = {
        {"another tag", BinaryFile(Chunk(pfxTag("BONC"), 2, {1})), "Invalid TAG unserializing pfxDiscBounce",
         "particle/pfxDiscBounce:243"},
        {"version 3", BinaryFile(Chunk(pfxTag("DBNC"), 3, {1})), "Invalid chunk version unserializing pfxDiscBounce",
         "particle/pfxDiscBounce:279"},
        {"a disc of another tag",
         BinaryFile(Chunk(pfxTag("DBNC"), 2, Concat({{1}, FloatBody({1, 1, 1}), Chunk(pfxTag("HALF"), 1, discBody)}))),
         "Invalid TAG unserializing pfxDisc", "particle/pfxDiscBounce:75"},
        {"a disc of version 2",
         BinaryFile(Chunk(pfxTag("DBNC"), 2, Concat({{1}, FloatBody({1, 1, 1}), Chunk(pfxTag("DISC"), 2, discBody)}))),
         "Invalid chunk version unserializing pfxDisc", "particle/pfxDiscBounce:102"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        reports.messages.clear();
        // Works beside the fixture's own recorder: the text is looked up in reports and the origin
        // here, so one report has to reach both.
        Places places;
        pfxDiscBounce target;
        EXPECT_EQ(Read(c.file, [&](stoChunkReader& r) { return target.Unserialize(r); }), -1);
        EXPECT_TRUE(reports.Saw(c.text));
        // Exactly one report per refusal, so a bad disc inside the chunk is not reported again by
        // the operator around it. It is an ASSERT because the next line indexes the list.
        ASSERT_EQ(places.places.size(), 1u);
        EXPECT_EQ(places.places[0], c.place);
    }
}
