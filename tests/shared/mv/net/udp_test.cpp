#include "udp_peer.h"

#include "support/paced_sender.h"

#include <algorithm>

#include "shared/mv/net/netsession.h"
#include "shared/mv/net/udpconnection.h"

namespace Morvane::testnet {
namespace {

struct UdpPair {
    UdpPeer server;
    UDPOutConnection client;
    UdpPair(int type, const Bytes& prime) : server(type, prime)
    {
        Equip(client, type, false, prime);
    }
    // Pumps both ends (bounded); the manual clock, when there is one, moves
    // by step each round.
    bool Pump(const std::function<bool()>& done, ManualClock* clock = nullptr, double step = 0.01)
    {
        for (int i = 0; i < 3000; ++i) {
            client.Process();
            server.Process();
            if (done())
                return true;
            if (clock)
                clock->Advance(step);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    bool Handshake(ManualClock* clock = nullptr)
    {
        return client.Open(server.address) &&
               Pump([&] { return client.IsConnected() && server.connected; }, clock);
    }
};

bool ReceiveOne(UdpPair& p, DataBuffer& out)
{
    return p.Pump([&] { return p.client.Receive(out); });
}

TEST(UdpConnection, HandshakeAgainstTheServerForEachType)
{
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        UdpPair p(type, TestGroupPrime());
        ASSERT_TRUE(p.Handshake());
        EXPECT_EQ(p.server.requests, 1);
        EXPECT_EQ(p.server.keys, 1);
        DataBuffer out = BufferOf({'h', 'e', 'l', 'l', 'o'});
        std::uint32_t status = 9;
        ASSERT_TRUE(p.client.Send(out, status));
        ASSERT_TRUE(p.Pump([&] { return !p.server.inbox.empty(); }));
        EXPECT_EQ(p.server.inbox.front(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
        p.server.SendDatagram(0, {'w', 'o', 'r', 'l', 'd'});
        DataBuffer in;
        ASSERT_TRUE(ReceiveOne(p, in));
        EXPECT_EQ(BytesOf(in), (Bytes{'w', 'o', 'r', 'l', 'd'}));
    }
}

TEST(UdpConnection, RequestAndKeyResendAtHalfSecondIntervals)
{
    ManualClock clock;
    UdpPair p(2, TestGroupPrime());
    p.server.faults.ignoreRequests = 2;
    p.server.faults.ignoreKeys = 1;
    ASSERT_TRUE(p.client.Open(p.server.address));
    // A few rounds show that nothing was resent early; what must come is
    // waited for, since a loaded machine may hold a datagram a while.
    auto settle = [&] {
        for (int i = 0; i < 20; ++i) {
            p.client.Process();
            p.server.Process();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    ASSERT_TRUE(p.Pump([&] { return p.server.requests == 1; }));
    settle();
    EXPECT_EQ(p.server.requests, 1);
    clock.Advance(0.4);
    settle();
    EXPECT_EQ(p.server.requests, 1);
    clock.Advance(0.2);
    ASSERT_TRUE(p.Pump([&] { return p.server.requests == 2; }));
    clock.Advance(0.6);
    ASSERT_TRUE(p.Pump([&] { return p.server.requests == 3 && p.server.keys == 1; }));  // answered: the key goes out
    EXPECT_EQ(p.client.GetState(), BaseUDPConnection::KEY_SENT);
    clock.Advance(0.6);
    ASSERT_TRUE(p.Pump([&] { return p.server.keys == 2 && p.client.IsConnected() && p.server.connected; }));
    EXPECT_TRUE(p.client.IsConnected());
    EXPECT_TRUE(p.server.connected);
}

TEST(UdpConnection, EmptyDatagramsAreDroppedInEveryState)
{
    // An empty datagram at the head of the queue reads as no bytes available
    // while the socket stays readable; it must not hold what comes after it.
    enum Phase { WaitingForTheOffer, WaitingForTheAcknowledgement, Connected };
    for (Phase phase : {WaitingForTheOffer, WaitingForTheAcknowledgement, Connected}) {
        SCOPED_TRACE(int(phase));
        ManualClock clock;
        UdpPair p(2, TestGroupPrime());
        p.server.faults.ignoreRequests = phase == WaitingForTheOffer ? 1 : 0;
        p.server.faults.ignoreKeys = phase == WaitingForTheAcknowledgement ? 1 : 0;
        ASSERT_TRUE(p.client.Open(p.server.address));
        if (phase != Connected) {
            ASSERT_TRUE(p.Pump([&] { return p.server.requests + p.server.keys == int(phase) + 1; }));
            p.server.SendRaw({});
            // The resend after half a second is answered.
            clock.Advance(0.6);
        }
        ASSERT_TRUE(p.Pump([&] { return p.client.IsConnected() && p.server.connected; }));
        p.server.SendRaw({});
        p.server.SendRaw({});
        p.server.SendDatagram(0, {'a', 'f', 't', 'e', 'r'});
        DataBuffer in;
        ASSERT_TRUE(ReceiveOne(p, in));
        EXPECT_EQ(BytesOf(in), (Bytes{'a', 'f', 't', 'e', 'r'}));
    }
}

// A datagram that arrives between the count of the next datagram's size and
// the readability check is no empty datagram: taking it for one read it
// into one byte, which fails and closed the socket. Each datagram here goes
// out once the last one was read, while the client reads on without pause.
TEST(UdpConnection, ADatagramArrivingWhileTheQueueIsCheckedIsKept)
{
    UdpPair p(0, TestGroupPrime());
    ASSERT_TRUE(p.Handshake());
    constexpr int kDatagrams = 20000;
    mvtest::PacedSender sender(kDatagrams, [&](int i) {
        p.server.SendDatagram(0, {std::uint8_t(i), std::uint8_t(i >> 8)});
    });
    DataBuffer in;
    while (sender.received < kDatagrams && !sender.stalled) {
        if (p.client.Receive(in)) {
            const int i = sender.received;
            ASSERT_EQ(BytesOf(in), (Bytes{std::uint8_t(i), std::uint8_t(i >> 8)}));
            ++sender.received;
        }
    }
    sender.Join();
    EXPECT_EQ(sender.received.load(), kDatagrams);
    ASSERT_NE(p.client.GetSocket(), nullptr);
    EXPECT_TRUE(p.client.GetSocket()->IsValid());
}

TEST(UdpConnection, NegotiationTimesOutAfterFifteenSeconds)
{
    ManualClock clock;
    UdpPair p(1, TestGroupPrime());
    p.server.faults.silent = true;
    ASSERT_TRUE(p.client.Open(p.server.address));
    for (int i = 0; i < 29; ++i) {
        clock.Advance(0.51);
        EXPECT_TRUE(p.client.Process());  // resends, still within 15 s
    }
    clock.Advance(0.1);  // 14.89 s
    EXPECT_TRUE(p.client.Process());
    clock.Advance(0.2);  // 15.09 s, 0.3 s after the last resend
    EXPECT_FALSE(p.client.Process());
    EXPECT_EQ(p.client.GetState(), BaseUDPConnection::CLOSED);
}

TEST(UdpConnection, KeyOfferLimits)
{
    struct Case {
        std::uint32_t g, q, p;
    };
    // Each case's report falls in a second of its own (a peer's reports are
    // limited to one a second).
    ManualClock clock;
    for (const Case& c : {Case{17, 0, 0}, Case{0, 65, 0}, Case{0, 0, 129}}) {
        clock.Advance(2);
        UdpPair p(1, TestGroupPrime());
        p.server.faults.offerGenerator = c.g;
        p.server.faults.offerPrime = c.q;
        p.server.faults.offerKey = c.p;
        CapturedReports reports;
        ASSERT_TRUE(p.client.Open(p.server.address));
        EXPECT_TRUE(p.Pump([&] {
            return reports.Saw("Received a packet that is not large enough to contain key/prime/generator");
        }));
        EXPECT_EQ(p.client.GetState(), BaseUDPConnection::REQUEST_SENT);
    }
}

TEST(UdpConnection, AGroupBelow512BitsIsRefused)
{
    struct Row {
        int bits;
        const char* text;
    };
    const Row rows[] = {
        {64, "Failed setting prime and/or generator, prime is 8 bytes, generator is 1 bytes"},
        {504, "Failed setting prime and/or generator, prime is 63 bytes, generator is 1 bytes"},
    };
    ManualClock clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bits);
        clock.Advance(2);
        UdpPair p(2, PrimeBytes(row.bits));
        CapturedReports reports;
        ASSERT_TRUE(p.client.Open(p.server.address));
        EXPECT_TRUE(p.Pump([&] { return reports.Saw(row.text); }));
        EXPECT_FALSE(p.client.IsConnected());
        EXPECT_EQ(p.server.keys, 0);
    }
}

TEST(UdpConnection, DigestOrDecryptionFailureDropsTheDatagramOnly)
{
    // A still clock: the reports below fall in one second of it.
    ManualClock clock;
    clock.Advance(5);
    UdpPair p(2, TestGroupPrime());
    ASSERT_TRUE(p.Handshake());
    CapturedReports reports;
    p.server.SendDatagram(0, {'b', 'a', 'd'}, true);
    DataBuffer in;
    p.Pump([&] { return reports.Saw("Packet digest check failed"); });
    EXPECT_FALSE(p.client.Receive(in));
    EXPECT_TRUE(reports.Saw("Packet digest check failed"));
    // Twelve bytes of cipher text cannot be decrypted.
    Bytes raw = {0, 0, 0, 0, 0, 0, 0, 0};
    raw.resize(20, 0x33);
    p.server.SendRaw(raw);
    p.Pump([&] {
        p.client.Receive(in);
        return reports.Saw("Packet decryption failed during receive!");
    });
    EXPECT_TRUE(reports.Saw("Packet decryption failed during receive!"));
    EXPECT_TRUE(p.client.IsConnected());
    // A peer can spoil datagrams at will: within a second the report is made once.
    p.server.SendDatagram(0, {'b', 'a', 'd'}, true);
    p.server.SendDatagram(0, {'g', 'o', 'o', 'd'});
    ASSERT_TRUE(ReceiveOne(p, in));
    EXPECT_EQ(BytesOf(in), (Bytes{'g', 'o', 'o', 'd'}));
    EXPECT_EQ(std::count(reports.texts.begin(), reports.texts.end(), "Packet digest check failed"), 1);
}

TEST(UdpConnection, PeerCausedReportsAreLimitedToOneASecond)
{
    ManualClock clock;
    clock.Advance(7);
    UdpPair p(2, TestGroupPrime());
    ASSERT_TRUE(p.Handshake());
    CapturedReports reports;
    auto times = [&](const char* text) { return std::count(reports.texts.begin(), reports.texts.end(), text); };
    DataBuffer in;
    // Receives until the peer's datagrams are all taken (the last one is good).
    auto drain = [&] {
        return p.Pump([&] { return p.client.Receive(in) && BytesOf(in) == Bytes{'e', 'n', 'd'}; });
    };
    for (int i = 0; i < 3; ++i) {
        p.server.SendDatagram(0x33, {'f'});  // no such flags
        p.server.SendDatagram(0, {});        // data without a payload
    }
    ASSERT_TRUE(p.Pump([&] {
        p.client.Receive(in);
        return times("packet header unknown flags (33) set") > 0 && times("Empty packet received.") > 0;
    }));
    p.server.SendDatagram(0, {'e', 'n', 'd'});
    ASSERT_TRUE(drain());
    EXPECT_EQ(times("packet header unknown flags (33) set"), 1);
    EXPECT_EQ(times("Empty packet received."), 1);
    // A second later the next one is reported again.
    clock.Advance(1.5);
    p.server.SendDatagram(0x33, {'f'});
    ASSERT_TRUE(p.Pump([&] {
        p.client.Receive(in);
        return times("packet header unknown flags (33) set") == 2;
    }));
    p.server.SendDatagram(0, {'e', 'n', 'd'});
    ASSERT_TRUE(drain());
    EXPECT_TRUE(p.client.IsConnected());
}

TEST(UdpConnection, PayloadLimit)
{
    UdpPair p(1, TestGroupPrime());
    ASSERT_TRUE(p.Handshake());
    for (std::uint32_t n : {492u, 493u}) {
        DataBuffer out = BufferOf(Bytes(n, 5));
        std::uint32_t status = 0;
        EXPECT_EQ(p.client.Send(out, status), n == 492);
        EXPECT_EQ(status, n == 492 ? 0u : 3u);
    }
    ASSERT_TRUE(p.Pump([&] { return !p.server.inbox.empty(); }));
    EXPECT_EQ(p.server.inbox.front().size(), 492u);
}

TEST(UdpConnection, CloseHandshakeFromBothSides)
{
    {
        UdpPair p(2, TestGroupPrime());
        ASSERT_TRUE(p.Handshake());
        ASSERT_TRUE(p.client.Close());
        EXPECT_EQ(p.client.GetState(), BaseUDPConnection::CLOSING_HERE);
        EXPECT_TRUE(p.Pump([&] { return p.client.GetState() == BaseUDPConnection::CLOSED; }));
        EXPECT_TRUE(p.server.sawClose);
        EXPECT_TRUE(p.Pump([&] { return p.server.closeAcknowledged; }));
    }
    {
        UdpPair p(2, TestGroupPrime());
        ASSERT_TRUE(p.Handshake());
        p.server.Close();
        DataBuffer in;
        EXPECT_TRUE(p.Pump([&] {
            p.client.Receive(in);
            return p.client.GetState() == BaseUDPConnection::CLOSING_THERE;
        }));
        EXPECT_TRUE(p.Pump([&] { return p.client.GetState() == BaseUDPConnection::CLOSED; }));
    }
    {
        // Nobody answers: the close goes again about every 750 ms, and
        // closing ends after 10 s.
        ManualClock clock;
        UdpPair p(1, TestGroupPrime());
        ASSERT_TRUE(p.Handshake(&clock));
        p.server.faults.silent = true;
        ASSERT_TRUE(p.client.Close());
        for (int i = 0; i < 12; ++i) {
            clock.Advance(0.8);
            EXPECT_FALSE(p.client.Process());
            EXPECT_EQ(p.client.GetState(), BaseUDPConnection::CLOSING_HERE);
        }
        clock.Advance(0.5);
        EXPECT_FALSE(p.client.Process());
        EXPECT_EQ(p.client.GetState(), BaseUDPConnection::CLOSED);
    }
}

// 10,000 messages each way over UDP through 10% loss, 5% duplicates and
// reordering: the sequential channel delivers every one once, in order.
TEST(UdpConnection, SessionSoakThroughLossDuplicatesAndReordering)
{
    ManualClock clock;
    auto* peer = new UdpPeer(2, TestGroupPrime());
    auto* client = new UDPOutConnection;
    Equip(*client, 2, false, {});
    ASSERT_TRUE(client->Open(peer->address));
    for (int i = 0; i < 2000 && !(client->IsConnected() && peer->connected); ++i) {
        client->Process();
        peer->Process();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_TRUE(client->IsConnected() && peer->connected);
    peer->faults.dropIn = 0.10;
    peer->faults.dropOut = 0.10;
    peer->faults.duplicateOut = 0.05;
    peer->faults.reorderOut = 0.10;
    NetSession clientSession(client), serverSession(peer);
    NetSession* sessions[2] = {&clientSession, &serverSession};
    constexpr int kMessages = 10000;
    auto message = [](int side, int i) {
        Bytes m(4 + (i * 53) % 200);
        for (std::size_t j = 0; j < m.size(); ++j)
            m[j] = std::uint8_t(i * 11 + j * 5 + side * 101);
        m[0] = std::uint8_t(i);
        m[1] = std::uint8_t(i >> 8);
        return m;
    };
    int sent[2] = {0, 0};
    std::size_t got[2] = {0, 0};
    for (int pass = 0; pass < 60000 && (got[0] < kMessages || got[1] < kMessages); ++pass) {
        clock.Advance(0.025);
        for (int side = 0; side < 2; ++side) {
            NetSession& s = *sessions[side];
            for (int k = 0; k < 8 && sent[side] < kMessages; ++k, ++sent[side]) {
                DataBuffer d = BufferOf(message(side, sent[side]));
                s.Send(d, 0);
            }
            ASSERT_TRUE(s.IsOpen()) << side << " pass " << pass << " got " << got[0] << "/" << got[1];
            s.Process(ManualClock::Now(), true);
            DataBuffer d;
            std::uint8_t channel = 9;
            while (s.PopReceived(d, channel)) {
                ASSERT_EQ(channel, 0);
                ASSERT_EQ(BytesOf(d), message(1 - side, int(got[side]))) << side << " " << got[side];
                ++got[side];
            }
        }
    }
    EXPECT_EQ(got[0], std::size_t(kMessages));
    EXPECT_EQ(got[1], std::size_t(kMessages));
}

}  // namespace
}  // namespace Morvane::testnet
