/*
 * Records debugger lines and message boxes for as long as an ErrorCapture object lives. Its
 * constructor registers two static callbacks with the object's own address as user data; they cast
 * it back and append to the lists, and the accessors return copies. One mutex guards both lists,
 * because reports may come from several threads.
 */
#pragma once
// Captures what error reports send to the debugger and to message boxes, and
// answers the boxes, so tests never block on a dialog.
#include "compat/win32/debugoutput.h"
#include "compat/win32/messagebox.h"

#include <mutex>
#include <string>
#include <vector>

struct CapturedBox {
    std::string text;
    std::string caption;
    UINT type;
};

class ErrorCapture {
public:
    ErrorCapture()
    {
        m_previousSink = SetDebugOutputSink(&ErrorCapture::OnDebug, this);
        m_previousBox = SetMessageBoxHandler(&ErrorCapture::OnBox, this);
    }
    ~ErrorCapture()
    {
        SetDebugOutputSink(m_previousSink, nullptr);
        SetMessageBoxHandler(m_previousBox, nullptr);
    }

    // Set this before the code that may open a box runs; OnBox returns the value it finds at that
    // moment.
    int boxAnswer = IDOK;

    std::vector<std::string> Debug()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_debug;
    }
    std::vector<CapturedBox> Boxes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_boxes;
    }

private:
    static void OnDebug(const char* text, void* user)
    {
        auto* self = static_cast<ErrorCapture*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_debug.emplace_back(text);
    }
    static int OnBox(const MessageBoxRequest& box, void* user)
    {
        auto* self = static_cast<ErrorCapture*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        // A null text or caption is stored as an empty string, since a std::string must not be
        // built from a null pointer.
        self->m_boxes.push_back({box.text ? box.text : "", box.caption ? box.caption : "", box.type});
        return self->boxAnswer;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_debug;
    std::vector<CapturedBox> m_boxes;
    DebugOutputSink m_previousSink = nullptr;
    MessageBoxHandler m_previousBox = nullptr;
};
