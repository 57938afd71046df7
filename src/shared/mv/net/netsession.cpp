/*
 * Runs many message channels over one packet connection. Send queues a message, and Process does
 * the work of a pass: it reads and handles packets, checks the time-outs, then builds and sends
 * what is due; PopReceived hands over what arrived. Channel 0 is reliable and ordered, with
 * cumulative acknowledgements, resends and fragments, while the other user channels keep just
 * their newest message and the internal channel carries keep-alives and bundles. The list of
 * active channels ties both directions together: a channel is on it while it has something to
 * send, resend or acknowledge. Handlers may close the connection in mid-pass, so m_connection is
 * tested again after calls that can do so.
 */
#include "shared/mv/net/netsession.h"

#include "shared/mv/net/netlog.h"
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/util/loglevel.h"

#include <cstring>

namespace Morvane {

namespace {

const char kFile[] = "src/shared/mv/net/netsession";

// Macros rather than functions, so that __LINE__ and __func__ name the place of the report.
#define SESSION_REPORT(level, ...) NetReport(level, kFile, __LINE__, __func__, __VA_ARGS__)
// Each use gets its own static time stamp, so one noisy call site does not silence another.
#define SESSION_PEER_REPORT(...) NET_PEER_REPORT(kFile, __VA_ARGS__)
#define SESSION_LOG(level, ...) NetLog(level, kFile, __LINE__, __func__, __VA_ARGS__)

// Session times are in microseconds.
constexpr std::int64_t kSecond = 1000000;
// With no packet for this long the session ends.
constexpr std::int64_t kReceiveTimeoutSeconds = 60;
// Bounds on one pass: reading stops once this many packets wait in m_incoming, and at most
// kPacketsPerPass of them are handled; the rest wait for the next pass.
constexpr std::size_t kMaxIncoming = 512;
constexpr int kPacketsPerPass = 16;

// Numbers travel low byte first, whatever the host's byte order: 01 02 00 00 reads as 0x0201.
// Put32 and Put16 write the same order.
std::uint32_t Load32(const std::uint8_t* b)
{
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}
std::uint16_t Load16(const std::uint8_t* b) { return std::uint16_t(b[0] | b[1] << 8); }
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

// Copies the bytes out before Allocate(0), since that call gives up the buffer's contents.
std::vector<std::uint8_t> TakeBytes(DataBuffer& b)
{
    std::vector<std::uint8_t> bytes(b.GetData(), b.GetData() + b.GetLength());
    b.Allocate(0);
    return bytes;
}

double Seconds(std::int64_t microseconds) { return static_cast<double>(microseconds) / 1e6; }

}  // namespace

// Measures from the callStart that MarkStart set. A clock that stepped back counts as a call of
// zero length instead of reducing the total.
void NetSessionStatistics::RecordCallDuration()
{
    std::int64_t d = NetNowMicroseconds() - callStart;
    if (d < 0)
        d = 0;
    totalCallTime += d;
    if (d > longestCallTime)
        longestCallTime = d;
}

// Times one public call of the session into its statistics, if it keeps them.
class NetSessionCallTimer
{
public:
    explicit NetSessionCallTimer(NetSession& session) : m_session(session)
    {
        // Public calls nest, as when Send runs Process on a full queue. The depth count makes only
        // the outermost call mark the start and record the duration, so the inner time is not
        // counted twice.
        if (m_session.m_callDepth++ == 0 && m_session.m_stats)
            m_session.m_stats->MarkStart();
    }
    ~NetSessionCallTimer()
    {
        if (--m_session.m_callDepth == 0 && m_session.m_stats)
            m_session.m_stats->RecordCallDuration();
    }
    NetSessionCallTimer(const NetSessionCallTimer&) = delete;
    NetSessionCallTimer& operator=(const NetSessionCallTimer&) = delete;

private:
    NetSession& m_session;
};

// Takes ownership of the connection, which may be null. All timers start at the present, so the
// receive time-out and the keep-alive interval count from creation and not from zero.
NetSession::NetSession(BaseConnection* connection) : m_connection(connection)
{
    // Channel numbers are 8 bits wide and each is listed at most once, so the list never outgrows
    // this.
    m_active.reserve(256);
    const std::int64_t now = NetNowMicroseconds();
    m_lastReceive = m_lastSend = m_lastPass = m_lastSequentialSend = m_start = m_now = now;
    if (m_connection) {
        m_connectionBuffers = m_connection->IsBuffered();
        SetMaxDataSize(m_connection->GetMaxPacketSize() - kHeaderSize);
    }
}

NetSession::~NetSession()
{
    if (m_connection)
        m_connection->Close();
}

// With a connection the argument is ignored and the size follows from the connection's largest
// packet. A size outside 64..0x0FFFFFFF, including one that wrapped because the packet is smaller
// than the header, becomes 464. The bundle threshold is three quarters of it: 348 for 464.
void NetSession::SetMaxDataSize(std::uint32_t bytes)
{
    if (m_connection)
        bytes = m_connection->GetMaxPacketSize() - kHeaderSize;
    if (bytes < 64 || bytes > 0x0FFFFFFF)
        bytes = 464;
    m_maxData = bytes;
    m_maxPacket = bytes + kHeaderSize;
    m_bundleThreshold = (bytes / 4) * 3;
}

// Adds the time since mark to one of the statistics' sums and restarts mark.
void NetSession::AddTime(std::int64_t& mark, std::int64_t NetSessionStatistics::*sum)
{
    const std::int64_t now = NetNowMicroseconds();
    if (m_stats && now > mark)
        (*m_stats).*sum += now - mark;
    // Restarting the mark even without statistics lets the caller time the next stage with the
    // same variable.
    mark = now;
}

void NetSession::EnableStatistics()
{
    if (!m_stats)
        m_stats = std::make_unique<NetSessionStatistics>();
}

void NetSession::ResetStatistics()
{
    if (!m_stats)
        return;
    // Sums and counters start again from zero, while the extremes and the creation time survive.
    // callStart is kept too, so a call being timed across the reset still gets a true duration.
    NetSessionStatistics kept = *m_stats;
    *m_stats = NetSessionStatistics{};
    m_stats->largestPacketReceived = kept.largestPacketReceived;
    m_stats->largestPacketSent = kept.largestPacketSent;
    m_stats->smallestPacketReceived = kept.smallestPacketReceived;
    m_stats->smallestPacketSent = kept.smallestPacketSent;
    m_stats->largestMessageDelivered = kept.largestMessageDelivered;
    m_stats->largestMessageQueued = kept.largestMessageQueued;
    m_stats->smallestMessageDelivered = kept.smallestMessageDelivered;
    m_stats->smallestMessageQueued = kept.smallestMessageQueued;
    m_stats->longestCallTime = kept.longestCallTime;
    m_stats->created = kept.created;
    m_stats->callStart = kept.callStart;
}

void NetSession::SetBandwidthLimits(std::uint32_t receiveMaximum, std::uint32_t sendMaximum,
                                    std::uint32_t receiveRate, std::uint32_t sendRate)
{
    // The allowances are left alone here; later passes refill them at the new rates, in bytes per
    // second, and cap them at the new maxima.
    m_receiveMaximum = receiveMaximum;
    m_sendMaximum = sendMaximum;
    m_receiveRate = receiveRate;
    m_sendRate = sendRate;
    m_limiting = true;
}

void NetSession::SetConnectionBufferSize(std::uint32_t bytes)
{
    if (!m_connection) {
        SESSION_REPORT(LEVEL_WARNING,
                       "Session %u: Attempt to adjust connection buffers on a session with no established connection.",
                       m_sessionNumber);
        return;
    }
    m_connection->SetSocketBufferSize(static_cast<int>(bytes));
}

SocketAddress NetSession::GetLocalAddress() const
{
    return m_connection ? m_connection->GetLocalAddress() : SocketAddress{};
}

SocketAddress NetSession::GetRemoteAddress() const
{
    return m_connection ? m_connection->GetRemoteAddress() : SocketAddress{};
}

// The flag array keeps the list free of duplicates without a search, so callers may add a channel
// as often as they like.
void NetSession::AddActiveChannel(std::uint8_t channel)
{
    if (!m_isActive[channel]) {
        m_isActive[channel] = true;
        m_active.push_back(channel);
    }
}

// The erase moves later channels down by one. BuildOutPacket walks this list by index and relies
// on ProcessOutChannel returning false when a channel removed itself.
void NetSession::RemoveActiveChannel(std::uint8_t channel)
{
    if (!m_isActive[channel])
        return;
    m_isActive[channel] = false;
    for (auto it = m_active.begin(); it != m_active.end(); ++it)
        if (*it == channel) {
            m_active.erase(it);
            break;
        }
}

void NetSession::DeliverMessage(std::vector<std::uint8_t>&& bytes, std::uint8_t channel)
{
    // Once a close is under way, new messages are dropped here, although their packets are still
    // acknowledged.
    if (m_closing)
        return;
    m_received.emplace_back(std::move(bytes), channel);
}

// May run deep inside a pass, and m_connection is null afterwards. Messages already in m_received
// stay there and can still be popped.
void NetSession::CloseConnection()
{
    if (m_connection) {
        m_connection->Close();
        m_connection.reset();
    }
    m_open = false;
}

// With nothing active there is nothing left to send or have acknowledged, so the close happens at
// once. Otherwise m_closing refuses further sends, and later calls to Process finish the reliable
// data before closing.
void NetSession::Close(bool immediate)
{
    NetSessionCallTimer timer(*this);
    if (immediate || m_active.empty())
        CloseConnection();
    else
        m_closing = true;
}

bool NetSession::PopReceived(DataBuffer& out, std::uint8_t& channel)
{
    NetSessionCallTimer timer(*this);
    if (m_received.empty())
        return false;
    auto& front = m_received.front();
    out.Allocate(front.first.size());
    if (!front.first.empty())
        out.Write(front.first.data(), static_cast<std::uint32_t>(front.first.size()));
    channel = front.second;
    // Delivery is counted when the caller takes a message, not when it arrives.
    if (m_stats) {
        const auto n = static_cast<std::uint32_t>(front.first.size());
        m_stats->messageBytesDelivered += n;
        ++m_stats->messagesDelivered;
        if (n > m_stats->largestMessageDelivered)
            m_stats->largestMessageDelivered = n;
        if (n < m_stats->smallestMessageDelivered)
            m_stats->smallestMessageDelivered = n;
    }
    m_received.pop_front();
    return true;
}

// Turns elapsed time into bytes. The receive side carries the thousandths over: at 1500 bytes a
// second, 25 ms is 37500, giving 37 bytes and a remainder of 500; the next 25 ms make 38000 and
// give 38. The caps keep an idle session from saving up a burst beyond the maximum.
void NetSession::RefillAllowances(std::int64_t elapsed)
{
    if (elapsed < 0)
        elapsed = 0;
    const std::uint64_t ms = static_cast<std::uint64_t>(elapsed / 1000);
    const std::uint64_t amount = std::uint64_t(m_receiveRate) * ms + m_receiveRemainder;
    m_receiveAllowance += static_cast<std::int64_t>(amount / 1000);
    m_receiveRemainder = static_cast<std::uint32_t>(amount % 1000);
    if (m_receiveAllowance > 0 && m_receiveAllowance > m_receiveMaximum)
        m_receiveAllowance = m_receiveMaximum;
    m_sendAllowance += static_cast<std::int64_t>(ms * m_sendRate / 1000);
    if (m_sendAllowance > m_sendMaximum)
        m_sendAllowance = m_sendMaximum;
}

void NetSession::Send(DataBuffer& message, std::uint8_t channel)
{
    NetSessionCallTimer timer(*this);
    if (!m_open || m_closing) {
        SESSION_REPORT(LEVEL_WARNING, "Session %u: User attempting to send over a session that is not open!",
                       m_sessionNumber);
        return;
    }
    const std::uint32_t length = message.GetLength();
    // A full queue first gets a forced pass, since incoming acknowledgements may release bytes. If
    // the message still does not fit, the session ends rather than losing a message silently: with
    // a limit of 1000, 900 queued and 200 new make 1100. The 64-bit sum cannot wrap.
    if (std::uint64_t(m_queuedBytes) + length > m_sendQueueLimit) {
        Process(m_now, true);
        if (std::uint64_t(m_queuedBytes) + length > m_sendQueueLimit) {
            SESSION_REPORT(LEVEL_WARNING, "Session %u: NetSession outbound send queue exceeded!", m_sessionNumber);
            CloseConnection();
            return;
        }
    }
    if (channel == CHANNEL_INTERNAL) {
        SESSION_REPORT(LEVEL_ERROR, "Session %u: user attempted to send over internal channel %d", m_sessionNumber,
                       int(channel));
        message.Allocate(0);
        return;
    }
    // An empty sequential message would take a sequence number that the far
    // side never accepts (it reads an empty payload as a bare acknowledgement),
    // holding every message after it.
    if (channel == CHANNEL_SEQUENTIAL && length == 0)
        return;
    // Only channel 0 splits messages, so one on any other channel has to fit a single packet.
    if (channel != CHANNEL_SEQUENTIAL && length > m_maxData) {
        SESSION_REPORT(LEVEL_WARNING, "Session %u: Attempting to send an ephemeral packet that is too large!",
                       m_sessionNumber);
        message.Allocate(0);
        return;
    }
    // The bytes are shared and constant from here on. The pending slot, the unacknowledged list
    // and the ready queue can hold the same block, so a resend copies no payload until its packet
    // is built.
    auto payload = std::make_shared<const std::vector<std::uint8_t>>(TakeBytes(message));
    if (m_stats) {
        m_stats->messageBytesQueued += length;
        ++m_stats->messagesQueued;
        if (length > m_stats->largestMessageQueued)
            m_stats->largestMessageQueued = length;
        if (length < m_stats->smallestMessageQueued)
            m_stats->smallestMessageQueued = length;
    }
    if (channel == CHANNEL_SEQUENTIAL) {
        m_pendingSequential.emplace_back(std::move(payload), length);
        m_queuedBytes += length;
        AddActiveChannel(0);
        return;
    }
    // These channels hold one message. A newer one replaces it even if it was sent and not yet
    // acknowledged; its bytes leave the queue count, and the cleared flags make the next pass
    // treat the new message as a first send.
    ChannelState& c = m_channels[channel];
    if (c.pending) {
        m_queuedBytes -= static_cast<std::uint32_t>(c.pending->size());
        c.pending.reset();
    }
    c.awaitingAck = false;
    c.unacked = false;
    c.pending = std::move(payload);
    c.pendingSequence = c.nextSequence++;
    m_queuedBytes += length;
    AddActiveChannel(channel);
}

// Returns true while the session lives. A negative now means the current time. Unless forced, a
// call within 20 ms of the last pass returns at once, so it can be called freely from a main loop.
bool NetSession::Process(std::int64_t now, bool force)
{
    NetSessionCallTimer timer(*this);
    if (now < 0)
        now = NetNowMicroseconds();
    m_now = now;
    if (!force && now - m_lastPass < 20000)
        return true;
    // Measured from the last full pass, so the time of skipped calls still reaches the allowances.
    const std::int64_t elapsed = now - m_lastPass;
    m_lastPass = now;
    RefillAllowances(elapsed);
    // Counts units of 10 ms since creation in 16 bits, and so wraps after 65536 units, about 655
    // seconds; UpdateRTT allows for the wrap. It must be set before incoming packets are handled,
    // since their echoes are compared with it.
    m_ownTimestamp = static_cast<std::uint16_t>((now - m_start) / 10000);
    if (!m_connection)
        return false;
    std::int64_t mark = NetNowMicroseconds();
    m_connection->Process();
    AddTime(mark, &NetSessionStatistics::connectionTime);
    const bool incoming = ProcessIncoming();
    AddTime(mark, &NetSessionStatistics::incomingTime);
    if (!incoming) {
        SESSION_LOG(LEVEL_DEBUG, "Session %u: Failure to process incoming packets, session terminated.",
                    m_sessionNumber);
        return false;
    }
    if (!m_connection)
        return false;
    if (!CheckAcknowledgementTimeouts()) {
        SESSION_LOG(LEVEL_INFO, "Session %u: acknowledgement timeout, terminating session.", m_sessionNumber);
        CloseConnection();
        return false;
    }
    // Asking first whether m_lastReceive lies before now covers a caller whose time runs behind
    // the stored one.
    if (m_lastReceive < now && now - m_lastReceive >= kReceiveTimeoutSeconds * kSecond) {
        SESSION_LOG(LEVEL_DEBUG, "Session %u: Receive timeout, no data received in %lf seconds", m_sessionNumber,
                    Seconds(now - m_lastReceive));
        CloseConnection();
        return false;
    }
    mark = NetNowMicroseconds();
    const bool outgoing = ProcessOutgoing();
    AddTime(mark, &NetSessionStatistics::outgoingTime);
    if (!outgoing)
        return false;
    // A requested close completes here, once all channel 0 data was sent and acknowledged.
    // Messages pending on the other channels are not waited for.
    if (m_closing && m_sendReady.empty() && m_pendingSequential.empty() && m_unacked.empty()) {
        CloseConnection();
        return false;
    }
    return m_connection != nullptr;
}

// Works in two stages, first moving packets from the connection into m_incoming, then handling
// some of them. Packets beyond the bounds of a pass stay queued in order.
bool NetSession::ProcessIncoming()
{
    if (!m_connection->IsConnected()) {
        SESSION_LOG(LEVEL_DEBUG, "Session %u: ProcessIncoming: connection no longer connected, terminating",
                    m_sessionNumber);
        CloseConnection();
        return false;
    }
    int received = 0;
    DataBuffer work;
    // A full delivery queue stops reading: the peer is held back rather than
    // the messages piling up here.
    while (m_incoming.size() < kMaxIncoming && m_received.size() < kMaxDelivered &&
           (!m_limiting || m_receiveAllowance >= 32)) {
        if (!m_connection || !m_connection->Receive(work))
            break;
        std::vector<std::uint8_t> bytes = TakeBytes(work);
        if (m_stats) {
            const auto n = static_cast<std::uint32_t>(bytes.size());
            m_stats->bytesReceived += n;
            ++m_stats->packetsReceived;
            if (n > m_stats->largestPacketReceived)
                m_stats->largestPacketReceived = n;
            if (n < m_stats->smallestPacketReceived)
                m_stats->smallestPacketReceived = n;
        }
        m_incoming.push_back(std::move(bytes));
        ++received;
    }
    // Any packet counts as a sign of life here, even one the second stage then drops.
    if (received > 0)
        m_lastReceive = m_now;
    bool result = true;
    int handled = 0;
    while (handled < kPacketsPerPass && !m_incoming.empty() && m_received.size() < kMaxDelivered && m_connection) {
        std::vector<std::uint8_t> packet = std::move(m_incoming.front());
        m_incoming.pop_front();
        ++handled;
        const auto size = static_cast<std::uint32_t>(packet.size());
        // The allowance is charged when a packet is handled, not when it is read, and a packet too
        // short to use is charged as well.
        m_receiveAllowance -= size;
        // HandlePacket reads the header without a length check of its own, so short packets must
        // stop here.
        if (size < kHeaderSize) {
            SESSION_PEER_REPORT("Session %u: Incoming message that is not large enough to contain a header!",
                           m_sessionNumber);
            continue;
        }
        result = HandlePacket(packet.data(), size);
    }
    if (!m_incoming.empty()) {
        SESSION_LOG(LEVEL_DEBUG, "Session %u: After processing time expired, %d packets remain to process.",
                    m_sessionNumber, int(m_incoming.size()));
        SESSION_LOG(LEVEL_DEBUG, "Session %u: Received %d packets, processed %d this pass.", m_sessionNumber, received,
                    handled);
    }
    return result;
}

// Layout: sequence in bytes 0-3, acknowledgement 4-7, echo 8-9, timestamp 10-11, channel 12, flags
// 13. WriteHeader writes the same order, so the two must change together. The caller guarantees at
// least kHeaderSize bytes.
bool NetSession::HandlePacket(const std::uint8_t* p, std::uint32_t size)
{
    Header h;
    h.sequence = Load32(p);
    h.ack = Load32(p + 4);
    h.echo = Load16(p + 8);
    h.timestamp = Load16(p + 10);
    h.channel = p[12];
    h.flags = p[13];
    UpdateRTT(h.echo, h.timestamp);
    const std::uint8_t* payload = p + kHeaderSize;
    const std::uint32_t length = size - kHeaderSize;
    if (h.channel == CHANNEL_SEQUENTIAL)
        return HandleReliablePacket(h, payload, length);
    if (h.channel == CHANNEL_INTERNAL)
        return HandleInternalPacket(h, payload, length);
    return HandleEphemeralPacket(h, payload, length);
}

void NetSession::UpdateRTT(std::uint16_t echo, std::uint16_t remoteTimestamp)
{
    m_remoteTimestamp = remoteTimestamp;
    const std::uint32_t c = m_ownTimestamp, b = echo;
    std::uint32_t sample;
    if (b <= c && !(c > 53500 && b <= 12000))
        sample = c - b;
    else if (b > c && b > 53500 && c <= 12000)
        sample = c - b + 65536;
    else {
        SESSION_LOG(LEVEL_DEBUG, "Remote's newest-received timestamp (%hu) is more recent than current timestamp (%hu)",
                    std::uint16_t(b), std::uint16_t(c));
        return;
    }
    // The echo is the peer's to choose: a round trip longer than the receive
    // time-out cannot be real, and would stretch the resend time-out.
    if (sample > std::uint32_t(kReceiveTimeoutSeconds) * 100)
        return;
    // Smoothed in whole numbers, with the deviation taken from the mean just updated. From mean
    // 80, variance 40 and sample 160: mean (560 + 160) / 8 = 90, deviation 70, variance (120 + 70)
    // / 4 = 47, time-out 90 + 188 = 278, or 2.78 seconds. The floor of 200 is 2 seconds.
    m_srtt = (7 * m_srtt + sample) / 8;
    const std::uint32_t deviation = sample > m_srtt ? sample - m_srtt : m_srtt - sample;
    m_variance = (3 * m_variance + deviation) / 4;
    std::uint32_t rto = m_srtt + 4 * m_variance;
    if (rto < 200)
        rto = 200;
    m_resendTimeout = static_cast<double>(static_cast<float>(rto) * 0.01f);
}

bool NetSession::HandleReliablePacket(const Header& h, const std::uint8_t* payload, std::uint32_t length)
{
    const std::uint32_t a = h.ack;
    // An acknowledgement covers everything up to its number: with 5, 6 and 7 outstanding, 6
    // releases 5 and 6. Old values are ignored, as are numbers this side has not sent yet.
    if (a > m_highestAcked && a < m_nextSequence) {
        while (!m_unacked.empty() && m_unacked.front().sequence <= a) {
            m_queuedBytes -= static_cast<std::uint32_t>(m_unacked.front().payload->size());
            m_unacked.pop_front();
        }
        m_highestAcked = a;
        // Channel 0 goes idle only when nothing is outstanding, waiting or owed; removing it
        // sooner would stop resends.
        if (m_unacked.empty() && m_pendingSequential.empty() && !m_ackOwed)
            RemoveActiveChannel(0);
    }
    if (length == 0)
        return true;
    const std::uint32_t s = h.sequence;
    if (s == m_nextExpected) {
        if (m_gapSeen) {
            SESSION_LOG(LEVEL_DEBUG, "Received missing packet %u.", s);
            m_gapSeen = false;
        }
        if (!DeliverSequential(h, payload, length))
            return false;
        // The arrival may close a gap, so held packets that now follow on are delivered too.
        // Expecting 5 with 6, 7 and 9 held, the arrival of 5 delivers 5, 6 and 7, and 9 stays
        // until 8 comes.
        while (!m_held.empty() && m_held.begin()->first == m_nextExpected) {
            Held held = std::move(m_held.begin()->second);
            m_held.erase(m_held.begin());
            if (!DeliverSequential(held.header, held.payload.data(), static_cast<std::uint32_t>(held.payload.size())))
                return false;
        }
        return true;
    }
    if (s > m_nextExpected) {
        // A gap is counted and logged once, however many later packets arrive before the missing
        // one.
        if (!m_gapSeen) {
            SESSION_LOG(LEVEL_DEBUG, "Received a packet out of sequence (%u, expected %u) - packet lost!", s,
                        m_nextExpected);
            ++m_lost;
            if (m_stats)
                ++m_stats->outOfSequence;
            m_gapSeen = true;
        }
        // Acknowledged like a duplicate: without it an idle receiver sends
        // nothing while it waits for the gap, and the sender's round-trip
        // estimate, which only the peer's packets feed, keeps the resend
        // time-out near its first guess.
        m_ackOwed = true;
        AddActiveChannel(0);
        // The window bounds how many packets m_held can collect. One beyond it is discarded, and
        // the sender has to resend it.
        if (s - m_nextExpected < kWindow) {
            if (!m_held.count(s)) {
                Held held;
                held.payload.assign(payload, payload + length);
                held.header = h;
                m_held.emplace(s, std::move(held));
            }
        } else {
            SESSION_LOG(LEVEL_DEBUG,
                        "Session %u: seq %d too far out of order to keep - need to receive sequence %u: discarding",
                        m_sessionNumber, int(s), m_nextExpected);
        }
        return true;
    }
    SESSION_LOG(LEVEL_DEBUG, "Session %u: discarding duplicate packet (%u expecting %u)", m_sessionNumber, s,
                m_nextExpected);
    m_ackOwed = true;
    // A duplicate means our acknowledgement was lost. With channel 0 idle the
    // owed acknowledgement would never leave and the peer would resend until
    // its acknowledgement time-out ended the session.
    AddActiveChannel(0);
    return true;
}

// Takes the packet whose turn it is, so callers must pass sequence numbers without gaps. Nonzero
// flags mark a fragment; otherwise the payload is a whole message.
bool NetSession::DeliverSequential(const Header& h, const std::uint8_t* payload, std::uint32_t length)
{
    bool result = true;
    if (h.flags != 0)
        result = HandlePacketFragment(h, payload, length);
    else
        DeliverMessage(std::vector<std::uint8_t>(payload, payload + length), 0);
    // An oversized fragmented message closes the session inside the call above.
    if (!m_connection)
        return false;
    // A second delivery while an acknowledgement is still owed makes it urgent, which lets
    // ProcessOutSequential skip its delay.
    if (m_ackOwed)
        m_ackUrgent = true;
    m_ackOwed = true;
    AddActiveChannel(0);
    m_nextExpected = h.sequence + 1;
    return result;
}

// Fragments carry no position or total. Appending them is enough because DeliverSequential passes
// them in sequence order, and the last one is known by its flag.
bool NetSession::HandlePacketFragment(const Header& h, const std::uint8_t* payload, std::uint32_t length)
{
    if (m_stats)
        ++m_stats->fragmentsReceived;
    if (!m_reassembling) {
        m_reassembling = true;
        m_reassembly.clear();
    }
    if (length > 0) {
        // A peer could send non-last fragments for ever.
        if (m_reassembly.size() + length > kMaxReassembly) {
            SESSION_REPORT(LEVEL_WARNING, "Session %u: Fragmented message exceeds %u bytes, session terminated.",
                           m_sessionNumber, kMaxReassembly);
            m_reassembly.clear();
            m_reassembling = false;
            CloseConnection();
            return false;
        }
        m_reassembly.insert(m_reassembly.end(), payload, payload + length);
    } else {
        SESSION_PEER_REPORT("Session %u: Received a fragment of size zero", m_sessionNumber);
    }
    if (h.flags & FLAG_LAST_FRAGMENT) {
        DeliverMessage(std::move(m_reassembly), 0);
        // Gives the moved-from vector a definite empty state before the next message.
        m_reassembly = {};
        m_reassembling = false;
        if (m_stats)
            ++m_stats->messagesReassembled;
    }
    m_lastReceive = m_now;
    return true;
}

bool NetSession::HandleEphemeralPacket(const Header& h, const std::uint8_t* payload, std::uint32_t length)
{
    ChannelState& c = m_channels[h.channel];
    // The acknowledgement must name the very message now pending. One for a message since replaced
    // does not match, so the newer message keeps being sent.
    if (c.unacked && c.pending && c.pendingSequence == h.ack) {
        m_queuedBytes -= static_cast<std::uint32_t>(c.pending->size());
        c.pending.reset();
        c.unacked = false;
        c.awaitingAck = false;
    }
    if (length == 0)
        return true;
    // Newest wins: after number 8, a late 7 is dropped and not delivered out of order. Gaps are
    // normal and need no action.
    if (h.sequence > c.lastAccepted) {
        c.ackOwed = true;
        c.lastAccepted = h.sequence;
        DeliverMessage(std::vector<std::uint8_t>(payload, payload + length), h.channel);
        // Being active makes the next outgoing pass send the acknowledgement, even with no data to
        // carry it.
        AddActiveChannel(h.channel);
    } else {
        SESSION_LOG(LEVEL_DEBUG, "Session %u: received ephemeral packet out of sequence: seq %d.", m_sessionNumber,
                    int(h.sequence));
    }
    return true;
}

bool NetSession::HandleInternalPacket(const Header& h, const std::uint8_t* payload, std::uint32_t length)
{
    // No flags means a keep-alive, whose payload is ignored. Any flags other than the bundle's
    // fail the packet.
    if (h.flags == 0) {
        m_lastReceive = m_now;
        return true;
    }
    if (h.flags != FLAG_BUNDLE)
        return false;
    if (m_stats)
        ++m_stats->bundlesReceived;
    // Each entry has a 12-byte header: sequence 4, acknowledgement 4, length 2, channel 1, flags
    // 1. A tail too short for one is ignored. In a payload of 40 bytes, two entries with 8 bytes
    // each end at 20 and 40.
    std::uint32_t at = 0;
    while (length - at > 11) {
        const std::uint8_t* e = payload + at;
        Header sub;
        sub.sequence = Load32(e);
        sub.ack = Load32(e + 4);
        const std::uint16_t n = Load16(e + 8);
        sub.channel = e[10];
        sub.flags = e[11];
        // Times are sent once, in the outer header, and HandlePacket has already used them for the
        // round trip.
        sub.echo = h.echo;
        sub.timestamp = h.timestamp;
        // An entry may not claim more bytes than the bundle still holds.
        if (std::uint64_t(12) + n > length - at)
            return false;
        if (m_stats)
            ++m_stats->bundledEntriesReceived;
        bool r;
        // An entry goes to the same handlers as a packet of its own. Internal entries are refused,
        // so bundles cannot nest.
        if (sub.channel == CHANNEL_SEQUENTIAL)
            r = HandleReliablePacket(sub, e + 12, n);
        else if (sub.channel == CHANNEL_INTERNAL)
            r = false;
        else
            r = HandleEphemeralPacket(sub, e + 12, n);
        if (!r)
            return r;
        at += 12 + n;
    }
    return true;
}

// Looking at the oldest packet is enough, since acknowledgements are cumulative and release from
// the front. The 45 seconds run from its first resend, not from its first sending.
bool NetSession::CheckAcknowledgementTimeouts()
{
    if (m_unacked.empty())
        return true;
    const Unacked& u = m_unacked.front();
    if (u.resendCount > 0 && (m_now - u.firstResend) / kSecond >= 45) {
        SESSION_LOG(LEVEL_DEBUG, "Session %u: Remote failed to acknowledge sequence %d (send count %d), session terminating.",
                    m_sessionNumber, int(u.sequence), int(u.resendCount));
        SESSION_LOG(LEVEL_DEBUG, "Session %u: time since first resend %6.6lf seconds", m_sessionNumber,
                    Seconds(m_now - u.firstResend));
        return false;
    }
    return true;
}

// Writes 16 bytes, the last two zero. The remote timestamp goes back as the echo from which the
// peer measures its round trip.
void NetSession::WriteHeader(std::vector<std::uint8_t>& out, const OutEntry& e) const
{
    Put32(out, e.sequence);
    Put32(out, e.ack);
    Put16(out, m_remoteTimestamp);
    Put16(out, m_ownTimestamp);
    out.push_back(e.channel);
    out.push_back(e.flags);
    Put16(out, 0);
}

bool NetSession::SendPacket(const std::vector<std::uint8_t>& packet, std::uint32_t& status)
{
    DataBuffer b;
    b.Write(packet.data(), static_cast<std::uint32_t>(packet.size()));
    status = 0;
    return m_connection->Send(b, status);
}

// Sends packets until nothing is ready, 50 ms have passed, the send allowance falls below the
// bundle threshold or the connection would block. False means the session was closed.
bool NetSession::ProcessOutgoing()
{
    if (m_connectionBuffers && m_connection->PendingOutput() != 0) {
        DataBuffer empty;
        std::uint32_t status = 0;
        m_connection->Send(empty, status);
    }
    bool wouldBlock = false;
    // The sending budget runs on the session's clock like its other timers.
    const std::int64_t began = NetNowMicroseconds();
    std::vector<OutEntry> entries;
    std::vector<std::uint8_t> packet;
    while (NetNowMicroseconds() - began < 50000 &&
           (!m_limiting || m_sendAllowance >= m_bundleThreshold)) {
        entries.clear();
        std::uint32_t size = 0;
        const std::uint32_t n = BuildOutPacket(entries, size);
        if (!m_connection)
            return false;
        if (n == 0)
            break;
        packet.clear();
        // A single entry travels under its own header. Several share an internal header with zero
        // sequence and acknowledgement, and each brings its own numbers in its short header.
        if (n == 1) {
            WriteHeader(packet, entries[0]);
            if (entries[0].payload)
                packet.insert(packet.end(), entries[0].payload->begin(), entries[0].payload->end());
        } else {
            WriteHeader(packet, OutEntry{nullptr, 0, 0, CHANNEL_INTERNAL, FLAG_BUNDLE});
            for (const OutEntry& e : entries) {
                const auto length = static_cast<std::uint16_t>(e.payload ? e.payload->size() : 0);
                Put32(packet, e.sequence);
                Put32(packet, e.ack);
                Put16(packet, length);
                packet.push_back(e.channel);
                packet.push_back(e.flags);
                if (e.payload)
                    packet.insert(packet.end(), e.payload->begin(), e.payload->end());
            }
            if (m_stats) {
                ++m_stats->bundlesSent;
                m_stats->bundledEntriesSent += n;
            }
        }
        entries.clear();
        std::uint32_t status = 0;
        if (SendPacket(packet, status)) {
            // Status 2 ends the pass without closing the session, and also holds back the
            // keep-alive below.
            if (status == 2) {
                wouldBlock = true;
                break;
            }
            const auto bytes = static_cast<std::uint32_t>(packet.size());
            if (m_stats) {
                m_stats->bytesSent += bytes;
                ++m_stats->packetsSent;
                if (bytes > m_stats->largestPacketSent)
                    m_stats->largestPacketSent = bytes;
                if (bytes < m_stats->smallestPacketSent)
                    m_stats->smallestPacketSent = bytes;
            }
            // Stops at zero, because a packet may be larger than the allowance left.
            m_sendAllowance = m_sendAllowance > bytes ? m_sendAllowance - bytes : 0;
            m_lastSend = m_now;
        } else if (status == 0 || status == 1) {
            SESSION_LOG(LEVEL_INFO, "Session %u: Failure to send packet, terminating.", m_sessionNumber);
            CloseConnection();
            return false;
        }
    }
    // After 3 seconds without a successful send, a keep-alive shows the peer that this side is
    // still there, well within the 60-second receive time-out used here.
    if (!wouldBlock && (m_now - m_lastSend) / kSecond >= 3) {
        if (m_stats)
            ++m_stats->keepAlivesSent;
        std::vector<std::uint8_t> keepAlive;
        WriteHeader(keepAlive, OutEntry{nullptr, 0, 0, CHANNEL_INTERNAL, 0});
        keepAlive.resize(24, 0);
        std::uint32_t status = 0;
        if (SendPacket(keepAlive, status)) {
            if (m_stats)
                m_stats->bytesSent += 24;
            m_lastSend = m_now;
        } else if (status == 0 || status == 1) {
            SESSION_LOG(LEVEL_INFO, "Session %u: Failure to send keep-alive packet, terminating.", m_sessionNumber);
            CloseConnection();
            return false;
        }
    }
    return true;
}

// Gathers entries for one packet and returns their number; 0 means nothing to send or a closed
// session. When the ready queue runs dry it asks the active channels for more, so small messages
// of several channels can share a packet.
std::uint32_t NetSession::BuildOutPacket(std::vector<OutEntry>& entries, std::uint32_t& size)
{
    size = 0;
    std::uint32_t count = 0;
    if (m_bundleThreshold == 0)
        return 0;
    for (;;) {
        if (m_sendReady.empty() && !m_active.empty()) {
            // The index advances only on true. On false the channel left the list and the next one
            // moved into its place, so advancing would skip it.
            for (std::size_t i = 0; i < m_active.size();)
                if (ProcessOutChannel(i))
                    ++i;
        }
        if (!m_connection)
            return 0;
        if (m_sendReady.empty())
            return count;
        const OutEntry& e = m_sendReady.front();
        const std::uint32_t length = e.payload ? static_cast<std::uint32_t>(e.payload->size()) : 0;
        // The first entry pays for the 16-byte packet header, later ones for their 12-byte entry
        // header.
        const std::uint32_t cost = (count == 0 ? 16 : 12) + length;
        // An entry that does not fit beside others stays at the front for the next packet. One
        // that cannot fit even alone would block the queue for good, so the session closes.
        if (std::uint64_t(size) + cost > m_maxPacket) {
            if (count == 0) {
                SESSION_REPORT(LEVEL_ERROR, "Session %u: Packet on front of send queue is too large to send (%u / %u data, max %u)",
                               m_sessionNumber, cost, length, m_maxPacket);
                CloseConnection();
                return 0;
            }
            return count;
        }
        // Copied before the pop, which ends the life of the entry e refers to.
        entries.push_back(e);
        m_sendReady.pop_front();
        // With a second entry the packet becomes a bundle, and the first needs an entry header
        // too. Payloads of 100 and 50 make 116, then 116 + 12 + 62 = 190.
        if (count == 1)
            size += 12;
        size += cost;
        ++count;
        if (size >= m_bundleThreshold)
            return count;
    }
}

// Puts what the channel needs into the ready queue. True tells the caller to move on to the next
// index, false that the channel is no longer in the list.
bool NetSession::ProcessOutChannel(std::size_t index)
{
    if (index >= m_active.size())
        return false;
    const std::uint8_t channel = m_active[index];
    if (channel == CHANNEL_SEQUENTIAL)
        return ProcessOutSequential();
    if (channel == CHANNEL_INTERNAL) {
        SESSION_REPORT(LEVEL_ERROR, "Session %u: Packet on out queue is destined for internal channel", m_sessionNumber);
        RemoveActiveChannel(CHANNEL_INTERNAL);
        return false;
    }
    ChannelState& c = m_channels[channel];
    // Already sent and unacknowledged: sent again under the same number after the time-out,
    // together with the latest acknowledgement. Before that, an owed acknowledgement goes out
    // alone, with no payload.
    if (c.pending && c.awaitingAck) {
        if (Seconds(m_now - c.lastSent) > m_resendTimeout) {
            m_sendReady.push_back(OutEntry{c.pending, c.pendingSequence, c.lastAccepted, channel, 0});
            c.lastSent = m_now;
            c.ackOwed = false;
            if (m_stats)
                ++m_stats->resends;
        } else if (c.ackOwed) {
            m_sendReady.push_back(OutEntry{nullptr, c.nextSequence - 1, c.lastAccepted, channel, 0});
            c.ackOwed = false;
            if (m_stats)
                ++m_stats->acksSent;
        }
        return true;
    }
    if (c.pending) {
        // The first transmission takes a fresh number in place of the one from Send: if Send took
        // 5, the message leaves as 6. The acknowledgement must then name 6, and the receiver
        // accepts the jump.
        const std::uint32_t sequence = c.nextSequence++;
        c.pendingSequence = sequence;
        m_sendReady.push_back(OutEntry{c.pending, sequence, c.lastAccepted, channel, 0});
        c.awaitingAck = true;
        c.unacked = true;
        c.lastSent = m_now;
        c.ackOwed = false;
        return true;
    }
    // With nothing pending, one bare acknowledgement goes out and the channel turns idle until a
    // message is sent or accepted.
    m_sendReady.push_back(OutEntry{nullptr, c.nextSequence - 1, c.lastAccepted, channel, 0});
    if (m_stats)
        ++m_stats->acksSent;
    c.ackOwed = false;
    RemoveActiveChannel(channel);
    return false;
}

// Does one thing a call, in order of urgency: a resend, then the next pending message, then a bare
// acknowledgement if no message waits. BuildOutPacket calls again when the ready queue is empty,
// so more can follow in the same pass.
bool NetSession::ProcessOutSequential()
{
    // Only the four oldest packets are examined, which limits how much is resent while the peer is
    // stuck on a gap.
    const std::size_t look = m_unacked.size() < 4 ? m_unacked.size() : 4;
    for (std::size_t i = 0; i < look; ++i) {
        Unacked& u = m_unacked[i];
        if (Seconds(m_now - u.lastSent) > m_resendTimeout) {
            SESSION_LOG(LEVEL_DEBUG,
                        "Session %u: reached resend timeout for packet with seq %d, packet has been re-sent %u times, ack %d",
                        m_sessionNumber, int(u.sequence), unsigned(u.resendCount), int(m_nextExpected - 1));
            m_sendReady.push_back(OutEntry{u.payload, u.sequence, m_nextExpected - 1, 0, u.flags});
            // Starts the 45-second limit in CheckAcknowledgementTimeouts. The count stops at 255,
            // because a return to 0 would set this time anew.
            if (u.resendCount == 0)
                u.firstResend = m_now;
            if (u.resendCount < 255)
                ++u.resendCount;
            u.lastSent = m_now;
            m_lastSequentialSend = m_now;
            if (m_stats)
                ++m_stats->resends;
            return true;
        }
    }
    if (m_pendingSequential.empty()) {
        if (!m_ackOwed)
            return true;
        // At most one bare acknowledgement for each time stamp; without this test BuildOutPacket
        // could keep drawing them within one pass.
        if (!(m_lastSequentialSend < m_now))
            return true;
        // An acknowledgement that is not urgent waits up to a third of the resend time-out, about
        // 0.67 seconds at the 2-second floor, so that one can answer several packets and still
        // arrive before the peer resends.
        if (!m_ackUrgent && Seconds(m_now - m_lastSequentialSend) < m_resendTimeout / 3)
            return true;
        // The number is the last one used, not a new one: a bare acknowledgement is itself never
        // acknowledged, so a number spent on it would leave a gap at the receiver.
        m_sendReady.push_back(OutEntry{nullptr, m_nextSequence - 1, m_nextExpected - 1, 0, 0});
        m_ackOwed = false;
        m_ackUrgent = false;
        m_lastSequentialSend = m_now;
        if (m_stats)
            ++m_stats->acksSent;
        if (m_unacked.empty()) {
            RemoveActiveChannel(0);
            return false;
        }
        return true;
    }
    // New messages wait while too many numbers are unacknowledged; the far side keeps early
    // packets only within its window.
    if (m_nextSequence - m_highestAcked < kWindow) {
        auto [message, length] = std::move(m_pendingSequential.front());
        m_pendingSequential.pop_front();
        // Numbers a piece and files it twice, in m_unacked for resends and in the ready queue for
        // sending now. Both share the payload.
        auto queue = [&](Payload piece, std::uint8_t flags) {
            Unacked u;
            u.payload = piece;
            u.sequence = m_nextSequence++;
            u.lastSent = m_now;
            u.flags = flags;
            m_unacked.push_back(u);
            m_sendReady.push_back(OutEntry{std::move(piece), u.sequence, m_nextExpected - 1, 0, flags});
        };
        if (length <= m_maxData) {
            queue(std::move(message), 0);
        } else {
            if (m_stats)
                ++m_stats->messagesFragmented;
            // The queued bytes count each piece, so acknowledgements release
            // them piece by piece.
            m_queuedBytes -= length;
            // With m_maxData 464, a message of 1000 bytes becomes pieces of 464, 464 and 72. Each
            // has its own sequence number, and the last carries both flags.
            for (std::uint32_t at = 0; at < length; at += m_maxData) {
                const std::uint32_t n = length - at < m_maxData ? length - at : m_maxData;
                const bool last = at + n == length;
                auto piece = std::make_shared<const std::vector<std::uint8_t>>(message->begin() + at,
                                                                               message->begin() + at + n);
                m_queuedBytes += n;
                if (!last && m_stats)
                    ++m_stats->fragmentsSent;
                queue(std::move(piece), last ? std::uint8_t(FLAG_FRAGMENT | FLAG_LAST_FRAGMENT) : FLAG_FRAGMENT);
            }
        }
        m_lastSequentialSend = m_now;
        return true;
    }
    // Logged once for each acknowledged number, as this point is reached on every pass while the
    // window stays full.
    if (m_highestAcked != m_lastLoggedAck) {
        SESSION_LOG(LEVEL_DEBUG,
                    "Session %u: Sequential channel: remote has only acknowledged sequence %u - holding queue since our next sequence would be %u",
                    m_sessionNumber, m_highestAcked, m_nextSequence);
        m_lastLoggedAck = m_highestAcked;
    }
    return true;
}

}  // namespace Morvane
