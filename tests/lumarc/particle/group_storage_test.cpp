// The particle group's pool, walks and step, driven by an operator that
// records its calls and places or kills particles on request.
#include "particle_test_support.h"

#include "lumarc/particle/pfxParticleGroup.h"

#include <functional>

using namespace pfxtest;

namespace {

// Each step gives birth first and then makes one removing walk, so particles born in a step can
// die in that same step. A clone takes over the Enabled flag alone, not the births, the predicate
// or the recorded steps.
class RecordingOperator : public pfxParticleOperator {
public:
    pfxParticleOperator* Clone() override
    {
        auto* clone = new RecordingOperator;
        clone->SetEnabled(GetEnabled());
        return clone;
    }
    void Apply(pfxParticleGroup* group, float dt) override
    {
        // Recorded before anything else and without asking GetEnabled, so the list shows every
        // call the group makes.
        steps.push_back(dt);
        // Bounded by the capacity as well as by births, so NewParticle is not called on a full
        // pool.
        for (int i = 0; i < births && group->GetParticleCount() < group->GetMaxParticles(); ++i) {
            pfxParticle* p = group->NewParticle();
            *p = pfxParticle{};
            // The count already includes the newborn, so in an empty pool the first particle gets
            // x = 1 and the second x = 2.
            p->Pos = matVector3(float(group->GetParticleCount()), 0, 0);
            p->Color = matColor(1, 1, 1, 1);
        }
        if (dies) {
            group->BeginIteration();
            // The index stands still after a kill, because the count has shrunk and the cursor
            // shows a particle not yet looked at.
            for (int i = 0; i < group->GetParticleCount();) {
                if (dies(*group->CurrentParticle())) {
                    group->KillCurrentParticle();
                } else {
                    group->NextParticle();
                    ++i;
                }
            }
        }
    }
    void Reset() override { ++resets; }
    int Serialize(stoChunkWriter&) override { return -1; }
    int Unserialize(stoChunkReader&) override { return -1; }

    std::vector<float> steps;
    int births = 0;
    int resets = 0;
    // Left empty, it means no walk takes place at all, and the group's cursor is not touched.
    std::function<bool(const pfxParticle&)> dies;
};

// Keeps the names of value changes and drops other events. Each name is copied into a string, so
// it stays readable after the call.
class Notices : public proObserver {
public:
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        if (event == proEventValueChanged)
            names.push_back(name);
    }
    std::vector<std::string> names;
};

// A pool of the given capacity; the pool is there from Setup's start
// whatever becomes of its effect.
void Pool(pfxParticleGroup& group, int capacity)
{
    group.Setup(pfxPrimitivePoint, capacity, assId(), 5, 2, 1, 3, true, false);
    // A fatal assertion inside a helper leaves the helper only; the calling test goes on.
    ASSERT_EQ(group.GetMaxParticles(), capacity);
    ASSERT_EQ(group.GetParticleCount(), 0);
}

// The pointer names a slot of the pool, not a particle for good: a later kill may move the last
// record into that slot.
pfxParticle* Place(pfxParticleGroup& group, float x)
{
    pfxParticle* p = group.NewParticle();
    *p = pfxParticle{};
    p->Pos = matVector3(x, 0, 0);
    return p;
}

// Reads by storage index and leaves the cursor alone, so it may be called in the middle of a walk.
std::vector<float> Xs(const pfxParticleGroup& group)
{
    std::vector<float> xs;
    for (int i = 0; i < group.GetParticleCount(); ++i)
        xs.push_back(group.GetParticle(i)->Pos.x);
    return xs;
}

} // namespace

class GroupStorageTest : public ParticleTest {};

TEST_F(GroupStorageTest, KillingDuringAWalkMovesTheLastIntoTheHole)
{
    pfxParticleGroup group;
    Pool(group, 3);
    Place(group, 1);  // A
    Place(group, 2);  // B
    Place(group, 3);  // C
    group.BeginIteration();
    EXPECT_EQ(group.CurrentParticle()->Pos.x, 1.0f);
    // The slots go from 1, 2, 3 to 3, 2: the last record fills the hole and the cursor stays on
    // slot 0. Stepping on after a kill would therefore skip the particle that moved in.
    group.KillCurrentParticle();
    // C moved into A's slot and is looked at next.
    EXPECT_EQ(group.CurrentParticle()->Pos.x, 3.0f);
    EXPECT_EQ(Xs(group), (std::vector<float>{3, 2}));
}

TEST_F(GroupStorageTest, RemovingWalkInWhichEveryParticleDiesVisitsEachOnce)
{
    pfxParticleGroup group;
    Pool(group, 5);
    for (int i = 0; i < 5; ++i)
        Place(group, float(i));
    auto* op = new RecordingOperator;
    std::vector<float> visited;
    op->dies = [&](const pfxParticle& p) {
        visited.push_back(p.Pos.x);
        return true;
    };
    // The group owns the operator from here on, so the test does not delete it.
    group.SetOperator(op);
    group.Update(0.5f, false);
    EXPECT_EQ(group.GetParticleCount(), 0);
    // The visits do not come in storage order. Killing slot 0 of 0, 1, 2, 3, 4 brings 4 to the
    // front, then 3, 2 and 1, so the log reads 0, 4, 3, 2, 1 before the sort.
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, (std::vector<float>{0, 1, 2, 3, 4}));
}

// Place overwrites the records it takes, so the colour a record starts with is read from slot 3,
// which lies inside the capacity but past the count.
TEST_F(GroupStorageTest, NewParticleAppendsAtTheCount)
{
    pfxParticleGroup group;
    Pool(group, 4);
    pfxParticle* first = Place(group, 1);
    pfxParticle* second = Place(group, 2);
    EXPECT_EQ(first, group.GetParticle(0));
    EXPECT_EQ(second, group.GetParticle(1));
    EXPECT_EQ(group.GetParticleCount(), 2);
    // The record starts with an opaque black colour.
    EXPECT_EQ(group.GetParticle(3)->Color, matColor(0, 0, 0, 1));
}

TEST_F(GroupStorageTest, UpdateAppliesTheOperatorAndAnswersEnabledOrLive)
{
    // The answer is taken after the operator has run: a disabled group whose pool was empty before
    // the step still answers true once two particles are born. Disabling a group does not keep its
    // operator from running.
    struct Case {
        bool enabled;
        int births;
        bool answer;
    } cases[] = {{true, 0, true}, {false, 0, false}, {false, 2, true}, {true, 2, true}};
    for (const Case& c : cases) {
        pfxParticleGroup group;
        Pool(group, 4);
        auto* op = new RecordingOperator;
        op->births = c.births;
        group.SetOperator(op);
        group.SetEnabled(c.enabled);
        EXPECT_EQ(group.Update(0.25f, true), c.answer);
        EXPECT_EQ(op->steps, (std::vector<float>{0.25f}));
        // No buffers (the effect is not loaded): nothing drawn either way.
        EXPECT_EQ(group.GetNumFaces(), 0);
    }
    // A step of 0 still runs the operator.
    pfxParticleGroup group;
    // This group has had no Setup, so the operator also has to be called for a group without a
    // pool.
    auto* op = new RecordingOperator;
    group.SetOperator(op);
    group.Update(0.0f, false);
    EXPECT_EQ(op->steps, (std::vector<float>{0.0f}));
}

TEST_F(GroupStorageTest, OperatorBaseDefaults)
{
    RecordingOperator op;
    // The qualified name calls the base's own version, whatever a derived operator may override.
    EXPECT_EQ(op.pfxParticleOperator::GetDuration(), 0.0f);
    EXPECT_EQ(op.GetTag(), 0u);
    EXPECT_TRUE(op.GetEnabled());
    Notices notices;
    op.AddObserver(&notices, 0);
    // An operator's Enabled flag changes silently, while the group's Reset further down does send
    // a notice for its own.
    op.SetEnabled(false);
    EXPECT_FALSE(op.GetEnabled());
    EXPECT_TRUE(notices.names.empty());
    // Detached by hand because notices is declared after op and so is destroyed first.
    op.RemoveObserver(&notices, 0);

    struct Emitter : pfxEmitBase {
        pfxParticleOperator* Clone() override { return nullptr; }
        void Apply(pfxParticleGroup*, float) override {}
        int Serialize(stoChunkWriter&) override { return 0; }
        int Unserialize(stoChunkReader&) override { return 0; }
    } emitter;
    // The emitter base replaces the operator base's duration of 0; the tag of 0 is the same in
    // both.
    EXPECT_EQ(emitter.GetDuration(), 100000.0f);
    EXPECT_EQ(emitter.GetTag(), 0u);
}

TEST_F(GroupStorageTest, ResetEmptiesResetsTheOperatorAndEnables)
{
    pfxParticleGroup group;
    Pool(group, 3);
    Place(group, 1);
    auto* op = new RecordingOperator;
    group.SetOperator(op);
    // Disabled beforehand, so that Reset has something to turn back on. The observer is added
    // after this line, which leaves Reset's own change as the one notice recorded.
    group.SetEnabled(false);
    Notices notices;
    group.AddObserver(&notices, 0);
    group.Reset();
    group.RemoveObserver(&notices, 0);
    EXPECT_EQ(group.GetParticleCount(), 0);
    EXPECT_EQ(op->resets, 1);
    EXPECT_TRUE(group.GetEnabled());
    EXPECT_EQ(notices.names, (std::vector<std::string>{"Enabled"}));
}

TEST_F(GroupStorageTest, OperatorOwnership)
{
    // The group owns its operator: setting another destroys the held one, setting the held one
    // again must not, and DeleteOperator leaves null behind.
    pfxParticleGroup group;
    auto* op = new RecordingOperator;
    group.SetOperator(op);
    group.SetOperator(op);  // the held one again: kept alive
    EXPECT_EQ(group.GetOperator(), op);
    group.SetOperator(new RecordingOperator);  // the old one destroyed (ASan would see a leak otherwise)
    EXPECT_NE(group.GetOperator(), op);
    group.DeleteOperator();
    EXPECT_EQ(group.GetOperator(), nullptr);
}

TEST_F(GroupStorageTest, PieceAnswers)
{
    pfxParticleGroup group;
    EXPECT_EQ(group.GetTypeTag(), pfxTag("PGRP"));
    EXPECT_EQ(group.BuildPickTree(), -1);
    // Masked with both bits and compared with both, so one flag alone does not pass.
    EXPECT_EQ(group.GetFlags() & (gfxPiecePickTreeDisabled | gfxPieceNotPickable),
              uint32_t(gfxPiecePickTreeDisabled | gfxPieceNotPickable));
    EXPECT_EQ(group.GetClass(), proClassRegistry::FindClass("pfxParticleGroup"));
    // The reflected part reaches the group back by a plain cast.
    proObject* reflected = group.GetReflected();
    EXPECT_EQ(pfxParticleGroup::FromReflected(reflected), &group);
    EXPECT_EQ(static_cast<pfxParticleGroup*>(reflected), &group);
}

TEST_F(GroupStorageTest, ParticleBounds)
{
    pfxParticleGroup group;
    Pool(group, 3);
    const phyBoundingBox empty = group.GetParticleBounds();
    EXPECT_TRUE(empty.GetMin().IsEqual(empty.GetMax()));

    pfxParticle* a = Place(group, 1);
    a->Pos = matVector3(1, 2, 3);
    a->Size = 0.5f;
    pfxParticle* b = Place(group, -1);
    b->Pos = matVector3(-1, 0, 4);
    b->Size = 2.0f;
    // The sizes 0.5 and 2 must not widen the box. The positions (1, 2, 3) and (-1, 0, 4) alone
    // give the corners (-1, 0, 3) and (1, 2, 4).
    const phyBoundingBox points = group.GetParticleBounds();
    EXPECT_TRUE(points.GetMin().IsEqual(matVector3(-1, 0, 3)));
    EXPECT_TRUE(points.GetMax().IsEqual(matVector3(1, 2, 4)));
}

TEST_F(GroupStorageTest, MaxParticlesOutsideTheCapIsRefused)
{
    pfxParticleGroup group;
    Pool(group, 3);
    Place(group, 1);
    // One value below the range, one just past the cap, and the largest int, which would overflow
    // if multiplied by a record size in int. The refusal has to come before the pool is touched.
    for (int bad : {-1, pfxParticleGroup::kMaxParticlesCap + 1, 0x7FFFFFFF}) {
        reports.messages.clear();
        reports.levels.clear();
        EXPECT_EQ(group.SetMaxParticles(bad), -1);
        EXPECT_EQ(group.GetMaxParticles(), 3);
        EXPECT_EQ(group.GetParticleCount(), 1) << "the pool is unchanged";
        ASSERT_EQ(reports.messages.size(), 1u);
        EXPECT_EQ(reports.levels[0], corLevelError);
    }
}

TEST_F(GroupStorageTest, PrimitiveTypesOutsideTheFiveAndSpritesWithoutTextureAreRefused)
{
    pfxParticleGroup group;
    Pool(group, 3);
    Place(group, 1);
    // -1 cut to an unsigned byte reads 255, so the check has to hold for both forms as well as for
    // the first value past the five.
    for (int bad : {5, -1, 255}) {
        EXPECT_EQ(group.SetPrimitiveType(bad), -1);
        EXPECT_EQ(group.GetPrimitiveType(), pfxPrimitivePoint);
    }
    // Cleared because the refusals above may have left reports of their own.
    reports.messages.clear();
        reports.levels.clear();
    EXPECT_EQ(group.SetPrimitiveType(pfxPrimitiveSprite), -1);
    EXPECT_EQ(group.GetPrimitiveType(), pfxPrimitivePoint);
    EXPECT_EQ(group.GetParticleCount(), 1);
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.messages[0], "Texture string needed for sprite-based particles. Primitive type unchanged.");
    EXPECT_EQ(reports.levels[0], corLevelWarning);
}

TEST_F(GroupStorageTest, ZBiasScalesTheDepth)
{
    pfxParticleGroup group;
    group.SetZBias(1000);
    // The piece's computed depth is 0 until submitted: scale a known one.
    EXPECT_EQ(group.GetZDepth(), 0.0f);
    // The computed depth is a protected member, so a derived class is needed to set one without
    // submitting the piece.
    struct Probe : pfxParticleGroup {
        void SetDepth(float d) { m_zDepth = d; }
    } probe;
    probe.SetDepth(50.0f);
    probe.SetZBias(1000);
    // The bias of 1000 takes off a hundredth of the depth: 50 * 0.99 = 49.5.
    EXPECT_FLOAT_EQ(probe.GetZDepth(), 49.5f);
}

TEST_F(GroupStorageTest, CloneWhoseSetUpFailsIsEmptyAndHasNoOperator)
{
    // No effect can load here: the clone is returned in its failed state.
    pfxParticleGroup group;
    Pool(group, 3);
    Place(group, 1);
    // The source has an operator and a live particle, so their absence in the clone comes from the
    // failed set-up and not from an empty original.
    group.SetOperator(new RecordingOperator);
    group.SetName("Sparks");
    // A failed clone is still a whole object that the caller owns and has to delete. The name is
    // carried over in spite of the failure.
    std::unique_ptr<pfxParticleGroup> clone(group.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetParticleCount(), 0);
    EXPECT_EQ(clone->GetOperator(), nullptr);
    EXPECT_EQ(clone->GetName(), "Sparks");
    EXPECT_FALSE(clone->GetStream(0).IsValid());
}
