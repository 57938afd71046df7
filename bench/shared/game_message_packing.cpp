// Packing and unpacking of typical game messages, against a plain copy of
// the packed bytes; counts heap allocations per message.
#include "shared/mv/msg/message.h"
#include "shared/mv/msg/messageutil.h"
#include "shared/mv/serialize/databuffer.h"

#include "../allocation_counter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using namespace Morvane;

// Index 0 gives a method call with 40 argument bytes, any other index an object move. The index
// comes from the Arg values of the benchmarks below.
std::unique_ptr<Message> Typical(int which)
{
    if (which == 0) {
        auto m = std::make_unique<ServerMethodCallMessage>(3);
        m->entityId = 0x0000123400005678ull;
        m->methodId = 412;
        std::vector<std::uint8_t> args(40, 0x4F);
        m->arguments.Write(args.data(), 40);
        m->flags = 1;
        return m;
    }
    auto m = std::make_unique<MoveObjectMessage>(2);
    m->entityId = 77;
    m->movement.x = 1024.5f;
    m->movement.y = 33.25f;
    m->movement.z = 7.0f;
    m->movement.yaw = 1.0f;
    m->movement.speed = 3;
    return m;
}

const MessageTypeRegistry& Registry()
{
    static MessageTypeRegistry r;
    // The static initializer runs the two registrations once, on the first call; later calls just
    // return the filled registry.
    static bool once = [] {
        r.Register(ServerMethodCallMessage::kDescriptor);
        r.Register(MoveObjectMessage::kDescriptor);
        return true;
    }();
    (void)once;
    return r;
}

void BM_PackMessage(benchmark::State& state)
{
    const auto m = Typical(static_cast<int>(state.range(0)));
    // One buffer serves the whole run, so any allocation for its first growth is spread over the
    // iterations in allocs/msg.
    DataBuffer out;
    std::uint64_t bytes = 0;
    // Read after the message is built, so its own allocations stay out of the count. The
    // difference at the end, divided by the iterations, is an average: 3 allocations over 1,000
    // messages show as 0.003.
    const long before = g_allocations.load();
    for (auto _ : state) {
        MessageUtil::PackMessage(*m, out, PACK_HEADER_TAGGED);
        bytes += out.GetLength();
        benchmark::DoNotOptimize(out.GetData());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["allocs/msg"] = double(g_allocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_PackMessage)->Arg(0)->Arg(1);

void BM_UnpackMessage(benchmark::State& state)
{
    const auto m = Typical(static_cast<int>(state.range(0)));
    DataBuffer packed;
    MessageUtil::PackMessage(*m, packed, PACK_HEADER_TAGGED);
    const long before = g_allocations.load();
    for (auto _ : state) {
        // Reset each round, so that an unpack that stores nothing leaves a null pointer, which
        // delete ignores. An unpacked message belongs to the caller and is freed here.
        Message* back = nullptr;
        MessageUtil::UnpackMessage(packed, Registry(), &back);
        benchmark::DoNotOptimize(back);
        delete back;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packed.GetLength()));
    state.counters["allocs/msg"] = double(g_allocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_UnpackMessage)->Arg(0)->Arg(1);

// The plain way: copy the packed bytes into a fresh buffer.
void BM_PlainCopyOfPackedBytes(benchmark::State& state)
{
    const auto m = Typical(static_cast<int>(state.range(0)));
    DataBuffer packed;
    MessageUtil::PackMessage(*m, packed, PACK_HEADER_TAGGED);
    std::vector<std::uint8_t> source(packed.GetData(), packed.GetData() + packed.GetLength());
    for (auto _ : state) {
        // The copy is made and freed within the round, so its allocation is part of the time
        // measured.
        std::vector<std::uint8_t> copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_PlainCopyOfPackedBytes)->Arg(0)->Arg(1);

}  // namespace
