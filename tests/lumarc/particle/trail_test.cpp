// Emitting from particles: the source group before the trail's own in its
// system, births per source particle by rate and rounding mode, the room
// left, newborns placed by the two groups' frames, the born-dead and
// never-ageing lifetimes, the 'PEMT' chunk, clones and resets.
#include "shaping_test_support.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmitFromParticle.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/math/matTransform.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace pfxtest;

namespace {

// A system of a source group of `sources` particles at x = 1, 2, ... and a
// trail group after it, each in its frame; the system placed at (10, 0, 0)
// turned a quarter about y.
struct Trail {
    // The group order is fixed here: the source is added before the trail, and the emitter reads
    // the group that comes before the one it is applied to. Swapping the two AddGroup calls would
    // leave the trail without a source.
    Trail(int sources, int capacity, int sourceFrame = pfxFrameObject, int trailFrame = pfxFrameObject)
    {
        source = new pfxParticleGroup;
        Pool(*source, 16);
        source->SetReferenceFrame(sourceFrame);
        // Particle i sits at x = i + 1, so a newborn's x tells which source bore it; the fourth
        // source is at x = 4.
        for (int i = 0; i < sources; ++i)
            Place(*source, {float(i + 1), 0, 0});
        trail = new pfxParticleGroup;
        Pool(*trail, capacity);
        trail->SetReferenceFrame(trailFrame);
        system.AddGroup(source);
        system.AddGroup(trail);
        // FramesPlaceTheNewborns builds the same position and turn by hand for its expected
        // values, so a change here must be made there too.
        system.GetTransform().SetPosition(matVector3(10, 0, 0));
        system.GetTransform().SetYawPitchRoll(1.5707964f, 0, 0);
    }
    // Counts by difference, so particles already in the trail do not distort the result. The
    // newborns stay in the group, and later calls have that much less room.
    int Births(pfxEmitFromParticle& emitter, float dt)
    {
        const int before = trail->GetParticleCount();
        emitter.Apply(trail, dt);
        return trail->GetParticleCount() - before;
    }
    pfxParticleSystem system;
    pfxParticleGroup* source;
    pfxParticleGroup* trail;
};

// Sets just the rate and the rounding mode. Lifetime, velocity and the other generators stay as
// the emitter was constructed unless a test sets them.
void Rated(pfxEmitFromParticle& emitter, float rate, int mode)
{
    emitter.SetFloat(pfxEmitFromParticle::kRate, new pfxConstFloatGenerator(rate));
    emitter.SetRoundingMode(mode);
}

// Serves as a rate and as a lifetime. Ordered comparisons with a NaN are false, so a check for
// "too small" alone would let it through.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

class TrailTest : public ParticleTest {};

TEST_F(TrailTest, OnlyAGroupWithASourceBeforeItEmits)
{
    {
        Trail t(3, 16);
        pfxEmitFromParticle emitter;
        Rated(emitter, 4, pfxRoundAccumulate);
        emitter.Apply(t.source, 1);  // the first group
        EXPECT_EQ(t.source->GetParticleCount(), 3);
        // Three sources at rate 4 over a step of 1 give 3 * 4 = 12. The emitter has already been
        // applied to the first group, which must not have spoiled its carry.
        EXPECT_EQ(t.Births(emitter, 1), 12);
    }
    {
        pfxParticleGroup alone;
        Pool(alone, 8);
        pfxEmitFromParticle emitter;
        Rated(emitter, 4, pfxRoundAccumulate);
        emitter.Apply(&alone, 1);
        EXPECT_EQ(alone.GetParticleCount(), 0);
        EXPECT_EQ(emitter.GetElapsedTime(), 1.0f) << "the clock runs";
    }
    // The refused pairs are those that lead from a world or hybrid source into an object trail;
    // the other pairs listed here emit.
    struct Case {
        int sourceFrame, trailFrame;
        bool emits;
    } cases[] = {
        {pfxFrameWorld, pfxFrameObject, false},  {pfxFrameHybrid, pfxFrameObject, false},
        {pfxFrameObject, pfxFrameWorld, true},   {pfxFrameWorld, pfxFrameWorld, true},
        {pfxFrameWorld, pfxFrameHybrid, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceFrame << " into " << c.trailFrame);
        Trail t(2, 16, c.sourceFrame, c.trailFrame);
        pfxEmitFromParticle emitter;
        Rated(emitter, 1, pfxRoundAccumulate);
        // The carry starts at 1, so 1 + 1 * 1 = 2 yields one birth per source and leaves 1: two
        // births for two sources.
        EXPECT_EQ(t.Births(emitter, 1), c.emits ? 2 : 0);
    }
    // A disabled trail group emits nothing.
    Trail t(2, 16);
    t.trail->SetEnabled(false);
    pfxEmitFromParticle emitter;
    EXPECT_EQ(t.Births(emitter, 1), 0);
}

// The carry belongs to the emitter and is advanced once per call, not once per source. The sources
// therefore emit in step, and the births come in threes: 3, 0, 3.
TEST_F(TrailTest, AccumulateCarriesTheFractionAcrossCalls)
{
    Trail t(3, 64);
    pfxEmitFromParticle emitter;
    Rated(emitter, 2, pfxRoundAccumulate);
    // n = 0.5 a call: 1.0 + 0.5 > 1 emits (0.5 left), 1.0 does not, 1.5 does.
    EXPECT_EQ(t.Births(emitter, 0.25f), 3);
    // Exact comparison works because 0.5 and 1.0, and the sums that lead to them, have exact
    // binary forms.
    EXPECT_EQ(emitter.GetFractionCarry(), 0.5f);
    EXPECT_EQ(t.Births(emitter, 0.25f), 0);
    EXPECT_EQ(emitter.GetFractionCarry(), 1.0f);
    EXPECT_EQ(t.Births(emitter, 0.25f), 3);
    EXPECT_EQ(emitter.GetFractionCarry(), 0.5f);
    // dt 0 emits nothing and leaves the carry; Reset keeps it.
    EXPECT_EQ(t.Births(emitter, 0), 0);
    EXPECT_EQ(emitter.GetFractionCarry(), 0.5f);
    emitter.Reset();
    EXPECT_EQ(emitter.GetElapsedTime(), 0.0f);
    EXPECT_EQ(emitter.GetFractionCarry(), 0.5f);
}

TEST_F(TrailTest, RandomizeDrawsOncePerSourceThenOncePerBirth)
{
    // The expected values come from a second generator with the same seed, so the emitter must
    // find the engine's generator at the start of that sequence. A draw made by the setup before
    // Births would shift all the values below.
    Morvane::MersenneTwister reference;
    reference.Seed(4357);
    std::vector<uint32_t> draws;
    for (int i = 0; i < 5; ++i)
        draws.push_back(reference.Next());
    // With n = 2 * 0.25 = 0.5, a source emits when its draw falls below one half. The fourth draw
    // is 564929546 / 4294967296, about 0.13, so that source alone bears a particle.
    ASSERT_EQ(draws[3], 564929546u);
    for (int i = 0; i < 3; ++i)
        ASSERT_GE(draws[size_t(i)], 2147483648u) << "the first three sources draw above one half";

    Trail t(4, 64);
    pfxEmitFromParticle emitter;
    Rated(emitter, 2, pfxRoundRandomize);
    emitter.SetVelocity(new pfxConstPointGenerator(matVector3(1, 0, 0)));
    ASSERT_EQ(t.Births(emitter, 0.25f), 1);
    const pfxParticle* born = t.trail->GetParticle(0);
    // The fifth draw picks the moment of birth within the step. The newborn is s old already: its
    // age is s at an age rate of 1, and a velocity of 1 along x has carried Pos to 4 + s, while
    // Pos2 stays at the source.
    const float s = 0.25f * float(double(draws[4]) / 4294967296.0);
    EXPECT_EQ(born->Pos2.x, 4.0f) << "at the fourth source";
    EXPECT_FLOAT_EQ(born->Pos.x, 4.0f + s);
    EXPECT_FLOAT_EQ(born->Age, s);
    EXPECT_EQ(born->AgeRate, 1.0f);
    EXPECT_EQ(emitter.GetFractionCarry(), 1.0f) << "Randomize leaves the carry";
}

TEST_F(TrailTest, TheRoomLeftLimitsTheBirths)
{
    // A rate of 8 over 0.25 asks for 2 births per source, 6 from three sources, and the free
    // places cap that: 5 - 4 = 1 in the second row. The huge rate asks for 2.5e29 per source, more
    // than an int can hold, and must still come out as the 10 - 3 = 7 free places.
    struct Case {
        const char* what;
        int capacity, live;
        float rate;
        int births;
    } cases[] = {
        {"a full group", 4, 4, 8, 0},
        {"one particle short", 5, 4, 8, 1},
        {"room for all", 64, 0, 8, 6},
        {"a huge rate", 10, 3, 1e30f, 7},
        {"a NaN rate", 10, 0, kNaN, 0},
        {"a negative rate", 10, 0, -8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Trail t(3, c.capacity);
        // These fill part of the pool beforehand; Births subtracts them from its count.
        for (int i = 0; i < c.live; ++i)
            Place(*t.trail, {0, 0, 0});
        pfxEmitFromParticle emitter;
        Rated(emitter, c.rate, pfxRoundAccumulate);
        EXPECT_EQ(t.Births(emitter, 0.25f), c.births);
        EXPECT_LE(t.trail->GetParticleCount(), c.capacity);
    }
}

TEST_F(TrailTest, LifetimesAndTheNewbornsValues)
{
    // Three outcomes are covered. From 100000 upwards a particle does not age (age 0, rate 0);
    // zero, negative and NaN lifetimes give one that is already at age 1; otherwise the rate is 1
    // / lifetime, 1 / 4 = 0.25 in the last row.
    struct Case {
        float lifetime;
        float age, ageRate;
    } cases[] = {
        {100000, 0, 0}, {250000, 0, 0}, {0, 1, 0}, {-2, 1, 0}, {kNaN, 1, 0}, {4, 0, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lifetime);
        Trail t(1, 8);
        pfxEmitFromParticle emitter;
        Rated(emitter, 1, pfxRoundAccumulate);
        emitter.SetFloat(pfxEmitFromParticle::kLifetime, new pfxConstFloatGenerator(c.lifetime));
        ASSERT_EQ(t.Births(emitter, 1), 1);
        const pfxParticle* p = t.trail->GetParticle(0);
        EXPECT_EQ(p->AgeRate, c.ageRate);
        if (c.ageRate == 0) {
            EXPECT_EQ(p->Age, c.age);
        } else {
            // The age at birth is the drawn part of the step times the rate, so with a step of 1
            // it stays under 1 * 0.25.
            EXPECT_LT(p->Age, 0.25f);
        }
    }
    // The generators fill their fields, spread over the step by one draw.
    Trail t(1, 8);
    pfxEmitFromParticle emitter;
    Rated(emitter, 1, pfxRoundAccumulate);
    emitter.SetColor(new pfxConstColorGenerator(matColor(0.25f, 0.5f, 0.75f, 1)));
    emitter.SetFloat(pfxEmitFromParticle::kSize, new pfxConstFloatGenerator(2));
    // Growth and spin are zero so that the random spread cannot shift the size or the rotation:
    // Size stays at exactly 2, and Rotation keeps the 1 it starts with, which this test never
    // sets.
    emitter.SetFloat(pfxEmitFromParticle::kGrowth, new pfxConstFloatGenerator(0));
    emitter.SetFloat(pfxEmitFromParticle::kSpin, new pfxConstFloatGenerator(0));
    emitter.SetFloat(pfxEmitFromParticle::kStretch, new pfxConstFloatGenerator(3));
    ASSERT_EQ(t.Births(emitter, 1), 1);
    const pfxParticle* p = t.trail->GetParticle(0);
    EXPECT_EQ(p->Color.g, 0.5f);
    EXPECT_EQ(p->Size, 2.0f);
    EXPECT_EQ(p->Rotation, 1.0f);
    EXPECT_EQ(p->Stretch, 3.0f);
    EXPECT_EQ(p->Pos.x, 1.0f) << "no velocity, no spread";
}

TEST_F(TrailTest, FramesPlaceTheNewborns)
{
    // Must match the transform that Trail gives its system, since the expected places are computed
    // from it.
    matTransform placed;
    placed.SetPosition(matVector3(10, 0, 0));
    placed.SetYawPitchRoll(1.5707964f, 0, 0);
    // The position goes through the system's transform when an object source feeds a trail in
    // another frame. The velocity is turned for hybrid trails alone; in the object and world rows
    // it arrives as generated.
    struct Case {
        int sourceFrame, trailFrame;
        matVector3 at;   // where the source at (1, 0, 0) puts a newborn
        matVector3 vel;  // where a velocity (0, 0, 2) goes
    } cases[] = {
        {pfxFrameObject, pfxFrameObject, {1, 0, 0}, {0, 0, 2}},
        {pfxFrameObject, pfxFrameWorld, placed.TransformPoint(matVector3(1, 0, 0)), {0, 0, 2}},
        {pfxFrameObject, pfxFrameHybrid, placed.TransformPoint(matVector3(1, 0, 0)),
         placed.TransformNormal(matVector3(0, 0, 2))},
        {pfxFrameWorld, pfxFrameWorld, {1, 0, 0}, {0, 0, 2}},
        {pfxFrameWorld, pfxFrameHybrid, {1, 0, 0}, placed.TransformNormal(matVector3(0, 0, 2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceFrame << " into " << c.trailFrame);
        Trail t(1, 8, c.sourceFrame, c.trailFrame);
        pfxEmitFromParticle emitter;
        Rated(emitter, 1, pfxRoundAccumulate);
        emitter.SetVelocity(new pfxConstPointGenerator(matVector3(0, 0, 2)));
        ASSERT_EQ(t.Births(emitter, 1), 1);
        const pfxParticle* p = t.trail->GetParticle(0);
        // Pos2 is compared because Pos has been moved along the velocity by a random part of the
        // step. The tolerance absorbs the rounding of the quarter turn.
        EXPECT_NEAR(p->Pos2.x, c.at.x, 1e-5f);
        EXPECT_NEAR(p->Pos2.y, c.at.y, 1e-5f);
        EXPECT_NEAR(p->Pos2.z, c.at.z, 1e-5f);
        EXPECT_NEAR(p->Vel.x, c.vel.x, 1e-5f);
        EXPECT_NEAR(p->Vel.y, c.vel.y, 1e-5f);
        EXPECT_NEAR(p->Vel.z, c.vel.z, 1e-5f);
    }
}

TEST_F(TrailTest, StoredClonedAndReset)
{
    pfxEmitFromParticle emitter;
    Rated(emitter, 3, pfxRoundAccumulate);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        auto back = RoundTrip(emitter, mode);
        auto& read = static_cast<pfxEmitFromParticle&>(*back);
        EXPECT_EQ(read.GetRoundingMode(), int(pfxRoundAccumulate));
        EXPECT_EQ(read.GetFloat(pfxEmitFromParticle::kRate)->Generate(0), 3.0f);
        SaveSeed("particle_shaping_operator_chunk", "trail", mode, WriteObject(mode, emitter));
    }
    // Version 1, no Enabled byte: the rate's chunk comes first.
    const Bytes file = WriteObject(stoChunkBinary, emitter);
    // The binary layout is 8 bytes of file header, 16 of chunk header, then the data from byte 24,
    // hence the size - 24 in the expected header. The check keeps the ranges below inside the
    // buffer.
    ASSERT_GT(file.size(), 32u);
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 24), Header(pfxTag("PEMT"), uint32_t(file.size() - 24), 1));
    EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 28), Word(pfxTag("CONF")));

    // A clone: enabled, clock 0, carry 1, the same generators and mode.
    Trail t(1, 8);
    // Moves the emitter away from its initial state so that copied and fresh values can be told
    // apart: 1 + 3 * 0.4 = 2.2 gives two births and leaves a carry near 0.2, with the clock at
    // 0.4.
    emitter.Apply(t.trail, 0.4f);
    emitter.SetEnabled(false);
    ASSERT_NE(emitter.GetFractionCarry(), 1.0f);
    std::unique_ptr<pfxParticleOperator> clone(emitter.Clone());
    auto& copy = static_cast<pfxEmitFromParticle&>(*clone);
    EXPECT_TRUE(copy.GetEnabled());
    EXPECT_EQ(copy.GetElapsedTime(), 0.0f);
    EXPECT_EQ(copy.GetFractionCarry(), 1.0f);
    EXPECT_EQ(copy.GetRoundingMode(), int(pfxRoundAccumulate));
    EXPECT_EQ(copy.GetFloat(pfxEmitFromParticle::kRate)->Generate(0), 3.0f);
    EXPECT_EQ(copy.GetDuration(), 100000.0f);
}
