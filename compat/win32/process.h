#pragma once
// Process start, the program's own path and command line, the error mode,
// COM start-up, library loading and opening documents, on POSIX.
#include "compat/win32/kernel.h"

#include <cstdarg>
#include <string>
#include <vector>

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_BAD_EXE_FORMAT 193u
#define ERROR_INSUFFICIENT_BUFFER 122u

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOOPENFILEERRORBOX 0x8000

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0

// Starts the program named by `application` (or by the first word of the
// command line) with the command line split into its argument vector by the
// Windows rules; nothing goes through a shell. Backslashes in the program
// path count as separators. The child is reaped when it ends; no handles are
// returned (both are null), only the ids. Failure sets the last error.
BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, LPVOID environment,
                    LPCSTR currentDirectory, STARTUPINFOA* startup, PROCESS_INFORMATION* info);

// The system's text for an error code (FORMAT_MESSAGE_FROM_SYSTEM only).
// With FORMAT_MESSAGE_ALLOCATE_BUFFER `buffer` is an LPSTR* that receives a
// LocalAlloc block.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);

// The executable's full path (/proc/self/exe), truncated to the buffer as
// on Windows (ERROR_INSUFFICIENT_BUFFER).
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
// The whole command line, program included, rebuilt from the argument
// vector with Windows quoting.
LPSTR GetCommandLineA();

// Recorded: no system box is ever shown here.
UINT SetErrorMode(UINT mode);
UINT GetErrorMode();

HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD mode);
void CoUninitialize();

// Known libraries (the rich-edit control) load as a token handle; others fail.
HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// Opens a web address in the desktop's browser (xdg-open, as an argument,
// never through a shell). Only http, https and mailto addresses are opened.
// Returns a value above 32 on success, as on Windows.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        INT show);

namespace mvcompat {

// Splits a command line the way the Windows C run time does: blanks separate
// arguments, double quotes group, 2n backslashes before a quote give n and
// the quote's meaning, 2n+1 give n and a literal quote.
std::vector<std::string> SplitCommandLine(const char* commandLine);
// The inverse, quoting arguments that need it.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// Replaces how programs are started (tests); null restores posix_spawn.
// Returns 0 with the new process id, or an errno value.
using SpawnFunction = int (*)(const std::string& path, const std::vector<std::string>& argv, int* pid, void* user);
SpawnFunction SetSpawnFunction(SpawnFunction spawn, void* user);
// How many library loads are live for a name (case-insensitive).
int LoadedLibraryCount(const char* name);

}  // namespace mvcompat
