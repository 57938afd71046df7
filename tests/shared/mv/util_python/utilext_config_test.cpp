// The script object over a configuration: its method table as data, each
// method over a real configuration, the failures it raises, and receivers
// that are no configuration.
#include "shared/mv/util_python/utilext_config.h"

#include "client/mv/mvmain/pycppobject.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/config.h"

#include "support/python_test_support.h"
#include "support/scratch.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

// The interpreter and the native modules' bindings keep their start-up
// allocations for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    // Each entry is matched against the frames of a leak's allocation stack, so a leak that passes
    // through neither library is still reported.
    return "leak:libpython3.11\nleak:libboost_python\n";
}

namespace {

using Morvane::Config;
using Morvane::ConfigExt;

// The script object and the C++ side share one configuration: the wrapper is made over the address
// of the config member, so a test can set a value through either side and check it through the
// other. Names bound in globals are what the evaluated expressions can refer to.
class ConfigObject : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        globals = PyDict_New();
        // PyEval_GetBuiltins returns a borrowed reference and the dictionary takes its own, so
        // nothing is released here. The entry lets expressions use sorted, len, repr and type.
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        Bind("config", ConfigExt::Wrap(&config));
    }
    // The dictionary goes before the fixture's members are destroyed. Py_CLEAR accepts null, which
    // is what globals still is when SetUp stops at its first assertion.
    void TearDown() override { Py_CLEAR(globals); }
    // Takes over the caller's reference: the dictionary adds one of its own, then the caller's is
    // dropped. A null object fails the test but returns only from Bind, not from the test that
    // called it.
    void Bind(const char* name, PyObject* object)
    {
        ASSERT_NE(object, nullptr);
        PyDict_SetItemString(globals, name, object);
        Py_DECREF(object);
    }
    // The repr of the expression, or "raised <type>: <message>".
    std::string Eval(const std::string& expression) { return mvtest::EvalRepr(globals, expression); }

    Config config;
    PyObject* globals = nullptr;
};

TEST_F(ConfigObject, TheMethodTableInItsOrderWithItsTexts)
{
    const struct {
        const char* name;
        const char* doc;
    } expected[] = {
        {"ImportFile", "Reads in a config file"},
        {"ExportFile", "Writes out a config file"},
        {"GetItemAsString", "Gets item as a string"},
        {"GetItemAsInt", "Gets item as an integer"},
        {"GetItemAsBool", "Gets item as a 0 or 1"},
        {"GetItemAsFloat", "Gets item as a float"},
        {"HasItem", "Does a section have an item"},
        {"SetItem", "Sets an item"},
        {"SetItemFromInt", "Sets an item from an integer"},
        {"SetItemFromBool", "Sets an item from a 0 or 1"},
        {"SetItemFromFloat", "Sets an item from a float"},
        {"SerializeAsStr", "Serializes config object and returns it as a string"},
        {"GetAllSections", "Returns a list of section names"},
        {"GetAllItems", "Returns a list of items in a section"},
    };
    PyMethodDef* table = ConfigExt::GetMethods();
    size_t i = 0;
    // The table ends at the entry with a null name. The assertion inside the loop stops a longer
    // table from indexing past expected, and the count check after the loop catches a shorter one.
    for (; table[i].ml_name; ++i) {
        ASSERT_LT(i, std::size(expected));
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(table[i].ml_name, expected[i].name);
        EXPECT_STREQ(table[i].ml_doc, expected[i].doc);
        // METH_VARARGS means the C function takes the receiver and one argument tuple, the form in
        // which the receiver test calls it directly.
        EXPECT_EQ(table[i].ml_flags, METH_VARARGS);
    }
    EXPECT_EQ(i, std::size(expected));
    EXPECT_NE(Eval("repr(config)").find("type='Config'"), std::string::npos);
}

TEST_F(ConfigObject, ReadsAndWritesTheConfigurationItWraps)
{
    config.SetItem("Client", "Answer", "yes");
    config.SetItem("Client", "Width", "800");
    // The rows run in order on one configuration, so a read depends on the writes above it. A bool
    // comes back as 0 or 1 whatever was given: default 5 reads as 1, and so does a stored 7.
    // Lookup ignores case, as 'client' and 'WIDTH' find 800. Reading 'Missing' adds nothing, since
    // the later listing of Client has only Answer and Width.
    const struct {
        const char* call;
        const char* result;
    } rows[] = {
        {"config.GetItemAsBool('Client', 'Missing', 5)", "1"},
        {"config.GetItemAsBool('Client', 'Missing', 0)", "0"},
        {"config.GetItemAsBool('Client', 'Answer', 0)", "1"},
        {"config.GetItemAsInt('client', 'WIDTH', 3)", "800"},
        {"config.GetItemAsInt('Client', 'Missing', -3)", "-3"},
        {"config.GetItemAsFloat('Client', 'Missing', 2.5)", "2.5"},
        {"config.GetItemAsString('Client', 'Missing', 'none')", "'none'"},
        {"config.HasItem('Client', 'Width')", "1"},
        {"config.HasItem('Client', 'Height')", "0"},
        {"config.SetItemFromFloat('Video', 'Gamma', 1.5)", "None"},
        {"config.GetItemAsString('Video', 'Gamma', '')", "'1.5'"},
        {"config.SetItemFromInt('Video', 'Depth', -32)", "None"},
        {"config.GetItemAsString('Video', 'Depth', '')", "'-32'"},
        {"config.SetItemFromBool('Video', 'Vsync', 7)", "None"},
        {"config.GetItemAsBool('Video', 'Vsync', 0)", "1"},
        {"config.SetItem('Video', 'Name', 'caf\\u00e9')", "None"},
        {"config.GetItemAsString('Video', 'Name', '')", "'caf\xC3\xA9'"},
        {"sorted(config.GetAllSections())", "['Client', 'Video']"},
        {"sorted(config.GetAllItems('Client'))", "['Answer', 'Width']"},
        {"config.GetAllItems('Nowhere')", "[]"},
        {"config.GetItemAsInt('Client', 'Width')", "raised TypeError: GetItemAsInt() takes exactly 3 arguments (2 given)"},
        {"config.ImportFile('missing.cfg')", "raised RuntimeError: Unable to import file"},
        {"config.ExportFile('no/such/folder/out.cfg')", "raised RuntimeError: Unable to export file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(Eval(row.call), row.result);
    }
    EXPECT_EQ(config.GetItemAsString("Video", "Name", ""), "caf\xC3\xA9");

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the import reads it.
    std::ofstream("in.cfg") << "[Audio]\nVolume = 70\n";
    EXPECT_EQ(Eval("config.ImportFile('in.cfg')"), "None");
    EXPECT_EQ(config.GetItemAsInt("Audio", "Volume", 0), 70);
    EXPECT_EQ(Eval("config.ExportFile('out.cfg')"), "None");
    Config exported;
    ASSERT_TRUE(exported.ImportFile("out.cfg", false));
    // Gamma was set by the rows, before in.cfg was imported, so this also shows that an import
    // keeps the items already held.
    EXPECT_EQ(exported.GetItemAsString("Video", "Gamma", ""), "1.5");
}

TEST_F(ConfigObject, SerializeAsStrGivesTheTaggedFormOfTheConfiguration)
{
    Config empty;
    Bind("empty", ConfigExt::Wrap(&empty));
    EXPECT_EQ(Eval("type(empty.SerializeAsStr()).__name__"), "'bytes'");
    EXPECT_NE(Eval("len(empty.SerializeAsStr()) > 0"), "False");

    config.SetItem("Client", "Name", "x\x01y");
    PyObject* bytes = PyRun_String("config.SerializeAsStr()", Py_eval_input, globals, globals);
    // The two macros used below do not check their argument, so the type has to be established
    // first.
    ASSERT_TRUE(bytes && PyBytes_Check(bytes));
    Morvane::Serializer serializer;
    Morvane::SerializerInBuffer in(PyBytes_AS_STRING(bytes), uint32_t(PyBytes_GET_SIZE(bytes)));
    Config back;
    ASSERT_TRUE(serializer.BeginRead(&in, Morvane::Serializer::kTagged, 0));
    ASSERT_TRUE(back.Unserialize(serializer));
    EXPECT_EQ(back.GetItemAsString("Client", "Name", ""), "x\x01y");
    // The input buffer was built on a pointer into this object's own storage, so the reference is
    // held until reading is over.
    Py_DECREF(bytes);
}

TEST_F(ConfigObject, ReceiversThatAreNoConfigurationRaise)
{
    // Another object in the receiver's place: the native-object type's error.
    PyObject* method = PyRun_String("config.HasItem", Py_eval_input, globals, globals);
    ASSERT_TRUE(method && PyCFunction_Check(method));
    PyObject* args = Py_BuildValue("(ss)", "a", "b");
    // Calling the bare C function puts None where the bound receiver would be. The two strings
    // suit HasItem, so the error comes from the receiver and not from the arguments.
    EXPECT_EQ(PyCFunction_GetFunction(method)(Py_None, args), nullptr);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
    // An exception left pending would disturb the Python calls that follow.
    PyErr_Clear();
    Py_DECREF(args);
    Py_DECREF(method);

    // A wrapper over no configuration raises a script error with a text
    // instead of failing with none set.
    Bind("none", ConfigExt::Wrap(nullptr));
    // Each call has the right number of arguments, so the missing configuration is the only thing
    // left to raise.
    for (const char* call : {"none.HasItem('a', 'b')", "none.GetItemAsString('a', 'b', 'c')",
                             "none.SetItem('a', 'b', 'c')", "none.SerializeAsStr()", "none.GetAllSections()"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(Eval(call), "raised RuntimeError: This Config object holds no configuration");
    }
}

} // namespace
