/*
 * Runs a worker loop that takes numbered commands off a queue and calls the handler registered for
 * each number, while results travel back through a second queue. QueueCommand adds work and
 * signals the wake event; Run then drains the queue through ProcessCommands. Stopping uses a
 * separate event, which Run tests before each drain.
 */
#include "vorrak/net/thrCommandThread.h"

#include "compat/win32/kernel.h"
#include "ostrel2/core/corDebugOutput.h"

thrCommandThread::thrCommandThread() = default;

thrCommandThread::~thrCommandThread()
{
    if (GetHandle() && IsRunning()) {
        // Stop is signalled before wake, so a loop woken from its wait finds the stop event
        // already set.
        m_stop.Set();
        m_wake.Set();
        while (IsRunning())
            Sleep(1);
    }
}

int thrCommandThread::RegisterCommand(int32_t number, Handler handler)
{
    m_handlers[number] = handler;
    return 0;
}

void thrCommandThread::QueueCommand(int32_t number, uintptr_t argument)
{
    m_commands.Add({number, argument});
    m_wake.Set();
}

void thrCommandThread::ProcessCommands()
{
    std::pair<int32_t, uintptr_t> command;
    while (m_commands.PopFront(command)) {
        auto it = m_handlers.find(command.first);
        if (it == m_handlers.end() || !it->second) {
            corDebugPrintf("Unable to find command");
            m_lastResult = -1;
            continue;
        }
        m_lastResult = it->second(this, command.second);
    }
}

int thrCommandThread::Run()
{
    for (;;) {
        // Tested ahead of the drain, so commands still queued when stop is seen are not run.
        if (WaitForSingleObject(m_stop.GetHandle(), 1) == WAIT_OBJECT_0)
            return 0;
        ProcessCommands();
        WaitForSingleObject(m_wake.GetHandle(), 1000);
    }
}

// Polls in 100 ms steps: with a timeout of 0 a running thread still gets one sleep before -1 is
// returned.
int thrCommandThread::Stop(uint32_t timeoutMilliseconds)
{
    m_wake.Set();
    m_stop.Set();
    uint32_t slept = 0;
    do {
        if (!GetHandle() || !IsRunning())
            return 0;
        Sleep(100);
        slept += 100;
    } while (slept <= timeoutMilliseconds);
    return -1;
}

void thrCommandThread::PostResult(int32_t code, uintptr_t value)
{
    m_results.Add({code, value});
}

bool thrCommandThread::PopResult(int32_t& code, uintptr_t& value)
{
    std::pair<int32_t, uintptr_t> result;
    if (!m_results.PopFront(result)) {
        code = 0;
        value = 0;
        return false;
    }
    code = result.first;
    value = result.second;
    return true;
}

int thrCommandThread::TakeResults(int32_t code, std::vector<uintptr_t>& values)
{
    std::vector<std::pair<int32_t, uintptr_t>> taken;
    const int count =
        m_results.TakeIf([code](const std::pair<int32_t, uintptr_t>& result) { return result.first == code; }, taken);
    for (const auto& result : taken)
        values.push_back(result.second);
    return count;
}
