/*
 * Drives NetSession through its public calls and judges it by the packets it puts on a memory link
 * and the messages it hands out. Most tests build a Fixture with session a on side 0 and b on side
 * 1, pass explicit times to Process, then read link->sent or push handmade packets into an inbox.
 * Packet writes the wire layout and Parse reads it back, so the two must change together. The last
 * test instead lets a connection move the manual clock, to check the time accounting.
 */
#include "loopback_peer.h"
#include "memory_link.h"

#include "shared/mv/net/netsession.h"

namespace Morvane::testnet {
namespace {

// Times given to Process are in microseconds.
constexpr std::int64_t kSecond = 1000000;

// Builds a packet with the 16-byte header: sequence at 0, acknowledgement at 4, echo at 8,
// timestamp at 10, channel at 12, flags at 13 and two zero bytes, with the numbers low byte first.
// The payload starts at 16.
Bytes Packet(std::uint32_t sequence, std::uint32_t ack, std::uint8_t channel, std::uint8_t flags, const Bytes& payload,
             std::uint16_t echo = 0, std::uint16_t timestamp = 0)
{
    Bytes p;
    PutLE32(p, sequence);
    PutLE32(p, ack);
    p.push_back(std::uint8_t(echo));
    p.push_back(std::uint8_t(echo >> 8));
    p.push_back(std::uint8_t(timestamp));
    p.push_back(std::uint8_t(timestamp >> 8));
    p.push_back(channel);
    p.push_back(flags);
    p.push_back(0);
    p.push_back(0);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// One channel packet as the peer sees it (a packet or a bundle entry).
struct Seen {
    std::uint32_t sequence, ack;
    std::uint8_t channel, flags;
    Bytes payload;
};

// Splits a sent packet into its channel packets. Channel 255 with flags 0x40 marks a bundle, whose
// entries follow the 16-byte header; other packets give one element, and fewer than 16 bytes give
// none.
std::vector<Seen> Parse(const Bytes& p)
{
    std::vector<Seen> out;
    auto u32 = [&](std::size_t at) { return std::uint32_t(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | p[at + 3] << 24); };
    if (p.size() < 16)
        return out;
    if (p[12] == 255 && p[13] == 0x40) {
        std::size_t at = 16;
        while (at + 12 <= p.size()) {
            // An entry has a 12-byte header of its own: sequence, acknowledgement, 16-bit payload
            // length at 8, channel at 10, flags at 11. With payloads of 2 and 1 bytes the entries
            // start at 16 and 30 and the packet ends at 43.
            const std::size_t n = p[at + 8] | p[at + 9] << 8;
            out.push_back({u32(at), u32(at + 4), p[at + 10], p[at + 11],
                           Bytes(p.begin() + at + 12, p.begin() + at + 12 + n)});
            at += 12 + n;
        }
        return out;
    }
    out.push_back({u32(0), u32(4), p[12], p[13], Bytes(p.begin() + 16, p.end())});
    return out;
}

// Flattens bundles, so tests can count channel packets without caring how they were grouped.
// Packets lost to the link's faults are included, because the link records them first.
std::vector<Seen> AllSent(const MemoryLink& link, int side)
{
    std::vector<Seen> all;
    for (const Bytes& p : link.sent[side])
        for (Seen& s : Parse(p))
            all.push_back(std::move(s));
    return all;
}

// The member order matters: the clock is installed before the sessions are built, and the link
// exists before the ends that share it. The clock stands still unless a test advances it, so tests
// express time as offsets from start.
struct Fixture {
    ManualClock clock;
    std::shared_ptr<MemoryLink> link;
    NetSession a, b;
    std::int64_t start;
    explicit Fixture(std::uint32_t maxPacket = 480)
        : link(std::make_shared<MemoryLink>(maxPacket)), a(new MemoryEnd(link, 0)), b(new MemoryEnd(link, 1)),
          start(ManualClock::Now())
    {
    }
    // The length left in the caller's buffer (0: the session took it).
    std::uint32_t Send(NetSession& s, const Bytes& bytes, std::uint8_t channel)
    {
        DataBuffer d = BufferOf(bytes);
        s.Send(d, channel);
        return d.GetLength();
    }
    // Takes every message that is ready and checks that each came on the wanted channel.
    std::vector<Bytes> Drain(NetSession& s, std::uint8_t wanted = 0)
    {
        std::vector<Bytes> out;
        DataBuffer d;
        std::uint8_t channel = 0;
        while (s.PopReceived(d, channel)) {
            EXPECT_EQ(channel, wanted);
            out.push_back(BytesOf(d));
        }
        return out;
    }
};

// The data limit is the packet size less the 16-byte header. The expected thresholds equal data /
// 4 * 3 in whole numbers: 464 gives 348, and 65515 gives 16378 * 3 = 49134.
TEST(NetSession, LimitsFollowTheConnection)
{
    struct Case {
        std::uint32_t maxPacket, data, packet, threshold;
    };
    for (const Case& c : {Case{480, 464, 480, 348}, Case{65531, 65515, 65531, 49134}}) {
        Fixture f(c.maxPacket);
        EXPECT_EQ(f.a.GetMaxData(), c.data);
        EXPECT_EQ(f.a.GetMaxPacket(), c.packet);
        EXPECT_EQ(f.a.GetBundleThreshold(), c.threshold);
    }
    // Without a connection the defaults apply and Process fails. A data size of 10 is refused and
    // leaves the limit at 464.
    NetSession alone(nullptr);
    EXPECT_EQ(alone.GetMaxData(), 464u);
    EXPECT_EQ(alone.GetBundleThreshold(), 360u);
    alone.SetMaxDataSize(10);
    EXPECT_EQ(alone.GetMaxData(), 464u);
    EXPECT_FALSE(alone.Process(-1, true));
}

// 464 bytes are the most that fit a 480-byte packet, so 465 bytes become fragments of 464 and 1.
// Each fragment uses a sequence number of its own; flags 0x80 mark a fragment and 0xA0 the last
// one of the message.
TEST(NetSession, FragmentBoundary)
{
    Fixture f;
    Bytes exact(464), over(465);
    for (std::size_t i = 0; i < over.size(); ++i)
        over[i] = std::uint8_t(i * 13);
    EXPECT_EQ(f.Send(f.a, exact, 0), 0u);
    ASSERT_TRUE(f.a.Process(f.start, true));
    f.Send(f.a, over, 0);
    ASSERT_TRUE(f.a.Process(f.start + 30000, true));
    ASSERT_EQ(f.link->sent[0].size(), 3u);
    const std::vector<Seen> seen = AllSent(*f.link, 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(f.link->sent[0][0].size(), 480u);
    EXPECT_EQ(seen[0].sequence, 1u);
    EXPECT_EQ(seen[0].flags, 0);
    EXPECT_EQ(seen[1].sequence, 2u);
    EXPECT_EQ(seen[1].flags, 0x80);
    EXPECT_EQ(seen[1].payload.size(), 464u);
    EXPECT_EQ(seen[2].sequence, 3u);
    EXPECT_EQ(seen[2].flags, 0xA0);
    EXPECT_EQ(seen[2].payload, Bytes{over[464]});
    ASSERT_TRUE(f.b.Process(f.start + 30000, true));
    const std::vector<Bytes> got = f.Drain(f.b);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], exact);
    EXPECT_EQ(got[1], over);
}

// Each packet carries its own sequence number as payload, so the delivered order can be read from
// the messages. The receiver first expects 1: number 64 is 63 ahead and is held, while 65 is 64
// ahead and is discarded.
TEST(NetSession, ReorderHoldDuplicateAndWindowTable)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> arrivals;
        std::vector<std::uint32_t> delivered;
    };
    // Numbers 2 to 64 arrive first and 1 comes last, so the receiver must hold 63 packets and then
    // release all 64 in order.
    std::vector<std::uint32_t> late(63);
    for (std::uint32_t i = 0; i < 63; ++i)
        late[i] = i + 2;
    late.push_back(1);
    std::vector<std::uint32_t> all(64);
    for (std::uint32_t i = 0; i < 64; ++i)
        all[i] = i + 1;
    const Case cases[] = {
        {"in order", {1, 2, 3}, {1, 2, 3}},
        {"swapped", {2, 1}, {1, 2}},
        {"reversed", {3, 2, 1}, {1, 2, 3}},
        {"duplicate", {1, 1, 2}, {1, 2}},
        {"duplicate held", {2, 2, 1}, {1, 2}},
        {"63 ahead held", {64, 1}, {1}},
        {"64 ahead discarded", {65, 1, 2}, {1, 2}},
        {"a whole window late", late, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (std::uint32_t s : c.arrivals)
            f.link->inbox[1].push_back(Packet(s, 0, 0, 0, {std::uint8_t(s), std::uint8_t(s >> 8)}));
        for (int pass = 0; pass < 8; ++pass)
            f.b.Process(f.start + pass * 30000, true);
        std::vector<std::uint32_t> got;
        for (const Bytes& m : f.Drain(f.b))
            got.push_back(m[0] | m[1] << 8);
        EXPECT_EQ(got, c.delivered);
    }
}

// The acknowledgement of a packet got lost: its resend arrives as a
// duplicate at an idle receiver, which must acknowledge again.
TEST(NetSession, DuplicateAtAnIdleReceiverIsAcknowledgedAgain)
{
    Fixture f;
    // A bare acknowledgement shows as a channel 0 packet with an empty payload.
    auto acks = [&] {
        int n = 0;
        for (const Seen& s : AllSent(*f.link, 1))
            n += s.channel == 0 && s.payload.empty() && s.ack == 1;
        return n;
    };
    f.link->inbox[1].push_back(Packet(1, 0, 0, 0, {'d'}));
    f.b.Process(f.start, true);
    // The second pass, two seconds on, gives a delayed acknowledgement time to go out.
    f.b.Process(f.start + 2 * kSecond, true);
    EXPECT_EQ(acks(), 1);
    f.link->inbox[1].push_back(Packet(1, 0, 0, 0, {'d'}));
    f.b.Process(f.start + 3 * kSecond, true);
    f.b.Process(f.start + 5 * kSecond, true);
    EXPECT_EQ(acks(), 2);
    // The duplicate earned a second acknowledgement but no second delivery.
    EXPECT_EQ(f.Drain(f.b).size(), 1u);
}

// A packet past a gap owes an acknowledgement (of the last one in order), as
// a duplicate does: a receiver that only acknowledges deliveries leaves the
// sender's round-trip estimate without samples while it waits to resend,
// and its resends keep a time-out near the first guess.
TEST(NetSession, APacketPastAGapIsAcknowledged)
{
    Fixture f;
    auto acks = [&](std::uint32_t value) {
        int n = 0;
        for (const Seen& s : AllSent(*f.link, 1))
            n += s.channel == 0 && s.payload.empty() && s.ack == value;
        return n;
    };
    f.link->inbox[1].push_back(Packet(2, 0, 0, 0, {'b'}));
    f.link->inbox[1].push_back(Packet(3, 0, 0, 0, {'c'}));
    f.b.Process(f.start, true);
    f.b.Process(f.start + 2 * kSecond, true);
    // Packets 2 and 3 together bring one acknowledgement, still of 0, since nothing has arrived in
    // order yet.
    EXPECT_EQ(acks(0), 1);
    EXPECT_TRUE(f.Drain(f.b).empty());
    f.link->inbox[1].push_back(Packet(1, 0, 0, 0, {'a'}));
    f.b.Process(f.start + 3 * kSecond, true);
    f.b.Process(f.start + 5 * kSecond, true);
    // Acknowledgements are cumulative: once 1 fills the gap, a single one of 3 covers all three
    // packets.
    EXPECT_EQ(acks(3), 1);
    EXPECT_EQ(f.Drain(f.b), (std::vector<Bytes>{{'a'}, {'b'}, {'c'}}));
}

// The silent link keeps every acknowledgement away. Of 100 one-byte messages, numbers up to 63 go
// out and the other 37 wait. The ten passes span 270 ms, well short of the 5 s resend time-out.
TEST(NetSession, SendWindowHoldsAtSixtyFourUnacknowledged)
{
    Fixture f;
    f.link->faults[0].silent = true;
    for (int i = 0; i < 100; ++i)
        f.Send(f.a, {std::uint8_t(i)}, 0);
    for (int pass = 0; pass < 10; ++pass)
        f.a.Process(f.start + pass * 30000, true);
    std::uint32_t highest = 0;
    for (const Seen& s : AllSent(*f.link, 0))
        if (s.channel == 0 && !s.payload.empty() && s.sequence > highest)
            highest = s.sequence;
    EXPECT_EQ(highest, 63u);
}

TEST(NetSession, BundlesAndBadBundleLengths)
{
    {
        // Two 300-byte entries cost 316 and 312: 628 > 480, two packets.
        Fixture f;
        f.Send(f.a, Bytes(300, 1), 1);
        f.Send(f.a, Bytes(300, 2), 2);
        ASSERT_TRUE(f.a.Process(f.start, true));
        ASSERT_EQ(f.link->sent[0].size(), 2u);
        // A message that travels alone has no bundle around it: 16 + 300 = 316 bytes.
        EXPECT_EQ(f.link->sent[0][0].size(), 316u);
        EXPECT_EQ(f.link->sent[0][1].size(), 316u);
    }
    {
        // Two small ephemeral messages share one bundle; their numbers step by two.
        Fixture f;
        f.Send(f.a, {'a', 'b'}, 1);
        f.Send(f.a, {'c'}, 2);
        ASSERT_TRUE(f.a.Process(f.start + 120000, true));  // timestamp 12
        ASSERT_EQ(f.link->sent[0].size(), 1u);
        const Bytes expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 255, 0x40, 0, 0,        // bundle header
                                2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 'a', 'b',               // channel 1
                                2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 'c'};                   // channel 2
        EXPECT_EQ(f.link->sent[0][0], expected);
        // The link has already queued this packet for b, so b now gets it twice. The first two
        // messages popped must still be one from each channel, in entry order.
        f.link->inbox[1].push_back(f.link->sent[0][0]);
        f.b.Process(f.start + 30000, true);
        DataBuffer d;
        std::uint8_t channel = 0;
        ASSERT_TRUE(f.b.PopReceived(d, channel));
        EXPECT_EQ(channel, 1);
        EXPECT_EQ(BytesOf(d), (Bytes{'a', 'b'}));
        ASSERT_TRUE(f.b.PopReceived(d, channel));
        EXPECT_EQ(channel, 2);
    }
    struct Bad {
        const char* name;
        Bytes entries;
    };
    // In turn: an entry claiming 100 bytes where 2 follow, one claiming 65535 where none follow,
    // and one naming channel 255, which is reserved for the session itself.
    const Bad bads[] = {
        {"length past the end", {1, 0, 0, 0, 0, 0, 0, 0, 100, 0, 3, 0, 'x', 'y'}},
        {"length of 65535", {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 3, 0}},
        {"entry on the internal channel", {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 255, 0, 'z'}},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.name);
        Fixture f;
        f.link->inbox[1].push_back(Packet(0, 0, 255, 0x40, bad.entries));
        // A malformed bundle makes this pass return false and delivers nothing, yet the session
        // stays open. The next, well-formed packet is handled as usual.
        EXPECT_FALSE(f.b.Process(f.start, true));
        EXPECT_TRUE(f.b.IsOpen());
        EXPECT_FALSE(f.b.HasReceived());
        f.link->inbox[1].push_back(Packet(1, 0, 0, 0, {'o', 'k'}));
        EXPECT_TRUE(f.b.Process(f.start + 30000, true));
        EXPECT_EQ(f.Drain(f.b), std::vector<Bytes>{(Bytes{'o', 'k'})});
    }
    // Unknown internal flags fail that packet only.
    Fixture f;
    f.link->inbox[1].push_back(Packet(0, 0, 255, 0x11, {}));
    EXPECT_FALSE(f.b.Process(f.start, true));
    EXPECT_TRUE(f.b.IsOpen());
}

// On an ephemeral channel a message still waiting is replaced by the next one sent, so only the
// newest leaves. The replaced message uses up a number: the survivor carries 3, where a lone
// message in the bundle test carries 2.
TEST(NetSession, EphemeralChannelKeepsTheNewest)
{
    Fixture f;
    f.Send(f.a, {'o', 'l', 'd'}, 7);
    f.Send(f.a, {'n', 'e', 'w'}, 7);
    ASSERT_TRUE(f.a.Process(f.start, true));
    const std::vector<Seen> seen = AllSent(*f.link, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(seen[0].sequence, 3u);
    // The receiver takes only numbers above the last it took.
    f.link->inbox[1].clear();
    // Number 5 is taken at once although 1 to 4 never came, 4 is then too old, and 6 is newer
    // again. Gaps do not hold this channel back.
    f.link->inbox[1].push_back(Packet(5, 0, 9, 0, {'5'}));
    f.link->inbox[1].push_back(Packet(4, 0, 9, 0, {'4'}));
    f.link->inbox[1].push_back(Packet(6, 0, 9, 0, {'6'}));
    f.b.Process(f.start, true);
    EXPECT_EQ(f.Drain(f.b, 9), (std::vector<Bytes>{{'5'}, {'6'}}));
}

TEST(NetSession, TimersOnExplicitNow)
{
    {
        // Keep-alive after 3 idle seconds: 24 bytes on the internal channel.
        Fixture f;
        ASSERT_TRUE(f.a.Process(f.start + 2900000, true));
        EXPECT_TRUE(f.link->sent[0].empty());
        ASSERT_TRUE(f.a.Process(f.start + 3 * kSecond, true));
        ASSERT_EQ(f.link->sent[0].size(), 1u);
        const Bytes& k = f.link->sent[0][0];
        // The 16-byte header and 8 bytes of payload.
        ASSERT_EQ(k.size(), 24u);
        EXPECT_EQ(k[12], 255);
        EXPECT_EQ(k[13], 0);
        EXPECT_EQ(k[10] | k[11] << 8, 300);  // hundredths since the start
    }
    {
        // Nothing heard for 60 s ends the session.
        Fixture f;
        // Only incoming packets count as hearing from the peer; the keep-alives this session sends
        // itself do not extend its life.
        EXPECT_TRUE(f.a.Process(f.start + 59 * kSecond, true));
        EXPECT_FALSE(f.a.Process(f.start + 60 * kSecond, true));
        EXPECT_FALSE(f.a.IsOpen());
    }
    {
        // Resends after the 5 s time-out, then the end 45 s after the first.
        Fixture f;
        f.link->faults[0].silent = true;
        f.Send(f.a, {'r'}, 0);
        ASSERT_TRUE(f.a.Process(f.start, true));
        auto dataSends = [&] {
            int n = 0;
            for (const Seen& s : AllSent(*f.link, 0))
                n += s.channel == 0 && !s.payload.empty();
            return n;
        };
        EXPECT_EQ(dataSends(), 1);
        // Exactly 5 s after the send is not yet late; the time-out has to be exceeded. The resend
        // at 5.1 s starts a new wait, so the next one is due after 10.1 s and is seen at 10.2 s.
        ASSERT_TRUE(f.a.Process(f.start + 5 * kSecond, true));
        EXPECT_EQ(dataSends(), 1);
        ASSERT_TRUE(f.a.Process(f.start + 5 * kSecond + 100000, true));
        EXPECT_EQ(dataSends(), 2);
        ASSERT_TRUE(f.a.Process(f.start + 10 * kSecond + 200000, true));
        EXPECT_EQ(dataSends(), 3);
        // Keep the receive time-out away: the peer's keep-alives arrive.
        for (int s = 12; s < 50; s += 3) {
            f.link->inbox[0].push_back(Packet(0, 0, 255, 0, Bytes(8, 0)));
            f.a.Process(f.start + s * kSecond, true);
        }
        f.link->inbox[0].push_back(Packet(0, 0, 255, 0, Bytes(8, 0)));
        // The first resend went out at 5.1 s, so the 45 s end at 50.1 s: the session is alive at
        // 50 s and gone at 50.2 s.
        EXPECT_TRUE(f.a.Process(f.start + 50 * kSecond, true));
        EXPECT_FALSE(f.a.Process(f.start + 50 * kSecond + 200000, true));
        EXPECT_FALSE(f.a.IsOpen());
    }
    {
        // At most one pass per 20 ms unless forced.
        Fixture f;
        f.Send(f.a, {'x'}, 0);
        // A pass skipped for being too early still returns true, so callers cannot take true as a
        // sign that anything was sent.
        EXPECT_TRUE(f.a.Process(f.start + 10000, false));
        EXPECT_TRUE(f.link->sent[0].empty());
        EXPECT_TRUE(f.a.Process(f.start + 20000, false));
        EXPECT_EQ(f.link->sent[0].size(), 1u);
    }
}

// Timestamps are 16-bit counts of hundredths of a second and a sample is own minus echo, modulo
// 65536.
TEST(NetSession, RoundTripSamplesAcrossTheWrap)
{
    struct Case {
        std::uint16_t own, echo;
        std::uint32_t srtt;
        double resend;
    };
    // 636: srtt (7*250+636)/8 = 298, variance 338/4 = 84, RTO 298+336 = 634.
    // 40: srtt (1750+40)/8 = 223, variance 183/4 = 45, RTO 223+180 = 403.
    // 6000, the receive time-out: srtt (1750+6000)/8 = 968, variance 5032/4 = 1258, RTO 968+5032 = 6000.
    // Longer samples are the peer's invention and change nothing: 6001, and 10536 across the wrap.
    const Case cases[] = {{100, 65000, 298, 6.34}, {1040, 1000, 223, 4.03}, {60000, 100, 250, 5.0},
                          {5, 6, 250, 5.0},         {6100, 100, 968, 60.0},  {6101, 100, 250, 5.0},
                          {5000, 60000, 250, 5.0}};
    for (const Case& c : cases) {
        NetSession s(nullptr);
        s.SetOwnTimestampForTest(c.own);
        // For own 100 and echo 65000 the difference wraps to 636, a usable sample. For 5 and 6 it
        // wraps to 65535, far above the 6000 limit, so the estimate keeps its starting values of
        // 250 and 5 s.
        s.UpdateRTT(c.echo, 77);
        EXPECT_EQ(s.GetSmoothedRtt(), c.srtt) << c.own << "/" << c.echo;
        EXPECT_NEAR(s.GetResendTimeout(), c.resend, 1e-5);
    }
    // Never below 2 s.
    NetSession s(nullptr);
    // Own and echo are equal, so each sample is zero. Two hundred of them pull the estimate down
    // until only the lower bound holds the time-out up.
    for (int i = 0; i < 200; ++i) {
        s.SetOwnTimestampForTest(std::uint16_t(1000 + i));
        s.UpdateRTT(std::uint16_t(1000 + i), 0);
    }
    EXPECT_NEAR(s.GetResendTimeout(), 2.0, 1e-6);
}

TEST(NetSession, RefusalsAndTheSendQueueLimit)
{
    Fixture f;
    CapturedReports reports;
    // The refused message is still taken from the caller's buffer, which comes back empty, but
    // nothing is queued.
    EXPECT_EQ(f.Send(f.a, {'i'}, 255), 0u);
    EXPECT_TRUE(reports.Saw("Session 0: user attempted to send over internal channel 255"));
    EXPECT_EQ(f.a.GetQueuedBytes(), 0u);
    // One byte above the data limit. Channel 0 would split such a message; an ephemeral channel
    // refuses it.
    f.Send(f.a, Bytes(465), 4);
    EXPECT_TRUE(reports.Saw("Session 0: Attempting to send an ephemeral packet that is too large!"));
    EXPECT_EQ(f.a.GetQueuedBytes(), 0u);

    f.link->faults[0].silent = true;
    f.a.SetSendQueueLimit(1000);
    f.Send(f.a, Bytes(900), 0);
    ASSERT_TRUE(f.a.Process(f.start, true));
    // Sent bytes stay counted until they are acknowledged, and the silent link prevents that. The
    // 900 bytes therefore still weigh against the limit of 1000 after the pass.
    EXPECT_EQ(f.a.GetQueuedBytes(), 900u);
    // 900 + 200 exceeds 1000, which ends the session. The message stays in the caller's buffer, as
    // does the later one sent to the closed session.
    EXPECT_EQ(f.Send(f.a, Bytes(200), 0), 200u);
    EXPECT_TRUE(reports.Saw("Session 0: NetSession outbound send queue exceeded!"));
    EXPECT_FALSE(f.a.IsOpen());
    EXPECT_EQ(f.Send(f.a, {'z'}, 0), 1u);
    EXPECT_TRUE(reports.Saw("Session 0: User attempting to send over a session that is not open!"));
}

// On channel 0 a packet with an empty payload looks like a bare acknowledgement, so an empty
// message must not take a sequence number the receiver would then wait for.
TEST(NetSession, AnEmptySequentialMessageIsDroppedAndHoldsNothingBack)
{
    Fixture f;
    EXPECT_EQ(f.Send(f.a, {}, 0), 0u);
    EXPECT_EQ(f.a.GetQueuedBytes(), 0u);
    f.Send(f.a, {'a', 'f', 't', 'e', 'r'}, 0);
    std::int64_t t = f.start;
    std::vector<Bytes> got;
    for (int pass = 0; pass < 40 && got.empty(); ++pass, t += 200000) {
        f.a.Process(t, true);
        f.b.Process(t, true);
        got = f.Drain(f.b);
    }
    EXPECT_EQ(got, std::vector<Bytes>{(Bytes{'a', 'f', 't', 'e', 'r'})});
    // The only sequence number used is the real message's.
    for (const Seen& seen : AllSent(*f.link, 0)) {
        if (seen.channel == 0 && !seen.payload.empty()) {
            EXPECT_EQ(seen.sequence, 1u);
        }
    }
}

TEST(NetSession, PeerCausedReportsAreLimitedToOneASecond)
{
    Fixture f;
    CapturedReports reports;
    const std::string shortPacket = "Session 0: Incoming message that is not large enough to contain a header!";
    // Three packets of 5 bytes, shorter than the 16-byte header, arrive in one pass and may cause
    // only one report.
    for (int i = 0; i < 3; ++i)
        f.link->inbox[1].push_back(Bytes(5, 1));
    f.link->inbox[1].push_back(Packet(1, 0, 0, 0, {'d'}));
    f.b.Process(f.start, true);
    EXPECT_EQ(f.Drain(f.b), std::vector<Bytes>{Bytes{'d'}}) << "what follows is still handled";
    auto times = [&](const std::string& text) { return std::count(reports.texts.begin(), reports.texts.end(), text); };
    EXPECT_EQ(times(shortPacket), 1);
    // The manual clock and the time given to Process both move on by 1.5 s, so the second in which
    // reports are held back is over by either measure.
    f.clock.Advance(1.5);
    f.link->inbox[1].push_back(Bytes(5, 1));
    f.b.Process(f.start + 1500000, true);
    EXPECT_EQ(times(shortPacket), 2);
}

TEST(NetSession, GracefulCloseDrainsFirst)
{
    Fixture f;
    f.Send(f.a, {'l', 'a', 's', 't'}, 0);
    // Closing with false keeps the session open while its message is unacknowledged. Both sessions
    // must be pumped, since the acknowledgement that lets a finish comes from b.
    f.a.Close(false);
    EXPECT_TRUE(f.a.IsOpen());
    std::int64_t t = f.start;
    // The receiver acknowledges within a third of its 5 s resend time-out.
    for (int pass = 0; pass < 40 && f.a.IsOpen(); ++pass, t += 200000) {
        f.a.Process(t, true);
        f.b.Process(t, true);
    }
    EXPECT_FALSE(f.a.IsOpen());
    EXPECT_EQ(f.Drain(f.b), std::vector<Bytes>{(Bytes{'l', 'a', 's', 't'})});
}

// Fragments of 65515 bytes arrive in order and none carries the last-fragment flag, so the message
// never completes. 256 of them make 16771840 bytes, just under the cap of 16777216; the 257th
// would make 16837355 and ends the session.
TEST(NetSession, ReassemblyIsCapped)
{
    Fixture f(65531);
    CapturedReports reports;
    const Bytes piece(65515, 9);
    for (std::uint32_t s = 1; s <= 260; ++s)
        f.link->inbox[1].push_back(Packet(s, 0, 0, 0x80, piece));
    for (int pass = 0; pass < 20 && f.b.IsOpen(); ++pass)
        f.b.Process(f.start + pass * 30000, true);
    EXPECT_FALSE(f.b.IsOpen());
    EXPECT_FALSE(f.b.HasReceived());
    EXPECT_TRUE(reports.Saw("Session 0: Fragmented message exceeds 16777216 bytes, session terminated."));
}

// Both directions through loss, duplicates and reordering: every message
// arrives once, in order, byte for byte.
TEST(NetSession, AReceiverNotTakingItsMessagesStopsReadingAndTheSenderWaits)
{
    Fixture f;
    constexpr int kMessages = 5000;
    // The first two bytes hold the index, low byte first, so a lost, repeated or swapped message
    // shows in the comparison.
    auto message = [](int i) { return Bytes{std::uint8_t(i), std::uint8_t(i >> 8), 7, 7, 7, 7, 7, 7}; };
    for (int i = 0; i < kMessages; ++i)
        f.Send(f.a, message(i), 0);
    std::int64_t t = f.start;
    // Nothing is taken from b: it keeps at most its bound of delivered
    // messages, and a waits for acknowledgements it no longer gets.
    for (int pass = 0; pass < 400; ++pass) {
        // Steps of 25 ms for 400 passes make 10 s, short of both the 45 s of resending and the 60
        // s of silence that would end a session.
        t += 25000;
        f.a.Process(t, true);
        f.b.Process(t, true);
        // The count may pass the bound by at most one window.
        ASSERT_LE(f.b.GetReceivedCount(), NetSession::kMaxDelivered + NetSession::kWindow) << pass;
    }
    EXPECT_GE(f.b.GetReceivedCount(), NetSession::kMaxDelivered);
    EXPECT_TRUE(f.a.IsOpen());
    EXPECT_TRUE(f.b.IsOpen());
    // Taking them lets the rest come, every one once and in order.
    std::vector<Bytes> got;
    for (int pass = 0; pass < 4000 && got.size() < std::size_t(kMessages); ++pass) {
        t += 25000;
        f.a.Process(t, true);
        f.b.Process(t, true);
        for (Bytes& m : f.Drain(f.b))
            got.push_back(std::move(m));
    }
    ASSERT_EQ(got.size(), std::size_t(kMessages));
    for (int i = 0; i < kMessages; ++i)
        ASSERT_EQ(got[std::size_t(i)], message(i)) << i;
}

TEST(NetSession, LossyLinkDeliversEverythingInOrder)
{
    Fixture f;
    // Both directions lose 10% of their packets, double 5% and swap 10%. The link's generator has
    // a fixed seed, so every run draws from the same sequence.
    for (int side = 0; side < 2; ++side)
        f.link->faults[side] = LinkFaults{0.10, 0.05, 0.10, false};
    constexpr int kMessages = 3000;
    auto message = [](int side, int i) {
        // Sizes run from 1 to 900 bytes, so some messages are split: number 13 has 482 bytes and
        // travels as 464 and 18. The side is mixed into each byte, which tells the two directions
        // apart.
        Bytes m(1 + (i * 37) % 900);
        for (std::size_t j = 0; j < m.size(); ++j)
            m[j] = std::uint8_t(i * 7 + j * 3 + side);
        return m;
    };
    int sent[2] = {0, 0};
    std::vector<Bytes> got[2];
    std::int64_t t = f.start;
    NetSession* sessions[2] = {&f.a, &f.b};
    for (int pass = 0; pass < 40000 && (got[0].size() < kMessages || got[1].size() < kMessages); ++pass) {
        t += 25000;
        for (int side = 0; side < 2; ++side) {
            // At most four new messages per side and pass spread the sending over at least 750
            // passes, so new data mixes with resends.
            for (int k = 0; k < 4 && sent[side] < kMessages; ++k, ++sent[side])
                f.Send(*sessions[side], message(side, sent[side]), 0);
            ASSERT_TRUE(sessions[side]->IsOpen());
            sessions[side]->Process(t, true);
            for (Bytes& m : f.Drain(*sessions[side]))
                got[side].push_back(std::move(m));
        }
    }
    for (int side = 0; side < 2; ++side) {
        ASSERT_EQ(got[side].size(), std::size_t(kMessages)) << side;
        // What a side received was sent by the other one, hence 1 - side.
        for (int i = 0; i < kMessages; ++i)
            ASSERT_EQ(got[side][i], message(1 - side, i)) << side << " " << i;
    }
}

}  // namespace
// A connection whose every pass takes a set time on the manual clock.
class SlowEnd : public MemoryEnd {
public:
    SlowEnd(std::shared_ptr<MemoryLink> link, ManualClock& clock) : MemoryEnd(std::move(link), 0), m_clock(clock) {}
    bool Process() override
    {
        m_clock.Advance(seconds);
        return MemoryEnd::Process();
    }
    double seconds = 0;

private:
    // Held by reference, so the clock must outlive the session that uses this end; the test
    // declares it first for that reason.
    ManualClock& m_clock;
};

// The clock moves only where the connection's Process advances it, so each expected sum is exact.
// The step lengths are binary fractions and convert to whole microseconds without rounding.
TEST(NetSession, CallTimesAreAccounted)
{
    ManualClock clock;
    auto link = std::make_shared<MemoryLink>(480);
    auto* end = new SlowEnd(link, clock);
    NetSession s(end);
    s.EnableStatistics();
    const NetSessionStatistics& st = *s.GetStatistics();
    const std::int64_t created = ManualClock::Now();
    EXPECT_EQ(st.created, created);

    struct Step {
        double seconds;
        std::int64_t total, longest;
    };
    // Durations in microseconds: the longest only ever rises.
    for (const Step& step : {Step{0.25, 250000, 250000}, Step{0.5, 750000, 500000}, Step{0.125, 875000, 500000}}) {
        end->seconds = step.seconds;
        EXPECT_TRUE(s.Process(-1, true));
        EXPECT_EQ(st.totalCallTime, step.total);
        EXPECT_EQ(st.longestCallTime, step.longest);
    }
    // All the time passed inside the connection's own Process, so the incoming and outgoing shares
    // stay at zero.
    EXPECT_EQ(st.connectionTime, 875000);
    EXPECT_EQ(st.incomingTime, 0);
    EXPECT_EQ(st.outgoingTime, 0);

    // A call that takes no time adds nothing.
    DataBuffer d = BufferOf(Bytes(10, 7));
    s.Send(d, 1);
    EXPECT_EQ(st.totalCallTime, 875000);

    // A Send that runs a pass of its own is one call, timed once.
    s.SetSendQueueLimit(12);
    end->seconds = 0.0625;
    DataBuffer over = BufferOf(Bytes(10, 8));
    s.Send(over, 2);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(st.totalCallTime, 937500);
    EXPECT_EQ(st.longestCallTime, 500000);

    // A reset clears the sums, keeps the longest call and the creation time.
    clock.Advance(1);
    s.ResetStatistics();
    EXPECT_EQ(st.totalCallTime, 0);
    EXPECT_EQ(st.connectionTime, 0);
    EXPECT_EQ(st.longestCallTime, 500000);
    EXPECT_EQ(st.created, created);
}

}  // namespace Morvane::testnet
