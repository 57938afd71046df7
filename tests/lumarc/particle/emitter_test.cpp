// The emitter: births per step by rate, rounding mode and room, the draws it
// makes, newborns filled and placed by reference frame, the born-dead rule
// for lifetimes of no length, the 'EMIT' versions, clones and bad chunks.
#include "particle_test_support.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "ostrel2/math/matTransform.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace pfxtest;

namespace {

// Only the capacity varies; it is the limit the births are later measured against.
void Pool(pfxParticleGroup& group, int capacity)
{
    group.Setup(pfxPrimitivePoint, capacity, assId(), 5, 2, 1, 3, true, false);
}

// Replaces just the rate and the mode. The other generators stay those of a new pfxEmit, which is
// complete from the start and can emit without further setup.
pfxEmit* Rated(pfxEmit& emit, float rate, int mode)
{
    emit.SetFloat(pfxEmit::kRate, new pfxConstFloatGenerator(rate));
    emit.SetRoundingMode(mode);
    return &emit;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

class EmitterTest : public ParticleTest {};

// Each step adds 10 * 0.025 = 0.25 to a carry that starts at 1, and a particle is born only when
// the carry exceeds 1. The first step reaches 1.25, gives one birth and leaves 0.25. The next
// three reach 0.5, 0.75 and 1, and the fifth gives 1.25 and the next birth.
TEST_F(EmitterTest, AccumulateCarriesTheFraction)
{
    pfxParticleGroup group;
    Pool(group, 100);
    pfxEmit emit;
    Rated(emit, 10, pfxRoundAccumulate);
    std::vector<int> births;
    for (int i = 0; i < 8; ++i) {
        const int before = group.GetParticleCount();
        emit.Apply(&group, 0.025f);
        births.push_back(group.GetParticleCount() - before);
    }
    EXPECT_EQ(births, (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 0}));
    // Reset keeps the carry: the pattern goes on.
    emit.Apply(&group, 0.025f);
    // Only the clock goes back to 0. Had the carry returned to 1 as well, the next births would
    // read 1, 0, 0, 0.
    emit.Reset();
    EXPECT_EQ(emit.GetElapsedTime(), 0.0f);
    births.clear();
    for (int i = 0; i < 4; ++i) {
        const int before = group.GetParticleCount();
        emit.Apply(&group, 0.025f);
        births.push_back(group.GetParticleCount() - before);
    }
    // The carry stood at 0.25 after the ninth step.
    EXPECT_EQ(births, (std::vector<int>{0, 0, 0, 1}));
    // Counts the four steps since Reset, 4 * 0.025, and none of the nine before it.
    EXPECT_EQ(emit.GetElapsedTime(), 0.1f);
}

TEST_F(EmitterTest, RoomRoundingAndDraws)
{
    struct Case {
        const char* what;
        float rate;
        int mode;
        // The difference between the two is the room. With 2 of 5 slots taken, 5 births asked for
        // become 3, and the surplus makes no draws.
        int live, capacity;
        int births;
        // Accumulate draws once for each birth, and Randomize draws once more for the step. A rate
        // of 2 in Randomize mode therefore costs 1 + 2 = 3 draws even though the count has no
        // fraction to round. The number matters because the generator is shared by the process:
        // one draw more or less shifts everything random that follows.
        int draws;  // of the process-wide generator
    } cases[] = {
        {"room for 3 of 5", 5, pfxRoundAccumulate, 2, 5, 3, 3},
        {"a full group, Accumulate", 5, pfxRoundAccumulate, 5, 5, 0, 0},
        {"a full group, Randomize: the step's draw still", 5, pfxRoundRandomize, 5, 5, 0, 1},
        {"a whole count, Accumulate", 2, pfxRoundAccumulate, 0, 10, 2, 2},
        {"a whole count, Randomize", 2, pfxRoundRandomize, 0, 10, 2, 3},
        {"a negative rate", -4, pfxRoundAccumulate, 0, 10, 0, 0},
        {"a NaN rate", kNaN, pfxRoundRandomize, 0, 10, 0, 1},
        {"a huge rate clamped to the room", 1e30f, pfxRoundAccumulate, 1, 10, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pfxParticleGroup group;
        Pool(group, c.capacity);
        // The live particles are made before the generator is copied, so nothing done here enters
        // the draw count.
        for (int i = 0; i < c.live; ++i)
            *group.NewParticle() = pfxParticle{};
        pfxEmit emit;
        Rated(emit, c.rate, c.mode);
        // A copy by value, not a reference; DrawsSince needs the state from before the step to
        // measure against.
        const Morvane::MersenneTwister before = Morvane::g_MersenneTwister;
        emit.Apply(&group, 1);
        // Negative and NaN rates must end as 0 births. The rate of 1e30 is far beyond the range of
        // int, so the limit of 9 has to be applied while the count is still a float.
        EXPECT_EQ(group.GetParticleCount() - c.live, c.births);
        EXPECT_EQ(DrawsSince(before), c.draws);
        if (c.mode == pfxRoundAccumulate && c.rate == 2) {
            // The carry stays at 1 on whole counts: 1 + 2 - 2 = 1, not 0, in keeping with births
            // only above 1.
            EXPECT_EQ(emit.GetFractionCarry(), 1.0f);
        }
    }
    // A disabled group: the clock runs, nothing is born or drawn.
    pfxParticleGroup group;
    Pool(group, 10);
    group.SetEnabled(false);
    pfxEmit emit;
    // A fractional rate in Randomize mode would normally draw, so 0 draws show that the group test
    // comes before the rounding.
    Rated(emit, 5.5f, pfxRoundRandomize);
    const Morvane::MersenneTwister before = Morvane::g_MersenneTwister;
    emit.Apply(&group, 1);
    emit.Apply(&group, 0.5f);
    EXPECT_EQ(group.GetParticleCount(), 0);
    // The clock advances by 1 and 0.5 although neither step emits.
    EXPECT_EQ(emit.GetElapsedTime(), 1.5f);
    EXPECT_EQ(DrawsSince(before), 0);
}

// Each birth asks the nine generators once, in their fixed order, and
// spreads itself with one draw; Randomize draws once a step after the group
// test, room or none.
TEST_F(EmitterTest, GeneratorCallOrderAndDraws)
{
    // The order is part of the behaviour: a generator that draws random numbers would give other
    // values if it were asked earlier or later.
    const std::vector<std::string> perBirth = {"Point", "Velocity", "Color",    "Lifetime", "Size",
                                               "Growth", "Rotation", "Spin", "Stretch"};
    struct Case {
        const char* what;
        int mode;
        int live, capacity;
        bool enabled;
        int births;
        // Draws made before the first birth, which offsets the count logged with each generator
        // call.
        int stepDraws;
    } cases[] = {
        {"Randomize", pfxRoundRandomize, 0, 10, true, 2, 1},
        {"Accumulate", pfxRoundAccumulate, 0, 10, true, 2, 0},
        {"Randomize without room", pfxRoundRandomize, 3, 3, true, 0, 1},
        {"Accumulate without room", pfxRoundAccumulate, 3, 3, true, 0, 0},
        {"Randomize into a disabled group", pfxRoundRandomize, 0, 10, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pfxParticleGroup group;
        Pool(group, c.capacity);
        for (int i = 0; i < c.live; ++i)
            *group.NewParticle() = pfxParticle{};
        group.SetEnabled(c.enabled);
        // Declared before the emitter so that it is destroyed after it; the recording generators
        // keep its address.
        CallLog log;
        pfxEmit emit;
        emit.SetRoundingMode(c.mode);
        auto floats = [&](pfxEmit::Slot slot, const char* name, float value) {
            // The value is captured by copy, as the generator is called long after this helper has
            // returned.
            emit.SetFloat(slot, new RecordingGenerator<float>(&log, name, [value](float) { return value; }));
        };
        // Over the step of 1 s this gives the 2 births that the table expects where there is room.
        floats(pfxEmit::kRate, "Rate", 2);
        floats(pfxEmit::kLifetime, "Lifetime", 2);
        floats(pfxEmit::kSize, "Size", 1);
        floats(pfxEmit::kGrowth, "Growth", 0);
        floats(pfxEmit::kRotation, "Rotation", 0);
        floats(pfxEmit::kSpin, "Spin", 0);
        floats(pfxEmit::kStretch, "Stretch", 0);
        emit.SetPoint(pfxEmit::kPoint,
                      new RecordingGenerator<matVector3>(&log, "Point", [](float) { return matVector3(1, 2, 3); }));
        emit.SetPoint(pfxEmit::kVelocity,
                      new RecordingGenerator<matVector3>(&log, "Velocity", [](float) { return matVector3(0, 0, 0); }));
        emit.SetColor(new RecordingGenerator<matColor>(&log, "Color", [](float) { return matColor(1, 1, 1, 1); }));

        emit.Apply(&group, 1);
        std::vector<std::string> expected;
        // A disabled group is tested before anything is asked, so not even the rate generator
        // runs.
        if (c.enabled)
            expected.push_back("Rate 0");
        // Each logged entry is a name and the number of draws made so far. "Rate 0" puts the rate
        // before the step's draw. With Randomize the nine calls of the first birth all read 1 and
        // those of the second 2, so a birth draws for its own spread only after its generators
        // have answered.
        for (int birth = 0; birth < c.births; ++birth)
            for (const std::string& name : perBirth)
                expected.push_back(name + " " + std::to_string(c.stepDraws + birth));
        EXPECT_EQ(log.calls, expected);
        EXPECT_EQ(DrawsSince(log.start), c.stepDraws + c.births);
        EXPECT_EQ(group.GetParticleCount() - c.live, c.births);
        // The clock moves before the generators are asked: in this first step of 1 s they get the
        // time 1, not 0.
        for (float t : log.times)
            EXPECT_EQ(t, 1.0f);
    }
}

TEST_F(EmitterTest, NewbornsAndTheirFrames)
{
    matTransform placed;
    placed.SetPosition(matVector3(10, 0, 0));
    placed.SetYawPitchRoll(1.5707964f, 0, 0);  // a quarter turn about y
    // Object groups keep point and velocity as generated, World groups transform the point only,
    // and Hybrid groups transform both. The quarter turn makes a velocity that was or wasn't
    // rotated easy to tell apart, and the shift by 10 does the same for the point.
    struct Case {
        int frame;
        matVector3 point;   // where (1, 2, 3) goes
        matVector3 velocity;  // where (1, 0, 0) goes
    } cases[] = {
        {pfxFrameObject, {1, 2, 3}, {1, 0, 0}},
        {pfxFrameWorld, placed.TransformPoint(matVector3(1, 2, 3)), {1, 0, 0}},
        {pfxFrameHybrid, placed.TransformPoint(matVector3(1, 2, 3)), placed.TransformNormal(matVector3(1, 0, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        pfxParticleGroup group;
        Pool(group, 10);
        group.SetReferenceFrame(c.frame);
        group.SetTransform(&placed);
        pfxEmit emit;
        Rated(emit, 4, pfxRoundAccumulate);
        emit.SetPoint(pfxEmit::kPoint, new pfxConstPointGenerator(matVector3(1, 2, 3)));
        emit.SetPoint(pfxEmit::kVelocity, new pfxConstPointGenerator(matVector3(1, 0, 0)));
        emit.SetColor(new pfxConstColorGenerator(matColor(1, 0.5f, 0.25f, 1)));
        emit.SetFloat(pfxEmit::kLifetime, new pfxConstFloatGenerator(2));
        emit.SetFloat(pfxEmit::kSize, new pfxConstFloatGenerator(3));
        // 4 per second over 0.5 s gives the two particles checked below.
        emit.Apply(&group, 0.5f);
        ASSERT_EQ(group.GetParticleCount(), 2);
        for (int i = 0; i < 2; ++i) {
            const pfxParticle* p = group.GetParticle(i);
            // Pos2 keeps the exact birth point, while Pos is already moved on from it; the
            // difference between them is used next.
            EXPECT_TRUE(p->Pos2 == c.point);
            EXPECT_NEAR(p->Vel.x, c.velocity.x, 1e-6f);
            EXPECT_NEAR(p->Vel.z, c.velocity.z, 1e-6f);
            // Born at a moment within the step: along Vel by at most dt.
            const matVector3 off = p->Pos - p->Pos2;
            // The velocity has length 1, so this dot product is the time in seconds that the
            // particle has already travelled.
            const float along = off.DotProduct(p->Vel);
            EXPECT_GE(along, 0.0f);
            EXPECT_LT(along, 0.5f + 1e-6f);
            // The age is a fraction of the lifetime: a lifetime of 2 gives a rate of 1/2 per
            // second, so a particle 0.3 s into its flight starts at age 0.15.
            EXPECT_NEAR(p->Age, along * 0.5f, 1e-6f);
            EXPECT_EQ(p->AgeRate, 0.5f);
            EXPECT_EQ(p->Size, 3.0f);
            EXPECT_EQ(p->Color.g, 0.5f);
        }
    }
}

// Lifetimes of no length are born dead and removed at the next move; one
// of 100000 or more never ages.
TEST_F(EmitterTest, Lifetimes)
{
    // Zero, negative and NaN share one outcome. NaN fails every ordered comparison, so a test for
    // bad lifetimes written as "less than or equal to 0" alone would let it through.
    for (float lifetime : {0.0f, -1.0f, kNaN, 100000.0f}) {
        SCOPED_TRACE(lifetime);
        pfxParticleGroup group;
        Pool(group, 10);
        pfxEmit emit;
        Rated(emit, 2, pfxRoundAccumulate);
        emit.SetFloat(pfxEmit::kLifetime, new pfxConstFloatGenerator(lifetime));
        emit.Apply(&group, 1);
        ASSERT_EQ(group.GetParticleCount(), 2);
        const pfxParticle* p = group.GetParticle(0);
        EXPECT_EQ(p->AgeRate, 0.0f);
        const bool immortal = lifetime == 100000.0f;
        // With a rate of 0 the age never grows, so a particle meant to die has to start at 1, the
        // age at which the move removes it. The immortal one has the same rate but starts at 0.
        EXPECT_EQ(p->Age, immortal ? 0.0f : 1.0f);
        // The emitter itself leaves the dead ones in the group, where they take up room until this
        // move.
        pfxMove().Apply(&group, 0.1f);
        EXPECT_EQ(group.GetParticleCount(), immortal ? 2 : 0);
    }
}

TEST_F(EmitterTest, ChunkVersions)
{
    const Bytes conf0 = Chunk(pfxTag("CONF"), 1, FloatBody({0}));
    const auto conf = [](float v) { return Chunk(pfxTag("CONF"), 1, FloatBody({v})); };
    const Bytes conp = Chunk(pfxTag("CONP"), 1, FloatBody({1, 2, 3}));
    const Bytes conc = Chunk(pfxTag("CONC"), 1, FloatBody({1, 1, 1, 1}));
    // The numbers differ by slot, 5 for the rate, 6 size, 7 rotation, 8 lifetime and 9 for growth
    // and spin, so a generator read into the wrong place is noticed.
    struct Case {
        uint32_t version;
        Bytes body;
        // Version 2 stores no mode and yields Randomize. Version 3 ends in the bytes 1, 0, 0, 0,
        // the little-endian integer for Accumulate.
        int mode;
    } cases[] = {
        // Rate, Point, Velocity, Color, Size, Rotation, Lifetime.
        {2, Concat({conf(5), conp, conp, conc, conf(6), conf(7), conf(8)}), pfxRoundRandomize},
        // ... Growth after Size and Spin after Rotation, then the mode.
        {3, Concat({conf(5), conp, conp, conc, conf(6), conf(9), conf(7), conf(9), conf(8), {1, 0, 0, 0}}),
         pfxRoundAccumulate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        pfxEmit emit;
        // Set to Accumulate beforehand so that the version 2 read has to change it actively.
        emit.SetRoundingMode(pfxRoundAccumulate);
        ASSERT_EQ(Read(BinaryFile(Chunk(pfxTag("EMIT"), c.version, c.body)),
                       [&](stoChunkReader& r) { return emit.Unserialize(r); }),
                  0);
        EXPECT_EQ(emit.GetRoundingMode(), c.mode);
        EXPECT_EQ(emit.GetFloat(pfxEmit::kRate)->Generate(0), 5.0f);
        EXPECT_EQ(emit.GetFloat(pfxEmit::kLifetime)->Generate(0), 8.0f);
        // Neither version stores Stretch, and version 2 lacks Growth and Spin too. The reader has
        // to supply generators of 0 for them, or the emitter would not be complete.
        EXPECT_EQ(emit.GetFloat(pfxEmit::kStretch)->Generate(0), 0.0f);
        EXPECT_EQ(emit.GetFloat(pfxEmit::kGrowth)->Generate(0), c.version == 2 ? 0.0f : 9.0f);
        EXPECT_EQ(emit.GetFloat(pfxEmit::kSpin)->Generate(0), c.version == 2 ? 0.0f : 9.0f);
        EXPECT_TRUE(emit.IsComplete());
    }
    (void)conf0;

    // Version 4 round-trips the generators and the mode, not the clock or
    // the carry.
    pfxEmit emit;
    Rated(emit, 3, pfxRoundAccumulate);
    emit.SetFloat(pfxEmit::kStretch, new pfxConstFloatGenerator(0.5f));
    pfxParticleGroup group;
    Pool(group, 10);
    // Moves the clock to 0.1 and the carry to 1 + 0.3 - 1 = 0.3, so the 0 and 1 found after
    // reading can't have come from the source.
    emit.Apply(&group, 0.1f);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        const Bytes bytes = WriteObject(mode, emit);
        SaveSeed("particle_operator_chunk", "emitter", mode, bytes);
        pfxParticleOperator* made = nullptr;
        ASSERT_EQ(Read(bytes, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxParticleOperator>::Create(r, made); }),
                  0);
        std::unique_ptr<pfxParticleOperator> owned(made);
        auto* back = dynamic_cast<pfxEmit*>(made);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetRoundingMode(), pfxRoundAccumulate);
        EXPECT_EQ(back->GetFloat(pfxEmit::kStretch)->Generate(0), 0.5f);
        EXPECT_EQ(back->GetElapsedTime(), 0.0f);
        EXPECT_EQ(back->GetFractionCarry(), 1.0f);
        // Writing the loaded emitter again has to give the same bytes, which also covers the
        // generators not compared one by one.
        EXPECT_EQ(WriteObject(mode, *back), bytes);
    }
    // A clone is enabled with clock 0 and carry 1.
    emit.SetEnabled(false);
    // The source is disabled here and has a used clock and carry, yet the clone starts afresh;
    // pfxBounce and pfxDiscBounce clones copy the flag instead.
    std::unique_ptr<pfxParticleOperator> clone(emit.Clone());
    auto* copy = dynamic_cast<pfxEmit*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->GetEnabled());
    EXPECT_EQ(copy->GetElapsedTime(), 0.0f);
    EXPECT_EQ(copy->GetFractionCarry(), 1.0f);
    EXPECT_EQ(copy->GetFloat(pfxEmit::kRate)->Generate(0), 3.0f);
    EXPECT_EQ(copy->GetDuration(), 100000.0f);
}

TEST_F(EmitterTest, RefusedAndBrokenChunks)
{
    const Bytes conf = Chunk(pfxTag("CONF"), 1, FloatBody({1}));
    struct Case {
        const char* what;
        Bytes file;
        const char* text;
        // A wrong tag is refused before the old generators are touched. Once the tag matches they
        // are given up, so a bad version or a cut body leaves the emitter incomplete. In the cut
        // case the third header promises 12 bytes, three floats, and only 4 follow.
        bool whole;  // the emitter keeps its generators
    } cases[] = {
        {"another tag", BinaryFile(Chunk(pfxTag("EMIX"), 4, conf)), "Invalid TAG unserializing pfxEmit", true},
        {"version 1", BinaryFile(Chunk(pfxTag("EMIT"), 1, conf)), "pfxEmit version 1 not supported - reexport", false},
        {"version 0", BinaryFile(Chunk(pfxTag("EMIT"), 0, conf)), "Invalid chunk version unserializing pfxEmit", false},
        {"version 5", BinaryFile(Chunk(pfxTag("EMIT"), 5, conf)), "Invalid chunk version unserializing pfxEmit", false},
        {"cut in the third generator",
         BinaryFile(Chunk(pfxTag("EMIT"), 4, Concat({conf, Chunk(pfxTag("CONP"), 1, FloatBody({1, 2, 3})),
                                                     Header(pfxTag("CONP"), 12, 1), FloatBody({1})}))),
         nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reports.messages.clear();
        pfxEmit emit;
        // Asks only for a negative result, since the refusals and a read that runs out of data
        // need not return the same code.
        EXPECT_LT(Read(c.file, [&](stoChunkReader& r) { return emit.Unserialize(r); }), 0);
        if (c.text) {
            EXPECT_TRUE(reports.Saw(c.text));
        }
        EXPECT_EQ(emit.IsComplete(), c.whole);
        if (!c.whole) {
            // Missing generators: no births, no clone, nothing written.
            pfxParticleGroup group;
            Pool(group, 4);
            // Apply and Reset have to cope with missing generators, because a caller may go on
            // using an emitter whose read failed.
            emit.Apply(&group, 1);
            emit.Reset();
            EXPECT_EQ(group.GetParticleCount(), 0);
            // Returns null, where a pfxBounce without a domain still clones; callers of Clone have
            // to check for it.
            EXPECT_EQ(emit.Clone(), nullptr);
            int written = 0;
            WriteObject(stoChunkBinary, emit, &written);
            EXPECT_EQ(written, -1);
        }
    }
}
