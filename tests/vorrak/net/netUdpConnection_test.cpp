/*
 * Tests netUdpOutConnection against a raw datagram socket that reads what the client sends and
 * builds its answers by hand. Each test connects and first reads the client's hello through Next,
 * which also records the address that Reply sends to; a Reply before that has no destination. The
 * client is then stepped with Process or Receive, and its state, the datagrams it sent and the
 * reports are checked. The timeout tests move a FakeClock instead of waiting.
 */
#include "support/vorrak_login_server.h"
#include "support/paced_sender.h"
#include "support/vorrak_support.h"
#include "vorrak/net/netSocket.h"
#include "vorrak/net/netUdpConnection.h"

#include <gtest/gtest.h>

using vortest::Bytes;
using vortest::FakeClock;
using vortest::ReportLog;

namespace {

// The far side: a raw datagram socket on the loopback address.
struct UdpPeer {
    UdpPeer()
    {
        socket = vortest::Listen(2, address);
        client.SetKeyExchanger(new netNullKeyExchanger, true);
        client.SetEncryptor(new netPassThroughEncryptor, true);
    }
    // The next datagram, waiting up to a second.
    bool Next(Bytes& out)
    {
        for (int i = 0; i < 1000; ++i) {
            uint8_t buffer[2048];
            uint32_t got = 0;
            sockaddr_in from{};
            // No datagram yet and an empty one both count as nothing, and the loop tries again
            // after a short wait.
            if (socket->ReceiveFromReported(buffer, sizeof buffer, got, from, false) == 0 && got > 0) {
                out.assign(buffer, buffer + got);
                clientAddress = from;
                return true;
            }
            socket->Wait(1, 1);
        }
        return false;
    }
    // Counts and discards datagrams until none turns up within one wait. A result of 0 shows the
    // client stayed silent, and the emptied queue lets the next check see later datagrams only.
    size_t Drain()
    {
        size_t n = 0;
        Bytes d;
        while (socket->Wait(1, 20) > 0 && Next(d))
            ++n;
        return n;
    }
    // Sends an 8-byte header (digest, flag byte, three zero bytes) and the payload. The digest
    // covers everything from byte 4 on, so flag and payload must be in place before it is
    // computed. A bare flag 2 gives A = 3 and B = 3 * 4 = 12, stored little-endian as 03 00 0C 00.
    void Reply(uint8_t flags, const Bytes& payload = {})
    {
        Bytes d(8, 0);
        d[4] = flags;
        d.insert(d.end(), payload.begin(), payload.end());
        const uint32_t digest = netPassThroughEncryptor::Adler32(d.data() + 4, uint32_t(d.size() - 4));
        for (int i = 0; i < 4; ++i)
            d[i] = uint8_t(digest >> (8 * i));
        socket->SendToReported(d.data(), uint32_t(d.size()), clientAddress);
    }
    // True means that the hello has arrived, not that the connection is open; a test still has to
    // reply and process.
    bool Opened(bool skip)
    {
        client.SetSkipNegotiation(skip);
        if (!client.Connect(address))
            return false;
        Bytes hello;
        return Next(hello);
    }
    // Gives up after 1000 passes, at least half a second, and then returns false.
    bool ProcessUntilOpen()
    {
        for (int i = 0; i < 1000 && !client.IsConnected(); ++i) {
            client.Process();
            usleep(500);
        }
        return client.IsConnected();
    }

    sockaddr_in address{};
    sockaddr_in clientAddress{};
    std::unique_ptr<netSocket> socket;
    netUdpOutConnection client;
};

TEST(NetUdpConnection, HelloAndSkippedNegotiation)
{
    UdpPeer peer;
    ASSERT_TRUE(peer.client.Connect(peer.address));
    Bytes hello;
    ASSERT_TRUE(peer.Next(hello));
    ASSERT_EQ(hello.size(), 8u + 1004u);
    // Adler-32 over 01 00 00 00 and 1004 zero bytes: A = 2, B = 2 + 1007 * 2 = 2016.
    EXPECT_EQ(vortest::Le32(hello.data()), (2016u << 16) | 2u);
    EXPECT_EQ(hello[4], 1);
    // 3 header bytes behind the flag and 1004 of padding.
    EXPECT_EQ(std::count(hello.begin() + 5, hello.end(), 0), 1007);
    // Set only after the hello has gone out, so the flag 2 answer alone is enough to open the
    // connection.
    peer.client.SetSkipNegotiation(true);
    peer.Reply(2);
    ASSERT_TRUE(peer.ProcessUntilOpen());
    // 12 less than the 1004 bytes that Send accepts as a payload.
    EXPECT_EQ(peer.client.GetMaxPacketSize(), 992u);
}

TEST(NetUdpConnection, PayloadLimitIs1004Bytes)
{
    UdpPeer peer;
    ASSERT_TRUE(peer.Opened(true));
    peer.Reply(2);
    ASSERT_TRUE(peer.ProcessUntilOpen());
    struct Case {
        uint32_t size;
        bool sent;
        int32_t status;
    } cases[] = {{1004, true, 0}, {1005, false, 3}};
    // The order matters: the accepted message leaves one datagram of 8 + 1004 = 1012 bytes, and
    // the drain after reading it would show any part of the refused one.
    for (const Case& c : cases) {
        msgBuffer m = vortest::BufferOf(Bytes(c.size, 5));
        int32_t status = -1;
        EXPECT_EQ(peer.client.Send(m, status), c.sent) << c.size;
        EXPECT_EQ(status, c.status) << c.size;
    }
    Bytes datagram;
    ASSERT_TRUE(peer.Next(datagram));
    EXPECT_EQ(datagram.size(), 1012u);
    EXPECT_EQ(peer.Drain(), 0u) << "nothing of the refused message went";
}

TEST(NetUdpConnection, DataAfterAControlDatagramInOneCallIsDropped)
{
    UdpPeer peer;
    ASSERT_TRUE(peer.Opened(true));
    peer.Reply(2);
    ASSERT_TRUE(peer.ProcessUntilOpen());
    peer.Reply(6);
    peer.Reply(0, {'x'});
    // Lets both datagrams arrive, so that the single Receive below finds the data right behind the
    // control datagram.
    usleep(20000);
    msgBuffer m;
    EXPECT_FALSE(peer.client.Receive(m)) << "the answer is sent and the data datagram dropped";
    Bytes answer;
    ASSERT_TRUE(peer.Next(answer));
    // The flag 6 datagram is answered with a bare flag 2 header.
    EXPECT_EQ(answer.size(), 8u);
    EXPECT_EQ(answer[4], 2);
    peer.Reply(0, {'y'});
    bool got = false;
    for (int i = 0; i < 1000 && !got; ++i) {
        got = peer.client.Receive(m);
        usleep(200);
    }
    ASSERT_TRUE(got);
    // Getting 'y' also proves that 'x' was dropped and not merely held back, since 'x' would have
    // come first.
    EXPECT_EQ(vortest::BytesOf(m), Bytes{'y'});

    ReportLog reports;
    // Adler-32 over 00 00 00 00 7A gives A = 123 and B = 1 + 1 + 1 + 1 + 123 = 127, so the zero
    // digest is wrong.
    Bytes bad(9, 0);
    bad[8] = 'z';  // digest 0 does not match
    peer.socket->SendToReported(bad.data(), 9, peer.clientAddress);
    usleep(20000);
    EXPECT_FALSE(peer.client.Receive(m));
    EXPECT_TRUE(reports.HasAt(corLevelWarning, "Packet digest check failed"));
}

TEST(NetUdpConnection, EmptyDatagramsAreDroppedAndWhatFollowsArrives)
{
    // An empty datagram at the head of the queue reads as no bytes available
    // while the socket stays readable; it must not hold what comes after it.
    UdpPeer peer;
    ASSERT_TRUE(peer.Opened(true));
    const uint8_t none = 0;
    ASSERT_EQ(peer.socket->SendToReported(&none, 0, peer.clientAddress), 0);
    peer.Reply(2);
    ASSERT_TRUE(peer.ProcessUntilOpen()) << "the answer behind an empty datagram opens the connection";
    // Two in a row, so getting past a single empty datagram is not enough to reach the data.
    ASSERT_EQ(peer.socket->SendToReported(&none, 0, peer.clientAddress), 0);
    ASSERT_EQ(peer.socket->SendToReported(&none, 0, peer.clientAddress), 0);
    peer.Reply(0, {'y'});
    msgBuffer m;
    bool got = false;
    for (int i = 0; i < 1000 && !got; ++i) {
        got = peer.client.Receive(m);
        usleep(200);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(vortest::BytesOf(m), Bytes{'y'});
}

// A datagram that arrives between the count of the next datagram's size and
// the readability check is no empty datagram: taking it for one read it
// into one byte, which fails and closed the socket. Each datagram here goes
// out once the last one was read, while the client reads on without pause.
TEST(NetUdpConnection, ADatagramArrivingWhileTheQueueIsCheckedIsKept)
{
    UdpPeer peer;
    ASSERT_TRUE(peer.Opened(true));
    peer.Reply(2);
    ASSERT_TRUE(peer.ProcessUntilOpen());
    constexpr int kDatagrams = 20000;
    // Two bytes carry the whole number, as 20000 is below 65536: 300 goes out as 2C 01. A lost or
    // repeated datagram therefore shows up as a wrong value.
    mvtest::PacedSender sender(kDatagrams, [&](int i) { peer.Reply(0, {uint8_t(i), uint8_t(i >> 8)}); });
    msgBuffer m;
    // The stalled flag ends the loop when a datagram is lost; the count after Join then fails the
    // test instead of the loop spinning forever.
    while (sender.received < kDatagrams && !sender.stalled) {
        if (peer.client.Receive(m)) {
            const int i = sender.received;
            ASSERT_EQ(vortest::BytesOf(m), (Bytes{uint8_t(i), uint8_t(i >> 8)}));
            // Raised only after the payload is checked, since this count tells the sender that the
            // datagram was read and the next may go.
            ++sender.received;
        }
    }
    sender.Join();
    EXPECT_EQ(sender.received.load(), kDatagrams);
}

TEST(NetUdpConnection, KeyNegotiation)
{
    UdpPeer peer;
    ASSERT_TRUE(peer.Opened(false));
    ReportLog reports;
    // g = 17 is refused; the client keeps saying hello.
    Bytes tooBig = {17, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0};
    tooBig.resize(12 + 17 + 1 + 8, 3);
    peer.Reply(7, tooBig);
    usleep(20000);
    peer.client.Process();
    EXPECT_TRUE(reports.HasAt(corLevelWarning, "Received a packet that is not large enough to contain key/prime/generator"));
    EXPECT_EQ(peer.client.GetState(), netBaseUdpConnection::StateHelloSent);

    // Lengths 1, 1 and 8 followed by generator 5, prime 23 and the 8 key bytes, 22 bytes in all.
    Bytes key = {1, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 5, 23, 'P', 'U', 'B', 'L', 'I', 'C', 'K', 'Y'};
    peer.Reply(7, key);
    for (int i = 0; i < 1000 && peer.client.GetState() == netBaseUdpConnection::StateHelloSent; ++i) {
        peer.client.Process();
        usleep(200);
    }
    ASSERT_EQ(peer.client.GetState(), netBaseUdpConnection::StateKeyReplySent);
    Bytes reply;
    // Repeated hellos may be queued ahead of the key reply, so datagrams are skipped until one
    // with flag 4 comes.
    do
        ASSERT_TRUE(peer.Next(reply));
    while (reply[4] != 4);
    ASSERT_EQ(reply.size(), 1012u);
    // The reply holds the key length at byte 8 and the key from byte 12; the rest pads it to the
    // full 1012 bytes.
    EXPECT_EQ(vortest::Le32(&reply[8]), 8u);
    EXPECT_EQ(Bytes(reply.begin() + 12, reply.begin() + 20), (Bytes{'Z', 'A', 'N', 'O', 'V', 'I', '4', '7'}));
    // The acceptance must be longer than a bare header to be looked at.
    peer.Reply(6);
    usleep(20000);
    peer.client.Process();
    EXPECT_FALSE(peer.client.IsConnected());
    // The same flag with four payload bytes, 12 in all, is accepted.
    peer.Reply(6, {0, 0, 0, 0});
    ASSERT_TRUE(peer.ProcessUntilOpen());
    Bytes answer;
    do
        ASSERT_TRUE(peer.Next(answer));
    while (answer[4] != 2);
}

TEST(NetUdpConnection, NegotiationGivesUpAfter150Seconds)
{
    // Must exist before the client connects, so that the hello and the 150 s limit are timed on
    // it.
    FakeClock clock;
    UdpPeer peer;
    ASSERT_TRUE(peer.Opened(false));
    clock.AdvanceMs(400);
    EXPECT_TRUE(peer.client.Process());
    EXPECT_EQ(peer.Drain(), 0u);
    clock.AdvanceMs(200);
    EXPECT_TRUE(peer.client.Process());
    EXPECT_EQ(peer.Drain(), 1u) << "a hello every 500 ms";
    // Brings the total to 149.8 s. The next steps reach 149.95 s, still alive, and 150.01 s, where
    // Process fails.
    clock.AdvanceMs(149800 - 600);
    EXPECT_TRUE(peer.client.Process());  // resends its hello at 149.8 s
    clock.AdvanceMs(150);
    EXPECT_TRUE(peer.client.Process());
    clock.AdvanceMs(60);
    EXPECT_FALSE(peer.client.Process()) << "past 150 s, not 15 s";
    EXPECT_EQ(peer.client.GetState(), netBaseUdpConnection::StateClosed);
}

TEST(NetUdpConnection, ClosingResendsEvery750MsAndEndsAfter10Seconds)
{
    FakeClock clock;
    UdpPeer peer;
    ASSERT_TRUE(peer.Opened(true));
    peer.Reply(2);
    ASSERT_TRUE(peer.ProcessUntilOpen());
    ASSERT_TRUE(peer.client.Close());
    Bytes close;
    ASSERT_TRUE(peer.Next(close));
    EXPECT_EQ(close[4], 8);
    EXPECT_EQ(close.size(), 1012u);
    clock.AdvanceMs(700);
    // Process already returns false while closing, so the state and the datagrams show the
    // progress, not the return value.
    EXPECT_FALSE(peer.client.Process());
    EXPECT_EQ(peer.Drain(), 0u);
    clock.AdvanceMs(100);
    peer.client.Process();
    EXPECT_EQ(peer.Drain(), 1u);
    // Each step is just over the 750 ms interval. 800 + 12 * 751 = 9812 ms, still short of the 10
    // s limit.
    for (int i = 0; i < 12; ++i) {
        clock.AdvanceMs(751);
        peer.client.Process();
    }
    EXPECT_EQ(peer.client.GetState(), netBaseUdpConnection::StateClosing);
    // Adds 198 ms, which brings the time since Close to 10010 ms.
    clock.AdvanceMs(10000 - 800 - 12 * 751 + 10);
    peer.client.Process();
    EXPECT_EQ(peer.client.GetState(), netBaseUdpConnection::StateClosed);
    Bytes last;
    // Reads through the queued repeats, each replacing the one before, so that last ends up
    // holding the final datagram sent.
    while (peer.Next(last) && peer.socket->Wait(1, 20) > 0) {
    }
    EXPECT_EQ(last[4], 9) << "the final close";

    // A far side that asks to close is answered and then gives the final close.
    UdpPeer other;
    ASSERT_TRUE(other.Opened(true));
    other.Reply(2);
    ASSERT_TRUE(other.ProcessUntilOpen());
    // Flag 8 at the same 1012 bytes as the client's own close request. It moves the client to
    // StateClosedByPeer, and only the flag 9 datagram after it leads to StateClosed.
    other.Reply(8, Bytes(1004, 0));
    usleep(20000);
    msgBuffer m;
    EXPECT_FALSE(other.client.Receive(m));
    EXPECT_EQ(other.client.GetState(), netBaseUdpConnection::StateClosedByPeer);
    other.Reply(9, Bytes(1004, 0));
    usleep(20000);
    other.client.Process();
    EXPECT_EQ(other.client.GetState(), netBaseUdpConnection::StateClosed);
}

TEST(NetUdpConnection, PeerCausedWarningsAreAggregated)
{
    UdpPeer peer;
    ASSERT_TRUE(peer.Opened(true));
    peer.Reply(2);
    ASSERT_TRUE(peer.ProcessUntilOpen());
    struct Aborting : ReportLog {
        int Handle(const char* f, int l, int level, const char* n, const char* m) override
        {
            // The base class still records the message, so the list compared at the end is
            // complete despite the abort answer.
            ReportLog::Handle(f, l, level, n, m);
            return corAnswerAbort;  // must not end the process
        }
    } reports;
    Bytes bad(9, 0);
    bad[8] = 'z';
    // All five are sent before the only Receive, well within the one second that a single report
    // covers.
    for (int i = 0; i < 5; ++i)
        peer.socket->SendToReported(bad.data(), 9, peer.clientAddress);
    usleep(20000);
    msgBuffer m;
    EXPECT_FALSE(peer.client.Receive(m));
    EXPECT_EQ(reports.messages, (std::vector<std::string>{"Packet digest check failed"}))
        << "one report a second, whatever the far side sends";
}

}  // namespace
