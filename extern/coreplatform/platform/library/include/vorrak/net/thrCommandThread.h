#pragma once
// A worker thread that runs numbered commands queued by other threads and
// hands results back through a guarded queue. A command and a result each
// carry one pointer-sized data word: the voice threads pass heap records and
// the client's own records through it. The command map is filled before the
// thread starts; handlers run on the worker.
#include "ostrel2/storage/stoSafeList.h"
#include "ostrel2/thread/thrKernelObject.h"
#include "ostrel2/thread/thrThread.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class thrCommandThread : public thrThread {
public:
    using Handler = int32_t (*)(thrCommandThread* thread, uintptr_t argument);

    thrCommandThread();
    // Waits for a thread that is still running: the object never goes away under it.
    ~thrCommandThread() override;

    int Run() override;
    // Asks the worker to end; 0 once it has, -1 when it still runs after the time-out.
    virtual int Stop(uint32_t timeoutMilliseconds);
    virtual void ProcessCommands();

    // Fill the map before the thread starts.
    int RegisterCommand(int32_t number, Handler handler);
    void QueueCommand(int32_t number, uintptr_t argument);
    void PostResult(int32_t code, uintptr_t value);
    // The oldest result; false, both outputs 0, when there is none.
    bool PopResult(int32_t& code, uintptr_t& value);
    // Takes every result of one code out (oldest first, appended to `values`)
    // and keeps the others in their order, under the queue's one lock.
    int TakeResults(int32_t code, std::vector<uintptr_t>& values);
    // The last command's answer; any thread may read it.
    int32_t GetLastResult() const { return m_lastResult.load(); }

protected:
    // For a derived Run that waits on them beside its own objects.
    const thrKernelEvent& CommandEvent() const { return m_wake; }
    const thrKernelEvent& StopEvent() const { return m_stop; }

private:
    thrKernelEvent m_wake{false, false};
    thrKernelEvent m_stop{false, false};
    stoSafeList<std::pair<int32_t, uintptr_t>> m_commands;
    stoSafeList<std::pair<int32_t, uintptr_t>> m_results;
    std::atomic<int32_t> m_lastResult{0};
    std::map<int32_t, Handler> m_handlers;
};
