/*
 * Starts the client in one of two ways, chosen by the command line. Without /NoPatch it starts the
 * launcher found beside the executable and ends. With it, it may first rewrite the login host in
 * login.cfg, then starts an embedded Python on mvpython.zip and calls boot() in clientbootstrap,
 * whose return ends the program. The steps run in a fixed order, and the failures WinMain tests
 * for show a box and end in status 1. A requested login host is checked for form first, then
 * compared with the hosts named in login.cfg.
 */
#include "client/mv/mvmain/winmain.h"

#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/mvmain/commandline.h"
#include "client/mv/mvmain/mvmain.h"
#include "compat/win32/debugoutput.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/process.h"
#include "ostrel2/properties/proClass.h"
#include "shared/mv/thread/threadutil.h"
#include "shared/mv/util/config.h"

#include <Python.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Morvane {

namespace {

const char kCaption[] = "Morvane Error";
// The status of every failed start, after its box: a launcher, a script or
// CI must not take it for a run that ended well.
constexpr int kStartFailed = 1;
const char kLauncher[] = "FindLauncher.exe";

void ShowError(const char* text)
{
    MessageBoxA(nullptr, text, kCaption, MB_OK | MB_ICONERROR);
}

// Succeeds for whatever stat can reach, directories included. A relative name is looked up in the
// current working directory.
bool FileExists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

std::string ExecutablePath()
{
    char path[PATH_MAX];
    // readlink writes no terminator, so the returned length n ends the string. Its -1 on failure
    // becomes an empty path.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    return std::string(path, static_cast<size_t>(n));
}

// False when the launcher could not be started (its box shown).
bool StartLauncher(const std::string& launcherId)
{
    std::string commandLine = LauncherCommandLine(launcherId);
    // Resolved beside the executable, never through the search path.
    std::string dir = ExecutableDirectory();
    // With the executable's folder unknown, the launcher is looked for in the working directory.
    std::string application = dir.empty() ? std::string("./") + kLauncher : dir + "/" + kLauncher;
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    // CreateProcessA takes a writable command line, hence data() on a local string rather than
    // c_str().
    if (!CreateProcessA(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        // Starts empty so that the box still gets a valid string if no message can be formatted.
        // GetLastError is read before any other call can replace the code.
        char text[512] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, text,
                       sizeof text, nullptr);
        MessageBoxA(nullptr, text, "Error running FindLauncher.exe", MB_OK);
        return false;
    }
    return true;
}

// The launcher road; false once a failure has shown its box.
bool HandOffToLauncher(bool haveLauncherIni)
{
    std::string launcherId = "Morvane";
    if (haveLauncherIni) {
        Config ini;
        if (!ini.ImportFile("LauncherID.ini", false)) {
            ShowError("Could not find LauncherID file");
            return false;
        }
        // An empty id fails the plain-name test below, so an ini without a usable id ends in a
        // box; the default "Morvane" serves only when there is no ini.
        launcherId = ini.GetItemAsString("Settings", "LauncherID", "");
        // The id goes to another program's command line: plain names only.
        if (!IsPlainLauncherId(launcherId)) {
            ShowError("Could not read LauncherID from file");
            return false;
        }
    }
    return StartLauncher(launcherId);
}

bool RewriteLoginHost(const std::string& host)
{
    // The value lands in a configuration file: refuse anything but a host.
    // A missing value ("/AuthServer myhost") would blank the login host.
    if (!IsValidAuthServer(host)) {
        ShowError("Could not save login.cfg");
        return false;
    }
    Config login;
    if (!login.ImportFile("login.cfg", false)) {
        ShowError("Could not find login.cfg");
        return false;
    }
    // The login host receives the account's credentials: whoever starts the
    // client may only pick one that the installed login.cfg already trusts.
    if (!IsAllowedLoginHost(host, login.GetItemAsString("Auth", "Host", ""),
                                             login.GetItemAsString("Auth", "AllowedHosts", ""))) {
        ShowError("Could not save login.cfg");
        return false;
    }
    // The new host becomes the current one for the next start. With Host a and AllowedHosts b,
    // choosing b means that a is refused from then on unless it is listed too.
    login.SetItem("Auth", "Host", host);
    if (!login.ExportFile("login.cfg")) {
        ShowError("Could not save login.cfg");
        return false;
    }
    return true;
}

bool StartInterpreter(const std::string& scriptPath)
{
    // Works in two stages: the interpreter is initialised from an isolated configuration, then
    // sys.path is replaced by a list of two entries, the archive itself and client/system inside
    // it.
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // Level 2 drops assert statements and docstrings, so scripts must not rely on either.
    config.optimization_level = 2;
    // Nothing from the environment or the user's site folders reaches the
    // interpreter; the archive is the only source of scripts.
    config.use_environment = 0;
    // Without the site module no site-packages folder is added to the path.
    config.site_import = 0;
    config.user_site_directory = 0;
    config.write_bytecode = 0;
    // Python leaves the process's signal handling alone, so Ctrl+C does not turn into
    // KeyboardInterrupt.
    config.install_signal_handlers = 0;
    PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, "morvane");
    if (!PyStatus_Exception(status))
        status = Py_InitializeFromConfig(&config);
    // The configuration owns memory of its own and is cleared on success and failure alike, before
    // the status is looked at.
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        return false;

    PyObject* path = PyList_New(0);
    PyObject* first = PyUnicode_DecodeFSDefault(scriptPath.c_str());
    PyObject* second = PyUnicode_DecodeFSDefault((scriptPath + "/client/system").c_str());
    // The chain stops at the first failure, so no null object reaches PyList_Append. The list and
    // sys take references of their own, which is why all three are dropped below whatever the
    // outcome.
    bool ok = path && first && second && PyList_Append(path, first) == 0 && PyList_Append(path, second) == 0 &&
              PySys_SetObject("path", path) == 0;
    Py_XDECREF(first);
    Py_XDECREF(second);
    Py_XDECREF(path);
    if (!ok)
        PrintPythonError();
    return ok;
}

}  // namespace

// Spaces and quotes must stay out because LauncherCommandLine puts the id inside a quoted argument
// without escaping it. The loop uses unsigned char since isalnum is undefined for negative values.
bool IsPlainLauncherId(const std::string& id)
{
    if (id.empty() || id.size() > 64)
        return false;
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

// Splits off the port, checks the name's characters, then the port's range. An IPv6 address needs
// its brackets: in "fe80::1" the first colon would end the name and leave ":1" as the port, which
// is not all digits.
bool IsValidAuthServer(const std::string& host)
{
    if (host.empty() || host.size() > 255)
        return false;
    std::string name = host;
    std::string port;
    if (host[0] == '[') {
        // For "[::1]:7000" the bracket closes at 4, giving the name "::1" and the rest ":7000". A
        // close at 1 is the empty "[]".
        size_t close = host.find(']');
        if (close == std::string::npos || close == 1)
            return false;
        name = host.substr(1, close - 1);
        std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return false;
            port = rest.substr(1);
            if (port.empty())
                return false;
        }
        for (unsigned char c : name)
            if (!std::isxdigit(c) && c != ':' && c != '.')
                return false;
    } else {
        size_t colon = host.find(':');
        if (colon != std::string::npos) {
            name = host.substr(0, colon);
            port = host.substr(colon + 1);
            // A colon with nothing after it is refused here, because an empty port further down
            // means that none was given.
            if (port.empty())
                return false;
        }
        if (name.empty() || name.front() == '.' || name.front() == '-')
            return false;
        for (unsigned char c : name)
            if (!std::isalnum(c) && c != '-' && c != '.')
                return false;
    }
    if (!port.empty()) {
        // Five digits at most keep strtol far from overflow; the range test then refuses 0 and
        // 65536 to 99999.
        if (port.size() > 5)
            return false;
        for (unsigned char c : port)
            if (!std::isdigit(c))
                return false;
        long value = std::strtol(port.c_str(), nullptr, 10);
        if (value < 1 || value > 65535)
            return false;
    }
    return true;
}

namespace {

// "name:port", "[v6]:port" or a bare name: the lower-case name and the port
// text ("" without one).
void SplitHost(const std::string& host, std::string& name, std::string& port)
{
    size_t colon;
    if (!host.empty() && host[0] == '[') {
        // List entries arrive here unchecked, so a missing "]" is tolerated: the remainder becomes
        // the name and the port stays empty. The search for the port's colon starts at the bracket
        // to skip those of the address.
        size_t close = host.find(']');
        name = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        colon = close == std::string::npos ? std::string::npos : host.find(':', close);
    } else {
        colon = host.find(':');
        name = host.substr(0, colon);
    }
    port = colon == std::string::npos ? std::string() : host.substr(colon + 1);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// An entry without a port allows every port of its host.
bool HostMatches(const std::string& entry, const std::string& name, const std::string& port)
{
    std::string entryName, entryPort;
    SplitHost(entry, entryName, entryPort);
    // An empty entry matches nothing, so a missing Host value admits no one. Ports compare as
    // text: entry "a:80" accepts neither "a" nor "a:080".
    return !entryName.empty() && entryName == name && (entryPort.empty() || entryPort == port);
}

}  // namespace

bool IsAllowedLoginHost(const std::string& host, const std::string& currentHost, const std::string& allowedHosts)
{
    if (!IsValidAuthServer(host))
        return false;
    std::string name, port;
    SplitHost(host, name, port);
    if (HostMatches(currentHost, name, port))
        return true;
    // Walks the list separator by separator. In "a, b" the comma ends "a", the blank after it
    // yields an empty piece that is skipped, and "b" runs to the end of the string.
    size_t start = 0;
    while (start < allowedHosts.size()) {
        size_t end = allowedHosts.find_first_of(" ,\t", start);
        if (end == std::string::npos)
            end = allowedHosts.size();
        if (end > start && HostMatches(allowedHosts.substr(start, end - start), name, port))
            return true;
        start = end + 1;
    }
    return false;
}

std::string ExecutableDirectory()
{
    std::string path = ExecutablePath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The game's arguments travel as one quoted argument, so the inner quotes carry backslashes. The
// {_stub_dir} marker is passed on literally; nothing is substituted here.
std::string LauncherCommandLine(const std::string& launcherId)
{
    std::string line = "FindLauncher.exe /NoPatch /LauncherArgs=";
    line += '"';
    line += " /LaunchGame=" + launcherId;
    line += " /StartLocation=\\\"{_stub_dir}\\\" ";
    line += '"';
    return line;
}

bool CheckExecutableDirectory()
{
    std::string exe = ExecutablePath();
    if (exe.empty() || exe.size() > 260)
        return false;
    char cwd[261];
    if (!getcwd(cwd, sizeof cwd))
        return false;
    // Only the file name is carried over: "/opt/game/morvane" run from "/opt/game" tests
    // "/opt/game/morvane". The substring keeps its slash, which joins the two parts.
    std::string candidate = cwd;
    candidate += exe.substr(exe.rfind('/'));
    return FileExists(candidate.c_str());
}

void PrintPythonError()
{
    if (!PyErr_Occurred())
        return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Fetching clears the pending exception and hands over three references, any of which may be
    // null.
    PyErr_Fetch(&type, &value, &traceback);
    if (type) {
        PyObject* repr = PyObject_Repr(type);
        const char* text = repr ? PyUnicode_AsUTF8(repr) : nullptr;
        if (text) {
            OutputDebugStringA(text);
            OutputDebugStringA("\n");
        }
        // The text lives inside repr, so repr is dropped only after the output.
        Py_XDECREF(repr);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    // A failing repr or UTF-8 conversion raises an exception of its own, which must not stay
    // pending.
    PyErr_Clear();
}

}  // namespace Morvane

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    using namespace Morvane;
    bool haveLauncherIni = FileExists("LauncherID.ini");
    OptionMap options;
    ParseCommandLine(commandLine, options);

    if (options.find("/NoPatch") == options.end())
        return HandOffToLauncher(haveLauncherIni) ? 0 : kStartFailed;

    // Without LauncherID.ini the option is ignored and login.cfg stays untouched.
    auto auth = options.find("/AuthServer");
    if (haveLauncherIni && auth != options.end() && !RewriteLoginHost(auth->second))
        return kStartFailed;
    (void)options.count("-mem");

    if (!CheckExecutableDirectory()) {
        OutputDebugStringA("\n*** Executable not found - check working directory\n");
        ShowError("Error initializing executable - check current working directory!");
        return kStartFailed;
    }

    // The modifiers' creators by tag, before the classes are linked.
    RegisterLightModifiers();
    proClassRegistry::Initialize();
    // Locks are created only while the switch is on, and the engine starts
    // its asset loader thread as soon as the game client exists; it goes off
    // on every way out, when no worker thread is left.
    EnableThreading();
    // Its destructor runs at each return below, after Py_FinalizeEx where that is called.
    struct ThreadingOff {
        ~ThreadingOff() { DisableThreading(); }
    } threadingOff;

    // Python skips a missing path entry silently, so the archive is tested for by name first.
    if (!FileExists("mvpython.zip")) {
        OutputDebugStringA("\n*** Python could not be found ***\n");
        ShowError("Error initializing scripts!");
        return kStartFailed;
    }
    if (!StartInterpreter("./mvpython.zip")) {
        ShowError("Error initializing scripts!");
        return kStartFailed;
    }

    SetProgramInstance(instance);
    // Comes before the import, so that the native modules are there when the script's code runs.
    RegisterNativeModules();
    OutputDebugStringA("Running game\n");

    PyObject* bootstrap = PyImport_ImportModule("clientbootstrap");
    if (!bootstrap) {
        OutputDebugStringA("Error importing clientbootstrap\n");
        PrintPythonError();
        ShowError("Error bootstrapping scripting engine!");
        // Finalizing flushes what the module's code wrote before it failed.
        Py_FinalizeEx();
        return kStartFailed;
    }
    PyObject* result = PyObject_CallMethod(bootstrap, "boot", nullptr);
    if (!result) {
        OutputDebugStringA("Error running clientbootstrap.boot()\n");
        PrintPythonError();
        ShowError("Error starting game engine!");
    }
    // Only an exception gives null; whatever boot() returns, even None or False, counts as a good
    // run.
    const bool ran = result != nullptr;
    Py_XDECREF(result);
    // Both references must go while the interpreter still exists.
    Py_DECREF(bootstrap);
    Py_FinalizeEx();
    return ran ? 0 : kStartFailed;
}
