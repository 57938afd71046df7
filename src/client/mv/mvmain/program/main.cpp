// The program's entry: the command line the entry sees is argv after the
// program name, joined by single blanks.
#include "client/mv/mvmain/commandline.h"
#include "client/mv/mvmain/winmain.h"
#include "compat/win32/winuser.h"

#include <string>

// Leak-checking builds only: the interpreter keeps some of its own blocks
// past finalisation, which is not a leak of this program.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\n";
}

int main(int argc, char** argv)
{
    std::string commandLine = Morvane::JoinArguments(argc, argv);
    static int instanceTag;
    return WinMain(reinterpret_cast<HINSTANCE>(&instanceTag), nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
