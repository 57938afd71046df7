// Each encryptor on a 480-byte datagram payload (encrypt, keyed digest,
// decrypt), against a plain copy of the same bytes.
#include "shared/mv/net/encryptor.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Morvane;

// Times one encrypt, keyed digest and decrypt of a small payload per iteration, the encryptor
// chosen by the benchmark argument, with a bare memcpy of as many bytes as the floor. Make builds
// and keys the encryptor before the loop, so that setup stays out of the timings. The size held
// after Encrypt is what Decrypt is given, so the two must run in that order.
std::unique_ptr<Encryptor> Make(int kind)
{
    std::unique_ptr<Encryptor> e;
    if (kind == 0)
        e = std::make_unique<PassThroughEncryptor>();
    else if (kind == 1)
        e = std::make_unique<BlowfishLiteEncryptor>();
    else
        e = std::make_unique<BlowfishEncryptor>();
    e->Init("a shared key of some length", 0);
    return e;
}

void BM_EncryptorDatagram(benchmark::State& state)
{
    auto e = Make(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> payload(480, 0x5A), sealed(488), opened(488);
    for (auto _ : state) {
        std::uint8_t* s = sealed.data();
        // Passed by address, as the pointer is, so both are set again each pass; 488 leaves 8
        // bytes beyond the payload.
        std::uint32_t sealedSize = 488;
        e->Encrypt(&s, &sealedSize, payload.data(), 480, false);
        benchmark::DoNotOptimize(e->KeyedDigest(payload.data(), 480));
        std::uint8_t* o = opened.data();
        std::uint32_t openedSize = 488;
        e->Decrypt(&o, &openedSize, sealed.data(), sealedSize, false);
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetItemsProcessed(state.iterations());
    // Counts the payload once although three calls go over it, which keeps the rate comparable
    // with the plain copy's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 480));
    state.SetLabel(state.range(0) == 0 ? "pass-through" : state.range(0) == 1 ? "lite" : "blowfish");
}
BENCHMARK(BM_EncryptorDatagram)->Arg(0)->Arg(1)->Arg(2);

void BM_PlainCopyDatagram(benchmark::State& state)
{
    std::vector<std::uint8_t> payload(480, 0x5A), out(480);
    for (auto _ : state) {
        std::memcpy(out.data(), payload.data(), 480);
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as read, so the memcpy can't be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 480));
}
BENCHMARK(BM_PlainCopyDatagram);

}  // namespace
