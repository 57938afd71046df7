// Property base, Owner value records, annotations, display formats and the
// typed properties.
#include "fixtures.h"

#include "ostrel2/properties/proStringUtils.h"
#include "support/property_text.h"

#include <gtest/gtest.h>

namespace
{

// Looks the name up on the class object, so no instance is needed. Callers use the result without
// a null check, so the name has to be one that proTestAll declares.
proProperty* ClassProperty(const char* name)
{
    return proTestAll::StaticClass()->FindProperty(name);
}

// With no record on the object, GetValue falls back to the property's default: 0 at first, then 5
// once the annotation is set. These reads must leave the object untouched.
TEST(ReflectOwnerProperty, ReadsTheDefaultWithoutCreatingARecord)
{
    proObject object;
    proPropertyIntOwner property;
    property.SetName("n");
    EXPECT_EQ(property.GetValue(&object), 0);
    property.SetAnnotations("Default|5");
    EXPECT_EQ(property.GetValue(&object), 5);
    EXPECT_EQ(property.ToString(&object), "5");
    // Both checks matter: there is no value under "n", and the object still has no implementation
    // block after three reads.
    EXPECT_EQ(object.FindValue("n"), nullptr);
    EXPECT_EQ(object.PeekImpl(), nullptr);
}

// SetOwner splits two roles. The record goes to the holder, while the change event goes to the
// object given to SetValue, so the holder's observer sees nothing.
TEST(ReflectOwnerProperty, StoresInTheOwnerObjectButNotifiesTheObjectPassedIn)
{
    proObject holder, passed;
    RecordingObserver holderObserver, passedObserver;
    holder.AddObserver(&holderObserver, 0);
    passed.AddObserver(&passedObserver, 0);
    proPropertyFloatOwner property;
    property.SetName("f");
    property.SetOwner(&holder);
    property.SetValue(&passed, 1.5f);
    auto* record = dynamic_cast<proValueTyped<float>*>(holder.FindValue("f"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetValue(), 1.5f);
    EXPECT_EQ(passed.FindValue("f"), nullptr);
    EXPECT_TRUE(holderObserver.events.empty());
    ASSERT_EQ(passedObserver.events.size(), 1u);
    EXPECT_EQ(passedObserver.events[0].name, "f");
    // Null works here because the record is looked up in the owner set above, not in the argument.
    EXPECT_EQ(property.GetValue(nullptr), 1.5f);
    // The observers are declared after the objects and so are destroyed first. Detaching them here
    // keeps the objects from holding pointers to dead observers.
    holder.RemoveObserver(&holderObserver, 0);
    passed.RemoveObserver(&passedObserver, 0);
}

// A record is found by the property's current name. Renaming without an object changes only the
// property, so the value 3 stays under "A" and a read under "B" gives the default 0.
TEST(ReflectOwnerProperty, RenameMovesTheRecordOnlyWhenAnObjectIsGiven)
{
    proObject object;
    auto* property = static_cast<proPropertyIntOwner*>(object.AddIntProperty(&object, "A", 3));
    property->Rename("B", nullptr);
    EXPECT_EQ(property->GetName(), "B");
    EXPECT_EQ(property->GetValue(&object), 0);
    EXPECT_NE(object.FindValue("A"), nullptr);
    // Going back to "A" makes the property match its old record again. Only then can the rename to
    // "C" find that record and carry the 3 along.
    property->Rename("A", nullptr);
    property->Rename("C", &object);
    EXPECT_EQ(property->GetValue(&object), 3);
    EXPECT_NE(object.FindValue("C"), nullptr);
    EXPECT_EQ(object.FindValue("A"), nullptr);
}

// Observers of the destination get two events in a fixed order. At the first one the new property
// still has an empty name, so a handler of the added event can't identify it by name.
TEST(ReflectOwnerProperty, CopyValueAddsANamelessCopyThenNamesAndFillsIt)
{
    proObject source, destination;
    source.AddStringProperty(&source, "s", "text");
    RecordingObserver observer;
    destination.AddObserver(&observer, 0);
    source.FindProperty("s")->CopyValue(&source, &destination);
    ASSERT_EQ(observer.events.size(), 2u);
    EXPECT_EQ(observer.events[0].event, proEventPropertyAdded);
    EXPECT_EQ(observer.events[0].name, "");
    EXPECT_EQ(observer.events[1].event, proEventValueChanged);
    EXPECT_EQ(observer.events[1].name, "s");
    EXPECT_EQ(proObject::GetValue("s", &destination), "text");

    // A source without a record gives a copy without one.
    auto* bare = new proPropertyIntOwner;
    bare->SetName("bare");
    source.AddProperty(bare);
    // The property itself is still created in the destination. Only the record is left out, so a
    // later read there would go to the default.
    bare->CopyValue(&source, &destination);
    EXPECT_NE(destination.FindProperty("bare"), nullptr);
    EXPECT_EQ(destination.FindValue("bare"), nullptr);

    // Copying onto a namesake leaves two properties sharing one value.
    source.FindProperty("s")->CopyValue(&source, &destination);
    // Counts by walking the indexes, because a lookup by name returns a single property and could
    // not show the duplicate. Each match adds 1.
    int named = 0;
    for (int k = 0; k < destination.GetPropertyCount(); ++k)
        named += destination.GetPropertyAt(k)->GetName() == "s";
    EXPECT_EQ(named, 2);
    EXPECT_EQ(proObject::GetValue("s", &destination), "text");
    destination.RemoveObserver(&observer, 0);
}

// The value starts at 9 and ends at 5. A value missing from the stream therefore resets the
// property and doesn't keep what the object held before reading.
TEST(ReflectOwnerProperty, ReadingAStreamWithoutTheValueSetsTheDefault)
{
    proObject object;
    auto* property = static_cast<proPropertyIntOwner*>(proObject::AddIntProperty(&object, "n", 9));
    property->SetAnnotations("Default|5");
    mvtest::TextReader reader; // serves nothing
    object.Read(&reader);
    EXPECT_EQ(property->GetValue(&object), 5);
}

// The record belongs to the object and is keyed by name, not by the property that wrote it. Thus b
// reads the 4 that a stored.
TEST(ReflectOwnerProperty, TwoOwnerPropertiesOfOneNameShareOneValue)
{
    proObject object;
    proPropertyIntOwner a, b;
    a.SetName("n");
    b.SetName("n");
    a.SetValue(&object, 4);
    EXPECT_EQ(b.GetValue(&object), 4);
    // A record of another type under the name is neither read nor replaced.
    proPropertyStringOwner s;
    // The string property meets the int record under "n". Its read gives an empty string, its
    // write has no effect on that record, and a still reads 4.
    s.SetName("n");
    EXPECT_EQ(s.GetValue(&object), "");
    s.SetValue(&object, "x");
    EXPECT_EQ(a.GetValue(&object), 4);
}

// The scalar types parse differently. Int takes leading blanks and stops at the first non-digit.
// Float gives 0 for a leading blank, a plus sign, an exponent or "12abc", yet reads "1.5x" as 1.5.
// Bool needs text starting with "true" in either case, so "1" and "yes" are false.
TEST(ReflectScalarText, FromStringCases)
{
    proObject object;
    proPropertyIntOwner i;
    proPropertyUintOwner u;
    proPropertyFloatOwner f;
    proPropertyBoolOwner b;
    i.SetName("i");
    u.SetName("u");
    f.SetName("f");
    b.SetName("b");
    struct Case {
        proProperty* property;
        const char* text;
        const char* expected;
    } cases[] = {
        {&i, "12abc", "12"},       {&i, " 42", "42"},          {&i, "abc", "0"},
        {&i, "-5", "-5"},          {&u, "-1", "-1"},           {&u, "4294967295", "-1"},
        {&f, "2.5", "2.5000000"},  {&f, ".5", "0.5000000"},    {&f, "-3", "-3.0000000"},
        {&f, "12abc", "0.0000000"}, {&f, "1e5", "0.0000000"},  {&f, "+3", "0.0000000"},
        {&f, " 3", "0.0000000"},   {&f, "1.5x", "1.5000000"},  {&b, "TRUE", "true"},
        {&b, "true!", "true"},     {&b, "trueish", "true"},    {&b, "1", "false"},
        {&b, "yes", "false"},      {&b, "", "false"},
    };
    // Cases for one property overwrite the same record, so their order tests something: "abc"
    // comes after " 42" and must give 0, which shows that unreadable text stores zero and doesn't
    // keep the old value.
    for (const Case& c : cases) {
        c.property->FromString(&object, c.text);
        EXPECT_EQ(c.property->ToString(&object), c.expected) << c.property->GetName() << " " << c.text;
    }
    // Unsigned values are printed as signed text, so the table shows "-1". The stored number is
    // the wrapped one, 2^32 - 1.
    u.FromString(&object, "-1");
    EXPECT_EQ(u.GetValue(&object), 4294967295u);
}

// FromString leaves the stored value alone, and ToString returns a fixed message in place of the
// value. Code that goes through text would lose a wide string, although the type is reported as
// DT_string like a narrow one.
TEST(ReflectScalarText, WideStringOwnerHasNoTextForm)
{
    proObject object;
    proPropertyWstringOwner w;
    w.SetName("w");
    w.SetValue(&object, L"wide");
    w.FromString(&object, "ignored");
    EXPECT_EQ(w.GetValue(&object), L"wide");
    EXPECT_EQ(w.ToString(&object), "Wstring is not convertible to string");
    EXPECT_EQ(w.GetDataType(), DT_string);
}

// The value lives in the C++ member, so a write through the property shows up directly in
// object.number and still sends one event to the object's observers.
TEST(ReflectDeclaredProperty, ReadsAndWritesTheMemberAndNotifies)
{
    proTestAll object;
    RecordingObserver observer;
    object.AddObserver(&observer, 0);
    auto* number = dynamic_cast<proPropertyInt*>(object.FindProperty("Number"));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->GetValue(&object), 7711);
    number->SetValue(&object, 44);
    EXPECT_EQ(object.number, 44);
    ASSERT_EQ(observer.events.size(), 1u);
    EXPECT_EQ(observer.events[0].name, "Number");
    EXPECT_TRUE(number->IsNative());
    EXPECT_EQ(number->GetOwner(), proTestAll::StaticClass());
    // A declared property has a class of its own, named after the owning class and the member, and
    // derived from the Native class for its type.
    EXPECT_EQ(number->GetClass()->GetName(), "Property_proTestAll_NumberRef");
    EXPECT_EQ(number->GetClass()->GetParent()->GetName(), "proPropertyIntNative");
    object.RemoveObserver(&observer, 0);

    // Every property object shows its own Name and IsNative.
    EXPECT_EQ(proObject::GetValue("Name", number), "Number");
    EXPECT_EQ(proObject::GetValue("IsNative", number), "true");
    proPropertyIntOwner dynamic;
    // The arguments run value, name, object. Writing the Name property this way really renames the
    // property, as GetName shows.
    proObject::SetValue("renamed", "Name", &dynamic);
    EXPECT_EQ(dynamic.GetName(), "renamed");
    EXPECT_EQ(proObject::GetValue("IsNative", &dynamic), "false");
}

TEST(ReflectDeclaredProperty, DataTypesOfEveryKind)
{
    struct Case {
        const char* name;
        int type;
    } cases[] = {{"Number", DT_int}, {"Size", DT_uint},  {"Ratio", DT_float},  {"Name", DT_string},
                 {"Flag", DT_bool},  {"Level", DT_enum}, {"Object", DT_object}};
    for (const Case& c : cases)
        EXPECT_EQ(ClassProperty(c.name)->GetDataType(), c.type) << c.name;
    proPropertyBitfieldOwner bits;
    EXPECT_EQ(bits.GetDataType(), DT_bitfield);
}

std::string AnnotationText(proProperty* property, const char* key)
{
    proProperty* annotation = property->FindProperty(key);
    return annotation ? annotation->ToString(property) : "<none>";
}

TEST(ReflectAnnotations, DeclaredAnnotationsAreApplied)
{
    proProperty* number = ClassProperty("Number");
    EXPECT_EQ(AnnotationText(number, "Min"), "0");
    EXPECT_EQ(AnnotationText(number, "Max"), "10");
    EXPECT_TRUE(ClassProperty("Flag")->IsReadonly());
    EXPECT_TRUE(ClassProperty("Hidden")->IsTransient());
    EXPECT_EQ(AnnotationText(ClassProperty("Object"), "ObjectType"), "proObject");
    EXPECT_EQ(AnnotationText(ClassProperty("Size"), "ObjectType"), "<none>");
    auto* ratio = dynamic_cast<proPropertyFloat*>(ClassProperty("Ratio"));
    // The Default annotation and GetDefaultValue show the same number, the annotation as text with
    // seven decimals.
    EXPECT_EQ(ratio->GetDefaultValue(), 0.25f);
    EXPECT_EQ(AnnotationText(ratio, "Default"), "0.2500000");
}

// Text is split at "|" into key and value pairs, after surrounding quotes are dropped. The flags
// need the exact spelling: "ReadOnly|true" is stored as an annotation but leaves IsReadonly false.
// Transient is read as a bool, so "yes" becomes false. On a repeated Readonly the first value
// stays.
TEST(ReflectAnnotations, TextCases)
{
    struct Case {
        const char* text;
        const char* key;
        const char* expected;
        bool readonly;
        bool transient;
    } cases[] = {
        {"NULL", "NULL", "<none>", false, false},
        {"Readonly|true", "Readonly", "true", true, false},
        {"ReadOnly|true", "ReadOnly", "true", false, false},
        {"Transient|TRUE", "Transient", "true", false, true},
        {"Transient|yes", "Transient", "false", false, false},
        {"transient|true", "transient", "true", false, false},
        {"Visible|false|ReadOnly", "Visible", "false", false, false},
        {"\"Filter|*.dds|Editable|true\"", "Filter", "*.dds", false, false},
        {"Readonly|true|Readonly|false", "Readonly", "true", true, false},
    };
    for (const Case& c : cases) {
        proPropertyIntOwner property;
        ReportCapture capture;
        property.SetAnnotations(c.text);
        EXPECT_EQ(AnnotationText(&property, c.key), c.expected) << c.text;
        EXPECT_EQ(property.IsReadonly(), c.readonly) << c.text;
        EXPECT_EQ(property.IsTransient(), c.transient) << c.text;
    }
    // Visible and false form a pair, and the trailing "ReadOnly" has no value, so it is dropped
    // and adds no property.
    proPropertyIntOwner threePieces;
    threePieces.SetAnnotations("Visible|false|ReadOnly");
    EXPECT_EQ(threePieces.GetPropertyCount(), 3);   // Name, IsNative, Visible
}

// What a repeat does depends on the key: for IsUnique the later value wins with one report, while
// Min keeps its first value.
TEST(ReflectAnnotations, RepeatsAndCollisions)
{
    proPropertyStringOwner property;
    ReportCapture capture;
    property.SetAnnotations("IsUnique|true|IsUnique|false");
    EXPECT_EQ(AnnotationText(&property, "IsUnique"), "false");
    EXPECT_EQ(capture.Count("Duplicate annotation IsUnique for proPropertyStringOwner"), 1);
    EXPECT_EQ(capture.reports.size(), 1u);

    // A key naming a declared property: warning, refusal, error; nothing added.
    capture.reports.clear();
    // The count before the call already includes the built-in properties, so the check compares
    // against it and not against zero.
    int before = property.GetPropertyCount();
    property.AddAnnotation("Name", "x");
    EXPECT_EQ(property.GetPropertyCount(), before);
    ASSERT_EQ(capture.reports.size(), 3u);
    EXPECT_EQ(capture.reports[1].message, "Cannot remove native property <Name>");

    // A second "Min" is refused; a second "Default" still sets the default.
    proPropertyIntOwner limits;
    capture.reports.clear();
    limits.SetAnnotations("Min|1|Min|2|Default|3|Default|4");
    EXPECT_EQ(AnnotationText(&limits, "Min"), "1");
    EXPECT_EQ(limits.GetDefaultValue(), 4);
    EXPECT_EQ(capture.reports.size(), 2u);

    // "Min" and "Max" are only stored; "Default" is native and stays.
    proObject object;
    limits.SetName("n");
    // A second SetAnnotations call adds to the earlier ones. Default, set by the first call, is
    // still found below.
    limits.SetAnnotations("Max|10");
    limits.SetValue(&object, 1000);
    EXPECT_EQ(limits.GetValue(&object), 1000);
    EXPECT_FALSE(limits.RemoveProperty(limits.FindProperty("Default")));
    EXPECT_TRUE(limits.RemoveProperty(limits.FindProperty("Max")));

    // For a wide string the annotation is kept as ordinary text and is not converted, so the
    // default value stays empty.
    proPropertyWstringOwner wide;
    wide.SetAnnotations("Default|x");
    EXPECT_EQ(wide.GetDefaultValue(), L"");
    EXPECT_EQ(AnnotationText(&wide, "Default"), "x");
}

// This annotation is a Native property whose storage is the default value of the property it hangs
// on. Writing "9" through it changes GetDefaultValue, and observers of the annotated property are
// told under the name "Default".
TEST(ReflectAnnotations, DefaultAnnotationReadsAndWritesTheDefault)
{
    proPropertyUintOwner property;
    property.SetAnnotations("Default|7");
    proProperty* annotation = property.FindProperty("Default");
    ASSERT_NE(annotation, nullptr);
    EXPECT_TRUE(annotation->IsNative());
    EXPECT_EQ(annotation->GetClass(), proPropertyUintNative::StaticClass());
    RecordingObserver observer;
    property.AddObserver(&observer, 0);
    annotation->FromString(&property, "9");
    EXPECT_EQ(property.GetDefaultValue(), 9u);
    EXPECT_EQ(observer.events.back().name, "Default");
    property.RemoveObserver(&observer, 0);

    proPropertyEnumOwner level;
    level.ParseEnumValues("Object,0,World,1");
    // The default text is taken as a number, even with a name table in place. "World" has no
    // digits, so the default is 0 and not World's 1.
    level.SetAnnotations("Default|World");
    EXPECT_EQ(level.GetDefaultValue(), 0u);
}

// A format must hold exactly one complete conversion that suits the value; anything else gives the
// BADFORMAT text. Numbers are converted to what the conversion expects, so 2.5 under "%d" prints
// 2, while strings accept a width but no precision.
TEST(ReflectDisplayFormats, Cases)
{
    proObject object;
    proPropertyIntOwner i;
    proPropertyUintOwner u;
    proPropertyFloatOwner f;
    proPropertyBoolOwner b;
    proPropertyStringOwner s;
    proPropertyWstringOwner w;
    proPropertyEnumOwner e;
    proPropertyBitfieldOwner bits;
    i.SetValue(&object, 7);
    u.SetName("u");
    // Larger than a signed int can hold, so "%u" and "%x" would show a wrong conversion:
    // 4000000000 is ee6b2800 in hex.
    u.SetValue(&object, 4000000000u);
    f.SetName("f");
    f.SetValue(&object, 2.5f);
    b.SetName("b");
    b.SetValue(&object, true);
    s.SetName("s");
    s.SetValue(&object, "abc");
    w.SetName("w");
    w.SetValue(&object, L"wide");
    e.SetName("e");
    e.SetValue(&object, 3);
    bits.SetName("bits");
    bits.SetValue(&object, 9);
    struct Case {
        proProperty* property;
        const char* format;
        const char* expected;
    } cases[] = {
        {&i, "Count=%d", "Count=7"},
        {&i, "%s", "##BADFORMAT##"},
        {&i, "%d of %d", "##BADFORMAT##"},
        {&i, "plain", "##BADFORMAT##"},
        {&i, "100%", "##BADFORMAT##"},
        {&i, "%-d", "##BADFORMAT##"},
        {&i, "%05d", "00007"},
        {&i, "%.2f", "7.00"},           // converted to the conversion's type
        {&u, "%u", "4000000000"},
        {&u, "%x", "ee6b2800"},
        {&f, "%.1f", "2.5"},
        {&f, "%d", "2"},
        {&b, "%d", "1"},
        {&s, "[%10s]", "[       abc]"},
        {&s, "[%.3s]", "##BADFORMAT##"},
        {&s, "%d", "##BADFORMAT##"},
        {&w, "<%s>", "<wide>"},
        {&e, "%s", "3"},
        {&bits, "%u", "9"},
        {&bits, "%s", "##BADFORMAT##"},
        {&i, "%99999999999d", nullptr},   // width capped: no overrun, no hang
    };
    for (const Case& c : cases) {
        // Removes the Display annotation left by the previous case, since several cases share one
        // property and a leftover format could be used in place of the new one.
        c.property->RemoveAllProperties();
        c.property->AddAnnotation("Display", c.format);
        std::string text = c.property->GetDisplayText(&object);
        // A null expectation marks the case where only the length limit is checked. It also keeps
        // the null pointer out of the string comparison.
        if (c.expected)
            EXPECT_EQ(text, c.expected) << c.format;
        else
            EXPECT_LE(text.size(), 1023u);
        // The inline text does not fall back to the Display format, so it stays empty whatever the
        // format is.
        EXPECT_EQ(c.property->GetDisplayInlineText(&object), "") << c.format;
    }
    // Without a Display annotation the result is empty, not the BADFORMAT text.
    proPropertyIntOwner none;
    EXPECT_EQ(none.GetDisplayText(&object), "");
}

// Names come back sorted, not in declared order. Empty pieces are skipped, a name without a value
// is dropped, and the first of two equal names wins. Blanks are kept, so " B" sorts before "A". A
// value of -1 wraps to 4294967295.
TEST(ReflectEnumeration, ParsingAndNames)
{
    struct Case {
        const char* text;
        std::vector<std::string> names;
        std::vector<unsigned int> values;
    } cases[] = {
        {"\"Object,0,World,1,Hybrid,2\"", {"Hybrid", "Object", "World"}, {2, 0, 1}},
        {"A,1,B", {"A"}, {1}},
        {"A,,1", {"A"}, {1}},
        {"A,1, B,2", {" B", "A"}, {2, 1}},
        {"A,1,A,2", {"A"}, {1}},
        {"N,-1", {"N"}, {4294967295u}},
        {"\"High (Use conservatively),2\"", {"High (Use conservatively)"}, {2}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        proPropertyEnumOwner e;
        e.ParseEnumValues(c.text);
        std::vector<std::string> names;
        e.GetNames(names);
        EXPECT_EQ(names, c.names) << c.text;
        // Bounded by both lists, so a wrong name count is reported above without indexing past the
        // shorter one.
        for (size_t k = 0; k < names.size() && k < c.values.size(); ++k)
            EXPECT_EQ(e.ValueOf(names[k].c_str()), c.values[k]) << c.text;
    }
    proPropertyEnumOwner e;
    e.ParseEnumValues("\"Object,0,World,1,Hybrid,2,Alias,1\"");
    // World and Alias both have value 1. Alias sorts first, so it is returned although World was
    // declared earlier.
    EXPECT_EQ(e.NameOf(1), "Alias");
    EXPECT_EQ(e.NameOf(7), "no found");
    // An unknown name gives 0, which is also the value of Object, so the result alone can't tell
    // the two apart.
    EXPECT_EQ(e.ValueOf("nothing"), 0u);
    // GetNamesByValue appends to the list it is given. The new names are ordered by value: Object
    // 0, then Alias and World with 1, then Hybrid 2.
    std::vector<std::string> byValue = {"kept"};
    e.GetNamesByValue(byValue);
        // Texts not in the table are passed over when placing a name.
    EXPECT_EQ(byValue, (std::vector<std::string>{"kept", "Object", "Alias", "World", "Hybrid"}));
}

// The Native form tries the text as a name, with case significant, and otherwise as a number. So
// "medium" gives 0, shown as Low, and "5" is stored even though no name has that value.
TEST(ReflectEnumeration, NativeTakesNamesOwnerTakesNumbers)
{
    proTestAll object;
    proProperty* level = object.FindProperty("Level");
    RecordingObserver observer;
    object.AddObserver(&observer, 0);
    struct Case {
        const char* text;
        unsigned int value;
        const char* shown;
    } cases[] = {{"Medium", 1, "Medium"}, {"medium", 0, "Low"}, {"5", 5, "no found"},
                 {"High (Use conservatively)", 2, "High (Use conservatively)"}};
    for (const Case& c : cases) {
        // Cleared for each case, so that the size check below counts the events of one write.
        observer.events.clear();
        level->FromString(&object, c.text);
        EXPECT_EQ(object.level, c.value) << c.text;
        EXPECT_EQ(level->ToString(&object), c.shown) << c.text;
        // One notice of the change, under the property's name.
        ASSERT_EQ(observer.events.size(), 1u) << c.text;
        EXPECT_EQ(observer.events[0].name, "Level") << c.text;
    }
    object.RemoveObserver(&observer, 0);

    proObject holder;
    proPropertyEnumOwner owner;
    owner.SetName("e");
    owner.ParseEnumValues("Object,0,World,1");
    owner.FromString(&holder, "World");
    EXPECT_EQ(owner.GetValue(&holder), 0u);
    // This is the call that uses the name table. FromString on the same property took "World" as a
    // number and stored 0.
    owner.SetValueByName(&holder, "World");
    EXPECT_EQ(owner.ToString(&holder), "1");
    EXPECT_FLOAT_EQ(proGetValueAsFloat(&owner, &holder), 1.0f);
    EXPECT_EQ(proGetValueAsString(&owner, &holder), "1");
}

// The table gives bit positions, not masks. A is bit 0 and B is bit 3, so "A|B" is 1 + 8 = 9.
// Position 33 wraps to bit 1, giving 2. Unknown names and empty pieces add nothing, and set bits
// without a name are left out of NamesOf.
TEST(ReflectBitfield, MasksAndNames)
{
    proPropertyBitfieldOwner bits;
    bits.ParseBitNames("A,0,B,3,Wrap,33");
    EXPECT_EQ(bits.MaskOf("A|B|Z"), 9u);
    EXPECT_EQ(bits.MaskOf("Wrap"), 2u);
    EXPECT_EQ(bits.MaskOf("||"), 0u);
    struct Case {
        unsigned int value;
        const char* names;
    } cases[] = {{9, "A|B"}, {0, ""}, {4, ""}, {0xFFFFFFFF, "A|B|Wrap"}};
    for (const Case& c : cases)
        EXPECT_EQ(bits.NamesOf(c.value), c.names) << c.value;
    bits.ParseBitNames("C,1");   // replaces the table
    EXPECT_EQ(bits.MaskOf("A|C"), 2u);

    proObject holder;
    RecordingObserver observer;
    holder.AddObserver(&observer, 0);
    bits.SetName("bits");
    bits.SetValueByNames(&holder, "C");
    EXPECT_EQ(bits.ToString(&holder), "2");
    // One call by names sends two events here, unlike the single event that the Native enum sends
    // for FromString.
    EXPECT_EQ(observer.events.size(), 2u);
    holder.RemoveObserver(&observer, 0);
}

// The text of an object property is the class name of the object it holds, or "null". It can't be
// turned back into an object, so FromString leaves the pointer as it was.
TEST(ReflectObjectProperty, TextAndRecords)
{
    proTestAll object;
    proProperty* native = object.FindProperty("Object");
    EXPECT_EQ(native->ToString(&object), "null");
    object.object = new proTestB;
    EXPECT_EQ(native->ToString(&object), "proTestB");
    native->FromString(&object, "proTestA");
    EXPECT_EQ(native->ToString(&object), "proTestB");

    // Replacing an owned record's object frees the old one; a referenced
    // record leaves it alone.
    proObject holder;
    auto* first = new proTestTracked;
    auto* second = new proTestTracked;
    proTestTracked outside;
    // The counter is static and other tests may have raised it, so the checks compare against this
    // starting value.
    int before = proTestTracked::destroyed;
    proPropertyObjectOwner owned(false);
    owned.SetName("owned");
    owned.SetValue(&holder, first);
    // Storing the same object again must not free it, or the record would be left with a dangling
    // pointer.
    owned.SetValue(&holder, first);
    EXPECT_EQ(proTestTracked::destroyed, before);
    owned.SetValue(&holder, second);
    EXPECT_EQ(proTestTracked::destroyed, before + 1);
    EXPECT_FALSE(owned.IsReference(&holder));

    // Built without an argument, the property makes reference records; false, as used above, makes
    // owned ones.
    proPropertyObjectOwner referenced;
    referenced.SetName("ref");
    referenced.SetValue(&holder, &outside);
    EXPECT_TRUE(referenced.IsReference(&holder));
    // The object here is a local variable, so freeing it through the record would be invalid. The
    // unchanged count shows that clearing a reference leaves it alive.
    referenced.SetValue(&holder, nullptr);
    EXPECT_EQ(proTestTracked::destroyed, before + 1);
    EXPECT_EQ(referenced.ToString(&holder), "null");
}

// A property with no object is still copied as a property holding none. If the destination already
// has a child of that name, the copy is reported and refused, even when the source has nothing to
// give, and the existing child stays.
TEST(ReflectObjectProperty, CopyValueCollisionAndNone)
{
    proObject source, destination;
    source.AddChild(nullptr, "empty", false);
    source.FindProperty("empty")->CopyValue(&source, &destination);
    ASSERT_NE(destination.FindProperty("empty"), nullptr);
    EXPECT_EQ(proGetValueAsObject(destination.FindProperty("empty"), &destination), nullptr);

    auto* kept = new proObject;
    proObject other;
    other.AddChild(kept, "empty", false);
    ReportCapture capture;
    source.FindProperty("empty")->CopyValue(&source, &other);
    EXPECT_EQ(capture.Count("property name collision when attempting to clone a child"), 1);
    EXPECT_EQ(proGetValueAsObject(other.FindProperty("empty"), &other), kept);

    // The Native form copies only into an object that has the property.
    proTestAll full;
    full.object = new proObject;
    proObject plain;
    capture.reports.clear();
    full.FindProperty("Object")->CopyValue(&full, &plain);
    ASSERT_EQ(capture.reports.size(), 1u);
    EXPECT_EQ(capture.reports[0].message, "no native proprety to clone to");
    EXPECT_EQ(capture.reports[0].file, "properties/proPropertyNative");
}

// A reader that answers for object values alone; the other overloads leave their output as it was.
// With give unset the object overload does the same, which acts as a stream without the value.
class FlagReader : public proObjectReader {
public:
    proObject* ReadObject(bool& isReference) override { return nullptr; }
    proProperty* ReadDynamicProperty(proObject* owner) override { return nullptr; }
    int BeginObject(const char*, int&) override { return 0; }
    void GetPropValue(const char*, proObject*& value, bool& isReference) override
    {
        if (give) {
            value = give;
            isReference = giveReference;
        }
    }
    void GetPropValue(const char*, unsigned int&) override {}
    void GetPropValue(const char*, float&) override {}
    void GetPropValue(const char*, std::wstring&) override {}
    void GetPropValue(const char*, std::string&) override {}
    void GetPropValue(const char*, bool&) override {}
    void GetPropValue(const char*, int&) override {}
    proObject* give = nullptr;
    bool giveReference = false;
};

// The property starts out as owning, and the read overrides that: the flag from the stream reaches
// both the record and the property. It matters because shared is a local that the holder must not
// free.
TEST(ReflectObjectProperty, ReadSetsTheReferenceFlag)
{
    proObject holder;
    proTestTracked shared;
    proPropertyObjectOwner property(false);
    property.SetName("p");
    FlagReader reader;
    reader.give = &shared;
    reader.giveReference = true;
    property.Read(&reader, &holder);
    EXPECT_EQ(property.GetValue(&holder), &shared);
    EXPECT_TRUE(property.IsReference(&holder));
    EXPECT_TRUE(property.GetReferenceFlag());

    // Nothing stored: none, and the flag the property had.
    FlagReader empty;
    // The flag is still true from the first read, not the false given to the constructor, so the
    // missing value clears the pointer and nothing else.
    property.Read(&empty, &holder);
    EXPECT_EQ(property.GetValue(&holder), nullptr);
    EXPECT_TRUE(property.IsReference(&holder));
}

} // namespace
