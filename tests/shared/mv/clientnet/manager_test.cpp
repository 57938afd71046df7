/*
 * Runs a ClientNetManager against a game server on the loopback address and checks connecting,
 * sending, closing, the work taken per frame, recording and the printed statistics. Two threads
 * matter: the helper thread does the network work and queues responses, and the test's main thread
 * takes them in Process, which calls the overrides of TestManager. Those overrides write each
 * callback down as text, and the tests compare the texts. A test starts the helper thread before
 * it connects, then pumps client and server by turns until a condition holds; pumping only the
 * server lets responses pile up unhandled.
 */
#include "../net/loopback_peer.h"
#include "support/loopback_game_server.h"
#include "../util/log_capture.h"

#include "compat/win32/debugoutput.h"
#include "shared/mv/clientnet/clientnetmgr.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/msg/messageutil.h"
#include "shared/mv/net/netsession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>

namespace Morvane::testnet {
namespace {

// A manager that registers the messages the tests receive and turns its callbacks into strings
// that can be compared in order.
class TestManager : public ClientNetManager {
public:
    TestManager()
    {
        // Incoming messages are readable only if their type is registered. ClientMovementMessage
        // is not in the list, and the test of unreadable messages depends on that.
        for (const MessageDescriptor* d : {&GameLoginResultMessage::kDescriptor, &ServerMethodCallMessage::kDescriptor,
                                           &ServerMethodCallBatchMessage::kDescriptor,
                                           &MovementChannelMessage::kDescriptor, &MoveObjectMessage::kDescriptor,
                                           &CallServerMethodMessage::kDescriptor})
            GetRegistry().Register(*d);
    }
    // The thread is stopped here because the overrides and the members below are gone by the time
    // the base destructor runs.
    ~TestManager() override { StopHelperThread(); }
    void OnConnect() override { events.push_back("connect"); }
    void OnConnectFail() override { events.push_back("connect failed"); }
    void OnDisconnect() override { events.push_back("disconnect"); }
    // Every message leaves an event and an arrival time; only server calls and batches also go
    // into handled and move the frame clock.
    void OnReceiveMessage(Message& m, std::uint8_t channel) override
    {
        events.push_back("message " + std::to_string(m.GetType()) + "/" + std::to_string(m.GetSubtype()) + " on " +
                         std::to_string(channel));
        arrivals.push_back(std::chrono::steady_clock::now());
        if (auto* call = dynamic_cast<ServerMethodCallMessage*>(&m)) {
            handled.push_back("call " + std::to_string(call->flags));
            frameClock += perCall;
        } else if (auto* batch = dynamic_cast<ServerMethodCallBatchMessage*>(&m)) {
            handled.push_back("batch " + std::to_string(batch->calls.size()));
            // A batch costs as much as its entries do one by one, and an empty one still costs a
            // single call.
            frameClock += perCall * std::max<std::size_t>(batch->calls.size(), 1);
        }
    }
    // Ordinary sends do not show up here, as the event positions in the login test prove. A replay
    // does report the recorded sends this way.
    void OnSentMessage(Message& m, std::uint8_t channel) override
    {
        events.push_back("sent " + std::to_string(m.GetType()) + "/" + std::to_string(m.GetSubtype()));
    }
    // Compares whole strings, so type, subtype and channel all have to match.
    bool Saw(const std::string& e) const
    {
        for (const std::string& x : events)
            if (x == e)
                return true;
        return false;
    }
    std::vector<std::string> events;
    // Real time, not the frame clock; one entry for each received message, in step with the order
    // of the message events.
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    // The server calls (their integers) and batches (their sizes) handled.
    std::vector<std::string> handled;
    // A frame clock that moves only as calls are handled, by perCall each
    // (once SetFrameClock points at it), and how often it was read.
    std::chrono::steady_clock::time_point frameClock{};
    std::chrono::microseconds perCall{0};
    int clockReads = 0;
    void UseFrameClock()
    {
        // With perCall left at zero this clock stands still, so the time limit of a frame can
        // never end it and only the count and byte bounds act.
        SetFrameClock([this] {
            ++clockReads;
            return frameClock;
        });
    }
};

// Pumps the server alone until done() (bounded): the client's network
// thread works meanwhile, its main thread does not.
bool ServerUntil(LoopbackGameServer& s, const std::function<bool()>& done)
{
    // Each round sleeps at least 1 ms, so the bound comes to 30 seconds or more.
    for (int i = 0; i < 30000; ++i) {
        s.Pump();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The flags serve as a serial number: TestManager writes them into handled, where lost or
// reordered calls then show. The argument size sets how many packed bytes a call takes up.
ServerMethodCallMessage TickCall(std::uint32_t flags, std::uint32_t argumentBytes = 3)
{
    ServerMethodCallMessage call(4);
    call.entityId = 5;
    call.methodName = "Tick";
    call.flags = flags;
    Bytes arguments(argumentBytes, 0x55);
    call.arguments.Write(arguments.data(), std::uint32_t(arguments.size()));
    return call;
}

// Pumps both sides from the main thread until done() holds, and returns false when the time runs
// out. The limit runs on the steady clock, so tests that move a manual clock still end. The server
// may be null when nothing has to answer.
bool Until(TestManager& m, LoopbackGameServer* server, const std::function<bool()>& done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        m.Process();
        if (server)
            server->Pump();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Connect only accepts the request; its outcome arrives later as an event. The wait therefore asks
// both sides, since either may see the session first. The arguments used here are whether to try
// datagrams, the encryption type, the address, the datagram port and the stream port.
bool ConnectTo(TestManager& m, LoopbackGameServer& s, std::uint32_t type = 2)
{
    return m.Connect(0, type, 0x7F000001, 0, s.listener.address.HostPort(), 0) &&
           Until(m, &s, [&] { return m.IsConnected() && s.HasSession(); });
}

TEST(ClientNetManager, RequestRefusals)
{
    CapturedReports reports;
    TestManager m;
    // Refused on the spot, before anything is sent to the port, because no thread is there to
    // carry out the request.
    EXPECT_FALSE(m.Connect(0, 2, 0x7F000001, 0, 1, 0));
    EXPECT_TRUE(reports.Saw("helper thread is not running"));
    m.StartHelperThread();
    EXPECT_TRUE(m.IsHelperThreadRunning());
    CallServerMethodMessage call(2);
    call.methodName = "Ping";
    EXPECT_FALSE(m.Send(call, 0));
    EXPECT_FALSE(m.Close(true));
    EXPECT_TRUE(reports.Saw("not connected"));

    // The network thread connects, but until the connected response is
    // processed the main thread still refuses sends.
    LoopbackGameServer s;
    ASSERT_TRUE(m.Connect(0, 2, 0x7F000001, 0, s.listener.address.HostPort(), 0));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Only the server is pumped. Without a call to m.Process() the connected response stays in the
    // queue, which is the state the next checks need.
    while (!s.HasSession() && std::chrono::steady_clock::now() < end) {
        s.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(s.HasSession());
    // The same text was reported earlier in this test; without clearing it, the check below would
    // pass on the old report.
    reports.texts.clear();
    EXPECT_FALSE(m.Send(call, 0));
    EXPECT_TRUE(reports.Saw("not connected"));
    ASSERT_TRUE(Until(m, &s, [&] { return m.IsConnected(); }));
    EXPECT_TRUE(m.Send(call, 0));
    // Once connected, the manager refuses both a second connection and the start of a recording.
    EXPECT_FALSE(m.Connect(0, 2, 0x7F000001, 0, 1, 0));
    EXPECT_FALSE(m.RecordSessionToFile("x"));
    EXPECT_TRUE(reports.Saw("already connected"));
}

TEST(ClientNetManager, LoginAndMethodCallsOverEachEncryption)
{
    // Type 0 is clear text and is refused unless this is on. The switch is static and so outlives
    // the managers, and the test of connect failures expects it off; hence the reset at the end.
    ClientNetManager::SetAllowUnencrypted(true);
    for (std::uint32_t type : {0u, 1u, 2u}) {
        SCOPED_TRACE(type);
        TestManager m;
        m.StartHelperThread();
        // The server has to be built for the same encryption type that the client asks for.
        LoopbackGameServer s{int(type)};
        ASSERT_TRUE(ConnectTo(m, s, type));
        EXPECT_EQ(m.events, std::vector<std::string>{"connect"});
        EXPECT_FALSE(m.IsOverDatagrams());
        EXPECT_EQ(FormatSocketAddress(m.GetRemoteAddress(), true), FormatSocketAddress(s.listener.address, true));
        GameLoginMessage login(1);
        login.firstValue = 11;
        login.secondValue = 22;
        login.version = "0.17.1.0";
        ASSERT_TRUE(m.Send(login, 0));
        ASSERT_TRUE(Until(m, &s, [&] { return !s.received.empty(); }));
        auto* got = dynamic_cast<GameLoginMessage*>(s.received[0].get());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->version, "0.17.1.0");
        EXPECT_EQ(got->secondValue, 22u);
        GameLoginResultMessage ok(3);
        ok.text = "welcome";
        s.Send(ok);
        ServerMethodCallMessage call(4);
        call.entityId = 5;
        call.methodName = "Hello";
        call.flags = 1;
        s.Send(call, 0);
        MoveObjectMessage move(2);
        move.entityId = 5;
        s.Send(move, 1);
        // Four events are the connect and the three messages from the server.
        ASSERT_TRUE(Until(m, &s, [&] { return m.events.size() >= 4; }));
        // Channel 0 keeps its order; channel 1 travels on its own.
        EXPECT_EQ(m.events[1] == "message 4/2 on 1" ? m.events[2] : m.events[1], "message 2/3 on 0");
        EXPECT_TRUE(m.Saw("message 7/4 on 0"));
        EXPECT_TRUE(m.Saw("message 4/2 on 1"));
        // Both went out on channel 0, the login result first, so it has to be handled before the
        // call.
        EXPECT_LT(std::find(m.events.begin(), m.events.end(), "message 2/3 on 0"),
                  std::find(m.events.begin(), m.events.end(), "message 7/4 on 0"));
        // The four entries fit the one message sent and the three received, each of a different
        // type.
        ASSERT_EQ(m.GetStatistics().Entries().size(), 4u);
        EXPECT_EQ(m.GetStatistics().Entries()[0].type, 1);
    }
    ClientNetManager::SetAllowUnencrypted(false);
}

TEST(ClientNetManager, ConnectFailures)
{
    CapturedReports reports;
    // Bound but never listening: the socket keeps the port for itself, so no other program can
    // take it, and stream connections to it are refused.
    NetSocket closed;
    ASSERT_TRUE(closed.Create(NetSocket::STREAM));
    ASSERT_TRUE(closed.Bind(SocketAddress::Make(0x7F000001, 0)));
    LoopbackGameServer s;
    struct Case {
        const char* name;
        std::uint32_t type;
        std::uint16_t port;
        const char* report;
    };
    // The last two rows use the port of a running server, so the failure comes from the encryption
    // type and not from the address.
    const Case cases[] = {
        {"closed port", 2, closed.GetSockAddress().HostPort(), nullptr},
        {"unknown encryption", 9, s.listener.address.HostPort(), "unknown encryption type: 9"},
        {"clear text switched off", 0, s.listener.address.HostPort(), "unencrypted connections are switched off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestManager m;
        m.StartHelperThread();
        // Connect returns true even for these rows. The failure is found afterwards and reaches
        // the main thread as an event.
        ASSERT_TRUE(m.Connect(0, c.type, 0x7F000001, 0, c.port, 0));
        EXPECT_TRUE(Until(m, nullptr, [&] { return !m.events.empty(); }));
        EXPECT_EQ(m.events, std::vector<std::string>{"connect failed"});
        EXPECT_FALSE(m.IsConnected());
        if (c.report) {
            EXPECT_TRUE(reports.Saw(c.report));
        }
    }
}

TEST(ClientNetManager, DatagramFallsBackToTheStream)
{
    ManualClock clock;
    NetSocket deaf;  // a bound datagram port that never answers
    ASSERT_TRUE(deaf.Create(NetSocket::DATAGRAM));
    ASSERT_TRUE(deaf.Bind(SocketAddress::Make(0x7F000001, 0)));
    LoopbackGameServer s;
    struct Case {
        std::uint16_t streamPort;
        const char* outcome;
    };
    // With stream port 0 there is nothing to fall back to and the connection fails; with the
    // server's port the same silence ends in a stream connection.
    for (const Case& c : {Case{0, "connect failed"}, Case{s.listener.address.HostPort(), "connect"}}) {
        SCOPED_TRACE(c.outcome);
        TestManager m;
        m.StartHelperThread();
        ASSERT_TRUE(m.Connect(1, 2, 0x7F000001, deaf.GetSockAddress().HostPort(), c.streamPort, 0));
        // The datagram negotiation gives up after 15 s of the clock. The
        // helper thread polls it about every 5 ms, and a poll that finds a
        // resend due (500 ms since the last) does not look at the time-out:
        // the clock moves in steps that keep the polls closer.
        EXPECT_TRUE(Until(
            m, &s,
            [&] {
                // At 0.01 s a round, 15 s take 1,500 rounds of at least 1 ms each, which is why
                // the real-time limit below is set well above the default.
                clock.Advance(0.01);
                return !m.events.empty();
            },
            30000));
        // Exactly one event: the datagram attempt that gave up is not reported separately.
        EXPECT_EQ(m.events, std::vector<std::string>{c.outcome});
        EXPECT_FALSE(m.IsOverDatagrams());
        if (c.streamPort)
            m.Close(false);
        // Lets the close finish before the manager goes away; in the row that never connected it
        // returns at once.
        Until(m, &s, [&] { return !m.IsConnected(); });
    }
}

TEST(ClientNetManager, UnreadableMessagesCloseTheSession)
{
    struct Case {
        const char* name;
        Bytes packed;
    };
    // A type-3 message (the server never sends one): 00 05 03 ... by hand.
    ClientMovementMessage movement;
    DataBuffer packedMovement;
    // This message is well formed, so the second row fails only because its type is unknown to the
    // registry.
    ASSERT_TRUE(MessageUtil::PackMessage(movement, packedMovement, PACK_HEADER_TAGGED));
    const Case cases[] = {{"garbage", {0x00, 0x05, 0x07, 0x02}}, {"unregistered type", BytesOf(packedMovement)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedReports reports;
        TestManager m;
        m.StartHelperThread();
        LoopbackGameServer s;
        ASSERT_TRUE(ConnectTo(m, s));
        // The bytes go out as given, without the packing that Send would do.
        s.SendPacked(c.packed);
        // One unreadable message is enough: the client ends the session itself, though the server
        // keeps its side open.
        EXPECT_TRUE(Until(m, &s, [&] { return m.Saw("disconnect"); }));
        EXPECT_TRUE(reports.Saw("invalid message received on channel 0"));
    }
}

TEST(ClientNetManager, GracefulCloseLetsQueuedSendsGoFirst)
{
    TestManager m;
    m.StartHelperThread();
    LoopbackGameServer s;
    ASSERT_TRUE(ConnectTo(m, s));
    for (int i = 1; i <= 20; ++i) {
        CallServerMethodMessage call(1);
        // The id numbers the sends from 1 to 20, so the server side can check the order as well as
        // the count.
        call.methodId = std::uint32_t(i);
        ASSERT_TRUE(m.Send(call, 0));
    }
    // A graceful close waits behind the sends already queued, so all twenty leave before the
    // session ends.
    ASSERT_TRUE(m.Close(true));
    EXPECT_TRUE(Until(m, &s, [&] { return m.Saw("disconnect"); }));
    // The client may see its disconnect while the last messages are still on their way to the
    // server, so the server gets up to one more second. The result is ignored because the next
    // line checks the count.
    Until(m, &s, [&] { return s.received.size() == 20; }, 1000);
    ASSERT_EQ(s.received.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(static_cast<CallServerMethodMessage*>(s.received[i].get())->methodId, std::uint32_t(i + 1));
}

// Holds the network thread inside its next read of the network clock, so
// that commands queued meanwhile are all waiting when it goes on. Every
// other thread reads the clock unhindered.
class ClockGate {
public:
    // Has to be built on the test's main thread and before the helper thread starts: the current
    // thread becomes the one that is never held, and s_main is written without the lock.
    ClockGate() : m_previous(SetNetClockSource(&Read)) { s_main = std::this_thread::get_id(); }
    ~ClockGate()
    {
        // Releasing comes first so that a thread waiting at the gate can go on; then the earlier
        // clock returns.
        Release();
        SetNetClockSource(m_previous);
    }
    void Arm()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_armed = true;
        // Cleared on each arming, so that WaitHeld cannot answer true because of an earlier hold.
        s_held = false;
    }
    // True once the network thread waits at the gate (at most five seconds).
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        return s_changed.wait_for(lock, std::chrono::seconds(5), [] { return s_held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_armed = false;
        s_changed.notify_all();
    }

private:
    static std::int64_t Read()
    {
        // The main thread passes without taking the lock. If it could be held too, nobody would be
        // left to call Release.
        if (std::this_thread::get_id() != s_main) {
            std::unique_lock<std::mutex> lock(s_mutex);
            if (s_armed) {
                // Set before the wake-up, so that WaitHeld finds it true. The wait that follows
                // gives up the lock, which lets WaitHeld and Release get in while this thread is
                // held.
                s_held = true;
                s_changed.notify_all();
                s_changed.wait(lock, [] { return !s_armed; });
            }
        }
        // The time is read after any wait, so a held thread gets the time of its release and not a
        // stale one.
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // The clock source is a plain function without an object, so the gate's state has to be
    // static. That allows one gate at a time.
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_changed;
    static inline bool s_armed = false, s_held = false;
    static inline std::thread::id s_main;
    NetClockSource m_previous;
};

TEST(ClientNetManager, ImmediateCloseOvertakesQueuedSends)
{
    CapturedReports reports;
    ClockGate gate;
    TestManager m;
    m.StartHelperThread();
    LoopbackGameServer s;
    ASSERT_TRUE(ConnectTo(m, s));
    gate.Arm();
    // From here on the helper thread takes no commands, so the sends and the close are all in the
    // queue together. Without the hold, some sends could leave before the close was queued.
    ASSERT_TRUE(gate.WaitHeld());
    for (int i = 1; i <= 20; ++i) {
        CallServerMethodMessage call(1);
        call.methodId = std::uint32_t(i);
        ASSERT_TRUE(m.Send(call, 0));
    }
    // An immediate close goes to the front of the queue, ahead of the twenty sends already there.
    ASSERT_TRUE(m.Close(false));
    gate.Release();
    EXPECT_TRUE(Until(m, &s, [&] { return m.Saw("disconnect"); }));
    // The server sees the connection end with none of the sends before it.
    EXPECT_TRUE(Until(m, &s, [&] { return !s.SessionOpen(); }));
    EXPECT_TRUE(s.received.empty());
    // Every send came after the close, to a session no longer open.
    const auto refused = std::count_if(reports.texts.begin(), reports.texts.end(), [](const std::string& t) {
        return t.find("User attempting to send over a session that is not open!") != std::string::npos;
    });
    // Each send is refused with its own report; none is dropped silently.
    EXPECT_EQ(refused, 20);
}

TEST(ClientNetManager, AFrameTakesAtMostItsBudgetAndTheRestWaitsInOrder)
{
    TestManager m;
    m.UseFrameClock();  // standing still: the count and byte bounds alone
    m.StartHelperThread();
    LoopbackGameServer s;
    ASSERT_TRUE(ConnectTo(m, s));
    constexpr std::uint32_t kSent = 5000;
    for (std::uint32_t i = 0; i < kSent; ++i)
        s.Send(TickCall(i));
    // The network thread fills the response queue up to its bound and
    // leaves the rest in the session (and the server).
    ASSERT_TRUE(ServerUntil(s, [&] { return m.GetQueuedResponseCount() >= ClientNetManager::kMaxQueuedResponses; }));
    // For at least 200 ms nothing is taken out while the server keeps pumping; the count must
    // neither pass the bound nor fall below it.
    for (int i = 0; i < 200; ++i) {
        s.Pump();
        ASSERT_EQ(m.GetQueuedResponseCount(), ClientNetManager::kMaxQueuedResponses);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::string> expected;
    for (std::uint32_t i = 0; i < kSent; ++i)
        expected.push_back("call " + std::to_string(i));
    m.Process();
    // The queue is full at this point, so the frame stops at its budget and not for lack of work.
    ASSERT_EQ(m.handled.size(), ClientNetManager::kResponsesPerFrame);
    EXPECT_TRUE(std::equal(m.handled.begin(), m.handled.end(), expected.begin()));
    // Every later frame takes at most the budget, until all came in order.
    for (int frame = 0; frame < 20000 && m.handled.size() < kSent; ++frame) {
        const std::size_t before = m.handled.size();
        m.Process();
        // At most, not exactly: the network thread may not have refilled the queue since the frame
        // before.
        ASSERT_LE(m.handled.size() - before, ClientNetManager::kResponsesPerFrame);
        s.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(m.handled, expected);
}

// The frame's time: calls costing 100, 10 and 1 us each (the frame clock
// moves only as they are handled). The clock is read as the frame starts and
// after every 64 calls; once 8 ms have gone the frame takes no more, and the
// count bound still holds when the calls are cheap.
TEST(ClientNetManager, AFrameStopsTakingCallsOnceEightMillisecondsHaveGone)
{
    TestManager m;
    m.UseFrameClock();
    m.StartHelperThread();
    LoopbackGameServer s;
    ASSERT_TRUE(ConnectTo(m, s));
    constexpr std::uint32_t kSent = 5000;
    for (std::uint32_t i = 0; i < kSent; ++i)
        s.Send(TickCall(i));
    ASSERT_TRUE(ServerUntil(s, [&] { return m.GetQueuedResponseCount() >= ClientNetManager::kMaxQueuedResponses; }));
    // The reads are one at the start of the frame and one after each 64 calls: 128 calls give 1 +
    // 2 = 3, and 832 give 1 + 13 = 14. At 2,000 calls the last check was at 1,984, so there are 1
    // + 31 = 32.
    const struct {
        int perCall;
        std::size_t taken;
        int reads;
    } rows[] = {
        {100, 128, 3},    // 6.4 ms at the check after 64, 12.8 ms at 128
        {100, 128, 3},
        {10, 832, 14},    // 7.68 ms at 768, 8.32 ms at 832
        {1, 2000, 32},    // 2 ms: the count bound; checks at 64 ... 1984
    };
    std::size_t before = m.handled.size();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.perCall);
        // Enough calls must be waiting before the frame starts, or it could end because the queue
        // ran dry and not because of a limit. The four rows take 3,088 of the 5,000 calls.
        ASSERT_TRUE(ServerUntil(s, [&] { return m.GetQueuedResponseCount() >= row.taken; }));
        m.perCall = std::chrono::microseconds(row.perCall);
        m.clockReads = 0;
        m.Process();
        EXPECT_EQ(m.handled.size() - before, row.taken);
        EXPECT_EQ(m.clockReads, row.reads);
        before = m.handled.size();
    }
    // Nothing lost or reordered by the stops.
    for (std::size_t i = 0; i < m.handled.size(); ++i)
        ASSERT_EQ(m.handled[i], "call " + std::to_string(i));
    // The table above is worked out from these two values; a change to either means new numbers
    // there.
    EXPECT_EQ(ClientNetManager::kResponseTimePerFrame, std::chrono::microseconds(8000));
    EXPECT_EQ(ClientNetManager::kCallsPerClockCheck, 64u);
}

TEST(ClientNetManager, ABatchCountsAsItsEntriesAndPackedBytesCountToo)
{
    TestManager m;
    m.UseFrameClock();  // standing still: the count and byte bounds alone
    m.StartHelperThread();
    LoopbackGameServer s;
    ASSERT_TRUE(ConnectTo(m, s));
    auto batch = [](std::uint32_t entries) {
        ServerMethodCallBatchMessage b(1);
        b.calls.resize(entries);
        for (MethodCallEntry& e : b.calls) {
            e.entityId = 5;
            e.methodId = 13;
        }
        return b;
    };
    // 1,500 + 1,500 entries, ten calls, one call of 5,000,000 argument bytes
    // (more than a frame's bytes alone), six of 1,000,000.
    s.Send(batch(1500));
    s.Send(batch(1500));
    for (std::uint32_t i = 0; i < 10; ++i)
        s.Send(TickCall(i));
    s.Send(TickCall(100, 5000000));
    for (std::uint32_t i = 0; i < 6; ++i)
        s.Send(TickCall(200 + i, 1000000));
    // Two batches, ten small calls, one large and six of a million bytes make 19. A batch is one
    // response in the queue, however many entries it holds.
    ASSERT_TRUE(ServerUntil(s, [&] { return m.GetQueuedResponseCount() == 19; }));
    struct Row {
        std::size_t taken;
        const char* last;
    };
    // 2,000 entries a frame; 4 MiB of packed bytes a frame; a message over
    // either alone goes alone.
    const Row rows[] = {{1, "batch 1500"}, {11, "call 9"}, {1, "call 100"}, {4, "call 203"}, {2, "call 205"}};
    // A second batch would bring the first frame to 3,000 entries, so it waits. The next frame
    // takes it with ten calls, 1,510 entries, and stops before the 5,000,000 bytes, which exceed
    // 4,194,304 and go alone. Four calls of a million bytes then fit, a fifth would not, and two
    // are left.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.last);
        const std::size_t before = m.handled.size();
        m.Process();
        ASSERT_EQ(m.handled.size() - before, row.taken);
        EXPECT_EQ(m.handled.back(), row.last);
    }
    EXPECT_EQ(m.GetQueuedResponseCount(), 0u);
    EXPECT_EQ(ClientNetManager::kResponsesPerFrame, 2000u);
    EXPECT_EQ(ClientNetManager::kResponseBytesPerFrame, 4u << 20);
}

TEST(ClientNetManager, CommandQueueFrontAndBack)
{
    // An immediate close goes in front of the sends already queued, a stop
    // in front of everything.
    WaitQueue<NetworkCommand> q;
    q.PushBack(new NetworkCommand(NetworkCommand::SEND));
    q.PushBack(new NetworkCommand(NetworkCommand::SEND));
    q.PushFront(new NetworkCommand(NetworkCommand::CLOSE));
    q.PushBack(new NetworkCommand(NetworkCommand::CLOSE));
    q.PushFront(new NetworkCommand(NetworkCommand::STOP));
    std::vector<NetworkCommand*> taken;
    // The queue hands over the pointers, and whoever takes them has to delete them.
    q.TakeAll(taken);
    std::vector<int> order;
    for (NetworkCommand* c : taken) {
        order.push_back(c->GetSubtype());
        delete c;
    }
    // Subtype 7 is the stop, 6 a close and 5 a send. The later close that was pushed to the back
    // stays behind both sends.
    EXPECT_EQ(order, (std::vector<int>{7, 6, 5, 5, 6}));
    EXPECT_TRUE(q.IsEmpty());
}

TEST(ClientNetManager, RecordThenReplayAtTheRecordedDelays)
{
    // mkdtemp writes the chosen name over the X characters, so this has to be an array that can be
    // written to.
    char dir[] = "/tmp/mv_records_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ClientNetManager::SetRecordDirectory(dir);
    // Only the last part of the name is used and odd characters are dropped, so a recording cannot
    // land outside the directory. A name with nothing usable left gives an empty path.
    EXPECT_EQ(ClientNetManager::RecordPath("../../etc/passwd"), std::string(dir) + "/passwd");
    EXPECT_EQ(ClientNetManager::RecordPath("a b;c.rec"), std::string(dir) + "/abc.rec");
    EXPECT_EQ(ClientNetManager::RecordPath(".."), "");
    {
        TestManager m;
        m.StartHelperThread();
        // Recording has to be requested before connecting; a connected manager refuses it.
        ASSERT_TRUE(m.RecordSessionToFile("session.rec"));
        LoopbackGameServer s;
        ASSERT_TRUE(ConnectTo(m, s));
        GameLoginMessage login(2);
        login.version = "0.17.1.0";
        ASSERT_TRUE(m.Send(login, 0));
        CallServerMethodMessage call(2);
        call.methodName = "Wave";
        ASSERT_TRUE(m.Send(call, 0));
        // The pauses put the three replies at about 0, 150 and 300 ms, which gives the replay
        // delays that can be measured.
        for (int i = 0; i < 3; ++i) {
            if (i)
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            ServerMethodCallMessage back(2);
            back.methodName = "Reply";
            back.entityId = std::uint64_t(i);
            s.Send(back);
            s.Pump();
        }
        ASSERT_TRUE(Until(m, &s, [&] { return m.events.size() >= 4 && s.received.size() == 2; }));
        ASSERT_TRUE(m.Close(true));
        ASSERT_TRUE(Until(m, &s, [&] { return m.Saw("disconnect"); }));
    }
    const std::string path = std::string(dir) + "/session.rec";
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The file can be read and written by its owner and by nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TestManager r;
    r.StartHelperThread();
    // The replay schedules each packet at its recorded offset from its own
    // start, which comes after this; a late delivery only adds to the gap.
    const auto replayRequested = std::chrono::steady_clock::now();
    ASSERT_TRUE(r.PlaybackSessionFromFile("session.rec"));
    // No server is passed: the replay takes everything from the file, the final disconnect
    // included.
    ASSERT_TRUE(Until(r, nullptr, [&] { return r.Saw("disconnect"); }));
    // The login message stays out of the file.
    const std::vector<std::string> expected = {"connect",          "sent 6/2",         "message 7/2 on 0",
                                               "message 7/2 on 0", "message 7/2 on 0", "disconnect"};
    EXPECT_EQ(r.events, expected);
    // Sent messages leave no arrival time, so these are the three replies. The second and third
    // were recorded near 150 and 300 ms, and the limits of 100 and 200 ms below leave room for
    // uneven timing.
    ASSERT_EQ(r.arrivals.size(), 3u);
    // The replies were recorded at least 150 ms apart.
    for (int i = 1; i < 3; ++i)
        EXPECT_GE(r.arrivals[i] - replayRequested, std::chrono::milliseconds(100 * i)) << i;
    // The file goes first because rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
    // The directory is static too, and must not keep pointing at the one just removed.
    ClientNetManager::SetRecordDirectory("records");
}

}  // namespace
// The user pointer is the string that was handed over with the sink. Text is appended because one
// print may arrive in several pieces.
void CollectText(const char* text, void* user) { static_cast<std::string*>(user)->append(text); }

TEST(ClientNetManager, SessionStatisticsPrintTheirTimes)
{
    ManualClock clock;
    // Built after the manual clock, because the session length counts from this object's
    // construction.
    NetSessionStatistics st;
    st.MarkStart();
    clock.Advance(1.5);
    st.RecordCallDuration();
    st.MarkStart();
    clock.Advance(0.0625);
    st.RecordCallDuration();
    // This stretch lies outside any measured call: it adds to the session length, 1.5 + 0.0625 +
    // 0.9375 = 2.5 s, but not to the process time of 1.5625 s. The 5,000 bytes set next then make
    // 2,000 a second.
    clock.Advance(0.9375);
    st.bytesReceived = 5000;

    std::string text;
    const DebugOutputSink previous = SetDebugOutputSink(&CollectText, &text);
    DisplaySessionStatistics(st, ManualClock::Now());
    SetDebugOutputSink(previous, nullptr);
    const char* expected = "session statistics:\n"
                           "    session length 2.500000\n"
                           "    total process time: 1.562500\n"
                           "    longest process took 1.500000\n"
                           "    receive:\n"
                           "      0 bytes [5000 raw bytes] [2000 raw bytes / second]\n";
    // Searching backwards from position 0 can match only at the very start, so this checks a
    // prefix.
    EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
    EXPECT_NE(text.find("      0 bytes [0 raw bytes] [0 raw bytes / second]\n"), std::string::npos) << text;
}

// The log gets a copy of the print when it takes DEBUG records on the
// network channel (bit 1): its own title, no rates, one record per line.
TEST(ClientNetManager, SessionStatisticsGoToTheNetworkLogAtDebug)
{
    ManualClock clock;
    NetSessionStatistics st;
    clock.Advance(3.25);
    // Call times are in microseconds: 1,234,567 prints as 1.234567.
    st.totalCallTime = 1234567;
    st.longestCallTime = 2000001;
    // The numbers that share a printed line all differ, so two counters swapped in the output
    // would show.
    st.messageBytesDelivered = 100, st.bytesReceived = 250;
    st.messagesDelivered = 7, st.messagesReassembled = 1, st.bundledEntriesReceived = 2;
    st.packetsReceived = 9, st.fragmentsReceived = 3, st.bundlesReceived = 1;
    st.smallestMessageDelivered = 4, st.largestMessageDelivered = 60;
    st.smallestPacketReceived = 16, st.largestPacketReceived = 480;
    st.outOfSequence = 5;
    st.messageBytesQueued = 300, st.bytesSent = 650;
    st.messagesQueued = 11, st.messagesFragmented = 2, st.bundledEntriesSent = 4;
    st.packetsSent = 13, st.fragmentsSent = 5, st.bundlesSent = 2;
    st.smallestMessageQueued = 8, st.largestMessageQueued = 90;
    st.smallestPacketSent = 20, st.largestPacketSent = 492;
    st.resends = 6, st.keepAlivesSent = 3, st.acksSent = 12;
    const std::vector<std::string> logged = {
        "network statistics:",
        "    session length 3.250000",
        "    total process time: 1.234567",
        "    longest process took 2.000001",
        "    receive:",
        "      100 bytes [250 raw bytes]",
        "      7 packets [1 fragmented, 2 aggregated]",
        "      9 raw packets [3 fragments, 1 aggregates]",
        "      4 min/60 max [16/480 raw]",
        "      5 loss events",
        "    send:",
        "      300 bytes [650 raw bytes]",
        "      11 packets [2 fragmented, 4 aggregated]",
        "      13 raw packets [5 fragments, 2 aggregates]",
        "      8 min/90 max [20/492 raw]",
        "      6 resends, 3 keep-alives, 12 acknowledge-only",
    };
    // The print reaches the log only if a sink is installed, the level lets DEBUG through and bit
    // 1 of the low mask is set. Each of the last three rows takes away one of these.
    const struct {
        const char* what;
        bool sink;
        int level;
        std::uint32_t low;  // low half of the channel mask
        bool expected;
    } cases[] = {
        {"debug on the network channel", true, LEVEL_DEBUG, 0x2, true},
        {"trace, every channel", true, LEVEL_TRACE, 0xFFFFFFFF, true},
        {"debug, every channel but the network's", true, LEVEL_DEBUG, ~0x2u, false},
        {"info and above", true, LEVEL_INFO, 0x2, false},
        {"no log", false, LEVEL_DEBUG, 0x2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SinkEvents events;
        // Clears away a sink left from before; without this, the row that has no log would not be
        // a true one.
        UninstallLogSink();
        if (c.sink) {
            ASSERT_TRUE(InstallLogSink(new CaptureSink(events)));
        }
        SetLogLevel(c.level);
        SetLogChannels(0, c.low);
        // Every row prints the same lines again, and holding back repeats would leave records out
        // of the comparison.
        SetRepeatSuppression(false, 3);
        std::string text;
        const DebugOutputSink previous = SetDebugOutputSink(&CollectText, &text);
        DisplaySessionStatistics(st, ManualClock::Now());
        SetDebugOutputSink(previous, nullptr);
        // The sink, level and channel mask are global, so they are put back before the checks and
        // do not carry over to later tests.
        UninstallLogSink();
        SetLogLevel(0);
        SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        // The print itself goes out whatever the log takes.
        EXPECT_EQ(text.rfind("session statistics:\n    session length 3.250000\n", 0), 0u) << text;
        // 650 bytes over 3.25 s are 200 a second. The log copy leaves this last bracket out.
        EXPECT_NE(text.find("      300 bytes [650 raw bytes] [200 raw bytes / second]\n"), std::string::npos) << text;
        std::vector<std::string> messages;
        for (const LogRecord& r : events.Records()) {
            EXPECT_EQ(r.level, LEVEL_DEBUG);
            EXPECT_STREQ(r.function, "Morvane::DisplaySessionStatistics");
            messages.push_back(r.message);
        }
        // A row whose log takes nothing must give an empty list, not a shortened print.
        EXPECT_EQ(messages, c.expected ? logged : std::vector<std::string>{});
    }
}

}  // namespace Morvane::testnet
