// Self-test unit "matUtils": scalar helpers, above all the rounding direction
// of each float-to-integer conversion and angles across the 0/2pi seam.
#include "ostrel2/math/matUtils.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/unittest/tstUnit.h"

// Checks scalar math helpers with literal inputs and expected values, grouped by helper. The
// interpolation cases separate versions that extrapolate from versions that clamp, and the angle
// cases cover unit conversion and interpolation over whole turns. The four integer conversions run
// over largely the same inputs on both sides of zero, which makes their different rounding
// directions easy to compare. No state is held between cases. Other units name this one as a
// dependency, since their own checks lean on scalar comparison and arithmetic.
#define TST_FILE ".\\math\\matUtils"

class matUtilsTests : public tstUnit {
public:
    void Register() override
    {
        // The vector and quaternion units pass this exact string to AddDependency, so a change
        // here has to be made there too.
        SetName("matUtils");
        AddCase(&matUtilsTests::TestSquare, "matSquare()");
        AddCase(&matUtilsTests::TestClamp, "matClamp()");
        AddCase(&matUtilsTests::TestLerp, "matLerp()");
        AddCase(&matUtilsTests::TestClampedLerp, "matClampedLerp()");
        AddCase(&matUtilsTests::TestSmoothStep, "matSmoothStep()");
        AddCase(&matUtilsTests::TestBilerp, "matBilerp()");
        AddCase(&matUtilsTests::TestDegreesToRadians, "matDegreesToRadians()");
        AddCase(&matUtilsTests::TestRadiansToDegrees, "matRadiansToDegrees()");
        AddCase(&matUtilsTests::TestAngleInterp, "matAngleInterp()");
        AddCase(&matUtilsTests::TestIsNegative, "matIsNegative()");
        AddCase(&matUtilsTests::TestFloatToInt, "matFloatToInt()");
        AddCase(&matUtilsTests::TestFloatToIntRound, "matFloatToIntRound()");
        AddCase(&matUtilsTests::TestFloatToIntFloor, "matFloatToIntFloor()");
        AddCase(&matUtilsTests::TestFloatToIntCeil, "matFloatToIntCeil()");
    }

    void SetUp() override {}

    virtual void Cleanup() {}

    void TestSquare()
    {
        TST_CHECK(IsEqual(matSquare(0.0f), 0.0f));
        TST_CHECK(IsEqual(matSquare(1.0f), 1.0f));
        TST_CHECK(IsEqual(matSquare(-1.0f), 1.0f));
        // The square, 1e32, still lies below the largest float, about 3.4e38, so the result must
        // be finite.
        TST_CHECK(IsEqual( matSquare(1.0e16f), 1.0e32f));
    }

    // Registered without checks; nothing about clamping is fixed here.
    void TestClamp() {}

    // The factor is not limited to 0..1. With -1 the result is 0 + 10 * -1 = -10, and with 2 it is
    // 20, so callers can extrapolate past both ends.
    void TestLerp()
    {
        TST_CHECK(IsEqual(matLerp(0.0f, 10.0f, 0.0f), 0.0f));
        TST_CHECK(IsEqual(matLerp(0.0f, 10.0f, 0.5f), 5.0f));
        TST_CHECK(IsEqual(matLerp(0.0f, 10.0f, 1.0f), 10.0f));
        TST_CHECK(IsEqual(matLerp(0.0f, 10.0f, -1.0f), -10.0f));
        TST_CHECK(IsEqual(matLerp(0.0f, 10.0f, 2.0f), 20.0f));
    }

    // Same inputs as the plain lerp, but the factor is held to 0..1: -1 gives the start value 0
    // and 2 gives the end value 10.
    void TestClampedLerp()
    {
        TST_CHECK(IsEqual(matClampedLerp(0.0f, 10.0f, 0.0f), 0.0f));
        TST_CHECK(IsEqual(matClampedLerp(0.0f, 10.0f, 0.5f), 5.0f));
        TST_CHECK(IsEqual(matClampedLerp(0.0f, 10.0f, 1.0f), 10.0f));
        TST_CHECK(IsEqual(matClampedLerp(0.0f, 10.0f, -1.0f), 0.0f));
        TST_CHECK(IsEqual(matClampedLerp(0.0f, 10.0f, 2.0f), 10.0f));
    }

    // The third argument is a blend factor, not a position between two edges, and the result lies
    // between the first two arguments. Factors outside 0..1 stop at the ends. With the usual curve
    // 3t^2 - 2t^3, a factor of 0.5 gives 0.75 - 0.25 = 0.5, hence 5.
    void TestSmoothStep()
    {
        TST_CHECK(IsEqual(matSmoothStep(0.0f, 10.0f, 0.0f), 0.0f));
        TST_CHECK(IsEqual(matSmoothStep(0.0f, 10.0f, 0.5f), 5.0f));
        TST_CHECK(IsEqual(matSmoothStep(0.0f, 10.0f, 1.0f), 10.0f));
        TST_CHECK(IsEqual(matSmoothStep(0.0f, 10.0f, -1.0f), 0.0f));
        TST_CHECK(IsEqual(matSmoothStep(0.0f, 10.0f, 2.0f), 10.0f));
    }

    // Corners are passed top-left, top-right, bottom-left, bottom-right. The first factor moves
    // left to right and the second top to bottom. The corner values all differ, so swapping two
    // corners or the two factors breaks a check.
    void TestBilerp()
    {
        const float kTL = -1234.0f;
        const float kTR = 5678.0f;
        const float kBL = 0.9876f;
        const float kBR = -0.5432f;
        TST_CHECK(IsEqual(matBilerp(kTL, kTR, kBL, kBR, 0.0f, 0.0f), kTL));
        TST_CHECK(IsEqual(matBilerp(kTL, kTR, kBL, kBR, 1.0f, 0.0f), kTR));
        TST_CHECK(IsEqual(matBilerp(kTL, kTR, kBL, kBR, 0.0f, 1.0f), kBL));
        TST_CHECK(IsEqual(matBilerp(kTL, kTR, kBL, kBR, 1.0f, 1.0f), kBR));
        // Halfway along an edge only its two corners count: the top edge gives (-1234 + 5678) / 2
        // = 2222. In the centre all four weigh the same, giving 4444.4444 / 4 = 1111.1111.
        TST_CHECK(IsEqual(matBilerp(kTL, kTR, kBL, kBR, 0.5f, 0.0f), (kTL + kTR) / 2.0f));
        TST_CHECK(IsEqual(matBilerp(kTL, kTR, kBL, kBR, 0.5f, 1.0f), (kBL + kBR) / 2.0f));
        TST_CHECK(IsEqual(matBilerp(kTL, kTR, kBL, kBR, 0.0f, 0.5f), (kTL + kBL) / 2.0f));
        TST_CHECK(IsEqual(matBilerp(kTL, kTR, kBL, kBR, 1.0f, 0.5f), (kTR + kBR) / 2.0f));
        TST_CHECK(IsEqual(matBilerp(kTL, kTR, kBL, kBR, 0.5f, 0.5f), (kTL + kTR + kBL + kBR) / 4.0f));
    }

    // The conversion is a pure scale and does not wrap: 3600 degrees stays ten full turns instead
    // of becoming 0. The last check carries this to a million turns.
    void TestDegreesToRadians()
    {
        TST_CHECK(IsEqual(matDegreesToRadians(0.0f), 0.0f));
        TST_CHECK(IsEqual(matDegreesToRadians(360.0f), mat2Pi));
        TST_CHECK(IsEqual(matDegreesToRadians(180.0f), matPi));
        TST_CHECK(IsEqual(matDegreesToRadians(90.0f), matPiDiv2));
        TST_CHECK(IsEqual(matDegreesToRadians(45.0f), matPiDiv4));
        TST_CHECK(IsEqual(matDegreesToRadians(36.0f), mat2Pi / 10.0f));
        TST_CHECK(IsEqual(matDegreesToRadians(3.6f), mat2Pi / 100.0f));
        TST_CHECK(IsEqual(matDegreesToRadians(3600.0f), mat2Pi * 10.0f));
        TST_CHECK(IsEqual(matDegreesToRadians(360000000.0f), mat2Pi * 1000000.0f));
    }

    // Mirrors the opposite conversion with the same pairs, so the two helpers have to stay
    // inverses of each other. Here too, whole turns are kept and not folded back into one circle.
    void TestRadiansToDegrees()
    {
        TST_CHECK(IsEqual(matRadiansToDegrees(0.0f), 0.0f));
        TST_CHECK(IsEqual(matRadiansToDegrees(mat2Pi), 360.0f));
        TST_CHECK(IsEqual(matRadiansToDegrees(matPi), 180.0f));
        TST_CHECK(IsEqual(matRadiansToDegrees(matPiDiv2), 90.0f));
        TST_CHECK(IsEqual(matRadiansToDegrees(matPiDiv4), 45.0f));
        TST_CHECK(IsEqual(matRadiansToDegrees(mat2Pi / 10.0f), 36.0f));
        TST_CHECK(IsEqual(matRadiansToDegrees(mat2Pi / 100.0f), 3.6f));
        TST_CHECK(IsEqual(matRadiansToDegrees(mat2Pi * 10.0f), 3600.0f));
        TST_CHECK(IsEqual(matRadiansToDegrees(mat2Pi * 1000000.0f), 360000000.0f));
    }

    // Interpolation takes the short way round and brings the result back near zero. From +45 to
    // -45 degrees the midpoint is 0, not 180. Inputs of -360 and +360 degrees are the same
    // direction, so the result is 0 for all three factors, even at the ends where a plain lerp
    // would return the inputs.
    void TestAngleInterp()
    {
        const float k45 = matPiDiv4;
        const float k90 = matPiDiv2;
        const float k135 = 2.3561945f;
        const float k180 = matPi;
        const float k360 = mat2Pi;
        // Whole-turn offsets, 33 forward and 77 backward, leave the direction unchanged. Start and
        // target can thus lie 110 turns apart and still have to give 135 degrees halfway.
        const float kOffset1 = 33.0f * mat2Pi;
        const float kOffset2 = -77.0f * mat2Pi;
        // Wider tolerance for the offset cases. Near 77 turns, about 484 radians, neighbouring
        // floats are roughly 0.00003 apart, so the fraction of a turn has already lost digits
        // before the helper sees it.
        const float kEpsilon = 0.001f;
        TST_CHECK(IsEqual(matAngleInterp(0.0f, k90, 0.0f), 0.0f));
        TST_CHECK(IsEqual(matAngleInterp(0.0f, k90, 0.5f), k45));
        TST_CHECK(IsEqual(matAngleInterp(0.0f, k90, 1.0f), k90));
        TST_CHECK(IsEqual(matAngleInterp(-k45, +k45, 0.0f), -k45));
        TST_CHECK(IsEqual(matAngleInterp(-k45, +k45, 0.5f), 0.0f));
        TST_CHECK(IsEqual(matAngleInterp(-k45, +k45, 1.0f), +k45));
        TST_CHECK(IsEqual(matAngleInterp(+k45, -k45, 0.0f), +k45));
        TST_CHECK(IsEqual(matAngleInterp(+k45, -k45, 0.5f), 0.0f));
        TST_CHECK(IsEqual(matAngleInterp(+k45, -k45, 1.0f), -k45));
        TST_CHECK(IsEqual(matAngleInterp(-k360, +k360, 0.0f), 0.0f));
        TST_CHECK(IsEqual(matAngleInterp(-k360, +k360, 0.5f), 0.0f));
        TST_CHECK(IsEqual(matAngleInterp(-k360, +k360, 1.0f), 0.0f));
        TST_CHECK(IsEqual(matAngleInterp(k90, k180, 0.0f), k90));
        TST_CHECK(IsEqual(matAngleInterp(k90, k180, 0.5f), k135));
        // The half turn must come back as +pi, not as the equivalent -pi, because the comparison
        // is between plain floats.
        TST_CHECK(IsEqual(matAngleInterp(k90, k180, 1.0f), k180));
        TST_CHECK(IsEqual(matAngleInterp(k180, k90, 0.0f), k180));
        TST_CHECK(IsEqual(matAngleInterp(k180, k90, 0.5f), k135));
        TST_CHECK(IsEqual(matAngleInterp(k180, k90, 1.0f), k90));
        TST_CHECK(IsEqual(matAngleInterp(k90 + kOffset1, k180 + kOffset1, 0.5f), k135, kEpsilon));
        TST_CHECK(IsEqual(matAngleInterp(k90 + kOffset2, k180 + kOffset2, 0.5f), k135, kEpsilon));
        TST_CHECK(IsEqual(matAngleInterp(k90 + kOffset1, k180 + kOffset2, 0.5f), k135, kEpsilon));
        TST_CHECK(IsEqual(matAngleInterp(k90 + kOffset2, k180 + kOffset1, 0.5f), k135, kEpsilon));
        TST_CHECK(IsEqual(matAngleInterp(k180 + kOffset1, k90 + kOffset1, 0.5f), k135, kEpsilon));
        TST_CHECK(IsEqual(matAngleInterp(k180 + kOffset2, k90 + kOffset2, 0.5f), k135, kEpsilon));
        TST_CHECK(IsEqual(matAngleInterp(k180 + kOffset1, k90 + kOffset2, 0.5f), k135, kEpsilon));
        TST_CHECK(IsEqual(matAngleInterp(k180 + kOffset2, k90 + kOffset1, 0.5f), k135, kEpsilon));
    }

    void TestIsNegative()
    {
        TST_CHECK(!matIsNegative(0.0f));
        float fValue = 1.0f;
        // Doubles through the powers of two from 1 to 2^127, the largest a float can hold. The
        // final increment overflows to infinity, but the loop ends before that value is tested.
        for (int i = 0; i < 128; ++i, fValue *= 2.0f) {
            TST_CHECK(matIsNegative(-fValue));
            TST_CHECK(!matIsNegative(+fValue));
        }
    }

    // Drops the fraction, moving toward zero on both sides: 1.9 gives 1 and -1.9 gives -1. This is
    // the baseline that the floor and ceiling cases depart from.
    void TestFloatToInt()
    {
        TST_CHECK(matFloatToInt(+0.0f) == 0);
        TST_CHECK(matFloatToInt(+0.1f) == 0);
        TST_CHECK(matFloatToInt(+0.5f) == 0);
        TST_CHECK(matFloatToInt(+0.9f) == 0);
        TST_CHECK(matFloatToInt(+1.0f) == +1);
        TST_CHECK(matFloatToInt(+1.1f) == +1);
        TST_CHECK(matFloatToInt(+1.5f) == +1);
        TST_CHECK(matFloatToInt(+1.9f) == +1);
        TST_CHECK(matFloatToInt(-0.0f) == 0);
        TST_CHECK(matFloatToInt(-0.1f) == 0);
        TST_CHECK(matFloatToInt(-0.5f) == 0);
        TST_CHECK(matFloatToInt(-0.9f) == 0);
        TST_CHECK(matFloatToInt(-1.0f) == -1);
        TST_CHECK(matFloatToInt(-1.1f) == -1);
        TST_CHECK(matFloatToInt(-1.5f) == -1);
        TST_CHECK(matFloatToInt(-1.9f) == -1);
        TST_CHECK(matFloatToInt(+4194304.0f) == +4194304);
        // From 2^22 up to 2^23 floats are 0.5 apart, so this literal is really 4194304.5. It is
        // the largest range in which a fraction still exists to be dropped.
        TST_CHECK(matFloatToInt(+4194304.6f) == +4194304);
        TST_CHECK(matFloatToInt(-4194304.0f) == -4194304);
        TST_CHECK(matFloatToInt(-4194304.6f) == -4194304);
        // At 2^23 the spacing reaches 1 and values are whole numbers, so a conversion must return
        // them untouched. This catches methods that add a bias and lose the low bit.
        TST_CHECK(matFloatToInt(+8388608.0f) == +8388608);
        TST_CHECK(matFloatToInt(-8388608.0f) == -8388608);
    }

    // Goes to the nearest integer, symmetrically around zero: 0.9 gives 1 and -0.9 gives -1. No
    // input is an exact half, so the direction taken on ties is left open.
    void TestFloatToIntRound()
    {
        TST_CHECK(matFloatToIntRound(+0.0f) == 0);
        TST_CHECK(matFloatToIntRound(+0.1f) == 0);
        TST_CHECK(matFloatToIntRound(+0.9f) == +1);
        TST_CHECK(matFloatToIntRound(+1.0f) == +1);
        TST_CHECK(matFloatToIntRound(+1.1f) == +1);
        TST_CHECK(matFloatToIntRound(+1.9f) == +2);
        TST_CHECK(matFloatToIntRound(-0.0f) == 0);
        TST_CHECK(matFloatToIntRound(-0.1f) == 0);
        TST_CHECK(matFloatToIntRound(-0.9f) == -1);
        TST_CHECK(matFloatToIntRound(-1.0f) == -1);
        TST_CHECK(matFloatToIntRound(-1.1f) == -1);
        TST_CHECK(matFloatToIntRound(-1.9f) == -2);
        TST_CHECK(matFloatToIntRound(+2097152.0f) == +2097152);
        // Floats are 0.25 apart just above 2^21, so the literal is stored as 2097152.75. That is
        // still clearly nearer to the upper neighbour and not a tie.
        TST_CHECK(matFloatToIntRound(+2097152.8f) == +2097153);
        TST_CHECK(matFloatToIntRound(-2097152.0f) == -2097152);
        TST_CHECK(matFloatToIntRound(-2097152.8f) == -2097153);
        TST_CHECK(matFloatToIntRound(+8388608.0f) == +8388608);
        TST_CHECK(matFloatToIntRound(-8388608.0f) == -8388608);
    }

    // Rounds toward negative infinity, so it differs from truncation only for negative inputs with
    // a fraction: -0.1 gives -1, while -1.0 stays -1. Negative zero has to give 0 and not -1,
    // which rules out deciding by the sign bit alone.
    void TestFloatToIntFloor()
    {
        TST_CHECK(matFloatToIntFloor(+0.0f) == 0);
        TST_CHECK(matFloatToIntFloor(+0.1f) == 0);
        TST_CHECK(matFloatToIntFloor(+0.5f) == 0);
        TST_CHECK(matFloatToIntFloor(+0.9f) == 0);
        TST_CHECK(matFloatToIntFloor(+1.0f) == +1);
        TST_CHECK(matFloatToIntFloor(+1.1f) == +1);
        TST_CHECK(matFloatToIntFloor(+1.5f) == +1);
        TST_CHECK(matFloatToIntFloor(+1.9f) == +1);
        TST_CHECK(matFloatToIntFloor(-0.0f) == 0);
        TST_CHECK(matFloatToIntFloor(-0.1f) == -1);
        TST_CHECK(matFloatToIntFloor(-0.5f) == -1);
        TST_CHECK(matFloatToIntFloor(-0.9f) == -1);
        TST_CHECK(matFloatToIntFloor(-1.0f) == -1);
        TST_CHECK(matFloatToIntFloor(-1.1f) == -2);
        TST_CHECK(matFloatToIntFloor(-1.5f) == -2);
        TST_CHECK(matFloatToIntFloor(-1.9f) == -2);
        TST_CHECK(matFloatToIntFloor(+4194304.0f) == +4194304);
        TST_CHECK(matFloatToIntFloor(+4194304.6f) == +4194304);
        TST_CHECK(matFloatToIntFloor(-4194304.0f) == -4194304);
        // Stored as -4194304.5, so the floor is one further down, at -4194305.
        TST_CHECK(matFloatToIntFloor(-4194304.6f) == -4194305);
        TST_CHECK(matFloatToIntFloor(+8388608.0f) == +8388608);
        TST_CHECK(matFloatToIntFloor(-8388608.0f) == -8388608);
    }

    // Rounds toward positive infinity, the mirror image of floor: ceil(1.1) = 2 matches
    // floor(-1.1) = -2. Here positive fractions move, so 0.1 gives 1, while -0.9 gives 0 and whole
    // numbers stay as they are.
    void TestFloatToIntCeil()
    {
        TST_CHECK(matFloatToIntCeil(+0.0f) == 0);
        TST_CHECK(matFloatToIntCeil(+0.1f) == +1);
        TST_CHECK(matFloatToIntCeil(+0.5f) == +1);
        TST_CHECK(matFloatToIntCeil(+0.9f) == +1);
        TST_CHECK(matFloatToIntCeil(+1.0f) == +1);
        TST_CHECK(matFloatToIntCeil(+1.1f) == +2);
        TST_CHECK(matFloatToIntCeil(+1.5f) == +2);
        TST_CHECK(matFloatToIntCeil(+1.9f) == +2);
        TST_CHECK(matFloatToIntCeil(-0.0f) == 0);
        TST_CHECK(matFloatToIntCeil(-0.1f) == 0);
        TST_CHECK(matFloatToIntCeil(-0.5f) == 0);
        TST_CHECK(matFloatToIntCeil(-0.9f) == 0);
        TST_CHECK(matFloatToIntCeil(-1.0f) == -1);
        TST_CHECK(matFloatToIntCeil(-1.1f) == -1);
        TST_CHECK(matFloatToIntCeil(-1.5f) == -1);
        TST_CHECK(matFloatToIntCeil(-1.9f) == -1);
        TST_CHECK(matFloatToIntCeil(+4194304.0f) == +4194304);
        TST_CHECK(matFloatToIntCeil(+4194304.6f) == +4194305);
        TST_CHECK(matFloatToIntCeil(-4194304.0f) == -4194304);
        TST_CHECK(matFloatToIntCeil(-4194304.6f) == -4194304);
        TST_CHECK(matFloatToIntCeil(+8388608.0f) == +8388608);
        TST_CHECK(matFloatToIntCeil(-8388608.0f) == -8388608);
    }
};

static matUtilsTests s_matUtilsTests;
// External handle to the file-local unit. Its name and type are what an extern declaration has to
// match.
tstUnit* matUtilsTestsInstance = &s_matUtilsTests;
