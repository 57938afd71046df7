// The simple and combining operators: the integrator, velocity alignment,
// acceleration, the dummy, the composite and the delayed operator; their
// chunks' Enabled bytes and clones.
#include "particle_test_support.h"

#include "lumarc/particle/pfxAccelerate.h"
#include "lumarc/particle/pfxAlignToVelocity.h"
#include "lumarc/particle/pfxApplyAfter.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxDummyOp.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxSetAttribute.h"
#include "lumarc/particle/pfxConstGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace pfxtest;

namespace {

// Readies a group of points with room for the given number of particles. Add writes through
// NewParticle's result unchecked, so a test must not add more particles than the capacity it asks
// for here.
void Pool(pfxParticleGroup& group, int capacity)
{
    group.Setup(pfxPrimitivePoint, capacity, assId(), 5, 2, 1, 3, true, false);
}

// The pointer is good for checks while particles keep their slots. After a pfxMove the tests go
// back to GetParticle, because a removal can put another particle into this slot.
pfxParticle* Add(pfxParticleGroup& group, float age, float rate, float x = 0)
{
    // The slot is overwritten with a default particle before the fields are set, so Size, Growth,
    // Spin and Rotation start from known values whatever the slot held.
    pfxParticle* p = group.NewParticle();
    *p = pfxParticle{};
    p->Age = age;
    p->AgeRate = rate;
    p->Pos = matVector3(x, 0, 0);
    // Three different components, so a swapped or dropped axis shows in the results.
    p->Vel = matVector3(1, 2, 3);
    return p;
}

// Records the steps it is given.
class Steps : public pfxParticleOperator {
public:
    explicit Steps(float duration = 0) : m_duration(duration) {}
    // The copy takes the duration and the Enabled flag but starts with an empty record. Because a
    // disabled Steps clones as disabled, the composite test can tell when the composite itself has
    // set the flag.
    pfxParticleOperator* Clone() override
    {
        auto* clone = new Steps(m_duration);
        clone->SetEnabled(GetEnabled());
        return clone;
    }
    // The group is never touched, so the composite and delay tests can pass a null group.
    void Apply(pfxParticleGroup*, float dt) override { steps.push_back(dt); }
    float GetDuration() override { return m_duration; }
    void Reset() override { ++resets; }
    // Storing is refused both ways, so the tests that write or read chunks use real operators
    // instead.
    int Serialize(stoChunkWriter&) override { return -1; }
    int Unserialize(stoChunkReader&) override { return -1; }
    // One entry for each Apply call, in order: the size counts the calls and the values show
    // whether a step arrived whole.
    std::vector<float> steps;
    int resets = 0;

private:
    float m_duration;
};

// Keeps the names of changed values and drops the other events, so a test can compare the whole
// list. The name is copied into a string and must not be null for this event.
class Notices : public proObserver {
public:
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        if (event == proEventValueChanged)
            names.push_back(name);
    }
    std::vector<std::string> names;
};

// The same numbers in every build.
class Numbers {
public:
    // Gives a float from 0 up to but not including 1. The top 24 bits of the state fit a float
    // exactly, so the largest result is 16777215 / 16777216 and nothing rounds up to 1.
    float Unit()
    {
        // Unsigned arithmetic wraps modulo 2 to the 64th by definition, which keeps the sequence
        // the same on every platform.
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return float(m_state >> 40) / float(1 << 24);
    }

private:
    // A fixed start, so a failing trial comes back with the same numbers on the next run.
    uint64_t m_state = 12345;
};

// Reads one operator chunk through the tagged factory, stores the read's result in *result and
// hands the object to the caller, who checks the class that came out.
template <class Op>
std::unique_ptr<pfxParticleOperator> ReadOp(const Bytes& file, int* result)
{
    // Starts null, so the returned pointer is empty if Create leaves it untouched.
    pfxParticleOperator* made = nullptr;
    *result = Read(file, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxParticleOperator>::Create(r, made); });
    return std::unique_ptr<pfxParticleOperator>(made);
}

} // namespace

// Takes from ParticleTest a freshly filled factory registry, a reseeded process-wide generator and
// a new list of captured reports for each test.
class OperatorsTest : public ParticleTest {};

TEST_F(OperatorsTest, MoveAgesMovesAndRemoves)
{
    pfxParticleGroup group;
    Pool(group, 8);
    Add(group, 0.9f, 1.0f, 0);      // dies: 1.15
    // 0.875 + 0.25 * 0.5 has no rounding in binary, so this particle lands on the limit itself and
    // shows that an age of 1.0 is already dead.
    Add(group, 0.875f, 0.5f, 1);    // dies: exactly 1.0
    Add(group, 0.5f, 0.0f, 2);      // never ages
    // A NaN compares false with everything, so a removal test of the form "age >= 1" keeps it
    // while "not (age < 1)" would drop it. This entry pins down the first behaviour.
    Add(group, std::numeric_limits<float>::quiet_NaN(), 1.0f, 3);  // kept
    Add(group, 0.0f, 1.0f, 4);      // moved into the first slot, moved once
    // With a step of 0.25, a growth of 2 gives the size 0.5 and a spin of -1 gives the rotation
    // -0.25 checked below.
    group.GetParticle(4)->Growth = 2;
    group.GetParticle(4)->Spin = -1;
    pfxMove move;
    move.Apply(&group, 0.25f);
    // An assertion rather than an expectation, since the checks below read slot 0.
    ASSERT_EQ(group.GetParticleCount(), 3);
    std::vector<float> xs;
    for (int i = 0; i < group.GetParticleCount(); ++i)
        xs.push_back(group.GetParticle(i)->Pos.x);
    // Removal changes the slot order, so the survivors are compared sorted; the slot check on
    // GetParticle(0) follows separately.
    std::sort(xs.begin(), xs.end());
    // The starts 2, 3 and 4 plus 1 * 0.25. Advancing the relocated particle twice would give 4.5,
    // and skipping it would leave 4.
    EXPECT_EQ(xs, (std::vector<float>{2.25f, 3.25f, 4.25f}));
    const pfxParticle* last = group.GetParticle(0);
    EXPECT_EQ(last->Pos.x, 4.25f);
    EXPECT_EQ(last->Pos.y, 0.5f);
    EXPECT_EQ(last->Age, 0.25f);
    EXPECT_EQ(last->Size, 0.5f);
    EXPECT_EQ(last->Rotation, -0.25f);

    // Disabled: nothing changes.
    move.SetEnabled(false);
    // A step of 10 would take the particle in slot 0 from age 0.25 to 10.25, so an operator that
    // ignored its flag would lose it.
    move.Apply(&group, 10);
    EXPECT_EQ(group.GetParticleCount(), 3);
    EXPECT_EQ(group.GetParticle(0)->Pos.x, 4.25f);
}

// Over random ages, rates and steps, a move leaves exactly those whose age
// stays below 1, each advanced once.
TEST_F(OperatorsTest, MoveKeepsExactlyTheLiving)
{
    // One source for all 50 trials, so each trial continues the sequence instead of repeating the
    // first one's numbers.
    Numbers n;
    for (int t = 0; t < 50; ++t) {
        SCOPED_TRACE(t);
        pfxParticleGroup group;
        Pool(group, 64);
        const float dt = n.Unit() * 0.5f;
        std::vector<float> expected;
        for (int i = 0; i < 64; ++i) {
            // The two initialisers run left to right, so age is drawn before rate. As arguments of
            // one call their order would be unspecified and the data could differ between
            // compilers.
            const float age = n.Unit(), rate = n.Unit() * 2;
            pfxParticle* p = Add(group, age, rate, float(i));
            // With a velocity of 1 the expected x is simply i + dt. As dt stays below 0.5, the
            // values of different particles cannot meet, so each one identifies its particle.
            p->Vel = matVector3(1, 0, 0);
            if (age + dt * rate < 1.0f)
                expected.push_back(float(i) + dt);
        }
        pfxMove().Apply(&group, dt);
        std::vector<float> xs;
        for (int i = 0; i < group.GetParticleCount(); ++i)
            xs.push_back(group.GetParticle(i)->Pos.x);
        std::sort(xs.begin(), xs.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(xs, expected);
    }
}

TEST_F(OperatorsTest, AlignAndAccelerate)
{
    // Both steps must give the same answer: the second position is the position plus the whole
    // velocity, (5, 0, 0) + (1, 2, 3) = (6, 2, 3), not scaled by dt.
    for (float dt : {0.0f, 1.0f}) {
        pfxParticleGroup group;
        Pool(group, 2);
        pfxParticle* p = Add(group, 0, 0, 5);
        pfxParticle* still = Add(group, 0, 0, 7);
        still->Vel = matVector3(0, 0, 0);
        pfxAlignToVelocity().Apply(&group, dt);
        EXPECT_TRUE(p->Pos2 == matVector3(6, 2, 3));
        // Without a velocity the two positions coincide.
        EXPECT_TRUE(still->Pos2 == still->Pos);
    }
    pfxParticleGroup group;
    Pool(group, 2);
    pfxParticle* a = Add(group, 0, 0);
    pfxParticle* b = Add(group, 0, 0);
    b->Vel = matVector3(0, 0.5f, 0);
    pfxAccelerate accelerate(matVector3(0, -9.8f, 0));
    accelerate.Apply(&group, 0.5f);
    // The change is -9.8 * 0.5 = -4.9 for both particles, whatever their speed: 2 becomes -2.9 and
    // 0.5 becomes -4.4. The comparison allows for rounding because 9.8 has no exact float.
    EXPECT_FLOAT_EQ(a->Vel.y, 2 - 4.9f);
    EXPECT_FLOAT_EQ(b->Vel.y, 0.5f - 4.9f);
    EXPECT_EQ(a->Vel.x, 1.0f);
    pfxAccelerateSpin spin;
    // A default spin acceleration is 1, while the default vector checked at the end of this test
    // is zero.
    EXPECT_EQ(spin.GetAccelerationValue(), 1.0f);
    spin.Apply(&group, 0.5f);
    EXPECT_EQ(a->Spin, 0.5f);
    EXPECT_TRUE(pfxAccelerate().GetAccelerationValue() == matVector3(0, 0, 0));
}

// What each chunk does with its Enabled byte, read into an operator that
// starts disabled.
TEST_F(OperatorsTest, EnabledBytesAcrossClasses)
{
    using Make = pfxParticleOperator* (*)();
    // The casts give these lambdas the exact return type of Make; a lambda returning pfxMove*
    // would not convert to that function pointer.
    const Make move = [] { return static_cast<pfxParticleOperator*>(new pfxMove); };
    const Make align = [] { return static_cast<pfxParticleOperator*>(new pfxAlignToVelocity); };
    const Make accelerate = [] { return static_cast<pfxParticleOperator*>(new pfxAccelerate); };
    const Make spin = [] { return static_cast<pfxParticleOperator*>(new pfxAccelerateSpin); };
    // Here enabled is the flag expected after the read, and text the report expected, or null
    // where none is checked. The readers differ on purpose in the table: without its byte MOVE
    // fails and leaves the flag alone, while ALTV succeeds and switches it on. At version 3 MOVE
    // leaves the flag alone, while ACCL has already applied its byte.
    struct Case {
        const char* what;
        Make make;
        Bytes chunk;
        int result;
        bool enabled;
        const char* text;
    } cases[] = {
        {"MOVE version 1 has none", move, Chunk(pfxTag("MOVE"), 1, {}), 0, false, nullptr},
        {"MOVE version 2", move, Chunk(pfxTag("MOVE"), 2, {1}), 0, true, nullptr},
        {"MOVE version 2 without it", move, Chunk(pfxTag("MOVE"), 2, {}), -1, false, nullptr},
        {"MOVE version 3", move, Chunk(pfxTag("MOVE"), 3, {1}), -1, false, "Invalid chunk version unserializing pfxMove"},
        {"MOVE of another tag", move, Chunk(pfxTag("ALTV"), 2, {1}), -1, false, "Invalid TAG unserializing pfxMove"},
        {"ALTV version 2 without it", align, Chunk(pfxTag("ALTV"), 2, {}), 0, true, nullptr},
        {"ALTV version 3", align, Chunk(pfxTag("ALTV"), 3, {1}), -1, false,
         "Invalid chunk version unserializing pfxAlignToVelocity"},
        {"ACCL version 1", accelerate, Chunk(pfxTag("ACCL"), 1, FloatBody({1, 2, 3})), 0, false, nullptr},
        {"ACCL version 3 applies its byte and fails", accelerate, Chunk(pfxTag("ACCL"), 3, Concat({{1}, FloatBody({1, 2, 3})})), -1,
         true, "Invalid chunk version unserializing pfxAccelerate"},
        {"ACCS of another tag", spin, Chunk(pfxTag("ACCL"), 2, Concat({{1}, FloatBody({1})})), -1, false,
         "Invalid TAG unserializing pfxAccelerate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so a message from an earlier one cannot satisfy Saw.
        reports.messages.clear();
        std::unique_ptr<pfxParticleOperator> op(c.make());
        // Starting from disabled separates a flag that was read as 1 from one that was left alone.
        op->SetEnabled(false);
        EXPECT_EQ(Read(BinaryFile(c.chunk), [&](stoChunkReader& r) { return op->Unserialize(r); }), c.result);
        EXPECT_EQ(op->GetEnabled(), c.enabled);
        if (c.text) {
            EXPECT_TRUE(reports.Saw(c.text));
        }
    }
    // The dummy reads any version, and is enabled whatever its source.
    for (uint32_t version : {0u, 1u, 7u}) {
        int result = -1;
        std::unique_ptr<pfxParticleOperator> dummy = ReadOp<pfxDummyOp>(BinaryFile(Chunk(pfxTag("DUMM"), version, {})), &result);
        EXPECT_EQ(result, 0);
        ASSERT_NE(dynamic_cast<pfxDummyOp*>(dummy.get()), nullptr);
    }
    pfxDummyOp off;
    off.SetEnabled(false);
    // The temporary unique_ptr owns the clone and frees it at the end of the statement.
    EXPECT_TRUE(std::unique_ptr<pfxParticleOperator>(off.Clone())->GetEnabled());
    // The others carry their flag.
    pfxMove moving;
    moving.SetEnabled(false);
    EXPECT_FALSE(std::unique_ptr<pfxParticleOperator>(moving.Clone())->GetEnabled());
    pfxAccelerate falling(matVector3(1, 2, 3));
    falling.SetEnabled(false);
    std::unique_ptr<pfxParticleOperator> copy(falling.Clone());
    EXPECT_FALSE(copy->GetEnabled());
    EXPECT_TRUE(static_cast<pfxAccelerate*>(copy.get())->GetAccelerationValue() == matVector3(1, 2, 3));
}

TEST_F(OperatorsTest, ChunksRoundTrip)
{
    pfxMove move;
    pfxAlignToVelocity align;
    pfxAccelerate accelerate(matVector3(0, -9.8f, 0));
    // Like the vector above, 0.25 differs from the default of 1, so a value lost in reading
    // changes the second write.
    pfxAccelerateSpin spin(0.25f);
    pfxDummyOp dummy;
    // The file is 25 bytes: 8 of file header, 16 of chunk header and the single Enabled byte, with
    // no padding after it.
    EXPECT_EQ(WriteObject(stoChunkBinary, move), BinaryFile(Chunk(pfxTag("MOVE"), 2, {1})));
    EXPECT_EQ(WriteObject(stoChunkBinary, accelerate),
              BinaryFile(Chunk(pfxTag("ACCL"), 2, Concat({{1}, FloatBody({0, -9.8f, 0})}))));
    EXPECT_EQ(WriteObject(stoChunkBinary, dummy), BinaryFile(Chunk(pfxTag("DUMM"), 1, {})));
    const struct {
        const char* name;
        pfxParticleOperator* op;
    } ops[] = {{"move", &move}, {"align", &align}, {"accelerate", &accelerate}, {"spin", &spin}, {"dummy", &dummy}};
    for (const auto& o : ops) {
        for (int mode : {stoChunkBinary, stoChunkText}) {
            SCOPED_TRACE(std::string(o.name) + (mode ? " text" : " binary"));
            const Bytes bytes = WriteObject(mode, *o.op);
            SaveSeed("particle_operator_chunk", o.name, mode, bytes);
            int result = -1;
            std::unique_ptr<pfxParticleOperator> back = ReadOp<pfxParticleOperator>(bytes, &result);
            EXPECT_EQ(result, 0);
            ASSERT_NE(back, nullptr);
            // Writing the copy again and comparing bytes covers every stored field without needing
            // an equality on operators, in the binary and the text form alike.
            EXPECT_EQ(WriteObject(mode, *back), bytes);
        }
    }
}

TEST_F(OperatorsTest, Composite)
{
    pfxCompositeParticleOperator empty;
    // With nothing inside, a null group must do no harm.
    empty.Apply(nullptr, 1);
    EXPECT_EQ(empty.GetDuration(), 0.0f);
    // The body is the Enabled byte followed by a 32-bit operator count, here 0.
    EXPECT_EQ(WriteObject(stoChunkBinary, empty), BinaryFile(Chunk(pfxTag("COMP"), 2, Concat({{1}, {0, 0, 0, 0}}))));

    pfxCompositeParticleOperator composite;
    // The composite is given these objects and the test does not delete them; the raw pointers
    // serve only for looking at them while it holds them.
    auto* emitter = new Steps(100000);
    auto* second = new Steps;
    composite.AddOperator(emitter);
    composite.AddOperator(second);
    // A Steps made without an argument reports 0, so the 100000 comes from the first operator.
    EXPECT_EQ(composite.GetDuration(), 100000.0f);
    composite.Apply(nullptr, 0.5f);
    EXPECT_EQ(emitter->steps, std::vector<float>{0.5f});
    EXPECT_EQ(second->steps, std::vector<float>{0.5f});
    composite.Reset();
    EXPECT_EQ(second->resets, 1);

    // Clones take the composite's flag, whatever each operator had.
    second->SetEnabled(false);
    std::unique_ptr<pfxParticleOperator> clone(composite.Clone());
    auto* copy = dynamic_cast<pfxCompositeParticleOperator*>(clone.get());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetOperatorCount(), 2);
    // Steps copies its own flag, which was just set to false, so a true here can only have been
    // set by the composite after cloning.
    EXPECT_TRUE(copy->GetOperator(1)->GetEnabled());
    EXPECT_NE(copy->GetOperator(0), emitter);

    // Enabling reaches every operator with its notice.
    Notices notices;
    second->AddObserver(&notices, 0);
    composite.SetEnabled(false);
    EXPECT_FALSE(emitter->GetEnabled());
    // The second operator was already disabled, yet one notice is expected: setting the flag
    // announces it even when the value stays the same.
    EXPECT_EQ(notices.names, std::vector<std::string>{"Enabled"});
    // Taken off before the test ends, because notices is destroyed before composite and the
    // operator would be left holding a dead observer.
    second->RemoveObserver(&notices, 0);
    composite.Apply(nullptr, 1);
    // Still the one step from before: a disabled composite passes nothing on.
    EXPECT_EQ(emitter->steps.size(), 1u);

    // Children named by class and a counter that never goes back.
    pfxCompositeParticleOperator moves;
    auto* first = new pfxMove;
    moves.AddOperator(first);
    moves.AddOperator(new pfxMove);
    EXPECT_NE(moves.FindProperty("pfxMove0"), nullptr);
    EXPECT_NE(moves.FindProperty("pfxMove1"), nullptr);
    moves.RemoveOperator(first);
    // Two operators remain after this, but the new one is named from the running counter, 2, and
    // not from the count or the freed 0.
    moves.AddOperator(new pfxMove);
    EXPECT_EQ(moves.FindProperty("pfxMove0"), nullptr);
    EXPECT_NE(moves.FindProperty("pfxMove2"), nullptr);
    EXPECT_EQ(moves.GetOperatorCount(), 2);

    // Reading appends to what is held; both forms round-trip.
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        const Bytes bytes = WriteObject(mode, moves);
        SaveSeed("particle_operator_chunk", "composite", mode, bytes);
        pfxCompositeParticleOperator target;
        target.AddOperator(new pfxDummyOp);
        EXPECT_EQ(Read(bytes, [&](stoChunkReader& r) { return target.Unserialize(r); }), 0);
        // One dummy held beforehand plus the two moves read, with the dummy still first.
        ASSERT_EQ(target.GetOperatorCount(), 3);
        EXPECT_NE(dynamic_cast<pfxDummyOp*>(target.GetOperator(0)), nullptr);
        EXPECT_NE(dynamic_cast<pfxMove*>(target.GetOperator(2)), nullptr);
    }
    // A failed operator ends the read; the ones before stay.
    reports.messages.clear();
    // The chunk announces three operators but carries a good MOVE and then an unknown tag. The
    // move is kept, the read stops at the second, and the third is never reached.
    pfxCompositeParticleOperator broken;
    EXPECT_EQ(Read(BinaryFile(Chunk(pfxTag("COMP"), 2, Concat({{1}, {3, 0, 0, 0}, Chunk(pfxTag("MOVE"), 2, {1}),
                                                                   Chunk(pfxTag("XXXX"), 1, {})}))),
                   [&](stoChunkReader& r) { return broken.Unserialize(r); }),
              -1);
    EXPECT_EQ(broken.GetOperatorCount(), 1);
    // The letter X is 0x58, four times over in the tag.
    EXPECT_TRUE(reports.Saw("failed to create op for tag 0x58585858"));
}

TEST_F(OperatorsTest, ApplyAfter)
{
    pfxApplyAfter later;
    // A new object already holds a dummy, so there is something to apply and to store before
    // SetOperator is called.
    EXPECT_NE(dynamic_cast<pfxDummyOp*>(later.GetOperator()), nullptr);
    auto* steps = new Steps;
    later.SetOperator(steps);
    // Time 1: the frame reaching exactly 1.0 does not apply; the next does,
    // with its whole step.
    later.Apply(nullptr, 0.5f);
    later.Apply(nullptr, 0.5f);
    EXPECT_TRUE(steps->steps.empty());
    later.Apply(nullptr, 0.5f);
    EXPECT_EQ(steps->steps, std::vector<float>{0.5f});
    // Disabled, the clock stops.
    later.Reset();
    EXPECT_EQ(later.GetElapsed(), 0.0f);
    later.SetEnabled(false);
    // A step of 5 would carry the clock well past the time, so an elapsed value of 0 shows that it
    // stood still.
    later.Apply(nullptr, 5);
    EXPECT_EQ(later.GetElapsed(), 0.0f);
    later.SetEnabled(true);
    // A time below 0 applies from the first frame.
    later.SetTime(-1);
    later.Apply(nullptr, 0.25f);
    // The last recorded step before this was 0.5, so finding 0.25 proves that this frame reached
    // the operator.
    EXPECT_EQ(steps->steps.back(), 0.25f);

    // 'APAF' version 2: Enabled, the operator's chunk, Time, the clock.
    pfxApplyAfter stored;
    stored.SetOperator(new pfxMove);
    stored.SetTime(2);
    // Leaves the clock at 0.5 of 2, so the stored clock is neither 0 nor the full time and can be
    // told apart after reading.
    stored.Apply(nullptr, 0.5f);
    EXPECT_EQ(WriteObject(stoChunkBinary, stored),
              BinaryFile(Chunk(pfxTag("APAF"), 2, Concat({{1}, Chunk(pfxTag("MOVE"), 2, {1}), FloatBody({2, 0.5f})}))));
    for (int mode : {stoChunkBinary, stoChunkText}) {
        const Bytes bytes = WriteObject(mode, stored);
        SaveSeed("particle_operator_chunk", "apply_after", mode, bytes);
        pfxApplyAfter back;
        EXPECT_EQ(Read(bytes, [&](stoChunkReader& r) { return back.Unserialize(r); }), 0);
        EXPECT_EQ(back.GetTime(), 2.0f);
        EXPECT_EQ(back.GetElapsed(), 0.5f);
        EXPECT_NE(dynamic_cast<pfxMove*>(back.GetOperator()), nullptr);
    }
    // A clone starts its clock afresh; without an operator there is none,
    // and nothing is written.
    std::unique_ptr<pfxParticleOperator> clone(stored.Clone());
    ASSERT_NE(clone, nullptr);
    // The source stands at 0.5, so the clone did not copy it; reading a chunk, by contrast,
    // restores the clock.
    EXPECT_EQ(static_cast<pfxApplyAfter*>(clone.get())->GetElapsed(), 0.0f);
    stored.SetOperator(nullptr);
    EXPECT_EQ(stored.Clone(), nullptr);
    // Set to something other than -1, so the value checked is the write's own answer.
    int written = 0;
    WriteObject(stoChunkBinary, stored, &written);
    EXPECT_EQ(written, -1);
}

TEST_F(OperatorsTest, SetAttributes)
{
    // Fresh operators paint their constant defaults at every age.
    pfxParticleGroup group;
    Pool(group, 3);
    Add(group, 0, 0);
    Add(group, 0.5f, 0);
    // Age 1 would be removed by a pfxMove, but none runs here, and the attribute operators must
    // treat this particle like the others.
    Add(group, 1, 0);
    pfxSetColorAttribute().Apply(&group, 0.1f);
    pfxSetSizeAttribute().Apply(&group, 0.1f);
    pfxSetVelAttribute velocity(new pfxConstPointGenerator(matVector3(4, 5, 6)));
    velocity.Apply(&group, 0.1f);
    for (int i = 0; i < 3; ++i) {
        const pfxParticle* p = group.GetParticle(i);
        EXPECT_TRUE(p->Color.r == 0 && p->Color.g == 0 && p->Color.b == 0 && p->Color.a == 1);
        EXPECT_EQ(p->Size, 1.0f);
        EXPECT_TRUE(p->Vel == matVector3(4, 5, 6));
    }

    // A generator that varies is asked once a particle, in order, at its age.
    CallLog log;
    // The recording generators keep a plain pointer to log, so log has to be declared before the
    // operators that hold them and outlive them.
    pfxSetSizeAttribute size(new RecordingGenerator<float>(&log, "Size", [](float t) { return 1 + 2 * t; }));
    pfxSetColorAttribute color(
        new RecordingGenerator<matColor>(&log, "Color", [](float t) { return matColor(t, 0, 1 - t, 1); }));
    size.Apply(&group, 0.1f);
    color.Apply(&group, 0.1f);
    // Three particles for the size operator and then three for the colour one. A generator asked
    // once for the whole group, or out of slot order, would give another list.
    EXPECT_EQ(log.times, (std::vector<float>{0, 0.5f, 1, 0, 0.5f, 1}));
    // 1 + 2t at the ages 0, 0.5 and 1.
    const float sizes[] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) {
        const pfxParticle* p = group.GetParticle(i);
        EXPECT_EQ(p->Size, sizes[i]);
        EXPECT_EQ(p->Color.r, p->Age);
        EXPECT_EQ(p->Color.b, 1 - p->Age);
    }

    velocity.SetEnabled(false);
    std::unique_ptr<pfxParticleOperator> clone(velocity.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_FALSE(clone->GetEnabled());

    // Every member writes and reads itself in both forms.
    std::unique_ptr<pfxParticleOperator> members[] = {
        std::make_unique<pfxSetColorAttribute>(),  std::make_unique<pfxSetGrowthAttribute>(),
        std::make_unique<pfxSetPosAttribute>(),    std::make_unique<pfxSetPos2Attribute>(),
        std::make_unique<pfxSetRotationAttribute>(), std::make_unique<pfxSetSizeAttribute>(),
        std::make_unique<pfxSetSpinAttribute>(),   std::make_unique<pfxSetStretchAttribute>(),
        std::make_unique<pfxSetVelAttribute>()};
    for (auto& member : members) {
        for (int mode : {stoChunkBinary, stoChunkText}) {
            SCOPED_TRACE(member->GetClass()->GetName() + (mode ? " text" : " binary"));
            const Bytes bytes = WriteObject(mode, *member);
            int result = -1;
            std::unique_ptr<pfxParticleOperator> back = ReadOp<pfxParticleOperator>(bytes, &result);
            EXPECT_EQ(result, 0);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->GetClass(), member->GetClass());
            EXPECT_EQ(WriteObject(mode, *back), bytes);
        }
    }
    // Index 5 is the pfxSetSizeAttribute in the list above, so reordering the list breaks this
    // check. The body is the Enabled byte and then the generator as a chunk of its own, a constant
    // 1.
    EXPECT_EQ(WriteObject(stoChunkBinary, *members[5]),
              BinaryFile(Chunk(pfxTag("SETS"), 2, Concat({{1}, Chunk(pfxTag("CONF"), 1, FloatBody({1}))}))));

    // Version 1 has no Enabled byte; the generator follows the header.
    pfxSetSizeAttribute old;
    old.SetEnabled(false);
    EXPECT_EQ(Read(BinaryFile(Chunk(pfxTag("SETS"), 1, Chunk(pfxTag("CONF"), 1, FloatBody({3})))),
                   [&](stoChunkReader& r) { return old.Unserialize(r); }),
              0);
    // Disabled before the read and still disabled after it, so no byte of the generator's chunk
    // was taken for the flag.
    EXPECT_FALSE(old.GetEnabled());
    // The 3 comes from the file and replaces the default constant of 1.
    EXPECT_EQ(old.GetGenerator()->Generate(0), 3.0f);

    struct Case {
        const char* what;
        Bytes file;
        const char* text;
    } refused[] = {
        {"a generator of no known tag", BinaryFile(Chunk(pfxTag("SETV"), 2, Concat({{1}, Chunk(pfxTag("XXXX"), 1, {})}))),
         "failed to create op for tag 0x58585858"},
        {"another tag", BinaryFile(Chunk(pfxTag("SETC"), 2, {1})), "Invalid TAG unserializing pfxSetAttribute"},
        {"version 3", BinaryFile(Chunk(pfxTag("SETV"), 3, {1})), "Invalid chunk version unserializing pfxSetAttribute"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        reports.messages.clear();
        // A new target for each case. Even a refusal at the tag or the version must leave it with
        // no generator, so Apply, Clone and Serialize all have to cope with a null one.
        pfxSetVelAttribute target;
        EXPECT_EQ(Read(c.file, [&](stoChunkReader& r) { return target.Unserialize(r); }), -1);
        EXPECT_TRUE(reports.Saw(c.text));
        // Without a generator: nothing applied, cloned or written.
        EXPECT_EQ(target.GetGenerator(), nullptr);
        target.Apply(&group, 0.1f);
        EXPECT_EQ(target.Clone(), nullptr);
        int written = 0;
        WriteObject(stoChunkBinary, target, &written);
        EXPECT_EQ(written, -1);
    }
}
