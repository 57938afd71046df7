/*
 * Exposes the game client to Python as an object whose methods are C functions listed in one
 * table. A typical function parses its arguments, gets the GameClient back from the script object,
 * calls one part of the client and returns a new reference, or null on failure. Functions of one
 * family share a helper that does the work, such as SendCallServerMethod for the senders and
 * DebugSwitch for reading and writing debug settings. State between calls lives in the client and
 * its managers, such as the stack of async-loading values, except for the light manager object,
 * which is kept here.
 */
#include "client/mv/gameclient/gameclientscript.h"

#include "client/mv/audio/audioemittermanager.h"
#include "client/mv/audio/audioemitterserialization.h"
#include "client/mv/audio/audiomanager.h"
#include "client/mv/audio/audioscript.h"
#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/gameclient/bookmarks.h"
#include "client/mv/gameclient/catalogpreloader.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/gameauthclientmanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/inputmappings.h"
#include "client/mv/gameclient/mapfiles.h"
#include "client/mv/gameclient/mvsceneview.h"
#include "client/mv/gameclient/optionsmanager.h"
#include "client/mv/gameclient/regionmanagerclient.h"
#include "client/mv/gameclient/screenshotlogger.h"
#include "client/mv/gameclient/scripthooks.h"
#include "client/mv/gameclient/usercontroller.h"
#include "client/mv/gameclient/voicechatclient.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightsfile.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/mvmain/pycppobject.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "client/mv/ui/anim/animmanager.h"
#include "client/mv/ui/base/uimanager.h"
#include "compat/win32/debugoutput.h"
#include "shared/mv/pythonutil/latin1.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util_python/utilext_config.h"

#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxStatsWindow.h"
#include "lumarc/graphics/gfxToolFactory.h"

#include <boost/python.hpp>

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace Morvane {

namespace {

// The main loop, until the window is gone: 1 when it ended without error.
PyObject* PyRun(PyObject* self, PyObject* args)
{
    // Nothing before the colon means that no arguments are accepted; the text after it is the name
    // Python puts into its argument errors.
    if (!PyArg_ParseTuple(args, ":Run"))
        return nullptr;
    auto* client = static_cast<GameClient*>(GetPyCPPObjectPointer(self));
    // A null result tells the interpreter that an exception is set, so this path counts on
    // GetPyCPPObjectPointer having raised one.
    if (!client)
        return nullptr;
    // The script line after Run() executes only once the main loop has ended. A negative result of
    // the loop becomes 0, zero or more becomes 1.
    return PyLong_FromLong(client->Run() >= 0 ? 1 : 0);
}

// The UI manager's own script object; no receiver. None without a UI manager.
PyObject* PyGetUIManager(PyObject*, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetUIManager"))
        return nullptr;
    UIManager* ui = UIManager::GetInstance();
    if (!ui)
        Py_RETURN_NONE;
    // The interpreter takes over the reference returned here, so GetScriptObject has to hand out a
    // new one; a borrowed one would be released once too often.
    return ui->GetScriptObject();
}

// The UI animation manager's script object; None without one.
PyObject* PyGetAnimManager(PyObject*, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetAnimManager"))
        return nullptr;
    AnimManager* anims = AnimManager::GetInstance();
    if (!anims)
        Py_RETURN_NONE;
    return anims->GetPyObject();
}

// Rebuilds the character configuration from "user.cfg", the given
// overrides and the scripts' defaults.
PyObject* PySetCharacterConfig(PyObject* self, PyObject* args)
{
    PyObject* items = nullptr;
    // The "O" format gives a borrowed reference, which is why items is not released on any path.
    if (!PyArg_ParseTuple(args, "O:SetCharacterConfig", &items))
        return nullptr;
    auto* client = static_cast<GameClient*>(GetPyCPPObjectPointer(self));
    if (!client || !client->GetCharacterConfigs().SetFromScript(items))
        return nullptr;
    Py_RETURN_NONE;
}

// Differs from PySetCharacterConfig only in handing the items to SetDefaultFromScript.
PyObject* PySetDefaultCharacterConfig(PyObject* self, PyObject* args)
{
    PyObject* items = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetDefaultCharacterConfig", &items))
        return nullptr;
    auto* client = static_cast<GameClient*>(GetPyCPPObjectPointer(self));
    if (!client || !client->GetCharacterConfigs().SetDefaultFromScript(items))
        return nullptr;
    Py_RETURN_NONE;
}

// The deferred-lighting and quality command of the developers' console.
PyObject* PyParseDLCommand(PyObject* self, PyObject* args)
{
    // The text stays in the Python string's own buffer, so it holds only while the arguments live,
    // that is, during this call.
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s:ParseDLCommand", &text))
        return nullptr;
    auto* client = static_cast<GameClient*>(GetPyCPPObjectPointer(self));
    if (!client)
        return nullptr;
    // Without a visual quality object the command is ignored, and the script still gets None.
    if (VisualQuality* quality = client->GetVisualQuality())
        quality->ParseDLCommand(text);
    Py_RETURN_NONE;
}

// A bookmark at the camera of the game UI's main scene view; without that
// view there is no camera, and nothing is written.
PyObject* PyGenerateBookmark(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GenerateBookmark"))
        return nullptr;
    auto* client = static_cast<GameClient*>(GetPyCPPObjectPointer(self));
    if (!client)
        return nullptr;
    // Any link of the chain from game UI to display to view may be missing; each step passes a
    // null on to the next.
    GameUIManager* gameUI = GameUIManager::Get();
    MVSceneView* display = gameUI ? gameUI->GetWorldDisplay() : nullptr;
    gfxView* view = display ? display->GetView() : nullptr;
    GenerateBookmark(view ? &view->GetCamera() : nullptr, client->GetUserConfig());
    Py_RETURN_NONE;
}

PyObject* PyEnableBoneTracking(PyObject* self, PyObject* args)
{
    int on = 0;
    if (!PyArg_ParseTuple(args, "i:EnableBoneTracking", &on))
        return nullptr;
    // The pointer is only tested, not used, since the trackers are reached through their own
    // manager. The call still fails on an object with no client behind it.
    if (!GetPyCPPObjectPointer(self))
        return nullptr;
    if (BoneTrackerManager* trackers = BoneTrackerManager::Get())
        trackers->SetEnabled(on != 0);
    Py_RETURN_NONE;
}

// The engine shell fills the next frames as lines, or solid again.
PyObject* PyToggleWireframe(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":ToggleWireframe"))
        return nullptr;
    if (!GetPyCPPObjectPointer(self))
        return nullptr;
    if (gfxDevice* device = gfxDevice::Get()) {
        // A reference into the device's cache, so that the assignment below changes the device's
        // own setting; a copy would have no effect.
        uint8_t& wireframe = device->GetRenderTargetCache().wireframe;
        wireframe = wireframe ? 0 : 1;
    }
    Py_RETURN_NONE;
}

// Skeleton display: None switches it off; an entity body switches it on
// for that body's skeleton, marking the named bone when the skeleton has it.
PyObject* PyDisplaySkeleton(PyObject* self, PyObject* args)
{
    PyObject* entity = nullptr;
    PyObject* boneObject = nullptr;
    // The bone is optional: boneObject keeps its null when the script leaves the argument out.
    if (!PyArg_ParseTuple(args, "O|O:DisplaySkeleton", &entity, &boneObject))
        return nullptr;
    if (!GetPyCPPObjectPointer(self))
        return nullptr;
    gfxToolFactory* tools = gfxToolFactory::GetInstance();
    if (entity == Py_None) {
        if (tools)
            tools->HideSkeleton();
        Py_RETURN_NONE;
    }
    EntityBody* body = nullptr;
    try {
        // Anything but an EntityBody raises the binding's conversion error.
        body = &boost::python::extract<EntityBody&>(entity)();
    } catch (const boost::python::error_already_set&) {
        // The C++ exception has to end here, since it must not travel through the interpreter's C
        // code. The Python error behind it stays set, so returning null is enough.
        return nullptr;
    }
    std::string bone;
    // Leaving the bone out and passing None mean the same: the skeleton is shown with no bone
    // marked.
    const bool named = boneObject && boneObject != Py_None;
    if (named) {
        std::string_view bytes;
        if (!Latin1Bytes(boneObject, bytes)) {
            PyErr_SetString(PyExc_TypeError, "DisplaySkeleton: the bone name must be a text");
            return nullptr;
        }
        // The view need not be followed by a zero byte; the copy supplies the one that c_str()
        // promises.
        bone.assign(bytes);
    }
    if (tools)
        tools->DisplaySkeleton(body->GetGfxBody(), named ? bone.c_str() : nullptr);
    Py_RETURN_NONE;
}

GameClient* Client(PyObject* self)
{
    return static_cast<GameClient*>(GetPyCPPObjectPointer(self));
}

PyObject* PyGetClientVersionString(PyObject* self, PyObject* args)
{
    // Parsing comes first, so wrong arguments raise their own error before the client is looked
    // for.
    if (!PyArg_ParseTuple(args, ":GetClientVersionString") || !Client(self))
        return nullptr;
    // The date and time are those at which this source file was compiled, so a build that leaves
    // this file alone keeps the old ones.
    return PyUnicode_FromString("0.17.1.0 (" __DATE__ " " __TIME__ ")");
}

// A fresh wrapper each call; None outside the manager's life.
PyObject* PyGetGameUIManager(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetGameUIManager") || !Client(self))
        return nullptr;
    if (GameUIManager* gameUI = GameUIManager::Get())
        return gameUI->CreateScriptObject();
    Py_RETURN_NONE;
}

PyObject* PyGetOptionsManager(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetOptionsManager") || !Client(self))
        return nullptr;
    // A missing manager is not an error: the script gets None and has to test for it.
    if (OptionsManager* options = OptionsManager::Get())
        return options->CreateScriptObject();
    Py_RETURN_NONE;
}

// A wrapper of the audio manager (of nothing without one), not owning it.
PyObject* PyGetAudioManager(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetAudioManager") || !Client(self))
        return nullptr;
    return CreateAudioManagerScriptObject(AudioManager::GetSingletonPtr());
}

// The map's emitters from Maps + name + "/"; nothing without a maps folder.
// The map-name methods' argument: the map's folder, the [Paths] "Maps"
// folder + name + "/", or empty without a maps folder. False with the
// script error raised when the argument is not a plain map name.
bool MapFolderArgument(PyObject* self, PyObject* args, const char* format, GameClient*& client, std::string& folder)
{
    PyObject* nameObject = nullptr;
    // The format is the caller's, so that an argument error names the script method that was
    // called. It has to hold exactly one "O", to match the single pointer passed.
    if (!PyArg_ParseTuple(args, format, &nameObject))
        return false;
    client = Client(self);
    if (!client)
        return false;
    std::string_view bytes;
    if (!PyUnicode_Check(nameObject) || !Latin1Bytes(nameObject, bytes)) {
        // Setting the error here replaces any exception that may be pending, so a script sees the
        // same message for every argument that is no usable text.
        PyErr_SetString(PyExc_RuntimeError, "MapName argument not a string");
        return false;
    }
    const std::string mapName(bytes);
    // Map names may one day come from a server: never let one leave the maps folder.
    if (!IsPlainMapName(mapName)) {
        PyErr_Format(PyExc_RuntimeError, "Map name \"%s\" is not a plain name", mapName.c_str());
        return false;
    }
    // No application configuration and a configuration without the item both end as the empty
    // string.
    const std::string maps =
        client->GetAppConfig() ? client->GetAppConfig()->GetItemAsString("Paths", "Maps", "") : std::string();
    // With the folder "Maps/" and the map "town" this gives "Maps/town/". The configured folder
    // has to bring its own closing separator, as none is added between the two. Without the test
    // for empty, the result would be "town/", a path relative to the working directory.
    folder = maps.empty() ? std::string() : maps + mapName + "/";
    return true;
}

// Emitters already loaded stay (the scripts clear them first).
PyObject* PyLoadAudioEmitters(PyObject* self, PyObject* args)
{
    GameClient* client = nullptr;
    std::string folder;
    if (!MapFolderArgument(self, args, "O:LoadAudioEmitters", client, folder))
        return nullptr;
    // Without a maps folder nothing is loaded, and the script gets None just as after a load.
    if (!folder.empty())
        LoadAudioEmittersFromDirectory(folder);
    Py_RETURN_NONE;
}

PyObject* PyClearAudioEmitters(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":ClearAudioEmitters") || !Client(self))
        return nullptr;
    if (AudioEmitterManager* emitters = AudioEmitterManager::GetSingletonPtr())
        emitters->Clear();
    Py_RETURN_NONE;
}

PyObject* PyGetRegionManager(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetRegionManager") || !Client(self))
        return nullptr;
    if (RegionManagerClient* regions = RegionManagerClient::Get())
        return regions->CreateScriptObject();
    Py_RETURN_NONE;
}

PyObject* PyGetWeatherManager(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetWeatherManager") || !Client(self))
        return nullptr;
    if (WeatherManager* weather = WeatherManager::Get())
        return weather->GetScriptObject();
    Py_RETURN_NONE;
}

// Seconds since the game client's start, to the microsecond.
PyObject* PyTime(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":Time"))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    timeval now{};
    // This is the wall clock, so the result follows any change made to the system time while the
    // client runs.
    gettimeofday(&now, nullptr);
    // Seconds and microseconds are subtracted as integers before they become doubles, which keeps
    // the small difference exact. The microsecond part may be negative: from 10 s 900000 to 12 s
    // 100000 it is 2 - 0.8 = 1.2.
    const double seconds = double(int64_t(now.tv_sec) - client->GetStartSeconds()) +
                           double(int64_t(now.tv_usec) - client->GetStartMicroseconds()) * 1e-6;
    return PyFloat_FromDouble(seconds);
}

PyObject* PyAppTime(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":AppTime"))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    // Built from the time stored at the client's last update, so calls between two updates give
    // the same value, whereas PyTime reads the clock on each call.
    return PyLong_FromUnsignedLong(client->GetLastUpdateTime() - client->GetStartTime());
}

// The login operations: 1 when the login client took the request, else 0.
PyObject* AuthAnswer(bool accepted)
{
    return PyLong_FromLong(accepted ? 1 : 0);
}

PyObject* PyAuthConnect(PyObject* self, PyObject* args)
{
    const char* host = nullptr;
    int port = 0;
    if (!PyArg_ParseTuple(args, "si:AuthConnect", &host, &port))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    // Without a login client the && below stops before the call, and the script gets 0, the same
    // as for a request that was refused.
    GameAuthClientManager* auth = client->GetAuthManager();
    return AuthAnswer(auth && auth->ConnectToAuthServer(host, port));
}

PyObject* PyAuthLogin(PyObject* self, PyObject* args)
{
    const char *name = nullptr, *password = nullptr;
    int value1 = 0, value2 = 0;
    if (!PyArg_ParseTuple(args, "ssii:AuthLogin", &name, &password, &value1, &value2))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    GameAuthClientManager* auth = client->GetAuthManager();
    // The "i" format takes signed values only, so a script passes a number from 2147483648 up as
    // its negative counterpart; the cast restores the bits, and -1 becomes 4294967295.
    return AuthAnswer(auth && auth->LoginToAuthServer(name, password, uint32_t(value1), uint32_t(value2)));
}

PyObject* PyAuthRequestServerList(PyObject* self, PyObject* args)
{
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    // An optional integer is accepted and ignored, so calls with and without it both work.
    int unused = 0;
    if (!PyArg_ParseTuple(args, "|i:AuthRequestSeverList", &unused))
        return nullptr;
    GameAuthClientManager* auth = client->GetAuthManager();
    return AuthAnswer(auth && auth->AuthRequestServerList());
}

PyObject* PyAuthSelectServer(PyObject* self, PyObject* args)
{
    int server = 0;
    if (!PyArg_ParseTuple(args, "i:AuthSelectServer", &server))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    GameAuthClientManager* auth = client->GetAuthManager();
    return AuthAnswer(auth && auth->AuthSelectServer(server));
}

// The arguments are never parsed, so extra ones are ignored instead of raising an error;
// PyAuthClose and PyDisconnectFromGameServer do the same.
PyObject* PyAuthLogout(PyObject* self, PyObject*)
{
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    GameAuthClientManager* auth = client->GetAuthManager();
    return AuthAnswer(auth && auth->AuthLogout());
}

PyObject* PyAuthClose(PyObject* self, PyObject*)
{
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    GameAuthClientManager* auth = client->GetAuthManager();
    return AuthAnswer(auth && auth->CloseAuth());
}

// The game-server operations: 1 when the connection took the request, else 0.
PyObject* PyConnectToGameServer(PyObject* self, PyObject* args)
{
    const char* host = nullptr;
    int port = 0;
    if (!PyArg_ParseTuple(args, "si:ConnectToGameServer", &host, &port))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    // A 1 says only that the request was taken. The outcome comes later, as the GameOnConnect or
    // GameOnConnectFail call that GameClientNetManager queues on the input state.
    return PyLong_FromLong(client->ConnectToGameServer(host, port) ? 1 : 0);
}

PyObject* PyDisconnectFromGameServer(PyObject* self, PyObject*)
{
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    return PyLong_FromLong(client->DisconnectFromGameServer() ? 1 : 0);
}

PyObject* PyLoginToGameServer(PyObject* self, PyObject* args)
{
    int kind = 0, value1 = 0, value2 = 0;
    if (!PyArg_ParseTuple(args, "iii:LoginToGameServer", &kind, &value1, &value2))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    return PyLong_FromLong(client->LoginToGameServer(kind, uint32_t(value1), uint32_t(value2)) ? 1 : 0);
}

// The four senders share this, told their by-id subtype (the by-name one
// follows it). The tuple is checked first, whatever the method is.
PyObject* SendCallServerMethod(PyObject* self, PyObject* args, uint8_t byId)
{
    PyObject* method = nullptr;
    PyObject* arguments = nullptr;
    if (!PyArg_ParseTuple(args, "OO:SendCallServerMethod", &method, &arguments))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    if (!PyTuple_Check(arguments)) {
        PyErr_SetString(PyExc_RuntimeError, "The second argument must be a tuple");
        return nullptr;
    }
    // Python's bool is a kind of int, so True passes this test and is sent as id 1.
    if (PyLong_Check(method)) {
        // The wire carries 32 bits of the id.
        const unsigned long id = PyLong_AsUnsignedLongMask(method);
        // Any return value can be a real id, even the one with all bits set that -1 gives, so only
        // the pending exception tells that the conversion failed.
        if (PyErr_Occurred())
            return nullptr;
        // Higher bits are dropped without an error: 4294967301 is sent as 5.
        client->SendMethodCallById(byId, int32_t(uint32_t(id)), arguments);
    } else if (PyUnicode_Check(method)) {
        // Taking the size along keeps a name with a zero byte inside whole; a plain C string would
        // end there.
        Py_ssize_t size = 0;
        const char* name = PyUnicode_AsUTF8AndSize(method, &size);
        // Null when the text has no UTF-8 form, as with a lone surrogate; the exception is already
        // set then.
        if (!name)
            return nullptr;
        // The by-name subtype is the by-id one plus 1, which gives the pairs 1 and 2 for user
        // methods, 3 and 4 for actor methods, 5 and 6 for chat, 7 and 8 for world messages. Both
        // numbers of the pair are handed over. The string is a copy, as the buffer belongs to the
        // Python object.
        client->SendMethodCallByName(uint8_t(byId + 1), byId, std::string(name, size_t(size)), arguments);
    } else {
        PyErr_SetString(PyExc_RuntimeError, "The first argument must be an int or string");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* PySendCallUserMethod(PyObject* self, PyObject* args)
{
    return SendCallServerMethod(self, args, 1);
}

PyObject* PySendCallActorMethod(PyObject* self, PyObject* args)
{
    return SendCallServerMethod(self, args, 3);
}

PyObject* PySendChatMsg(PyObject* self, PyObject* args)
{
    return SendCallServerMethod(self, args, 5);
}

PyObject* PySendWorldMsg(PyObject* self, PyObject* args)
{
    return SendCallServerMethod(self, args, 7);
}

// Every name -> id of the dictionary, in its order; an entry of other types
// raises TypeError, the entries before it staying in the lookup.
PyObject* PyInitializeMethodNameLookup(PyObject* self, PyObject* args)
{
    PyObject* names = nullptr;
    if (!PyArg_ParseTuple(args, "O:InitializeMethodNameLookup", &names))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    if (!PyDict_Check(names)) {
        PyErr_SetString(PyExc_TypeError, "InitializeMethodNameLookup: the argument must be a dictionary");
        return nullptr;
    }
    MethodNameLookup& lookup = client->GetMethodNameLookup();
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // Key and value are borrowed, and the dictionary must not change while PyDict_Next walks it;
    // nothing in the loop writes to it.
    while (PyDict_Next(names, &position, &key, &value)) {
        Py_ssize_t size = 0;
        const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
        // A null name has two causes. A text that cannot be encoded has already raised its own
        // error, which is kept; a key that is no text has raised nothing and gets the TypeError
        // below.
        if (!name && PyErr_Occurred())
            return nullptr;
        if (!name || !PyLong_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "InitializeMethodNameLookup: names must be texts and ids integers");
            return nullptr;
        }
        const unsigned long id = PyLong_AsUnsignedLongMask(value);
        if (PyErr_Occurred())
            return nullptr;
        // The id is cut to 32 bits as in SendCallServerMethod, so an id a script registers and the
        // same id it sends stay equal.
        lookup.Insert(std::string(name, size_t(size)), uint32_t(id));
    }
    Py_RETURN_NONE;
}

// The server version of the last login result, as a str: a wide character
// that is no code point becomes U+FFFD.
PyObject* PyGetServerVersionString(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetServerVersionString"))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    std::u32string points;
    // The cast to unsigned turns a negative wchar_t into a large number, so the one comparison
    // catches it too. Python strings hold nothing above 0x10FFFF, hence the replacement.
    for (wchar_t c : client->GetServerVersion())
        points.push_back(uint32_t(c) > 0x10FFFF ? U'\uFFFD' : char32_t(uint32_t(c)));
    // The size counts code points, not bytes, and matches the 4-byte kind. Python copies the data,
    // so the local string may go afterwards.
    return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, points.data(), Py_ssize_t(points.size()));
}

PyObject* PySetCurrentManifestationId(PyObject* self, PyObject* args)
{
    long long id = 0;
    if (!PyArg_ParseTuple(args, "L:SetManifestationId", &id))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    // "L" parses a signed 64-bit number. An id with its top bit set therefore travels as a
    // negative value, and PyGetCurrentManifestationId turns it back the same way: all bits set is
    // -1 in both directions.
    client->SetCurrentManifestationId(uint64_t(id));
    Py_RETURN_NONE;
}

PyObject* PySetCurrentUserId(PyObject* self, PyObject* args)
{
    long long id = 0;
    if (!PyArg_ParseTuple(args, "L:SetUserId", &id))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    // Signed in the script and unsigned in the client, like the manifestation id above.
    client->SetCurrentUserId(uint64_t(id));
    Py_RETURN_NONE;
}

PyObject* PyGetCurrentManifestationId(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetManifestationId"))
        return nullptr;
    GameClient* client = Client(self);
    return client ? PyLong_FromLongLong(static_cast<long long>(client->GetCurrentManifestationId())) : nullptr;
}

PyObject* PyGetCurrentUserId(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetUserId"))
        return nullptr;
    GameClient* client = Client(self);
    return client ? PyLong_FromLongLong(static_cast<long long>(client->GetCurrentUserId())) : nullptr;
}

// A configuration's script object; without the configuration a script
// error with a text rather than a failure with none set.
PyObject* ConfigObject(Config* config, const char* missing)
{
    if (!config) {
        PyErr_SetString(PyExc_RuntimeError, missing);
        return nullptr;
    }
    return ConfigExt::Wrap(config);
}

PyObject* PyGetAppConfig(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetAppConfig"))
        return nullptr;
    GameClient* client = Client(self);
    // Two failures are kept apart: without a client the result is a plain null, while a client
    // without this configuration raises the RuntimeError with the given text.
    return client ? ConfigObject(client->GetAppConfig(), "GetAppConfig: there is no application configuration")
                  : nullptr;
}

PyObject* PyGetClientConfig(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetClientConfig"))
        return nullptr;
    GameClient* client = Client(self);
    return client ? ConfigObject(client->GetUserConfig(), "GetClientConfig: there is no client configuration")
                  : nullptr;
}

PyObject* PyGetLoginConfig(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetLoginConfig"))
        return nullptr;
    GameClient* client = Client(self);
    return client ? ConfigObject(client->GetLoginConfig(), "GetLoginConfig: there is no login configuration")
                  : nullptr;
}

PyObject* PyGetCharacterConfig(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetCharacterConfig"))
        return nullptr;
    GameClient* client = Client(self);
    return client ? ConfigObject(client->GetCharacterConfigs().GetCurrent(),
                                 "GetCharacterConfig: there is no character configuration")
                  : nullptr;
}

// Lights are placed by the map's lights file instead: every method of the
// light manager's object does nothing.
PyObject* PyLightNothing(PyObject*, PyObject*)
{
    Py_RETURN_NONE;
}

// The row of nulls ends the table, so new entries go before it. None of these entries parses its
// arguments, so any are accepted.
PyMethodDef g_lightMethods[] = {
    {"CreatePointLight", PyLightNothing, METH_VARARGS, nullptr},
    {"CreateDirLight", PyLightNothing, METH_VARARGS, nullptr},
    {"AddLight", PyLightNothing, METH_VARARGS, nullptr},
    {"RemoveLight", PyLightNothing, METH_VARARGS, nullptr},
    {"RemoveAllLights", PyLightNothing, METH_VARARGS, nullptr},
    {"AttachLightToBody", PyLightNothing, METH_VARARGS, nullptr},
    {"SnapLightToBody", PyLightNothing, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Made on the first request and kept for the process's life.
PyObject* g_lightManager = nullptr;

PyObject* PyGetLightManager(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetLightManager"))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    // If creation fails, the pointer stays null and the next call tries again. The object carries
    // the client of the request that created it.
    if (!g_lightManager) {
        g_lightManager = CreatePyCPPObject(client, "LightManager", g_lightMethods, nullptr);
        if (!g_lightManager)
            return nullptr;
    }
    // The global keeps one reference and the caller gets another. Without this increment, the
    // script's release would destroy the object while the global still points to it.
    Py_INCREF(g_lightManager);
    return g_lightManager;
}

// One capture of the screenshot logger, when one is ready; its answer is
// not the scripts'.
PyObject* PyTakeScreenMetric(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":TakeScreenMetric") || !Client(self))
        return nullptr;
    // A missing logger or one not yet initialized means no capture; the script gets None in that
    // case too.
    ScreenShotLogger* logger = ScreenShotLogger::GetInstance();
    if (logger && logger->IsInitialized())
        logger->TakeScreenShot();
    Py_RETURN_NONE;
}

PyObject* PyGetPerfStatus(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetPerfStatus") || !Client(self))
        return nullptr;
    // The answer is fixed: a list of three integers, a float and an empty text, so a script that
    // unpacks five values keeps working.
    return Py_BuildValue("[iiifs]", 0, 0, 0, 0.0f, "");
}

PyObject* PyInitVoiceChat(PyObject* self, PyObject* args)
{
    GameClient* client = Client(self);
    if (!PyArg_ParseTuple(args, ":InitVoiceChat") || !client)
        return nullptr;
    const Config* user = client->GetUserConfig();
    // InitVoiceChat takes the configuration by reference, so without one it is not called and the
    // answer is 0.
    return PyLong_FromLong(user ? InitVoiceChat(*user, client->GetMainWindow()) : 0);
}

PyObject* PyConnectToVoiceServer(PyObject* self, PyObject* args)
{
    PyObject* address = nullptr;
    if (!PyArg_ParseTuple(args, "O:ConnectToVoiceServer", &address) || !Client(self))
        return nullptr;
    // Anything but a text, and a text with no UTF-8 form, reaches ConnectToVoiceServer as null
    // instead of raising an error.
    const char* text = PyUnicode_Check(address) ? PyUnicode_AsUTF8(address) : nullptr;
    // A failed encoding leaves an exception set. It has to go, because the interpreter treats a
    // normal result with a pending exception as an error.
    if (!text)
        PyErr_Clear();
    return PyLong_FromLong(ConnectToVoiceServer(text));
}

PyObject* PyLoginToVoiceGroup(PyObject* self, PyObject* args)
{
    int group = 0, player = 0, value = 0;
    if (!PyArg_ParseTuple(args, "iii:LoginToVoiceGroup", &group, &player, &value) || !Client(self))
        return nullptr;
    return PyLong_FromLong(LoginToVoiceGroup(uint32_t(group), uint32_t(player), uint32_t(value)));
}

// Named arrays because a string literal cannot be a template argument; an object with static
// storage can, and PyVoiceStep takes its format that way.
constexpr char kDisconnectFromVoiceServer[] = ":DisconnectFromVoiceServer";
constexpr char kShutdownVoiceChat[] = ":ShutdownVoiceChat";
constexpr char kBeginSpeaking[] = ":BeginSpeaking";
constexpr char kEndSpeaking[] = ":EndSpeaking";

// Each pair of step and format makes a function of its own with the signature the method table
// needs. The step runs only after the arguments and the client have been checked.
template <void (*Step)(), const char* Format>
PyObject* PyVoiceStep(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, Format) || !Client(self))
        return nullptr;
    Step();
    Py_RETURN_NONE;
}

PyObject* PySetGMEnabled(PyObject* self, PyObject* args)
{
    int on = 0;
    if (!PyArg_ParseTuple(args, "i:SetGMEnabled", &on))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    // PyCallDebugFunction changes nothing while this is off; PyGetDebugSetting answers either way.
    client->SetGMEnabled(on != 0);
    Py_RETURN_NONE;
}

PyObject* PyIsGMEnabled(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":IsGMEnabled"))
        return nullptr;
    GameClient* client = Client(self);
    return client ? PyLong_FromLong(client->IsGMEnabled() ? 1 : 0) : nullptr;
}

// The debug switches the scripts name, in the visual quality's bits.
struct QualitySwitch {
    const char* name;
    unsigned bit;
};
// A script has to give a name exactly as it stands here, case included. Bits 9 and 11 have no
// entry, so DebugSwitch cannot reach them.
const QualitySwitch kQualitySwitches[] = {
    {"Disable Flora", 0},
    {"Disable FSAA", 1},
    {"Disable LODs", 2},
    {"Disable Animation Throttling", 3},
    {"Disable Animation Updates", 4},
    {"Disable Particles", 5},
    {"Low Geometry Quality", 6},
    {"Low Texture Quality", 7},
    {"Disable Real-time Scaling", 8},
    {"Disable Reflections", 10},
    {"Disable Deferred Lighting", 12},
    {"Enable 64bit Lighting", 13},
    {"Disable Dynamic Shadows", 14},
    {"Disable Static Shadows", 15},
    {"Disable Specular", 16},
};

const QualitySwitch* FindQualitySwitch(const char* name)
{
    for (const QualitySwitch& q : kQualitySwitches)
        if (std::strcmp(q.name, name) == 0)
            return &q;
    return nullptr;
}

VisualQuality* Quality(GameClient* client)
{
    VisualQuality* quality = client->GetVisualQuality();
    // The client's own object comes first and the singleton stands in for it. Both may be missing,
    // so callers have to expect null.
    return quality ? quality : VisualQuality::GetSingleton();
}

// A named switch of the scene's body container or of the terrain display.
struct IndexedSwitch {
    const char* name;
    int index;
};
const IndexedSwitch kBodyContainerSwitches[] = {
    {"Use PVS", BodyContainerAABSP::kFlag_UsePVS},
    {"Render BSP Nodes", BodyContainerAABSP::kFlag_RenderBSPNodes},
    {"Render Occluded BSP Nodes", BodyContainerAABSP::kFlag_RenderOccludedBSPNodes},
    {"Freeze PVS", BodyContainerAABSP::kFlag_FreezePVS},
    {"Render Occlusion Testing", BodyContainerAABSP::kFlag_RenderOcclusionTesting},
    {"Disable Occlusion Testing", BodyContainerAABSP::kFlag_DisableOcclusion},
};
const IndexedSwitch kTerrainSwitches[] = {
    {"Hide Terrain", TerrainVisualizerClient::kFlagHidden},
};

// N is deduced from the array, so the loop covers the whole table without a closing row, and an
// added entry needs no other change.
template <size_t N>
const IndexedSwitch* FindIndexedSwitch(const IndexedSwitch (&table)[N], const char* name)
{
    for (const IndexedSwitch& s : table)
        if (std::strcmp(s.name, name) == 0)
            return &s;
    return nullptr;
}

BodyContainerAABSP* SceneBodyContainer(GameClient* client)
{
    WorldSceneManager* scene = client->GetSceneManager();
    return scene ? scene->GetBodyContainer() : nullptr;
}

// The switches in the order they are looked for: body container (with a
// scene that has one), terrain (with a display), visual quality, then the
// three names of their own. False when the name is none of them; the
// setting read or written otherwise.
bool DebugSwitch(GameClient* client, const char* name, const bool* set, bool& setting)
{
    // Without a container its names are not looked for here and match nothing further down either,
    // so "Use PVS" then counts as unrecognized.
    if (BodyContainerAABSP* container = SceneBodyContainer(client)) {
        if (const IndexedSwitch* s = FindIndexedSwitch(kBodyContainerSwitches, name)) {
            // A null set means reading only. After a write the flag is read back, so setting shows
            // what the container now holds and not merely what was asked for.
            if (set)
                container->SetFlag(*set, s->index);
            setting = container->GetFlag(s->index);
            return true;
        }
    }
    if (TerrainVisualizerClient* terrain = client->GetTerrain()) {
        if (const IndexedSwitch* s = FindIndexedSwitch(kTerrainSwitches, name)) {
            if (set)
                terrain->SetFlag(*set, s->index);
            setting = terrain->TestFlag(s->index);
            return true;
        }
    }
    // With no quality object at all, q below stays null and the search goes on to the remaining
    // names.
    VisualQuality* quality = Quality(client);
    if (const QualitySwitch* q = quality ? FindQualitySwitch(name) : nullptr) {
        // "Disable Flora", bit 0, leaves the level as it is. "Disable Specular", bit 16, first
        // moves the level to Custom, even when the switch is being turned off. The feature is
        // written after the level, so the requested value is set last.
        if (set) {
            // The switches from 10 on belong to the custom level.
            if (q->bit >= 10 && q->bit <= 17 && quality->GetLevel() != VisualQuality::Custom)
                quality->SetLevel(VisualQuality::Custom);
            quality->SetFeature(q->bit, *set);
        }
        setting = quality->GetFeature(q->bit);
        return true;
    }
    if (std::strcmp(name, "Bone Tracking") == 0) {
        BoneTrackerManager* trackers = BoneTrackerManager::Get();
        if (trackers && set)
            trackers->SetEnabled(*set);
        // The name is known even without a tracker manager: the setting reads false, and a write
        // is dropped.
        setting = trackers && trackers->IsEnabled();
        return true;
    }
    // The core library keeps no memory tracking to report; diagnostics do nothing.
    if (std::strcmp(name, "Track Memory Usage") == 0 || std::strcmp(name, "Display Diagnostics") == 0) {
        // Returning true marks the name as known, which keeps the callers from logging it as
        // unrecognized, although a write changes nothing.
        setting = false;
        return true;
    }
    return false;
}

PyObject* PyCallDebugFunction(PyObject* self, PyObject* args)
{
    const char* name = nullptr;
    int value = 0;
    if (!PyArg_ParseTuple(args, "si:CallDebugFunction", &name, &value))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    // Without GM rights the call ends quietly with None and the name is not even looked up; wrong
    // arguments have already raised their error by then.
    if (!client->IsGMEnabled())
        Py_RETURN_NONE;
    const bool on = value != 0;
    bool setting = false;
    if (!DebugSwitch(client, name, &on, setting))
        OutputDebugStringA("Unrecognized debug function passed into CallDebugFunction");
    Py_RETURN_NONE;
}

PyObject* PyGetDebugSetting(PyObject* self, PyObject* args)
{
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s:GetDebugSetting", &name))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    bool setting = false;
    if (DebugSwitch(client, name, nullptr, setting))
        return PyBool_FromLong(setting ? 1 : 0);
    // An unknown name also reads as False. The script cannot tell it from a switch that is off;
    // only the debug output shows the difference.
    OutputDebugStringA("Unrecognized debug function passed into GetDebugSetting");
    Py_RETURN_FALSE;
}

PyObject* PyTogglePerfStats(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":TogglePerfStats"))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    if (gfxStatsWindow* stats = client->GetStatsWindow())
        CycleStatsWindow(*stats);
    Py_RETURN_NONE;
}

PyObject* PyGetMapFileAsBuffer(PyObject* self, PyObject* args, PyObject* keywords)
{
    // The keyword list holds plain char pointers, which a string literal cannot initialize in C++,
    // so the name sits in a writable array.
    static char assetName[] = "assetName";
    static char* keywordList[] = {assetName, nullptr};
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "s:GetMapFileAsBuffer", keywordList, &name)) {
        // Replaces the TypeError from the parser, so scripts see a RuntimeError for bad arguments.
        PyErr_SetString(PyExc_RuntimeError, "GetMapFileAsBuffer: invalid args");
        return nullptr;
    }
    if (!Client(self))
        return nullptr;
    return GetMapFileBuffer(name);
}

PyObject* PyReleaseMapFile(PyObject* self, PyObject* args)
{
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s:ReleaseMapFile", &name)) {
        PyErr_SetString(PyExc_RuntimeError, "ReleaseMapFile: invalid args");
        return nullptr;
    }
    if (!Client(self))
        return nullptr;
    // Releasing a name that holds no reference is an error. PyErr_Format itself returns null, so
    // this one statement both raises the error and fails the call.
    if (!ReleaseMapFile(name))
        return PyErr_Format(PyExc_RuntimeError, "No references to asset [%s] when attempting to release map asset!",
                            name);
    Py_RETURN_NONE;
}

// The avatar's user controller; an avatar without a body gets none.
PyObject* PyCreateUserController(PyObject* self, PyObject* args)
{
    long long avatar = 0;
    if (!PyArg_ParseTuple(args, "L:CreateUserController", &avatar))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    // Whether a controller was made is not reported here; a script can ask GetUserController
    // afterwards.
    client->CreateUserController(uint64_t(avatar));
    Py_RETURN_NONE;
}

PyObject* PyDestroyUserController(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":DestroyUserController"))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    client->DestroyUserController();
    Py_RETURN_NONE;
}

// A wrapper that does not own the controller; None without one.
PyObject* PyGetUserController(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetUserController"))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    if (UserController* controller = client->GetUserController())
        return controller->CreateScriptObject();
    Py_RETURN_NONE;
}

PyObject* PyJump(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":Jump"))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    client->Jump();
    Py_RETURN_NONE;
}

PyObject* PyGetFramerate(PyObject*, PyObject*)
{
    // The client comes from GameClient::Get() and not from self, so this works whatever the
    // receiver is; without a client the rate is 0.0.
    GameClient* client = GameClient::Get();
    return PyFloat_FromDouble(client ? client->GetFrameRate() : 0.0);
}

// The terrain display loads around the given camera position. Without a
// display the call fails with a script error rather than none.
PyObject* PyForceCameraPositionUpdate(PyObject* self, PyObject* args)
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    if (!PyArg_ParseTuple(args, "fff:ForceCameraPositionUpdate", &x, &y, &z))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    TerrainVisualizerClient* terrain = client->GetTerrain();
    if (!terrain) {
        PyErr_SetString(PyExc_RuntimeError, "ForceCameraPositionUpdate: no terrain");
        return nullptr;
    }
    terrain->ForceCameraPositionUpdate(matVector3(x, y, z));
    Py_RETURN_NONE;
}

PyObject* PyIsGeometryBuilding(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":IsGeometryBuilding"))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    TerrainVisualizerClient* terrain = client->GetTerrain();
    // Without a terrain display the answer is 0, so a script that waits for the building to end is
    // not held up.
    return PyLong_FromLong(terrain && terrain->IsGeometryBuilding() ? 1 : 0);
}

// Entries kept for the scripts that call them; they do nothing.
PyObject* PyNothing(PyObject*, PyObject*)
{
    // The arguments are not looked at, so any are accepted. A script that asks a question through
    // such an entry, as with DiagnosticsEnabled, gets None, which tests as false.
    Py_RETURN_NONE;
}

// The catalog of a name through the string policy; the preloader reports
// its own failures and the scripts always get None.
PyObject* Catalog(bool preload, const char* name)
{
    // Preload and release build the id the same way, so both mean the same catalog when given the
    // same name.
    const assId id(name);
    if (preload)
        PreloadCatalog(id);
    else
        ReleaseCatalog(id);
    Py_RETURN_NONE;
}

PyObject* CatalogOfName(PyObject* args, bool preload, const char* format, const char* error)
{
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, format, &name)) {
        // The parser's exception is replaced by a RuntimeError with the caller's text.
        PyErr_SetString(PyExc_RuntimeError, error);
        return nullptr;
    }
    return Catalog(preload, name);
}

PyObject* CatalogOfClass(PyObject* args, bool preload, const char* format, const char* error)
{
    int classId = 0;
    if (!PyArg_ParseTuple(args, format, &classId)) {
        PyErr_SetString(PyExc_RuntimeError, error);
        return nullptr;
    }
    // Class 12 gives "class12.cat". The longest result, for -2147483648, has 20 characters and a
    // closing zero, so 32 bytes are enough.
    char name[32];
    std::snprintf(name, sizeof name, "class%d.cat", classId);
    return Catalog(preload, name);
}

PyObject* CatalogOfAbility(PyObject* args, bool preload, const char* format)
{
    int ability = 0, level = 0;
    if (!PyArg_ParseTuple(args, format, &ability, &level)) {
        PyErr_SetString(PyExc_RuntimeError, "PreloadAssets: invalid args, expecting: abilityId, level");
        return nullptr;
    }
    // Ability 12 at level 3 gives "ability12+3.cat". Two numbers of 11 characters each make at
    // most 34 characters and a closing zero, within the 48 bytes.
    char name[48];
    std::snprintf(name, sizeof name, "ability%d+%d.cat", ability, level);
    return Catalog(preload, name);
}

// This wrapper and the five after it differ only in the direction, the format and the texts. They
// ignore the receiver, since the catalog calls need no client.
PyObject* PyPreloadAssets(PyObject*, PyObject* args)
{
    return CatalogOfName(args, true, "s:PreloadAssets", "PreloadAssets: invalid args, expecting catalog name.");
}

PyObject* PyReleaseAssets(PyObject*, PyObject* args)
{
    return CatalogOfName(args, false, "s:ReleaseAssets", "ReleaseAssets: invalid args, expecting catalog name.");
}

PyObject* PyPreloadAssetsForClassId(PyObject*, PyObject* args)
{
    return CatalogOfClass(args, true, "i:PreloadClassAssets", "PreloadAssets: invalid args, expecting entity classId");
}

PyObject* PyReleaseAssetsForClassId(PyObject*, PyObject* args)
{
    return CatalogOfClass(args, false, "i:ReleaseClassAssets", "ReleaseAssets: invalid args, expecting entity classId");
}

PyObject* PyPreloadAssetsForAbility(PyObject*, PyObject* args)
{
    return CatalogOfAbility(args, true, "ii:PreloadAbilityAssets");
}

PyObject* PyReleaseAssetsForAbility(PyObject*, PyObject* args)
{
    return CatalogOfAbility(args, false, "ii:ReleaseAbility");
}

// The switch set to `on`, the previous value kept on the client's stack;
// switching it off first finishes what is pending, so that what is loaded
// next is there.
void PushAsyncLoading(GameClient& client, bool on)
{
    client.GetAsyncLoadingStack().push_back(assSetAsyncLoading(on));
    // The switch is already off here, so loads that start while the pending ones are being
    // finished do not go to the background again.
    if (!on) {
        assAsyncLoadManager::Instance().CompleteAll();
        effEffectImpl::FlushPendingTextures(true);
    }
}

// False with nothing pushed.
bool PopAsyncLoading(GameClient& client)
{
    std::deque<bool>& stack = client.GetAsyncLoadingStack();
    // Calling back() on an empty deque is undefined, so a pop without a push has to stop here; the
    // current switch is then left alone.
    if (stack.empty())
        return false;
    // Restores in reverse order. Starting from on, Push(false) stores true and Push(true) stores
    // false; the first pop then switches loading off again, the second back on.
    assSetAsyncLoading(stack.back());
    stack.pop_back();
    return true;
}

// Only the script true object switches loading on.
PyObject* PyPushAsyncEnable(PyObject* self, PyObject* args)
{
    PyObject* value = nullptr;
    if (!PyArg_ParseTuple(args, "O:PushAsyncEnable", &value))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    // This compares the object itself, not its truth: passing 1 counts as off, and so also waits
    // for the pending loads.
    PushAsyncLoading(*client, value == Py_True);
    Py_RETURN_TRUE;
}

PyObject* PyPopAsyncEnable(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":PopAsyncEnable"))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    // False tells the script that no push was left to undo.
    if (!PopAsyncLoading(*client))
        Py_RETURN_FALSE;
    Py_RETURN_TRUE;
}

// Loaded at once, not in the background: the four views of the area are
// drawn with every asset they need. The scene's preload looks from the
// centre alone; the radius is not used.
PyObject* PyPreloadArea(PyObject* self, PyObject* args)
{
    float x = 0.0f, y = 0.0f, z = 0.0f, radius = 0.0f;
    // The inner parentheses make the position a single tuple, so a script calls PreloadArea((x, y,
    // z), radius).
    if (!PyArg_ParseTuple(args, "(fff)f:PreloadArea", &x, &y, &z, &radius))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    if (WorldSceneManager* scene = client->GetSceneManager()) {
        // Push and pop bracket the preload. The pop takes back exactly the value pushed here, so
        // entries the scripts pushed before stay, provided the preload itself leaves the stack
        // balanced.
        PushAsyncLoading(*client, false);
        scene->PreloadArea(matVector3(x, y, z));
        PopAsyncLoading(*client);
    }
    Py_RETURN_NONE;
}

// The map's lights file from Maps + name + "/" into the world scene's light
// master and the game's modifier manager; nothing without a maps folder. A
// map without the file has no placed lights: the loader reports the rest.
PyObject* PyLoadLights(PyObject* self, PyObject* args)
{
    GameClient* client = nullptr;
    std::string folder;
    if (!MapFolderArgument(self, args, "O:LoadLights", client, folder))
        return nullptr;
    WorldSceneManager* scene = client->GetSceneManager();
    LightsFileContext context;
    context.lightMaster = scene ? scene->GetLightMaster() : nullptr;
    context.modifierManager = client->GetLightModifierManager();
    // Only the folder and the light master are required; the modifier manager goes into the
    // context untested and may be null.
    if (!folder.empty() && context.lightMaster)
        LoadLightsBeside(folder, context);
    Py_RETURN_NONE;
}

// Every point light of the world scene's light master, its observers told.
PyObject* PyClearLights(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":ClearLights"))
        return nullptr;
    GameClient* client = Client(self);
    if (!client)
        return nullptr;
    WorldSceneManager* scene = client->GetSceneManager();
    // Only lights that carry this kind's tag are destroyed; those of other kinds stay in the
    // master.
    if (LightMaster* master = scene ? scene->GetLightMaster() : nullptr)
        master->DestroyLightsByTag(LightKindTag('L', 'I', 'P', 'T'));
    Py_RETURN_NONE;
}

// The world display's camera, level at the yaw; nothing without it.
PyObject* PyForceCameraSettings(PyObject* self, PyObject* args)
{
    float x = 0.0f, y = 0.0f, z = 0.0f, yaw = 0.0f;
    if (!PyArg_ParseTuple(args, "ffff:ForceCameraSettings", &x, &y, &z, &yaw))
        return nullptr;
    if (!Client(self))
        return nullptr;
    GameUIManager* gameUI = GameUIManager::Get();
    MVSceneView* display = gameUI ? gameUI->GetWorldDisplay() : nullptr;
    // The view is fetched anew on each call instead of being kept, as any link from the game UI to
    // it may be missing.
    if (gfxView* view = display ? display->GetView() : nullptr) {
        view->GetCamera().SetPosition(matVector3(x, y, z));
        view->GetCamera().SetYawPitchRoll(yaw, 0.0f, 0.0f);
    }
    Py_RETURN_NONE;
}

// In the order of the game client's script surface.
PyMethodDef g_methods[] = {
    {"Run", PyRun, METH_VARARGS, nullptr},
    {"GetClientVersionString", PyGetClientVersionString, METH_VARARGS, nullptr},
    {"GetServerVersionString", PyGetServerVersionString, METH_VARARGS, nullptr},
    {"GetOptionsManager", PyGetOptionsManager, METH_VARARGS, nullptr},
    {"GetGameUIManager", PyGetGameUIManager, METH_VARARGS, nullptr},
    {"GetUIManager", PyGetUIManager, METH_VARARGS, nullptr},
    {"GetAnimManager", PyGetAnimManager, METH_VARARGS, nullptr},
    {"GetAudioManager", PyGetAudioManager, METH_VARARGS, nullptr},
    {"GetRegionManager", PyGetRegionManager, METH_VARARGS, nullptr},
    {"SetupInputMappings", PySetupInputMappings, METH_VARARGS, nullptr},
    {"SwitchInputState", PySwitchInputState, METH_VARARGS, nullptr},
    {"Time", PyTime, METH_VARARGS, nullptr},
    {"AppTime", PyAppTime, METH_VARARGS, nullptr},
    {"CreateUserController", PyCreateUserController, METH_VARARGS, nullptr},
    {"DestroyUserController", PyDestroyUserController, METH_VARARGS, nullptr},
    {"GetUserController", PyGetUserController, METH_VARARGS, nullptr},
    {"AddKeyMapping", PyAddKeyMapping, METH_VARARGS, nullptr},
    {"RemoveKeyMapping", PyRemoveKeyMapping, METH_VARARGS, nullptr},
    {"AddMouseMapping", PyAddMouseMapping, METH_VARARGS, nullptr},
    {"RemoveMouseMapping", PyRemoveMouseMapping, METH_VARARGS, nullptr},
    {"AuthConnect", PyAuthConnect, METH_VARARGS, nullptr},
    {"AuthLogin", PyAuthLogin, METH_VARARGS, nullptr},
    {"AuthRequestServerList", PyAuthRequestServerList, METH_VARARGS, nullptr},
    {"AuthSelectServer", PyAuthSelectServer, METH_VARARGS, nullptr},
    {"AuthLogout", PyAuthLogout, METH_VARARGS, nullptr},
    {"AuthClose", PyAuthClose, METH_VARARGS, nullptr},
    {"ConnectToGameServer", PyConnectToGameServer, METH_VARARGS, nullptr},
    {"DisconnectFromGameServer", PyDisconnectFromGameServer, METH_VARARGS, nullptr},
    {"LoginToGameServer", PyLoginToGameServer, METH_VARARGS, nullptr},
    {"SendCallUserMethod", PySendCallUserMethod, METH_VARARGS, nullptr},
    {"SendCallActorMethod", PySendCallActorMethod, METH_VARARGS, nullptr},
    {"SendChatMsg", PySendChatMsg, METH_VARARGS, nullptr},
    {"SendWorldMsg", PySendWorldMsg, METH_VARARGS, nullptr},
    {"SetCurrentManifestationId", PySetCurrentManifestationId, METH_VARARGS, nullptr},
    {"SetCurrentUserId", PySetCurrentUserId, METH_VARARGS, nullptr},
    {"GetCurrentManifestationId", PyGetCurrentManifestationId, METH_VARARGS, nullptr},
    {"GetCurrentUserId", PyGetCurrentUserId, METH_VARARGS, nullptr},
    {"GetAppConfig", PyGetAppConfig, METH_VARARGS, nullptr},
    {"GetClientConfig", PyGetClientConfig, METH_VARARGS, nullptr},
    {"GetLoginConfig", PyGetLoginConfig, METH_VARARGS, nullptr},
    {"GetCharacterConfig", PyGetCharacterConfig, METH_VARARGS, nullptr},
    {"SetCharacterConfig", PySetCharacterConfig, METH_VARARGS, nullptr},
    {"SetDefaultCharacterConfig", PySetDefaultCharacterConfig, METH_VARARGS, nullptr},
    {"GetWeatherManager", PyGetWeatherManager, METH_VARARGS, nullptr},
    {"GetLightManager", PyGetLightManager, METH_VARARGS, nullptr},
    {"EnableBoneTracking", PyEnableBoneTracking, METH_VARARGS, nullptr},
    {"ToggleWireframe", PyToggleWireframe, METH_VARARGS, nullptr},
    {"DisplaySkeleton", PyDisplaySkeleton, METH_VARARGS, nullptr},
    {"TogglePerfStats", PyTogglePerfStats, METH_VARARGS, nullptr},
    {"InitializeMethodNameLookup", PyInitializeMethodNameLookup, METH_VARARGS, nullptr},
    {"GenerateBookmark", PyGenerateBookmark, METH_VARARGS, nullptr},
    {"TakeScreenMetric", PyTakeScreenMetric, METH_VARARGS, nullptr},
    {"GetPerfStatus", PyGetPerfStatus, METH_VARARGS, nullptr},
    {"InitVoiceChat", PyInitVoiceChat, METH_VARARGS, nullptr},
    {"ConnectToVoiceServer", PyConnectToVoiceServer, METH_VARARGS, nullptr},
    {"LoginToVoiceGroup", PyLoginToVoiceGroup, METH_VARARGS, nullptr},
    {"DisconnectFromVoiceServer", PyVoiceStep<DisconnectFromVoiceServer, kDisconnectFromVoiceServer>, METH_VARARGS, nullptr},
    {"ShutdownVoiceChat", PyVoiceStep<ShutdownVoiceChat, kShutdownVoiceChat>, METH_VARARGS, nullptr},
    {"BeginSpeaking", PyVoiceStep<BeginSpeaking, kBeginSpeaking>, METH_VARARGS, nullptr},
    {"EndSpeaking", PyVoiceStep<EndSpeaking, kEndSpeaking>, METH_VARARGS, nullptr},
    {"SetGMEnabled", PySetGMEnabled, METH_VARARGS, nullptr},
    {"IsGMEnabled", PyIsGMEnabled, METH_VARARGS, nullptr},
    {"CallDebugFunction", PyCallDebugFunction, METH_VARARGS, nullptr},
    {"GetDebugSetting", PyGetDebugSetting, METH_VARARGS, nullptr},
    {"GetMapFileAsBuffer", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PyGetMapFileAsBuffer)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"ReleaseMapFile", PyReleaseMapFile, METH_VARARGS, nullptr},
    {"Jump", PyJump, METH_VARARGS, nullptr},
    {"GetFramerate", PyGetFramerate, METH_VARARGS, nullptr},
    {"ForceCameraPositionUpdate", PyForceCameraPositionUpdate, METH_VARARGS, nullptr},
    {"IsGeometryBuilding", PyIsGeometryBuilding, METH_VARARGS, nullptr},
    {"EnableDiagnostics", PyNothing, METH_VARARGS, nullptr},
    {"DiagnosticsEnabled", PyNothing, METH_VARARGS, nullptr},
    {"SetServerPerfMetrics", PyNothing, METH_VARARGS, nullptr},
    {"RequestNetworkStats", PyNothing, METH_VARARGS, nullptr},
    {"DisplayNetworkRTT", PyNothing, METH_VARARGS, nullptr},
    {"DisplayNetworkVariance", PyNothing, METH_VARARGS, nullptr},
    {"DisplayNetworkPing", PyNothing, METH_VARARGS, nullptr},
    {"ParseDLCommand", PyParseDLCommand, METH_VARARGS, nullptr},
    {"PreloadArea", PyPreloadArea, METH_VARARGS, nullptr},
    {"LoadLights", PyLoadLights, METH_VARARGS, nullptr},
    {"ClearLights", PyClearLights, METH_VARARGS, nullptr},
    {"LoadAudioEmitters", PyLoadAudioEmitters, METH_VARARGS, nullptr},
    {"ClearAudioEmitters", PyClearAudioEmitters, METH_VARARGS, nullptr},
    {"ForceCameraSettings", PyForceCameraSettings, METH_VARARGS, nullptr},
    {"PreloadAssets", PyPreloadAssets, METH_VARARGS, nullptr},
    {"ReleaseAssets", PyReleaseAssets, METH_VARARGS, nullptr},
    {"PreloadAssetsForClassId", PyPreloadAssetsForClassId, METH_VARARGS, nullptr},
    {"ReleaseAssetsForClassId", PyReleaseAssetsForClassId, METH_VARARGS, nullptr},
    {"PreloadAssetsForAbility", PyPreloadAssetsForAbility, METH_VARARGS, nullptr},
    {"ReleaseAssetsForAbility", PyReleaseAssetsForAbility, METH_VARARGS, nullptr},
    {"PushAsyncEnable", PyPushAsyncEnable, METH_VARARGS, nullptr},
    {"PopAsyncEnable", PyPopAsyncEnable, METH_VARARGS, nullptr},
    {"DumpHeapUsage", PyNothing, METH_VARARGS, nullptr},
    {"GetHeapInfo", PyNothing, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Each call moves one step: from hidden to page 0, then through the pages, and after the last one
// back to hidden. With two pages the steps are 0, 1, hidden. On page 1 the request for page 2
// leaves the page at 1, which differs from next and so hides the window.
void CycleStatsWindow(gfxStatsWindow& stats)
{
    // Shown is what the window was last told: a hidden one may still be
    // fading out.
    bool visible = true;
    if (!stats.IsFadingIn()) {
        stats.SetPage(0);
    } else {
        // SetPage keeps the page when the next one does not exist.
        const int next = stats.GetPage() + 1;
        stats.SetPage(next);
        if (stats.GetPage() != next) {
            visible = false;
            stats.SetPage(0);
        }
    }
    stats.SetVisible(visible);
    // Shown, it draws over its siblings as the parent's last child.
    if (visible && stats.GetParent())
        gfxUIWindow::SetParent(&stats, stats.GetParent());
}

PyMethodDef* GetGameClientScriptMethods()
{
    // Hands out the table itself, not a copy; it lasts as long as the process and ends with its
    // row of nulls.
    return g_methods;
}

PyObject* CreateGameClientScriptObject(GameClient* client)
{
    // The client goes into the object as its pointer, which Client(self) reads back in the methods
    // above.
    return CreatePyCPPObject(client, "GameClient", g_methods, nullptr);
}

}  // namespace Morvane
