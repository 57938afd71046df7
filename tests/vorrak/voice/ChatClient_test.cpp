// The voice chat client against the loopback voice server (real sockets and
// sessions on the loopback interface, real capture and playback threads on
// SDL's disk driver and the sound layer's loopback device), and its message
// dispatch and peer transport driven by hand where a step needs no thread.
#include "voice_test_support.h"

#include "compat/win32/clock.h"
#include "support/disk_audio_input.h"
#include "support/loopback_sound.h"
#include "support/vorrak_voice_server.h"
#include "vorrak/msg/chatMessages.h"
#include "vorrak/net/netConnection.h"
#include "vorrak/net/netSocket.h"
#include "vorrak/voice/AudioInThread.h"
#include "vorrak/voice/AudioOutThread.h"
#include "vorrak/voice/ChatClient.h"
#include "vorrak/voice/voiceProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace chatclienttest {

using voicetest::Bytes;
using Clock = std::chrono::steady_clock;
using Morvane::server::VoiceServer;

// Reports from any thread, with their levels.
class Reports : public corErrorHandler {
public:
    // Installing in the constructor and uninstalling in the destructor ties the handler to the
    // fixture's lifetime, so each test starts with an empty list and reads only its own reports.
    Reports() { Install(); }
    ~Reports() override { Uninstall(); }
    // The lock is needed because the capture and playback threads may report while the test thread
    // searches the list. The level is kept beside the text so that Has can tell a warning from an
    // error with the same words.
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_all.push_back({level, message});
        return corAnswerContinue;
    }
    // The whole text must match. A negative level, the default, accepts a report of any level;
    // otherwise both must agree, so Has("Already logged in", corLevelWarning) fails if the same
    // text came as an error.
    bool Has(const std::string& text, int level = -1) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& r : m_all)
            if (r.second == text && (level < 0 || r.first == level))
                return true;
        return false;
    }
    // rfind with position 0 can match only at the start of the string, so this tests the beginning
    // of each report without searching the rest of it.
    bool HasPrefix(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& r : m_all)
            if (r.second.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // Tests that loop over rows call this before each row. Reports pile up otherwise, and a text
    // left by an earlier row would satisfy a later check.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_all.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<int, std::string>> m_all;
};

// A client whose events are lines of text.
class Recorder : public ChatClient {
public:
    void OnVoiceServerConnected() override { events.push_back("connected"); }
    void OnVoiceServerConnectFailed() override { events.push_back("connect failed"); }
    // The fields are written in the order of the parameters, and %g drops trailing zeros, so 0.5f
    // and 2.0f come out as "0.5 2". snprintf cuts a text too long for the 256 bytes instead of
    // writing past them.
    void OnVoiceServerLogin(uint32_t group, uint32_t player, uint8_t slot, uint8_t size, uint8_t streams,
                            uint8_t codec, float a, float b, uint8_t mode, const std::string& text) override
    {
        char line[256];
        snprintf(line, sizeof line, "login %u %u %d %d %d %d %g %g %d %s", group, player, slot, size, streams, codec,
                 double(a), double(b), mode, text.c_str());
        events.push_back(line);
    }
    void OnVoiceServerLoginFailed(uint8_t result) override { events.push_back("login failed " + std::to_string(result)); }
    void OnVoiceServerDisconnected() override { events.push_back("disconnected"); }
    void OnBeginSpeaking(uint8_t slot) override { events.push_back("begin " + std::to_string(slot)); }
    // %g makes the expected lines short: a talk time of 1.5 in slot 1 reads "end 1 1.5", and one
    // of zero in slot 3 reads "end 3 0".
    void OnEndSpeaking(uint8_t slot, float talk) override
    {
        char line[64];
        snprintf(line, sizeof line, "end %d %g", slot, double(talk));
        events.push_back(line);
    }
    // Just the player and slot go into the line. Tests that care about the address look at the
    // client's peerAddresses table instead.
    void OnPlayerAddedToVoiceGroup(uint32_t group, uint32_t player, uint8_t slot, uint32_t address, uint32_t value,
                                   const std::string& text) override
    {
        events.push_back("added " + std::to_string(player) + " " + std::to_string(slot));
    }
    void OnPlayerRemovedFromVoiceGroup(uint32_t group, uint32_t player, uint8_t slot) override
    {
        events.push_back("removed " + std::to_string(player) + " " + std::to_string(slot));
    }
    // The last of the six bytes stands for the whole array: with {1, 2, 3, 4, 5, 6} the line for
    // entry 9 reads "entry 9 6 north", which holds only if the client passed on all six in place.
    void OnVoiceGroupListEntry(uint32_t entry, const uint8_t bytes[6], const std::string& text) override
    {
        events.push_back("entry " + std::to_string(entry) + " " + std::to_string(bytes[5]) + " " + text);
    }
    // Finds a whole line anywhere in the history. It says nothing about order or repeats, so tests
    // that depend on those compare the full vector or its last element.
    bool Saw(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
    // This vector has no lock, unlike the one in Reports. It relies on the callbacks running on
    // the test's own thread, inside the Process and HandleMessage calls made there.
    std::vector<std::string> events;
};

// An empty input leaves the buffer untouched rather than calling Write with the data pointer of an
// empty vector, which may be null. The dispatch test uses this for its message of no bytes.
msgBuffer Message(const Bytes& bytes)
{
    msgBuffer b;
    if (!bytes.empty())
        b.Write(bytes.data(), uint32_t(bytes.size()));
    return b;
}

// Copies the bytes out, so the result stays valid after the buffer is gone; callers read a packet
// from the front of the outbox and then clear the outbox.
Bytes BytesOf(msgBuffer& b)
{
    const uint8_t* p = b.GetReadPointer(0);
    return Bytes(p, p + b.GetLength());
}

// An upper limit and not a delay: a wait ends as soon as its condition holds, so only a failing
// step costs the full twenty seconds.
constexpr int kWaitMs = 20000;

class ChatClientTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test works with a server that
    // is not listening or a sound device that is missing.
    void SetUp() override
    {
        ASSERT_TRUE(server.Listening());
        // Set before any client connects, so the server keeps messages from the very first one.
        // Arrived depends on this list.
        server.keepArrivals = true;
        ASSERT_NE(sound.directSound, nullptr);
        // Ten seconds of quiet 16-bit input: the capture device exists.
        ASSERT_TRUE(input.Write(Bytes(8000 * 2 * 10, 0)));
        client.Setup(0, 0, 0, 0, sound.directSound, 0, 15);
    }
    // Runs even when an ASSERT has ended the test body early, and takes the client down while the
    // server, the input file and the sound driver still exist. Disconnect on an idle client
    // returns 0, so tests that disconnected themselves need no special case.
    void TearDown() override { client.Disconnect(); }

    // Pumps the server and the clients until done, for a generous time.
    bool Pump(const std::function<bool()>& done, std::vector<ChatClient*> clients = {})
    {
        // An explicit list replaces the fixture's client rather than adding to it, so a test that
        // passes another client leaves this one unprocessed for the wait.
        if (clients.empty())
            clients.push_back(&client);
        // The deadline uses the steady clock, not the performance counter, because some tests take
        // that counter over and it then moves only when they say so.
        const auto until = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Clock::now() < until) {
            // Server and clients share this one thread, so each round must give both a turn;
            // neither a connect nor a login can finish if one side is left out. The condition is
            // tested after the round, so at least one round takes place.
            server.Process();
            for (ChatClient* c : clients)
                c->Process();
            if (done())
                return true;
            usleep(500);
        }
        return false;
    }
    bool ConnectBy(int32_t kind)
    {
        // Kind 2 means datagrams and gets the server's UDP address; the tests pass 1 for a stream
        // over TCP. A result of 0 from Connect says only that the attempt has begun, hence the
        // Pump until it is up.
        const sockaddr_in to = kind == 2 ? server.UdpAddress() : server.TcpAddress();
        return client.Connect(kind, to) == 0 && Pump([&] { return client.IsConnected(); });
    }
    bool LoggedIn(int32_t kind = 1, uint8_t codec = voiceCodecSpeexHigh)
    {
        if (!ConnectBy(kind) || client.Login(1, 77, 5, "", codec, 0, "", "") != 0)
            return false;
        // Being logged in comes before the audio is ready. The packet buffer is filled in after
        // the playback side has created its streams, so a non-empty one is the sign that
        // StartRecording can work.
        return Pump([&] { return client.IsLoggedIn() && Impl().playbackThread && !Impl().packetBuffer.empty(); });
    }
    ChatClientImpl& Impl() { return *client.Impl(); }
    VoiceServer::Member* First() { return server.MemberAt(0); }
    // The messages of one type that a member sent.
    std::vector<VoiceServer::Arrival> Arrived(uint8_t type)
    {
        // Looks only at the server's first member, so after a reconnect it may still show the
        // earlier session. With no member it returns an empty list, and empty messages are skipped
        // before their first byte is read.
        std::vector<VoiceServer::Arrival> out;
        if (VoiceServer::Member* m = First())
            for (const auto& a : m->arrivals)
                if (!a.bytes.empty() && a.bytes[0] == type)
                    out.push_back(a);
        return out;
    }

    // Members are destroyed in reverse order: the client goes first, then the server, the input
    // and the sound driver, and this handler last. Reports made during the teardown therefore
    // still find it installed.
    Reports reports;
    loopbacksound::LoopbackDriver sound;
    // The process id in the file name keeps test processes running side by side from overwriting
    // each other's input.
    mvtest::DiskAudioInput input{"chat_client_" + std::to_string(getpid()) + ".raw"};
    VoiceServer server;
    Recorder client;
};

// One client is taken through idle, connecting, connected, logged in, recording and back. Each
// block relies on the state the block before it left, so the order of the steps matters.
TEST_F(ChatClientTest, ConnectLoginAndDisconnectFollowTheStateTable)
{
    // Before connecting.
    EXPECT_EQ(client.Login(1, 2, 3, "", 5, 0, "", ""), -1);
    EXPECT_TRUE(reports.Has("Not connected to a server.", corLevelError));
    // The inner Disconnect tells the caller that there was nothing to close, while the public one
    // below turns the same situation into a success.
    EXPECT_EQ(Impl().Disconnect(), -1) << "no session";
    EXPECT_EQ(client.Disconnect(), 0);
    EXPECT_TRUE(client.events.empty()) << "a Disconnect without a session raises nothing";

    // While connecting: nothing goes out.
    ASSERT_EQ(client.Connect(1, server.TcpAddress()), 0);
    // Nothing has been pumped since Connect, so the attempt is sure to be pending still, however
    // fast the loopback interface is.
    EXPECT_EQ(client.Login(1, 2, 3, "", 5, 0, "", ""), -1);
    EXPECT_TRUE(reports.Has("Not connected yet - still connecting.", corLevelWarning));
    // A second Connect while pending closes the first attempt.
    ASSERT_EQ(client.Connect(2, server.UdpAddress()), 0);
    ASSERT_TRUE(Pump([&] { return client.IsConnected(); }));
    // Exactly one event: the attempt that was replaced ends silently, with neither "connect
    // failed" nor "disconnected".
    EXPECT_EQ(client.events, std::vector<std::string>{"connected"});
    EXPECT_EQ(client.Connect(1, server.TcpAddress()), -1) << "connected already";
    // The client can be connected before the server's own end has reached that state, so this
    // waits for the server's view before counting its members.
    ASSERT_TRUE(Pump([&] { return server.Members() >= 1 && First()->connection->IsConnected(); }));
    for (size_t i = 0; i < server.Members(); ++i)
        EXPECT_TRUE(server.MemberAt(i)->datagram) << "the replaced stream attempt was closed, not logged in";

    // The login carries the codec asked for; the result starts the audio.
    ASSERT_EQ(client.Login(1, 77, 5, "", voiceCodecSpeexHigh, 0, "", ""), 0);
    // IsLoggedIn alone would be too early, since the login event is raised only once the audio has
    // started. The second event is the sign that this has happened.
    ASSERT_TRUE(Pump([&] { return client.IsLoggedIn() && client.events.size() >= 2; }));
    ASSERT_EQ(Arrived(chatLogin).size(), 1u);
    EXPECT_EQ(Arrived(chatLogin)[0].bytes.size(), 25u);
    // The codec asked for travels at offset 19 of the 25-byte login.
    EXPECT_EQ(Arrived(chatLogin)[0].bytes[19], voiceCodecSpeexHigh);
    EXPECT_TRUE(reports.Has("Logged into voice chat server", corLevelInfo));
    // Read in order: group 1, player 77, slot 0, group size 8, 4 streams, codec 5, the two floats
    // 0.5 and 2, mode 0, and the text.
    EXPECT_EQ(client.events.back(), "login 1 77 0 8 4 5 0.5 2 0 Start zone");
    EXPECT_EQ(client.Login(1, 77, 5, "", 5, 0, "", ""), -1);
    EXPECT_TRUE(reports.Has("Already logged in", corLevelWarning));

    // Disconnect while recording leaves the client idle; a new login records again.
    ASSERT_TRUE(Pump([&] { return !Impl().packetBuffer.empty(); }));
    // Called only after the wait for the packet buffer; without working audio StartRecording
    // returns -1, as the call after the disconnect shows.
    ASSERT_EQ(client.StartRecording(), 0);
    EXPECT_TRUE(client.IsRecording());
    EXPECT_EQ(client.Disconnect(), 0);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.IsRecording());
    EXPECT_EQ(Impl().session, nullptr);
    EXPECT_EQ(Impl().playbackThread, nullptr);
    EXPECT_EQ(client.events.back(), "disconnected");
    EXPECT_EQ(client.StartRecording(), -1);
    // The first session used datagrams and this one a stream, so the new login also shows that
    // nothing of the old carrier or recording state lingers.
    ASSERT_TRUE(LoggedIn(1));
    EXPECT_EQ(client.StartRecording(), 0);
    EXPECT_TRUE(client.IsRecording());

    // A connection that cannot come up leaves the client idle.
    Recorder other;
    // Connecting needs no sound, so this client gets no DirectSound object.
    other.Setup(0, 0, 0, 0, nullptr, 0, 15);
    ASSERT_EQ(other.Connect(1, vortest::ClosedPort()), 0);
    ASSERT_TRUE(Pump([&] { return other.Saw("connect failed"); }, {&other}));
    EXPECT_FALSE(other.IsConnected());
    // Both the connection and the connecting flag have to be reset. A flag left set would make the
    // client look as if it were still waiting for the failed attempt.
    EXPECT_EQ(other.Impl()->connection, nullptr);
    EXPECT_EQ(other.Impl()->connecting, 0);
}

TEST_F(ChatClientTest, LoginResultsOtherThanSuccessOrOutsideTheGroupDisconnect)
{
    // A slot of -1 leaves the choice to the server. The last two rows carry result 0, success,
    // with a slot the group does not have: a group of 8 has slots 0 to 7, so 8 is just outside,
    // and a group of 0 has none.
    struct Row {
        uint8_t result;
        int slot;
        uint8_t size;
        const char* report;
    } rows[] = {
        {2, -1, 8, "Login failed: Unable to verify player information."},
        {7, -1, 8, "Login failed: unknown result 7."},
        {0, 8, 8, "Login failed: slot 8 of a group of 8."},
        {0, 0, 0, "Login failed: slot 0 of a group of 0."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.report);
        reports.Clear();
        client.events.clear();
        // The three server settings must be in place before the login arrives, as the answer is
        // made from them.
        server.loginResult = row.result;
        server.slotOverride = row.slot;
        server.groupSize = row.size;
        ASSERT_TRUE(ConnectBy(1));
        ASSERT_EQ(client.Login(1, 77, 5, "", 5, 0, "", ""), 0);
        // "disconnected" is the last event of the sequence, so once it is there the complete list
        // can be compared.
        ASSERT_TRUE(Pump([&] { return client.Saw("disconnected"); }));
        EXPECT_TRUE(reports.Has(row.report, corLevelWarning));
        // The failure event passes on the server's result unchanged. For the rows with a bad slot
        // it therefore reads "login failed 0", though 0 is the value for success.
        EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "login failed " + std::to_string(row.result),
                                                           "disconnected"}));
        EXPECT_EQ(Impl().session, nullptr);
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(Impl().playbackThread, nullptr);
    }
    // Streams beyond the group are cut to it.
    server.loginResult = 0;
    server.slotOverride = -1;
    server.groupSize = 2;
    server.playbackStreams = 9;
    // Works only because the last row left the client idle; Connect refuses a client that is
    // already connected. The server offers 9 streams to a group of 2, and the client keeps 2.
    ASSERT_TRUE(LoggedIn(2));
    EXPECT_EQ(Impl().playbackStreams, 2);
}

// The dispatch on a client set up by hand: a group of 4, own slot 2, slot 1
// ignored, no threads (the steps it shows need none).
TEST_F(ChatClientTest, DispatchByTypeAndCarrier)
{
    // The tables for ignored slots and peer addresses are indexed by slot, so each is given the 4
    // entries of the group. A range check against groupSize is then enough to keep an index inside
    // them.
    Impl().groupSize = 4;
    Impl().mySlot = 2;
    Impl().groupMode = voiceGroupPeerToPeer;
    Impl().ignored.assign(4, 0);
    Impl().ignored[1] = 1;
    Impl().hasIgnoreTable = true;
    Impl().peerAddresses.assign(4, 0);
    auto added = [](uint8_t slot, uint8_t speaking) {
        // The player number is 100 plus the slot, so slot 3 belongs to player 103, the number
        // spelled out in the removal messages of the table below. The address goes in network byte
        // order.
        msgBuffer b;
        ChatWritePlayerAdded(b, 1, 100 + slot, slot, speaking, htonl(0x7F000009), 0, "p");
        return BytesOf(b);
    };
    auto stop = [](uint8_t slot, uint16_t sequence) {
        msgBuffer b;
        ChatWriteStopTalking(b, slot, 1.5f, sequence);
        return BytesOf(b);
    };
    // Rows run in order on one client and share its state. Membership changes, login results and
    // lists are obeyed only when they come from the server, while starts and stops are accepted
    // from either side. Starts of an ignored slot are reported but raise no event; its stops still
    // do. A removal also ends the member's speech, hence "end 3 0".
    struct Row {
        const char* what;
        bool fromPeer;
        Bytes message;
        std::vector<std::string> events;
        const char* report;  // or null
    } rows[] = {
        {"login result from a peer", true, {20, 0, 1, 0, 0, 0, 0, 4, 4, 5}, {}, nullptr},
        {"player added from a peer", true, added(3, 0), {}, nullptr},
        {"player removed from a peer", true, {23, 1, 0, 0, 0, 103, 0, 0, 0, 3}, {}, nullptr},
        {"group list from a peer", true, {28, 1, 0, 0, 0}, {}, nullptr},
        {"type 26", false, {26, 1}, {}, nullptr},
        {"unknown type", false, {19}, {}, "Uknown packet type: 19"},
        {"empty", false, {}, {}, nullptr},
        {"start outside the group", false, {25, 4}, {}, nullptr},
        {"stop outside the group", true, stop(200, 0), {}, nullptr},
        {"added outside the group", false, added(4, 1), {}, nullptr},
        {"start of an ignored slot", true, {25, 1}, {}, "Received Start msg for 1"},
        {"stop of an ignored slot", false, stop(1, 0), {"end 1 1.5"}, "Received Stop msg for 1 (1.500000 seconds talkTime)"},
        {"start", false, {25, 3}, {"begin 3"}, "Received Start msg for 3"},
        {"added while speaking", false, added(3, 1), {"added 103 3", "begin 3"}, "Added player 103(3)"},
        {"removed", false, {23, 1, 0, 0, 0, 103, 0, 0, 0, 3}, {"removed 103 3", "end 3 0"}, "Removed player 103(3)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        reports.Clear();
        client.events.clear();
        msgBuffer m = Message(row.message);
        // Calling the dispatcher directly skips sockets and timing, so whatever a message causes
        // is there when the call returns.
        Impl().HandleMessage(row.fromPeer, m);
        EXPECT_EQ(client.events, row.events);
        // A null report means that the row makes no claim about reports, not that none may appear.
        if (row.report) {
            EXPECT_TRUE(reports.Has(row.report));
        }
    }
    EXPECT_EQ(Impl().peerAddresses[3], 0u) << "set by the add, cleared by the removal";
    // Adds slot 3 once more, because after the removal a zero address alone would not show that an
    // add ever stores one.
    msgBuffer again = Message(added(3, 0));
    Impl().HandleMessage(false, again);
    EXPECT_EQ(Impl().peerAddresses[3], htonl(0x7F000009));
    EXPECT_EQ(Impl().peerAddresses[1], 0u);

    // A list whose count is more than its bytes: one event per whole entry.
    msgBuffer list;
    // The header promises over four thousand million entries. Parsing has to stop where the bytes
    // end, and may not loop or reserve memory by the count.
    ChatWriteListHeader(list, 0xFFFFFFFFu);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    ChatWriteListEntry(list, 9, bytes, "north");
    ChatWriteListEntry(list, 10, bytes, "south");
    Bytes cut = BytesOf(list);
    cut.resize(cut.size() - 2);  // the second text lacks its last bytes
    client.events.clear();
    msgBuffer l = Message(cut);
    Impl().HandleMessage(false, l);
    // The cut leaves entry 10 with its number and six bytes but part of its text missing, so it
    // raises no event at all rather than one with a shortened name.
    EXPECT_EQ(client.events, std::vector<std::string>{"entry 9 6 north"});
}

TEST_F(ChatClientTest, OwnStopsStopRecordingOnlyForTheCurrentStart)
{
    ASSERT_TRUE(LoggedIn(1));
    ASSERT_EQ(client.StartRecording(), 0);
    // The capture thread's start event sends the first start.
    ASSERT_TRUE(Pump([&] { return !Arrived(chatStartTalkingToServer).empty(); }));
    const Bytes start = Arrived(chatStartTalkingToServer)[0].bytes;
    // The sequence is little-endian, low byte first, so 1 is sent as 1, 0.
    EXPECT_EQ(start, (Bytes{13, 0, 1, 0})) << "slot 0, start sequence 1";
    EXPECT_EQ(client.events.back(), "begin 0");
    auto stop = [](uint16_t sequence) {
        msgBuffer b;
        ChatWriteStopTalking(b, 0, 2.0f, sequence);
        return BytesOf(b);
    };
    // A stop naming start 7 does not belong to this recording, which is start 1. Obeying it would
    // let a late stop for one press of the key cut off the next.
    msgBuffer other = Message(stop(7));
    Impl().HandleMessage(false, other);
    EXPECT_TRUE(client.IsRecording());
    msgBuffer current = Message(stop(1));
    Impl().HandleMessage(false, current);
    EXPECT_FALSE(client.IsRecording());
    // The capture thread's stop event sends the stop and the local talk time.
    ASSERT_TRUE(Pump([&] { return !Arrived(chatStopTalkingToServer).empty(); }));
    // The stop sent to the server is just the type and the slot; unlike the stop that clients
    // receive, it carries neither a talk time nor a sequence.
    EXPECT_EQ(Arrived(chatStopTalkingToServer)[0].bytes, (Bytes{12, 0}));
    EXPECT_TRUE(client.Saw("end 0 -0.0176"));
}

// The keep-alive on a performance counter the test moves.
TEST_F(ChatClientTest, KeepAliveAfterMoreThanTenWholeSecondsOfControlSilence)
{
    struct Counter {
        // A static function with a self pointer fits the plain callback that SetCounterSource
        // takes. Time stands still unless the test adds to ns.
        static uint64_t Now(void* self) { return static_cast<Counter*>(self)->ns; }
        uint64_t ns = mvcompat::CounterNanoseconds();  // never behind a timer started before
    } counter;
    auto previous = mvcompat::SetCounterSource(&Counter::Now, &counter);
    ASSERT_TRUE(ConnectBy(1));
    // Started again on the moved counter, so the silence is measured from a value the test knows
    // rather than from some moment during the connect.
    Impl().keepAliveTimer.Start();
    auto settle = [&] {
        // One pass on the moved counter; what it sent on the sequential
        // stream is in by the time a later request is.
        client.Process();
        // The number is taken before the request because the second call already finds the first
        // call's message in the list; only one more than before proves that the new request has
        // arrived.
        const size_t lists = Arrived(chatType16).size();
        client.RequestGroupList();
        return Pump([&] { return Arrived(chatType16).size() > lists; });
    };
    // The comparison works on whole seconds: 10.9 s counts as 10, which is not more than ten.
    // Another 0.2 s makes 11.1 s, counted as 11, and the keep-alive goes out. It also shows that
    // the list request in between did not restart the count.
    counter.ns += 10'900'000'000ull;
    ASSERT_TRUE(settle());
    EXPECT_TRUE(Arrived(chatKeepAlive).empty()) << "10 whole seconds";
    counter.ns += 200'000'000ull;
    ASSERT_TRUE(settle());
    ASSERT_EQ(Arrived(chatKeepAlive).size(), 1u);
    EXPECT_EQ(Arrived(chatKeepAlive)[0].stream, 0);
    EXPECT_EQ(Arrived(chatKeepAlive)[0].bytes, (Bytes{14, 0}));
    // The source holds a pointer to the local counter, so the previous source is put back before
    // that object goes out of scope.
    mvcompat::SetCounterSource(previous, nullptr);
}

TEST_F(ChatClientTest, EncodedFramesMakePacketsOfTheCodecsSize)
{
    // In the SASE rows ten frames of 8 bytes fill the 80-byte capacity, and a 4-byte header makes
    // 84. The peer form is one byte longer, since it names the speaker's slot. A capacity of 0
    // means that it is not checked for that row.
    struct Row {
        int32_t codec;
        int32_t mode;
        uint8_t frameBytes;
        uint32_t capacity;
        uint8_t type;
        size_t size;
    } rows[] = {
        {voiceCodecSase3200, voiceGroupForward, 8, 80, chatVoiceToServer, 84},
        {voiceCodecSase3200, voiceGroupPeerToPeer, 8, 80, chatVoiceToPeer, 85},
        {voiceCodecSpeexLow, voiceGroupForward, 10, 0, chatVoiceFramesToServer, 4 + 5 + 2 + 50},
        {voiceCodecSpeexLow, voiceGroupPeerToPeer, 10, 0, chatVoiceFramesToPeer, 5 + 5 + 2 + 50},
    };
    // Forwarded packets need a live connection to leave by. A login is not needed, because the
    // fields it would set are filled in by hand.
    ASSERT_TRUE(ConnectBy(1));
    Impl().mySlot = 3;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        Impl().groupMode = row.mode;
        Impl().codecConfig.codecType = row.codec;
        // Has to follow the codec assignment, since the packet's capacity is worked out from the
        // codec; the buffer below is then allocated from that capacity.
        Impl().SizePacket();
        if (row.capacity) {
            EXPECT_EQ(Impl().PacketCapacity(), row.capacity);
        }
        // One byte more than the capacity, the same size the client allocates for itself: 81 for a
        // capacity of 80.
        Impl().packetBuffer.assign(Impl().PacketCapacity() + 1, 0);
        const uint16_t sequence = Impl().packetSequence;
        // Exactly the number of frames that completes one packet. One fewer would leave it unsent,
        // and the sequence would not move.
        const int frames = row.codec == voiceCodecSase3200 ? 10 : 5;
        Bytes frame(row.frameBytes, 0xA5);
        for (int i = 0; i < frames; ++i)
            Impl().AddEncodedFrame(row.frameBytes, frame.data());
        // The sum is an int, so without the cast a sequence of 65535 would be compared with 65536
        // instead of the 0 it wraps to.
        EXPECT_EQ(Impl().packetSequence, uint16_t(sequence + 1));
        Bytes packet;
        if (row.mode == voiceGroupPeerToPeer) {
            // Packets for peers wait in the outbox until ProcessPeers sends them, so they can be
            // read at once. Clearing it lets the next peer row expect a single entry again.
            ASSERT_EQ(Impl().peerOutbox.size(), 1u);
            packet = BytesOf(Impl().peerOutbox.front());
            Impl().peerOutbox.clear();
            EXPECT_EQ(packet[1], 3) << "the own slot";
        } else {
            // Packets for the server go straight to the connection and need pumping to arrive. The
            // two server rows use different message types, so neither can be satisfied by the
            // other's packet.
            ASSERT_TRUE(Pump([&] { return !Arrived(row.type).empty(); }));
            const auto a = Arrived(row.type).back();
            // Voice travels on stream 254, apart from the control messages on stream 0.
            EXPECT_EQ(a.stream, 254);
            packet = a.bytes;
        }
        EXPECT_EQ(packet[0], row.type);
        EXPECT_EQ(packet.size(), row.size);
        // The frame count follows the type directly in a server packet, and follows the slot in a
        // peer packet, so it moves from offset 1 to 2.
        EXPECT_EQ(packet[row.mode == voiceGroupPeerToPeer ? 2 : 1], frames);
    }
    // A frame longer than the room left is dropped, not copied past the end.
    Impl().groupMode = voiceGroupPeerToPeer;
    Impl().codecConfig.codecType = voiceCodecSase3200;
    Impl().SizePacket();
    Impl().packetBuffer.assign(81, 0);
    EXPECT_EQ(Impl().packetBuffer.size(), 81u);
    Bytes big(200, 1);
    // 200 bytes against a capacity of 80. Both counters must stay at 0, so that the next frame
    // still starts at the beginning of an empty packet.
    Impl().AddEncodedFrame(200, big.data());
    EXPECT_EQ(Impl().packetBytes, 0u);
    EXPECT_EQ(Impl().packetFrames, 0u);
}

TEST_F(ChatClientTest, StartAudioFailuresAndSettingsKeptForIt)
{
    // Set right after Setup, before any thread: kept, then applied.
    EXPECT_EQ(client.SetVolume(1), -1);
    // DirectSound counts volume in hundredths of a decibel of attenuation: 0 is full level and
    // -10000 is 100 dB down. Positive values would amplify and are refused; both ends of the range
    // are accepted, as the calls after the login show.
    EXPECT_TRUE(reports.Has("Invalid volume 1. range is 0 to -10000", corLevelWarning));
    EXPECT_EQ(client.SetVolume(-10001), -1);
    EXPECT_EQ(client.SetVolume(-5000), 0);
    // Like the volume, this is stored although no capture thread exists yet, and is read back
    // after the login to show that the start of the audio did not reset it.
    EXPECT_EQ(client.SetVoiceActivation(0, 400, 500), 0);
    // Positions and distances are treated differently: nothing is stored for later, and the call
    // fails until the audio thread is there.
    EXPECT_EQ(client.SetPlayerPosition(1, 0, 0, 0), -1);
    EXPECT_TRUE(reports.Has("Audio thread not ready for player update.", corLevelWarning));
    EXPECT_EQ(client.SetDistances(1, 2), -1);
    EXPECT_TRUE(reports.Has("Audio thread not ready for distance settings.", corLevelWarning));
    ASSERT_TRUE(LoggedIn(1, voiceCodecSase3200));
    uint16_t level = 0, cutoff = 0;
    // Starts at 9 so that the 0 read back must have been written by the call.
    uint8_t activated = 9;
    EXPECT_EQ(client.GetVoiceActivation(&level, &cutoff, &activated), 0);
    EXPECT_EQ(level, 400);
    EXPECT_EQ(cutoff, 500);
    EXPECT_EQ(activated, 0);
    EXPECT_EQ(client.SetVolume(0), 0);
    EXPECT_EQ(client.SetVolume(-10000), 0);
    EXPECT_TRUE(reports.Has("Setting volume to -10000", corLevelInfo));
    EXPECT_TRUE(reports.Has("Allocating audio frame buffer: 80", corLevelInfo));
    EXPECT_EQ(Impl().packetBuffer.size(), 81u);
    // The capture codec becomes ready on its own thread, and its event is turned into this report
    // during Process, so it may come after the login has finished.
    ASSERT_TRUE(Pump([&] { return reports.Has("input thread setup.", corLevelInfo); }));
    client.Disconnect();

    // Without the DirectSound object the playback thread cannot start: still
    // logged in, without audio and without the login event.
    client.Setup(0, 0, 0, 0, nullptr, 0, 15);
    client.events.clear();
    ASSERT_TRUE(ConnectBy(1));
    ASSERT_EQ(client.Login(1, 77, 5, "", 5, 0, "", ""), 0);
    // The report is the thing to wait for, because the login event that other tests use never
    // comes in this case.
    ASSERT_TRUE(Pump([&] { return reports.Has("Unable to initialize audio output.", corLevelError); }));
    EXPECT_TRUE(client.IsLoggedIn());
    EXPECT_EQ(client.events, std::vector<std::string>{"connected"});
}

// A group of 4, own slot 2, members known at slots 0 and 3: each on its own
// loopback address, all on one free port.
TEST_F(ChatClientTest, PeersGetTheOutboxAndTheJoinNoticeAndStrangersAreSkipped)
{
    // Binding a socket and reading the port it was given finds a free one; the socket is then
    // released so that the client and the peers can each bind that port on their own loopback
    // address.
    sockaddr_in probe{};
    auto free = vortest::Listen(2, probe);
    ASSERT_TRUE(free);
    const uint16_t port = ntohs(probe.sin_port);
    free.reset();
    auto bound = [&](uint32_t host) { sockaddr_in a{}; return vortest::Listen(2, a, host, port); };
    auto slot0 = bound(0x7F000004), slot3 = bound(0x7F000005), stranger = bound(0x7F000006);
    ASSERT_TRUE(slot0 && slot3 && stranger);
    // SetPeerEndpoint takes the address in host byte order, whereas the peerAddresses table holds
    // network byte order, hence htonl there and not here.
    client.SetPeerEndpoint(0x7F000002, port);
    ASSERT_TRUE(ConnectBy(1));
    ChatClientImpl& c = Impl();
    c.groupSize = 4;
    c.mySlot = 2;
    c.groupMode = voiceGroupPeerToPeer;
    ASSERT_EQ(c.BindPeerSocket(), 0);
    // Slot 1 holds zero, which marks a slot with no known address. Slot 2 is the client's own and
    // has to be passed over although it has one.
    c.peerAddresses = {htonl(0x7F000004), 0, htonl(0x7F000009), htonl(0x7F000005)};
    c.peerOutbox.push_back(Message({25, 2}));
    c.peerOutbox.push_back(Message({24, 2, 0, 0, 0, 0, 0, 0}));
    c.ProcessPeers();
    // Tries up to 2000 times a millisecond apart, so a missing datagram fails after about two
    // seconds. A result of 0 counts only when bytes came with it.
    auto next = [&](netSocket& s, Bytes& out, sockaddr_in* from = nullptr) {
        for (int i = 0; i < 2000; ++i) {
            uint8_t buffer[512];
            uint32_t got = 0;
            sockaddr_in f{};
            if (s.ReceiveFromReported(buffer, sizeof buffer, got, f, false) == 0 && got > 0) {
                out.assign(buffer, buffer + got);
                if (from)
                    *from = f;
                return true;
            }
            usleep(1000);
        }
        return false;
    };
    for (netSocket* s : {slot0.get(), slot3.get()}) {
        Bytes d;
        sockaddr_in from{};
        ASSERT_TRUE(next(*s, d, &from));
        EXPECT_EQ(d, (Bytes{25, 2}));
        // Peers recognise a sender by its address alone, so a datagram sent from any other local
        // address would be dropped as a stranger's.
        EXPECT_EQ(from.sin_addr.s_addr, htonl(0x7F000002)) << "sent from the bound address";
        ASSERT_TRUE(next(*s, d));
        EXPECT_EQ(d[0], 24);
    }
    EXPECT_TRUE(c.peerOutbox.empty());

    // A member removed receives nothing more.
    msgBuffer removed = Message({23, 1, 0, 0, 0, 103, 0, 0, 0, 3});
    // The removal zeroes the slot's address, and the fan-out skips slots without one.
    c.HandleMessage(false, removed);
    c.peerOutbox.push_back(Message({25, 2}));
    c.ProcessPeers();
    Bytes d;
    // Reading slot 0 first proves that the pass did send the message, so the silence at slot 3 is
    // not just a datagram still on its way.
    ASSERT_TRUE(next(*slot0, d));
    EXPECT_EQ(slot3->Wait(1, 200), 0) << "nothing for slot 3";

    // A stranger's datagram is reported and dropped, and a member's behind
    // it handled in the same pass; one naming another slot is dropped.
    client.events.clear();
    sockaddr_in own = netSocket::MakeAddress(0x7F000002, port);
    // Three cases: an address that is not in the table, slot 0's address claiming to be slot 3,
    // and slot 0 speaking for itself. Only the last may raise an event.
    const uint8_t fromStranger[] = {25, 0};
    const uint8_t forged[] = {25, 3};
    const uint8_t honest[] = {25, 0};
    ASSERT_EQ(stranger->SendToReported(fromStranger, 2, own), 0);
    ASSERT_EQ(slot0->SendToReported(forged, 2, own), 0);
    ASSERT_EQ(slot0->SendToReported(honest, 2, own), 0);
    // Gives all three datagrams time to be queued at the socket, because a single pass is expected
    // to deal with them together.
    usleep(50000);
    c.ProcessPeers();
    EXPECT_TRUE(reports.Has("Peer msg from invalid IP: " + std::to_string(int(htonl(0x7F000006))), corLevelWarning));
    EXPECT_EQ(client.events, std::vector<std::string>{"begin 0"});

    // A member who joins while the player records hears of it a second later.
    struct Counter {
        static uint64_t Now(void* self) { return static_cast<Counter*>(self)->ns; }
        uint64_t ns = mvcompat::CounterNanoseconds();
    } counter;
    auto previous = mvcompat::SetCounterSource(&Counter::Now, &counter);
    // Set by hand, with no capture running; it is what makes the client owe a new member a notice.
    // The counter is taken over first, so the one-second delay begins on the test's clock.
    c.recording = 1;
    msgBuffer joined;
    ChatWritePlayerAdded(joined, 1, 103, 3, 0, htonl(0x7F000005), 0, "");
    c.HandleMessage(false, joined);
    EXPECT_TRUE(reports.Has("Tell new player 3 i am talking", corLevelInfo));
    // 0.99 s is short of the delay, and the next step of 0.02 s takes it to 1.01 s, so the test
    // brackets the second from both sides without waiting for it.
    counter.ns += 990'000'000ull;
    c.ProcessPeers();
    EXPECT_EQ(slot3->Wait(1, 200), 0) << "not before a second";
    counter.ns += 20'000'000ull;
    c.ProcessPeers();
    ASSERT_TRUE(next(*slot3, d));
    EXPECT_EQ(d, (Bytes{25, 2}));
    EXPECT_TRUE(c.delayedMessages.empty());
    c.recording = 0;
    mvcompat::SetCounterSource(previous, nullptr);
}

}  // namespace chatclienttest

namespace chatclienttest {

// The 440-Hz sine's share of a window: the fitted sine's level over the
// window's, 1 for a pure sine at any phase.
double SineShare(const std::vector<float>& mono, size_t from, size_t count, double rate)
{
    // s and c correlate the window with a sine and a cosine, and together they catch the tone at
    // any phase. The quarter second used below holds 110 whole periods of 440 Hz, so the two do
    // not disturb each other.
    double s = 0, c = 0, e = 0;
    for (size_t i = from; i < from + count; ++i) {
        const double t = 2 * M_PI * 440.0 * double(i) / rate;
        s += mono[i] * std::sin(t);
        c += mono[i] * std::cos(t);
        e += double(mono[i]) * mono[i];
    }
    const double a = 2 * s / double(count), b = 2 * c / double(count);
    // Twice the mean of each product is an amplitude, and a sine of amplitude A has a level of A
    // over the square root of 2. With a = 0.5 and b = 0 this gives 0.354, the same as the level of
    // a pure half-scale tone, so the share is 1.
    const double fitted = std::sqrt((a * a + b * b) / 2);
    const double level = std::sqrt(e / double(count));
    // Silence has a level of 0; returning 0 avoids the division and counts it as containing no
    // tone.
    return level > 0 ? fitted / level : 0;
}

// The root of the mean square. Neither the window's bounds nor a count of zero is checked, so
// callers must pass a non-empty window inside the vector.
double Level(const std::vector<float>& mono, size_t from, size_t count)
{
    double e = 0;
    for (size_t i = from; i < from + count; ++i)
        e += double(mono[i]) * mono[i];
    return std::sqrt(e / double(count));
}

// Two clients in one process: A speaks a 440-Hz sine captured from a file
// with push-to-talk, B plays it; what the device renders is B's playback.
TEST_F(ChatClientTest, TwoClientsTalkThroughTheServerAndAsPeers)
{
    struct Row {
        const char* what;
        int32_t kind;
        uint8_t mode;
        uint8_t codec;
        bool sine;  // the 3200-bit/s vocoder resynthesises the tone: its level is checked instead
    } rows[] = {
        {"datagrams, server group, Speex", 2, voiceGroupForward, voiceCodecSpeexHigh, true},
        {"datagrams, server group, SC3", 2, voiceGroupForward, voiceCodecSase3200, false},
        {"stream, peer-to-peer group, Speex", 1, voiceGroupPeerToPeer, voiceCodecSpeexHigh, true},
    };
    // Eight seconds of the tone at half scale, 16-bit at 8000 Hz.
    std::vector<int16_t> tone(8000 * 8);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(std::lround(16384.0 * std::sin(2 * M_PI * 440.0 * double(i) / 8000.0)));
    // Replaces the silence that SetUp wrote, before either client opens its capture device.
    ASSERT_TRUE(input.Write(voicetest::Pcm16(tone)));
    client.Disconnect();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A server for each row, so its settings, members and slots start afresh and the first
        // login gets slot 0 again.
        VoiceServer group;
        ASSERT_TRUE(group.Listening());
        group.groupMode = row.mode;
        group.codecType = row.codec;
        // These are the addresses the server tells the members about. They have to match the
        // endpoints given to a and b below, or each would send to the wrong place and reject the
        // other as a stranger.
        group.playerAddresses = {{1, htonl(0x7F000002)}, {2, htonl(0x7F000003)}};
        sockaddr_in probe{};
        auto freePort = vortest::Listen(2, probe);
        ASSERT_TRUE(freePort);
        const uint16_t port = ntohs(probe.sin_port);
        freePort.reset();
        Recorder a, b;
        a.Setup(0, 0, 0, 0, sound.directSound, 0, 15);
        b.Setup(0, 0, 0, 0, sound.directSound, 0, 15);
        a.SetPeerEndpoint(0x7F000002, port);
        b.SetPeerEndpoint(0x7F000003, port);
        const sockaddr_in to = row.kind == 2 ? group.UdpAddress() : group.TcpAddress();
        // Interleaved stereo: two floats for each frame, which is why frame counts are size() / 2
        // throughout.
        std::vector<float> rendered;
        auto start = Clock::now();
        // Both ends and the device, the device rendered at its real pace.
        auto run = [&](const std::function<bool()>& done) {
            const auto until = Clock::now() + std::chrono::milliseconds(kWaitMs);
            while (Clock::now() < until) {
                group.Process();
                a.Process();
                b.Process();
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                // The number of frames real time has reached. A block is rendered only when more
                // than 441 frames, 10 ms, are owed: after one second with 43000 frames rendered,
                // 1100 are fetched. Rendering ahead of the clock would play silence where packets
                // had not arrived yet.
                const auto due = size_t(seconds * 44100.0);
                if (due > rendered.size() / 2 + 441) {
                    const auto block = sound.Render(int(due - rendered.size() / 2));
                    rendered.insert(rendered.end(), block.begin(), block.end());
                }
                if (done())
                    return true;
                usleep(1000);
            }
            return false;
        };
        ASSERT_EQ(a.Connect(row.kind, to), 0);
        ASSERT_EQ(b.Connect(row.kind, to), 0);
        ASSERT_TRUE(run([&] { return a.IsConnected() && b.IsConnected(); }));
        // A is logged in completely before B starts, which fixes the slots: A gets 0 and B gets 1,
        // as the "added" lines below expect.
        ASSERT_EQ(a.Login(1, 1, 0, "", voiceCodecSpeexHigh, 0, "", ""), 0);
        ASSERT_TRUE(run([&] { return a.IsLoggedIn(); }));
        ASSERT_EQ(b.Login(1, 2, 0, "", voiceCodecSpeexHigh, 0, "", ""), 0);
        ASSERT_TRUE(run([&] {
            return b.IsLoggedIn() && !a.Impl()->packetBuffer.empty() && !b.Impl()->packetBuffer.empty() &&
                   b.Saw("added 1 0");
        }));
        if (row.mode == voiceGroupPeerToPeer) {
            // A must know B's address before it speaks, since peer packets go only to slots whose
            // address is known.
            ASSERT_TRUE(run([&] { return a.Saw("added 2 1"); }));
            EXPECT_EQ(a.Impl()->peerAddresses[1], htonl(0x7F000003));
        }
        // Two seconds of push-to-talk.
        const size_t before = rendered.size() / 2;
        ASSERT_EQ(a.StartRecording(), 0);
        const auto spoken = Clock::now();
        // The condition is nothing but elapsed time, so this keeps the clients, the server and the
        // device running while A speaks.
        ASSERT_TRUE(run([&] { return Clock::now() - spoken > std::chrono::milliseconds(2000); }));
        ASSERT_EQ(a.StopRecording(), 0);
        ASSERT_TRUE(run([&] { return b.Saw("end 0 0") || b.Saw("end 0 -0.0176"); }));
        const auto stopped = Clock::now();
        // The result does not matter. Another 600 ms of rendering lets the audio still buffered at
        // B play out before the recording is examined.
        run([&] { return Clock::now() - stopped > std::chrono::milliseconds(600); });
        EXPECT_TRUE(b.Saw("begin 0"));

        // The loudest quarter second B played, against the tone (short, so
        // that a loaded machine's late mix seldom falls inside it).
        std::vector<float> mono(rendered.size() / 2);
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = 0.5f * (rendered[2 * i] + rendered[2 * i + 1]);
        // At least one second after the start must exist, so that the search has whole windows to
        // examine.
        ASSERT_GT(mono.size(), before + 44100);
        size_t best = before;
        double loudest = 0;
        // Windows of 11025 frames, a quarter second, move on by 2205 frames, a twentieth of a
        // second, so they overlap. The loop condition keeps the last one inside the vector.
        for (size_t from = before; from + 11025 <= mono.size(); from += 2205) {
            const double level = Level(mono, from, 11025);
            if (level > loudest) {
                loudest = level;
                best = from;
            }
        }
        // Looks at the 100 ms before A started. The index is unsigned, so the comparison prevents
        // a start near the beginning from wrapping to a huge offset.
        EXPECT_LT(Level(mono, before > 4410 ? before - 4410 : 0, 4410), 0.01) << "silence before A speaks";
        if (row.sine) {
            // Half scale at full volume: a level of 0.5 / sqrt(2).
            EXPECT_NEAR(loudest, 0.5 / std::sqrt(2.0), 0.05);
            // Loudness alone would accept noise or distortion of the right level; this requires
            // the window to be mostly the 440-Hz tone itself.
            EXPECT_GT(SineShare(mono, best, 11025, 44100.0), 0.9);
        } else {
            EXPECT_GT(loudest, 0.02) << "A is heard";
        }
        a.Disconnect();
        b.Disconnect();
    }
}

}  // namespace chatclienttest

namespace chatclienttest {

// The capture thread's events, posted by hand to thread objects that never
// run (the client only pops them); the playback thread's commands run here.
TEST_F(ChatClientTest, CaptureEventsMakeNoticesInEitherGroupKindAndReachTheLocalPlaybackWithLoopback)
{
    struct Counter {
        static uint64_t Now(void* self) { return static_cast<Counter*>(self)->ns; }
        uint64_t ns = mvcompat::CounterNanoseconds();
    } counter;
    auto previous = mvcompat::SetCounterSource(&Counter::Now, &counter);
    ASSERT_TRUE(ConnectBy(1));
    ChatClientImpl& c = Impl();
    c.groupSize = 4;
    c.mySlot = 1;
    c.loggedIn = 1;
    // The objects are handed to the client and stand in its own fields, so its ordinary event
    // handling finds them there. Neither thread is started, which leaves this test in charge of
    // when each queue is emptied.
    c.captureThread = new AudioInThread;
    c.playbackThread = new AudioOutThread;
    ASSERT_EQ(c.playbackThread->Init(2, 4, 0, 0, sound.directSound), 0);
    c.codecConfig.codecType = voiceCodecSase3200;
    c.codecType = voiceCodecSase3200;
    // The command carries the address of the configuration as an integer, so codecConfig must stay
    // in place and unchanged until ProcessCommands has run.
    c.playbackThread->QueueCommand(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&c.codecConfig));
    c.playbackThread->ProcessCommands();
    c.SizePacket();
    // Creating the streams posts an event, and handling it is what allocates the packet buffer, so
    // SizePacket comes first. The result is the 80-byte capacity plus one.
    c.ProcessPlaybackEvents();
    ASSERT_EQ(c.packetBuffer.size(), 81u);

    // A server group: the start and stop go to the server on stream 0 and
    // restart the keep-alive's count; the start sequence counts from 1.
    c.groupMode = voiceGroupForward;
    // Moving the counter before the event makes a restart visible: the timer's start can equal the
    // present count only if the event restarted it.
    counter.ns += 3'000'000'000ull;
    c.captureThread->PostResult(AudioInThread::EventStarted, 0);
    c.ProcessCaptureEvents();
    EXPECT_EQ(uint64_t(c.keepAliveTimer.GetStartCount()), counter.ns);
    EXPECT_TRUE(c.recording);
    counter.ns += 3'000'000'000ull;
    Bytes frame(8, 0x5A);
    // Ten frames of 8 bytes complete one voice packet, sent after the counter has moved on again,
    // so the unequal comparison below shows that voice does not restart the timer.
    for (int i = 0; i < 10; ++i)
        c.AddEncodedFrame(8, frame.data());
    EXPECT_NE(uint64_t(c.keepAliveTimer.GetStartCount()), counter.ns) << "voice packets leave it";
    c.captureThread->PostResult(AudioInThread::EventStopped, 0);
    c.ProcessCaptureEvents();
    EXPECT_EQ(uint64_t(c.keepAliveTimer.GetStartCount()), counter.ns);
    EXPECT_TRUE(c.recording) << "kept until StopRecording";
    ASSERT_TRUE(Pump([&] { return !Arrived(chatStopTalkingToServer).empty(); }));
    // The stop was sent after the start on the same stream, so waiting for the stop covers both.
    // at(0) throws if a message is absent instead of reading past the end.
    EXPECT_EQ(Arrived(chatStartTalkingToServer).at(0).bytes, (Bytes{13, 1, 1, 0}));
    EXPECT_EQ(Arrived(chatStartTalkingToServer).at(0).stream, 0);
    EXPECT_EQ(Arrived(chatVoiceToServer).at(0).bytes.size(), 84u);
    EXPECT_EQ(Arrived(chatVoiceToServer).at(0).bytes[2], 0) << "the first packet's sequence";
    EXPECT_EQ(Arrived(chatStopTalkingToServer).at(0).bytes, (Bytes{12, 1}));
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "begin 1", "end 1 -0.0176"}));

    // A peer-to-peer group: both notices go to the outbox.
    c.groupMode = voiceGroupPeerToPeer;
    // Both events are posted before the client looks, so one call has to empty the queue and keep
    // the order in which they were posted.
    c.captureThread->PostResult(AudioInThread::EventStarted, 0);
    c.captureThread->PostResult(AudioInThread::EventStopped, 0);
    c.ProcessCaptureEvents();
    ASSERT_EQ(c.peerOutbox.size(), 2u);
    EXPECT_EQ(BytesOf(c.peerOutbox.front()), (Bytes{25, 1}));
    // Type, slot, a four-byte talk time and a two-byte sequence, the last two left at zero for
    // peers.
    EXPECT_EQ(BytesOf(c.peerOutbox.back()), (Bytes{24, 1, 0, 0, 0, 0, 0, 0}));
    c.peerOutbox.clear();
    EXPECT_EQ(c.startSequence, 1) << "peers count no starts";

    // Loopback: the own start reaches the playback thread, every packet is
    // queued there as a peer's, and the own stop ends it.
    client.SetLoopback(1);
    c.captureThread->PostResult(AudioInThread::EventStarted, 0);
    c.ProcessCaptureEvents();
    // The client only queues the start for playback. As no thread is running, the slot counts as
    // speaking only after this call.
    c.playbackThread->ProcessCommands();
    EXPECT_TRUE(client.IsPlayerSpeaking(1));
    // Read before the frames are added, because a finished packet carries the old value and the
    // counter then moves on.
    const uint16_t sequence = c.packetSequence;
    for (int i = 0; i < 10; ++i)
        c.AddEncodedFrame(8, frame.data());
    // Mixing is the step at which the queued packet reaches the player's stream; until then
    // LastSequence would not show it.
    c.playbackThread->Mix();
    ASSERT_NE(c.playbackThread->PlayerStream(1), nullptr);
    EXPECT_EQ(c.playbackThread->PlayerStream(1)->LastSequence(), sequence);
    c.captureThread->PostResult(AudioInThread::EventStopped, 0);
    c.ProcessCaptureEvents();
    c.playbackThread->ProcessCommands();
    EXPECT_FALSE(client.IsPlayerSpeaking(1));
    client.SetLoopback(0);
    c.peerOutbox.clear();

    // The codec's readiness, a failed one, and an id the client does not know.
    reports.Clear();
    c.captureThread->PostResult(AudioInThread::EventCodecReady, AudioInThread::kCodecFailed);
    // The failure is processed and checked by itself. Posted together with the success that
    // follows, its silence could not be told apart.
    c.ProcessCaptureEvents();
    EXPECT_FALSE(reports.Has("input thread setup."));
    c.captureThread->PostResult(AudioInThread::EventCodecReady, 0);
    c.captureThread->PostResult(9, 0);
    c.ProcessCaptureEvents();
    EXPECT_TRUE(reports.Has("input thread setup.", corLevelInfo));
    EXPECT_TRUE(reports.Has("Uknown result: 9", corLevelInfo));

    // Voice effects act only with the SASE 3200 codec.
    client.SetRobot(0.75f);
    EXPECT_EQ(c.robot, 0.75f);
    // Changing the codec by hand leaves the robot value as it was and makes the whisper call that
    // follows have no effect.
    c.codecType = voiceCodecSpeexLow;
    client.SetWhisper(0.5f);
    EXPECT_EQ(c.whisper, 0.0f);

    // A reconnect resets neither the start nor the packet sequence.
    const uint16_t packets = c.packetSequence;
    client.Disconnect();
    EXPECT_EQ(c.captureThread, nullptr);
    ASSERT_TRUE(ConnectBy(1));
    // Back to a server group, because peer-to-peer starts do not advance the sequence. One start
    // has been counted so far, so this one is 2.
    c.groupMode = voiceGroupForward;
    c.captureThread = new AudioInThread;
    c.captureThread->PostResult(AudioInThread::EventStarted, 0);
    c.ProcessCaptureEvents();
    EXPECT_EQ(c.startSequence, 2);
    EXPECT_EQ(c.packetSequence, packets);
    // The newest member's start.
    auto newStart = [&]() -> Bytes {
        // The server may still hold the earlier session as its first member, whose start has
        // sequence 1. The newest member is the last, so this looks there rather than using
        // Arrived.
        VoiceServer::Member* m = server.Members() ? server.MemberAt(server.Members() - 1) : nullptr;
        if (m)
            for (const auto& a : m->arrivals)
                if (a.bytes[0] == chatStartTalkingToServer)
                    return a.bytes;
        return {};
    };
    ASSERT_TRUE(Pump([&] { return newStart() == Bytes{13, 1, 2, 0}; }))
        << "the kept slot, start sequence 2";
    mvcompat::SetCounterSource(previous, nullptr);
}

// A receive error on the peer socket rebinds it once in the pass; a bind
// that fails ends the pass instead of looping, and the next pass tries again.
TEST_F(ChatClientTest, APeerSocketThatFailsIsBoundAgainOncePerPass)
{
    ChatClientImpl& c = Impl();
    c.groupSize = 2;
    c.mySlot = 0;
    c.groupMode = voiceGroupPeerToPeer;
    c.peerAddresses.assign(2, 0);
    sockaddr_in probe{};
    auto freePort = vortest::Listen(2, probe);
    ASSERT_TRUE(freePort);
    const uint16_t port = ntohs(probe.sin_port);
    freePort.reset();
    // 192.0.2.1 (kept for documentation) is no address of this machine.
    client.SetPeerEndpoint(0xC0000201, port);
    // A failed bind still leaves a socket object behind, an invalid one. That is how the next pass
    // can see that there is something to bind again.
    EXPECT_EQ(c.BindPeerSocket(), -1);
    ASSERT_NE(c.peerSocket, nullptr);
    EXPECT_FALSE(c.peerSocket->IsValid());
    // That each pass returns at all shows the retry does not loop, and clearing the reports first
    // shows that every pass makes an attempt of its own.
    for (int pass = 0; pass < 3; ++pass) {
        reports.Clear();
        c.ProcessPeers();
        EXPECT_TRUE(reports.Has("Unable to bind for peer connection.", corLevelError)) << pass;
    }
    client.SetPeerEndpoint(0x7F000002, port);
    c.ProcessPeers();
    ASSERT_TRUE(c.peerSocket->IsValid()) << "bound again";

    // A socket whose receive fails (its handle made a file's): reported,
    // bound again in the same pass, and the pass goes on with it.
    const int devnull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devnull, 0);
    // dup2 puts the file under the descriptor number the socket object holds, so the object looks
    // valid while a receive on it fails. The duplicate stays open when devnull is closed.
    ASSERT_GE(dup2(devnull, c.peerSocket->GetHandle()), 0);
    close(devnull);
    reports.Clear();
    c.ProcessPeers();
    EXPECT_TRUE(reports.Has("ProcessPeers failed.", corLevelWarning));
    ASSERT_TRUE(c.peerSocket->IsValid());
    // The peer table stores addresses without ports, so this member is recognised whichever port
    // it sends from.
    auto member = vortest::Listen(2, probe, 0x7F000003);
    ASSERT_TRUE(member);
    const uint8_t start[] = {25, 1};
    // Entered before the datagram is read, since a sender that is not in the table is dropped as a
    // stranger.
    c.peerAddresses[1] = htonl(0x7F000003);
    ASSERT_EQ(member->SendToReported(start, 2, netSocket::MakeAddress(0x7F000002, port)), 0);
    // ProcessPeers is called from the condition itself, so the peer socket is read in every round
    // although this client never connected to the server.
    ASSERT_TRUE(Pump([&] { c.ProcessPeers(); return client.Saw("begin 1"); }));
}

}  // namespace chatclienttest

namespace chatclienttest {

// The order of the fan-out: message by message, each to every known slot
// (two slots at one receiver's address show it: slot by slot would
// interleave the messages).
TEST_F(ChatClientTest, TheFanOutSendsEachMessageToEveryKnownSlotBeforeTheNext)
{
    sockaddr_in probe{};
    auto freePort = vortest::Listen(2, probe);
    ASSERT_TRUE(freePort);
    const uint16_t port = ntohs(probe.sin_port);
    freePort.reset();
    sockaddr_in bound{};
    auto receiver = vortest::Listen(2, bound, 0x7F000004, port);
    ASSERT_TRUE(receiver);
    client.SetPeerEndpoint(0x7F000002, port);
    ChatClientImpl& c = Impl();
    c.groupSize = 4;
    c.mySlot = 2;
    c.groupMode = voiceGroupPeerToPeer;
    ASSERT_EQ(c.BindPeerSocket(), 0);
    // Slots 0 and 3 share the receiver's address, so four datagrams arrive at one socket in
    // sending order. Message by message gives 25, 25, 24, 24; slot by slot would give 25, 24, 25,
    // 24.
    c.peerAddresses = {htonl(0x7F000004), 0, htonl(0x7F000009), htonl(0x7F000004)};
    c.peerOutbox.push_back(Message({25, 2}));
    c.peerOutbox.push_back(Message({24, 2, 0, 0, 0, 0, 0, 0}));
    c.ProcessPeers();
    std::vector<uint8_t> types;
    // Stops at the fourth datagram or after 2000 tries. Any further copy is left in the socket for
    // the final wait to find.
    for (int tries = 0; tries < 2000 && types.size() < 4; ++tries) {
        uint8_t buffer[64];
        uint32_t got = 0;
        sockaddr_in from{};
        if (receiver->ReceiveFromReported(buffer, sizeof buffer, got, from, false) == 0 && got > 0)
            types.push_back(buffer[0]);
        else
            usleep(1000);
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{25, 25, 24, 24}));
    EXPECT_EQ(receiver->Wait(1, 100), 0) << "two copies of each, no more";
}

}  // namespace chatclienttest
