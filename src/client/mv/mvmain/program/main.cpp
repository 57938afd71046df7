// The program's entry: the command line the entry sees is argv after the
// program name, joined by single blanks.
#include "client/mv/mvmain/commandline.h"
#include "client/mv/mvmain/winmain.h"
#include "compat/win32/winuser.h"

#include <Python.h>

#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define MV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_ADDRESS_SANITIZER 1
#endif
#endif

// Leak-checking builds only: the interpreter keeps some of its own blocks
// past finalisation, which is not a leak of this program.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\n";
}

int main(int argc, char** argv)
{
#ifdef MV_ADDRESS_SANITIZER
    // The interpreter allocates through malloc here: its own arenas are
    // memory the leak checker does not scan, so what only they point at
    // (the function objects of the script classes the binding library keeps
    // for the process's life) would read as leaked at exit, and a script
    // object used after it was freed would go unseen.
    PyPreConfig preconfig;
    PyPreConfig_InitPythonConfig(&preconfig);
    preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
    preconfig.use_environment = 0;
    preconfig.parse_argv = 0;
    if (PyStatus_Exception(Py_PreInitialize(&preconfig)))
        return 1;
#endif
    std::string commandLine = Morvane::JoinArguments(argc, argv);
    static int instanceTag;
    return WinMain(reinterpret_cast<HINSTANCE>(&instanceTag), nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
