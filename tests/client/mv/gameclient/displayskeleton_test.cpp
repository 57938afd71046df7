// The game client's script object and its skeleton display, called from
// scripts: None switches it off, a script EntityBody on for that body's
// skeleton (with a bone marked by name), anything else is refused by the
// class binding, a wrong receiver by the native-object type; a body the
// scripts drop while the display is on leaves nothing to draw.
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/gameclientscript.h"
#include "client/mv/mvmain/mvmain.h"

#include "ostrel2/thread/thrThreading.h"
#include "support/body_fixture.h"
#include "support/python_test_support.h"
#include "support/scratch.h"

#include "lumarc/graphics/gfxToolFactory.h"
#include "lumarc/graphics/gfxToolSkeletonPieces.h"
#include "lumarc/physics/phySkeleton.h"

#include <boost/python.hpp>

#include <Python.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

// The interpreter keeps its start-up allocations for the process's life;
// the class binding keeps the demangled name of every type whose conversion
// it reports as failed, allocated inside the C++ runtime's demangler, and the
// module bindings keep their functions. SDL's X11 start-up (the real-window
// case) opens a desktop-bus connection that this SDL version never closes.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\nleak:libstdc++.so\nleak:libboost_python\nleak:libdbus-1.so\n";
}

// System libraries the client starts threads in hand work to those threads
// by means the thread sanitizer cannot see, being uninstrumented: the
// software GL rasteriser the real-window cases present through, and OpenAL
// Soft with the PulseAudio client it probes when the sound system opens.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\nrace:libopenal.so\nrace:libpulse\n";
}

namespace {

const char* const kNoMapFx = R"(
float4x4 gWorld : World;
float4 MatDiffuse; float4 MatAmbient; float4 MatSpecular; float4 MatEmissive;
int UseVertexColor;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return MatDiffuse; }
technique T < string VertexDecl = "position0 float3 normal0 float3 diffuse d3dcolor"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// An engine body with a root "root" and its child "hand".
gfxBody* TwoBoneBody()
{
    auto* body = new gfxBody;
    phySkeleton& s = body->GetSkeleton();
    s.SetNumBones(2);
    s.GetBone(0).Init(0, -1);
    s.GetBone(1).Init(1, 0);
    s.GetBone(0).SetName("root");
    s.GetBone(1).SetName("hand");
    return body;
}

// A script EntityBody owning a native one, as bodies reach the scripts.
PyObject* ScriptBody(Morvane::EntityBody* body)
{
    return boost::python::manage_new_object::apply<Morvane::EntityBody*>::type()(body);
}

class DisplaySkeleton : public bodytest::BodyFixture {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        thrEnableThreading(); // as the program does before the client (and its loader threads) exists
        // The application first: the fixture's asset manager is the one the
        // bodies use.
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        Morvane::InitApp();
        BodyFixture::SetUp();
        AddEffect("LumToolMaterialNoMap.fx", kNoMapFx);
        tools = std::make_unique<gfxToolFactory>();
        ASSERT_EQ(tools->Initialize(), 0);
        bones = tools->GetBonePiece();
        ASSERT_NE(bones, nullptr);
        globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    }
    void TearDown() override
    {
        Py_CLEAR(globals);
        Morvane::ShutdownApp();
        tools.reset();
        BodyFixture::TearDown();
    }
    // Runs script text in this test's globals: the repr of "result", or
    // "raised <type>: <message>".
    std::string Run(const std::string& code)
    {
        PyObject* r = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (!r)
            return mvtest::RaisedError();
        Py_DECREF(r);
        PyObject* result = PyDict_GetItemString(globals, "result");
        std::string text;
        if (result) {
            PyObject* s = PyObject_Repr(result);
            text = PyUnicode_AsUTF8(s);
            Py_DECREF(s);
        }
        PyDict_DelItemString(globals, "result");
        PyErr_Clear();
        return text;
    }
    void Bind(const char* name, PyObject* object)
    {
        PyDict_SetItemString(globals, name, object);
        Py_DECREF(object);
    }

    std::unique_ptr<gfxToolFactory> tools;
    gfxVisBonePiece* bones = nullptr;
    PyObject* globals = nullptr;
};

TEST_F(DisplaySkeleton, SwitchesTheDisplayForTheBodyScriptsHandIt)
{
    gfxBody* knight = TwoBoneBody();
    gfxBody* horse = TwoBoneBody();
    horse->GetSkeleton().GetBone(1).SetName("hoof");
    Bind("knight", ScriptBody(new Morvane::EntityBody(11, knight, 0)));
    Bind("horse", ScriptBody(new Morvane::EntityBody(12, horse, 0)));
    ASSERT_EQ(Run("import mvmain\ngc = mvmain.GetGameClient()\nresult = repr(gc).startswith(\"<PyCPPObject "
                  "type='GameClient' @ 0x\")"),
              "True");

    const phyBone* hand = &knight->GetSkeleton().GetBone(1);
    const struct {
        const char* call;
        uint32_t flagsBefore;
        std::string answer;
        uint32_t flagsAfter;
        gfxBody* filter;
        const phyBone* highlighted;
    } rows[] = {
        {"gc.DisplaySkeleton(knight)", 0x0, "None", 0x80, knight, nullptr},
        {"gc.DisplaySkeleton(knight, 'hand')", 0x41, "None", 0xC1, knight, hand},
        {"gc.DisplaySkeleton(knight, 'hoof')", 0x0, "None", 0x80, knight, nullptr}, // the horse's bone
        {"gc.DisplaySkeleton(knight, None)", 0x0, "None", 0x80, knight, nullptr},
        {"gc.DisplaySkeleton(horse, 'hoof')", 0x80, "None", 0x80, horse, &horse->GetSkeleton().GetBone(1)},
        // Off: only bit 0x80 goes; what the bone piece shows stays as it was.
        {"gc.DisplaySkeleton(None)", 0xC1, "None", 0x41, knight, nullptr},
        {"gc.DisplaySkeleton(None, 'hand')", 0x80, "None", 0x0, knight, nullptr},
        // Refused, nothing changed.
        {"gc.DisplaySkeleton(5)", 0x40, "raised TypeError: No registered converter was able to extract a C++ "
                                        "reference to type Morvane::EntityBody from this Python object of type int",
         0x40, knight, nullptr},
        {"gc.DisplaySkeleton(gc)", 0x40, "raised TypeError: No registered converter was able to extract a C++ "
                                         "reference to type Morvane::EntityBody from this Python object of type "
                                         "PyCPPObject",
         0x40, knight, nullptr},
        {"gc.DisplaySkeleton(knight, 7)", 0x0, "raised TypeError: DisplaySkeleton: the bone name must be a text", 0x0,
         knight, nullptr},
        {"gc.DisplaySkeleton()", 0x0,
         "raised TypeError: DisplaySkeleton() takes at least 1 argument (0 given)", 0x0, knight, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.call);
        // Each row starts from the knight shown with its hand marked.
        tools->DisplaySkeleton(knight, "hand");
        tools->SetFlags(r.flagsBefore);
        EXPECT_EQ(Run(std::string("result = ") + r.call), r.answer);
        EXPECT_EQ(tools->GetFlags(), r.flagsAfter);
        EXPECT_EQ(bones->GetSkeletonFilterBody(), r.filter);
        if (r.flagsAfter & 0x80) {
            EXPECT_EQ(bones->GetHighlightedBone(), r.highlighted);
        }
    }

    // Each request makes a new script object over the one game client.
    EXPECT_EQ(Run("result = mvmain.GetGameClient() is gc, repr(mvmain.GetGameClient()) == repr(gc)"),
              "(False, True)");
}

TEST_F(DisplaySkeleton, ReceiverMustBeTheNativeObjectType)
{
    Bind("knight", ScriptBody(new Morvane::EntityBody(11, TwoBoneBody(), 0)));
    ASSERT_EQ(Run("import mvmain\nf = mvmain.GetGameClient().DisplaySkeleton\nresult = 1"), "1");
    // The method's native function handed receivers that are not wrapped
    // native objects.
    PyObject* method = PyDict_GetItemString(globals, "f");
    ASSERT_TRUE(method && PyCFunction_Check(method));
    PyCFunction native = PyCFunction_GetFunction(method);
    PyObject* args = Py_BuildValue("(O)", PyDict_GetItemString(globals, "knight"));
    PyObject* notWrapped[] = {Py_None, PyDict_GetItemString(globals, "knight"), args};
    for (PyObject* receiver : notWrapped) {
        tools->SetFlags(0);
        EXPECT_EQ(native(receiver, args), nullptr);
        EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
        EXPECT_EQ(tools->GetFlags(), 0u);
    }
    Py_DECREF(args);

    // A script object kept past the game client's end is refused too;
    // without a game client there is none to get.
    Morvane::ShutdownApp();
    EXPECT_EQ(Run("f(knight)"), "raised RuntimeError: Native object of PyCPPObject 'GameClient' no longer exists");
    EXPECT_EQ(Run("result = mvmain.GetGameClient()"), "None");
    EXPECT_EQ(tools->GetFlags(), 0u);
}

TEST_F(DisplaySkeleton, BodyTheScriptsDropLeavesNothingShown)
{
    gfxBody* knight = TwoBoneBody();
    Bind("knight", ScriptBody(new Morvane::EntityBody(11, knight, 0)));
    ASSERT_EQ(Run("import mvmain\nmvmain.GetGameClient().DisplaySkeleton(knight, 'hand')\nresult = 1"), "1");
    ASSERT_EQ(bones->GetSkeletonFilter(), &knight->GetSkeleton());
    ASSERT_EQ(bones->GetHighlightedBone(), &knight->GetSkeleton().GetBone(1));

    // The last reference goes: the entity body and its engine body with it.
    EXPECT_EQ(Run("del knight\nresult = 1"), "1");
    EXPECT_EQ(tools->GetFlags(), 0x80u);
    EXPECT_EQ(bones->GetSkeletonFilterBody(), nullptr);
    EXPECT_EQ(bones->GetSkeletonFilter(), nullptr);
    EXPECT_EQ(bones->GetHighlightedBone(), nullptr);

    // Another body's bones queued now draw nothing.
    std::unique_ptr<gfxBody> other(TwoBoneBody());
    gfxDisplayListEntry entry;
    entry.piece = bones;
    entry.userValue = &other->GetSkeleton().GetBone(0);
    ASSERT_EQ(bones->Render(&entry), 0);
    EXPECT_EQ(bones->DrawPrimitives(gfx), 0);
}

} // namespace
