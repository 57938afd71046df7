// The server's call arguments in the client's argument format: bytes worked
// out by hand from the format's tables, the client's own reader taking them
// back, and the one shape the server reads from a client.
#include "tools/server/scriptargs.h"

#include "shared/mv/pythonutil/pyserialize.h"
#include "shared/mv/serialize/databuffer.h"
#include "support/python_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The interpreter and the native modules' bindings keep their start-up
// allocations for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by name, hence the C linkage. Each line is a pattern
    // for the leaks to ignore; a leak whose call stack matches neither library is still reported.
    return "leak:libpython3.11\nleak:libboost_python\n";
}

namespace {

using Morvane::server::ReadOneText;
using Morvane::server::ScriptArguments;
using ByteList = std::vector<std::uint8_t>;

// The frame of a tuple of one value whose bytes are given.
ByteList OneItem(ByteList item)
{
    // The frame is 'O', the tuple's tag, the items and a closing 'f'. The tag is 0x80 plus the
    // number of items, so one item gives 0x81: the integer 0, whose byte is 0x10, becomes 4F 81 10
    // 66.
    ByteList out = {'O', 0x81};
    out.insert(out.end(), item.begin(), item.end());
    out.push_back('f');
    return out;
}

TEST(ScriptArguments, IntegersTakeTheSmallestForm)
{
    struct Row {
        std::int32_t value;
        ByteList bytes;
    };
    // The rows stand on both sides of each change of form. From 0 to 12 the value sits in the tag
    // itself, 0x10 + 12 = 0x1C. Beyond that, 0x1D, 0x1E and 0x1F announce one, two or four bytes,
    // signed and lowest byte first: -129 is 0xFF7F in 16 bits, written 7F FF.
    const Row rows[] = {
        {0, {0x10}},
        {12, {0x1C}},
        {13, {0x1D, 0x0D}},
        {-1, {0x1D, 0xFF}},
        {127, {0x1D, 0x7F}},
        {-128, {0x1D, 0x80}},
        {128, {0x1E, 0x80, 0x00}},
        {-129, {0x1E, 0x7F, 0xFF}},
        {32767, {0x1E, 0xFF, 0x7F}},
        {32768, {0x1F, 0x00, 0x80, 0x00, 0x00}},
        {-32769, {0x1F, 0xFF, 0x7F, 0xFF, 0xFF}},
        {0x7FFFFFFF, {0x1F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ScriptArguments().Int(row.value).Frame(), OneItem(row.bytes)) << row.value;
}

TEST(ScriptArguments, LongsFloatsAndTexts)
{
    struct Row {
        const char* what;
        ScriptArguments args;
        ByteList bytes;
    };
    // 300 is too long for a one-byte length, so the tag is 0x5E with two bytes: 300 = 0x012C,
    // written 2C 01.
    const std::string text300(300, 'a');
    ByteList long300 = {0x5E, 0x2C, 0x01};
    long300.insert(long300.end(), text300.begin(), text300.end());
    // The first length that no longer fits in 16 bits, which calls for the tag 0x5F and four
    // length bytes.
    const std::string text65536(65536, 'b');
    ByteList long65536 = {0x5F, 0x00, 0x00, 0x01, 0x00};
    long65536.insert(long65536.end(), text65536.begin(), text65536.end());
    // Zero as a long is the single byte 0x20; the other longs here take eight bytes after 0x2F,
    // whatever their size. A float is its IEEE 754 double, lowest byte first: 1.5 is
    // 0x3FF8000000000000, so F8 3F comes last. A text's length counts bytes, not characters, so
    // the one character \xC3\xA9 has length 2.
    const Row rows[] = {
        {"long zero", ScriptArguments().Long(0), {0x20}},
        {"long 0x10000", ScriptArguments().Long(0x10000), {0x2F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"largest long", ScriptArguments().Long(~0ull), {0x2F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"1.5", ScriptArguments().Float(1.5), {0x3E, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {"-2.0", ScriptArguments().Float(-2.0), {0x3E, 0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
        {"empty text", ScriptArguments().Text(""), {0x50}},
        {"one letter", ScriptArguments().Text("a"), {0x5D, 0x01, 'a'}},
        {"two bytes of UTF-8", ScriptArguments().Text("\xC3\xA9"), {0x5D, 0x02, 0xC3, 0xA9}},
        {"300 bytes", ScriptArguments().Text(text300), long300},
        {"65536 bytes", ScriptArguments().Text(text65536), long65536},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.args.Frame(), OneItem(row.bytes)) << row.what;
}

TEST(ScriptArguments, TupleCountsAndAWholeCall)
{
    EXPECT_EQ(ScriptArguments().Frame(), (ByteList{'O', 0x80, 'f'}));
    // Thirteen items no longer fit in the tag. As with the integers, the low digit D means that
    // the number follows in a byte of its own: 8D 0D.
    ScriptArguments thirteen;
    ByteList expected = {'O', 0x8D, 0x0D};
    for (int i = 0; i < 13; ++i) {
        // The returned value is dropped, so Int has to add to the object it is called on, not just
        // to a copy it returns.
        thirteen.Int(1);
        expected.push_back(0x11);
    }
    expected.push_back('f');
    EXPECT_EQ(thirteen.Frame(), expected);

    // ("start", 0x10000 as a long, 512.0, 0.0, 512.0, 0.0): 512 = 2^9, so the
    // double's exponent field is 1023 + 9 = 0x408.
    const ByteList enterMap = {'O', 0x86, 0x5D, 0x05, 's', 't', 'a', 'r', 't',
                               0x2F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x3E, 0, 0, 0, 0, 0, 0, 0x80, 0x40,
                               0x3E, 0, 0, 0, 0, 0, 0, 0x00, 0x00,
                               0x3E, 0, 0, 0, 0, 0, 0, 0x80, 0x40,
                               0x3E, 0, 0, 0, 0, 0, 0, 0x00, 0x00,
                               'f'};
    // With a zero fraction, the exponent field 0x408 gives 0x4080000000000000 for 512.0, so its
    // last two bytes are 80 40.
    EXPECT_EQ(ScriptArguments().Text("start").Long(0x10000).Float(512).Float(0).Float(512).Float(0).Frame(), enterMap);
}

// Checks the writer against the client's own reader instead of bytes worked out by hand, comparing
// the Python text of the resulting tuple.
TEST(ScriptArguments, TheClientsReaderTakesThemBack)
{
    // The interpreter has to run before the reader creates any Python object.
    mvtest::StartInterpreter();
    struct Row {
        ScriptArguments args;
        const char* repr;
    };
    // The fractions are exact in binary, so Python prints them just as written. 0x20003 is 131075,
    // and the comma in "(131075,)" is how Python shows a tuple of one.
    const Row rows[] = {
        {ScriptArguments().Text("start").Long(0x10000).Float(512.25).Float(0).Float(-3.5).Float(1.5),
         "('start', 65536, 512.25, 0.0, -3.5, 1.5)"},
        {ScriptArguments().Text("Warden").Text("\xC3\xA9t\xC3\xA9").Int(-129).Int(7), "('Warden', '\xC3\xA9t\xC3\xA9', -129, 7)"},
        {ScriptArguments().Long(0x20003), "(131075,)"},
        {ScriptArguments(), "()"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.repr);
        const ByteList frame = row.args.Frame();
        Morvane::DataBuffer buffer;
        buffer.Write(frame.data(), std::uint32_t(frame.size()));
        PyObject* value = nullptr;
        char form = 0;
        // On success, value holds a reference that is given back at the end of the loop, and form
        // holds the frame's first byte.
        ASSERT_TRUE(Morvane::PythonSerialize::Get(nullptr, buffer, &value, &form));
        EXPECT_EQ(form, 'O');
        ASSERT_TRUE(PyTuple_Check(value));
        PyObject* repr = PyObject_Repr(value);
        ASSERT_NE(repr, nullptr);
        EXPECT_STREQ(PyUnicode_AsUTF8(repr), row.repr);
        // The characters from PyUnicode_AsUTF8 belong to repr, so it may be released only after
        // the comparison.
        Py_DECREF(repr);
        Py_DECREF(value);
    }
}

TEST(ScriptArguments, ReadsOneTextAndNothingElse)
{
    const std::string longest(256, 'x');
    // The two lengths around the limit of 256 passed below: 256 is 0x0100, written 00 01, and 257
    // is 0x0101, written 01 01. Both frames are otherwise well formed, so just the limit can
    // refuse the second.
    ByteList at256 = {'O', 0x81, 0x5E, 0x00, 0x01};
    at256.insert(at256.end(), longest.begin(), longest.end());
    at256.push_back('f');
    ByteList at257 = {'O', 0x81, 0x5E, 0x01, 0x01};
    at257.insert(at257.end(), 257, 'x');
    at257.push_back('f');
    struct Row {
        const char* what;
        ByteList bytes;
        bool ok;
        std::string text;
    };
    // A length field wider than needed is accepted, as "hi" with a 16-bit length shows. Among the
    // refused texts, C3 needs a following byte from 80 to BF and 28 is not one, ED A0 80 would be
    // the surrogate U+D800, C0 AF spells '/' in two bytes instead of one, and E2 starts a sequence
    // of three bytes.
    const Row rows[] = {
        {"Unicode text", {'O', 0x81, 0x5D, 0x05, 'h', 'e', 'l', 'l', 'o', 'f'}, true, "hello"},
        {"byte string", {'O', 0x81, 0x4D, 0x02, 'h', 'i', 'f'}, true, "hi"},
        {"16-bit length", {'O', 0x81, 0x5E, 0x02, 0x00, 'h', 'i', 'f'}, true, "hi"},
        {"UTF-8", {'O', 0x81, 0x5D, 0x04, 0xF0, 0x9F, 0x98, 0x80, 'f'}, true, "\xF0\x9F\x98\x80"},
        {"256 bytes", at256, true, longest},
        {"257 bytes", at257, false, ""},
        {"empty text", {'O', 0x81, 0x50, 'f'}, false, ""},
        {"broken UTF-8", {'O', 0x81, 0x5D, 0x02, 0xC3, 0x28, 'f'}, false, ""},
        {"a surrogate", {'O', 0x81, 0x5D, 0x03, 0xED, 0xA0, 0x80, 'f'}, false, ""},
        {"an overlong slash", {'O', 0x81, 0x5D, 0x02, 0xC0, 0xAF, 'f'}, false, ""},
        {"a cut sequence", {'O', 0x81, 0x5D, 0x01, 0xE2, 'f'}, false, ""},
        {"two items", {'O', 0x82, 0x5D, 0x01, 'a', 0x5D, 0x01, 'b', 'f'}, false, ""},
        {"a list", {'O', 0x71, 0x5D, 0x01, 'a', 'f'}, false, ""},
        {"an integer", {'O', 0x81, 0x11, 'f'}, false, ""},
        {"a table id", {'O', 0x81, 0x41, 1, 0, 0, 0, 'f'}, false, ""},
        {"the fast form", {'F', 0x81, 0x5D, 0x01, 'a', 'f'}, false, ""},
        {"length past the end", {'O', 0x81, 0x5D, 0x09, 'h', 'i', 'f'}, false, ""},
        {"no terminator", {'O', 0x81, 0x5D, 0x02, 'h', 'i', 'x'}, false, ""},
        {"cut in the length", {'O', 0x81, 0x5E, 0x02}, false, ""},
        {"nothing", {}, false, ""},
    };
    for (const Row& row : rows) {
        // The mark shows whether a refusal leaves the caller's string alone, even when the reader
        // finds the fault late, as with a missing terminator. In the last row the size is 0 and
        // the data pointer may be null.
        std::string text = "untouched";
        EXPECT_EQ(ReadOneText(row.bytes.data(), row.bytes.size(), 256, text), row.ok) << row.what;
        EXPECT_EQ(text, row.ok ? row.text : "untouched") << row.what;
    }
}

}  // namespace
