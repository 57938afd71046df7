// Bytes as a sequence of the overhead manager's 13 script methods with any
// arguments (ids known and unknown, texts of any code points or bytes,
// colours of any length and type, templates real and not, durations to
// 2^32 - 1 and beyond, widgets in and out of the container and
// non-widgets), mixed with frames (Update), the people drawn or not and
// moved, their scene bodies taken out of the world and put back or given a
// new engine body, finished animations, and a script destroying a piece, a
// widget or every child of the container through the container's script
// object. Checked at every step: every piece of every entry is a child of
// the container, not yet queued for deletion (a destroyed one is
// forgotten); after a dismissal and after the manager's end, each of the
// pieces it held is queued (the sanitizer sees a widget destroyed twice or
// reached after its deletion, and leaks).
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/overheadmanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/widgetcomposite.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/widgets/sceneview.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "shared/mv/game/connectionpointutil.h"

#include "client_fuzz_support.h"
#include "engine_fuzz_device.h"
#include "fuzz_support.h"
#include "script_values.h"

#include <Python.h>
#include <tinyxml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <list>
#include <memory>
#include <vector>

namespace {

// The two kinds of floating-text template differ on purpose: FloatingText has a Text child and the
// Rise animation, while Still has neither, so a script naming Still gives the manager a composite
// without a text widget in it.
const char kDefinitions[] = R"(<Definitions>
<Animations><Animation><id>Rise</id><playbackType>stall</playbackType><animType>Widget</animType>
  <transTrack><transFrame><time>0</time><transVector><x>0</x><y>0</y></transVector></transFrame>
  <transFrame><time>300</time><transVector><x>0</x><y>-20</y></transVector></transFrame></transTrack>
</Animation></Animations>
<TemplateWidgets>
  <Text uiid="OverheadName"><size><width>160</width><height>16</height></size><childAnchor>5</childAnchor></Text>
  <ProgressBar uiid="OverheadHealth"><size><width>64</width><height>6</height></size><childAnchor>5</childAnchor>
  </ProgressBar>
  <Text uiid="BarkText"><size><width>240</width><height>16</height></size><childAnchor>5</childAnchor></Text>
  <WidgetComposite uiid="FloatingText"><Text uiid="Text"><size><width>120</width><height>16</height></size></Text>
    <size><width>120</width><height>16</height></size><childAnchor>5</childAnchor>
    <widgetAnimName>Rise</widgetAnimName></WidgetComposite>
  <WidgetComposite uiid="Still"><size><width>40</width><height>16</height></size></WidgetComposite>
</TemplateWidgets></Definitions>)";

// The order is fixed by the switch in the fuzz loop: the index is the operation byte modulo 13,
// and each case builds the arguments for the method at that position. Index 11, DismissEntity, is
// also tested by number, so a method inserted or moved here means changing the cases and that test
// too.
const char* const kMethods[13] = {"SetVisible",  "IsVisible",     "FloatText",        "DisplayBark",
                                  "ClearBark",   "DisplayName",   "ClearName",        "DisplayHealth",
                                  "ClearHealth", "DisplayIndicator", "ClearIndicator", "DismissEntity",
                                  "GetEntityScreenPos"};
// FloatText picks from these with a byte modulo 5, so the count has to match that divisor.
// OverheadName is a plain Text template rather than a composite, and Missing is not defined in the
// XML above.
const char* const kTemplates[] = {"FloatingText", "Still", "OverheadName", "Missing", ""};
// People have the ids 0 to 3. Id() reaches two past them, and allPieces() scans the same range.
const int kPeople = 4;

// Aborting makes the fuzzer keep the input as a crash. The line is passed in so that the message
// names the check that failed rather than this function.
void Check(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "overhead_script_calls: the check at line %d failed\n", line);
        std::abort();
    }
}
#define CHECK(condition) Check(condition, __LINE__)

// The stub modules go into sys.modules before the entity manager is created, so an import of
// client.entitymanager finds them instead of searching for game scripts. The empty __path__ makes
// the stub client count as a package. Both stub functions do nothing.
bool StartEntityManager()
{
    mvfuzz::StartInterpreter();
    // Both calls return borrowed references, so globals is not released; only the result of
    // PyRun_String is owned here.
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject* r = PyRun_String("import sys, types\n"
                               "pkg = types.ModuleType('client')\n"
                               "pkg.__path__ = []\n"
                               "em = types.ModuleType('client.entitymanager')\n"
                               "em.AddMethodCall = lambda *record: None\n"
                               "em.RunMethods = lambda: None\n"
                               "pkg.entitymanager = em\n"
                               "sys.modules['client'] = pkg\n"
                               "sys.modules['client.entitymanager'] = em\n",
                               Py_file_input, globals, globals);
    if (!r)
        return false;
    Py_DECREF(r);
    return Morvane::EntityManager::Create();
}

// Builds a different skeleton for each person. Kind 0 has bones Bip01 and Head and no connection
// points; kind 1 has Bip01 alone with points on it; kind 2 has Root and Head with points on Root;
// kind 3 has Bip01 alone and points that name a bone it lacks. The caller passes the person's id
// as the kind.
gfxBody* Render(int kind)
{
    auto* body = new gfxBody;
    phySkeleton& skeleton = body->GetSkeleton();
    skeleton.SetNumBones(kind % 2 ? 1 : 2);
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        // Bone 0 gets -1 and bone 1 gets 0, which makes a chain from the first bone to the second.
        skeleton.GetBone(i).Init(i, i - 1);
        skeleton.GetBone(i).SetName(i == 0 ? (kind == 2 ? "Root" : "Bip01") : "Head");
        skeleton.GetBone(i).m_position = matVector3(0.0f, 0.8f, 0.0f);
    }
    skeleton.RebuildLinks();
    skeleton.MarkChanged();
    if (kind >= 1) {
        body->GetConnectionPoints().Create();
        for (int32_t name : {5, 38}) {
            auto* cp = new phyCPDefinitionImpl;
            cp->m_id = name;
            cp->m_boneIndex = kind == 3 ? 7 : 0;  // 7: no such bone
            cp->m_orientation = matQuaternion::Identity;
            cp->m_position = matVector3(0.0f, 0.2f, 0.0f);
            cp->m_attributes.push_back({"cpName", std::string("HPS_") +
                                                      Morvane::ConnectionPointUtil::GetCPNameText(name)});
            body->GetConnectionPoints()->m_points.push_back(phyCPDefinition(cp));
        }
    }
    return body;
}

// A text of any 16-bit units and code points, or bytes.
PyObject* Text(mvfuzz::ByteCursor& in)
{
    // One byte decides both things: the top bit picks bytes over text, and the value modulo 12 is
    // the length, 0 to 11. For example 0x17 (23) gives 11 code points and 0x85 (133) gives a bytes
    // object of length 1.
    const uint8_t pick = in.Byte();
    const size_t n = pick % 12;
    if (pick & 0x80) {
        std::string bytes;
        for (size_t i = 0; i < n; ++i)
            bytes.push_back(char(in.Byte()));
        return PyBytes_FromStringAndSize(bytes.data(), Py_ssize_t(bytes.size()));
    }
    std::vector<Py_UCS4> points;
    // Three bytes make a 24-bit number, and the modulo keeps it at or below 0x10FFFF, the largest
    // code point Python accepts. Lone surrogates stay possible.
    for (size_t i = 0; i < n; ++i)
        points.push_back(Py_UCS4((uint32_t(in.U16()) << 8 | in.Byte()) % 0x110000));
    return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, points.data(), Py_ssize_t(points.size()));
}

// With the top bit clear the id is 0 to 5, of which 4 and 5 belong to nobody; 0x0B (11) gives 5.
// With it set, the id is any signed 64-bit number, negative ones included.
PyObject* Id(mvfuzz::ByteCursor& in)
{
    const uint8_t pick = in.Byte();
    if (pick & 0x80)
        return PyLong_FromLongLong(in.Next<long long>());
    return PyLong_FromLong(pick % (kPeople + 2));
}

// One byte sets the length (modulo 5), list or tuple (0x40) and float or integer items (0x20). For
// example 0x63 (99) gives a list of four floats.
PyObject* Colour(mvfuzz::ByteCursor& in)
{
    const uint8_t pick = in.Byte();
    const Py_ssize_t n = pick % 5;
    PyObject* items = (pick & 0x40) ? PyList_New(n) : PyTuple_New(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = (pick & 0x20) ? PyFloat_FromDouble(in.Byte()) : PyLong_FromLongLong(in.Next<int32_t>());
        // Both macros take over the reference to the item, so it is not released here. A new list
        // or tuple has null slots, and the loop fills every one before the object is handed out.
        if (pick & 0x40)
            PyList_SET_ITEM(items, i, item);
        else
            PyTuple_SET_ITEM(items, i, item);
    }
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    // The device, the interpreter with its entity manager and the UIManager are made once for the
    // process. The widget tree is not: each input builds it after Init and drops it with UnInit at
    // the end.
    static UIManager* ui = [] {
        mvfuzz::MakeBareEngineDevice();
        mvfuzz::QuietClientReports();
        if (!StartEntityManager())
            std::abort();
        return new UIManager;
    }();
    // Parsed once and kept, because each input loads its animations and templates from this same
    // document again.
    static TiXmlDocument definitions = [] {
        TiXmlDocument d;
        d.Parse(kDefinitions);
        return d;
    }();
    ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1280, 960), nullptr, nullptr);
    ui->SetResolution(1280, 960);
    Window* root = ui->GetRootWindow();
    if (!root)
        std::abort();
    ui->LoadAnimations(definitions.RootElement()->FirstChildElement("Animations"));
    ui->LoadTemplateWidgets(definitions.RootElement()->FirstChildElement("TemplateWidgets"));
    // The tree is root, then Overhead, then the FloatText composite. That composite is the holder
    // every piece is checked against after each step.
    auto* overhead = new Window(utlPoint(0, 0), utlPoint(1280, 960), true);
    overhead->SetID("Overhead");
    root->InsertChild(overhead);
    auto* container = new WidgetComposite(utlPoint(1280, 960), true);
    container->SetID("FloatText");
    overhead->InsertChild(container);
    // Widgets the scripts might hand over: two in the container, one not.
    std::vector<PyObject*> widgets;
    for (int i = 0; i < 3; ++i) {
        Widget* w = ui->CreateWidgetFromTemplate("Still");
        (i < 2 ? static_cast<WidgetComposite*>(container) : static_cast<WidgetComposite*>(root))->InsertChild(w);
        PyObject* o = w->GetPyUIObject();
        // The reference held here keeps the script object alive after its widget is destroyed, so
        // later steps can still pass it to a script method. It is given back at the end of the
        // input.
        Py_XINCREF(o);
        widgets.push_back(o);
    }

    Morvane::WorldSceneManager scene;
    SceneView view(utlPoint(1280, 960), true);
    TiXmlElement element("SceneView");
    view.Load(&element);
    view.GetView()->SetSize(1280, 960);
    view.GetView()->SetEnvironment(&scene);
    std::vector<Morvane::EntityBody*> people;
    // Each person is registered with the entity manager and placed in the scene at x from -2 to 1,
    // y -1 and z 10. The stamp equal to the scene's frame counter makes the person count as drawn
    // in the current frame.
    for (int i = 0; i < kPeople; ++i) {
        auto* body = new Morvane::EntityBody(uint64_t(i), Render(i), 0);
        body->SetPosition(matVector3(float(i) - 2.0f, -1.0f, 10.0f));
        Morvane::EntityManager::Get()->RegisterEntityBody(uint64_t(i), body);
        body->GetSceneBody()->SetInWorld(&scene);
        body->GetSceneBody()->SetVisibilityStamp(scene.GetFrameCounter());
        people.push_back(body);
    }

    auto manager = std::make_unique<Morvane::OverheadManager>(&view);
    // As a listener the manager hears when a body leaves the scene; the RemoveBody step relies on
    // this to have the entry dismissed.
    scene.AddListener(manager.get());
    PyObject* wrapper = manager->CreateScriptObject();
    // Lists the live widgets of one entry: floating texts, name, health, indicator and bark. An id
    // without an entry gives an empty list.
    const auto pieces = [&](uint64_t id) {
        std::vector<Widget*> out;
        if (const auto* entry = manager->FindEntry(id)) {
            // Null where a script destroyed a piece the manager has not yet
            // dropped.
            for (Widget* w : entry->floatTexts)
                if (w)
                    out.push_back(w);
            for (Widget* w : {entry->name.Get(), entry->health.Get(), entry->indicator.Get(),
                              entry->bark ? entry->bark->widget.Get() : nullptr})
                if (w)
                    out.push_back(w);
        }
        return out;
    };
    const auto allPieces = [&] {
        std::vector<Widget*> out;
        // Covers ids 0 to 5 and also -1, which becomes 2^64 - 1 when cast to the unsigned id.
        for (int64_t id = -1; id <= kPeople + 1; ++id)
            for (Widget* w : pieces(uint64_t(id)))
                out.push_back(w);
        return out;
    };

    mvfuzz::ByteCursor in{data, data + size};
    int steps = 0;
    // At most 1023 steps run, which bounds the time a long input can take.
    while (in.p < in.end && ++steps < 1024) {
        const uint8_t op = in.Byte();
        // Bytes below 128 call a script method; the others act on the world, the manager or the
        // widgets directly.
        if (op < 128) {
            const int method = op % 13;
            PyObject* args = nullptr;
            // Each argument read in its own statement: the bytes go in order.
            switch (method) {
            // Gives -1 to 254, so more than the plain truth values 0 and 1.
            case 0: args = Py_BuildValue("(i)", int(in.Byte()) - 1); break;
            case 1: args = PyTuple_New(0); break;
            case 2: {
                PyObject* id = Id(in);
                PyObject* text = Text(in);
                const char* colour = in.Byte() % 2 ? "Known" : "idnotfound";
                const char* name = kTemplates[in.Byte() % 5];
                // The N format hands the references over to the tuple, so releasing args later
                // also releases id and text.
                args = Py_BuildValue("(NNss)", id, text, colour, name);
                break;
            }
            case 3: {
                // Durations of any size: past 2^31 - 1 the parser refuses them.
                PyObject* id = Id(in);
                PyObject* text = Text(in);
                const int64_t bits = in.Next<int64_t>();
                // The shift of 0 to 63 spreads the values over all magnitudes: none leaves a full
                // 64-bit number, 32 leaves a signed 32-bit one, and 63 leaves only 0 or -1.
                const long long duration = bits >> (in.Byte() % 64);
                args = Py_BuildValue("(NNL)", id, text, duration);
                break;
            }
            case 5: {
                PyObject* id = Id(in);
                PyObject* text = Text(in);
                PyObject* colour = Colour(in);
                args = Py_BuildValue("(NNN)", id, text, colour);
                break;
            }
            case 7: {
                PyObject* id = Id(in);
                // Health runs from -2.56 to 2.54, below 0 and above 1 as well as between; a byte
                // of 25 gives 0.5 and one of 100 gives 2.
                args = Py_BuildValue("(Nf)", id, float(int8_t(in.Byte())) / 50.0f);
                break;
            }
            case 9: {
                // A widget of the container, one outside it, a piece of the
                // manager's own, None or the manager's own script object.
                const uint8_t pick = in.Byte() % 6;
                PyObject* object = nullptr;
                if (pick < 3) {
                    object = widgets[pick];
                    Py_XINCREF(object);
                } else if (pick == 3) {
                    const std::vector<Widget*> own = allPieces();
                    object = own.empty() ? nullptr : own[in.Byte() % own.size()]->GetPyUIObject();
                    Py_XINCREF(object);
                } else if (pick == 4) {
                    object = wrapper;
                    Py_INCREF(object);
                }
                // Reached for pick 5, when the manager holds no piece to offer, or when a widget
                // has no script object. The error is cleared so that it is not still pending when
                // the call is made.
                if (!object) {
                    PyErr_Clear();
                    object = Py_None;
                    Py_INCREF(object);
                }
                PyObject* id = Id(in);
                args = Py_BuildValue("(NN)", id, object);
                break;
            }
            // The remaining methods, the three clears of bark, name and health, ClearIndicator,
            // DismissEntity and GetEntityScreenPos, take just an id.
            default: args = Py_BuildValue("(N)", Id(in)); break;
            }
            // A dismissal through the scripts leaves nothing of the entity.
            std::vector<Widget*> dismissed;
            long long dismissedId = -1;
            // The pieces are listed before the call because the entry that leads to them is gone
            // afterwards.
            if (method == 11 && args && PyTuple_GET_SIZE(args) == 1) {
                dismissedId = PyLong_AsLongLong(PyTuple_GET_ITEM(args, 0));
                PyErr_Clear();
                dismissed = pieces(uint64_t(dismissedId));
            }
            PyObject* function = PyObject_GetAttrString(wrapper, kMethods[method]);
            // A failed lookup or a failed argument build skips the call. An exception is an
            // accepted outcome, and it is cleared so that it cannot leak into the next Python
            // call.
            PyObject* result = function && args ? PyObject_Call(function, args, nullptr) : nullptr;
            if (!result)
                PyErr_Clear();
            Py_XDECREF(result);
            Py_XDECREF(function);
            Py_XDECREF(args);
            if (method == 11) {
                CHECK(manager->FindEntry(uint64_t(dismissedId)) == nullptr);
                // Checked straight after the call, before any ui->Update, while the dismissed
                // widgets are expected to be waiting in the queue.
                for (Widget* w : dismissed)
                    CHECK(ui->IsQueuedForDestruction(w));
            }
        } else {
            // Read for every operation of this half, including those that do not use a person, so
            // the byte layout stays the same.
            const int who = in.Byte() % kPeople;
            Morvane::EntityBody* body = people[size_t(who)];
            Morvane::SceneBody* sceneBody = body->GetSceneBody();
            switch (op % 10) {
            // Advances by up to 524280 in steps of 8, so that long durations can also run out.
            case 0: manager->Update(uint32_t(in.U16()) * 8u); break;
            // Either the current frame or the one before it, which switches the person between
            // drawn and not drawn.
            case 1: sceneBody->SetVisibilityStamp(scene.GetFrameCounter() - int(in.Byte() % 2)); break;
            case 2:
                body->SetPosition(matVector3(float(int8_t(in.Byte())), float(int8_t(in.Byte())) / 8.0f,
                                             float(int8_t(in.Byte()))));
                break;
            // Leaving the scene has to dismiss the entry just as a direct dismissal does. The body
            // is then put back, so later steps can give the same id a new entry.
            case 3: {
                const std::vector<Widget*> had = pieces(uint64_t(who));
                scene.RemoveBody(sceneBody);
                CHECK(manager->FindEntry(uint64_t(who)) == nullptr);
                for (Widget* w : had)
                    CHECK(ui->IsQueuedForDestruction(w));
                sceneBody->SetInWorld(&scene);
                break;
            }
            // Only the notice is sent, with the body's present gfxBody; no model is exchanged
            // here.
            case 4: scene.NotifyBodyReplaced(sceneBody, body->GetGfxBody()); break;
            case 5: {
                const std::vector<Widget*> had = pieces(uint64_t(who));
                // The same dismissal as the script method, called directly on the manager and held
                // to the same two conditions.
                manager->DismissEntity(uint64_t(who));
                CHECK(manager->FindEntry(uint64_t(who)) == nullptr);
                for (Widget* w : had)
                    CHECK(ui->IsQueuedForDestruction(w));
                break;
            }
            case 6: {
                // An animation ends: the floating texts' players run on.
                ui->Update(uint32_t(in.U16()) % 1000u);
                break;
            }
            case 8:
            case 9: {
                // A script destroys a child of the container (a piece or
                // not) or one of its own widgets wherever it is, or empties
                // the container, through the container's script object.
                std::vector<PyObject*> targets;
                const std::list<Widget*>& children = container->GetChildren();
                if (op % 10 == 9) {
                    // The script objects are gathered first, because deleting a widget changes the
                    // child list this loop walks.
                    for (Widget* w : children)
                        targets.push_back(w->GetPyUIObject());
                } else {
                    // The pick runs over the children and then the three script widgets, so the
                    // divisor is at least 3 even when the container is empty. With five children,
                    // a pick of 6 means widgets[1].
                    const size_t pick = in.Byte() % (children.size() + widgets.size());
                    if (pick < children.size())
                        targets.push_back((*std::next(children.begin(), long(pick)))->GetPyUIObject());
                    else
                        targets.push_back(widgets[pick - children.size()]);
                }
                for (PyObject* target : targets) {
                    PyObject* result = target ? PyObject_CallMethod(container->GetPyUIObject(), "DeleteTemplateWidget",
                                                                    "(O)", target)
                                              : nullptr;
                    if (!result)
                        PyErr_Clear();
                    Py_XDECREF(result);
                }
                if (op % 10 == 9)
                    CHECK(container->GetChildren().empty());
                break;
            }
            // Only remainder 7 arrives here. The ids run from -1 to 254, whether or not an
            // animation has that id, and the manager must report the event as handled in each
            // case.
            default: {
                AnimEvent finished;
                finished.AnimCode = AnimEvent::eAnimFinished;
                finished.AnimId = int32_t(in.Byte()) - 1;
                CHECK(manager->OnFloatTextAnimFinished(&finished) == EventHandler::eHandledStop);
                break;
            }
            }
        }
        // Runs after every step of either kind, so a piece left behind by a script's deletion is
        // caught at the step that caused it.
        for (Widget* w : allPieces()) {
            CHECK(w->GetHolder() == container);
            CHECK(!ui->IsQueuedForDestruction(w));
        }
    }

    // Listed while the manager still exists, since its entries are the only way to reach the
    // pieces.
    const std::vector<Widget*> had = allPieces();
    // The script object is released and the listener removed before the manager goes, so the scene
    // keeps no pointer to it when the bodies leave below.
    Py_DECREF(wrapper);
    scene.RemoveListener(manager.get());
    manager.reset();
    for (Widget* w : had)
        CHECK(ui->IsQueuedForDestruction(w));
    // Each body leaves the scene and the entity manager before it is deleted, so neither is left
    // with a pointer to it. The entity manager outlives this input.
    for (Morvane::EntityBody* body : people) {
        body->GetSceneBody()->SetInWorld(nullptr);
        Morvane::EntityManager::Get()->UnregisterEntityBody(body->GetEntityId());
        delete body;
    }
    for (PyObject* o : widgets)
        Py_XDECREF(o);
    // Comes last because the queue checks above still need the UIManager. It pairs with Init,
    // which the next input calls on the same object.
    ui->UnInit();
    return 0;
}
