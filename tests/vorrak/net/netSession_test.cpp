/*
 * Tests the reliable session by running two of them, a and b, over pipes whose packets the test
 * can inspect, reorder, drop or forge. Send queues a message, Process turns queued messages into
 * packets and handles what has arrived, Carry takes packets from one pipe to the other, and
 * PopReceived gives out whole messages. Time comes from a fake clock, so time-outs and keep-alives
 * are reached by advancing it. The expected numbers rest on a 16-byte packet header and on 12-byte
 * sub-headers inside bundles.
 */
#include "support/vorrak_support.h"
#include "vorrak/net/netSession.h"
#include "vorrak/net/netSessionStatistics.h"

#include <gtest/gtest.h>

using vortest::Bytes;
using vortest::Carry;
using vortest::FakeClock;
using vortest::PipeConnection;

namespace {

struct Packet {
    uint32_t sequence, ack;
    uint8_t channel, flags;
    Bytes payload;
};

// Splits a packet into header fields and payload: sequence at 0, acknowledgement at 4, channel at
// 12, flags at 13, payload from 16. The other header bytes are left out. The input must hold at
// least 16 bytes, since nothing is checked here.
Packet Parse(const Bytes& b)
{
    Packet p{vortest::Le32(&b[0]), vortest::Le32(&b[4]), b[12], b[13], Bytes(b.begin() + 16, b.end())};
    return p;
}

// The counterpart of Parse for forged packets, with both numbers written low byte first and the
// bytes that Parse skips left at zero.
Bytes Header(uint32_t sequence, uint32_t ack, uint8_t channel, uint8_t flags)
{
    Bytes h(16, 0);
    for (int i = 0; i < 4; ++i) {
        h[i] = uint8_t(sequence >> (8 * i));
        h[4 + i] = uint8_t(ack >> (8 * i));
    }
    h[12] = channel;
    h[13] = flags;
    return h;
}

// The member order matters: the clock is built before the sessions and destroyed after them, and
// both pipe pointers are set before a and b take them.
struct SessionPair : ::testing::Test {
    SessionPair(uint32_t maxPacket = 992)
        : pa(new PipeConnection(maxPacket)), pb(new PipeConnection(maxPacket)), a(pa), b(pb)
    {
    }
    void Send(netSession& s, uint8_t channel, Bytes bytes)
    {
        msgBuffer m = vortest::BufferOf(bytes);
        s.Send(m, channel);
    }
    // What a sent, without keep-alives.
    std::vector<Packet> Sent(PipeConnection& p)
    {
        std::vector<Packet> out;
        // Keep-alives are 24 bytes on channel 255 with no flags. Leaving them out lets a test
        // count packets without regard to quiet periods.
        for (const Bytes& raw : p.sent)
            if (!(raw.size() == 24 && raw[12] == 255 && raw[13] == 0))
                out.push_back(Parse(raw));
        return out;
    }
    // Empties the session's received queue, so a second call returns just what came in since.
    std::vector<std::pair<uint8_t, Bytes>> Delivered(netSession& s)
    {
        std::vector<std::pair<uint8_t, Bytes>> out;
        msgBuffer m;
        uint8_t channel = 0;
        while (s.PopReceived(m, channel))
            out.push_back({channel, vortest::BytesOf(m)});
        return out;
    }

    FakeClock clock;
    PipeConnection* pa;
    PipeConnection* pb;
    netSession a, b;
};

TEST_F(SessionPair, LimitsComeFromTheConnection)
{
    // The header takes 16 of the 992 bytes. The threshold is a quarter of the maximum data,
    // rounded down, times three: 976 / 4 * 3 = 732, and below 65515 / 4 = 16378, times three,
    // gives 49134.
    EXPECT_EQ(a.GetMaxData(), 976u);
    EXPECT_EQ(a.GetMaxPacket(), 992u);
    EXPECT_EQ(a.GetBundleThreshold(), 732u);
    netSession tcp(new PipeConnection(65531));
    EXPECT_EQ(tcp.GetMaxData(), 65515u);
    EXPECT_EQ(tcp.GetBundleThreshold(), 49134u);
    netSession none(nullptr);
    // With no connection there is no packet size to work from, so a fixed threshold applies and
    // Process fails.
    EXPECT_EQ(none.GetBundleThreshold(), 872u);
    EXPECT_FALSE(none.Process());
}

TEST_F(SessionPair, SequentialMessagesFragmentAboveTheMaximumData)
{
    Send(a, 0, Bytes(976, 1));
    ASSERT_TRUE(a.Process());
    std::vector<Packet> first = Sent(*pa);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].flags, 0);
    EXPECT_EQ(first[0].sequence, 1u);
    EXPECT_EQ(first[0].payload.size(), 976u);
    Carry(*pa, *pb);

    Send(a, 0, Bytes(977, 2));
    ASSERT_TRUE(a.Process());
    std::vector<Packet> second = Sent(*pa);
    ASSERT_EQ(second.size(), 2u);
    // 977 bytes split into 976 and 1. Flag 0x80 marks a fragment and 0x20 is added on the last
    // one, which tells b that the message is complete. Fragments use up sequence numbers, so the
    // second has number 3.
    EXPECT_EQ(second[0].flags, 0x80);
    EXPECT_EQ(second[0].payload.size(), 976u);
    EXPECT_EQ(second[1].flags, 0xA0);
    EXPECT_EQ(second[1].payload, Bytes{2});
    EXPECT_EQ(second[1].sequence, 3u);
    Carry(*pa, *pb);
    ASSERT_TRUE(b.Process());
    auto got = Delivered(b);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].second, Bytes(977, 2));
}

TEST_F(SessionPair, EarlyPacketsAreHeldAndDuplicatesOweNoAcknowledgement)
{
    // Processing after each Send puts the two messages into separate packets, which can then be
    // handed over in the wrong order.
    Send(a, 0, {'a'});
    a.Process();
    Send(a, 0, {'b'});
    a.Process();
    std::vector<Bytes> packets(pa->sent.begin(), pa->sent.end());
    pa->sent.clear();
    ASSERT_EQ(packets.size(), 2u);

    pb->inbox.push_back(packets[1]);
    ASSERT_TRUE(b.Process());
    EXPECT_EQ(b.HeldCount(), 1u);
    EXPECT_TRUE(Delivered(b).empty());
    pb->inbox.push_back(packets[0]);
    ASSERT_TRUE(b.Process());
    auto got = Delivered(b);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, Bytes{'a'});
    EXPECT_EQ(got[1].second, Bytes{'b'});
    std::vector<Packet> acks = Sent(*pb);
    ASSERT_FALSE(acks.empty());
    // With packets 1 and 2 delivered, b expects 3 and so acknowledges 2.
    EXPECT_EQ(acks.back().ack, 2u) << "next expected minus one";
    EXPECT_FALSE(b.IsAckOwed());

    pb->sent.clear();
    pb->inbox.push_back(packets[0]);
    ASSERT_TRUE(b.Process());
    EXPECT_FALSE(b.IsAckOwed()) << "a duplicate makes no acknowledgement owed";
    EXPECT_TRUE(Sent(*pb).empty());
    EXPECT_TRUE(Delivered(b).empty());

    // 64 ahead of the next expected is dropped, 63 ahead is held.
    Bytes far = Header(3 + 64, 0, 0, 0), near = Header(3 + 63, 0, 0, 0);
    far.push_back('x');
    near.push_back('y');
    pb->inbox.push_back(far);
    pb->inbox.push_back(near);
    b.Process();
    // Number 3 is expected next, so 67 is dropped and 66 is held. Both were offered, and a count
    // of 1 shows that just one was kept.
    EXPECT_EQ(b.HeldCount(), 1u);
}

TEST_F(SessionPair, TheDatagramChannelSendsOnceAndDeliversAsItArrives)
{
    Send(a, 254, Bytes(500, 1));
    Send(a, 254, Bytes(500, 2));
    ASSERT_TRUE(a.Process());
    std::vector<Packet> sent = Sent(*pa);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].channel, 254);
    // Datagram numbers start at 0, while the sequential channel starts at 1.
    EXPECT_EQ(sent[0].sequence, 0u);
    EXPECT_EQ(sent[1].sequence, 1u);
    std::vector<Bytes> packets(pa->sent.begin(), pa->sent.end());
    pa->sent.clear();
    // Long enough for a resend to be due, yet within the 61 seconds after which the session would
    // close.
    clock.AdvanceSeconds(20);
    ASSERT_TRUE(a.Process());
    for (const Packet& p : Sent(*pa))
        EXPECT_NE(p.channel, 254) << "never resent";

    pb->inbox.push_back(packets[1]);
    pb->inbox.push_back(packets[0]);
    ASSERT_TRUE(b.Process());
    auto got = Delivered(b);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 254);
    EXPECT_EQ(got[0].second[0], 2) << "in arrival order";
    EXPECT_EQ(got[1].second[0], 1);

    // Once used, channel 254 stays active: a graceful close drains first.
    EXPECT_NE(std::find(a.ActiveChannels().begin(), a.ActiveChannels().end(), 254), a.ActiveChannels().end());
    // The false asks for a graceful close: the session is marked as closing but stays open while
    // the channel is active.
    a.Close(false);
    EXPECT_TRUE(a.IsClosing());
    EXPECT_TRUE(a.IsOpen());
}

TEST_F(SessionPair, TheReceiveTimeOutIs61Seconds)
{
    ASSERT_TRUE(b.Process());
    clock.AdvanceMs(60990);
    ASSERT_TRUE(b.Process());
    // 60990 + 10 makes exactly 61000 ms, so the limit itself already counts as timed out.
    clock.AdvanceMs(10);
    EXPECT_FALSE(b.Process());
    EXPECT_FALSE(b.IsOpen());
}

TEST_F(SessionPair, KeepAlivesAfterThreeQuietSeconds)
{
    ASSERT_TRUE(a.Process());
    ASSERT_EQ(pa->sent.size(), 1u);
    Bytes expected = Header(0, 0, 255, 0);
    expected.resize(24, 0);
    // Bytes 10 and 11 are copied from the packet under test, which takes them out of the
    // comparison.
    expected[10] = pa->sent[0][10];
    expected[11] = pa->sent[0][11];
    EXPECT_EQ(pa->sent[0], expected);
    pa->sent.clear();
    clock.AdvanceMs(2900);
    a.Process();
    EXPECT_TRUE(pa->sent.empty());
    // 2900 + 200 = 3100 ms since the first keep-alive, just past the three seconds.
    clock.AdvanceMs(200);
    a.Process();
    EXPECT_EQ(pa->sent.size(), 1u);
    // The far side counts a keep-alive as traffic.
    Carry(*pa, *pb);
    // The clock now stands at 2900 + 200 + 58000 = 61100 ms, past the receive limit, yet b stays
    // open because it finds the carried keep-alive in this pass.
    clock.AdvanceMs(58000);
    EXPECT_TRUE(b.Process());
}

TEST_F(SessionPair, EphemeralChannelsKeepTheirNewestMessage)
{
    Send(a, 5, {'x'});
    // Queued before a pass has run, so it takes the place of 'x', which is not sent at all.
    Send(a, 5, {'y'});
    ASSERT_TRUE(a.Process());
    std::vector<Packet> sent = Sent(*pa);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, 5);
    EXPECT_EQ(sent[0].payload, Bytes{'y'});
    Carry(*pa, *pb);
    ASSERT_TRUE(b.Process());
    auto got = Delivered(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 5);
    // The acknowledgement releases the message on the sending side.
    Carry(*pb, *pa);
    // The acknowledgement has arrived but is not handled yet; the message stays queued until a
    // processes it.
    EXPECT_GT(a.GetQueuedBytes(), 0u);
    ASSERT_TRUE(a.Process());
    EXPECT_EQ(a.GetQueuedBytes(), 0u);
}

TEST_F(SessionPair, BundlesUpToThreeQuartersOfTheMaximumData)
{
    Send(a, 1, Bytes(300, 1));
    Send(a, 2, Bytes(300, 2));
    Send(a, 3, Bytes(300, 3));
    Send(a, 4, Bytes(300, 4));
    ASSERT_TRUE(a.Process());
    ASSERT_GE(pa->sent.size(), 2u);
    const Bytes& bundle = pa->sent[0];
    // Three entries of 12 + 300 bytes after the header: 16 + 3 * 312 = 952. A fourth would need
    // more than the 976 bytes of data.
    EXPECT_EQ(bundle.size(), 952u);
    EXPECT_EQ(bundle[12], 255);
    EXPECT_EQ(bundle[13], 0x40);
    // Entry sub-headers: sequence, acknowledgement, length, channel, flags.
    EXPECT_EQ(bundle[16 + 8], 300 & 255);
    EXPECT_EQ(bundle[16 + 9], 300 >> 8);
    EXPECT_EQ(bundle[16 + 10], 1);
    EXPECT_EQ(bundle[16 + 312 + 10], 2);
    EXPECT_EQ(bundle[16 + 624 + 10], 3);
    EXPECT_EQ(Parse(pa->sent[1]).channel, 4) << "the fourth waits for the next packet";
    Carry(*pa, *pb);
    ASSERT_TRUE(b.Process());
    EXPECT_EQ(Delivered(b).size(), 4u);

    // The test leaves out the first entry's sub-header: 700 + 264 bytes make 1004.
    pa->sent.clear();
    Send(a, 6, Bytes(700, 6));
    Send(a, 7, Bytes(264, 7));
    a.Process();
    ASSERT_FALSE(pa->sent.empty());
    // 16 + 12 + 700 + 12 + 264 = 1004. Without the first sub-header the data comes to 700 + 12 +
    // 264 = 976, exactly the maximum.
    EXPECT_EQ(pa->sent[0].size(), 1004u);
}

TEST_F(SessionPair, RoundTripSamplesAcrossTheClockWrap)
{
    // Times are 16-bit hundredths of a second, so from 65000 to 100 is 536 up to the wrap plus
    // 100, a sample of 636. The old average of 250 has weight seven: (1750 + 636) / 8 = 298.
    a.UpdateRTT(65000, 0, 100);
    EXPECT_EQ(a.GetSmoothedRtt(), (7u * 250 + 636) / 8);
    // variance (|636 - 298| + 0) / 4 = 84; 298 + 4 * 84 = 634 hundredths.
    EXPECT_NEAR(a.GetResendTimeout(), 6.34, 1e-4);
    // A difference of 59900 is not taken as a sample, so the average and the time-out stay as they
    // were.
    b.UpdateRTT(100, 0, 60000);
    EXPECT_EQ(b.GetSmoothedRtt(), 250u);
    EXPECT_DOUBLE_EQ(b.GetResendTimeout(), 5.0);
    netSession fast(new PipeConnection);
    // A hundred samples of zero pull the average down far enough for the lower bound to decide.
    for (int i = 0; i < 100; ++i)
        fast.UpdateRTT(10, 0, 10);
    EXPECT_NEAR(fast.GetResendTimeout(), 2.0, 1e-6) << "never below 2 s";
}

TEST_F(SessionPair, ABundleEntryLongerThanTheBundleIsRefused)
{
    Bytes bundle = Header(0, 0, 255, 0x40);
    const Bytes sub = {1, 0, 0, 0, 0, 0, 0, 0, 0xF4, 0x01, 254, 0};  // claims 500 bytes
    bundle.insert(bundle.end(), sub.begin(), sub.end());
    bundle.resize(bundle.size() + 10, 'z');
    pb->inbox.push_back(bundle);
    // 500 bytes are claimed and ten follow, so the pass fails and nothing is delivered.
    EXPECT_FALSE(b.Process());
    EXPECT_FALSE(b.HasReceived());
    Bytes unknown = Header(0, 0, 255, 0x11);
    pb->inbox.push_back(unknown);
    EXPECT_FALSE(b.Process()) << "an unknown internal packet fails its pass";
    EXPECT_TRUE(b.IsOpen()) << "without closing";
}

TEST(NetSession, ReassemblyStopsAtSixteenMebibytes)
{
    FakeClock clock;
    auto* pipe = new PipeConnection(65531);
    netSession s(pipe);
    const uint32_t piece = s.GetMaxData();
    // The division rounds down, so one more piece makes the total pass the limit: (limit / piece +
    // 1) * piece is larger than the limit.
    const uint32_t count = netSession::kMaxReassembly / piece + 1;
    for (uint32_t i = 1; i <= count; ++i) {
        // Flag 0x80 without 0x20, so no piece ends the message and b's side of the exchange would
        // have to go on collecting.
        Bytes packet = Header(i, 0, 0, 0x80);
        packet.resize(16 + piece, uint8_t(i));
        pipe->inbox.push_back(std::move(packet));
    }
    EXPECT_FALSE(s.Process());
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(s.HasReceived());
}

TEST(NetSessionStatistics, ResetAndMerge)
{
    FakeClock clock;
    auto* pipe = new PipeConnection;
    netSession s(pipe);
    s.EnableStatistics();
    msgBuffer m = vortest::BufferOf(Bytes(100, 1));
    s.Send(m, 0);
    ASSERT_TRUE(s.Process());
    netSessionStatistics& stats = *s.GetStatistics();
    EXPECT_EQ(stats.packetsSent, 1u);
    // 100 bytes of message plus the 16-byte header.
    EXPECT_EQ(stats.largestPacketSent, 116u);
    EXPECT_EQ(stats.messagesQueued, 1u);
    s.ResetStatistics();
    EXPECT_EQ(stats.packetsSent, 0u);
    // The reset clears the counts but keeps the largest size. The reference taken earlier stays
    // usable across it.
    EXPECT_EQ(stats.largestPacketSent, 116u);

    netSessionStatistics total, other;
    // Starts at the highest value, so the first packet counted becomes the smallest.
    EXPECT_EQ(total.smallestPacketSent, 0xFFFFFFFFu);
    other.CountPacketSent(50);
    other.CountPacketSent(70);
    total.CountPacketSent(60);
    total.Merge(other);
    EXPECT_EQ(total.packetsSent, 3u);
    // Merging adds the totals, 60 + 50 + 70 = 180, while the largest and smallest are picked from
    // both sides.
    EXPECT_EQ(total.bytesSent, 180u);
    EXPECT_EQ(total.largestPacketSent, 70u);
    EXPECT_EQ(total.smallestPacketSent, 50u);
}

}  // namespace
