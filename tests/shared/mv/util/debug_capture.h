/*
 * Takes the place of the debug output sink while it lives and appends the texts it receives to a
 * list. The mutex guards that list, and callers get a copy, so they can read it while output goes
 * on.
 */
#pragma once
// Collects the debugger output of the code under test.
#include "compat/win32/debugoutput.h"

#include <mutex>
#include <string>
#include <vector>

class DebugCapture {
public:
    DebugCapture() { m_previous = SetDebugOutputSink(&DebugCapture::On, this); }
    ~DebugCapture() { SetDebugOutputSink(m_previous, nullptr); }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    static void On(const char* text, void* user)
    {
        auto* self = static_cast<DebugCapture*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.emplace_back(text);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    DebugOutputSink m_previous = nullptr;
};
