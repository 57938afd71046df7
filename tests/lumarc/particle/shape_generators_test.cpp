// The cylinder point generator's frame and setters, and the point-colour
// generator.
#include "particle_test_support.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxCylinderPointGenerator.h"
#include "lumarc/particle/pfxPointColorGenerator.h"
#include "lumarc/particle/pfxSequenceGenerator.h"

#include <cmath>

using namespace pfxtest;

namespace {

// Records the name carried by each value-changed event in arrival order, repeats included, so a
// test can compare the exact sequence of notices a run of setters sends.
class Notices : public proObserver {
public:
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        // Other kinds of event are dropped; one of them in the list would upset the exact
        // comparison.
        if (event == proEventValueChanged)
            names.push_back(name);
    }
    std::vector<std::string> names;
};

// Compares component by component with an absolute tolerance. The default absorbs rounding from
// normalised axes and trigonometry; passing 0 demands exact values, for results that are stored or
// subtracted without rounding.
void ExpectPoint(const matVector3& p, float x, float y, float z, float tolerance = 1e-5f)
{
    EXPECT_NEAR(p.x, x, tolerance);
    EXPECT_NEAR(p.y, y, tolerance);
    EXPECT_NEAR(p.z, z, tolerance);
}

// Allocates a constant for use as an input. The tests pass the result straight to a constructor or
// setter and do not delete it themselves.
pfxConstFloatGenerator* Value(float v)
{
    return new pfxConstFloatGenerator(v);
}

// A constant that logs its resets under a name.
template <class Base>
class Logged : public Base {
public:
    // Only the two pointers are kept, so the name and the log must outlive this object and its
    // clones.
    Logged(const char* name, std::vector<std::string>* log) : m_name(name), m_log(log) {}
    void Reset() override { m_log->push_back(m_name); }
    Base* Clone() override { return new Logged(m_name, m_log); }
    // Generate and the two chunk methods exist only to satisfy the base class; the logged test
    // relies on Reset alone.
    typename Base::ValueType Generate(float) override { return Base::TypeDefault(); }
    int Serialize(stoChunkWriter&) override { return -1; }
    int Unserialize(stoChunkReader&) override { return -1; }

private:
    const char* m_name;
    std::vector<std::string>* m_log;
};

} // namespace

class ShapeGeneratorsTest : public ParticleTest {};

TEST_F(ShapeGeneratorsTest, CylinderFrameFromItsAxis)
{
    // d 1, a one turn, r 1 along u (1, 0, 0); w is zero with no axis.
    pfxCylinderPointGenerator defaults;
    ExpectPoint(defaults.Generate(0.0f), 1, 0, 0);
    ExpectPoint(defaults.GetSecondAxis(), 0, 0, 0, 0);

    pfxCylinderPointGenerator upright;
    // Point 1 stays at the origin, so the axis runs along +z and the frame becomes u = x, w = y.
    upright.SetPoint2(matVector3(0, 0, 2));
    ExpectPoint(upright.GetFirstAxis(), 1, 0, 0);
    ExpectPoint(upright.GetSecondAxis(), 0, 1, 0);
    upright.SetDistanceGenerator(Value(0.5f));
    upright.SetAngleGenerator(Value(0.25f));
    upright.SetRadiusGenerator(Value(3));
    // (0, 0, 2) × 0.5 + 3 (cos 90° u + sin 90° w).
    ExpectPoint(upright.Generate(0.0f), 0, 3, 1);

    // The helper leaves (1, 0, 0) once |n.x| passes 0.999; the second axis
    // turns with it: u (-n.y, n.x, 0) and w (0, 0, 1) from (0, 1, 0), u (n.y,
    // -n.x, 0) and w (0, 0, -1) from (1, 0, 0).
    struct Case {
        // The axis need not have unit length: 5 is normalised to 1, and the other two rows divide
        // by their lengths, 0.9999994 and 0.9999865. Their n.x values, about 0.9995 and 0.998,
        // fall on either side of the 0.999 switch.
        matVector3 axis;
        matVector3 u, w;
    } cases[] = {
        {matVector3(5, 0, 0), matVector3(0, 1, 0), matVector3(0, 0, 1)},
        {matVector3(0.9995f, 0.0316f, 0), matVector3(-0.0316f / 0.9999994f, 0.9995f / 0.9999994f, 0),
         matVector3(0, 0, 1)},
        {matVector3(0.998f, 0.063f, 0), matVector3(0.063f / 0.9999865f, -0.998f / 0.9999865f, 0), matVector3(0, 0, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axis.x);
        pfxCylinderPointGenerator g;
        g.SetPoint2(c.axis);
        // The expected u is the helper less its part along n, normalised, and w is n × u. In the
        // last row the z of w is -(0.998² + 0.063²) over the squared length, which is -1.
        ExpectPoint(g.GetFirstAxis(), c.u.x, c.u.y, c.u.z);
        ExpectPoint(g.GetSecondAxis(), c.w.x, c.w.y, c.w.z);
    }

    // No angle generator: one radian around the axis (u (1, 0, 0), w (0, 1, 0)).
    pfxCylinderPointGenerator radian(matVector3(1, 1, 1), matVector3(1, 1, 3), Value(0), nullptr, Value(2));
    // Distance 0 keeps the point level with point 1, so only the radius of 2 moves it away from
    // (1, 1, 1).
    ExpectPoint(radian.Generate(0.0f), 1 + 2 * std::cos(1.0f), 1 + 2 * std::sin(1.0f), 1);
}

TEST_F(ShapeGeneratorsTest, CylinderConstructorTakesAFarEndAndSettersAnOffset)
{
    // The constructor subtracts point 1 from the far end: (1, 3, 1) - (1, 1, 1) = (0, 2, 0). The
    // setter below stores the same vector as given.
    pfxCylinderPointGenerator g(matVector3(1, 1, 1), matVector3(1, 3, 1), Value(1), Value(1), Value(1));
    ExpectPoint(g.GetPoint2(), 0, 2, 0, 0);
    g.SetPoint2(matVector3(1, 3, 1));
    ExpectPoint(g.GetPoint2(), 1, 3, 1, 0);

    Notices notices;
    g.AddObserver(&notices, 0);
    // A whole-vector setter announces its three components, while a component setter announces the
    // whole vector; the expected list depends on that pairing and on the order of these four
    // calls.
    g.SetPoint1(matVector3(0, 0, 0));
    g.SetPoint1Y(2);
    g.SetPoint2(matVector3(0, 0, 1));
    g.SetPoint2X(1);
    EXPECT_EQ(notices.names, (std::vector<std::string>{"Point1X", "Point1Y", "Point1Z", "Point1", "Point2X",
                                                       "Point2Y", "Point2Z", "Point2"}));
    // The observer is declared after the generator and so is destroyed first; it has to be
    // detached before then.
    g.RemoveObserver(&notices, 0);
    ExpectPoint(g.GetPoint1(), 0, 2, 0, 0);
    // The axes follow every point setter: n = (1, 0, 1)/√2.
    ExpectPoint(g.GetFirstAxis(), 0.70710678f, 0, -0.70710678f);

    // A point setter restarts a sequence used as the angle generator.
    pfxCylinderPointGenerator turning(matVector3(0, 0, 0), matVector3(0, 0, 1), Value(0),
                                      new pfxSequenceFloatGenerator({Value(0), Value(0.25f)}, true), Value(1));
    // This takes the first angle of the sequence, 0. Without a restart the next call would take
    // 0.25 of a turn and give (0, 1, 0).
    ExpectPoint(turning.Generate(0.0f), 1, 0, 0);
    // Point 1's x was already 0, so the frame does not move and the restart is the only visible
    // effect.
    turning.SetPoint1X(0);
    ExpectPoint(turning.Generate(0.0f), 1, 0, 0);
    ExpectPoint(turning.Generate(0.0f), 0, 1, 0);

    // Clones: the same frame, their own inputs; none with an input missing.
    std::unique_ptr<pfxPointGenerator> clone(g.Clone());
    ASSERT_NE(clone, nullptr);
    auto* cylinder = dynamic_cast<pfxCylinderPointGenerator*>(clone.get());
    ASSERT_NE(cylinder, nullptr);
    // The offset is copied as stored. Treated as a far end it would have become (1, 0, 1) - (0, 2,
    // 0) = (1, -2, 1).
    ExpectPoint(cylinder->GetPoint2(), 1, 0, 1);
    const matVector3 own = g.Generate(0.0f);
    ExpectPoint(clone->Generate(0.0f), own.x, own.y, own.z);
    EXPECT_NE(cylinder->GetRadiusGenerator(), g.GetRadiusGenerator());
    // Generate can do without an angle input, as the one-radian case shows, but Clone refuses and
    // returns null.
    g.SetAngleGenerator(nullptr);
    EXPECT_EQ(g.Clone(), nullptr);
}

TEST_F(ShapeGeneratorsTest, PointColour)
{
    pfxPointColorGenerator defaults;
    EXPECT_EQ(defaults.Generate(0.0f), matColor(0, 0, 0, 1));

    // The point's x, y and z become red, green and blue without clamping, so 2 and -1 come through
    // unchanged; alpha comes from the float input.
    pfxPointColorGenerator g(new pfxConstPointGenerator(matVector3(2, -1, 0.5f)), Value(0.25f));
    EXPECT_EQ(g.Generate(0.0f), matColor(2, -1, 0.5f, 0.25f));

    // Reset restarts both inputs.
    pfxPointColorGenerator turns(
        new pfxSequencePointGenerator({new pfxConstPointGenerator(matVector3(1, 0, 0)),
                                       new pfxConstPointGenerator(matVector3(0, 1, 0))},
                                      true),
        new pfxSequenceFloatGenerator({Value(0.5f), Value(0.75f)}, true));
    // One Generate call advances both sequences by one step, so colour and alpha stay paired.
    EXPECT_EQ(turns.Generate(0.0f), matColor(1, 0, 0, 0.5f));
    EXPECT_EQ(turns.Generate(0.0f), matColor(0, 1, 0, 0.75f));
    turns.Reset();
    EXPECT_EQ(turns.Generate(0.0f), matColor(1, 0, 0, 0.5f));
    // Declared before the generator that logs into it, so it is still alive when that generator is
    // destroyed.
    std::vector<std::string> resets;
    pfxPointColorGenerator logged(new Logged<pfxPointGenerator>("point", &resets),
                                  new Logged<pfxFloatGenerator>("alpha", &resets));
    logged.Reset();
    EXPECT_EQ(resets, (std::vector<std::string>{"alpha", "point"}));

    std::unique_ptr<pfxColorGenerator> clone(g.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->Generate(0.0f), matColor(2, -1, 0.5f, 0.25f));
    // Missing inputs fall back; no clone and no chunk then.
    g.SetAlphaGenerator(nullptr);
    EXPECT_EQ(g.Generate(0.0f), matColor(2, -1, 0.5f, 1));
    EXPECT_EQ(g.Clone(), nullptr);
    int result = 0;
    // The failed write leaves a file with no chunk in it, and the negative result tells the caller
    // why.
    EXPECT_EQ(WriteObject(stoChunkBinary, g, &result), BinaryFile({}));
    EXPECT_EQ(result, -1);
    g.SetPointGenerator(nullptr);
    EXPECT_EQ(g.Generate(0.0f), matColor(0, 0, 0, 1));
}
