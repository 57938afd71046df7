// Serializer encode and decode of a typical game message, against a plain
// copy of the same bytes.
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/serialize/serializer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Morvane::Serializer;

namespace {

// Times the encoding and decoding of one message with mixed field types, and sets the decode
// beside copies of the encoded bytes. Encode runs a Serializer over an out buffer and hands back
// the finished bytes; Decode runs a new Serializer over those bytes into an existing message. The
// decode and copy benchmarks encode once before their loops, so only the work they are named for
// is timed. The two field lists in Serialize and Unserialize must stay in step for the round trip
// to work.
struct Message {
    std::uint32_t type = 1042;
    std::int32_t entity = -77123;
    std::uint64_t id = 0x0123456789ABCDEFull;
    float x = 1024.5f, y = -33.25f, z = 7.0f;
    double stamp = 1700000000.125;
    bool running = true;
    std::string name = "Wandering merchant";
    std::string text = "Greetings, traveller! Care to see my wares before the storm comes?";
    std::vector<std::uint32_t> items = {101, 2020, 30303, 4, 55, 606060, 7, 88888, 9, 1000000};
    std::vector<float> weights = {0.5f, 0.25f, 0.125f, 1.0f};

    int Serialize(Serializer& s) const
    {
        // The chain stops at the first write that fails and gives 0; it gives 1 only when all
        // twelve fields went through.
        return s.WriteUInt32(type) && s.WriteInt32(entity) && s.WriteUInt64(id) && s.WriteFloat(x) &&
               s.WriteFloat(y) && s.WriteFloat(z) && s.WriteDouble(stamp) && s.WriteBool(running) &&
               s.WriteString(name) && s.WriteString(text) && s.WriteVector(items) && s.WriteVector(weights);
    }
    // Reads in exactly the order Serialize writes. A field added to one list belongs at the same
    // place in the other. After a failed read the later fields keep their old values.
    int Unserialize(Serializer& s)
    {
        return s.ReadUInt32(type) && s.ReadInt32(entity) && s.ReadUInt64(id) && s.ReadFloat(x) && s.ReadFloat(y) &&
               s.ReadFloat(z) && s.ReadDouble(stamp) && s.ReadBool(running) && s.ReadString(name) &&
               s.ReadString(text) && s.ReadVector(items) && s.ReadVector(weights);
    }
};

// EndWrite closes the message before TakeBuffer hands the bytes over; the unique_ptr then owns the
// buffer, which outlives the local out buffer and serializer.
std::unique_ptr<Morvane::DataBuffer> Encode(const Message& m)
{
    Morvane::SerializerOutBuffer out;
    Serializer s;
    s.BeginWrite(&out, Serializer::kTagged, 0);
    s.WriteObject(m);
    s.EndWrite();
    return std::unique_ptr<Morvane::DataBuffer>(out.TakeBuffer());
}

void BM_SerializerEncode(benchmark::State& state)
{
    const Message m;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto b = Encode(m);
        // Kept outside the loop because the buffer dies with each iteration; the length is the
        // same every time, as the message is constant.
        bytes = b->GetLength();
        benchmark::DoNotOptimize(b->GetData());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["msg_bytes"] = double(bytes);
}
BENCHMARK(BM_SerializerEncode);

// One message decoded as a receiver does: a fresh serializer over its bytes.
void Decode(benchmark::State& state, const Morvane::DataBuffer& b, Message& m)
{
    Morvane::SerializerInBuffer in(b);
    Serializer s;
    s.BeginRead(&in, 0, 0);
    s.ReadObject(m);
    if (!s.EndRead())
        state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(m.entity);
}

void BM_SerializerDecode(benchmark::State& state)
{
    // One encoding serves all iterations. The target message is reused too, so its strings and
    // vectors are already filled when a decode starts.
    const auto b = Encode(Message());
    Message m;
    for (auto _ : state)
        Decode(state, *b, m);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * b->GetLength());
}
BENCHMARK(BM_SerializerDecode);

// Decoding against copying the same bytes into a fresh data buffer, timed
// alternately in one run: both rates and their ratio.
void BM_SerializerDecodeAgainstCopy(benchmark::State& state)
{
    const auto b = Encode(Message());
    Message m;
    // A thousand operations between clock reads make the cost of reading the clock negligible
    // beside the work measured.
    constexpr int kBatch = 1000;
    double decodeSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            Decode(state, *b, m);
        // Ends the decode batch and starts the copy batch, so no time falls between the two.
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            Morvane::DataBuffer copy;
            copy.Write(b->GetData(), b->GetLength());
            benchmark::DoNotOptimize(copy.GetData());
        }
        auto t2 = std::chrono::steady_clock::now();
        decodeSeconds += std::chrono::duration<double>(t1 - t0).count();
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // Each side handles this many bytes in total, so one figure serves both rates.
    const double bytes = double(b->GetLength()) * kBatch * double(state.iterations());
    state.counters["decode_GBps"] = bytes / decodeSeconds / 1e9;
    state.counters["copy_GBps"] = bytes / copySeconds / 1e9;
    // With equal bytes the ratio of rates is the inverse ratio of times: 2 s of decoding against
    // 0.5 s of copying gives 4, the copy being four times as fast.
    state.counters["copy_over_decode"] = decodeSeconds / copySeconds;
    state.counters["msg_bytes"] = double(b->GetLength());
}
BENCHMARK(BM_SerializerDecodeAgainstCopy)->Unit(benchmark::kMicrosecond);

// The floor: copying the encoded bytes into a fresh data buffer.
void BM_PlainCopy(benchmark::State& state)
{
    const auto b = Encode(Message());
    for (auto _ : state) {
        Morvane::DataBuffer copy;
        copy.Write(b->GetData(), b->GetLength());
        benchmark::DoNotOptimize(copy.GetData());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * b->GetLength());
}
BENCHMARK(BM_PlainCopy);

void BM_PlainMemcpy(benchmark::State& state)
{
    const auto b = Encode(Message());
    // Allocated once, outside the loop, so this measures the copying alone, while BM_PlainCopy
    // also pays for a new buffer each time.
    std::vector<std::uint8_t> target(b->GetLength());
    for (auto _ : state) {
        std::memcpy(target.data(), b->GetData(), b->GetLength());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * b->GetLength());
}
BENCHMARK(BM_PlainMemcpy);

} // namespace
