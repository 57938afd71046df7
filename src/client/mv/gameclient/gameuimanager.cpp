/*
 * Joins the native UI to the Python scripts: it sets up the mouse cursors and the world display,
 * publishes the UI's codes as Python modules and gives scripts a method table over the manager.
 * Script calls enter through the static Py functions, which check their arguments, fetch the
 * manager from the wrapper object and pass on to its methods; in the other direction the manager
 * queues calls to a script entity and asks a Python callable for strings. Initialize needs the
 * UI's cursor to exist, and LookupString gives its fallback text until PythonInit has stored the
 * callable. For the radar, InitRadarMask has to succeed before SetupRadarMaskWidget, and
 * SetupRadarTextureResolver before RadarFileExists.
 */
#include "client/mv/gameclient/gameuimanager.h"

#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/mvsceneview.h"
#include "client/mv/gameclient/overheadmanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/gameclient/sysentity.h"
#include "client/mv/mvmain/pycppobject.h"
#include "client/mv/ui/base/eventhandler.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/widget.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/uicursor.h"
#include "compat/win32/resources.h"
#include "lumarc/assets/assId.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assPackFileResolver.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxUIEffect.h"
#include "ostrel2/core/corErrorHandler.h"
#include "shared/mv/pythonutil/latin1.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"

#include <Python.h>

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/gameclient/gameuimanager";
// What LookupString returns when it gets no string from the scripts.
const char kUnableToRetrieve[] = "Unable to retrieve string";

// Ties a cursor resource of the executable to the name under which it is pushed and removed.
struct CursorResource {
    UINT id;
    const char* name;
};
// Initialize pushes "Pointer" by name, so that entry must keep its name.
const CursorResource kCursors[] = {
    {115, "Pointer"}, {120, "Use"}, {116, "TextEntry"}, {124, "Trade"}, {122, "Buy"}, {123, "Sell"},
};

// One integer for a Python module. A table of these ends with a null name, which is the only thing
// that stops AddConstants.
struct Constant {
    const char* name;
    long value;
};

// The scripts' names of the UI's own codes, so both sides agree by construction.
const Constant kEventConstants[] = {
    {"ePhaseNone", UIEvent::ePhaseNone},
    {"ePhaseOn", UIEvent::ePhaseOn},
    {"ePhaseOff", UIEvent::ePhaseOff},
    {"eTypeInvalid", UIEvent::eTypeInvalid},
    {"eTypeKeyboard", UIEvent::eTypeKeyboard},
    {"eTypeMouse", UIEvent::eTypeMouse},
    {"eTypeMessage", UIEvent::eTypeMessage},
    {"eNotHandled", EventHandler::eNotHandled},
    {"eHandledContinue", EventHandler::eHandledContinue},
    {"eHandledStop", EventHandler::eHandledStop},
    {"eModNone", UIEvent::eModNone},
    {"eModShift", UIEvent::eModShift},
    {"eModAlt", UIEvent::eModAlt},
    {"eModControl", UIEvent::eModControl},
    {nullptr, 0},
};
// Published as uievent.keyboard.
const Constant kKeyboardConstants[] = {
    {"eKeyDown", KeyboardEvent::eKeyDown},
    {"eKeyUp", KeyboardEvent::eKeyUp},
    {"eKeyIME", KeyboardEvent::eKeyIME},
    {nullptr, 0},
};
// Published as uievent.mouse; event types and buttons share this one module, so their names must
// not collide.
const Constant kMouseConstants[] = {
    {"eMouseDown", MouseEvent::eMouseDown},
    {"eMouseUp", MouseEvent::eMouseUp},
    {"eMouseClicked", MouseEvent::eMouseClicked},
    {"eMouseDoubleClicked", MouseEvent::eMouseDoubleClicked},
    {"eMouseMove", MouseEvent::eMouseMove},
    {"eMouseWheelUp", MouseEvent::eMouseWheelUp},
    {"eMouseWheelDown", MouseEvent::eMouseWheelDown},
    {"eMouseDrag", MouseEvent::eMouseDrag},
    {"eButtonNone", MouseEvent::eButtonNone},
    {"eButtonLeft", MouseEvent::eButtonLeft},
    {"eButtonRight", MouseEvent::eButtonRight},
    {"eButtonMiddle", MouseEvent::eButtonMiddle},
    {nullptr, 0},
};
// Published as uievent.message.
const Constant kMessageConstants[] = {
    {"eMessageMove", MessageEvent::eMessageMove},
    {"eMessageSize", MessageEvent::eMessageSize},
    {"eMessageOpen", MessageEvent::eMessageOpen},
    {"eMessageClose", MessageEvent::eMessageClose},
    {"eMessageEnable", MessageEvent::eMessageEnable},
    {"eMessageMouseEnter", MessageEvent::eMessageMouseEnter},
    {"eMessageMouseExit", MessageEvent::eMessageMouseExit},
    {"eMessageMouseCaptureReceived", MessageEvent::eMessageMouseCaptureReceived},
    {"eMessageMouseCaptureLost", MessageEvent::eMessageMouseCaptureLost},
    {"eMessageKeyboardFocusReceived", MessageEvent::eMessageKeyboardFocusReceived},
    {"eMessageKeyboardFocusLost", MessageEvent::eMessageKeyboardFocusLost},
    {"eMessageButtonUp", MessageEvent::eMessageButtonUp},
    {"eMessageButtonDown", MessageEvent::eMessageButtonDown},
    {"eMessageButtonPressed", MessageEvent::eMessageButtonPressed},
    {"eMessageButtonHighlighted", MessageEvent::eMessageButtonHighlighted},
    {"eMessageDNDBegin", MessageEvent::eMessageDNDBegin},
    {"eMessageDNDEnter", MessageEvent::eMessageDNDEnter},
    {"eMessageDNDExit", MessageEvent::eMessageDNDExit},
    {"eMessageDNDDrop", MessageEvent::eMessageDNDDrop},
    {"eMessageDNDEnd", MessageEvent::eMessageDNDEnd},
    {"eMessageMovieEnded", MessageEvent::eMessageMovieEnded},
    {"eMessageSelectionChanged", MessageEvent::eMessageSelectionChanged},
    {"eMessageValueChanged", MessageEvent::eMessageValueChanged},
    {"eMessageHTMLLink", MessageEvent::eMessageHTMLLink},
    {nullptr, 0},
};
// Published as uievent.anim.
const Constant kAnimConstants[] = {
    {"eAnimPlayed", AnimEvent::eAnimPlayed},
    {"eAnimStopped", AnimEvent::eAnimStopped},
    {"eAnimFinished", AnimEvent::eAnimFinished},
    {nullptr, 0},
};
// Published in a module of its own, uianchor, and not under uievent.
const Constant kAnchorConstants[] = {
    {"eWidgetAnchor_TopLeft", Widget::eWidgetAnchor_TopLeft},
    {"eWidgetAnchor_Top", Widget::eWidgetAnchor_Top},
    {"eWidgetAnchor_TopRight", Widget::eWidgetAnchor_TopRight},
    {"eWidgetAnchor_Right", Widget::eWidgetAnchor_Right},
    {"eWidgetAnchor_BotRight", Widget::eWidgetAnchor_BotRight},
    {"eWidgetAnchor_Bot", Widget::eWidgetAnchor_Bot},
    {"eWidgetAnchor_BotLeft", Widget::eWidgetAnchor_BotLeft},
    {"eWidgetAnchor_Left", Widget::eWidgetAnchor_Left},
    {"eWidgetAnchor_Center", Widget::eWidgetAnchor_Center},
    {nullptr, 0},
};

// Stops at the first failure with Python's error set; the constants added before it stay in the
// module. Running it again on the same module just sets the same values again.
bool AddConstants(PyObject* module, const Constant* constants)
{
    for (const Constant* c = constants; c->name; ++c)
        if (PyModule_AddIntConstant(module, c->name, c->value) != 0)
            return false;
    return true;
}

// "name" of the module "uievent": made, filled and attached; false on failure.
bool AddSubmodule(PyObject* parent, const char* attribute, const char* fullName, const Constant* constants)
{
    // Gives the module already registered under that name or makes an empty one. The reference is
    // borrowed, so it must not be released here.
    PyObject* module = PyImport_AddModule(fullName);  // borrowed
    if (!module || !AddConstants(module, constants))
        return false;
    // Registering the full name does not link the module to its parent; without this attribute,
    // uievent.keyboard would not resolve on the uievent object.
    return PyObject_SetAttrString(parent, attribute, module) == 0;
}

// PyErr_Print also clears the error, so it can't leak into a later Python call.
void PrintPendingError()
{
    if (PyErr_Occurred())
        PyErr_Print();
}

// A simple file name: no separator, no parent step.
bool IsSimpleName(std::string_view name)
{
    // Any ".." is refused, even inside a name such as "a..b". An empty name passes, so the caller
    // has to deal with that case itself.
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

// Makes one UTF-16 unit of each byte. The cast to unsigned char prevents sign extension: byte 0xE9
// becomes 0x00E9, not 0xFFE9.
std::u16string Widen(const char* text)
{
    std::u16string out;
    for (const char* p = text; *p; ++p)
        out.push_back(char16_t(static_cast<unsigned char>(*p)));
    return out;
}

// Gives the manager behind a wrapper. The Py functions return null at once when this is null,
// which Python takes to mean that an error is set.
GameUIManager* Receiver(PyObject* self)
{
    return static_cast<GameUIManager*>(GetPyCPPObjectPointer(self));
}

// The byte text of a name argument; false with RuntimeError(message) set.
bool NameArgument(PyObject* object, const char* message, std::string& out)
{
    std::string_view bytes;
    if (!Latin1Bytes(object, bytes)) {
        PyErr_SetString(PyExc_RuntimeError, message);
        return false;
    }
    // Copies the bytes, so the name no longer depends on the Python object.
    out.assign(bytes);
    return true;
}

// Null while there is no UI manager. PushCursor and PopCursor then do nothing and still return
// None to the script.
UICursor* CurrentCursor()
{
    UIManager* ui = UIManager::GetInstance();
    return ui ? ui->GetCursor() : nullptr;
}

PyObject* PyPushCursor(PyObject* self, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:PushCursor", &object) || !Receiver(self))
        return nullptr;
    std::string name;
    if (!NameArgument(object, "cursor name not a string", name))
        return nullptr;
    if (UICursor* cursor = CurrentCursor())
        cursor->PushCursor(name);
    Py_RETURN_NONE;
}

PyObject* PyPopCursor(PyObject* self, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:PopCursor", &object) || !Receiver(self))
        return nullptr;
    std::string name;
    if (!NameArgument(object, "cursor name not a string", name))
        return nullptr;
    if (UICursor* cursor = CurrentCursor()) {
        // Removal goes by the name given, not by position. ApplyCursor has to come after it, so
        // that it works on what is left.
        cursor->RemoveCursor(name);
        cursor->ApplyCursor();
    }
    Py_RETURN_NONE;
}

PyObject* PyDisplayWorld(PyObject* self, PyObject* args)
{
    int show = 0;
    GameUIManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "i:DisplayWorld", &show) || !(manager = Receiver(self)))
        return nullptr;
    // Any nonzero integer shows the world.
    manager->DisplayWorld(show != 0);
    Py_RETURN_NONE;
}

PyObject* PyIsWorldDisplayed(PyObject* self, PyObject* args)
{
    GameUIManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, ":IsWorldDisplayed") || !(manager = Receiver(self)))
        return nullptr;
    return PyBool_FromLong(manager->IsWorldDisplayed());
}

PyObject* PyGetDisplayWorld(PyObject* self, PyObject* args)
{
    GameUIManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, ":GetDisplayWorld") || !(manager = Receiver(self)))
        return nullptr;
    MVSceneView* display = manager->GetWorldDisplay();
    PyObject* object = display ? display->GetPyUIObject() : nullptr;
    // A null object has two meanings: with an error pending the call fails, and without one there
    // is no display to hand out, so the script gets None.
    if (!object) {
        if (PyErr_Occurred())
            return nullptr;
        Py_RETURN_NONE;
    }
    // GetPyUIObject's reference is not ours to give away, while a method must return a new one;
    // without this the caller's release would take a reference it doesn't own.
    Py_INCREF(object);
    return object;
}

PyObject* PyGetOverheadManager(PyObject* self, PyObject* args)
{
    GameUIManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, ":GetOverheadManager") || !(manager = Receiver(self)))
        return nullptr;
    // The script object is returned as it comes, so a null from its creation reaches Python as a
    // failure. A manager without an overhead manager gives None.
    if (OverheadManager* overhead = manager->GetOverheadManager())
        return overhead->CreateScriptObject();
    Py_RETURN_NONE;
}

PyObject* PySetRenderMode(PyObject* self, PyObject* args)
{
    const char* mode = nullptr;
    GameUIManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "s:SetRenderMode", &mode) || !(manager = Receiver(self)))
        return nullptr;
    // A mode name the manager doesn't know changes nothing and raises nothing.
    manager->SetRenderMode(mode);
    Py_RETURN_NONE;
}

PyObject* PyInitRadarMask(PyObject* self, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:InitRadarMask", &object))
        return nullptr;
    GameUIManager* manager = Receiver(self);
    if (!manager)
        return nullptr;
    std::string name;
    if (!NameArgument(object, "Radar mask texture name not a string", name))
        return nullptr;
    // Unlike SetupRadarTextureResolver, which returns False to the script, a failure here raises
    // RuntimeError.
    if (!manager->InitRadarMask(name)) {
        PyErr_SetString(PyExc_RuntimeError, "failed to init radar mask texture");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* PySetupRadarMaskWidget(PyObject* self, PyObject* args)
{
    PyObject* object = nullptr;
    int x = 0, y = 0;
    // The position comes as one tuple, so a script calls SetupRadarMaskWidget(widget, (10, 20)).
    if (!PyArg_ParseTuple(args, "O(ii):SetupRadarMaskWidget", &object, &x, &y))
        return nullptr;
    GameUIManager* manager = Receiver(self);
    if (!manager)
        return nullptr;
    if (!IsPyUIObject(object)) {
        PyRaiseNotUIObject();
        return nullptr;
    }
    // A widget object whose widget has gone, or a manager's object, names no widget.
    Widget* widget = PyWidgetPointer(object);
    // A failed pointer lookup may leave an error set, and returning None with an error pending
    // makes Python raise SystemError. The null widget goes on to the manager, which logs a
    // warning; its result is dropped, so the script gets None either way.
    PyErr_Clear();
    manager->SetupRadarMaskWidget(widget, x, y);
    Py_RETURN_NONE;
}

PyObject* PySetupRadarTextureResolver(PyObject* self, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetupRadarTextureResolver", &object))
        return nullptr;
    GameUIManager* manager = Receiver(self);
    if (!manager)
        return nullptr;
    std::string name;
    if (!NameArgument(object, "Radar glm filename not a string", name))
        return nullptr;
    // A name that can't be used or opened gives False and no exception.
    return PyBool_FromLong(manager->SetupRadarTextureResolver(name));
}

PyObject* PyRadarFileExists(PyObject* self, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:RadarFileExists", &object))
        return nullptr;
    GameUIManager* manager = Receiver(self);
    if (!manager)
        return nullptr;
    std::string name;
    if (!NameArgument(object, "Radar file name not a string", name))
        return nullptr;
    return PyBool_FromLong(manager->RadarFileExists(name));
}

PyObject* PyToggleScreenshotMode(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":ToggleScreenshotMode"))
        return nullptr;
    GameUIManager* manager = Receiver(self);
    if (!manager)
        return nullptr;
    manager->ToggleScreenshotMode();
    Py_RETURN_NONE;
}

// Shared by the wrappers that CreateScriptObject makes. Python walks it up to the empty last entry
// and keeps pointers into it, so it must have static life.
PyMethodDef g_methods[] = {
    {"PushCursor", PyPushCursor, METH_VARARGS, nullptr},
    {"PopCursor", PyPopCursor, METH_VARARGS, nullptr},
    {"DisplayWorld", PyDisplayWorld, METH_VARARGS, nullptr},
    {"IsWorldDisplayed", PyIsWorldDisplayed, METH_VARARGS, nullptr},
    {"GetDisplayWorld", PyGetDisplayWorld, METH_VARARGS, nullptr},
    {"GetOverheadManager", PyGetOverheadManager, METH_VARARGS, nullptr},
    {"InitRadarMask", PyInitRadarMask, METH_VARARGS, nullptr},
    {"SetupRadarMaskWidget", PySetupRadarMaskWidget, METH_VARARGS, nullptr},
    {"SetupRadarTextureResolver", PySetupRadarTextureResolver, METH_VARARGS, nullptr},
    {"RadarFileExists", PyRadarFileExists, METH_VARARGS, nullptr},
    {"SetRenderMode", PySetRenderMode, METH_VARARGS, nullptr},
    {"ToggleScreenshotMode", PyToggleScreenshotMode, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Points to the manager constructed last; a raw pointer that owns nothing.
GameUIManager* GameUIManager::s_instance = nullptr;

GameUIManager::GameUIManager()
{
    s_instance = this;
    // Wrappers the scripts keep past the manager's life are refused then.
    TrackPyCPPNative(this);
}

// The world display is not deleted here, since it belongs to the UI's widget tree. The radar
// resolver must be taken out of the asset manager before this object goes.
GameUIManager::~GameUIManager()
{
    ForgetPyCPPNative(this);
    DropRadarResolver();
    delete m_overhead;
    m_overhead = nullptr;
    DropRadarMask();
    // Releasing a Python reference after the interpreter has shut down is not allowed, so in that
    // case the reference is simply abandoned.
    if (m_lookup && Py_IsInitialized())
        Py_CLEAR(m_lookup);
    // If a newer manager has been constructed meanwhile, the pointer is already its own and must
    // stay.
    if (s_instance == this)
        s_instance = nullptr;
}

// Returns -1 only when there is no cursor to set up. A missing root window or world display still
// gives 0, and GetWorldDisplay then returns null.
int GameUIManager::Initialize(HINSTANCE instance, WorldSceneManager* scene)
{
    UICursor* cursor = CurrentCursor();
    if (!cursor)
        return -1;
    // Shared images: loading again gives the same handles.
    for (const CursorResource& c : kCursors) {
        HANDLE image = LoadImageA(instance, MAKEINTRESOURCEA(c.id), IMAGE_CURSOR, 32, 32, LR_SHARED);
        cursor->AddCursor(c.name, static_cast<HCURSOR>(image), 32, 32);
    }
    cursor->PushCursor("Pointer");
    cursor->ApplyCursor();
    cursor->ReadPosition();

    // Registering the game's creator again changes nothing.
    UIManager* ui = UIManager::GetInstance();
    ui->RegisterWidgetType("SceneView", &CreateMVSceneView);
    Window* root = ui->GetRootWindow();
    // A world display of an earlier manager leaves the UI first.
    if (auto* old = dynamic_cast<MVSceneView*>(Widget::FindByID("WorldDisplay"))) {
        // Taking the id off first frees "WorldDisplay" for the new display below, which
        // GetWorldDisplay finds by that id.
        old->SetID("");
        ui->DestroyWidget(old, nullptr);
    }
    m_worldDisplay = dynamic_cast<MVSceneView*>(ui->CreateWidget("SceneView", nullptr));
    // Without a root window the new display has no parent to own it, so it is deleted here. The
    // delete does nothing when the display itself is null.
    if (!m_worldDisplay || !root) {
        delete m_worldDisplay;
        m_worldDisplay = nullptr;
        return 0;
    }
    m_worldDisplay->SetID("WorldDisplay");
    if (gfxView* view = m_worldDisplay->GetView())
        view->SetEnvironment(scene);
    m_worldDisplay->SetWorldDisplay(true);
    // The display must be in the tree before ResizeToParent, which needs a parent to take its size
    // from.
    root->InsertChild(m_worldDisplay);
    m_worldDisplay->ResizeToParent(true);
    // An overhead manager from an earlier Initialize was built over the previous display, so it is
    // replaced together with it.
    delete m_overhead;
    m_overhead = new OverheadManager(m_worldDisplay);
    return 0;
}

// m_worldDisplay is only compared with the widget found, never followed, so a stale pointer does
// no harm here. If another widget now holds the id, the result is null as well. The other methods
// reach the display through this one for that reason.
MVSceneView* GameUIManager::GetWorldDisplay() const
{
    // The UI deletes its widgets at its shutdown; the id map tells whether
    // this one is still there.
    return m_worldDisplay && Widget::FindByID("WorldDisplay") == m_worldDisplay ? m_worldDisplay : nullptr;
}

void GameUIManager::DisplayWorld(bool show)
{
    if (MVSceneView* display = GetWorldDisplay())
        display->SetVisible(show);
}

bool GameUIManager::IsWorldDisplayed() const
{
    MVSceneView* display = GetWorldDisplay();
    return display && display->IsVisible();
}

// A null name, a missing view or an unknown mode leaves the present mode as it is. The comparison
// is case-sensitive, so "normal" does nothing.
void GameUIManager::SetRenderMode(const char* name)
{
    MVSceneView* display = GetWorldDisplay();
    gfxView* view = display ? display->GetView() : nullptr;
    if (!view || !name)
        return;
    const std::string_view mode(name);
    if (mode == "Normal")
        view->SetRenderMode(0);
    else if (mode == "Overdraw")
        view->SetRenderMode(2);
}

// Fetches the string lookup first and returns -1 without publishing any constants if that fails.
// Failing to build the uievent modules also ends in -1, but uianchor is still attempted.
int GameUIManager::PythonInit()
{
    PyObject* languages = PyImport_ImportModule("client.clientlanguagemanager");
    if (!languages) {
        PrintPendingError();
        ReportErrorOrAbort(LEVEL_ERROR, "Morvane::GameUIManager::PythonInit",
                           "Failed to import 'client.clientlanguagemanager'", kSource, __LINE__);
        return -1;
    }
    PyObject* lookup = PyObject_GetAttrString(languages, "CPPLookup");
    Py_DECREF(languages);
    // A missing attribute leaves a Python error and a null pointer, while one that can't be called
    // leaves neither; Py_XDECREF and PyErr_Clear cover both cases.
    if (!lookup || !PyCallable_Check(lookup)) {
        Py_XDECREF(lookup);
        PyErr_Clear();
        ReportErrorOrAbort(LEVEL_ERROR, "Morvane::GameUIManager::PythonInit", "CPPLookup attribute missing or not callable",
                           kSource, __LINE__);
        return -1;
    }
    // Hands the reference from GetAttrString over to m_lookup and releases the earlier one, so
    // calling PythonInit again leaks nothing.
    Py_XSETREF(m_lookup, lookup);

    int result = 0;
    PyObject* events = PyImport_AddModule("uievent");  // borrowed
    // The chain stops at the first failure, so the modules after it are not filled.
    const bool eventsMade = events && AddConstants(events, kEventConstants) &&
                            AddSubmodule(events, "keyboard", "uievent.keyboard", kKeyboardConstants) &&
                            AddSubmodule(events, "mouse", "uievent.mouse", kMouseConstants) &&
                            AddSubmodule(events, "message", "uievent.message", kMessageConstants) &&
                            AddSubmodule(events, "anim", "uievent.anim", kAnimConstants);
    if (!eventsMade) {
        PyErr_Clear();
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "UI module(s) failed creation");
        result = -1;
    }
    PyObject* anchors = PyImport_AddModule("uianchor");  // borrowed
    if (!anchors || !AddConstants(anchors, kAnchorConstants)) {
        PyErr_Clear();
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "UI module(s) failed creation");
        return -1;
    }
    return result;
}

// The script's update goes through the entity queue, the overhead manager's is called directly. A
// failed queueing is printed and does not hold back the overhead manager.
void GameUIManager::Update(uint32_t frameMilliseconds)
{
    if (!EntityManager::Queue(ClientGameUIManagerId, 0, "Update", "(i)", int(frameMilliseconds)))
        PrintPendingError();
    if (m_overhead)
        m_overhead->Update(frameMilliseconds);
}

void GameUIManager::SyncUIToOptions()
{
    // The call carries no arguments. Printing a failure also clears it, so that no Python error
    // stays pending in native code.
    if (!EntityManager::Queue(ClientGameUIManagerId, 0, "SyncUIToOptions", "()"))
        PrintPendingError();
}

// Calls the scripts' CPPLookup with category, key and number and converts the answer to UTF-16. It
// starts from the fallback text and replaces it only after a successful conversion, so a missing
// callable, an exception or an answer that isn't a string all return the fallback. Python errors
// are printed here and never reach the caller.
std::u16string GameUIManager::LookupString(const char* category, const char* key, int number) const
{
    std::u16string text = Widen(kUnableToRetrieve);
    if (!m_lookup)
        return text;
    // Py_BuildValue would turn a null pointer into None for "s"; the replacement keeps both
    // arguments strings.
    PyObject* arguments = Py_BuildValue("(ssi)", category ? category : "", key ? key : "", number);
    // If the tuple could not be built, its error is still pending and is printed below like a
    // failure of the call itself.
    PyObject* result = arguments ? PyObject_Call(m_lookup, arguments, nullptr) : nullptr;
    Py_XDECREF(arguments);
    if (!result) {
        PrintPendingError();
        return text;
    }
    if (PyUnicode_Check(result)) {
        // Lone surrogates pass as the units they are.
        if (PyObject* units = PyUnicode_AsEncodedString(result, "utf-16-le", "surrogatepass")) {
            const char* bytes = PyBytes_AS_STRING(units);
            // UTF-16 has two bytes to a unit, so 6 bytes give 3 units. A character beyond U+FFFF
            // counts as two.
            const Py_ssize_t n = PyBytes_GET_SIZE(units) / 2;
            text.resize(size_t(n));
            // Puts each unit together low byte first: bytes 0x41 0x04 become 0x0441. The casts to
            // uint8_t keep a byte of 0x80 or more from being sign-extended into the other half.
            for (Py_ssize_t i = 0; i < n; ++i)
                text[size_t(i)] = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
            Py_DECREF(units);
        } else {
            PrintPendingError();
        }
    }
    Py_DECREF(result);
    return text;
}

// The wrapper gets a null release callback, so dropping it in a script never deletes the manager.
PyObject* GameUIManager::CreateScriptObject()
{
    return CreatePyCPPObject(this, "GameUIManager", g_methods, nullptr);
}

PyMethodDef* GameUIManager::GetScriptMethods()
{
    return g_methods;
}

// The flag flips first and the windows then get its opposite: the first call sets it to true and
// hides them, the second shows them. An id with no widget is skipped.
void GameUIManager::ToggleScreenshotMode()
{
    m_screenshotMode = !m_screenshotMode;
    for (const char* id : {"MessageBoxes", "FrontEnd", "InGame", "FadeWindow"})
        if (Widget* widget = Widget::FindByID(id))
            widget->SetVisible(!m_screenshotMode);
}

void GameUIManager::DropRadarResolver()
{
    if (!m_radarResolver)
        return;
    // The asset manager must let go of the resolver before the delete, or it would go on searching
    // a deleted object.
    if (assManager* assets = assManager::GetInstance())
        assets->RemoveResolver(m_radarResolver);
    delete m_radarResolver;
    m_radarResolver = nullptr;
}

// May be called with no mask loaded. Clearing the pointer makes a second call harmless and lets
// SetupRadarMaskWidget see that the mask is gone.
void GameUIManager::DropRadarMask()
{
    delete m_radarMask;
    m_radarMask = nullptr;
}

// The old resolver goes first, so after any failure no radar pack is active, not even the previous
// one. An empty name is therefore a way to switch it off, though the result is still false.
bool GameUIManager::SetupRadarTextureResolver(const std::string& name)
{
    DropRadarResolver();
    if (name.empty())
        return false;
    // The name may come from anywhere: only a file inside the radar folder.
    if (!IsSimpleName(name)) {
        ReportErrorOrAbort(LEVEL_WARNING, "Morvane::GameUIManager::SetupRadarTextureResolver",
                           "Radar file names hold no folders", kSource, __LINE__);
        return false;
    }
    GameClient* client = GameClient::Get();
    const Config* config = client ? client->GetAppConfig() : nullptr;
    // Folder and name are joined with no separator added: "maps/" and "a.glm" give "maps/a.glm",
    // but "maps" would give "mapsa.glm". Without a configuration the name stands alone and is
    // looked up from the working directory.
    const std::string path = (config ? config->GetItemAsString("Paths", "UIRadar", "") : std::string()) + name;
    struct stat info {};
    assManager* assets = assManager::GetInstance();
    // Only an existing regular file goes on to the pack opener; a folder of that name is refused
    // here.
    if (!assets || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    auto* resolver = new assPackFileResolver;
    // A negative result means the pack did not open. The resolver isn't registered yet, so
    // deleting it is enough.
    if (resolver->GetPackManager().OpenPackFile(path.c_str(), true) < 0) {
        delete resolver;
        return false;
    }
    // Registered only once its pack is open. The manager keeps ownership: DropRadarResolver both
    // unregisters and deletes it.
    assets->AddResolver(resolver);
    m_radarResolver = resolver;
    return true;
}

// Looks in the radar pack alone, so a file that other resolvers could find still gives false. So
// does a call without a pack set up.
bool GameUIManager::RadarFileExists(const std::string& name) const
{
    if (!m_radarResolver || name.empty())
        return false;
    const utlStringId id = assGetNameTable().GetId(name.c_str());
    return id.IsValid() && m_radarResolver->GetPackManager().Contains(id);
}

// The old mask is dropped before the new one is tried, so a failure leaves no mask at all and
// SetupRadarMaskWidget then refuses to run.
bool GameUIManager::InitRadarMask(const std::string& name)
{
    DropRadarMask();
    m_radarMask = new effTexture;
    effTextureContext context;
    context.LoadNow = true;
    const assId id(name);
    assManager* assets = assManager::GetInstance();
    // An asset of size 0 or less counts as missing, and Load is then not called.
    const bool found = !name.empty() && assets && assets->GetAssetSize(id) > 0;
    if (!found || m_radarMask->Load(&context, id) < 0 || !m_radarMask->IsValid()) {
        DropRadarMask();
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "Failed to init radar mask texture");
        return false;
    }
    return true;
}

namespace {

// Returns false so that SetupRadarMaskWidget can log and fail in one statement.
bool RadarWarning(const char* text, int line)
{
    ReportErrorOrAbort(LEVEL_WARNING, "Morvane::GameUIManager::SetupRadarMaskWidget", text, kSource, line);
    return false;
}

// a x b for row-major 4 x 4 matrices.
void Multiply(const float a[16], const float b[16], float out[16])
{
    // The product is gathered apart from out, because RadarMaskTransform passes the same matrix as
    // a and out; writing directly would overwrite values still to be read.
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    std::copy(r, r + 16, out);
}

void Scaling(float x, float y, float out[16])
{
    const float m[16] = {x, 0, 0, 0, 0, y, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::copy(m, m + 16, out);
}

// The offsets stand in the last row, which fits points written as row vectors. In a product a x b,
// a therefore applies first.
void Translation(float x, float y, float out[16])
{
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
    std::copy(m, m + 16, out);
}

}  // namespace

// Builds the map from clip space to mask texture coordinates so that screen pixel (x, y) falls on
// the mask's centre. With row vectors the steps apply in the order written. Take x = 400, a screen
// 800 wide and a mask 200 wide: clip 0.25 becomes 0.625 of the screen, less 0.5 is 0.125, times 4
// is 0.5, plus 0.5 is 1.0. That is pixel 500, 100 to the right of the centre and so at the mask's
// right edge. Screen and mask sizes must not be zero, as they are divisors.
void RadarMaskTransform(float x, float y, float screenWidth, float screenHeight, float maskWidth, float maskHeight,
                        float out[16])
{
    float step[16];
    // Clip space runs from -1 to 1 with y up. Halving, negating y and adding 0.5 gives 0 to 1 from
    // the top left.
    Scaling(0.5f, -0.5f, out);
    Translation(0.5f, 0.5f, step);
    Multiply(out, step, out);
    Translation(-x / screenWidth, -y / screenHeight, step);
    Multiply(out, step, out);
    // Changes the unit from screen widths and heights to mask widths and heights, so the mask
    // keeps its size in pixels whatever the screen's.
    Scaling(screenWidth / maskWidth, screenHeight / maskHeight, step);
    Multiply(out, step, out);
    Translation(0.5f, 0.5f, step);
    Multiply(out, step, out);
}

// Gives the widget the mask texture and the transform that places it around (x, y). The transform
// uses the screen size at the time of the call, so a later change of resolution needs another
// call. The steps are not undone on failure: a widget refused for its transform keeps its new
// effect and texture.
bool GameUIManager::SetupRadarMaskWidget(Widget* widget, int x, int y)
{
    if (!widget)
        return RadarWarning("Bad pWidget passed into SetupRadarMaskWidget", __LINE__);
    effTextureImpl* mask = m_radarMask ? m_radarMask->Get() : nullptr;
    if (!mask)
        return RadarWarning("Initialize m_pRadarMaskTexture before calling SetupRadarMaskWidget", __LINE__);
    // Its own copy: the radar's parameters must not reach widgets sharing the effect.
    gfxUIEffect effect = widget->GetEffect();
    effect.MakeUnique();
    widget->SetEffect(effect);
    if (!effect.IsValid() || effect.Get()->SetTexture("UIRadarMaskTexture", mask) < 0)
        return RadarWarning("Failed to set texture in effect on widget in SetupRadarMaskWidget", __LINE__);
    const UIManager* ui = UIManager::GetInstance();
    // Without a UI manager the size is zero, which the check below turns into a warning before it
    // could become a division by zero.
    const utlPoint screen = ui ? ui->GetScreenSize() : utlPoint(0, 0);
    float transform[16];
    // Without a screen or a mask size there is no transform to set.
    if (screen.x <= 0 || screen.y <= 0 || mask->GetWidth() <= 0 || mask->GetHeight() <= 0)
        return RadarWarning("Failed to set transform in effect on widget in SetupRadarMaskWidget", __LINE__);
    RadarMaskTransform(float(x), float(y), float(screen.x), float(screen.y), float(mask->GetWidth()),
                       float(mask->GetHeight()), transform);
    if (effect.Get()->SetMatrix("RadarUVXForm", transform) < 0)
        return RadarWarning("Failed to set transform in effect on widget in SetupRadarMaskWidget", __LINE__);
    return true;
}

}  // namespace Morvane
