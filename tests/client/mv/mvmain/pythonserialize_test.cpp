/*
 * Checks how Python values are written to a DataBuffer and read back. The tests evaluate a Python
 * expression in an embedded interpreter or decode a hex string, pass the result to Put or Get, and
 * compare the bytes, or the type and repr, with fixed expectations. In the expected bytes a form
 * byte comes first, 4F for 'O', and 66 closes the value. Between them a tag holds the kind in its
 * high four bits and a small value, count or length code in its low four.
 */
#include "client/mv/mvmain/pythonserialize.h"
#include "client/mv/mvmain/winmain.h"

#include "shared/mv/serialize/databuffer.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Morvane::DataBuffer;
namespace PS = Morvane::PythonSerialize;

class ScriptValues : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The interpreter is shared by the whole process, so it is started here just when it is
        // not running yet. The argument 0 leaves Python's signal handlers uninstalled. The native
        // modules are registered straight after, since Eval imports mvmain for every expression.
        if (!Py_IsInitialized()) {
            Py_InitializeEx(0);
            Morvane::RegisterNativeModules();
        }
    }
    // Returns a new reference that the caller must release, or null when the expression fails.
    // Py_eval_input accepts a single expression and no statements, so a test value cannot import
    // mvmain itself and finds it in the globals instead.
    static PyObject* Eval(const std::string& expression)
    {
        PyObject* globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        PyObject* mvmain = PyImport_ImportModule("mvmain");
        PyDict_SetItemString(globals, "mvmain", mvmain);
        // The dictionary holds its own reference, so the one from the import is dropped. The
        // builtins above are borrowed and need no release.
        Py_XDECREF(mvmain);
        PyObject* value = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
        Py_DECREF(globals);
        // PyErr_Print also clears the pending error, which would otherwise still be set at the
        // tests' PyErr_Occurred checks.
        if (!value)
            PyErr_Print();
        return value;
    }
    static std::string Hex(const DataBuffer& buffer)
    {
        std::string out;
        // Room for two hex digits and the NUL that snprintf adds.
        char two[3];
        for (uint32_t i = 0; i < buffer.GetLength(); ++i) {
            std::snprintf(two, sizeof two, "%02X", buffer.GetData()[i]);
            out += two;
        }
        return out;
    }
    static DataBuffer FromHex(const std::string& hex)
    {
        DataBuffer buffer;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            uint8_t b = static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16));
            buffer.AppendByte(b);
        }
        return buffer;
    }
    // Gives "type:repr". The type name is needed because an int and an mvmain.long of the same
    // value would otherwise look alike, as in "int:-5" and "long:7".
    static std::string Repr(PyObject* value)
    {
        PyObject* r = PyObject_Repr(value);
        PyObject* t = PyObject_Type(value);
        PyObject* n = PyObject_GetAttrString(t, "__name__");
        // The UTF-8 pointers belong to n and r, so the text is copied before those are released.
        std::string text = std::string(PyUnicode_AsUTF8(n)) + ":" + PyUnicode_AsUTF8(r);
        Py_DECREF(r);
        Py_DECREF(t);
        Py_DECREF(n);
        return text;
    }
};

TEST_F(ScriptValues, GoldenBytes)
{
    // The tag 4E announces a two-byte length, low byte first: 00 01 is 256, one more than a single
    // length byte can hold.
    std::string longText = "4F4E0001";
    for (int i = 0; i < 256; ++i)
        longText += "78";
    longText += "66";
    struct Fixed {
        std::string value, hex;
    };
    // Integers from 0 to 12 sit in the tag itself, so 12 is 1C. Otherwise D, E and F announce one,
    // two or four signed little-endian bytes: 13 is 1D 0D, and 128 is 1E 80 00 because one signed
    // byte ends at 127. 2147483648 is too big for four and becomes kind 2 with eight. Text whose
    // characters fit in one byte each is kind 4 like bytes, while the euro sign needs kind 5 in
    // UTF-8. -0.0 is written as 0.0 and loses its sign.
    const std::vector<Fixed> table = {
        {"None", "4F0066"},
        {"True", "4F0166"},
        {"False", "4F0266"},
        {"0", "4F1066"},
        {"12", "4F1C66"},
        {"13", "4F1D0D66"},
        {"-1", "4F1DFF66"},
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

TEST_F(ScriptValues, RoundTripsKeepTheMapping)
{
    struct Case {
        const char* value;
        const char* back;  // type name and repr after the trip
    };
    const Case cases[] = {
        {"-5", "int:-5"},
        {"2**40", "long:1099511627776"},
        {"mvmain.long(7)", "long:7"},
        {"'caf\\xe9'", "bytes:b'caf\\xe9'"},
        {"'\\u20ac'", "unicode:'\xE2\x82\xAC'"},
        {"0.1", "float:0.10000000149011612"},
        {"0.123456", "float:0.12345600128173828"},
        {"12345678.9", "float:12345678.9"},
        {"(1, 2.5, 'a', {'k': [None, True]})", "tuple:(1, 2.5, b'a', {b'k': [None, True]})"},
    };
    for (const Case& c : cases) {
        PyObject* value = Eval(c.value);
        DataBuffer out;
        ASSERT_TRUE(PS::Put(out, value, 'O', nullptr)) << c.value;
        PyObject* back = nullptr;
        // Starts at 0, so the later check for 'O' shows that Get filled it in.
        char form = 0;
        ASSERT_TRUE(PS::Get(nullptr, out, &back, &form)) << c.value;
        EXPECT_EQ(form, 'O');
        EXPECT_EQ(out.GetLength() > 0, true);
        EXPECT_EQ(Repr(back), c.back) << c.value;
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
        // A byte already in the buffer shows that a failed Put takes back its own output and
        // nothing else. For [1, set()] the failure comes at the second item, after a valid first
        // one.
        out.AppendByte(0xAB);
        EXPECT_FALSE(PS::Put(out, value, 'O', nullptr)) << v;
        EXPECT_EQ(Hex(out), "AB") << v;
        EXPECT_FALSE(PyErr_Occurred());
        Py_DECREF(value);
    }
    PyObject* none = Eval("None");
    DataBuffer out;
    EXPECT_FALSE(PS::Put(out, none, 'M', nullptr));
    PyObject* notTable = Eval("[]");
    // A string table that is not a dictionary is refused even for None, which has no string to
    // look up.
    EXPECT_FALSE(PS::Put(out, none, 'O', notTable));
    Py_DECREF(notTable);
    Py_DECREF(none);
}

TEST_F(ScriptValues, MalformedInputFailsCleanly)
{
    struct Case {
        const char* name;
        std::string hex;
    };
    // 81 is a tuple with one item, so each repetition nests one level deeper.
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
    // Several rows announce more than they hold: "string past end" claims 5 bytes where 3 remain,
    // and "huge list count" claims 0xFFFFFFFF items with one byte left. "item fails" has a good
    // first item and a bad second, so a half-built tuple must be given up.
    const Case cases[] = {
        {"empty", ""},
        {"marshal form refused", "4D0100000000" "66"},
        {"fast form refused", "460100000030" "66"},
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
        // A non-null start value, never dereferenced, shows that a failing Get sets the result to
        // null itself.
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

TEST_F(ScriptValues, StringTableAndDictOrder)
{
    PyObject* table = Eval("{7: b'hello'}");
    // Both items are kind 4 with code 1, which carries a four-byte table id, here 7, instead of
    // the text.
    DataBuffer in = FromHex("4F824107000000410700000066");
    PyObject* value = nullptr;
    ASSERT_TRUE(PS::Get(table, in, &value));
    EXPECT_EQ(Repr(value), "tuple:(b'hello', b'hello')");
    Py_XDECREF(value);
    // Writing needs the table the other way round, from string to id. Its key is bytes while the
    // value is a str, so the lookup goes by the encoded bytes.
    PyObject* writeTable = Eval("{b'hello': 7}");
    PyObject* text = Eval("'hello'");
    DataBuffer out;
    ASSERT_TRUE(PS::Put(out, text, 'O', writeTable));
    EXPECT_EQ(Hex(out), "4F41070000006" "6");
    // Dict entries are read in any order.
    DataBuffer dict = FromHex("4F62124D0162114D016166");
    ASSERT_TRUE(PS::Get(nullptr, dict, &value));
    EXPECT_EQ(Repr(value), "dict:{2: b'b', 1: b'a'}");
    Py_XDECREF(value);
    Py_DECREF(table);
    Py_DECREF(writeTable);
    Py_DECREF(text);
}

}  // namespace
