// Messages a second through the platform session (sequential channel,
// acknowledged, bundled) over a loopback TCP connection, against the plain
// way: the same messages as length-prefixed frames written and parsed by
// hand on the same kind of connection.
#include "compat/winsock/winsock.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/net/netSession.h"
#include "vorrak/net/netSocket.h"
#include "vorrak/net/netTcpConnection.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kBatch = 1000;
constexpr uint32_t kSize = 64;

// Connects two sockets through a short-lived listener on a port the system picks, which is why the
// address is read back after the bind. One thread can do both ends because the connection
// completes in the listener's backlog before Accept is called.
bool Pair(std::unique_ptr<netSocket>& a, std::unique_ptr<netSocket>& b)
{
    netSocket::InitializeSockets();
    netSocket listener;
    if (!listener.Create(1) || listener.Bind(netSocket::MakeAddress(INADDR_LOOPBACK, 0)) != 0 || listener.Listen(1) != 0)
        return false;
    sockaddr_in address{};
    listener.GetLocalAddress(address);
    a = std::make_unique<netSocket>();
    if (!a->Create(1) || a->Connect(address) != 0)
        return false;
    b = std::make_unique<netSocket>(listener.Accept(nullptr));
    // Set only now: a non-blocking Connect would return before the connection was made.
    a->SetNonBlocking(true);
    b->SetNonBlocking(true);
    return b->IsValid();
}

// Takes the socket over from the unique_ptr and hands it to the connection. The encryptor, the key
// exchanger and the skipped negotiation are all set before the first Process, so the connection
// starts up with them.
netTcpConnection* Open(std::unique_ptr<netSocket> socket)
{
    auto* c = new netTcpConnection(socket.release());
    c->SetEncryptor(new netPassThroughEncryptor, true);
    c->SetKeyExchanger(new netNullKeyExchanger, true);
    c->SetSkipNegotiation(true);
    c->Process();
    return c;
}

void SessionThroughput(benchmark::State& state)
{
    std::unique_ptr<netSocket> x, y;
    if (!Pair(x, y)) {
        state.SkipWithError("no loopback connection");
        return;
    }
    netSession a(Open(std::move(x))), b(Open(std::move(y)));
    const std::vector<uint8_t> payload(kSize, 3);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            msgBuffer m;
            m.Write(payload.data(), kSize);
            a.Send(m, 0);
        }
        int received = 0;
        // Both ends run on this thread over non-blocking sockets, so they take turns: `a` may need
        // several passes to get the batch out and take in acknowledgements. The pass limit turns a
        // lost message into an error instead of an endless loop.
        for (int pass = 0; pass < 100000 && received < kBatch; ++pass) {
            a.Process();
            b.Process();
            msgBuffer m;
            uint8_t channel = 0;
            while (b.PopReceived(m, channel))
                ++received;
        }
        if (received != kBatch) {
            state.SkipWithError("messages lost");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

void PlainFrames(benchmark::State& state)
{
    std::unique_ptr<netSocket> x, y;
    if (!Pair(x, y)) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::vector<uint8_t> out;
    std::vector<uint8_t> in(1 << 16);
    std::vector<uint8_t> held;
    for (auto _ : state) {
        out.clear();
        for (int i = 0; i < kBatch; ++i) {
            const uint8_t prefix[4] = {kSize, 0, 0, 0};
            out.insert(out.end(), prefix, prefix + 4);
            out.insert(out.end(), kSize, 3);
        }
        size_t sentAt = 0;
        int received = 0;
        for (int pass = 0; pass < 100000 && received < kBatch; ++pass) {
            if (sentAt < out.size()) {
                uint32_t sent = 0;
                int32_t status = 0;
                // A non-blocking send may take part of the data or none, so sentAt moves on by
                // what was accepted and the next pass sends the rest.
                x->Send(out.data() + sentAt, uint32_t(out.size() - sentAt), sent, status);
                sentAt += sent;
            }
            uint32_t got = 0;
            y->Receive(in.data(), uint32_t(in.size()), got, false);
            // Frames are 68 bytes, so a batch is 68000 and does not fit one 65536-byte read. A
            // full read would hold 963 whole frames and 52 bytes of the next, which wait in `held`
            // for the following pass.
            held.insert(held.end(), in.begin(), in.begin() + got);
            size_t at = 0;
            while (held.size() - at >= 4) {
                // Two of the four prefix bytes are enough for kSize, which is 64; the upper two
                // are written as zero.
                const uint32_t n = uint32_t(held[at]) | uint32_t(held[at + 1]) << 8;
                if (held.size() - at < 4 + n)
                    break;
                benchmark::DoNotOptimize(held[at + 4]);
                at += 4 + n;
                ++received;
            }
            // Parsed frames are removed once per pass, not one by one, so the leftover bytes move
            // only once.
            held.erase(held.begin(), held.begin() + at);
        }
        if (received != kBatch) {
            state.SkipWithError("frames lost");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

}  // namespace

BENCHMARK(SessionThroughput)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainFrames)->Unit(benchmark::kMillisecond);
