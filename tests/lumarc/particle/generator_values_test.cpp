// Values and draws of the generators.
#include "particle_test_support.h"

#include "lumarc/particle/pfxAddGenerator.h"
#include "lumarc/particle/pfxBoxPointGenerator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxGaussianGenerator.h"
#include "lumarc/particle/pfxRangeColorGenerator.h"
#include "lumarc/particle/pfxRangePointGenerator.h"
#include "lumarc/particle/pfxSequenceGenerator.h"
#include "lumarc/particle/pfxSineGenerator.h"
#include "lumarc/particle/pfxSpherePointGenerator.h"
#include "lumarc/particle/pfxUniformGenerator.h"
#include "lumarc/particle/pfxUniformUnaryGenerator.h"

#include <cmath>

using namespace pfxtest;

namespace {

// The reseeded generator's first outputs.
const uint32_t kDraws[] = {3510405877u, 4290933890u, 2191955339u, 564929546u, 152112058u};

// Collects the names sent with value-changed events in the order they arrive and drops other
// events. Tests declare it before the observed objects, so it outlives them, and clear the list
// between objects.
class Notices : public proObserver {
public:
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        if (event == proEventValueChanged)
            names.push_back(name);
    }
    std::vector<std::string> names;
};

// The tolerance applies to each channel separately; passing 0 demands exact equality.
void ExpectColor(const matColor& c, float r, float g, float b, float a, float tolerance = 1e-6f)
{
    EXPECT_NEAR(c.r, r, tolerance);
    EXPECT_NEAR(c.g, g, tolerance);
    EXPECT_NEAR(c.b, b, tolerance);
    EXPECT_NEAR(c.a, a, tolerance);
}

// As with ExpectColor, a tolerance of 0 means that the coordinates must match exactly.
void ExpectPoint(const matVector3& p, float x, float y, float z, float tolerance = 1e-6f)
{
    EXPECT_NEAR(p.x, x, tolerance);
    EXPECT_NEAR(p.y, y, tolerance);
    EXPECT_NEAR(p.z, z, tolerance);
}

// Allocates one constant per value, in the given order, as the child list from which a sequence or
// a random pick is built.
std::vector<pfxFloatGenerator*> Constants(std::initializer_list<float> values)
{
    std::vector<pfxFloatGenerator*> list;
    for (float v : values)
        list.push_back(new pfxConstFloatGenerator(v));
    return list;
}

} // namespace

class GeneratorValuesTest : public ParticleTest {};

TEST_F(GeneratorValuesTest, ReseededGeneratorGivesTheKnownOutputs)
{
    // Nothing is seeded here, so this and every other test that starts with a draw relies on the
    // fixture leaving the shared generator in the state that Seed(4357) gives.
    for (uint32_t draw : kDraws)
        EXPECT_EQ(Morvane::g_MersenneTwister.Next(), draw);
}

TEST_F(GeneratorValuesTest, ConstantsAndSums)
{
    // The time 7 must make no difference: constants ignore their argument. The defaults seen here,
    // 1 for floats, the origin for points and opaque black for colours, return below wherever an
    // input is missing.
    EXPECT_EQ(pfxConstFloatGenerator().Generate(7.0f), 1.0f);
    ExpectPoint(pfxConstPointGenerator().Generate(7.0f), 0, 0, 0, 0);
    ExpectColor(pfxConstColorGenerator().Generate(7.0f), 0, 0, 0, 1, 0);

    pfxAddFloatGenerator sum;
    // Two default inputs of 1 each. The sum stays 2 after both are removed, because a missing
    // float input counts as 1 and not as 0.
    EXPECT_EQ(sum.Generate(0.0f), 2.0f);
    sum.SetGenerator1(nullptr);
    sum.SetGenerator2(nullptr);
    EXPECT_EQ(sum.Generate(0.0f), 2.0f);
    // Both default colours have alpha 1, and the sum of 2 is not clamped.
    ExpectColor(pfxAddColorGenerator().Generate(0.0f), 0, 0, 0, 2, 0);

    pfxAddColorGenerator colors(new pfxConstColorGenerator(matColor(0.1f, 0.2f, 0.3f, 0.4f)),
                                new pfxConstColorGenerator(matColor(0.5f, 0.6f, 0.7f, 0.8f)));
    ExpectColor(colors.Generate(0.0f), 0.6f, 0.8f, 1.0f, 1.2f);

    // One input missing: no clone, and the write fails leaving an empty chunk.
    pfxAddPointGenerator points(new pfxConstPointGenerator(matVector3(1, 2, 3)), nullptr);
    // A missing point input adds the origin, so the other input comes through unchanged.
    ExpectPoint(points.Generate(0.0f), 1, 2, 3, 0);
    EXPECT_EQ(points.Clone(), nullptr);
    int result = 0;
    const Bytes bytes = WriteObject(stoChunkBinary, points, &result);
    EXPECT_EQ(result, -1);
    Bytes expected = BinaryFile(Header(pfxTag("ADDP"), 0, 1));
    EXPECT_EQ(bytes, expected);

    // A clone is deep.
    std::unique_ptr<pfxFloatGenerator> clone(pfxAddFloatGenerator().Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->Generate(0.0f), 2.0f);
    auto* cloned = static_cast<pfxAddFloatGenerator*>(clone.get());
    EXPECT_NE(dynamic_cast<pfxConstFloatGenerator*>(cloned->GetGenerator1()), nullptr);
}

TEST_F(GeneratorValuesTest, SettersSendTheirNotices)
{
    Notices notices;
    pfxConstPointGenerator point;
    point.AddObserver(&notices, 0);
    // Setting one component sends a single notice under the name of the whole value, while setting
    // the whole value sends one for each component. The single Value comes from SetValueX and the
    // other three from SetValue.
    point.SetValueX(1.0f);
    point.SetValue(matVector3(1, 2, 3));
    EXPECT_EQ(notices.names, (std::vector<std::string>{"Value", "ValueX", "ValueY", "ValueZ"}));
    ExpectPoint(point.GetValue(), 1, 2, 3, 0);
    point.RemoveObserver(&notices, 0);

    notices.names.clear();
    pfxConstColorGenerator color;
    color.AddObserver(&notices, 0);
    // Colours differ from points: each channel setter reports the raw colour as a whole, so two
    // calls give the same name twice.
    color.SetValueR(0.5f);
    color.SetValueA(0.25f);
    EXPECT_EQ(notices.names, (std::vector<std::string>{"ValueRaw", "ValueRaw"}));
    ExpectColor(color.GetValue(), 0.5f, 0, 0, 0.25f, 0);
    color.RemoveObserver(&notices, 0);

    notices.names.clear();
    pfxRangePointGenerator range;
    range.AddObserver(&notices, 0);
    // The same rule as for the constant point: SetPointY reports Point, SetDirection its three
    // components, and SetDirectionZ reports Direction.
    range.SetPointY(1.0f);
    range.SetDirection(matVector3(1, 0, 0));
    range.SetDirectionZ(2.0f);
    EXPECT_EQ(notices.names,
              (std::vector<std::string>{"Point", "DirectionX", "DirectionY", "DirectionZ", "Direction"}));
    range.RemoveObserver(&notices, 0);

    notices.names.clear();
    pfxRangeColorGenerator rangeColor;
    rangeColor.AddObserver(&notices, 0);
    rangeColor.SetColor1B(1.0f);
    rangeColor.SetColor2G(1.0f);
    EXPECT_EQ(notices.names, (std::vector<std::string>{"Color1Raw", "Color2Raw"}));
    rangeColor.RemoveObserver(&notices, 0);

    notices.names.clear();
    pfxSpherePointGenerator sphere;
    sphere.AddObserver(&notices, 0);
    sphere.SetCenterZ(1.0f);
    sphere.SetCenter(matVector3(0, 0, 0));
    EXPECT_EQ(notices.names, (std::vector<std::string>{"Center", "CenterX", "CenterY", "CenterZ"}));
    sphere.RemoveObserver(&notices, 0);
}

TEST_F(GeneratorValuesTest, UniformDraws)
{
    EXPECT_FLOAT_EQ(pfxUniformGenerator().Generate(0.0f), 0.81733006f);
    Morvane::g_MersenneTwister.Seed(4357);
    // The first draw is about 0.81733, so the answer is 2 + 0.81733 * (6 - 2) = 5.26932.
    EXPECT_NEAR(pfxUniformGenerator(2.0f, 6.0f).Generate(0.0f), 5.26932f, 1e-5f);
    // With equal bounds the answer must be exactly that bound, whatever is drawn, hence no
    // tolerance.
    pfxUniformGenerator fixed(2.5f, 2.5f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fixed.Generate(float(i)), 2.5f);
    Morvane::g_MersenneTwister.Seed(4357);
    EXPECT_FLOAT_EQ(pfxUniformUnaryGenerator().Generate(0.0f), 0.81733006f);
    // Each draw is one output: the next is the sixth.
    Morvane::g_MersenneTwister.Seed(4357);
    pfxUniformUnaryGenerator unary;
    // The expected value is scaled in double and rounded to float once, which allows an exact
    // comparison.
    for (uint32_t draw : kDraws)
        EXPECT_EQ(unary.Generate(0.0f), float(double(draw) * 0x1p-32));
}

TEST_F(GeneratorValuesTest, DiscreteRandomPicksByTheHighWordOfTheProduct)
{
    // Example with three children: the first draw is about 0.817 of the range, 0.817 * 3 = 2.45,
    // so k = 2 and the third child answers 3. The third draw, about 0.510, gives 1.53, so k = 1
    // and the answer is 2.
    struct Case {
        std::initializer_list<float> children;
        std::vector<float> answers;
    } cases[] = {
        // k = floor(u * n / 2^32) over the known draws.
        {{1, 2, 3}, {3, 3, 2, 1, 1}},
        {{1, 2}, {2, 2, 2, 1, 1}},
        {{7}, {7, 7, 7, 7, 7}},
    };
    for (const Case& c : cases) {
        Morvane::g_MersenneTwister.Seed(4357);
        pfxDiscreteRandomFloatGenerator pick(Constants(c.children), true);
        std::vector<float> answers;
        for (size_t i = 0; i < c.answers.size(); ++i)
            answers.push_back(pick.Generate(0.0f));
        EXPECT_EQ(answers, c.answers);
        // Picking at random leaves the index for taking turns at 0.
        EXPECT_EQ(pick.GetNextIndex(), 0u);
    }
    // No children: the type default, without a draw.
    Morvane::g_MersenneTwister.Seed(4357);
    EXPECT_EQ(pfxDiscreteRandomFloatGenerator().Generate(0.0f), 1.0f);
    ExpectPoint(pfxDiscreteRandomPointGenerator().Generate(0.0f), 0, 0, 0, 0);
    ExpectColor(pfxDiscreteRandomColorGenerator().Generate(0.0f), 0, 0, 0, 1, 0);
    // The very first output is still to come, which proves that the three calls above consumed
    // nothing.
    EXPECT_EQ(Morvane::g_MersenneTwister.Next(), kDraws[0]);
}

TEST_F(GeneratorValuesTest, GaussianTakesTheAngleDrawFirst)
{
    // The first draw, 0.81733, sets the angle: cos(2 pi * 0.81733) is about 0.4105. The second,
    // 0.99906, sets the length: sqrt(-2 ln(1 - 0.99906)) is about 3.734. Their product is 1.53287;
    // with the draws swapped it would be about 1.84.
    EXPECT_NEAR(pfxGaussianGenerator(0.0f, 1.0f).Generate(0.0f), 1.53287f, 1e-5f);

    // Deviation 0: the mean exactly, still two outputs consumed.
    Morvane::g_MersenneTwister.Seed(4357);
    EXPECT_EQ(pfxGaussianGenerator(3.25f, 0.0f).Generate(0.0f), 3.25f);
    // 2191955339 is the third of the known draws, so exactly two went into the call above.
    EXPECT_EQ(pfxUniformUnaryGenerator().Generate(0.0f), float(2191955339.0 * 0x1p-32));
}

TEST_F(GeneratorValuesTest, Sine)
{
    // The answers follow 2 * sin(2 pi * (t - 0.25)): the phase is subtracted from the time, giving
    // 0 at t = 0.25, the peak 2 at 0.5 and the trough -2 at 1.
    pfxSineGenerator sine(2.0f, 1.0f, 0.25f);
    EXPECT_NEAR(sine.Generate(0.25f), 0.0f, 1e-6f);
    EXPECT_NEAR(sine.Generate(0.5f), 2.0f, 1e-6f);
    EXPECT_NEAR(sine.Generate(1.0f), -2.0f, 1e-6f);
    EXPECT_EQ(pfxSineGenerator().Generate(0.3f), 0.0f);
}

TEST_F(GeneratorValuesTest, SequencesTakeChildrenInTurn)
{
    pfxSequenceFloatGenerator sequence(Constants({1, 2, 3}), true);
    std::vector<float> answers;
    for (int i = 0; i < 5; ++i)
        answers.push_back(sequence.Generate(0.0f));
    EXPECT_EQ(answers, (std::vector<float>{1, 2, 3, 1, 2}));
    // Three more calls would be needed to come round to the first child again; Reset goes there
    // directly.
    sequence.Reset();
    EXPECT_EQ(sequence.Generate(0.0f), 1.0f);

    // Four calls on [A, B], then C appended: child[4 mod 3].
    pfxSequencePointGenerator points;
    points.AddGenerator(new pfxConstPointGenerator(matVector3(1, 0, 0)));
    points.AddGenerator(new pfxConstPointGenerator(matVector3(2, 0, 0)));
    for (int i = 0; i < 4; ++i)
        points.Generate(0.0f);
    points.AddGenerator(new pfxConstPointGenerator(matVector3(3, 0, 0)));
    ExpectPoint(points.Generate(0.0f), 2, 0, 0, 0);

    // Empty sequences answer the type default and keep their index.
    pfxSequenceFloatGenerator noFloats;
    pfxSequencePointGenerator noPoints;
    pfxSequenceColorGenerator noColors;
    EXPECT_EQ(noFloats.Generate(0.0f), 1.0f);
    ExpectPoint(noPoints.Generate(0.0f), 0, 0, 0, 0);
    ExpectColor(noColors.Generate(0.0f), 0, 0, 0, 1, 0);
    EXPECT_EQ(noFloats.GetNextIndex(), 0u);
    EXPECT_EQ(noPoints.GetNextIndex(), 0u);
    EXPECT_EQ(noColors.GetNextIndex(), 0u);
}

TEST_F(GeneratorValuesTest, SequenceClonesStartAtTheFirstChildAndRenameFromZero)
{
    pfxSequenceFloatGenerator sequence;
    for (float v : {1.0f, 2.0f, 3.0f})
        sequence.AddGenerator(new pfxConstFloatGenerator(v));
    EXPECT_NE(sequence.FindProperty("Generator 2"), nullptr);
    // Seven calls leave the original due to answer its second child, 7 mod 3 = 1, so the clone's
    // answer of 1 shows that the position is not copied.
    for (int i = 0; i < 7; ++i)
        sequence.Generate(0.0f);
    std::unique_ptr<pfxFloatGenerator> clone(sequence.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(dynamic_cast<pfxSequenceFloatGenerator*>(clone.get()), nullptr);
    EXPECT_EQ(clone->Generate(0.0f), 1.0f);
    auto* cloned = static_cast<pfxSequenceFloatGenerator*>(clone.get());
    // The clone has given out three names of its own, numbered 0 to 2, and its counter stands at
    // the next number.
    EXPECT_EQ(cloned->GetNameCounter(), 3);
    for (const char* name : {"Generator 0", "Generator 1", "Generator 2"})
        EXPECT_NE(cloned->FindProperty(name), nullptr) << name;

    // A random pick's clone is a random pick.
    pfxDiscreteRandomColorGenerator pick;
    pick.AddGenerator(new pfxConstColorGenerator(matColor(1, 0, 0, 1)));
    std::unique_ptr<pfxColorGenerator> pickClone(pick.Clone());
    EXPECT_NE(dynamic_cast<pfxDiscreteRandomColorGenerator*>(pickClone.get()), nullptr);
    ExpectColor(pickClone->Generate(0.0f), 1, 0, 0, 1, 0);

    // A child that cannot be cloned: no clone.
    pfxSequenceFloatGenerator broken;
    // The sum lacks an input and returns a null clone, which the sequence must pass on instead of
    // leaving the child out.
    broken.AddGenerator(new pfxAddFloatGenerator(nullptr, new pfxConstFloatGenerator(1.0f)));
    EXPECT_EQ(broken.Clone(), nullptr);
}

TEST_F(GeneratorValuesTest, RangeBoxAndSphere)
{
    // The two vectors are the end points, not a point and a direction: 0.5 gives x = 1 + 0.5 * (3
    // - 1) = 2.
    pfxRangePointGenerator range(matVector3(1, 2, 3), matVector3(3, 2, 3), new pfxConstFloatGenerator(0.5f));
    ExpectPoint(range.Generate(0.0f), 2, 2, 3);
    range.SetFloatGenerator(nullptr);
    // Without a float generator the factor is 1, which is the second end point.
    ExpectPoint(range.Generate(0.0f), 3, 2, 3);
    EXPECT_EQ(range.Clone(), nullptr);
    int result = 0;
    // The range writes nothing at all when its input is missing, unlike the sphere below, which
    // leaves an empty chunk.
    EXPECT_EQ(WriteObject(stoChunkBinary, range, &result), BinaryFile({}));
    EXPECT_EQ(result, -1);

    pfxRangeColorGenerator color(matColor(0, 0, 0, 1), matColor(1, 1, 1, 0), new pfxConstFloatGenerator(0.25f));
    ExpectColor(color.Generate(0.0f), 0.25f, 0.25f, 0.25f, 0.75f);
    // A factor outside 0 to 1 extrapolates without clamping: the colour channels reach 2 and alpha
    // becomes 1 + 2 * (0 - 1) = -1.
    color.SetFloatGenerator(new pfxConstFloatGenerator(2.0f));
    ExpectColor(color.Generate(0.0f), 2, 2, 2, -1);

    ExpectPoint(pfxBoxPointGenerator().Generate(0.0f), 1, 1, 1, 0);

    // Theta is given in full turns and phi in half turns. With 0.25 and 0.5 both angles are 90
    // degrees, so the radius of 2 lies entirely on z.
    pfxSpherePointGenerator sphere(matVector3(0, 0, 0), new pfxConstFloatGenerator(2.0f),
                                   new pfxConstFloatGenerator(0.25f), new pfxConstFloatGenerator(0.5f));
    ExpectPoint(sphere.Generate(0.0f), 0, 0, 2, 1e-6f);
    // The poles lie on the y axis: phi 0 is +y and phi 1 is -y, and there theta must have no
    // effect.
    for (float theta : {0.0f, 0.3f, 0.8f}) {
        sphere.SetThetaGenerator(new pfxConstFloatGenerator(theta));
        sphere.SetPhiGenerator(new pfxConstFloatGenerator(0.0f));
        ExpectPoint(sphere.Generate(0.0f), 0, 2, 0, 1e-6f);
        sphere.SetPhiGenerator(new pfxConstFloatGenerator(1.0f));
        ExpectPoint(sphere.Generate(0.0f), 0, -2, 0, 1e-6f);
    }
    // Without a theta generator theta is 1 radian.
    sphere.SetThetaGenerator(nullptr);
    sphere.SetPhiGenerator(new pfxConstFloatGenerator(0.5f));
    // Phi of 0.5 puts the point on the equator, so y is 0 and x and z show theta itself. Had the
    // missing value been taken as one full turn, the point would be (2, 0, 0).
    ExpectPoint(sphere.Generate(0.0f), 2 * std::cos(1.0f), 0, 2 * std::sin(1.0f), 1e-6f);
    EXPECT_EQ(sphere.Clone(), nullptr);
    result = 0;
    EXPECT_EQ(WriteObject(stoChunkBinary, sphere, &result), BinaryFile(Header(pfxTag("SPEP"), 0, 1)));
    EXPECT_EQ(result, -1);
}

TEST_F(GeneratorValuesTest, RandomSpherePointsLieAtTheirRadiusInTheirDirection)
{
    // Drawn radii and angles, replayed from the same seed to know them.
    pfxSpherePointGenerator sphere(matVector3(1, -2, 0.5f), new pfxUniformGenerator(0.5f, 3.0f),
                                   new pfxUniformUnaryGenerator, new pfxUniformUnaryGenerator);
    for (int i = 0; i < 50; ++i) {
        // A copy of the shared generator taken before the call, so the same three outputs can be
        // drawn here without advancing the real one.
        Morvane::MersenneTwister replay = Morvane::g_MersenneTwister;
        // The draws must be replayed in the order the sphere makes them: radius, theta, phi. The
        // factor 2.5 is the width of the radius range, 3 - 0.5.
        const double r = 0.5 + double(replay.Next()) * 2.5 * 0x1p-32;
        // The fraction is rounded to float first because the unary generator returns a float; only
        // then is it scaled to an angle.
        const double theta = double(float(double(replay.Next()) * 0x1p-32)) * 6.2831855;
        const double phi = double(float(double(replay.Next()) * 0x1p-32)) * 3.1415927;
        const matVector3 p = sphere.Generate(0.0f);
        // The centre is taken off in double, leaving the offset whose length must equal the radius
        // and whose parts must match both angles.
        const double dx = p.x - 1.0, dy = p.y + 2.0, dz = p.z - 0.5;
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), r, 1e-5);
        EXPECT_NEAR(dx, r * std::cos(theta) * std::sin(phi), 1e-5);
        EXPECT_NEAR(dy, r * std::cos(phi), 1e-5);
        EXPECT_NEAR(dz, r * std::sin(theta) * std::sin(phi), 1e-5);
    }
}
