// The program's entry: the command line the entry sees is argv after the
// program name, joined by single blanks.
#include "client/mv/mvmain/commandline.h"
#include "client/mv/mvmain/winmain.h"
#include "compat/win32/winuser.h"

#include <string>

int main(int argc, char** argv)
{
    std::string commandLine = Morvane::JoinArguments(argc, argv);
    static int instanceTag;
    return WinMain(reinterpret_cast<HINSTANCE>(&instanceTag), nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
