// Messages through the client network manager's thread over loopback TCP
// with the lite cipher, echoed by a server made of the same classes, against
// a plain TCP ping-pong of the same sizes.
#include "shared/mv/clientnet/clientnetmgr.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/msg/messageutil.h"
#include "shared/mv/net/encryptor.h"
#include "shared/mv/net/keyexchanger.h"
#include "shared/mv/net/netsession.h"
#include "shared/mv/net/netsocket.h"
#include "shared/mv/net/tcpconnection.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace Morvane;

constexpr int kBatch = 100;
constexpr std::uint32_t kArguments = 40;

class CountingManager : public ClientNetManager {
public:
    // The registry has to know this message type for the echoes to be unpacked.
    CountingManager() { GetRegistry().Register(CallServerMethodMessage::kDescriptor); }
    // Stopped here, while the counters and overrides still exist; by the time the base destructor
    // runs, this part of the object is gone.
    ~CountingManager() override { StopHelperThread(); }
    void OnConnect() override { connected = true; }
    void OnConnectFail() override {}
    void OnDisconnect() override { connected = false; }
    void OnReceiveMessage(Message&, std::uint8_t) override { ++received; }
    bool connected = false;
    long received = 0;
};

// Serves one client on the caller's thread, one step per Pump. A connection waits in pending until
// it reports itself connected, then moves into session, where it stays.
struct EchoServer {
    NetSocket listener;
    std::unique_ptr<TCPConnection> pending;
    std::unique_ptr<NetSession> session;

    EchoServer()
    {
        InitializeSockets();
        listener.Create(NetSocket::STREAM);
        // Port 0 lets the system pick a free one; the client asks the listener for it later.
        listener.Bind(SocketAddress::Make(0x7F000001, 0));
        listener.Listen(1);
    }
    void Pump()
    {
        if (!pending && !session && (WaitForSocket(0, 1, listener.GetHandle()) & 1)) {
            pending = std::make_unique<TCPConnection>();
            pending->Adopt(listener.Accept(nullptr));
            // Prime, key exchanger and cipher are in place before the first Process call, which
            // drives the handshake. The prime is 512 bits, 64 bytes, and is made during connection
            // setup, outside the timed loop.
            BIGNUM* p = BN_new();
            BN_generate_prime_ex(p, 512, 0, nullptr, nullptr, nullptr);
            std::vector<std::uint8_t> prime(static_cast<std::size_t>(BN_num_bytes(p)));
            BN_bn2bin(p, prime.data());
            BN_free(p);
            auto* x = new DHKeyExchanger(0);
            const std::uint8_t g = 2;
            x->SetPrimeAndGenerator(prime.data(), std::uint32_t(prime.size()), &g, 1);
            pending->SetKeyExchanger(x, true);
            pending->SetEncryptor(new BlowfishLiteEncryptor, true);
        }
        if (pending) {
            pending->Process();
            // release hands ownership to the session and leaves pending null; from then on the
            // session blocks any further accept.
            if (pending->IsConnected())
                session = std::make_unique<NetSession>(pending.release());
        }
        if (session) {
            session->Process(-1, true);
            DataBuffer d;
            std::uint8_t channel = 0;
            while (session->PopReceived(d, channel))
                session->Send(d, 0);
        }
    }
};

void BM_ManagerEchoWithEncryption(benchmark::State& state)
{
    EchoServer server;
    CountingManager client;
    client.StartHelperThread();
    client.Connect(0, 2, 0x7F000001, 0, server.listener.GetSockAddress().HostPort(), 0);
    // Client and server both need driving from this thread, so each round does both. 20,000 rounds
    // of at least 100 microseconds give the connection two seconds or more before the benchmark
    // gives up.
    for (int i = 0; i < 20000 && !client.connected; ++i) {
        server.Pump();
        client.Process();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!client.connected) {
        state.SkipWithError("no connection");
        return;
    }
    CallServerMethodMessage call(1);
    call.methodId = 7;
    std::vector<std::uint8_t> args(kArguments, 0x4F);
    call.arguments.Write(args.data(), kArguments);
    for (auto _ : state) {
        const long target = client.received + kBatch;
        for (int i = 0; i < kBatch; ++i)
            client.Send(call, 0);
        // The connection check ends the wait if the link drops, as the target would then never be
        // reached.
        while (client.received < target && client.connected) {
            server.Pump();
            client.Process();
        }
    }
    // Items count both directions, 200 per round; the counter below counts one, 100 per round.
    state.SetItemsProcessed(state.iterations() * kBatch * 2);
    state.counters["messages/s each way"] =
        benchmark::Counter(double(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ManagerEchoWithEncryption)->UseRealTime()->Unit(benchmark::kMillisecond);

// The plain way: length-prefixed frames of the packed size, echoed.
void BM_PlainTcpPingPong(benchmark::State& state)
{
    InitializeSockets();
    NetSocket listener;
    listener.Create(NetSocket::STREAM);
    listener.Bind(SocketAddress::Make(0x7F000001, 0));
    listener.Listen(1);
    NetSocket client;
    client.Create(NetSocket::STREAM);
    client.Connect(listener.GetSockAddress());
    // The connect above can finish before this accept because the system completes the handshake
    // for a listening socket's queue; one thread can therefore play both ends.
    NetSocket server(listener.Accept(nullptr));
    // The same bytes per message as a packed call with 40 argument bytes.
    DataBuffer packed;
    CallServerMethodMessage call(1);
    call.methodId = 7;
    std::vector<std::uint8_t> args(kArguments, 0x4F);
    call.arguments.Write(args.data(), kArguments);
    MessageUtil::PackMessage(call, packed, PACK_HEADER_TAGGED);
    std::vector<std::uint8_t> frame(4 + packed.GetLength());
    const std::uint32_t n = packed.GetLength();
    std::memcpy(frame.data(), &n, 4);
    std::memcpy(frame.data() + 4, packed.GetData(), n);
    std::vector<std::uint8_t> buffer(frame.size() * kBatch);
    // TCP is a byte stream and may deliver a batch in pieces, so this reads on until the count is
    // met. An error or a closed peer, seen as zero bytes, gives false.
    auto readAll = [&](NetSocket& s, std::size_t bytes) {
        std::size_t got = 0;
        while (got < bytes) {
            std::uint32_t r = 0;
            if (!s.Receive(buffer.data() + got, std::uint32_t(bytes - got), false, r) || r == 0)
                return false;
            got += r;
        }
        return true;
    };
    for (auto _ : state) {
        // A whole batch is sent before anything is read, on one thread, so it must fit into the
        // socket buffers; otherwise SendAll could wait for a reader that never runs.
        for (int i = 0; i < kBatch; ++i)
            client.SendAll(frame.data(), std::uint32_t(frame.size()));
        readAll(server, frame.size() * kBatch);
        server.SendAll(buffer.data(), std::uint32_t(frame.size() * kBatch));
        readAll(client, frame.size() * kBatch);
    }
    state.SetItemsProcessed(state.iterations() * kBatch * 2);
    state.counters["messages/s each way"] =
        benchmark::Counter(double(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainTcpPingPong)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
