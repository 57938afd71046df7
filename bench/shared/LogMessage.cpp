// The log front end under load: repeat suppression on several threads, the
// full record path to a sink that drops it, and the file sink's formatting.
#include "shared/mv/util/log.h"
#include "shared/mv/util/logfile.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

namespace {

class NullSink : public Morvane::LogBase {
public:
    void Write(const Morvane::LogRecord& record) override
    {
        benchmark::DoNotOptimize(record.message[0]);
        written.fetch_add(1, std::memory_order_relaxed);
    }
    static std::atomic<long> written;
};
std::atomic<long> NullSink::written{0};

void Install(Morvane::LogBase* sink, bool suppress)
{
    Morvane::UninstallLogSink();
    Morvane::SetLogIdentity("benchhost", "morvane", 1);
    Morvane::SetRepeatSuppression(suppress, 2);
    Morvane::InstallLogSink(sink);
}

// The common case of a chatty site: the same INFO text again and again,
// dropped by its checksum under the suppression mutex.
void BM_LogMessageSuppressedRepeat(benchmark::State& state)
{
    if (state.thread_index() == 0)
        Install(new NullSink, true);
    char text[64];
    std::snprintf(text, sizeof text, "texture cache miss for slot %d", state.thread_index());
    for (auto _ : state)
        Morvane::LogMessage(text, Morvane::LEVEL_INFO, __FILE__, __LINE__, __func__);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogMessageSuppressedRepeat)->ThreadRange(1, 8)->UseRealTime();

// Distinct INFO texts: every call checks and inserts a checksum (the set is
// emptied at its limit) and writes a record.
void BM_LogMessageSuppressedDistinct(benchmark::State& state)
{
    if (state.thread_index() == 0)
        Install(new NullSink, true);
    char text[64];
    unsigned i = 0;
    for (auto _ : state) {
        std::snprintf(text, sizeof text, "asset %u of thread %d loaded", i++, state.thread_index());
        Morvane::LogMessage(text, Morvane::LEVEL_INFO, __FILE__, __LINE__, __func__);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogMessageSuppressedDistinct)->ThreadRange(1, 8)->UseRealTime();

// WARNING is above the suppression level: the whole record path.
void BM_LogMessageRecord(benchmark::State& state)
{
    if (state.thread_index() == 0)
        Install(new NullSink, true);
    for (auto _ : state)
        Morvane::LogMessage("connection to the game server lost", Morvane::LEVEL_WARNING, __FILE__, __LINE__,
                            __func__);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogMessageRecord)->ThreadRange(1, 8)->UseRealTime();

// The file sink with the default line format, writing to /dev/null.
void BM_LogMessageFileSink(benchmark::State& state)
{
    if (state.thread_index() == 0)
        Install(new Morvane::LogFile("/dev/null", true), false);
    for (auto _ : state)
        Morvane::LogMessage("connection to the game server lost", Morvane::LEVEL_WARNING, __FILE__, __LINE__,
                            __func__);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogMessageFileSink)->ThreadRange(1, 8)->UseRealTime();

void BM_ShouldLogRejected(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        Install(new NullSink, false);
        Morvane::SetLogLevel(Morvane::LEVEL_INFO);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Morvane::ShouldLog(Morvane::LEVEL_DEBUG, 1));
    if (state.thread_index() == 0)
        Morvane::SetLogLevel(0);
}
BENCHMARK(BM_ShouldLogRejected);

}  // namespace
