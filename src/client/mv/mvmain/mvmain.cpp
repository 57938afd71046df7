/*
 * Backs the boot scripts' native module and keeps the process-wide application state: the game
 * client, the log sink, the error handlers and the two report paths. The script functions parse
 * their arguments, then call the C++ functions below or the log and error services. InitApp comes
 * first, since it installs the handlers and creates the game client that InitGameClient starts;
 * ShutdownApp takes these down in reverse order. The program instance must be stored before
 * InitApp, which hands it to the fatal dialog and the game client. The state is plain globals
 * without a lock.
 */
#include "client/mv/mvmain/mvmain.h"

#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientscript.h"
#include "client/mv/mvmain/pycppobject.h"
#include "shared/mv/pythonutil/latin1.h"
#include "shared/mv/pythonutil/pyserialize.h"
#include "compat/dsound/librarylog.h"
#include "compat/win32/debugoutput.h"
#include "compat/win32/process.h"
#include "compat/win32/threadname.h"
#include "compat/win32/winuser.h"
#include "shared/mv/thread/threadutil.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/logfile.h"

#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace Morvane {

namespace {

HINSTANCE g_instance = nullptr;
bool g_appInitialized = false;
// Created by InitApp, deleted by ShutdownApp and null outside that span, which callers of
// GetGameClient must expect.
GameClient* g_gameClient = nullptr;
// Set only once InstallLogSink has accepted the sink, so non-null means there is one for
// ShutdownApp to uninstall.
LogBase* g_log = nullptr;
// These defaults hold until InitApp has read client.cfg.
std::string g_logPath = "morvane.log";
std::string g_errorPath = "morvane.err";

const char kSource[] = "src/client/mv/mvmain/mvmain";

// The sound libraries' own lines (many on a machine without a sound device)
// belong in the log; the client's one report of a failed start of the audio
// is what the terminal shows. Audio's channel.
constexpr uint64_t kSoundLibraryChannel = 4;

void LogSoundLibraryLine(const char* line, void*)
{
    if (ShouldLog(LEVEL_WARNING, kSoundLibraryChannel))
        LogMessage(line, LEVEL_WARNING, kSource, 0, "SoundLibrary");
}

// Appends to `out`, so callers pass an empty string. False means the file could not be opened; an
// empty file gives true and adds nothing.
bool ReadWholeFile(const std::string& path, std::string& out)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char chunk[4096];
    size_t n;
    // A file of 10000 bytes arrives as 4096, 4096 and 1808; the next read gives 0 and ends the
    // loop.
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        out.append(chunk, n);
    std::fclose(file);
    return true;
}

// A text object as bytes: bytes as they are, a str whose characters all lie
// below 256 as Latin-1. False for anything else (the caller decides).
bool NarrowText(PyObject* object, std::string& out)
{
    std::string_view bytes;
    if (!Latin1Bytes(object, bytes))
        return false;
    out.assign(bytes);
    return true;
}

PyObject* PyInitApp(PyObject*, PyObject* args)
{
    // The format is empty before the colon, so any argument is refused; the name after it appears
    // in Python's error text.
    if (!PyArg_ParseTuple(args, ":InitApp"))
        return nullptr;
    InitApp();
    Py_RETURN_NONE;
}

PyObject* PyInitGameClient(PyObject*, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":InitGameClient"))
        return nullptr;
    return PyLong_FromLong(InitGameClient());
}

PyObject* PyShutdownApp(PyObject*, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":ShutdownApp"))
        return nullptr;
    ShutdownApp();
    Py_RETURN_NONE;
}

PyObject* PyPostQuitRequest(PyObject*, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":PostQuitRequest"))
        return nullptr;
    PostQuitRequest();
    Py_RETURN_NONE;
}

PyObject* PyOutputDebugString(PyObject*, PyObject* args)
{
    PyObject* text = nullptr;
    if (!PyArg_ParseTuple(args, "O:OutputDebugString", &text))
        return nullptr;
    std::string narrow;
    if (NarrowText(text, narrow)) {
        OutputDebugStringA(narrow.c_str());
    } else if (PyUnicode_Check(text)) {
        // Reached by texts with a character above 255. Without a size argument the call raises
        // ValueError on an embedded zero; the buffer it returns belongs to us and goes back
        // through PyMem_Free.
        wchar_t* wide = PyUnicode_AsWideCharString(text, nullptr);
        if (!wide)
            return nullptr;
        OutputDebugStringW(wide);
        PyMem_Free(wide);
    }
    // An object that is neither bytes nor a str gives no output, yet the call still returns None.
    Py_RETURN_NONE;
}

PyObject* PyGetGameClient(PyObject*, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetGameClient"))
        return nullptr;
    // Before "InitApp" and after "ShutdownApp" there is no game client.
    if (!g_gameClient)
        Py_RETURN_NONE;
    return CreateGameClientScriptObject(g_gameClient);
}

PyObject* PyShouldLog(PyObject*, PyObject* args)
{
    int level = 0;
    if (!PyArg_ParseTuple(args, "i:ShouldLog", &level))
        return nullptr;
    // The 1 is widened before the shift, because bit 31 does not fit a signed 32-bit int.
    return PyLong_FromLong(ShouldLog(level, uint64_t(1) << 31) ? 1 : 0);
}

// Every accepted message goes to the log. Below LEVEL_WARNING it is also sent to the debug output;
// from there up it goes to ReportError, and so to the error handlers, instead.
PyObject* PyWriteLog(PyObject*, PyObject* args)
{
    int level = 0;
    PyObject* messageObject = nullptr;
    const char* file = nullptr;
    int line = 0;
    const char* function = nullptr;
    if (!PyArg_ParseTuple(args, "iOsis:WriteLog", &level, &messageObject, &file, &line, &function))
        return nullptr;
    std::string message;
    if (!NarrowText(messageObject, message)) {
        if (!PyUnicode_Check(messageObject)) {
            PyErr_SetString(PyExc_TypeError, "WriteLog: the message must be a text");
            return nullptr;
        }
        PyObject* ascii = PyUnicode_AsASCIIString(messageObject);
        if (ascii) {
            message.assign(PyBytes_AS_STRING(ascii), static_cast<size_t>(PyBytes_GET_SIZE(ascii)));
            Py_DECREF(ascii);
        } else {
            // The encoding error has to be cleared, since returning None with an exception set
            // would make the interpreter raise SystemError.
            PyErr_Clear();
            message = "[UNICODE message could not be translated to ASCII for logging]";
        }
    }
    // The interpreter owns the file text; reports and the log need one that
    // lives as long as the process.
    const char* place = InternSourceFile(file);
    LogMessage(message.c_str(), level, place, static_cast<unsigned>(line), function, false);
    if (level < LEVEL_WARNING) {
        OutputDebugStringA((message + "\n").c_str());
    } else {
        ReportError(place, line, function, level, message.c_str());
    }
    Py_RETURN_NONE;
}

// Reads morvane.cfg anew on each call and returns the values of its "Data" section in the order of
// the section's keys. Without such a section the list is empty.
PyObject* PyGetDataPaths(PyObject*, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetDataPaths"))
        return nullptr;
    Config config;
    if (!config.ImportFile("morvane.cfg", false))
        OutputDebugStringA("InitApp: morvane.cfg not found - using coded defaults\n");
    PyObject* list = PyList_New(0);
    if (!list)
        return nullptr;
    for (const Config::SectionOrder& section : config.GetSectionOrder()) {
        if (!Config::NoCaseEqual()(section.name, "Data"))
            continue;
        for (const std::string& key : section.keys) {
            std::string value = config.GetItemAsString("Data", key, "bogus");
            PyObject* text = Latin1Text(value);
            // The list takes its own reference on success, so ours is dropped on both paths;
            // `text` may be null here, hence Py_XDECREF.
            if (!text || PyList_Append(list, text) != 0) {
                Py_XDECREF(text);
                Py_DECREF(list);
                return nullptr;
            }
            Py_DECREF(text);
        }
        // Only the first section whose name matches, case ignored, supplies paths.
        break;
    }
    return list;
}

// The module and its function objects keep pointing into this table, so it must be static; the
// null entry ends it.
PyMethodDef g_methods[] = {
    {"InitApp", PyInitApp, METH_VARARGS, nullptr},
    {"InitGameClient", PyInitGameClient, METH_VARARGS, nullptr},
    {"ShutdownApp", PyShutdownApp, METH_VARARGS, nullptr},
    {"PostQuitRequest", PyPostQuitRequest, METH_VARARGS, nullptr},
    {"OutputDebugString", PyOutputDebugString, METH_VARARGS, nullptr},
    {"GetGameClient", PyGetGameClient, METH_VARARGS, nullptr},
    {"_ShouldLog", PyShouldLog, METH_VARARGS, nullptr},
    {"_WriteLog", PyWriteLog, METH_VARARGS, nullptr},
    {"GetDataPaths", PyGetDataPaths, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "mvmain", nullptr, -1, g_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

void SetProgramInstance(HINSTANCE instance)
{
    g_instance = instance;
}

HINSTANCE GetProgramInstance()
{
    return g_instance;
}

PyObject* CreateMainModule()
{
    PyObject* module = PyModule_Create(&g_module);
    // The native-object type is readied with the module but never entered
    // into it: scripts only receive such objects.
    if (module && (!CreateScriptValueTypes(module) || !ReadyPyCPPObjectType()))
        Py_CLEAR(module);
    return module;
}

bool IsAppInitialized()
{
    return g_appInitialized;
}

GameClient* GetGameClient()
{
    return g_gameClient;
}

const std::string& GetLogFilePath()
{
    return g_logPath;
}

const std::string& GetErrorFilePath()
{
    return g_errorPath;
}

void InitApp()
{
    // Set before the rest is done, so IsAppInitialized is already true while the steps below run.
    g_appInitialized = true;
    SetCurrentThreadName("MV:Main");
    SetCurrentThreadDebuggerName("MV:Main");

    InstallFatalSignalReport();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    // ShutdownApp deletes every registered handler, so each one must be allocated with new.
    AddErrorHandler(new ErrorHandlerLog(LEVEL_WARNING));
    AddErrorHandler(new ErrorHandlerDialog(LEVEL_FATAL, g_instance));
    AddErrorHandler(new DebugAssert(LEVEL_ASSERT));
    AddErrorHandler(new ErrorHandlerExit(LEVEL_ASSERT));

    SetLogIdentity("localhost", "morvane", 42);
    SetRepeatSuppression(true, LEVEL_INFO);

    Config client;
    if (!client.ImportFile("client.cfg", false))
        OutputDebugStringA("InitApp: client.cfg not found - using coded defaults\n");
    g_logPath = client.GetItemAsString("Logging", "File", "morvane.log");
    g_errorPath = client.GetItemAsString("Logging", "Errors", "morvane.err");
    // A sink that is refused is deleted at once and g_log stays null, so the client runs on
    // without a log file.
    if (client.GetItemAsBool("Logging", "Enabled", true) && !g_log) {
        auto* log = new LogFile(g_logPath.c_str(), false);
        if (InstallLogSink(log))
            g_log = log;
        else
            delete log;
    }
    mvcompat::SetSoundLibraryLogSink(&LogSoundLibraryLine, nullptr);

    g_gameClient = new GameClient(g_instance);
    // Scripts may keep its wrappers past "ShutdownApp".
    TrackPyCPPNative(g_gameClient);
}

int InitGameClient()
{
    // Initialize gives 0 on success, which is turned into 1 for the scripts. A missing game client
    // takes the failure path too.
    if (g_gameClient && g_gameClient->Initialize() == 0)
        return 1;

    std::string errors;
    // Without the error file the report shrinks to one line naming its path.
    if (!ReadWholeFile(g_errorPath, errors)) {
        std::string message = "Error initializing Game Client. Failed to open \"" + g_errorPath + ".\"";
        ReportErrorOrAbort(LEVEL_FATAL, "InitGameClient", message.c_str(), kSource, -1);
        return 0;
    }
    std::string text = "Error initializing Game Client. Contents of " + g_logPath + ":\r\n";
    std::string log;
    // The result is ignored on purpose: a log that cannot be opened just leaves its part of the
    // report empty.
    ReadWholeFile(g_logPath, log);
    text += log;
    text += "\r\n\r\nContents of " + g_errorPath + ":\r\n";
    text += errors;
    ReportErrorOrAbort(LEVEL_FATAL, "InitGameClient", text.c_str(), kSource, -1);
    return 0;
}

void ShutdownApp()
{
    if (g_gameClient) {
        // Shutdown runs while the client is still tracked. Forgetting it before the delete makes
        // wrappers that scripts still hold raise RuntimeError instead of reaching freed memory.
        g_gameClient->Shutdown();
        ForgetPyCPPNative(g_gameClient);
        delete g_gameClient;
        g_gameClient = nullptr;
    }
    // Detached before the log sink goes, so that no sound library line is sent on to a log being
    // removed.
    mvcompat::SetSoundLibraryLogSink(nullptr, nullptr);
    if (g_log) {
        UninstallLogSink();
        g_log = nullptr;
    }
    // Collected first because removal changes the list being indexed: taking out entry 0 and then
    // asking for entry 1 could skip a handler.
    std::vector<ErrorHandler*> handlers;
    for (int i = 0; i < ErrorHandlerCount(); ++i)
        handlers.push_back(GetErrorHandler(i));
    for (ErrorHandler* handler : handlers) {
        RemoveErrorHandler(handler);
        delete handler;
    }
    g_appInitialized = false;
}

void PostQuitRequest()
{
    // Quitting is requested by destroying the main window; without a client or a window nothing
    // happens.
    if (g_gameClient && g_gameClient->GetMainWindow())
        DestroyWindow(g_gameClient->GetMainWindow());
}

}  // namespace Morvane
