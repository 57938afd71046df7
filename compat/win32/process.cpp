/*
 * Runs Windows-style process, module and shell calls on POSIX primitives and /proc. CreateProcessA
 * and ShellExecuteA both start programs through one replaceable spawn function: the first splits
 * its command line into an argument vector, the second passes a fixed program and one address.
 * Failures come back as errno values, which CreateProcessA turns into Windows error codes that
 * FormatMessageA can describe. The spawn function, error mode, library counts and cached command
 * line are shared between threads under one lock.
 */
#include "compat/win32/process.h"

#include "compat/win32/globalmem.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Guards the mutable globals below. It is not recursive, so code holding it must not call another
// function here that takes it.
std::mutex g_lock;
// Null selects PosixSpawn. The user pointer is always replaced together with the function, under
// the lock.
mvcompat::SpawnFunction g_spawn = nullptr;
void* g_spawnUser = nullptr;
UINT g_errorMode = 0;
std::map<std::string, int> g_libraries;  // lower-case name -> loads
std::string g_commandLine;
bool g_commandLineBuilt = false;

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string SlashPath(std::string s)
{
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// Starts a child with this program's environment and returns 0 or an errno value, which
// posix_spawn hands back directly instead of setting errno. A name without a slash is searched for
// on PATH; one with a slash is used as it stands.
int PosixSpawn(const std::string& path, const std::vector<std::string>& argv, int* pid, void*)
{
    // The pointers borrow the strings in argv, which must stay unchanged until the spawn call
    // returns. The list has to end with a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    int rc = path.find('/') == std::string::npos
                 ? posix_spawnp(&child, path.c_str(), nullptr, nullptr, args.data(), environ)
                 : posix_spawn(&child, path.c_str(), nullptr, nullptr, args.data(), environ);
    if (rc != 0)
        return rc;
    *pid = child;
    // Not waited for by the caller: reap it so no zombie is left.
    std::thread([child] {
        // The child id is captured by value because this detached thread outlives the function.
        // waitpid is retried when a signal interrupts it, otherwise the thread would stop before
        // the child was reaped.
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

// Translates what a spawn function returned. Unlisted values become 31, and SystemText has a text
// for each code produced here.
DWORD ErrorFromErrno(int e)
{
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return 31;  // ERROR_GEN_FAILURE
    }
}

const char* SystemText(DWORD code)
{
    switch (code) {
    case 0: return "The operation completed successfully.\r\n";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.\r\n";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.\r\n";
    case ERROR_ACCESS_DENIED: return "Access is denied.\r\n";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.\r\n";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.\r\n";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.\r\n";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.\r\n";
    case ERROR_BAD_EXE_FORMAT: return "The program is not a valid application.\r\n";
    case 31: return "A device attached to the system is not functioning.\r\n";
    default: return nullptr;
    }
}

// An empty argument needs quotes too, since without them it would vanish between two blanks when
// the line is split again.
bool NeedsQuotes(const std::string& a)
{
    return a.empty() || a.find_first_of(" \t\"") != std::string::npos;
}

}  // namespace

namespace mvcompat {

// Walks the line once, building one argument per outer pass. A null line gives an empty vector,
// and a pair of quotes standing alone gives an empty argument.
std::vector<std::string> SplitCommandLine(const char* line)
{
    std::vector<std::string> out;
    if (!line)
        return out;
    const char* p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        std::string arg;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                // Backslashes are special only before a quote, so the whole run is counted first.
                // Three backslashes and a quote give one backslash and a literal quote. With two,
                // one backslash is added and the quote is left for the next pass, which treats it
                // as a delimiter.
                size_t n = 0;
                while (*p == '\\') {
                    ++n;
                    ++p;
                }
                if (*p == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        ++p;
                    }
                } else {
                    // No quote follows, so the run is kept as written; this is what lets ordinary
                    // paths such as C:\dir\file through unchanged.
                    arg.append(n, '\\');
                }
            } else if (*p == '"') {
                // Inside quotes, a doubled quote is a literal one.
                if (quoted && p[1] == '"') {
                    arg += '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                arg += *p++;
            }
        }
        out.push_back(arg);
    }
    return out;
}

// Writes the arguments so that SplitCommandLine reads the same list back.
std::string JoinCommandLine(const std::vector<std::string>& arguments)
{
    std::string out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i)
            out += ' ';
        const std::string& a = arguments[i];
        if (!NeedsQuotes(a)) {
            out += a;
            continue;
        }
        out += '"';
        // Backslashes are held back until the next character shows whether they need doubling.
        size_t backslashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Before a literal quote the run is doubled and one more is added to escape the quote;
            // before other characters it is written unchanged.
            if (c == '"')
                out.append(backslashes * 2 + 1, '\\');
            else
                out.append(backslashes, '\\');
            backslashes = 0;
            out += c;
        }
        out.append(backslashes * 2, '\\');
        out += '"';
    }
    return out;
}

SpawnFunction SetSpawnFunction(SpawnFunction spawn, void* user)
{
    std::lock_guard<std::mutex> lock(g_lock);
    SpawnFunction previous = g_spawn;
    g_spawn = spawn;
    g_spawnUser = user;
    return previous;
}

// Ignores case but does not strip a directory as LoadLibraryA does, so pass the bare file name.
int LoadedLibraryCount(const char* name)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_libraries.find(Lower(name ? name : ""));
    return it == g_libraries.end() ? 0 : it->second;
}

}  // namespace mvcompat

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID, LPCSTR currentDirectory, STARTUPINFOA* startup, PROCESS_INFORMATION* info)
{
    if ((!application && !commandLine) || !info || (startup && startup->cb != sizeof(STARTUPINFOA)) ||
        currentDirectory) {
        // Another start directory would need a chdir in the child; nothing asks for it.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null command line gives an empty vector; the program path then serves as argument zero.
    std::vector<std::string> argv = mvcompat::SplitCommandLine(commandLine);
    std::string path = application ? application : (argv.empty() ? std::string() : argv[0]);
    if (argv.empty())
        argv.push_back(path);
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Only the path to start is converted. The argument vector keeps its backslashes, because they
    // may be meaningful to the program.
    path = SlashPath(path);
    // Windows looks in the current directory before the search path.
    struct stat st;
    // PosixSpawn sends a name without a slash to the PATH search, so a match in the current
    // directory is given one: "tool" becomes "./tool".
    if (path.find('/') == std::string::npos && stat(path.c_str(), &st) == 0)
        path = "./" + path;

    mvcompat::SpawnFunction spawn;
    void* user;
    {
        // Function and user pointer are copied together so they belong to the same
        // SetSpawnFunction call. The lock is released before the spawn, so a replacement may
        // itself call functions that take it.
        std::lock_guard<std::mutex> lock(g_lock);
        spawn = g_spawn ? g_spawn : &PosixSpawn;
        user = g_spawnUser;
    }
    int pid = 0;
    int rc = spawn(path, argv, &pid, user);
    if (rc != 0) {
        SetLastError(ErrorFromErrno(rc));
        return FALSE;
    }
    // No handles exist for the child, so callers cannot wait on it through this record. Both ids
    // carry the process id.
    info->hProcess = nullptr;
    info->hThread = nullptr;
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

// Returns the text length without its terminator, or 0 on failure. Codes without a text of their
// own get a generic "Error n." line.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*)
{
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char unknown[64];
    const char* text = SystemText(messageId);
    if (!text) {
        std::snprintf(unknown, sizeof unknown, "Error %u.\r\n", messageId);
        text = unknown;
    }
    size_t n = std::strlen(text);
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // Here size is a minimum allocation, not a limit, so the block always holds the full text
        // and its terminator. The caller owns the block.
        auto* out = static_cast<char*>(LocalAlloc(LMEM_FIXED, std::max<size_t>(n + 1, size)));
        if (!out) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(out, text, n + 1);
        *reinterpret_cast<LPSTR*>(buffer) = out;
        return static_cast<DWORD>(n);
    }
    // A short buffer is left untouched rather than given a cut text. "Access is denied." with its
    // line break is 19 characters and needs a size of 20.
    if (n + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text, n + 1);
    return static_cast<DWORD>(n);
}

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    char path[PATH_MAX];
    // readlink does not terminate its result, so the length it returns is what bounds the copies
    // below.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // Equality counts as truncation because the terminator needs a place. A 10-character path in a
    // buffer of 10 yields 9 characters and returns 10, so a result equal to size tells the caller
    // the path was cut.
    if (static_cast<DWORD>(n) >= size) {
        std::memcpy(buffer, path, size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path, static_cast<size_t>(n));
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    char path[PATH_MAX];
    if (!getcwd(path, sizeof path))
        return 0;
    DWORD n = static_cast<DWORD>(std::strlen(path));
    // A result below size means the path was copied. For "/tmp", size 5 copies it and returns 4,
    // while size 4 copies nothing and returns 5.
    if (!buffer || n + 1 > size)
        return n + 1;  // the size needed, terminator included
    std::memcpy(buffer, path, n + 1);
    return n;
}

LPSTR GetCommandLineA()
{
    std::lock_guard<std::mutex> lock(g_lock);
    // Built on the first call and not changed by this code afterwards, so the returned pointer
    // stays usable once the lock is released. It points at the shared string itself, so a caller's
    // edits are seen by later callers.
    if (!g_commandLineBuilt) {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::vector<std::string> args;
        std::string arg;
        // The kernel ends each argument with a zero byte; splitting on that byte preserves blanks
        // and empty arguments.
        while (std::getline(in, arg, '\0'))
            args.push_back(arg);
        g_commandLine = mvcompat::JoinCommandLine(args);
        g_commandLineBuilt = true;
    }
    return g_commandLine.data();
}

UINT SetErrorMode(UINT mode)
{
    std::lock_guard<std::mutex> lock(g_lock);
    UINT previous = g_errorMode;
    g_errorMode = mode;
    return previous;
}

UINT GetErrorMode()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_errorMode;
}

HRESULT CoInitialize(LPVOID)
{
    return S_OK;
}

HRESULT CoInitializeEx(LPVOID, DWORD)
{
    return S_OK;
}

void CoUninitialize() {}

HMODULE LoadLibraryA(LPCSTR name)
{
    if (!name)
        return nullptr;
    // The name is reduced to a lower-case file name before the comparison, so
    // C:\Windows\RichEd20.DLL matches as well.
    std::string key = Lower(SlashPath(name));
    size_t slash = key.rfind('/');
    if (slash != std::string::npos)
        key = key.substr(slash + 1);
    if (key != "riched20.dll") {
        SetLastError(126);  // ERROR_MOD_NOT_FOUND
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    ++g_libraries[key];
    // Only the address of this variable matters: it is a unique non-null handle, the same for each
    // successful load.
    static int token;
    return reinterpret_cast<HMODULE>(&token);
}

BOOL FreeLibrary(HMODULE module)
{
    if (!module)
        return FALSE;
    std::lock_guard<std::mutex> lock(g_lock);
    // Only one library can load, so its key is fixed here and must match the name LoadLibraryA
    // accepts. A release without a live load fails instead of taking the count below zero.
    auto it = g_libraries.find("riched20.dll");
    if (it == g_libraries.end() || it->second == 0)
        return FALSE;
    --it->second;
    return TRUE;
}

HINSTANCE ShellExecuteA(HWND, LPCSTR, LPCSTR file, LPCSTR, LPCSTR, INT)
{
    auto fail = [](uintptr_t code) { return reinterpret_cast<HINSTANCE>(code); };
    if (!file)
        return fail(2);  // SE_ERR_FNF
    // The scheme test comes before any spawn, so local files and programs are refused. Case is
    // ignored, as schemes may be written either way.
    if (strncasecmp(file, "http://", 7) != 0 && strncasecmp(file, "https://", 8) != 0 &&
        strncasecmp(file, "mailto:", 7) != 0)
        return fail(31);  // SE_ERR_NOASSOC
    mvcompat::SpawnFunction spawn;
    void* user;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        spawn = g_spawn ? g_spawn : &PosixSpawn;
        user = g_spawnUser;
    }
    int pid = 0;
    // The address travels as a single argument, so characters special to a shell have no effect.
    if (spawn("xdg-open", {"xdg-open", file}, &pid, user) != 0)
        return fail(31);
    return fail(42);
}
