// The bounce operator off the spaces: the velocity bent by resilience,
// friction and cutoff, the placement by reference frame, clones and 'BONC'.
#include "particle_test_support.h"

#include "lumarc/particle/pfxBounce.h"
#include "lumarc/particle/pfxBox.h"
#include "lumarc/particle/pfxHalfSpace.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "ostrel2/math/matTransform.h"

#include <cmath>
#include <memory>

using namespace pfxtest;

namespace {

// The returned pointer comes from the group and the tests read through it again after Apply, so
// the group has to stay in scope and must not be set up anew in between.
pfxParticle* One(pfxParticleGroup& group, const matVector3& pos, const matVector3& vel)
{
    group.Setup(pfxPrimitivePoint, 2, assId(), 5, 2, 1, 3, true, false);
    pfxParticle* p = group.NewParticle();
    *p = pfxParticle{};
    // Written after the whole slot is assigned a value-initialised particle; set earlier, position
    // and velocity would be wiped by that assignment.
    p->Pos = pos;
    p->Vel = vel;
    return p;
}

} // namespace

class BounceTest : public ParticleTest {};

// Off the default half-space (the floor y = -1, normal up), steps of 1 s.
TEST_F(BounceTest, VelocitiesOffTheFloor)
{
    // The velocity splits into a part along the normal, turned round and scaled by resilience, and
    // a part along the floor, scaled by 1 - friction only above the cutoff. For "sliding fast" the
    // fall of 2 becomes 2 * 0.5 = 1 upward, and the slide of 3 exceeds the cutoff 1, giving 3 *
    // 0.5 = 1.5. With the cutoff at 4 the slide stays 3 while the bounce is the same.
    struct Case {
        const char* what;
        // Whether a row bounces depends on the path pos to pos + vel * dt: from -0.5 to -2.5 it
        // crosses y = -1, from -3 to -5 it starts behind already, and from 0 to -0.5 it stops
        // short.
        matVector3 pos, vel;
        float friction, resilience, cutoff, dt;
        matVector3 out;
    } cases[] = {
        {"straight down", {0, -0.5f, 0}, {0, -2, 0}, 0, 1, 1, 1, {0, 2, 0}},
        {"sliding fast", {0, -0.5f, 0}, {3, -2, 0}, 0.5f, 0.5f, 1, 1, {1.5f, 1, 0}},
        {"sliding below the cutoff", {0, -0.5f, 0}, {3, -2, 0}, 0.5f, 0.5f, 4, 1, {3, 1, 0}},
        {"no resilience", {0, -0.5f, 0}, {3, -2, 0}, 0, 0, 1, 1, {3, 0, 0}},
        {"behind and not crossing", {0, -3, 0}, {0, -2, 0}, 0, 1, 1, 1, {0, -2, 0}},
        {"not reaching the floor", {0, 0, 0}, {0, -0.5f, 0}, 0, 1, 1, 1, {0, -0.5f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pfxParticleGroup group;
        pfxParticle* p = One(group, c.pos, c.vel);
        pfxBounce bounce;
        bounce.SetFriction(c.friction);
        bounce.SetResilience(c.resilience);
        bounce.SetCutoff(c.cutoff);
        bounce.Apply(&group, c.dt);
        EXPECT_TRUE(Near(p->Vel, c.out)) << p->Vel.x << ", " << p->Vel.y << ", " << p->Vel.z;
        // Apply bends the velocity only; even a crossing particle is left where it stood.
        EXPECT_TRUE(Near(p->Pos, c.pos));
    }
    // A plane whose normal was stored at length 2 still bounces at unit length.
    pfxParticleGroup group;
    pfxParticle* p = One(group, matVector3(0, 0, 0), matVector3(0, -2, 0));
    pfxBounce bounce;
    // The cast relies on a new pfxBounce owning a half-space as its default domain. Mirrored with
    // the raw normal, the velocity would be -2 - 2 * (-4) * 2 = 14 instead of 2.
    static_cast<pfxHalfSpace*>(bounce.GetDomain())->SetNormal(matVector3(0, 2, 0));
    bounce.Apply(&group, 1);
    EXPECT_TRUE(Near(p->Vel, matVector3(0, 2, 0)));
}

// World and Hybrid groups place the domain with their transform, Object
// groups with none; a step of no time crosses no box.
TEST_F(BounceTest, PlacementAndBoxes)
{
    matTransform lifted;
    lifted.SetPosition(matVector3(0, 3, 0));  // the floor at y = 2
    struct Case {
        int frame;
        bool bounced;
    } cases[] = {{pfxFrameObject, false}, {pfxFrameWorld, true}, {pfxFrameHybrid, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        pfxParticleGroup group;
        // The path from 2.5 to 0.5 crosses the lifted floor at y = 2 but not the untransformed one
        // at y = -1, so a bounce tells which placement was used.
        pfxParticle* p = One(group, matVector3(0, 2.5f, 0), matVector3(0, -2, 0));
        group.SetReferenceFrame(c.frame);
        group.SetTransform(&lifted);
        pfxBounce bounce;
        bounce.Apply(&group, 1);
        EXPECT_EQ(p->Vel.y, c.bounced ? 2.0f : -2.0f);
    }
    pfxParticleGroup group;
    pfxParticle* p = One(group, matVector3(0, 1.05f, 0), matVector3(0, -2, 0));
    pfxBounce bounce;
    bounce.SetDomain(new pfxBox(matVector3(0, 0, 0), matVector3(2, 2, 2), matVector3(0, 0, 0), false));
    // With no time the path is a single point, and the velocity has to survive unchanged, as the
    // next call starts from the same particle. There 0.1 s takes it from 1.05 to 0.85, through the
    // face at y = 1 of a box with edges of 2.
    bounce.Apply(&group, 0);
    EXPECT_EQ(p->Vel.y, -2.0f);
    bounce.Apply(&group, 0.1f);
    EXPECT_TRUE(Near(p->Vel, matVector3(0, 2, 0)));
}

TEST_F(BounceTest, StoredFormsClonesAndChunk)
{
    pfxBounce bounce;
    bounce.SetFriction(0.25f);
    bounce.SetCutoff(3);
    bounce.SetResilience(0.5f);
    // The setters store derived forms: 1 - 0.25 = 0.75 and 3 * 3 = 9, and the getters convert
    // back. These values are exact in binary, which allows EXPECT_EQ.
    EXPECT_EQ(bounce.GetStoredOneMinusFriction(), 0.75f);
    EXPECT_EQ(bounce.GetFriction(), 0.25f);
    EXPECT_EQ(bounce.GetStoredCutoffSquared(), 9.0f);
    EXPECT_EQ(bounce.GetCutoff(), 3.0f);

    // 'BONC' version 2: Enabled, 1 - friction, resilience, cutoff squared,
    // the domain's chunk.
    const Bytes half = Chunk(pfxTag("HALF"), 1, FloatBody({0, 1, 0, 1}));
    const Bytes file = BinaryFile(Chunk(pfxTag("BONC"), 2, Concat({{1}, FloatBody({0.75f, 0.5f, 9}), half})));
    // Pins the byte layout itself; a round trip alone would also pass if reader and writer changed
    // together.
    EXPECT_EQ(WriteObject(stoChunkBinary, bounce), file);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        const Bytes bytes = WriteObject(mode, bounce);
        SaveSeed("particle_operator_chunk", "bounce", mode, bytes);
        pfxParticleOperator* made = nullptr;
        EXPECT_EQ(Read(bytes, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxParticleOperator>::Create(r, made); }),
                  0);
        // Takes ownership before the assertion below, which returns from the test when it fails.
        std::unique_ptr<pfxParticleOperator> owned(made);
        auto* back = dynamic_cast<pfxBounce*>(made);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetStoredOneMinusFriction(), 0.75f);
        EXPECT_EQ(back->GetResilience(), 0.5f);
        EXPECT_EQ(back->GetStoredCutoffSquared(), 9.0f);
        EXPECT_NE(dynamic_cast<pfxHalfSpace*>(back->GetDomain()), nullptr);
    }
    pfxBounce old;
    // Version 1 starts straight with the floats, without the Enabled byte. A reader that expected
    // one would take every later value from a shifted position.
    EXPECT_EQ(Read(BinaryFile(Chunk(pfxTag("BONC"), 1, Concat({FloatBody({0.5f, 0.25f, 4}), half}))),
                   [&](stoChunkReader& r) { return old.Unserialize(r); }),
              0);
    EXPECT_EQ(old.GetResilience(), 0.25f);
    EXPECT_TRUE(old.GetEnabled());

    // The clone's domain is the clone of the source's, announced.
    bounce.SetDomain(new pfxBox(matVector3(0, 0, 0), matVector3(2, 2, 2), matVector3(0, 0, 0), false));
    bounce.SetEnabled(false);
    std::unique_ptr<pfxParticleOperator> clone(bounce.Clone());
    auto* copy = dynamic_cast<pfxBounce*>(clone.get());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(dynamic_cast<pfxBox*>(copy->GetDomain()), nullptr);
    // A shared domain would let a change made through one bounce alter the other.
    EXPECT_NE(copy->GetDomain(), bounce.GetDomain());
    // The disabled state travels with the clone, unlike pfxEmit, whose clones come back enabled.
    EXPECT_FALSE(copy->GetEnabled());
    EXPECT_EQ(copy->GetStoredCutoffSquared(), 9.0f);

    // Refusals, and a space chunk that is an operator's leaves no domain.
    struct Case {
        const char* what;
        Bytes file;
        // Null where the failure need not report a given text. The tag in the operator case is
        // 'TAFT' as ASCII bytes 54 41 46 54, first letter highest.
        const char* text;
    } refused[] = {
        {"another tag", BinaryFile(Chunk(pfxTag("TAFT"), 2, {1})), "Invalid TAG unserializing pfxBounce"},
        {"version 3", BinaryFile(Chunk(pfxTag("BONC"), 3, {1})), "Invalid chunk version unserializing pfxBounce"},
        {"an operator for a space",
         BinaryFile(Chunk(pfxTag("BONC"), 2, Concat({{1}, FloatBody({1, 1, 1}), Chunk(pfxTag("TAFT"), 2, {1})}))),
         "failed to create op for tag 0x54414654"},
        {"cut after the resilience", BinaryFile(Chunk(pfxTag("BONC"), 2, Concat({{1}, FloatBody({1, 1})}))), nullptr},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        // Earlier refusals would otherwise satisfy Saw for this case.
        reports.messages.clear();
        pfxBounce target;
        EXPECT_EQ(Read(c.file, [&](stoChunkReader& r) { return target.Unserialize(r); }), -1);
        if (c.text) {
            EXPECT_TRUE(reports.Saw(c.text));
        }
        // A new bounce has a half-space, so null here means that the failed read dropped it, even
        // when the tag was already wrong.
        EXPECT_EQ(target.GetDomain(), nullptr);
        // Cloned without a domain, as its source.
        std::unique_ptr<pfxParticleOperator> empty(target.Clone());
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(static_cast<pfxBounce*>(empty.get())->GetDomain(), nullptr);
        int written = 0;
        // Writing a bounce without a domain fails, and the status comes back through the last
        // argument.
        WriteObject(stoChunkBinary, target, &written);
        EXPECT_EQ(written, -1);
    }
}
