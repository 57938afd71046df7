// Math-property fixtures (colours and vectors reached through reflected
// component and whole-value properties) and the self-test unit "matProperty"
// over their accessors.
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/unittest/matPropertyFixtures.h"
#include "ostrel2/unittest/tstUnit.h"

#include <cstdint>

// Binds the colour and vector fixture classes to named properties, then checks the accessors those
// properties are built on. The macros at the top tie each property name to a getter and setter
// pair or to a direct field expression. The test cases call the same getters and setters straight
// on local objects, so they exercise storage and component order rather than lookup by property
// name. Each case builds its own fixtures and shares no state with the others through the unit.
// One static unit object holds the cases, and an external pointer hands it out.
#define TST_FILE ".\\math\\matProperty"


// Static, so a single counter serves all instances of the class. The constant initialiser puts the
// zero in place before any constructor of a static object runs.
int32_t testCallbackVectorProperty::s_callbackCount = 0;

// Two binding styles are used in these tables. An ACCESSORS entry names a getter and a setter, so
// a write to ColorR goes through SetColorR. An EXPR entry gives a read expression and a write
// statement instead: ColorRaw reads o->m_color and assigns o->m_color = v, touching the field
// without calling SetColorRaw. Logic added to SetColorRaw would therefore not run for the ColorRaw
// property. Renaming a field or accessor needs the matching edit here, since the names are macro
// arguments.
PRO_IMPLEMENT_CLASS(gfxColorTest, "proObject", proCreate<gfxColorTest>)
PRO_PROPERTY_ACCESSORS(gfxColorTest, ColorR, proPropertyFloatNative, GetColorR, SetColorR, "NULL")
PRO_PROPERTY_ACCESSORS(gfxColorTest, ColorG, proPropertyFloatNative, GetColorG, SetColorG, "NULL")
PRO_PROPERTY_ACCESSORS(gfxColorTest, ColorB, proPropertyFloatNative, GetColorB, SetColorB, "NULL")
PRO_PROPERTY_ACCESSORS(gfxColorTest, ColorA, proPropertyFloatNative, GetColorA, SetColorA, "NULL")
PRO_PROPERTY_EXPR(gfxColorTest, ColorRaw, matPropertyColorNative, o->m_color, o->m_color = v, "NULL")
PRO_IMPLEMENT_CLASS(gfxWrappedColorTest, "proObject", proCreate<gfxWrappedColorTest>)
PRO_PROPERTY_ACCESSORS(gfxWrappedColorTest, ColorR, proPropertyFloatNative, GetColorR, SetColorR, "NULL")
PRO_PROPERTY_ACCESSORS(gfxWrappedColorTest, ColorG, proPropertyFloatNative, GetColorG, SetColorG, "NULL")
PRO_PROPERTY_ACCESSORS(gfxWrappedColorTest, ColorB, proPropertyFloatNative, GetColorB, SetColorB, "NULL")
PRO_PROPERTY_ACCESSORS(gfxWrappedColorTest, ColorA, proPropertyFloatNative, GetColorA, SetColorA, "NULL")
PRO_PROPERTY_EXPR(gfxWrappedColorTest, ColorRaw, matPropertyColorNative, o->m_color, o->m_color = v, "NULL")
PRO_IMPLEMENT_CLASS(gfx2ColorTest, "proObject", proCreate<gfx2ColorTest>)
PRO_PROPERTY_ACCESSORS(gfx2ColorTest, Color1R, proPropertyFloatNative, GetColor1R, SetColor1R, "NULL")
PRO_PROPERTY_ACCESSORS(gfx2ColorTest, Color1G, proPropertyFloatNative, GetColor1G, SetColor1G, "NULL")
PRO_PROPERTY_ACCESSORS(gfx2ColorTest, Color1B, proPropertyFloatNative, GetColor1B, SetColor1B, "NULL")
PRO_PROPERTY_ACCESSORS(gfx2ColorTest, Color1A, proPropertyFloatNative, GetColor1A, SetColor1A, "NULL")
PRO_PROPERTY_EXPR(gfx2ColorTest, Color1Raw, matPropertyColorNative, o->m_color1, o->m_color1 = v, "NULL")
PRO_PROPERTY_ACCESSORS(gfx2ColorTest, Color2R, proPropertyFloatNative, GetColor2R, SetColor2R, "NULL")
PRO_PROPERTY_ACCESSORS(gfx2ColorTest, Color2G, proPropertyFloatNative, GetColor2G, SetColor2G, "NULL")
PRO_PROPERTY_ACCESSORS(gfx2ColorTest, Color2B, proPropertyFloatNative, GetColor2B, SetColor2B, "NULL")
PRO_PROPERTY_ACCESSORS(gfx2ColorTest, Color2A, proPropertyFloatNative, GetColor2A, SetColor2A, "NULL")
PRO_PROPERTY_EXPR(gfx2ColorTest, Color2Raw, matPropertyColorNative, o->m_color2, o->m_color2 = v, "NULL")
PRO_IMPLEMENT_CLASS(testVectorProperty, "proObject", proCreate<testVectorProperty>)
PRO_PROPERTY_ACCESSORS(testVectorProperty, ValueX, proPropertyFloatNative, GetValueX, SetValueX, "NULL")
PRO_PROPERTY_ACCESSORS(testVectorProperty, ValueY, proPropertyFloatNative, GetValueY, SetValueY, "NULL")
PRO_PROPERTY_ACCESSORS(testVectorProperty, ValueZ, proPropertyFloatNative, GetValueZ, SetValueZ, "NULL")
PRO_PROPERTY_ACCESSORS(testVectorProperty, Value, matPropertyVector3Native, GetValue, SetValue, "NULL")
PRO_IMPLEMENT_CLASS(testWrappedVectorProperty, "proObject", proCreate<testWrappedVectorProperty>)
PRO_PROPERTY_ACCESSORS(testWrappedVectorProperty, ValueX, proPropertyFloatNative, GetValueX, SetValueX, "NULL")
PRO_PROPERTY_ACCESSORS(testWrappedVectorProperty, ValueY, proPropertyFloatNative, GetValueY, SetValueY, "NULL")
PRO_PROPERTY_ACCESSORS(testWrappedVectorProperty, ValueZ, proPropertyFloatNative, GetValueZ, SetValueZ, "NULL")
PRO_PROPERTY_ACCESSORS(testWrappedVectorProperty, Value, matPropertyVector3Native, GetValue, SetValue, "NULL")
PRO_IMPLEMENT_CLASS(testCallbackVectorProperty, "proObject", proCreate<testCallbackVectorProperty>)
PRO_PROPERTY_ACCESSORS(testCallbackVectorProperty, ValueX, proPropertyFloatNative, GetValueX, SetValueX, "NULL")
PRO_PROPERTY_ACCESSORS(testCallbackVectorProperty, ValueY, proPropertyFloatNative, GetValueY, SetValueY, "NULL")
PRO_PROPERTY_ACCESSORS(testCallbackVectorProperty, ValueZ, proPropertyFloatNative, GetValueZ, SetValueZ, "NULL")
PRO_PROPERTY_ACCESSORS(testCallbackVectorProperty, Value, matPropertyVector3Native, GetValue, SetValue, "NULL")

class matPropertyTests : public tstUnit {
public:
    ~matPropertyTests() override {}

    // Each case is a member pointer plus a separate label. Nothing ties the two together, so
    // renaming a method leaves the label string unchanged until it is edited as well.
    void Register() override
    {
        SetName("matProperty");
        AddCase(&matPropertyTests::TestIndividualGetAndSet, "matPropertyTests::TestIndividualGetAndSet");
        AddCase(&matPropertyTests::TestRawGetAndSet, "matPropertyTests::TestRawGetAndSet");
        AddCase(&matPropertyTests::TestTwoProperties, "matPropertyTests::TestTwoProperties");
        AddCase(&matPropertyTests::testVector, "matPropertyTests::testVector");
        AddCase(&matPropertyTests::testWrappedVector, "matPropertyTests::testWrappedVector");
        // Kept as registered: this name runs the wrapped-vector case again.
        AddCase(&matPropertyTests::testWrappedVector, "matPropertyTests::testVectorCallback");
    }

    // All four components are written before the first is read, and the four values differ. A
    // setter that hits the wrong component, or overwrites a neighbour, therefore shows up as a
    // mismatch in the checks that follow.
    void TestIndividualGetAndSet()
    {
        const float testRed = 0.44f;
        const float testGreen = 0.66f;
        const float testBlue = 0.55f;
        const float testAlpha = 0.33f;
        gfxColorTest testColor;
        testColor.SetColorA(testAlpha);
        testColor.SetColorB(testBlue);
        testColor.SetColorG(testGreen);
        testColor.SetColorR(testRed);
        // Exact == is right here because the value is stored and returned without arithmetic. It
        // also demands full float storage: packed into a byte, 0.44 would become 112/255, about
        // 0.4392, and the red check would fail.
        TST_CHECK(testColor.GetColorA() == testAlpha);
        TST_CHECK(testColor.GetColorB() == testBlue);
        TST_CHECK(testColor.GetColorG() == testGreen);
        TST_CHECK(testColor.GetColorR() == testRed);
        // The wrapped fixture must give the same results for the same sequence of calls, so both
        // ways of holding the colour stay interchangeable to a caller.
        gfxWrappedColorTest testColor2;
        testColor2.SetColorA(testAlpha);
        testColor2.SetColorB(testBlue);
        testColor2.SetColorG(testGreen);
        testColor2.SetColorR(testRed);
        TST_CHECK(testColor2.GetColorA() == testAlpha);
        TST_CHECK(testColor2.GetColorB() == testBlue);
        TST_CHECK(testColor2.GetColorG() == testGreen);
        TST_CHECK(testColor2.GetColorR() == testRed);
    }

    // Writes the colour as a whole and reads it back both whole and by component, which ties the
    // raw accessor and the four component getters to the same storage.
    void TestRawGetAndSet()
    {
        // Constructor arguments run red, green, blue, alpha. The separate floats below repeat
        // these values, so 0.55 as the second argument has to come back from GetColorG, and 0.22
        // as the fourth from GetColorA.
        const matColor testColorValue(0.33f, 0.55f, 0.44f, 0.22f);
        const float testRed = 0.33f;
        const float testGreen = 0.55f;
        const float testBlue = 0.44f;
        const float testAlpha = 0.22f;
        gfxColorTest testColor;
        testColor.SetColorRaw(testColorValue);
        TST_CHECK(testColorValue == testColor.GetColorRaw());
        TST_CHECK(testAlpha == testColor.GetColorA());
        TST_CHECK(testBlue == testColor.GetColorB());
        TST_CHECK(testGreen == testColor.GetColorG());
        TST_CHECK(testRed == testColor.GetColorR());
        gfxColorTest testColor2;
        testColor2.SetColorRaw(testColorValue);
        TST_CHECK(testColorValue == testColor2.GetColorRaw());
        TST_CHECK(testAlpha == testColor2.GetColorA());
        TST_CHECK(testBlue == testColor2.GetColorB());
        TST_CHECK(testGreen == testColor2.GetColorG());
        TST_CHECK(testRed == testColor2.GetColorR());
    }

    // Guards against the two colours of one object sharing or overlapping storage. The eight
    // values are all different, and both colours are filled before any check. If SetColor2A wrote
    // into the first colour, GetColor1A would return 0.55 instead of 0.11.
    void TestTwoProperties()
    {
        const float testRed = 0.22f;
        const float testGreen = 0.44f;
        const float testBlue = 0.33f;
        const float testAlpha = 0.11f;
        const float testRed2 = 0.66f;
        const float testGreen2 = 0.88f;
        const float testBlue2 = 0.77f;
        const float testAlpha2 = 0.55f;
        gfx2ColorTest testColor;
        testColor.SetColor1A(testAlpha);
        testColor.SetColor1B(testBlue);
        testColor.SetColor1G(testGreen);
        testColor.SetColor1R(testRed);
        testColor.SetColor2A(testAlpha2);
        testColor.SetColor2B(testBlue2);
        testColor.SetColor2G(testGreen2);
        testColor.SetColor2R(testRed2);
        TST_CHECK(testAlpha == testColor.GetColor1A());
        TST_CHECK(testAlpha2 == testColor.GetColor2A());
        TST_CHECK(testBlue == testColor.GetColor1B());
        TST_CHECK(testBlue2 == testColor.GetColor2B());
        TST_CHECK(testGreen == testColor.GetColor1G());
        TST_CHECK(testGreen2 == testColor.GetColor2G());
        TST_CHECK(testRed == testColor.GetColor1R());
        TST_CHECK(testRed2 == testColor.GetColor2R());
    }

    // Sets all three components before reading any, with a different value for each, so a swapped
    // or overlapping component fails at least one check.
    void testVector()
    {
        const float x = 1.2f;
        const float y = 2.3f;
        const float z = 3.4f;
        testVectorProperty test;
        test.SetValueX(x);
        test.SetValueY(y);
        test.SetValueZ(z);
        TST_CHECK(x == test.GetValueX());
        TST_CHECK(y == test.GetValueY());
        TST_CHECK(z == test.GetValueZ());
    }

    // Runs once for each of its two registrations. The fixture is a local, so the second run
    // starts with a newly constructed object and does not see values left by the first.
    void testWrappedVector()
    {
        const float x = 1.2f;
        const float y = 2.3f;
        const float z = 3.4f;
        testWrappedVectorProperty test;
        test.SetValueX(x);
        test.SetValueY(y);
        test.SetValueZ(z);
        TST_CHECK(x == test.GetValueX());
        TST_CHECK(y == test.GetValueY());
        TST_CHECK(z == test.GetValueZ());
    }
};

static matPropertyTests s_matPropertyTests;
// The unit itself has internal linkage, so this pointer is the way to reach it from elsewhere.
// Code that declares it extern depends on this exact name and on the type tstUnit*.
tstUnit* matPropertyTestsInstance = &s_matPropertyTests;
