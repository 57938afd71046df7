/*
 * Drives netTcpConnection against three kinds of far side: a raw accepted socket that the test
 * writes to byte by byte, a second netTcpConnection, and a socket subclass with scripted send
 * results. No test here starts a thread, so a connection is stepped by calling Process, Send or
 * Receive, and RunUntil repeats such calls until a condition holds. Tests with a raw far side
 * first bring the client to the state they need and only then write frames. A ReportLog is created
 * ahead of the call whose report it has to catch.
 */
#include "support/vorrak_login_server.h"
#include "support/vorrak_support.h"
#include "vorrak/net/netSocket.h"
#include "vorrak/net/netTcpConnection.h"

#include <gtest/gtest.h>

#include <functional>

using vortest::Bytes;
using vortest::ReportLog;

namespace {

// Calls step before each sleep, so a condition that already holds costs no time. With the default
// 3000 passes of 500 us it gives up after at least 1.5 s; a step that returns false is simply
// tried again.
bool RunUntil(const std::function<bool()>& step, int passes = 3000)
{
    for (int i = 0; i < passes; ++i) {
        if (step())
            return true;
        usleep(500);
    }
    return false;
}

// The exchanger must be in place before the first Process that negotiates, or that call fails. A
// connecting side passes withPrime false because it gets prime and generator in the far side's key
// frame; the accepting side needs its own, here 23 29 and 5.
netTcpConnection* Keyed(netTcpConnection* c, bool withPrime)
{
    auto* exchanger = new netNullKeyExchanger;
    if (withPrime) {
        const uint8_t prime[] = {23, 29}, generator[] = {5};
        exchanger->SetPrimeAndGenerator(prime, 2, generator, 1);
    }
    c->SetKeyExchanger(exchanger, true);
    c->SetEncryptor(new netPassThroughEncryptor, true);
    return c;
}

// A connecting connection and the raw accepted socket of its far side.
struct RawPeer {
    // Returns true once the far side is accepted, which says nothing about the negotiation; tests
    // go on calling Process until the state they need. Keys and the skip flag are set before
    // Connect, so they hold from the first step.
    bool Start(bool skip = false)
    {
        listener = vortest::Listen(1, address);
        if (!listener)
            return false;
        Keyed(&client, false);
        client.SetSkipNegotiation(skip);
        if (!client.Connect(address))
            return false;
        return RunUntil([&] {
            client.Process();
            const int handle = listener->Accept(nullptr);
            // A negative handle means no connection is waiting yet, and the next pass asks again.
            if (handle >= 0) {
                peer = std::make_unique<netSocket>(handle);
                peer->SetNonBlocking(true);
            }
            return peer != nullptr;
        });
    }
    // Writes the payload size as four little-endian bytes that don't count themselves: 23 bytes of
    // payload go out behind 17 00 00 00. Needs the peer that Start creates.
    void SendFrame(const Bytes& payload)
    {
        Bytes frame;
        const uint32_t n = uint32_t(payload.size());
        for (int i = 0; i < 4; ++i)
            frame.push_back(uint8_t(n >> (8 * i)));
        frame.insert(frame.end(), payload.begin(), payload.end());
        peer->SendAll(frame.data(), uint32_t(frame.size()));
    }
    sockaddr_in address{};
    std::unique_ptr<netSocket> listener, peer;
    netTcpConnection client;
};

// Builds a key payload: three little-endian lengths (public key, prime, generator), then filler up
// to total. With p = 8, r = 1, g = 2 the data needs 12 + 8 + 1 + 2 = 23 bytes. A total below 12
// would cut into the lengths.
Bytes KeyFrame(uint32_t p, uint32_t r, uint32_t g, size_t total)
{
    Bytes f;
    for (uint32_t v : {p, r, g})
        for (int i = 0; i < 4; ++i)
            f.push_back(uint8_t(v >> (8 * i)));
    f.resize(total, 7);
    return f;
}

// A 16-byte payload leaves 4 bytes after the lengths. 1 + 1 + 2 fills them and passes, while 2 + 1
// + 1 also sums to 4 and is still refused, so a fitting sum is not enough. The 15-byte row fits
// its lengths exactly but is too short as a whole. In the wrapping rows, 0xFFFFFFF8 + 12 would
// come out as 4 in 32 bits and look small.
TEST(NetTcpConnection, KeyFrameLowerLimits)
{
    struct Case {
        uint32_t p, r, g;
        size_t length;
        const char* report;  // null: accepted
    } cases[] = {
        {1, 1, 2, 16, nullptr},
        {2, 1, 1, 16, "bad public key received during negotiation with "},
        {1, 1, 1, 15, "invalid packet received during negotiation with "},
        {1, 3, 1, 16, "bad prime received during negotiation with "},
        {1, 1, 3, 16, "bad generator received during negotiation with "},
        // Lengths that wrap in 32 bits must not pass.
        {0xFFFFFFF8u, 1, 1, 16, "bad public key received during negotiation with "},
        {1, 0xFFFFFFFCu, 7, 16, "bad prime received during negotiation with "},
        {1, 1, 0xFFFFFFF2u, 16, "bad generator received during negotiation with "},
    };
    for (const Case& c : cases) {
        ReportLog reports;
        RawPeer raw;
        ASSERT_TRUE(raw.Start());
        // The loop after the send takes leaving StateWaitingForKey as the verdict, so it would end
        // at once if the client had not got that far before the frame goes out.
        ASSERT_TRUE(RunUntil([&] { return raw.client.Process() && raw.client.GetState() == 4; }));
        raw.SendFrame(KeyFrame(c.p, c.r, c.g, c.length));
        ASSERT_TRUE(RunUntil([&] {
            raw.client.Process();
            return raw.client.GetState() != netTcpConnection::StateWaitingForKey;
        }));
        if (!c.report) {
            // A lower bound, since the client may already have gone past StateKeyReceived within
            // the same Process.
            EXPECT_GE(raw.client.GetState(), netTcpConnection::StateKeyReceived) << c.p << " " << c.r << " " << c.g;
            EXPECT_TRUE(reports.messages.empty());
            continue;
        }
        EXPECT_EQ(raw.client.GetState(), netTcpConnection::StateClosed) << c.p << " " << c.r << " " << c.g;
        const std::string expected = c.report + netSocket::FormatAddress(raw.address);
        EXPECT_TRUE(reports.Has(expected)) << expected;
    }
}

TEST(NetTcpConnection, NegotiatesAndCarriesFramesWithEveryPrefixSize)
{
    for (uint32_t prefix : {4u, 2u, 1u}) {
        sockaddr_in address{};
        auto listener = vortest::Listen(1, address);
        ASSERT_TRUE(listener);
        netTcpConnection connecting;
        Keyed(&connecting, false);
        // Both ends must be given the same pair of arguments, or they would disagree on how a
        // frame begins.
        connecting.SetLengthPrefix(prefix, prefix == 2);
        ASSERT_TRUE(connecting.Connect(address));
        std::unique_ptr<netTcpConnection> accepting;
        ASSERT_TRUE(RunUntil([&] {
            connecting.Process();
            if (!accepting) {
                const int handle = listener->Accept(nullptr);
                if (handle >= 0) {
                    auto* s = new netSocket(handle);
                    s->SetNonBlocking(true);
                    accepting = std::make_unique<netTcpConnection>(s);
                    // Set up before the first Process of this connection, which comes on the next
                    // pass through the else branch.
                    Keyed(accepting.get(), true);
                    accepting->SetLengthPrefix(prefix, prefix == 2);
                }
            } else {
                accepting->Process();
            }
            return connecting.IsConnected() && accepting && accepting->IsConnected();
        })) << prefix;
        msgBuffer message = vortest::BufferOf({1, 2, 3, 4, 5});
        // Starts at -1 so that the 0 checked below must have been written by Send.
        int32_t status = -1;
        ASSERT_TRUE(connecting.Send(message, status));
        EXPECT_EQ(status, 0);
        msgBuffer got;
        ASSERT_TRUE(RunUntil([&] { return accepting->Receive(got); }));
        EXPECT_EQ(vortest::BytesOf(got), (Bytes{1, 2, 3, 4, 5}));
        // 65535 - 4, expected unchanged for the prefixes of 2 and 1 bytes as well.
        EXPECT_EQ(connecting.GetMaxPacketSize(), 65531u);
    }
}

TEST(NetTcpConnection, SkippedNegotiationAndItsRefusals)
{
    RawPeer raw;
    ASSERT_TRUE(raw.Start(true));
    ASSERT_TRUE(RunUntil([&] { return raw.client.Process() && raw.client.IsConnected(); }))
        << "connected without a key exchange";

    ReportLog reports;
    // Neither connected nor given an exchanger or encryptor, so the first Process has to fail with
    // the warning.
    netTcpConnection bare(new netSocket);
    EXPECT_FALSE(bare.Process());
    EXPECT_TRUE(reports.HasAt(corLevelWarning, "Attempting to negotiation without a key exchanger or encryptor"));

    std::unique_ptr<netSocket> x, y;
    ASSERT_TRUE(vortest::ConnectedPair(x, y));
    // release gives up the test's pointer, so x does not delete the socket as well. y stays open
    // as the far end until the test returns.
    netTcpConnection skipping(x.release());
    Keyed(&skipping, false);
    skipping.SetSkipNegotiation(true);
    EXPECT_TRUE(skipping.Process());
    EXPECT_TRUE(skipping.IsConnected());
}

TEST(NetTcpConnection, SendBeforeTheConfirmationQueuesNothing)
{
    RawPeer raw;
    ASSERT_TRUE(raw.Start());
    ASSERT_TRUE(RunUntil([&] { return raw.client.Process() && raw.client.GetState() == 4; }));
    Bytes key = KeyFrame(8, 1, 2, 23);
    // Overwrites the 8 filler bytes of the public key, which starts right behind the 12 bytes of
    // lengths; the last 3 bytes stay 7 as prime and generator.
    memcpy(&key[12], "ZANOVI47", 8);
    raw.SendFrame(key);
    ASSERT_TRUE(RunUntil([&] {
        raw.client.Process();
        return raw.client.GetState() == netTcpConnection::StateKeyReplySent;
    }));
    msgBuffer message = vortest::BufferOf({9});
    int32_t status = 0;
    EXPECT_FALSE(raw.client.Send(message, status));
    // A refused message must leave nothing behind that could go out later, ahead of the finished
    // negotiation.
    EXPECT_EQ(raw.client.PendingOutput(), 0u);
    // The confirmation, split over two segments, is taken once whole.
    const uint8_t first[] = {6, 0, 0, 0, 'E', 'N', 'C'};
    raw.peer->SendAll(first, sizeof first);
    // Nothing is supposed to change here, so there is no condition to wait for; 20 passes give the
    // 7 of 10 bytes time to arrive and be wrongly accepted.
    for (int i = 0; i < 20; ++i) {
        raw.client.Process();
        usleep(200);
    }
    EXPECT_EQ(raw.client.GetState(), netTcpConnection::StateKeyReplySent);
    raw.peer->SendAll(" OK", 3);
    ASSERT_TRUE(RunUntil([&] { return raw.client.Process() && raw.client.IsConnected(); }));
}

TEST(NetTcpConnection, NegotiationTimesOutOnItsClock)
{
    // Created before the connection so that the negotiation starts on the fake time. The two steps
    // reach 59.9 s and 60.1 s, which puts the limit between them. RunUntil counts passes and is
    // not affected.
    vortest::FakeClock clock;
    ReportLog reports;
    RawPeer raw;
    ASSERT_TRUE(raw.Start());
    ASSERT_TRUE(RunUntil([&] { return raw.client.Process() && raw.client.GetState() == 4; }));
    clock.AdvanceSeconds(59.9);
    EXPECT_TRUE(raw.client.Process());
    clock.AdvanceSeconds(0.2);
    EXPECT_FALSE(raw.client.Process());
    EXPECT_TRUE(reports.HasAt(corLevelWarning, "Negotiation timed out."));
}

// A socket that answers every send with a scripted status and records the chunk sizes.
class ScriptedSocket : public netSocket {
public:
    ScriptedSocket() { Create(2); }
    // While blocks lasts, takes nothing and reports status 2; afterwards takes the whole chunk
    // with status 0. The return value is 0 in both cases, so the caller has to look at status.
    int Send(const void*, uint32_t n, uint32_t& sent, int32_t& status) override
    {
        offered.push_back(n);
        const bool block = blocks > 0;
        if (block)
            --blocks;
        sent = block ? 0 : n;
        status = block ? 2 : 0;
        return 0;
    }
    std::vector<uint32_t> offered;
    int blocks = 1 << 30;
};

TEST(NetTcpConnection, WouldBlockHalvesTheChunkDownTo128)
{
    // The raw pointer is kept to read the offered sizes and is valid only while the connection has
    // the socket.
    auto* socket = new ScriptedSocket;
    netTcpConnection c(socket);
    Keyed(&c, true);
    c.SetSkipNegotiation(true);
    ASSERT_TRUE(c.Process());
    ASSERT_TRUE(c.IsConnected());
    // The 4-byte prefix brings the message to 100000 bytes. Each would-block halves the chunk,
    // rounding down (65535, 32767, ...), and 255 / 2 = 127 is raised to 128, where Send gives up.
    // It still returns true, because the message is queued.
    msgBuffer message = vortest::BufferOf(Bytes(100000 - 4, 1));
    int32_t status = 0;
    EXPECT_TRUE(c.Send(message, status));
    EXPECT_EQ(status, 2);
    EXPECT_EQ(socket->offered,
              (std::vector<uint32_t>{65535, 32767, 16383, 8191, 4095, 2047, 1023, 511, 255, 128}));
    EXPECT_EQ(c.PendingOutput(), 100000u);

    // Two more would-blocks, then the socket takes whole chunks: the limit goes back up.
    socket->offered.clear();
    socket->blocks = 2;
    // An empty message adds nothing and only pushes out the queue. 65535 and 32767 are blocked,
    // 16383 is taken, the next chunk is full size again, and 100000 - 16383 - 65535 = 18082
    // remain.
    msgBuffer empty;
    EXPECT_TRUE(c.Send(empty, status));
    EXPECT_EQ(socket->offered, (std::vector<uint32_t>{65535, 32767, 16383, 65535, 18082}));
    EXPECT_EQ(c.PendingOutput(), 0u);
    EXPECT_EQ(status, 0);

    ReportLog reports;
    msgBuffer huge;
    // A payload of exactly kMaxPayload bytes is already refused.
    huge.Allocate(netTcpConnection::kMaxPayload);
    uint8_t* block = new uint8_t[netTcpConnection::kMaxPayload]();
    huge.Assign(block, netTcpConnection::kMaxPayload, true);
    EXPECT_FALSE(c.Send(huge, status));
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(reports.Has("TCP session send: message of 16777216 bytes too big"));
}

TEST(NetTcpConnection, AnOversizedLengthClosesTheConnection)
{
    ReportLog reports;
    RawPeer raw;
    ASSERT_TRUE(raw.Start(true));
    ASSERT_TRUE(RunUntil([&] { return raw.client.Process() && raw.client.IsConnected(); }));
    // Little-endian 1 << 24 = 16777216. No payload follows, so the client has to close on the
    // length alone.
    const uint8_t prefix[] = {0, 0, 0, 1};
    raw.peer->SendAll(prefix, 4);
    msgBuffer got;
    ASSERT_TRUE(RunUntil([&] {
        raw.client.Receive(got);
        return raw.client.GetState() == netTcpConnection::StateClosed;
    }));
    EXPECT_TRUE(reports.Has("Received a packet that exceeds the max payload size (packet size 16777216)"));
}

}  // namespace
