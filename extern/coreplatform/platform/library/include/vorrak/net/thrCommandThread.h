#pragma once
// A worker thread that runs numbered commands queued by other threads and
// hands results back through a guarded queue.
#include "ostrel2/storage/stoSafeList.h"
#include "ostrel2/thread/thrKernelObject.h"
#include "ostrel2/thread/thrThread.h"

#include <cstdint>
#include <map>
#include <utility>

class thrCommandThread : public thrThread {
public:
    using Handler = int32_t (*)(thrCommandThread* thread, uint32_t argument);

    thrCommandThread();
    // Waits for a thread that is still running: the object never goes away under it.
    ~thrCommandThread() override;

    int Run() override;
    // Asks the worker to end; 0 once it has, -1 when it still runs after the time-out.
    virtual int Stop(uint32_t timeoutMilliseconds);
    virtual void ProcessCommands();

    // Fill the map before the thread starts.
    int RegisterCommand(int32_t number, Handler handler);
    void QueueCommand(int32_t number, uint32_t argument);
    void PostResult(int32_t code, uint32_t value);
    bool PopResult(int32_t& code, uint32_t& value);
    int32_t GetLastResult() const { return m_lastResult; }

private:
    thrKernelEvent m_wake{false, false};
    thrKernelEvent m_stop{false, false};
    stoSafeList<std::pair<int32_t, uint32_t>> m_commands;
    stoSafeList<std::pair<int32_t, uint32_t>> m_results;
    int32_t m_lastResult = 0;
    std::map<int32_t, Handler> m_handlers;
};
