// The voice chat client's per-frame work. Process over 200 ms of a group of
// 32 members speaking in turn (one SC3 packet from each, as the server relays
// them) against taking the same messages out of the session into a plain
// queue: what the dispatch (checks, ignore table, the playback thread's
// locked list) costs over the hand-off. And the peer pass fanning one packet
// out to 31 members against calling sendto for the same 31 datagrams.
#include "compat/mss/mss.h"
#include "ostrel2/core/corErrorHandler.h"
#include "vorrak/msg/chatMessages.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/net/netConnection.h"
#include "vorrak/net/netSession.h"
#include "vorrak/net/netSocket.h"
#include "vorrak/voice/AudioOutThread.h"
#include "vorrak/voice/ChatClient.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <vector>

namespace {

// Installs itself as the error handler when constructed and answers each report with "continue",
// so an error reported during a run does not stop it. The benchmarks declare it ahead of their
// other locals, so it is destroyed after them and is still there while they are torn down.
class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

constexpr int kMembers = 32;

// One end of an in-memory connection: what it sends lands in the other's inbox.
class Pipe : public netConnection {
public:
    bool Process() override { return true; }
    bool Close() override { return true; }
    bool Open(const sockaddr_in&, const sockaddr_in&) override { return true; }
    bool Connect(const sockaddr_in&) override { return true; }
    bool IsConnected() const override { return true; }
    sockaddr_in GetRemoteAddress() const override { return {}; }
    sockaddr_in GetLocalAddress() const override { return {}; }
    void SetSkipNegotiation(bool) override {}
    void SetEncryptor(netEncryptor*, bool) override {}
    void SetKeyExchanger(netKeyExchanger*, bool) override {}
    uint32_t PendingOutput() const override { return 0; }
    int SetSocketBufferSize(int32_t) override { return 0; }
    uint32_t GetMaxPacketSize() const override { return 992; }
    // Copies a non-empty message straight to the back of the other end's inbox, so nothing is ever
    // pending and the status is always 0. While `other` is null the message goes nowhere, so Group
    // links both ends before either session is processed. The Read comes last because the length
    // test and the copy need the message still unread.
    bool Send(msgBuffer& message, int32_t& status) override
    {
        status = 0;
        if (other && message.GetLength())
            other->inbox.emplace_back(message);
        message.Read(message.GetLength(), nullptr);
        return true;
    }
    // Hands messages out in the order they were sent; false means the inbox is empty and leaves
    // `message` as it was.
    bool Receive(msgBuffer& message) override
    {
        if (inbox.empty())
            return false;
        message = inbox.front();
        inbox.pop_front();
        return true;
    }
    Pipe* other = nullptr;
    std::deque<msgBuffer> inbox;
};

// Starts the sound library on the loopback device and fetches its IDirectSound. If startup or
// opening the driver fails, the && stops there and directSound stays null, which the benchmarks
// test before they go on. The device is selected before AIL_startup and deselected only after
// AIL_shutdown.
struct Loopback {
    Loopback()
    {
        mvcompat::mss::UseLoopbackDevice(true);
        AIL_set_redist_directory(".");
        if (AIL_startup() && (driver = AIL_open_digital_driver(44100, 16, AIL_CHANNELS_SYSTEM, 0))) {
            void* object = nullptr;
            void* none = nullptr;
            AIL_get_DirectSound_info(nullptr, &object, &none);
            directSound = static_cast<IDirectSound*>(object);
        }
    }
    ~Loopback()
    {
        AIL_shutdown();
        mvcompat::mss::UseLoopbackDevice(false);
    }
    HDIGDRIVER driver = nullptr;
    IDirectSound* directSound = nullptr;
};

// The relayed SC3 packets of one round: one per member, 85 bytes each.
std::vector<msgBuffer> Round()
{
    std::vector<msgBuffer> round(kMembers);
    // The frames are filler, not encoder output: these 80 bytes and the 5 that
    // ChatWriteVoiceToPeer puts with them make the 85.
    const std::vector<uint8_t> frames(80, 0x5A);
    for (int slot = 0; slot < kMembers; ++slot)
        ChatWriteVoiceToPeer(round[slot], uint8_t(slot), 10, 7, frames.data(), uint32_t(frames.size()));
    return round;
}

// A client logged into a server group of 32 over the pipe, its playback
// thread ready (run on this thread, never started).
struct Group {
    // Writes the state of a logged-in client directly into the implementation, so no login
    // exchange runs. Slots go from 0 to 31, which makes this client the last one, and the ignore
    // table has a zero entry for each slot.
    explicit Group(IDirectSound* directSound)
        : serverSide(new Pipe), clientSide(new Pipe), server(serverSide)
    {
        serverSide->other = clientSide;
        clientSide->other = serverSide;
        ChatClientImpl& c = *client.Impl();
        c.session = new netSession(clientSide);
        c.connected = 1;
        c.loggedIn = 1;
        c.groupSize = kMembers;
        c.mySlot = 31;
        c.ignored.assign(kMembers, 0);
        c.hasIgnoreTable = true;
        c.codecConfig.codecType = voiceCodecSase3200;
        c.playbackThread = new AudioOutThread;
        c.playbackThread->Init(8, kMembers, 0, 0, directSound);
        // The command carries a bare pointer to the configuration, so that has to live until the
        // command is carried out. ProcessCommands does this on the next line, on this same thread,
        // before any packet can arrive.
        c.playbackThread->QueueCommand(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&c.codecConfig));
        c.playbackThread->ProcessCommands();
    }
    // Takes the round by value because sending reads a message out; the caller's round stays whole
    // for the next iteration. Both benchmarks pay for this copy inside the timed part, so it does
    // not favour either of them.
    void Send(std::vector<msgBuffer> round)
    {
        for (msgBuffer& m : round)
            server.Send(m, 254);
        server.Process();
    }
    // Members are initialised in declaration order, so serverSide has to stay above server, whose
    // constructor takes it.
    Pipe* serverSide;
    Pipe* clientSide;
    netSession server;
    ChatClient client;
};

// The group is declared after the sound device and so is destroyed before AIL_shutdown runs. Mix
// is untimed but has to run in each iteration, or packets from one round would still be in the
// list during the next.
void ProcessRound(benchmark::State& state)
{
    Quiet quiet;
    Loopback sound;
    if (!sound.directSound) {
        state.SkipWithError("no loopback device");
        return;
    }
    Group group(sound.directSound);
    const std::vector<msgBuffer> round = Round();
    for (auto _ : state) {
        group.Send(round);
        group.client.Process();
        // The packets leave the playback thread's list outside the count.
        state.PauseTiming();
        group.client.Impl()->playbackThread->Mix();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMembers);
}
BENCHMARK(ProcessRound);

// Uses the same group and the same Send as ProcessRound but runs the client's session itself
// instead of ChatClient::Process, so the two differ only in what happens to a message once it is
// received. Clearing the queue is untimed, as Mix is there.
void PlainQueueRound(benchmark::State& state)
{
    Quiet quiet;
    Loopback sound;
    if (!sound.directSound) {
        state.SkipWithError("no loopback device");
        return;
    }
    Group group(sound.directSound);
    netSession& session = *group.client.Impl()->session;
    const std::vector<msgBuffer> round = Round();
    std::deque<msgBuffer> queue;
    for (auto _ : state) {
        group.Send(round);
        session.Process();
        msgBuffer m;
        uint8_t stream = 0;
        while (session.PopReceived(m, stream))
            queue.push_back(m);
        benchmark::DoNotOptimize(queue.size());
        state.PauseTiming();
        queue.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMembers);
}
BENCHMARK(PlainQueueRound);

// 31 members on one receiving socket (drained outside the count).
struct Peers {
    Peers()
    {
        netSocket::InitializeSockets();
        receiver.Create(2);
        // Port 0 lets the system pick a free port, so the address can be read back only after the
        // bind.
        receiver.Bind(netSocket::MakeAddress(INADDR_LOOPBACK, 0));
        receiver.SetNonBlocking(true);
        // Nothing is read until Drain, so the socket has to hold a whole fan-out: 31 datagrams of
        // 85 bytes are 2635 bytes of payload, well within the 1 MiB asked for.
        receiver.SetIntOption(SOL_SOCKET, SO_RCVBUF, 1 << 20);
        receiver.GetLocalAddress(to);
        ChatClientImpl& c = *client.Impl();
        c.groupSize = kMembers;
        c.mySlot = 0;
        c.groupMode = 4;
        client.SetPeerEndpoint(INADDR_LOOPBACK, 0);
        c.BindPeerSocket();
        // sin_port is in network order and peerPort takes the host-order value, while s_addr is
        // passed on unconverted. All slots get the one address and port, so each copy ends up at
        // the receiver.
        c.peerPort = ntohs(to.sin_port);
        c.peerAddresses.assign(kMembers, to.sin_addr.s_addr);
        const std::vector<uint8_t> frames(80, 0x5A);
        ChatWriteVoiceToPeer(packet, 0, 10, 7, frames.data(), uint32_t(frames.size()));
    }
    // Reads until the non-blocking socket has nothing more; on a blocking one the last call would
    // wait forever.
    void Drain()
    {
        uint8_t buffer[2048];
        uint32_t got = 0;
        sockaddr_in from{};
        while (receiver.ReceiveFromReported(buffer, sizeof buffer, got, from, false) == 0 && got > 0) {
        }
    }
    netSocket receiver;
    sockaddr_in to{};
    ChatClient client;
    msgBuffer packet;
};

// One packet in the outbox becomes 31 datagrams, one for each slot but the client's own slot 0,
// hence kMembers - 1 items per iteration.
void PeerFanOut(benchmark::State& state)
{
    Quiet quiet;
    Peers peers;
    ChatClientImpl& c = *peers.client.Impl();
    for (auto _ : state) {
        c.peerOutbox.push_back(peers.packet);
        c.ProcessPeers();
        state.PauseTiming();
        peers.Drain();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (kMembers - 1));
}
BENCHMARK(PeerFanOut);

// Sends through the client's own peer socket, so both benchmarks use the same socket and
// destination and differ only in the code above sendto.
void PlainSendTo(benchmark::State& state)
{
    Quiet quiet;
    Peers peers;
    netSocket& socket = *peers.client.Impl()->peerSocket;
    msgBuffer& packet = peers.packet;
    for (auto _ : state) {
        for (int slot = 1; slot < kMembers; ++slot)
            sendto(socket.GetHandle(), reinterpret_cast<const char*>(packet.GetReadPointer(0)), int(packet.GetLength()),
                   0, reinterpret_cast<const sockaddr*>(&peers.to), sizeof peers.to);
        state.PauseTiming();
        peers.Drain();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (kMembers - 1));
}
BENCHMARK(PlainSendTo);

}  // namespace
