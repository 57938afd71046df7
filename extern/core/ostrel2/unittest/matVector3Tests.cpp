// Self-test unit "matVector3": construction, operators, products and lengths.
#include "ostrel2/math/matVector3.h"
#include "ostrel2/unittest/tstUnit.h"

#include <cmath>

// Checks vector arithmetic on a small set of axis and diagonal vectors whose results can be worked
// out by hand. SetUp gives the shared vectors their values and has to run before the cases, which
// read them without changing them.
#define TST_FILE ".\\math\\matVector3"

class matVector3Tests : public tstUnit {
public:
    ~matVector3Tests() override {}

    void Register() override
    {
        SetName("matVector3");
        // Has to match the name the scalar unit registers under.
        AddDependency("matUtils");
        AddCase(&matVector3Tests::TestSet, "matVector3::Set()");
        AddCase(&matVector3Tests::TestAdd, "operator+()");
        AddCase(&matVector3Tests::TestSubtract, "operator-()");
        AddCase(&matVector3Tests::TestScale, "operator*()");
        AddCase(&matVector3Tests::TestCrossProduct, "CrossProduct()");
        AddCase(&matVector3Tests::TestDotProduct, "DotProduct()");
        AddCase(&matVector3Tests::TestNormalize, "matVector3::Normalize()");
        AddCase(&matVector3Tests::TestMagnitude, "matVector3::Magnitude()");
        AddCase(&matVector3Tests::TestMagnitudeSquared, "matVector3::MagnitudeSquared()");
    }

    // Without this step the members are still zero, and TestSet, for one, would compare (0, 0, 0)
    // with (1, 1, 1).
    void SetUp() override
    {
        vx.Set(1.0f, 0.0f, 0.0f);
        vy.Set(0.0f, 1.0f, 0.0f);
        vz.Set(0.0f, 0.0f, 1.0f);
        v1.Set(1.0f, 1.0f, 1.0f);
        v2.Set(-1.0f, 1.0f, 1.0f);
    }

    virtual void Cleanup() {}

    void TestSet()
    {
        matVector3 vec;
        vec.Set(1.0f, 1.0f, 1.0f);
        TST_CHECK(v1.IsEqual(vec));
    }

    void TestAdd() { TST_CHECK((vx + vy + vz).IsEqual(v1)); }

    void TestSubtract()
    {
        TST_CHECK((v1 - vx - vy - vz).IsEqual(matVector3::Zero));
        TST_CHECK((vx - vx).IsEqual(matVector3::Zero));
    }

    void TestScale() { TST_CHECK((v1 * 2.0f).IsEqual(matVector3(2.0f, 2.0f, 2.0f))); }

    // In cyclic order the product of two axes is the third. Swapping the operands flips the sign,
    // which fixes the argument order.
    void TestCrossProduct()
    {
        TST_CHECK(CrossProduct(vx, vy).IsEqual(vz));
        TST_CHECK(CrossProduct(vy, vz).IsEqual(vx));
        TST_CHECK(CrossProduct(vz, vx).IsEqual(vy));
        TST_CHECK(CrossProduct(vy, vx).IsEqual(-vz));
    }

    // For v1 and v2 the sum is -1 + 1 + 1 = 1, and perpendicular axes give 0.
    void TestDotProduct()
    {
        TST_CHECK(IsEqual(DotProduct(v1, v2), 1.0f));
        TST_CHECK(IsEqual(DotProduct(vx, vy), 0.0f));
    }

    void TestNormalize()
    {
        // Normalize works in place, so a copy keeps v1 at length sqrt(3) for the other cases.
        matVector3 vec = v1;
        vec.Normalize();
        TST_CHECK(IsEqual( vec.Magnitude(), 1.0f));
    }

    void TestMagnitude()
    {
        TST_CHECK(IsEqual(vx.Magnitude(), 1.0f));
        TST_CHECK(IsEqual(v1.Magnitude(), sqrt(v1.x*v1.x + v1.y*v1.y + v1.z*v1.z)));
    }

    // For v1 this is 3, with no root taken.
    void TestMagnitudeSquared()
    {
        TST_CHECK(IsEqual(vx.MagnitudeSquared(), 1.0f));
        TST_CHECK(IsEqual(v1.MagnitudeSquared(), (v1.x*v1.x + v1.y*v1.y + v1.z*v1.z)));
    }

    // The zeros are only starting values, replaced in SetUp.
    matVector3 vx{0.0f, 0.0f, 0.0f};
    matVector3 vy{0.0f, 0.0f, 0.0f};
    matVector3 vz{0.0f, 0.0f, 0.0f};
    matVector3 v1{0.0f, 0.0f, 0.0f};
    matVector3 v2{0.0f, 0.0f, 0.0f};
};

static matVector3Tests s_matVector3Tests;
tstUnit* matVector3TestsInstance = &s_matVector3Tests;
