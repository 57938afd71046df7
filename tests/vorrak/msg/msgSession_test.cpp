/*
 * Drives the message session over a pipe that a test controls, so that connecting, losing the
 * connection, sending and receiving happen when the test says so. A test changes the pipe, calls
 * Process or Route on the session, and reads from Seen what the router handed to Record. Process
 * moves the connection and its traffic on; messages made on the way wait in a queue until
 * Process(true) or Route hands them out. Two further tests use the light session alone, to check
 * its send queue and its deferred close.
 */
#include "support/vorrak_support.h"
#include "vorrak/msg/msgMessage.h"
#include "vorrak/msg/msgRouter.h"
#include "vorrak/msg/msgSession.h"
#include "vorrak/net/netSessionLight.h"

#include <gtest/gtest.h>

using vortest::Bytes;
using vortest::PipeConnection;
using vortest::ReportLog;

namespace {

// What the handler saw, in call order. A connected message adds two values and message 13 adds
// one, so types and values do not line up by index. Record returns the answer, which a test sets
// to -1 to play a failing handler.
struct Seen {
    std::vector<int> types;
    std::vector<uint32_t> values;
    int answer = 0;
};

int Record(msgMessage* m, void* context)
{
    auto* seen = static_cast<Seen*>(context);
    seen->types.push_back(m->type);
    // The type must match before the cast, since Record serves several message classes under one
    // signature.
    if (m->type == AuthSessionMessage13::kType)
        seen->values.push_back(static_cast<AuthSessionMessage13*>(m)->first);
    if (m->type == msgSessionConnectedMessage::kType) {
        auto* c = static_cast<msgSessionConnectedMessage*>(m);
        seen->values.push_back(c->address);
        seen->values.push_back(c->port);
    }
    return seen->answer;
}

// Members are destroyed in reverse order, so the session goes first, while the router and the Seen
// record it reports to still exist. The pipe and the light session are handed over as raw pointers
// and are not deleted here.
struct Fixture {
    explicit Fixture(bool connected)
    {
        pipe = new PipeConnection(65531);
        // Set before the session is built, since the state it starts in depends on it: open when
        // connected, otherwise ready for Open.
        pipe->connected = connected;
        pipe->remote.sin_family = AF_INET;
        pipe->remote.sin_port = htons(7000);
        pipe->remote.sin_addr.s_addr = htonl(0x0A000005);
        router.Register<msgSessionConnectedMessage>(&Record, &seen);
        router.Register<msgSessionFailedMessage>(&Record, &seen);
        router.Register<msgSessionLostMessage>(&Record, &seen);
        router.Register<AuthSessionMessage13>(&Record, &seen);
        light = new netSessionLight(pipe);
        session = std::make_unique<msgSession>(&router, light, pipe, 3);
    }
    PipeConnection* pipe;
    netSessionLight* light;
    msgRouter router;
    Seen seen;
    std::unique_ptr<msgSession> session;
};

TEST(MsgSession, AConnectedConnectionReportsAtTheFirstRouting)
{
    Fixture f(true);
    // Already open, yet the connected message waits in the queue until Route runs.
    EXPECT_EQ(f.session->GetState(), msgSession::StateOpen);
    EXPECT_TRUE(f.seen.types.empty());
    f.session->Route();
    ASSERT_EQ(f.seen.types, (std::vector<int>{254}));
    EXPECT_EQ(f.seen.values, (std::vector<uint32_t>{htonl(0x0A000005), 7000})) << "address as it came, port in host order";
    ReportLog reports;
    EXPECT_EQ(f.session->Open(f.pipe->remote), -1) << "nothing left to open";
    EXPECT_TRUE(reports.HasAt(corLevelWarning, "Session not available to open"));
}

TEST(MsgSession, ConnectingThenOpenThenLost)
{
    Fixture f(false);
    ReportLog reports;
    EXPECT_EQ(f.session->Open(f.pipe->remote), 0);
    EXPECT_EQ(f.session->GetState(), msgSession::StateConnecting);
    EXPECT_EQ(f.session->Open(f.pipe->remote), -1);
    EXPECT_TRUE(reports.Has("Session not available to open"));
    f.pipe->connected = true;
    EXPECT_EQ(f.session->Process(true), 0);
    EXPECT_EQ(f.session->GetState(), msgSession::StateOpen);
    f.pipe->connected = false;
    // The loss makes Process fail, but the lost message is still routed in that same pass: 252 is
    // seen below without a further Route call.
    EXPECT_EQ(f.session->Process(true), -1);
    EXPECT_EQ(f.session->GetState(), msgSession::StateClosed);
    EXPECT_EQ(f.seen.types, (std::vector<int>{254, 252}));
}

TEST(MsgSession, AFailedOpenPostsTheFailure)
{
    Fixture refused(false);
    refused.pipe->openResult = false;
    // Open answers 0 even though the pipe refuses. The failure shows in the closed state at once
    // and in message 253 at the next routing.
    EXPECT_EQ(refused.session->Open(refused.pipe->remote), 0);
    EXPECT_EQ(refused.session->GetState(), msgSession::StateClosed);
    refused.session->Route();
    EXPECT_EQ(refused.seen.types, (std::vector<int>{253}));
}

TEST(MsgSession, ReceivedMessagesAreCreatedRoutedAndReported)
{
    Fixture f(true);
    ReportLog reports;
    f.pipe->inbox.push_back({99, 1, 2});                     // no creator
    f.pipe->inbox.push_back({13, 7, 0, 0, 0, 8, 0, 0, 0});   // routed
    f.pipe->inbox.push_back({13, 9, 0, 0, 0});               // short body, still delivered
    // Neither an unknown type nor a short body fails the pass: 99 is dropped with a warning, and
    // the five-byte message goes on with its first word of 9.
    EXPECT_EQ(f.session->Process(false), 0);
    EXPECT_TRUE(reports.HasAt(corLevelWarning, "Unknown msg type: 99"));
    EXPECT_TRUE(f.seen.types.empty()) << "route false keeps them queued";
    // The connected message and the two messages 13 now get -1 from Record, which makes the three
    // error reports counted below.
    f.seen.answer = -1;
    f.session->Route();
    EXPECT_EQ(f.seen.types, (std::vector<int>{254, 13, 13}));
    EXPECT_EQ(f.seen.values, (std::vector<uint32_t>{htonl(0x0A000005), 7000, 7, 9}));
    EXPECT_EQ(std::count(reports.messages.begin(), reports.messages.end(), "Error routing session message."), 3)
        << "each failing handler is reported and the next still runs";
}

TEST(MsgSession, SendGoesThroughTheLightSessionUnframed)
{
    Fixture f(true);
    AuthSessionRequest request;
    request.first = 1;
    request.second = 2;
    EXPECT_EQ(request.Send(*f.session, 0), 0);
    f.session->Process(true);
    ASSERT_EQ(f.pipe->sent.size(), 1u);
    // The type byte and two words are all there is, nine bytes without a session header in front.
    EXPECT_EQ(f.pipe->sent[0], (Bytes{7, 1, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(NetSessionLight, DeferredCloseDrainsTheQueueFirst)
{
    auto* pipe = new PipeConnection(65531);
    std::deque<Bytes> sent;
    // Collected in a deque of the test's own, so the bytes can be checked after the close without
    // going through the pipe.
    pipe->mirror = &sent;
    netSessionLight light(pipe);
    for (uint8_t i = 1; i <= 3; ++i) {
        msgBuffer b = vortest::BufferOf({i});
        EXPECT_EQ(light.Send(b, 0), 0);
        EXPECT_EQ(b.GetLength(), 0u) << "the bytes are taken";
    }
    // With three messages queued, the session stays open but refuses new ones; the next Process
    // sends the queue and then closes.
    light.Close(false);
    ReportLog reports;
    msgBuffer late = vortest::BufferOf({4});
    light.Send(late, 0);
    EXPECT_TRUE(reports.HasAt(corLevelWarning, "Attempting to send over a session that isn't open."));
    EXPECT_EQ(late.GetLength(), 1u) << "the caller keeps refused bytes";
    EXPECT_TRUE(light.IsOpen());
    EXPECT_TRUE(light.Process());
    EXPECT_FALSE(light.IsOpen());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], Bytes{3});
}

// Turns away its first Send as a busy connection would, leaving the message untouched, and passes
// later ones to the base.
struct BlockingPipe : PipeConnection {
    BlockingPipe() : PipeConnection(65531) {}
    bool Send(msgBuffer& message, int32_t& status) override
    {
        if (blocks > 0) {
            --blocks;
            status = netSendWouldBlock;
            return false;
        }
        return PipeConnection::Send(message, status);
    }
    int blocks = 1;
};

TEST(NetSessionLight, AMessageWaitsWhileTheConnectionWouldBlock)
{
    auto* pipe = new BlockingPipe;
    netSessionLight light(pipe);
    msgBuffer b = vortest::BufferOf({1, 2});
    light.Send(b, 0);
    // Being blocked is no failure: the pass returns true and the message keeps its place for the
    // next one.
    EXPECT_TRUE(light.Process());
    EXPECT_EQ(light.QueuedCount(), 1u) << "kept until the connection takes it";
    EXPECT_TRUE(pipe->sent.empty());
    EXPECT_TRUE(light.Process());
    EXPECT_EQ(light.QueuedCount(), 0u);
    ASSERT_EQ(pipe->sent.size(), 1u);
    EXPECT_EQ(pipe->sent[0], (Bytes{1, 2}));
}

TEST(MsgSession, OverTheReliableSession)
{
    auto* pipe = new PipeConnection(992);
    msgRouter router;
    Seen seen;
    router.Register<AuthSessionMessage13>(&Record, &seen);
    router.Register<msgSessionConnectedMessage>(&Record, &seen);
    msgSession session(pipe, &router, 9);
    EXPECT_EQ(session.GetState(), msgSession::StateOpen);
    EXPECT_EQ(session.GetSessionNumber(), 9u);
    // A session packet on the sequential channel carrying message 13.
    Bytes packet(16, 0);
    // Sequence 1, low byte first, is the first number expected. The zeros left at bytes 12 and 13
    // mean channel 0 and no flags.
    packet[0] = 1;
    const Bytes body = {13, 5, 0, 0, 0, 6, 0, 0, 0};
    packet.insert(packet.end(), body.begin(), body.end());
    pipe->inbox.push_back(packet);
    EXPECT_EQ(session.Process(true), 0);
    EXPECT_EQ(seen.types, (std::vector<int>{254, 13}));
    EXPECT_EQ(seen.values.back(), 5u);
}

}  // namespace
