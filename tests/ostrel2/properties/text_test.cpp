// Text conversions: float text, scalars, lists, typed reading and setting,
// paths, the tokenizer and the pair splitter.
#include "fixtures.h"

#include "ostrel2/properties/proStringUtils.h"
#include "ostrel2/properties/utlTokenizer.h"
#include "ostrel2/util/utlHash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace
{

TEST(ReflectFloatText, SevenTruncatedDigitsAtLimit32)
{
    // Digits are cut off, not rounded: the float nearest to 0.7 lies just below it, so the text is
    // 0.6999999. 2147483520 is the largest float below 2^31, and negative zero loses its sign.
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {1.5f, "1.5000000"},     {-2.25f, "-2.2500000"},  {0.0f, "0.0000000"},
        {100.0f, "100.0000000"}, {0.1f, "0.1000000"},     {0.7f, "0.6999999"},
        {-0.5f, "-0.5000000"},   {0.55113f, "0.5511299"}, {2147483520.0f, "2147483520.0000000"},
        {-0.0f, "0.0000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proStringFromFloat(c.value), c.text) << c.value;
}

TEST(ReflectFloatText, LimitLeavesRoomForAFractionDigitOrGivesNothing)
{
    // The limit counts integer digits, the point and the fraction, but not the minus sign. 123.5
    // needs 3 + 1 + 1 = 5, so limit 4 gives empty text, and -123.5 still fits in 5. A larger limit
    // does not add digits beyond the seventh decimal.
    struct Case {
        float value;
        int limit;
        const char* text;
    } cases[] = {
        {123.5f, 4, ""},         {123.5f, 5, "123.5"},  {-123.5f, 5, "-123.5"},
        {1.25f, 3, "1.2"},       {12345.0f, 4, ""},     {0.5f, 16, "0.5000000"},
    };
    for (const Case& c : cases) {
        char buffer[40];
        EXPECT_STREQ(stoFloatToString(buffer, c.value, c.limit), c.text) << c.value << " " << c.limit;
    }
}

TEST(ReflectFloatText, ValuesBeyondTheIntegerRangeStillReadBack)
{
    // From 2^31 upwards the integer part no longer fits a signed 32-bit int. The exact text is
    // left open here; it only has to read back as the same float, up to the largest finite value.
    const float cases[] = {2147483648.0f, 3.0e9f, -4.5e12f, 1.0e20f, 3.4028235e38f, -3.4028235e38f};
    for (float value : cases) {
        std::string text = proStringFromFloat(value);
        EXPECT_FALSE(text.empty()) << value;
        EXPECT_EQ(stoStringToFloat(text.c_str()), value) << text;
        // Room for 16 counted characters, a minus sign that is not counted, and the terminator.
        char narrow[18];
        std::string math = stoFloatToString(narrow, value, 16);
        EXPECT_FALSE(math.empty()) << value;
        // The limit of 16 plus one for the sign.
        EXPECT_LE(math.size(), 17u);
        EXPECT_EQ(stoStringToFloat(math.c_str()), value) << math;
    }
}

TEST(ReflectFloatText, NonFiniteValuesAreWrittenAsZeroAndReported)
{
    ReportCapture capture;
    EXPECT_EQ(proStringFromFloat(std::numeric_limits<float>::quiet_NaN()), "0.0000000");
    EXPECT_EQ(proStringFromFloat(std::numeric_limits<float>::infinity()), "0.0000000");
    EXPECT_EQ(proStringFromFloat(-std::numeric_limits<float>::infinity()), "0.0000000");
    // One report for each of the three conversions above, so the replacement by zero is not
    // silent.
    EXPECT_EQ(capture.reports.size(), 3u);
}

TEST(ReflectFloatText, ParseCases)
{
    // A number without a point must end cleanly, so 12abc and 1e5 give 0. Once a point is present,
    // what follows the readable part is ignored, as in 1.5x. An exponent counts only after a
    // fraction digit: 1.5e2 is 150, but 1.e2 is 1. A leading plus or space gives 0.
    struct Case {
        const char* text;
        float value;
    } cases[] = {
        {"2.5", 2.5f},   {".5", 0.5f},      {"-3", -3.0f},   {"1.5x", 1.5f}, {"12abc", 0.0f},
        {"1e5", 0.0f},   {"+3", 0.0f},      {" 3", 0.0f},    {"", 0.0f},     {"-", 0.0f},
        {"0.6999999", 0.6999999f},          {"3.", 3.0f},    {"1.5e2", 150.0f},
        {"1.e2", 1.0f},  {"-2.25", -2.25f}, {"1.5e", 1.5f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stoStringToFloat(c.text), c.value) << c.text;
    EXPECT_EQ(stoStringToFloat(nullptr), 0.0f);
}

TEST(ReflectScalarText, NarrowAndWide)
{
    EXPECT_EQ(proStringFromInt(-5), "-5");
    // The single-value form prints the bits as a signed number, so 4294967295 becomes -1. The list
    // form below prints the same value unsigned.
    EXPECT_EQ(proStringFromUint(4294967295u), "-1");
    EXPECT_EQ(proStringFromBool(true), "true");
    EXPECT_EQ(proStringFromBool(false), "false");
    EXPECT_EQ(proWStringFromInt(-5), L"-5");
    EXPECT_EQ(proWStringFromUint(4294967295u), L"-1");
    EXPECT_EQ(proWStringFromBool(false), L"false");
    // The wide form rounds to six decimals, while the narrow form cuts off after seven and gives
    // 0.6999999 for the same value.
    EXPECT_EQ(proWStringFromFloat(0.7f), L"0.700000");
}

TEST(ReflectListText, ToText)
{
    const int ints[] = {1, 2, 3};
    EXPECT_EQ(proStringFromIntArray(3, ints), "1, 2, 3");
    EXPECT_EQ(proStringFromIntArray(1, ints), "1");
    // A count of zero gives empty text, without any separator.
    EXPECT_EQ(proStringFromIntArray(0, ints), "");
    const unsigned int uints[] = {4294967295u, 0};
    EXPECT_EQ(proStringFromUintArray(2, uints), "4294967295, 0");
    const float floats[] = {0.5f, -1.25f};
    // List elements have six decimals, unlike the seven of proStringFromFloat, so the two texts
    // cannot be compared directly.
    EXPECT_EQ(proStringFromFloatArray(2, floats), "0.500000, -1.250000");
    const bool bools[] = {true, false};
    EXPECT_EQ(proStringFromBoolArray(2, bools), "true, false");
    EXPECT_EQ(proWStringFromIntArray(3, ints), L"1, 2, 3");
    EXPECT_EQ(proWStringFromBoolArray(2, bools), L"true, false");
    EXPECT_EQ(proWStringFromFloatArray(1, floats), L"0.500000");
    EXPECT_EQ(proWStringFromUintArray(1, uints), L"4294967295");
}

TEST(ReflectListText, FromText)
{
    // Only runs of digits are read, and every other character merely ends a run. "-1, 2" therefore
    // gives 1 and 2 without the sign, "a1b,,c2" gives 1 and 2, and a trailing comma adds no
    // element.
    struct IntCase {
        const char* text;
        std::vector<int> values;
    } ints[] = {{"-1, 2", {1, 2}}, {"1,2,3", {1, 2, 3}}, {"x", {}}, {"7,", {7}}, {"a1b,,c2", {1, 2}}, {"", {}}};
    for (const IntCase& c : ints) {
        std::vector<int> narrow, wide;
        proStringToIntArray(c.text, narrow);
        // Each char is widened on its own, which is enough here because the texts are plain ASCII.
        std::wstring w(c.text, c.text + strlen(c.text));
        proStringToIntArray(w.c_str(), wide);
        EXPECT_EQ(narrow, c.values) << c.text;
        EXPECT_EQ(wide, c.values) << c.text;
    }
    std::vector<float> floats;
    proStringToFloatArray("-1.5, 2.25", floats);
    // The point belongs to the number but the minus sign does not, so -1.5 comes back as 1.5.
    EXPECT_EQ(floats, (std::vector<float>{1.5f, 2.25f}));
    // The starting 9 shows that parsed values are appended; a caller that wants only the new ones
    // must clear the vector first.
    std::vector<unsigned int> uints = {9};
    proStringToUintArray("3, 4", uints);
    EXPECT_EQ(uints, (std::vector<unsigned int>{9, 3, 4}));

    // Case does not matter, and a word other than true counts as false, so "yes" adds an entry. A
    // piece made of digits adds none: "1, true" yields a single value.
    struct BoolCase {
        const char* text;
        std::vector<bool> bits;
    } bools[] = {{"true, false, TRUE", {true, false, true}}, {"1, true", {true}}, {"", {}}, {"yes,True", {false, true}}};
    for (const BoolCase& c : bools) {
        std::vector<bool> bits;
        proStringToBoolArray(c.text, bits);
        EXPECT_EQ(bits, c.bits) << c.text;
    }
    const bool written[] = {false, true, true};
    std::vector<bool> back;
    // The text written for a bool list must be readable by the matching parser, with order and
    // count intact.
    proStringToBoolArray(proStringFromBoolArray(3, written).c_str(), back);
    EXPECT_EQ(back, (std::vector<bool>{false, true, true}));
}

TEST(ReflectTokenizer, Cases)
{
    // Separators are dropped, kept delimiters become tokens of their own, and ignored characters
    // are left out but still end a token: "a b| c" gives a, b and c. Empty pieces between
    // separators produce no token, and spaces survive unless they are listed as ignored.
    struct Case {
        const char* separators;
        const char* kept;
        const char* ignored;
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"|", "", "", "a||b|", {"a", "b"}},
        {"|", "=", "", "k=v|x", {"k", "=", "v", "x"}},
        {"|", "", " ", "a b| c", {"a", "b", "c"}},
        {"|", "", "", " a |b", {" a ", "b"}},
        {"", "", "", "", {}},
    };
    for (const Case& c : cases) {
        utlTokenizer t;
        t.SetSeparators(c.separators);
        t.SetKeptDelimiters(c.kept);
        t.SetIgnoredCharacters(c.ignored);
        t.Tokenize(c.text);
        std::vector<std::string> tokens;
        // A null pointer marks the end, so an empty text leaves the loop without a single pass.
        while (const std::string* token = t.GetNextToken())
            tokens.push_back(*token);
        EXPECT_EQ(tokens, c.tokens) << c.text;
        // Reading moves only the cursor, so the count is still complete after the loop.
        EXPECT_EQ(t.GetTokenCount(), static_cast<int>(c.tokens.size()));
    }
}

TEST(ReflectTokenizer, CursorOperations)
{
    utlTokenizer t;
    t.SetSeparators("|");
    t.Tokenize("a|b|c");
    EXPECT_EQ(*t.GetNextToken(), "a");
    EXPECT_EQ(*t.GetNextToken(), "b");
    // This removes the token handed out last, b, and not the final one in the list. The cursor
    // steps back from 2 to 1 with it, so c comes next and is not skipped.
    t.RemoveLastToken();
    EXPECT_EQ(t.GetTokenCount(), 2);
    EXPECT_EQ(*t.GetNextToken(), "c");
    // The cursor already stands behind the last token, so the move is refused with 0 and the next
    // read gives null.
    EXPECT_EQ(t.Advance(1), 0);
    EXPECT_EQ(t.GetNextToken(), nullptr);
    // Going back three from cursor 2 is refused and leaves the cursor alone. The result 0 is
    // therefore ambiguous: it means a refusal here and position 0 on the next line.
    EXPECT_EQ(t.Retreat(3), 0);
    EXPECT_EQ(t.Retreat(2), 0);   // cursor 2 - 2 = 0 is the answer
    EXPECT_EQ(*t.GetNextToken(), "a");
    // The read above left the cursor at 1, and a move that succeeds returns the new position, 2.
    EXPECT_EQ(t.Advance(1), 2);
    t.Rewind();
    t.RemoveLastToken();          // cursor 0: nothing to take out
    EXPECT_EQ(t.GetTokenCount(), 2);
    t.Tokenize("d");              // appends
    // Two tokens were left after the removal, and the second Tokenize adds one without clearing
    // them.
    EXPECT_EQ(t.GetTokenCount(), 3);
}

TEST(ReflectSplitPairs, Cases)
{
    // Pieces are returned in pairs, so the lone B of "A,1,B" is dropped. With an opening quote,
    // reading stops at the closing one, which leaves out c and d in the third row; a missing
    // closing quote is tolerated. The word NULL, empty text and a null pointer give no pieces.
    struct Case {
        const char* text;
        const char* separators;
        std::vector<std::string> pieces;
    } cases[] = {
        {"\"Low,0,High (x),2\"", ",", {"Low", "0", "High (x)", "2"}},
        {"A,1,B", ",", {"A", "1"}},
        {"\"a|b\"|c|d", "|", {"a", "b"}},
        {"\"unterminated,1", ",", {"unterminated", "1"}},
        {"NULL", "|", {}},
        {"", "|", {}},
        {nullptr, "|", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pieces;
        proSplitPairs(c.text, pieces, c.separators);
        // Streaming a null char pointer is undefined, so the message uses a substitute text for
        // that row.
        EXPECT_EQ(pieces, c.pieces) << (c.text ? c.text : "(none)");
    }
}

// One property of each value type, used together with a single object. Googletest builds a new
// fixture for each test, so values stored by one test are not seen by the other.
class ReflectTypedConversions : public testing::Test {
protected:
    void SetUp() override
    {
        i.SetName("i");
        u.SetName("u");
        f.SetName("f");
        b.SetName("b");
        s.SetName("s");
        w.SetName("w");
        e.SetName("e");
        o.SetName("o");
        bits.SetName("bits");
    }
    // Declared first and therefore destroyed last, so the object outlives the properties used with
    // it.
    proObject object;
    proPropertyIntOwner i;
    proPropertyUintOwner u;
    proPropertyFloatOwner f;
    proPropertyBoolOwner b;
    proPropertyStringOwner s;
    proPropertyWstringOwner w;
    proPropertyEnumOwner e;
    proPropertyObjectOwner o;
    proPropertyBitfieldOwner bits;
};

TEST_F(ReflectTypedConversions, Reading)
{
    f.SetValue(&object, -2.7f);
    s.SetValue(&object, "42abc");
    w.SetValue(&object, L"17");
    e.SetValue(&object, 3);
    b.SetValue(&object, true);
    // Conversion to int drops the fraction towards zero, so -2.7 gives -2 and not -3. From text
    // only the leading number is taken: "42abc" gives 42.
    EXPECT_EQ(proGetValueAsInt(&f, &object), -2);
    EXPECT_EQ(proGetValueAsInt(&s, &object), 42);
    EXPECT_EQ(proGetValueAsInt(&w, &object), 17);
    EXPECT_EQ(proGetValueAsInt(&b, &object), 1);
    EXPECT_EQ(proGetValueAsUint(&e, &object), 3u);
    EXPECT_EQ(proGetValueAsFloat(&e, &object), 3.0f);
    EXPECT_EQ(proGetValueAsFloat(&w, &object), 17.0f);
    EXPECT_EQ(proGetValueAsFloat(&u, &object), 0.0f);
    EXPECT_TRUE(proGetValueAsBool(&f, &object));
    // Text is true only when it spells the word, so "42abc" is false although it reads as a
    // nonzero int.
    EXPECT_FALSE(proGetValueAsBool(&s, &object));
    EXPECT_EQ(proGetValueAsString(&f, &object), "-2.7000000");
    EXPECT_EQ(proGetValueAsString(&e, &object), "3");
    // Wide text can be read as a number, as above, but its narrow text form is empty even though
    // the property holds "17".
    EXPECT_EQ(proGetValueAsString(&w, &object), "");
    // A property that holds no object gives null, and so does an object property asked about a
    // null object.
    EXPECT_EQ(proGetValueAsObject(&i, &object), nullptr);
    EXPECT_EQ(proGetValueAsObject(&o, nullptr), nullptr);
    f.SetValue(&object, 1e30f);
    // A float beyond the int range is clamped to the largest int.
    EXPECT_EQ(proGetValueAsInt(&f, &object), 2147483647);

    // Capture starts only here, so the two reports below belong to the bitfield reads alone.
    ReportCapture capture;
    EXPECT_EQ(proGetValueAsInt(&bits, &object), 0);
    EXPECT_EQ(proGetValueAsString(&bits, &object), "");
    ASSERT_EQ(capture.reports.size(), 2u);
    EXPECT_EQ(capture.reports[0].message, "Unimplemented code reached");
    EXPECT_EQ(capture.reports[0].file, "properties/proStringUtils");
    // The two reads report from different places, and these numbers are compared literally, so
    // they must change together with the locations in the reports.
    EXPECT_EQ(capture.reports[0].line, 604);
    EXPECT_EQ(capture.reports[1].line, 689);
}

TEST_F(ReflectTypedConversions, Setting)
{
    // Capture covers the whole test, so the later empty check shows that the supported
    // conversions, and those that are quietly ignored, report nothing.
    ReportCapture capture;
    proSetValueFromInt(&s, &object, -5);
    EXPECT_EQ(s.GetValue(&object), "-5");
    proSetValueFromInt(&w, &object, 7);
    EXPECT_EQ(w.GetValue(&object), L"7");
    // The value lies above the signed int range but is exactly representable as a float, so a
    // detour through int would show up as a different number.
    proSetValueFromUint(&f, &object, 4000000000u);
    EXPECT_EQ(f.GetValue(&object), 4e9f);
    proSetValueFromFloat(&i, &object, -2.7f);
    EXPECT_EQ(i.GetValue(&object), -2);
    // A float is not stored in an unsigned property: 5.0 goes in and 0 is read back. The enum
    // property below does accept one and cuts 2.9 down to 2.
    proSetValueFromFloat(&u, &object, 5.0f);
    EXPECT_EQ(u.GetValue(&object), 0u);
    proSetValueFromFloat(&e, &object, 2.9f);
    EXPECT_EQ(e.GetValue(&object), 2u);
    proSetValueFromBool(&f, &object, true);
    EXPECT_EQ(f.GetValue(&object), 1.0f);
    proSetValueFromBool(&s, &object, false);
    EXPECT_EQ(s.GetValue(&object), "false");
    proSetValueFromString(&b, &object, "TRUE");
    EXPECT_TRUE(b.GetValue(&object));
    // Text cannot name an object, so this call has no effect and makes no report.
    proSetValueFromString(&o, &object, "x");
    proObject child;
    // An object is not turned into text, so the string keeps the "false" set earlier.
    proSetValueFromObject(&s, &object, &child);
    EXPECT_EQ(s.GetValue(&object), "false");
    proSetValueFromObject(&o, &object, &child);
    EXPECT_EQ(o.GetValue(&object), &child);
    EXPECT_TRUE(capture.reports.empty());

    // The object is tried before the text, which fixes the order of the two line numbers below.
    // Neither call changes the stored bits.
    proSetValueFromObject(&bits, &object, &child);
    proSetValueFromString(&bits, &object, "1");
    ASSERT_EQ(capture.reports.size(), 2u);
    EXPECT_EQ(capture.reports[0].line, 954);
    EXPECT_EQ(capture.reports[1].line, 931);
    EXPECT_EQ(bits.GetValue(&object), 0u);
}

TEST(ReflectPaths, SetAndGetThroughObjectProperties)
{
    proTestAll outer;
    auto* inner = new proTestAll;
    outer.object = inner;
    // Each name before the last one steps into an object property, and the last one names the
    // property to set. The result is 0 on success and -1 on failure.
    EXPECT_EQ(proSetValueByPath(&outer, "Object.Number", "12"), 0);
    EXPECT_EQ(inner->number, 12);
    EXPECT_EQ(proSetValueByPath(&outer, "Number", "3"), 0);
    EXPECT_EQ(outer.number, 3);
    // An object property cannot be set from text, so the path resolves but the call fails.
    EXPECT_EQ(proSetValueByPath(&outer, "Object", "x"), -1);
    EXPECT_EQ(proSetValueByPath(&outer, "Nothing.Number", "1"), -1);
    // Number is not an object, so the walk ends there, the rest of the path is ignored and Number
    // itself receives the 5.
    EXPECT_EQ(proSetValueByPath(&outer, "Number.Extra", "5"), 0);
    EXPECT_EQ(outer.number, 5);
    EXPECT_EQ(proGetObjectByPath(&outer, "Object"), inner);
    // Unlike the setter, the getter passes over a name it does not know and goes on from the same
    // object, so this path finds what "Object" finds.
    EXPECT_EQ(proGetObjectByPath(&outer, "Nothing.Object"), inner);
    // The inner object has no object of its own, so the second step ends in null.
    EXPECT_EQ(proGetObjectByPath(&outer, "Object.Object"), nullptr);
    EXPECT_EQ(proGetObjectByPath(&outer, "Number"), nullptr);
    // An empty path names the starting object.
    EXPECT_EQ(proGetObjectByPath(&outer, ""), &outer);
}

TEST(ReflectConcurrency, FloatTextFromTwoThreadsDoesNotMix)
{
    // Each conversion builds its own text; a second thread cannot corrupt it.
    auto work = [](float value, const char* expected, bool* ok) {
        // Many rounds make it likely that the two threads overlap; a single conversion could
        // finish before the other thread starts.
        for (int k = 0; k < 2000; ++k)
            if (proStringFromFloat(value) != expected)
                *ok = false;
    };
    // Each thread has its own flag, so the threads share no data of the test. The flags are read
    // only after both joins, which also make the writes visible here.
    bool ok1 = true, ok2 = true;
    std::thread t1(work, 1.5f, "1.5000000", &ok1);
    std::thread t2(work, -0.25f, "-0.2500000", &ok2);
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

} // namespace

namespace
{

TEST(ReflectStringHash, Djb2Cases)
{
    // The hash starts at 5381 and for each character multiplies by 33 and adds it, in 32 bits. For
    // "abc": 5381 * 33 + 97 = 177670, then * 33 + 98 = 5863208, then * 33 + 99 = 193485963. Every
    // variant must agree on this value, whatever form the text is passed in.
    EXPECT_EQ(utlHash("abc", 3), 193485963u);
    // Folding goes to lower case: "ABC" must give the hash of "abc", so a folded hash can be
    // compared with the plain hash of a lower-case text.
    EXPECT_EQ(utlHashNoCase("ABC", 3), 193485963u);
    EXPECT_EQ(utlHashCString("abc"), 193485963u);
    EXPECT_EQ(utlHashCStringNoCase("AbC"), 193485963u);
    EXPECT_EQ(utlHashString("abc"), 193485963u);
    EXPECT_EQ(utlHashStringNoCase("ABC"), 193485963u);
    EXPECT_EQ(utlHashWide(L"abc", 3), 193485963u);
    EXPECT_EQ(utlHashWideNoCase(L"ABC", 3), 193485963u);
    EXPECT_EQ(utlHashWideCString(L"abc"), 193485963u);
    EXPECT_EQ(utlHashWideCStringNoCase(L"ABC"), 193485963u);
    EXPECT_EQ(utlHashWideString(L"abc"), 193485963u);
    EXPECT_EQ(utlHashWideStringNoCase(L"aBc"), 193485963u);
    // With no characters the starting value comes back unchanged, so empty text does not hash to
    // 0.
    EXPECT_EQ(utlHashCString(""), 5381u);
    // A byte from 0x80 up adds a negative amount; a wide unit enters unsigned.
    EXPECT_EQ(utlHash("\xE9", 1), 5381u * 33u - 23u);
    // The unit 0xE9 adds 233 here, while the same value as a narrow byte adds 233 - 256 = -23.
    // Narrow and wide hashes therefore agree only for characters below 0x80.
    EXPECT_EQ(utlHashWide(L"\xE9", 1), 5381u * 33u + 0xE9u);
    EXPECT_NE(utlHash("ABC", 3), utlHashNoCase("ABC", 3));
}

} // namespace
