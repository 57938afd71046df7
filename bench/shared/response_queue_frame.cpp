// One frame's take from the game connection's response queue: the frame's
// budget from the front of a queue held at its bound (what Process does,
// the rest staying queued), against taking the whole of a queue holding just
// the budget (the plain way). Both hand over 2,000 responses a frame, so the
// ratio of the two times is the cost of the budget per response. The error
// file's pair: 10,000 reports from one place with distinct texts through the
// error file handler (at most 100 written a minute) against the plain
// formatted write and flush of every line.
#include "shared/mv/clientnet/clientnetmgr.h"
#include "shared/mv/util/errorreport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Morvane::ClientNetManager;
using Morvane::NetworkResponse;
using Morvane::WaitQueue;

NetworkResponse* Response()
{
    auto* r = new NetworkResponse(NetworkResponse::MESSAGE);
    static const std::vector<std::uint8_t> bytes(40, 0x5A);
    r->packed.Write(bytes.data(), std::uint32_t(bytes.size()));
    return r;
}

void Fill(WaitQueue<NetworkResponse>& q, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        q.PushBack(Response());
}

void BM_BudgetFromAFullQueue(benchmark::State& state)
{
    WaitQueue<NetworkResponse> q;
    Fill(q, ClientNetManager::kMaxQueuedResponses);
    std::vector<NetworkResponse*> taken;
    for (auto _ : state) {
        taken.clear();
        q.TakeFront(taken, ClientNetManager::kResponsesPerFrame, ClientNetManager::kResponseBytesPerFrame);
        benchmark::DoNotOptimize(taken.data());
        // The network thread refills behind; a few go back in front unread.
        q.PutBackFront(taken, taken.size() - 16);
        for (NetworkResponse* r : taken)
            q.PushBack(r);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(ClientNetManager::kResponsesPerFrame));
}
BENCHMARK(BM_BudgetFromAFullQueue);

void BM_TakeAllOfTheBudget(benchmark::State& state)
{
    WaitQueue<NetworkResponse> q;
    Fill(q, ClientNetManager::kResponsesPerFrame);
    std::vector<NetworkResponse*> taken;
    for (auto _ : state) {
        taken.clear();
        q.TakeAll(taken);
        benchmark::DoNotOptimize(taken.data());
        for (NetworkResponse* r : taken)
            q.PushBack(r);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(ClientNetManager::kResponsesPerFrame));
}
BENCHMARK(BM_TakeAllOfTheBudget);

constexpr int kReports = 10000;

void BM_ErrorFileFloodFromOnePlace(benchmark::State& state)
{
    char text[64];
    for (auto _ : state) {
        Morvane::GameErrorHandler handler(Morvane::LEVEL_WARNING, "bench_flood.err", false);
        for (int i = 0; i < kReports; ++i) {
            std::snprintf(text, sizeof text, "Invalid method name \"bad name %d\" for entity 6", i);
            handler.Handle("src/client/mv/gameclient/gameclientnetmgr", 270, "f", Morvane::LEVEL_ERROR, text);
        }
    }
    std::remove("bench_flood.err");
    state.SetItemsProcessed(state.iterations() * kReports);
}
BENCHMARK(BM_ErrorFileFloodFromOnePlace)->Unit(benchmark::kMillisecond);

void BM_ErrorFileEveryLineWritten(benchmark::State& state)
{
    char text[64], line[128];
    for (auto _ : state) {
        FILE* f = std::fopen("bench_plain.err", "wb");
        for (int i = 0; i < kReports; ++i) {
            std::snprintf(text, sizeof text, "Invalid method name \"bad name %d\" for entity 6", i);
            const int n = std::snprintf(line, sizeof line, "%s(%d) : %s\r\n", "src/client/mv/gameclient/gameclientnetmgr",
                                        270, text);
            std::fwrite(line, 1, std::size_t(n), f);
            std::fflush(f);
        }
        std::fclose(f);
    }
    std::remove("bench_plain.err");
    state.SetItemsProcessed(state.iterations() * kReports);
}
BENCHMARK(BM_ErrorFileEveryLineWritten)->Unit(benchmark::kMillisecond);

}  // namespace
