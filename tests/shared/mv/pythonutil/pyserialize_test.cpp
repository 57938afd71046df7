/*
 * Checks the byte format that PS::Put writes and PS::Get reads for Python values, in an embedded
 * interpreter. Most cases start as a Python expression that Eval turns into an object; Put writes
 * it to a DataBuffer, and the bytes are compared as hex or read back and compared by type name and
 * repr. Two forms are covered, 'O' with compact one-byte codes and 'F' with a length-prefixed
 * payload, each framed by its letter in front and 'f' (66) behind. Other tests feed handmade bytes
 * to Get to pin down its refusals, its depth and memory limits, and the allowance for inflated
 * text. String compression is a process-wide switch that the golden bytes need off, so the test
 * that turns it on also turns it off.
 */
#include "shared/mv/pythonutil/pyserialize.h"
#include "shared/mv/pythonutil/latin1.h"
#include "client/mv/mvmain/winmain.h"

#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/util/compress.h"
#include "shared/mv/util/errorreport.h"

#include "support/python_test_support.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// The interpreter and the native modules' bindings keep their start-up
// allocations for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its name, hence the C linkage outside the anonymous
    // namespace. Each line of the string is one pattern to match against the stacks of reported
    // leaks.
    return "leak:libpython3.11\nleak:libboost_python\n";
}

namespace {

using Morvane::DataBuffer;
namespace PS = Morvane::PythonSerialize;

// Starts the interpreter once for the whole suite, before any helper touches the Python API. The
// helpers are static and keep no state between calls.
class ScriptValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    // Returns a new reference the caller must release, or null when the expression raises. Each
    // call builds its own globals, so no expression sees names left by another; mvmain is in scope
    // for the long and unicode types.
    static PyObject* Eval(const std::string& expression)
    {
        PyObject* globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        PyObject* mvmain = PyImport_ImportModule("mvmain");
        PyDict_SetItemString(globals, "mvmain", mvmain);
        // The dict took its own reference to the module, so the one from the import is dropped
        // here. The builtins above are a borrowed reference and must not be released.
        Py_XDECREF(mvmain);
        PyObject* value = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
        Py_DECREF(globals);
        if (!value)
            PyErr_Print();
        // On failure PyErr_Print has already cleared the exception, so a bad expression does not
        // upset a later PyErr_Occurred check.
        return value;
    }
    static std::string Hex(const DataBuffer& buffer)
    {
        std::string out;
        char two[3];
        for (uint32_t i = 0; i < buffer.GetLength(); ++i) {
            std::snprintf(two, sizeof two, "%02X", buffer.GetData()[i]);
            out += two;
        }
        return out;
    }
    // Inverse of Hex. The bound i + 1 < size also copes with an empty string, where size - 1 would
    // wrap around, and it ignores an odd last digit.
    static DataBuffer FromHex(const std::string& hex)
    {
        DataBuffer buffer;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            uint8_t b = static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16));
            buffer.AppendByte(b);
        }
        return buffer;
    }
    // Puts the type name in front of the repr because the repr alone cannot tell the types apart:
    // 7 and mvmain.long(7) give "int:7" and "long:7".
    static std::string Repr(PyObject* value)
    {
        PyObject* r = PyObject_Repr(value);
        PyObject* t = PyObject_Type(value);
        PyObject* n = PyObject_GetAttrString(t, "__name__");
        // The text is copied into the std::string before the releases below, since the pointers
        // from PyUnicode_AsUTF8 live only as long as their objects.
        std::string text = std::string(PyUnicode_AsUTF8(n)) + ":" + PyUnicode_AsUTF8(r);
        Py_DECREF(r);
        Py_DECREF(t);
        Py_DECREF(n);
        return text;
    }
};

// Pins the exact bytes of the 'O' form. After 4F comes one code byte per value: the high half is
// the kind, the low half a small value, a count or the width of what follows. For integers 0 to 12
// fit in the code itself (12 is 1C), while D, E and F announce one, two or four little-endian
// bytes.
TEST_F(ScriptValues, GoldenBytes)
{
    // 256 is the first length that no longer fits one byte, so the code is 4E with the length 00
    // 01, low byte first.
    std::string longText = "4F4E0001";
    for (int i = 0; i < 256; ++i)
        longText += "78";
    longText += "66";
    // 70000 is 0x11170, too large for two bytes, so the code is 4F with the length 70 11 01 00.
    std::string longerText = "4F4F70110100";
    for (int i = 0; i < 70000; ++i)
        longerText += "79";
    longerText += "66";
    // Thirteen entries are the first count that needs its own byte: 6D 0D instead of 6C. Each
    // entry is key then value, and both are the one-byte integer 0x10 + i.
    std::string thirteen = "4F6D0D";
    for (int i = 0; i < 13; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", 0x10 + i);
        thirteen += std::string(two) + two;
    }
    thirteen += "66";
    struct Fixed {
        std::string value, hex;
    };
    const std::vector<Fixed> table = {
        {"None", "4F0066"},
        {"True", "4F0166"},
        {"False", "4F0266"},
        {"0", "4F1066"},
        {"12", "4F1C66"},
        {"13", "4F1D0D66"},
        {"-1", "4F1DFF66"},
        {"300", "4F1E2C0166"},
        {"70000", "4F1F7011010066"},
        {"-128", "4F1D8066"},
        {"128", "4F1E800066"},
        {"-32769", "4F1FFF7FFFFF66"},
        {"2147483647", "4F1FFFFFFF7F66"},
        {"2147483648", "4F2F000000800000000066"},
        {"mvmain.long(0)", "4F2066"},
        {"mvmain.long(5)", "4F2F050000000000000066"},
        {"0.0", "4F3066"},
        {"-0.0", "4F3066"},
        {"1.0", "4F3166"},
        {"0.5", "4F3F0000003F66"},
        {"0.1", "4F3FCDCCCC3D66"},
        {"1e300", "4F3E9C7500883CE4377E66"},
        {"1e-50", "4F3066"},
        {"1.0000000001", "4F3166"},
        {"float('inf')", "4F3E000000000000F07F66"},
        {"''", "4F4066"},
        {"b''", "4F4066"},
        {"'ab'", "4F4D02616266"},
        {"b'\\xff'", "4F4D01FF66"},
        {"'\\xe9'", "4F4D01E966"},
        {"'\\u20ac'", "4F5D03E282AC66"},
        {"mvmain.unicode('a')", "4F5D016166"},
        {"mvmain.unicode('')", "4F5066"},
        {"'x' * 256", longText},
        {"'y' * 70000", longerText},
        {"[]", "4F7066"},
        {"{i: i for i in range(13)}", thirteen},
        {"(1, 'ab', None)", "4F83114D0261620066"},
        {"()", "4F8066"},
        {"(1, [2], {3: 'c'})", "4F8311711261134D016366"},
        {"tuple(range(13))", "4F8D0D101112131415161718191A1B1C66"},
    };
    for (const Fixed& c : table) {
        PyObject* value = Eval(c.value);
        ASSERT_NE(value, nullptr) << c.value;
        DataBuffer out;
        ASSERT_TRUE(PS::Put(out, value, 'O', nullptr)) << c.value;
        EXPECT_EQ(Hex(out), c.hex) << c.value;
        Py_DECREF(value);
    }
}

// Shows what the 'O' form does not preserve. A bytes value comes back as str, an integer beyond 32
// bits comes back as long, and 0.1 comes back as the four-byte float nearest to it,
// 0.10000000149011612.
TEST_F(ScriptValues, RoundTripsKeepTheMapping)
{
    struct Case {
        const char* value;
        const char* back;  // type name and repr after the trip
        bool equal;        // the value read back compares equal to the one written
    };
    const Case cases[] = {
        {"-5", "int:-5", true},
        {"2**40", "long:1099511627776", true},
        {"mvmain.long(7)", "long:7", true},
        // Byte strings read back as str, whether written as str or bytes.
        {"'caf\\xe9'", "str:'caf\xC3\xA9'", true},
        {"b'caf\\xe9'", "str:'caf\xC3\xA9'", false},
        {"'\\x00\\xff'", "str:'\\x00\xC3\xBF'", true},
        {"'\\u20ac'", "unicode:'\xE2\x82\xAC'", true},
        {"0.1", "float:0.10000000149011612", false},
        {"0.123456", "float:0.12345600128173828", false},
        {"12345678.9", "float:12345678.9", true},
        {"(1, 2.5, 'a', {'k': [None, True]})", "tuple:(1, 2.5, 'a', {'k': [None, True]})", true},
        {"{'name': 'x', b'raw': 1}", "dict:{'name': 'x', 'raw': 1}", false},
    };
    for (const Case& c : cases) {
        PyObject* value = Eval(c.value);
        DataBuffer out;
        ASSERT_TRUE(PS::Put(out, value, 'O', nullptr)) << c.value;
        PyObject* back = nullptr;
        char form = 0;
        ASSERT_TRUE(PS::Get(nullptr, out, &back, &form)) << c.value;
        EXPECT_EQ(form, 'O');
        EXPECT_EQ(Repr(back), c.back) << c.value;
        // The comparison yields -1 when it raises, so an error fails the check whichever answer
        // the case expects.
        EXPECT_EQ(PyObject_RichCompareBool(back, value, Py_EQ), c.equal ? 1 : 0) << c.value;
        Py_DECREF(value);
        Py_DECREF(back);
    }
}

TEST_F(ScriptValues, UnwritableValuesLeaveTheBufferAlone)
{
    const char* values[] = {"-2**40", "2**64", "object()", "[1, set()]", "mvmain.long(-1)", "bytearray(b'x')"};
    for (const char* v : values) {
        PyObject* value = Eval(v);
        DataBuffer out;
        // A byte already in the buffer shows that a failed Put neither clears it nor leaves a
        // partial value behind. "[1, set()]" matters most here, as its first item is writable and
        // the failure comes only at the second.
        out.AppendByte(0xAB);
        EXPECT_FALSE(PS::Put(out, value, 'O', nullptr)) << v;
        EXPECT_EQ(Hex(out), "AB") << v;
        EXPECT_FALSE(PyErr_Occurred());
        Py_DECREF(value);
    }
    // Put also refuses by its arguments: the form letter 'M' is not written at all, and a table
    // that is not a dict fails the call even for None, which needs no table.
    PyObject* none = Eval("None");
    DataBuffer out;
    EXPECT_FALSE(PS::Put(out, none, 'M', nullptr));
    PyObject* notTable = Eval("[]");
    EXPECT_FALSE(PS::Put(out, none, 'O', notTable));
    Py_DECREF(notTable);
    Py_DECREF(none);
}

// Whatever is wrong with the input, Get must return false, null the result, leave no Python
// exception pending and not consume the buffer.
TEST_F(ScriptValues, MalformedInputFailsCleanly)
{
    struct Case {
        const char* name;
        std::string hex;
    };
    // 81 is a tuple of one item, so 1001 of them put the None at level 1002, past the limit of
    // 1000.
    std::string deep = "4F";
    for (int i = 0; i < 1001; ++i)
        deep += "81";
    deep += "0066";
    std::string deepOk = "4F";
    for (int i = 0; i < 999; ++i)
        deepOk += "81";
    deepOk += "00";
    for (int i = 0; i < 1; ++i)
        deepOk += "66";
    // Counts and lengths are checked against the bytes left: 4D 05 asks for five bytes where three
    // remain, and 7F FFFFFFFF asks for four billion items. In "item fails" the first item, 10, is
    // good and the second has the unknown kind F, so a half-built tuple has to be given up.
    const Case cases[] = {
        {"empty", ""},
        {"marshal form refused", "4D0100000000" "66"},
        {"unknown form", "5801000000" "4E66"},
        {"no terminator", "4F00"},
        {"wrong terminator", "4F0067"},
        {"truncated int", "4F1F0100"},
        {"truncated double", "4F3E000000"},
        {"bad constant", "4F0366"},
        {"bad float code", "4F3266"},
        {"bad long code", "4F2166"},
        {"inline string length", "4F450000000066"},
        {"kind above 8", "4F9066"},
        {"string past end", "4F4D05616266"},
        {"huge list count", "4F7FFFFFFFFF66"},
        {"huge dict count", "4F6F0000001066"},
        {"item fails", "4F8210F066"},
        {"table id without table", "4F410100000066"},
        {"bad utf-8", "4F5D01FF66"},
        {"depth above 1000", deep},
        {"compressed past end", "4F4210000000016166"},
        {"inflate bomb", "4F420A00000001FFFFFFFF78DA000066"},
    };
    for (const Case& c : cases) {
        DataBuffer in = FromHex(c.hex);
        // A bogus non-null pointer, so the null check below proves that Get itself resets the
        // result on failure. It must never be dereferenced or released.
        PyObject* value = reinterpret_cast<PyObject*>(1);
        EXPECT_FALSE(PS::Get(nullptr, in, &value)) << c.name;
        EXPECT_EQ(value, nullptr) << c.name;
        EXPECT_FALSE(PyErr_Occurred()) << c.name;
        EXPECT_EQ(Hex(in), c.hex) << c.name;  // the input is not consumed
    }
    // 999 nested tuples around None, the top value at level 1000 at most.
    DataBuffer in = FromHex(deepOk);
    PyObject* value = nullptr;
    EXPECT_TRUE(PS::Get(nullptr, in, &value));
    Py_XDECREF(value);
}

// A string table replaces a byte string by code 41 and a four-byte id. Reading uses a dict from id
// to string, writing one from string to id, so the two directions take differently shaped tables.
TEST_F(ScriptValues, StringTableAndDictOrder)
{
    // A table may hold its byte strings as bytes or as str; scripts get str.
    for (const char* tableText : {"{7: b'hello'}", "{7: 'hello'}"}) {
        PyObject* table = Eval(tableText);
        // A tuple of two items, each the code 41 with id 7, so the same table entry is looked up
        // twice within one value.
        DataBuffer in = FromHex("4F824107000000410700000066");
        PyObject* value = nullptr;
        ASSERT_TRUE(PS::Get(table, in, &value)) << tableText;
        EXPECT_EQ(Repr(value), "tuple:('hello', 'hello')") << tableText;
        Py_XDECREF(value);
        Py_DECREF(table);
    }
    // Entries that are not byte strings fail the value.
    for (const char* tableText : {"{7: 5}", "{7: '\\u20ac'}", "{8: 'hello'}"}) {
        // The first two tables have an entry for id 7 of the wrong type or with a character beyond
        // one byte; the third has a proper string, but under 8, so the id is missing.
        PyObject* table = Eval(tableText);
        DataBuffer in = FromHex("4F410700000066");
        PyObject* value = nullptr;
        EXPECT_FALSE(PS::Get(table, in, &value)) << tableText;
        EXPECT_EQ(value, nullptr) << tableText;
        Py_DECREF(table);
    }
    // Writing finds the id under either form of the key, for either form of
    // the value.
    for (const char* tableText : {"{b'hello': 7}", "{'hello': 7}"}) {
        PyObject* writeTable = Eval(tableText);
        for (const char* textValue : {"'hello'", "b'hello'"}) {
            PyObject* text = Eval(textValue);
            DataBuffer out;
            ASSERT_TRUE(PS::Put(out, text, 'O', writeTable)) << tableText << " " << textValue;
            EXPECT_EQ(Hex(out), "4F41070000006" "6") << tableText << " " << textValue;
            Py_DECREF(text);
        }
        Py_DECREF(writeTable);
    }
    // Dict entries are read in any order.
    DataBuffer dict = FromHex("4F62124D0162114D016166");
    PyObject* value = nullptr;
    ASSERT_TRUE(PS::Get(nullptr, dict, &value));
    // A Python dict keeps insertion order, so the repr shows the entries in the order they stood
    // in the bytes: key 2 before key 1.
    EXPECT_EQ(Repr(value), "dict:{2: 'b', 1: 'a'}");
    Py_XDECREF(value);
}

// Wraps a fast-form payload (hex) in its frame: 'F', the u32 length, the
// payload and the terminator.
std::string FastFrame(const std::string& payload)
{
    char length[9];
    // Two hex digits make one byte. The payload "4E" therefore has length 1, and the frame becomes
    // 46 01000000 4E 66, with the low byte of the length first.
    const unsigned n = static_cast<unsigned>(payload.size() / 2);
    std::snprintf(length, sizeof length, "%02X%02X%02X%02X", n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF, n >> 24);
    return "46" + std::string(length) + payload + "66";
}

// The fast form gives each value a letter as its code and writes integers and counts at a fixed
// four bytes, so nothing is packed into the code as in the 'O' form.
TEST_F(ScriptValues, FastFormGoldenBytes)
{
    struct Fixed {
        const char* value;
        const char* payload;
    };
    // Large integers are 'l' (6C), a signed digit count and 15-bit digits in two bytes each,
    // lowest first: 2**40 is 1024 * 2**30, so its digits are 0, 0, 0x0400. A negative number has a
    // negative count, here -3 as FDFFFFFF, and zero has no digits. A dict carries no count; its
    // pairs run until the end marker 30.
    const Fixed table[] = {
        {"None", "4E"},
        {"True", "54"},
        {"False", "46"},
        {"(1, 'ab', None)", "2803000000" "6901000000" "73020000006162" "4E"},
        {"-2", "69FEFFFFFF"},
        {"2147483648", "6C03000000" "0000" "0000" "0200"},
        {"2**40", "6C03000000" "0000" "0000" "0004"},
        {"-(2**40)", "6CFDFFFFFF" "0000" "0000" "0004"},
        {"mvmain.long(5)", "6C01000000" "0500"},
        {"mvmain.long(0)", "6C00000000"},
        {"0.5", "66000000000000E03F"},
        {"'caf\\xe9'", "7304000000" "636166E9"},
        {"'\\u20ac'", "7503000000E282AC"},
        {"mvmain.unicode('a')", "750100000061"},
        {"b''", "7300000000"},
        {"[]", "5B00000000"},
        {"{1: 2}", "7B" "6901000000" "6902000000" "30"},
    };
    for (const Fixed& c : table) {
        const std::string payload = c.payload;
        PyObject* value = Eval(c.value);
        ASSERT_NE(value, nullptr) << c.value;
        DataBuffer out;
        ASSERT_TRUE(PS::Put(out, value, 'F', nullptr)) << c.value;
        EXPECT_EQ(Hex(out), FastFrame(payload)) << c.value;
        Py_DECREF(value);
    }
}

// Unlike the 'O' form, this one keeps 0.1 exact, because floats are written as eight-byte doubles,
// and it carries negative integers of many digits.
TEST_F(ScriptValues, FastFormRoundTrips)
{
    struct Case {
        const char* value;
        const char* back;
    };
    const Case cases[] = {
        {"-5", "int:-5"},
        {"-(2**70) + 3", "long:-1180591620717411303421"},
        {"2**100", "long:1267650600228229401496703205376"},
        {"mvmain.long(7)", "long:7"},
        {"0.1", "float:0.1"},
        {"float('-inf')", "float:-inf"},
        {"'caf\\xe9'", "str:'caf\xC3\xA9'"},
        {"b'\\xff'", "str:'\xC3\xBF'"},
        {"'\\u20ac'", "unicode:'\xE2\x82\xAC'"},
        {"(1, [True, False, None], {'k': (2.5,)})", "tuple:(1, [True, False, None], {'k': (2.5,)})"},
    };
    for (const Case& c : cases) {
        PyObject* value = Eval(c.value);
        DataBuffer out;
        ASSERT_TRUE(PS::Put(out, value, 'F', nullptr)) << c.value;
        PyObject* back = nullptr;
        char form = 0;
        ASSERT_TRUE(PS::Get(nullptr, out, &back, &form)) << c.value;
        EXPECT_EQ(form, 'F');
        EXPECT_EQ(Repr(back), c.back) << c.value;
        Py_DECREF(value);
        Py_DECREF(back);
    }
    // None inside 999 lists is at level 1000, the deepest allowed.
    const char kNest1000[] = "__import__('functools').reduce(lambda a, _: [a], range(999), None)";
    // 1001 lists put the None at level 1002, so the writer has to refuse the value by depth alone;
    // everything in it is otherwise writable.
    const char kNest1002[] = "__import__('functools').reduce(lambda a, _: [a], range(1001), None)";
    PyObject* deepest = Eval(kNest1000);
    DataBuffer deepOut;
    EXPECT_TRUE(PS::Put(deepOut, deepest, 'F', nullptr));
    Py_DECREF(deepest);
    // What the fast form cannot carry fails the whole value, buffer untouched.
    const char* unwritable[] = {"object()", "[1, {2: set()}]", "bytearray(b'x')", kNest1002};
    for (const char* v : unwritable) {
        PyObject* value = Eval(v);
        ASSERT_NE(value, nullptr) << v;
        DataBuffer out;
        out.AppendByte(0xAB);
        EXPECT_FALSE(PS::Put(out, value, 'F', nullptr)) << v;
        EXPECT_EQ(Hex(out), "AB") << v;
        EXPECT_FALSE(PyErr_Occurred()) << v;
        Py_DECREF(value);
    }
}

// Sets out which damage the fast-form reader tolerates and which makes it fail. The frame itself,
// with its length and terminator, is correct in all the lenient cases.
TEST_F(ScriptValues, FastFormReaderIsLenientOnlyWhereItMayBe)
{
    // Short numbers read as zeros and a pair whose value is the end marker is
    // dropped; huge digit counts stop where the data does.
    struct Lenient {
        const char* name;
        std::string payload;
        const char* value;
    };
    // In "short int" two bytes follow the code where four are due, and the result is 0, not a
    // number made from those two. In the dict case key 1 meets 30 in place of its value: the pair
    // is dropped but the dict goes on, takes 2: 3 and ends at the next 30.
    const Lenient lenient[] = {
        {"short int", "690102", "int:0"},
        {"float without bytes", "66", "float:0.0"},
        {"fewer digits than counted", "6C03000000" "0100", "long:1"},
        {"huge digit count", "6CFFFFFF7F" "0100", "long:1"},
        {"pair without value dropped", "7B" "6901000000" "30" "6902000000" "6903000000" "30", "dict:{2: 3}"},
        {"bytes after the value", "4E4E", "NoneType:None"},
    };
    for (const Lenient& c : lenient) {
        DataBuffer in = FromHex(FastFrame(c.payload));
        PyObject* value = nullptr;
        ASSERT_TRUE(PS::Get(nullptr, in, &value)) << c.name;
        EXPECT_EQ(Repr(value), c.value) << c.name;
        Py_DECREF(value);
    }
    std::string deep;
    for (int i = 0; i < 1001; ++i)
        deep += "2801000000";
    deep += "4E";
    struct Bad {
        const char* name;
        std::string hex;
    };
    // The end marker is accepted only inside a dict, so it fails as a whole value or as a tuple
    // item. Lengths and counts are signed, so FFFFFFFF is -1 and is refused. The list used as a
    // key makes Python raise, and that exception must not remain set after Get.
    const Bad bad[] = {
        {"length past end", "46050000004E66"},
        {"no length", "460100"},
        {"no terminator", "46010000004E"},
        {"empty payload", FastFrame("")},
        {"leading end marker", FastFrame("30")},
        {"unwritable marker", FastFrame("3F")},
        {"unknown code", FastFrame("4D")},
        {"negative length", FastFrame("73FFFFFFFF")},
        {"string past its data", FastFrame("73050000006162")},
        {"negative count", FastFrame("28FFFFFFFF")},
        {"huge tuple count", FastFrame("28FFFFFF7F4E")},
        {"huge list count", FastFrame("5B10000000" "4E4E")},
        {"item is end marker", FastFrame("2802000000" "4E30")},
        {"dict without end", FastFrame("7B" "6901000000" "6902000000")},
        {"unhashable key", FastFrame("7B" "5B00000000" "4E" "30")},
        {"bad utf-8", FastFrame("7501000000FF")},
        {"depth above 1000", FastFrame(deep)},
    };
    for (const Bad& c : bad) {
        DataBuffer in = FromHex(c.hex);
        PyObject* value = reinterpret_cast<PyObject*>(1);
        EXPECT_FALSE(PS::Get(nullptr, in, &value)) << c.name;
        EXPECT_EQ(value, nullptr) << c.name;
        EXPECT_FALSE(PyErr_Occurred()) << c.name;
        EXPECT_EQ(Hex(in), c.hex) << c.name;
    }
}

// Every byte the object and raw allocators are asked for while installed;
// frees go straight through.
class AllocationTally {
public:
    // Saves each domain's allocator before installing the hook that forwards to it, with the array
    // index as the context pointer. Only one instance may exist at a time: a second would save the
    // first one's hooks as the base, and they would then call themselves without end.
    AllocationTally()
    {
        for (int d = 0; d < 2; ++d) {
            PyMem_GetAllocator(kDomains[d], &s_base[d]);
            PyMemAllocatorEx mine{reinterpret_cast<void*>(intptr_t(d)), Malloc, Calloc, Realloc, Free};
            PyMem_SetAllocator(kDomains[d], &mine);
        }
        s_total = 0;
    }
    // Restores the saved allocators. Blocks handed out meanwhile can be freed afterwards as usual,
    // because they came from those same allocators.
    ~AllocationTally()
    {
        for (int d = 0; d < 2; ++d)
            PyMem_SetAllocator(kDomains[d], &s_base[d]);
    }
    static size_t Total() { return s_total; }

private:
    static constexpr PyMemAllocatorDomain kDomains[2] = {PYMEM_DOMAIN_MEM, PYMEM_DOMAIN_OBJ};
    static PyMemAllocatorEx& Base(void* ctx) { return s_base[intptr_t(ctx)]; }
    static void* Malloc(void* ctx, size_t n)
    {
        // Counts what is asked for, and Free subtracts nothing, so the total is the sum of all
        // requests and not the peak in use.
        s_total += n;
        return Base(ctx).malloc(Base(ctx).ctx, n);
    }
    static void* Calloc(void* ctx, size_t count, size_t size)
    {
        s_total += count * size;
        return Base(ctx).calloc(Base(ctx).ctx, count, size);
    }
    static void* Realloc(void* ctx, void* p, size_t n)
    {
        // Adds the whole new size, not just the growth, so a buffer that grows step by step counts
        // more than its final size.
        s_total += n;
        return Base(ctx).realloc(Base(ctx).ctx, p, n);
    }
    static void Free(void* ctx, void* p) { Base(ctx).free(Base(ctx).ctx, p); }

    static inline PyMemAllocatorEx s_base[2];
    static inline size_t s_total = 0;
};

// Containers nested 64 deep, each counting as many items as there are bytes
// after its own count, around 64 KiB of None: each container's count fits
// the input, but together they claim it 64 times over. Reading must fail
// without asking for much more than one slot per input byte.
TEST_F(ScriptValues, NestedContainersCannotEachClaimTheSameBytes)
{
    const int levels = 64;
    const size_t fill = 64 * 1024;
    auto le32 = [](std::string& out, size_t v) {
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    };
    struct Case {
        const char* name;
        bool fast;
        char code;  // a container whose count is a 32-bit number
        char none;
    };
    const Case cases[] = {
        {"tuples", false, char(0x8F), 0x00},
        {"lists", false, char(0x7F), 0x00},
        {"fast-form tuples", true, '(', 'N'},
        {"fast-form lists", true, '[', 'N'},
    };
    for (const Case& c : cases) {
        std::string payload;
        for (int i = 0; i < levels; ++i) {
            payload += c.code;
            // A container's code and count take five bytes, so the outermost counts 63 * 5 + 65536
            // = 65851 items and the innermost 65536. Only the innermost could ever be filled; its
            // items use up all the data the outer ones would need.
            le32(payload, size_t(levels - 1 - i) * 5 + fill);
        }
        payload.append(fill, c.none);
        std::string bytes;
        if (c.fast) {
            bytes = "F";
            le32(bytes, payload.size());
        } else {
            bytes = "O";
        }
        bytes += payload + "f";
        DataBuffer in;
        for (char b : bytes)
            in.AppendByte(uint8_t(b));
        PyObject* value = reinterpret_cast<PyObject*>(1);
        bool read;
        size_t asked;
        {
            // The inner scope limits the tally to the single Get call and puts the normal
            // allocators back before the checks.
            AllocationTally tally;
            read = PS::Get(nullptr, in, &value);
            asked = AllocationTally::Total();
        }
        EXPECT_FALSE(read) << c.name;
        EXPECT_EQ(value, nullptr) << c.name;
        EXPECT_FALSE(PyErr_Occurred()) << c.name;
        // With eight-byte pointers the limit is about 1 MB for some 65860 bytes of input.
        // Reserving slots for each count in full would ask for about 4.2 million slots, or 33 MB.
        EXPECT_LT(asked, 2 * sizeof(PyObject*) * bytes.size()) << c.name;
    }
}

TEST_F(ScriptValues, LongStringsCompressWhenSwitchedOn)
{
    // Compression must be off on entry; the golden 'x' * 256, for one, expects its 256 bytes
    // written plainly.
    ASSERT_FALSE(PS::CompressStrings());
    struct Case {
        const char* value;
        const char* start;  // hex the frame begins with
        const char* back;
    };
    const Case cases[] = {
        {"'x' * 200", "4F4DC8", nullptr},
        {"'x' * 201", "4F42", "str"},
        {"'\\u20ac' * 100", "4F52", "unicode"},
        // Bytes deflate cannot shorten are written as they are.
        {"bytes((i * 7919 + i * i % 251) % 256 for i in range(300))", "4F4E2C01", nullptr},
    };
    PS::SetCompressStrings(true);
    for (const Case& c : cases) {
        PyObject* value = Eval(c.value);
        DataBuffer out;
        ASSERT_TRUE(PS::Put(out, value, 'O', nullptr)) << c.value;
        const std::string hex = Hex(out);
        EXPECT_EQ(hex.substr(0, std::strlen(c.start)), c.start) << c.value;
        if (c.back) {
            // Block length, then method 1 and the original length.
            const uint8_t* p = out.GetData() + 2;
            const uint32_t block = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
            // The seven bytes outside the block are the form letter, the code, the four-byte block
            // length and the terminator.
            EXPECT_EQ(block + 7, out.GetLength()) << c.value;
            EXPECT_EQ(p[4], 1) << c.value;
        }
        PyObject* back = nullptr;
        ASSERT_TRUE(PS::Get(nullptr, out, &back)) << c.value;
        if (c.back) {
            EXPECT_EQ(Repr(back).substr(0, std::strlen(c.back) + 1), std::string(c.back) + ":") << c.value;
        }
        // Byte strings come back as str of the same bytes.
        std::string_view bytes;
        // Both branches yield an owned reference, the second by taking an extra one on the value
        // itself, so the release of expected below is right in either case.
        PyObject* expected = PyBytes_Check(value) && Morvane::Latin1Bytes(value, bytes) ? Morvane::Latin1Text(bytes)
                                                                                          : (Py_INCREF(value), value);
        EXPECT_EQ(PyObject_RichCompareBool(back, expected, Py_EQ), 1) << c.value;
        Py_DECREF(expected);
        Py_DECREF(back);
        Py_DECREF(value);
    }
    // Switches compression back off, because the setting outlives this test.
    PS::SetCompressStrings(false);
}

// Each compressed text may inflate to 16 MiB; so may all of one value's
// together, or all of the values that share one allowance (a batch's).
TEST_F(ScriptValues, CompressedTextsShareOneInflateAllowance)
{
    // One byte below the limit, so a single text is accepted and leaves exactly 1 of the
    // allowance. A run of one letter compresses so well that the input stays under 100000 bytes.
    const std::string text(PS::kMaxInflatedString - 1, 'A');
    DataBuffer block;
    ASSERT_TRUE(Morvane::CompressBuffer(block, text.data(), uint32_t(text.size()), 1));
    ASSERT_LT(block.GetLength(), 100000u);
    // A tuple of count compressed str values ('O', 0x80 | count, then per
    // item 0x42, the block length, the block; 'f').
    auto tuple = [&](int count) {
        // The count goes into the low half of the code, which holds for counts up to 12; larger
        // ones would need the wider count codes.
        DataBuffer out;
        out.AppendByte('O');
        out.AppendByte(uint8_t(0x80 | count));
        for (int i = 0; i < count; ++i) {
            out.AppendByte(0x42);
            const uint32_t n = block.GetLength();
            for (int b = 0; b < 4; ++b)
                out.AppendByte(uint8_t(n >> (8 * b)));
            out.Write(block.GetData(), n);
        }
        out.AppendByte('f');
        return out;
    };
    PyObject* value = nullptr;
    ASSERT_TRUE(PS::Get(nullptr, tuple(1), &value)) << "one text of 16 MiB - 1 alone";
    ASSERT_TRUE(PyTuple_Check(value));
    EXPECT_EQ(PyUnicode_GetLength(PyTuple_GET_ITEM(value, 0)), Py_ssize_t(text.size()));
    Py_CLEAR(value);
    // With no allowance passed in, the limit applies within one call: the two texts together need
    // nearly 32 MiB, so the value fails although each text alone is allowed.
    EXPECT_FALSE(PS::Get(nullptr, tuple(2), &value)) << "two in one value";
    EXPECT_EQ(value, nullptr);

    uint64_t allowance = PS::kInflateAllowance;
    ASSERT_TRUE(PS::Get(nullptr, tuple(1), &value, nullptr, &allowance));
    Py_CLEAR(value);
    // Get deducts what it inflated from the caller's allowance: 16777216 - 16777215 = 1. The next
    // read fails on that remainder and leaves it unchanged, as the check after it shows.
    EXPECT_EQ(allowance, 1u);
    EXPECT_FALSE(PS::Get(nullptr, tuple(1), &value, nullptr, &allowance)) << "the second value of one allowance";
    EXPECT_EQ(allowance, 1u);
    EXPECT_EQ(PS::kInflateAllowance, 16u << 20);
}

// The reports are made so that a chain answering abort ends the program (the
// client's own chain answers 1 at this level: its log handler only).
TEST(ScriptValuesDeathTest, ReportsEndTheProgramWhenTheHandlersAnswerAbort)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which is why the statement below starts the interpreter itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Aborting : Morvane::ErrorHandler {
        Aborting() : ErrorHandler(Morvane::LEVEL_WARNING, false) {}
        int Handle(const char*, int, const char*, int, const char* message) override
        {
            // Written to stderr because the death test matches its pattern against the child's
            // stderr.
            std::fprintf(stderr, "reported: %s\n", message);
            return Morvane::ANSWER_ABORT;
        }
    };
    // The child must end with code 3 while Put is still reporting. Should Put return, exit(0) ends
    // the child with the wrong code and the test fails. 77 is the character code of 'M', the
    // refused form letter.
    EXPECT_EXIT(
        {
            mvtest::StartInterpreter();
            Morvane::AddErrorHandler(new Aborting);
            DataBuffer out;
            PS::Put(out, Py_None, 'M', nullptr);
            std::fprintf(stderr, "Put returned\n");
            std::exit(0);
        },
        testing::ExitedWithCode(3), "reported: unrecognized format: 77");
}

}  // namespace
