// Generators whose consecutive values are related: holds, linear blends and
// the Catmull-Rom curve, over constant and sequence inputs.
#include "particle_test_support.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/particle/pfxCatmullRomBlendGenerator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxHoldGenerator.h"
#include "lumarc/particle/pfxLinearBlendGenerator.h"
#include "lumarc/particle/pfxSequenceGenerator.h"
#include "lumarc/particle/pfxUniformGenerator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

using namespace pfxtest;

namespace {

// 1, 2, ..., n in turn.
pfxSequenceFloatGenerator* Counting(int n = 12)
{
    // The value handed out equals the number of the draw, so an expected list such as 1, 1, 2 says
    // directly which draw answered each call. Twelve values are more than any test here draws, so
    // the sequence never starts over.
    std::vector<pfxFloatGenerator*> list;
    for (int i = 1; i <= n; ++i)
        list.push_back(new pfxConstFloatGenerator(float(i)));
    return new pfxSequenceFloatGenerator(list, true);
}

pfxSequenceFloatGenerator* Floats(std::initializer_list<float> values)
{
    std::vector<pfxFloatGenerator*> list;
    for (float v : values)
        list.push_back(new pfxConstFloatGenerator(v));
    return new pfxSequenceFloatGenerator(list, true);
}

// y and z stay 0, so nothing is lost when Calls reduces each point to its x.
pfxSequencePointGenerator* XPoints(std::initializer_list<float> xs)
{
    std::vector<pfxPointGenerator*> list;
    for (float x : xs)
        list.push_back(new pfxConstPointGenerator(matVector3(x, 0, 0)));
    return new pfxSequencePointGenerator(list, true);
}

pfxSequenceColorGenerator* Colors(std::initializer_list<matColor> colors)
{
    std::vector<pfxColorGenerator*> list;
    for (const matColor& c : colors)
        list.push_back(new pfxConstColorGenerator(c));
    return new pfxSequenceColorGenerator(list, true);
}

pfxConstFloatGenerator* Count(float value)
{
    return new pfxConstFloatGenerator(value);
}

// Makes n calls at the same t and reduces each answer to one float: the value itself, the x of a
// point, or the r of a colour. Colours that differ only in other channels look equal here.
template <class G>
std::vector<float> Calls(G& generator, int n, float t = 0.0f)
{
    std::vector<float> values;
    for (int i = 0; i < n; ++i) {
        const auto v = generator.Generate(t);
        // v is declared const, so decltype gives const float and the comparisons must name the
        // const types. With plain float a float generator would fall through to v.r and not
        // compile.
        if constexpr (std::is_same_v<decltype(v), const float>)
            values.push_back(v);
        else if constexpr (std::is_same_v<decltype(v), const matVector3>)
            values.push_back(v.x);
        else
            values.push_back(v.r);
    }
    return values;
}

// Answers its values in turn (the last one after that) and records every t.
class Recording : public pfxFloatGenerator {
public:
    // The log is borrowed, so the vector behind seen must outlive the generator. A clone starts
    // again at the first value but writes to the same log.
    Recording(std::vector<float> values, std::vector<float>* seen) : m_values(std::move(values)), m_seen(seen) {}
    pfxFloatGenerator* Clone() override { return new Recording(m_values, m_seen); }
    float Generate(float t) override
    {
        m_seen->push_back(t);
        // The index stops at the last element, so {2} answers 2 for good. The list must not be
        // empty, because size() - 1 would wrap round.
        const float v = m_values[std::min(m_next, m_values.size() - 1)];
        ++m_next;
        return v;
    }
    int Serialize(stoChunkWriter&) override { return -1; }
    int Unserialize(stoChunkReader&) override { return -1; }

private:
    std::vector<float> m_values;
    std::vector<float>* m_seen;
    size_t m_next = 0;
};

} // namespace

class BlendGeneratorsTest : public ParticleTest {};

TEST_F(BlendGeneratorsTest, HoldsRepeatEachDrawForTheTruncatedCount)
{
    // A count of 2.9 is cut to 2, giving 1, 1, 2, 2, 3. Counts that come out below 1, NaN and a
    // missing count generator all draw afresh on every call, while 1e30 stays on the first draw
    // for all four calls.
    struct Case {
        const char* what;
        pfxFloatGenerator* count;
        std::vector<float> calls;
    } cases[] = {
        {"count 3", Count(3), {1, 1, 1, 2, 2, 2, 3}},
        {"count 0.5 truncates to 0", Count(0.5f), {1, 2, 3, 4, 5}},
        {"no count generator", nullptr, {1, 2, 3, 4, 5}},
        {"count 2.9 holds for 2", Count(2.9f), {1, 1, 2, 2, 3}},
        {"count -1", Count(-1), {1, 2, 3}},
        {"count -inf", Count(-std::numeric_limits<float>::infinity()), {1, 2, 3, 4}},
        {"count NaN", Count(std::nanf("")), {1, 2, 3}},
        {"count 1e30", Count(1e30f), {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets a new Counting sequence, so its draws begin at 1 whatever the case
        // before it used up.
        pfxHoldFloatGenerator hold(c.count, Counting());
        EXPECT_EQ(Calls(hold, int(c.calls.size())), c.calls);
    }

    // Reset after two calls of a count-3 hold: the next call draws.
    pfxHoldFloatGenerator hold(Count(3), Counting());
    EXPECT_EQ(Calls(hold, 2), (std::vector<float>{1, 1}));
    hold.Reset();
    // Had only the hold been reset, the base would go on with its second draw and the answer would
    // be 2, 2, 2, 3.
    EXPECT_EQ(Calls(hold, 4), (std::vector<float>{1, 1, 1, 2})) << "the base restarted too";

    // The point member over points; a default one holds (0, 0, 0).
    pfxHoldPointGenerator points(Count(2), XPoints({5, 6, 7}));
    EXPECT_EQ(Calls(points, 5), (std::vector<float>{5, 5, 6, 6, 7}));
    const matVector3 origin = pfxHoldPointGenerator().Generate(0.0f);
    EXPECT_TRUE(origin.x == 0 && origin.y == 0 && origin.z == 0);
    EXPECT_EQ(pfxHoldFloatGenerator().Generate(0.0f), 1.0f);
}

TEST_F(BlendGeneratorsTest, HoldColourRunsAndItsFallback)
{
    const matColor c1(1, 0, 0, 1), c2(0, 1, 0, 0.5f), c3(0, 0, 1, 0);
    pfxHoldColorGenerator hold(Count(3), Colors({c1, c2, c3}));
    const std::vector<matColor> expected = {c1, c1, c1, c2, c2, c2, c3, c3, c3};
    // Whole colours are compared instead of going through Calls, since c2 and c3 both have r = 0
    // and would be indistinguishable there.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(hold.Generate(0.0f), expected[i]) << "call " << i;

    pfxHoldColorGenerator noBase(Count(2), nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(noBase.Generate(0.0f), matColor(0, 0, 0, 1));
}

TEST_F(BlendGeneratorsTest, HoldClonesStartResetAndNeedBothInputs)
{
    pfxHoldFloatGenerator hold(Count(3), Counting());
    // Four calls give 1, 1, 1, 2 and leave the source one call into its second run. A clone that
    // copied this position would answer 2, 2, 3, 3, and a source disturbed by cloning would not
    // give its two remaining 2s.
    Calls(hold, 4);
    std::unique_ptr<pfxFloatGenerator> clone(hold.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(dynamic_cast<pfxHoldFloatGenerator*>(clone.get()), nullptr);
    EXPECT_EQ(Calls(*clone, 4), (std::vector<float>{1, 1, 1, 2}));
    EXPECT_EQ(Calls(hold, 2), (std::vector<float>{2, 2})) << "the source goes on";

    hold.SetBaseGenerator(nullptr);
    EXPECT_EQ(hold.Clone(), nullptr);
    // The other half of the rule: here the base is present and the count is missing, and Clone
    // still gives null.
    pfxHoldColorGenerator color(nullptr, new pfxConstColorGenerator);
    EXPECT_EQ(color.Clone(), nullptr);
}

TEST_F(BlendGeneratorsTest, LinearBlendsStepThroughEachSegment)
{
    // A segment of n steps answers start + (end - start) * step / n, with step running from 0 to n
    // - 1. With count 2 the pair 0, 10 gives 0 and 5, and the 10 comes as the start of the next
    // segment. With a count below 1 the segment is already over at the first call, so the pair
    // moves on to 10, 20 before anything is answered and 0 is never seen.
    struct Case {
        const char* what;
        pfxFloatGenerator* count;
        std::vector<float> calls;
    } cases[] = {
        {"count 2", Count(2), {0, 5, 10, 15, 20, 25}},
        {"count 1 lags one draw", Count(1), {0, 10, 20, 30}},
        {"count 0 skips the first value", Count(0), {10, 20, 30}},
        {"count -3", Count(-3), {10, 20, 30}},
        {"count 0.5", Count(0.5f), {10, 20, 30}},
        {"count 2.9: segments of 2", Count(2.9f), {0, 5, 10, 15}},
        {"count 4", Count(4), {0, 2.5f, 5, 7.5f, 10}},
        {"no count generator: 1", nullptr, {0, 10, 20}},
        {"count NaN", Count(std::nanf("")), {10, 20, 30}},
        {"count -inf", Count(-std::numeric_limits<float>::infinity()), {10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pfxLinearBlendFloatGenerator blend(c.count, Floats({0, 10, 20, 30, 40, 50, 60}));
        EXPECT_EQ(Calls(blend, int(c.calls.size())), c.calls);
    }

    // A huge count: one segment too long to finish, every value finite.
    pfxLinearBlendFloatGenerator huge(Count(1e30f), Floats({0, 10}));
    // The count is clamped to the int32 maximum. By the third call the blend has moved only 10 * 2
    // / 2147483647, about 9e-9, which is well inside the bound below.
    EXPECT_EQ(huge.GetPeriod(), std::numeric_limits<int32_t>::max());
    for (float v : Calls(huge, 3))
        EXPECT_TRUE(std::isfinite(v) && v >= 0.0f && v < 1e-6f) << v;

    pfxLinearBlendFloatGenerator constant(Count(3), new pfxConstFloatGenerator(5));
    EXPECT_EQ(Calls(constant, 7), std::vector<float>(7, 5.0f));

    // The point member: 0, 8, then 4 drawn.
    pfxLinearBlendPointGenerator points(Count(4), XPoints({0, 8, 4, 4}));
    // The first segment rises by 8 / 4 = 2 a call, the second falls by 4 / 4 = 1, and the ninth
    // call opens the third at 4.
    EXPECT_EQ(Calls(points, 9), (std::vector<float>{0, 2, 4, 6, 8, 7, 6, 5, 4}));
}

TEST_F(BlendGeneratorsTest, LinearBlendCallsTheCountAtZeroAndTheBaseAtSegmentStarts)
{
    std::vector<float> counts, bases;
    // Construction alone already takes one count and two base values, all at t = 0, as the next
    // two checks show.
    pfxLinearBlendFloatGenerator blend(new Recording({2}, &counts), new Recording({0, 10, 20, 30}, &bases));
    EXPECT_EQ(counts, (std::vector<float>{0}));
    EXPECT_EQ(bases, (std::vector<float>{0, 0}));
    // With a period of 2 the segments open at the first, third and fifth calls. The first uses the
    // pair drawn at construction, so the base is asked again only at 2.5 and 4.5, while the count
    // is asked at 0 each time, whatever the call's t.
    const float times[] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f};
    std::vector<float> values;
    for (float t : times)
        values.push_back(blend.Generate(t));
    EXPECT_EQ(values, (std::vector<float>{0, 5, 10, 15, 20}));
    EXPECT_EQ(counts, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(bases, (std::vector<float>{0, 0, 2.5f, 4.5f}));
}

TEST_F(BlendGeneratorsTest, LinearBlendColoursMoveAllFourChannels)
{
    const matColor zero(0, 0, 0, 0), one(1, 1, 1, 1), half(0.5f, 0.5f, 0.5f, 0.5f);
    pfxLinearBlendColorGenerator blend(Count(2), Colors({zero, one}));
    // The two colours repeat, so the second segment runs from one back to zero and the fifth call
    // starts the third at zero.
    const std::vector<matColor> expected = {zero, half, one, half, zero};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(blend.Generate(0.0f), expected[i]) << "call " << i;

    pfxLinearBlendColorGenerator defaults;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(defaults.Generate(0.0f), matColor(0, 0, 0, 1));

    // A negative count answers each fade's start: the previous end.
    const matColor a(0.1f, 0.2f, 0.3f, 0.4f), b(0.5f, 0.6f, 0.7f, 0.8f), c(1, 0, 1, 0);
    // The pair drawn first is a, b. Each call shifts before it answers, so the starts are b, then
    // c, then a once the sequence has come round.
    pfxLinearBlendColorGenerator negative(Count(-2), Colors({a, b, c}));
    EXPECT_EQ(negative.Generate(0.0f), b);
    EXPECT_EQ(negative.Generate(0.0f), c);
    EXPECT_EQ(negative.Generate(0.0f), a);
    // A count of 0 answers the start without advancing (no 0/0).
    pfxLinearBlendColorGenerator zeroCount(Count(0.25f), Colors({a, b, c}));
    EXPECT_EQ(zeroCount.Generate(0.0f), b);
}

TEST_F(BlendGeneratorsTest, ReplacingTheBaseMidSegmentFinishesTheSegment)
{
    pfxLinearBlendFloatGenerator blend(Count(4), Floats({0, 8}));
    EXPECT_EQ(Calls(blend, 2), (std::vector<float>{0, 2}));
    // Setting a new base does not reset the blend: the ends 0 and 8 already drawn stay in use for
    // 4 and 6. The next segment then starts at 8 and draws 100, so its second step is 8 + 92 / 4 =
    // 31.
    blend.SetBaseGenerator(Floats({100, 200}));
    EXPECT_EQ(Calls(blend, 4), (std::vector<float>{4, 6, 8, 31})) << "then from 8 towards 100";

    // A clone in mid-segment starts from a fresh pair of draws.
    pfxLinearBlendFloatGenerator source(Count(2), Floats({0, 10, 20, 30}));
    // Three calls leave the source one step into its second segment. A copied position would make
    // the clone go on with 15, 20, 25.
    Calls(source, 3);
    std::unique_ptr<pfxFloatGenerator> clone(source.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(dynamic_cast<pfxLinearBlendFloatGenerator*>(clone.get()), nullptr);
    EXPECT_EQ(Calls(*clone, 3), (std::vector<float>{0, 5, 10}));
    source.SetCountGenerator(nullptr);
    EXPECT_EQ(source.Clone(), nullptr);
}

TEST_F(BlendGeneratorsTest, CatmullRomFollowsTheCurveThroughTheLastFourPoints)
{
    pfxCatmullRomBlendGenerator constant(new pfxConstPointGenerator(matVector3(1, -2, 3)), Count(3));
    for (int i = 0; i < 7; ++i) {
        // The four weights add up to 1 at every s, so equal control points give back the same
        // point, up to rounding.
        const matVector3 p = constant.Generate(0.1f * i);
        EXPECT_NEAR(p.x, 1, 1e-6);
        EXPECT_NEAR(p.y, -2, 1e-6);
        EXPECT_NEAR(p.z, 3, 1e-6);
    }

    // Control points 0, 1, 2, 3 then 4: p1, halfway (1.5, worked out from the
    // weights at s = 1/2), then the next segment's start.
    pfxCatmullRomBlendGenerator curve(XPoints({0, 1, 2, 3, 4, 5}), Count(2));
    // At s = 1/2 the weights are -1, 9, 9, -1 over 16. Points 0, 1, 2, 3 give (9 + 18 - 3) / 16 =
    // 1.5, and 1, 2, 3, 4 give 2.5.
    EXPECT_EQ(Calls(curve, 4), (std::vector<float>{1, 1.5f, 2, 2.5f}));
    curve.Reset();
    EXPECT_EQ(Calls(curve, 1), (std::vector<float>{1})) << "p1, the second point drawn";

    // Periods below 1 step with s = 0: p1 after each shift.
    for (float count : {0.0f, -2.0f, std::nanf("")}) {
        // The window starts as 0, 1, 2, 3 but shifts before the first answer to 1, 2, 3, 4, whose
        // second point is 2.
        pfxCatmullRomBlendGenerator flat(XPoints({0, 1, 2, 3, 4, 5}), Count(count));
        EXPECT_EQ(Calls(flat, 3), (std::vector<float>{2, 3, 4})) << count;
    }
    pfxCatmullRomBlendGenerator defaults;
    const matVector3 origin = defaults.Generate(0.0f);
    EXPECT_TRUE(origin.x == 0 && origin.y == 0 && origin.z == 0);
}

TEST_F(BlendGeneratorsTest, CatmullRomTakesTheCountAtZeroOnResetAndAtTheCallsTimeAfter)
{
    std::vector<float> counts;
    // Periods 1, 2, 1 make the segments open at the first, second and fourth calls. The third call
    // is halfway between 2 and 3, hence 2.5. Unlike the linear blend, later counts are drawn at
    // the t of the call that opens the segment.
    pfxCatmullRomBlendGenerator curve(XPoints({0, 1, 2, 3, 4, 5, 6}), new Recording({1, 2, 1}, &counts));
    EXPECT_EQ(counts, (std::vector<float>{0}));
    EXPECT_EQ(curve.Generate(0.25f).x, 1.0f);
    EXPECT_EQ(curve.Generate(0.75f).x, 2.0f);   // period 2 drawn at 0.75
    EXPECT_EQ(curve.Generate(1.25f).x, 2.5f);
    EXPECT_EQ(curve.Generate(1.75f).x, 3.0f);
    EXPECT_EQ(counts, (std::vector<float>{0, 0.75f, 1.75f}));

    // Clones start reset and need both inputs.
    std::unique_ptr<pfxPointGenerator> clone(curve.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->Generate(0.0f).x, 1.0f);
    curve.SetPointGenerator(nullptr);
    EXPECT_EQ(curve.Clone(), nullptr);
}

TEST_F(BlendGeneratorsTest, CatmullRomEqualsTheReferenceCurve)
{
    // Random control points and step counts; each answer is checked against
    // the reference at the step it stands for.
    pfxSequencePointGenerator* points = new pfxSequencePointGenerator;
    for (int i = 0; i < 40; ++i) {
        // Each coordinate falls between -10 and 10 in steps of 0.01. Separate statements fix the
        // order of the random draws, which constructor arguments would leave to the compiler.
        const float x = float(Morvane::g_MersenneTwister.Next() % 2001) * 0.01f - 10.0f;
        const float y = float(Morvane::g_MersenneTwister.Next() % 2001) * 0.01f - 10.0f;
        const float z = float(Morvane::g_MersenneTwister.Next() % 2001) * 0.01f - 10.0f;
        points->AddGenerator(new pfxConstPointGenerator(matVector3(x, y, z)));
    }
    std::vector<float> steps;
    std::vector<pfxFloatGenerator*> countList;
    for (int i = 0; i < 40; ++i) {
        // Step counts run from 1 to 7, so the division for s below never has a zero period. The
        // plain copy in steps lets the test replay the periods on its own.
        steps.push_back(float(1 + Morvane::g_MersenneTwister.Next() % 7));
        countList.push_back(new pfxConstFloatGenerator(steps.back()));
    }
    // The sequence's own order of draws: 4 at Reset, one per segment.
    std::vector<D3DXVECTOR3> drawn;
    for (size_t i = 0; i < points->GetChildCount(); ++i) {
        // The children are asked directly rather than through the sequence, so listing the control
        // points does not advance its turn.
        const matVector3 p = points->GetChild(i)->Generate(0.0f);
        drawn.push_back(D3DXVECTOR3(p.x, p.y, p.z));
    }
    pfxCatmullRomBlendGenerator curve(points, new pfxSequenceFloatGenerator(countList, true));
    size_t segment = 0;
    int period = int(steps[0]);
    int done = 0;
    for (int call = 0; call < 150; ++call) {
        // This replays the curve's bookkeeping: a finished segment is left before the call is
        // answered. With a period of 3, s is 0, 1/3, 2/3 and then 0 in the next segment, so it
        // never reaches 1.
        if (done >= period) {
            ++segment;
            period = int(steps[segment % steps.size()]);
            done = 0;
        }
        const float s = float(done) / float(period);
        ++done;
        D3DXVECTOR3 expected;
        // Segment k uses the points k to k + 3. The indices wrap because the sequence starts over
        // after 40 points, so segment 38 uses 38, 39, 0 and 1.
        D3DXVec3CatmullRom(&expected, &drawn[segment % drawn.size()], &drawn[(segment + 1) % drawn.size()],
                           &drawn[(segment + 2) % drawn.size()], &drawn[(segment + 3) % drawn.size()], s);
        const matVector3 p = curve.Generate(0.0f);
        // Relative to the control points' scale (10).
        EXPECT_NEAR(p.x, expected.x, 1e-5) << "call " << call;
        EXPECT_NEAR(p.y, expected.y, 1e-5) << "call " << call;
        EXPECT_NEAR(p.z, expected.z, 1e-5) << "call " << call;
    }
}
