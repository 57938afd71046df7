#pragma once
// For a test's child on an X server of its own: a report's message box shown
// there would wait for a click that never comes, so each is printed and
// takes its default answer.
#include "compat/win32/messagebox.h"

#include <cstdio>

namespace mvtest {

inline int PrintAndTakeDefault(const MessageBoxRequest& box, void*)
{
    std::fprintf(stderr, "[message box] %s: %s\n", box.caption, box.text);
    return box.defaultAnswer;
}

inline void AnswerMessageBoxesByDefault()
{
    SetMessageBoxHandler(&PrintAndTakeDefault, nullptr);
}

}  // namespace mvtest
