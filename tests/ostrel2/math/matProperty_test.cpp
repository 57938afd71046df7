// Math and geometry properties: text forms in both directions, the
// empty-text and missing-number rules, the Owner form's default chain,
// reading and writing as text, and the display formats.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proDeclare.h"
#include "support/property_text.h"

// Host object with one field for each value type under test. The native properties declared below
// read and write these fields directly, so a test can set a field and look at the text, or the
// reverse. Most components differ from one another, which makes swapped components visible.
class matPropTestObject : public proObject {
    PRO_DECLARE_CLASS()
    matColor colour{0.1f, 0.2f, 0.3f, 0.4f};
    // From the lowest byte upward this is 0x44, 0x33, 0x22, 0x11, or 68, 51, 34, 17 in decimal,
    // the order in which the text form lists them.
    matColorInt packed{0x11223344u};
    matVector3 position{1, 2, 3};
    matQuaternion orientation{0, 0, 0, 1};
    matMatrix4x4 matrix = matMatrix4x4::Identity;
    utlRect rect{1, 2, 3, 4};
    utlPoint point{7, 8};
};

// Registers the class under its parent's name with a factory. In the property lines that follow,
// the annotation text is a bar-separated run of names and values, so Colour carries both a
// "Default" and a "Display" entry.
PRO_IMPLEMENT_CLASS(matPropTestObject, "proObject", proCreate<matPropTestObject>)
PRO_PROPERTY(matPropTestObject, Colour, matPropertyColorNative, colour,
             "Default|0.9 0.9 0.9|Display|R=%.2f G=%.2f B=%.2f A=%.2f")
PRO_PROPERTY(matPropTestObject, Packed, matPropertyColorIntNative, packed, "DisplayInline|%.3f %.3f %.3f %.3f")
PRO_PROPERTY(matPropTestObject, Position, matPropertyVector3Native, position, "Display|%d/%x/%.1f")
PRO_PROPERTY(matPropTestObject, Orientation, matPropertyQuaternionNative, orientation, "NULL")
PRO_PROPERTY(matPropTestObject, Matrix, matPropertyMatrixNative, matrix, "NULL")
PRO_PROPERTY(matPropTestObject, Rect, utlPropertyRectNative, rect, "NULL")
PRO_PROPERTY(matPropTestObject, Point, utlPropertyPointNative, point, "NULL")

namespace {

class RegistryEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // The registry is shared by the whole process, so it is initialised only if nothing else
        // in the test program has done so already.
        if (!proClassRegistry::IsInitialized()) proClassRegistry::Initialize();
    }
};
// The initialiser runs before main, which registers the environment in time for its SetUp to
// precede the first test. GoogleTest takes ownership of the pointer, so it must not be deleted
// here.
testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new RegistryEnvironment);

using mvtest::TextReader;
using mvtest::TextWriter;

TEST(matPropertyText, FloatFormsRoundTrip) {
    EXPECT_EQ(matVector3ToString(matVector3(1, 0.5f, -2)), "1.0000000, 0.5000000, -2.0000000");
    EXPECT_EQ(matColorToString(matColor(1, 0, 0.25f, 1)), "1.0000000, 0.0000000, 0.2500000, 1.0000000");
    EXPECT_TRUE(matStringToColor("1.0000000, 0.0000000, 0.2500000, 1.0000000") == matColor(1, 0, 0.25f, 1));
    EXPECT_EQ(matQuaternionToString(matQuaternion::Identity), "0.0000000, 0.0000000, 0.0000000, 1.0000000");
    const matMatrix4x4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -16.5f);
    // Exact comparison works because these values have short binary forms that seven decimals
    // reproduce without loss.
    EXPECT_TRUE(matStringToMatrix(matMatrixToString(m).c_str()) == m);
    const matQuaternion q(0.25f, -0.5f, 0.125f, 0.75f);
    EXPECT_TRUE(matStringToQuaternion(matQuaternionToString(q).c_str()) == q);
}

TEST(matPropertyText, NumberScan) {
    struct Case {
        const char* text;
        matVector3 expected;
    } cases[] = {
        {"1, 2, 3", {1, 2, 3}}, {"1 2 3", {1, 2, 3}}, {"1,2,3", {1, 2, 3}}, {"2", {2, 0, 0}},
        {"a, b", {0, 0, 0}},    {"x=.5", {5, 0, 0}},  {"1e3, 2", {0, 2, 0}}, {"1;2", {0, 0, 0}},
        {"-1, +2, - 3", {-1, 2, 3}}, {"1, 2, 3, 4", {1, 2, 3}},
    };
    // Missing components read as 0. A malformed run such as "1e3" gives a single 0 and does not
    // disturb its neighbours, so the 2 after it still lands in y. In "x=.5" the point does not
    // start a number, which leaves 5, and the detached minus in "- 3" is dropped.
    for (const Case& c : cases) EXPECT_TRUE(matStringToVector3(c.text) == c.expected) << c.text;
    // A colour differs from a vector in that a missing alpha becomes 1, so three numbers give an
    // opaque colour.
    EXPECT_TRUE(matStringToColor("0.5 0.5 0.5") == matColor(0.5f, 0.5f, 0.5f, 1));
    // Missing matrix elements become 0, not the identity's values. Only an entirely empty text
    // yields the identity.
    matMatrix4x4 one = matStringToMatrix("1");
    EXPECT_EQ(one._11, 1.0f);
    EXPECT_EQ(one._22, 0.0f);
    EXPECT_EQ(one._44, 0.0f);
}

TEST(matPropertyText, PackedColourInMemoryOrder) {
    EXPECT_EQ(matColorIntToString(matColorInt(0xFF000000u)), "0, 0, 0, 255");
    EXPECT_EQ(matColorIntToString(matColorInt(0x11223344u)), "68, 51, 34, 17");
    // The first number goes to the lowest byte, which is blue, so this text means blue and not
    // red. The missing fourth number leaves alpha at 255.
    const matColorInt first = matStringToColorInt("255, 0, 0");
    EXPECT_EQ(first.GetBlue(), 255);
    EXPECT_EQ(first.GetGreen(), 0);
    EXPECT_EQ(first.GetRed(), 0);
    EXPECT_EQ(first.GetAlpha(), 255);
    EXPECT_EQ(matStringToColorInt("256, -1").value, matColorInt(255, 255, 0, 255).value);
    // The reverse of the conversion above: 68 is 0x44 and fills the lowest byte, 17 is 0x11 and
    // fills the highest.
    EXPECT_EQ(matStringToColorInt("68, 51, 34, 17").value, 0x11223344u);
}

TEST(matPropertyText, PointAndRect) {
    struct Case {
        const char* text;
        utlPoint expected;
    } cases[] = {{"3,4", {3, 4}}, {"3, 4", {3, 4}}, {"3", {0, 0}}, {"3 ,4", {0, 0}}, {"", {0, 0}},
                 {"-3,-4", {-3, -4}}, {"99999999999,1", {2147483647, 1}}};
    // Parsing is all or nothing: "3" gives (0, 0) and not (3, 0). A space may follow the comma but
    // not precede it, and a number too large for an int is held at 2147483647.
    for (const Case& c : cases) EXPECT_TRUE(utlStringToPoint(c.text) == c.expected) << c.text;
    EXPECT_EQ(utlPointToString(utlPoint(-3, 4)), "-3,4");
    EXPECT_EQ(utlRectToString(utlRect(1, 2, 3, 4)), "1,2,3,4");
    EXPECT_TRUE(utlStringToRect("1,2,3,4") == utlRect(1, 2, 3, 4));
    // Three of four numbers are rejected as a whole, as with points.
    EXPECT_TRUE(utlStringToRect("1,2,3") == utlRect::Zero);
}

TEST(matPropertyText, WideForms) {
    // The wide form prints six decimals where the narrow one prints seven, so the two texts are
    // not interchangeable character for character.
    EXPECT_EQ(matVector3ToWString(matVector3(1, 0.5f, -2)), L"1.000000, 0.500000, -2.000000");
    const std::wstring m = matMatrixToWString(matMatrix4x4::Identity);
    EXPECT_EQ(m.substr(0, 20), L"1.000000, 0.000000, ");
    // The wide matrix text ends in a space after the last element. The eleven characters are the
    // comma and space, eight for the number and that trailing space, and the parser has to accept
    // it.
    EXPECT_EQ(m.substr(m.size() - 11), L", 1.000000 ");
    EXPECT_TRUE(matWStringToMatrix(m.c_str()) == matMatrix4x4::Identity);
    EXPECT_TRUE(matWStringToVector3(L"1.5, -2") == matVector3(1.5f, -2, 0));
}

TEST(matProperty, ClassesAndDataType) {
    struct Case {
        const char* name;
        const char* parent;
        bool factory;
    } cases[] = {
        {"matPropertyMatrix", "proProperty", false},      {"matPropertyVector3Native", "matPropertyVector3", false},
        {"matPropertyColorOwner", "matPropertyColor", true}, {"utlPropertyRectOwner", "utlPropertyRect", true},
        {"utlPropertyPoint", "proProperty", false},       {"matPropertyColorIntNative", "matPropertyColorInt", false},
    };
    for (const Case& c : cases) {
        proClass* cls = proClassRegistry::FindClass(c.name);
        ASSERT_NE(cls, nullptr) << c.name;
        EXPECT_TRUE(proIsInstanceOf(cls, c.parent)) << c.name;
        // Only the Owner classes in this table have a factory. For the others CreateInstance is
        // expected to return null, which the delete below accepts.
        proObject* made = proClassRegistry::CreateInstance(c.name);
        EXPECT_EQ(made != nullptr, c.factory) << c.name;
        delete made;
    }
    matPropertyQuaternionOwner q;
    EXPECT_EQ(q.GetDataType(), DT_custom);
}

TEST(matProperty, NativeToStringFromStringAndEmptyText) {
    matPropTestObject o;
    proProperty* colour = o.FindProperty("Colour");
    ASSERT_NE(colour, nullptr);
    o.colour = matColor(1, 0, 0.25f, 1);
    EXPECT_EQ(colour->ToString(&o), "1.0000000, 0.0000000, 0.2500000, 1.0000000");
    // Three numbers go through the same rule as the free function, so the alpha set earlier is
    // replaced by 1 and not kept.
    colour->FromString(&o, "0.5 0.5 0.5");
    EXPECT_TRUE(o.colour == matColor(0.5f, 0.5f, 0.5f, 1));
    struct Case {
        const char* name;
        std::string emptyValue;
    } cases[] = {
        {"Colour", "0.0000000, 0.0000000, 0.0000000, 1.0000000"},
        {"Packed", "0, 0, 0, 255"},
        {"Position", "0.0000000, 0.0000000, 0.0000000"},
        {"Orientation", "0.0000000, 0.0000000, 0.0000000, 1.0000000"},
        {"Rect", "0,0,0,0"},
        {"Point", "0,0"},
    };
    for (const Case& c : cases) {
        proProperty* p = o.FindProperty(c.name);
        ASSERT_NE(p, nullptr) << c.name;
        // Empty text is a value of its own: it overwrites the field with a fixed default for the
        // type. Packed becomes opaque black and Orientation the identity rotation, not all zeros.
        p->FromString(&o, "");
        EXPECT_EQ(p->ToString(&o), c.emptyValue) << c.name;
    }
    // The matrix is checked by value, which avoids spelling out sixteen numbers in the table.
    o.FindProperty("Matrix")->FromString(&o, "");
    EXPECT_TRUE(o.matrix == matMatrix4x4::Identity);
}

TEST(matProperty, WriteAndReadAsText) {
    matPropTestObject source;
    TextWriter writer;
    // Each property hands its text to the writer, which files it under the property's name.
    source.Write(&writer);
    EXPECT_EQ(writer.values["Point"], "7,8");
    EXPECT_EQ(writer.values["Rect"], "1,2,3,4");
    EXPECT_EQ(writer.values["Packed"], "68, 51, 34, 17");

    TextReader reader;
    reader.values = writer.values;
    reader.values.erase("Colour");  // missing: the empty-text value, not the "Default" annotation
    // A value unlike the source's shows that the target takes its position from the reader and not
    // from its own initialiser.
    reader.values["Position"] = "4, 5, 6";
    matPropTestObject target;
    // A new target already holds (7, 8), the same as the source, so the point is cleared first.
    // Otherwise a read that did nothing would pass.
    target.point = utlPoint(0, 0);
    target.Read(&reader);
    EXPECT_TRUE(target.point == utlPoint(7, 8));
    EXPECT_TRUE(target.position == matVector3(4, 5, 6));
    EXPECT_TRUE(target.packed == matColorInt(0x11223344u));
    // The target started at (0.1, 0.2, 0.3, 0.4), so a missing entry does overwrite the field
    // instead of leaving it alone.
    EXPECT_TRUE(target.colour == matColor(0, 0, 0, 1));
}

TEST(matProperty, OwnerDefaultChain) {
    proObject holder;
    // The property is handed to the holder by AddProperty, so the test does not delete it and uses
    // p only while the holder is alive.
    auto* p = new matPropertyVector3Owner;
    p->SetName("Offset");
    holder.AddProperty(p);
    EXPECT_TRUE(p->GetValue(&holder) == matVector3::Zero);  // no annotation: the fixed default
    // The lookup order is the record stored on the holder, then the "Default" annotation, then the
    // fixed default of the type.
    p->SetAnnotations("Default|1, 2, 3");
    EXPECT_TRUE(p->GetValue(&holder) == matVector3(1, 2, 3));
    EXPECT_EQ(holder.FindValue("Offset"), nullptr);  // reading creates no record
    // A second "Default" is refused; the first stays.
    {
        // The refused annotation is reported through the error handler. This one answers
        // "continue", so the report does not interrupt the test.
        struct Quiet : corErrorHandler {
            int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
        } quiet;
        quiet.Install();
        p->SetAnnotations("Default|9, 9, 9");
        // The handler is a local object, so it must be uninstalled before the block ends or the
        // error system would keep a pointer to a dead object.
        quiet.Uninstall();
    }
    EXPECT_TRUE(p->GetValue(&holder) == matVector3(1, 2, 3));
    // Setting a value creates the record that reading did not, and from then on the record
    // outranks the annotation.
    p->FromString(&holder, "4 5 6");
    EXPECT_TRUE(p->GetValue(&holder) == matVector3(4, 5, 6));
    ASSERT_NE(holder.FindValue("Offset"), nullptr);

    // The fixed defaults of the other types.
    matPropertyColorIntOwner packed;
    // These properties are never added to the holder. A name is enough for GetValue, which finds
    // no record under it and falls through to the fixed default.
    packed.SetName("P");
    EXPECT_EQ(packed.GetValue(&holder).value, 0xFF000000u);
    matPropertyMatrixOwner matrix;
    matrix.SetName("M");
    EXPECT_TRUE(matrix.GetValue(&holder) == matMatrix4x4::Identity);
    matPropertyColorOwner colour;
    colour.SetName("C");
    EXPECT_TRUE(colour.GetValue(&holder) == matColor(0, 0, 0, 1));

    // Copying carries the value into another object's own property.
    proObject other;
    // The other object starts without an "Offset" property, so the copy has to create the property
    // as well as the value.
    p->CopyValue(&holder, &other);
    proProperty* copied = other.FindProperty("Offset");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->ToString(&other), "4.0000000, 5.0000000, 6.0000000");
}

TEST(matProperty, DisplayFormats) {
    matPropTestObject o;
    o.colour = matColor(1, 0.5f, 0, 1);
    EXPECT_EQ(o.FindProperty("Colour")->GetDisplayText(&o), "R=1.00 G=0.50 B=0.00 A=1.00");
    EXPECT_EQ(o.FindProperty("Colour")->GetDisplayInlineText(&o), "");  // no such annotation
    o.packed = matColorInt(255, 0, 0, 255);
    // The bytes are shown scaled to the range 0 to 1, so 255 prints as 1.000.
    EXPECT_EQ(o.FindProperty("Packed")->GetDisplayInlineText(&o), "1.000 0.000 0.000 1.000");
    // Integer conversions take the component as an integer.
    o.position = matVector3(-2.7f, 255.9f, 0.25f);
    // The fraction is cut before an integer conversion: -2.7 prints as -2, and 255.9 becomes 255,
    // which is ff in hexadecimal. 0.25 lies exactly between two one-digit results and goes to the
    // even digit, 0.2.
    EXPECT_EQ(o.FindProperty("Position")->GetDisplayText(&o), "-2/ff/0.2");

    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"%s %f %f %f", "##BADFORMAT##"},    // a string conversion
        {"%f %f %f", "##BADFORMAT##"},       // a colour needs four
        {"%f %f %f %f %f", "##BADFORMAT##"},
        {"%-4f %f %f %f", "##BADFORMAT##"},  // flags end the conversion
        {"%%%f %f %f", "##BADFORMAT##"},
        {"%lf %f %f %f", "##BADFORMAT##"},
        {"%.1f/%.1f/%.1f/%.1f", "1.0/0.5/0.0/1.0"},
        {"%999999f %.0f %.0f %.0f", nullptr},  // width capped: bounded output
    };
    // Each row gets its own holder and property, because a repeated annotation on one property
    // could be refused and leave the earlier format in force.
    for (const Case& c : cases) {
        proObject holder;
        auto* p = new matPropertyColorOwner;
        p->SetName("C");
        holder.AddProperty(p);
        p->SetValue(&holder, matColor(1, 0.5f, 0, 1));
        p->SetAnnotations((std::string("Display|") + c.format).c_str());
        const std::string shown = p->GetDisplayText(&holder);
        if (c.expected)
            EXPECT_EQ(shown, c.expected) << c.format;
        else
            EXPECT_LT(shown.size(), 100u) << c.format;
    }
}

}  // namespace
