/*
 * Runs a message session over one packet connection, with a reliable ordered channel 0,
 * unacknowledged datagrams on 254, and other channels that keep just their newest message. Send
 * queues a message and marks its channel active; Process then reads packets, applies
 * acknowledgements, queues arrivals for PopReceived, and builds outgoing packets from the active
 * channels. Small entries are bundled on the internal channel 255, which also carries keep-alives.
 * Handlers may close and delete the connection in the middle of a pass, so callers test their
 * result or m_connection before going on.
 */
#include "vorrak/net/netSession.h"

#include "netSockets.h"

#include "vorrak/msg/msgBuffer.h"
#include "vorrak/net/netConnection.h"
#include "vorrak/net/netSessionStatistics.h"

#include <algorithm>
#include <cstring>

namespace {

// Packet layout: sequence at 0, acknowledgement at 4, echoed timestamp at 8, own timestamp at 10,
// channel at 12, flags at 13, and two zero bytes.
constexpr uint32_t kHeaderSize = 16;
// Layout of an entry inside a bundle: sequence at 0, acknowledgement at 4, payload length at 8,
// channel at 10, flags at 11. Timestamps come from the packet header.
constexpr uint32_t kSubHeaderSize = 12;
// Bounds the packets taken in before parsing; the rest wait in the connection for a later pass.
constexpr size_t kMaxIncoming = 512;
// Limits how far the reliable sender runs ahead of the last acknowledgement and how far ahead of
// the expected number a received packet is held.
constexpr uint32_t kWindow = 64;

// Numbers travel low byte first whatever the host's order: bytes 1, 2, 0, 0 read as 513.
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void WriteHeader(msgBuffer& out, uint32_t sequence, uint32_t ack, uint16_t echo, uint16_t timestamp, uint8_t channel,
                 uint8_t flags)
{
    uint8_t h[kHeaderSize] = {};
    Put32(h, sequence);
    Put32(h + 4, ack);
    Put16(h + 8, echo);
    Put16(h + 10, timestamp);
    h[12] = channel;
    h[13] = flags;
    out.Write(h, sizeof h);
}

sockaddr_in AnyAddress()
{
    sockaddr_in any{};
    any.sin_family = AF_INET;
    return any;
}

// Milliseconds since construction.
class StepTimer {
public:
    StepTimer() : m_start(netNowMicroseconds()) {}
    uint32_t Elapsed() const { return uint32_t((netNowMicroseconds() - m_start) / 1000u); }

private:
    uint64_t m_start;
};

}  // namespace

// Shares a counted buffer: each reference adds one count and its destructor releases it. Buffers
// held this way are not deleted directly, unlike those in m_received, m_incoming and m_reassembly,
// which have a single owner.
netBufferRef::netBufferRef(msgBuffer* buffer) : m_buffer(buffer)
{
    if (m_buffer)
        m_buffer->AddRef();
}

netBufferRef::netBufferRef(const netBufferRef& other) : m_buffer(other.m_buffer)
{
    if (m_buffer)
        m_buffer->AddRef();
}

netBufferRef::~netBufferRef()
{
    if (m_buffer)
        m_buffer->Release();
}

// A missing buffer counts as 0 bytes, so bare acknowledgements can be sized like any other entry.
uint32_t netBufferRef::Length() const
{
    return m_buffer ? m_buffer->GetLength() : 0;
}

netSession::netSession(netConnection* connection) : m_connection(connection)
{
    m_creation = netNowSeconds();
    m_receiveTimer.Start();
    if (m_connection) {
        m_maxData = m_connection->GetMaxPacketSize() - kHeaderSize;
        m_maxPacket = m_maxData + kHeaderSize;
        // With packets of 1400 bytes, m_maxData is 1384 and the threshold is 346 * 3 = 1038; a
        // bundle that reaches it is sent without looking for more entries.
        m_bundleThreshold = (m_maxData / 4) * 3;
    }
}

netSession::~netSession()
{
    delete m_stats;
    // The session owns the connection given to its constructor, so nobody else may delete it.
    if (m_connection) {
        m_connection->Close();
        delete m_connection;
    }
    delete m_reassembly;
    for (ReceivedMessage& r : m_received)
        delete r.buffer;
    for (msgBuffer* b : m_incoming)
        delete b;
}

void netSession::EnableStatistics()
{
    if (!m_stats)
        m_stats = new netSessionStatistics;
}

void netSession::DisableStatistics()
{
    delete m_stats;
    m_stats = nullptr;
}

void netSession::ResetStatistics()
{
    if (m_stats)
        m_stats->Reset();
}

void netSession::SetConnectionBufferSize(int32_t bytes)
{
    if (m_connection)
        m_connection->SetSocketBufferSize(bytes);
}

sockaddr_in netSession::GetRemoteAddress() const
{
    return m_connection ? m_connection->GetRemoteAddress() : AnyAddress();
}

sockaddr_in netSession::GetLocalAddress() const
{
    return m_connection ? m_connection->GetLocalAddress() : AnyAddress();
}

// Keeps each channel in the list at most once; the list order is the order in which channels are
// served.
void netSession::AddActiveChannel(uint8_t channel)
{
    if (std::find(m_active.begin(), m_active.end(), channel) == m_active.end())
        m_active.push_back(channel);
}

void netSession::RemoveActiveChannel(uint8_t channel)
{
    auto it = std::find(m_active.begin(), m_active.end(), channel);
    if (it != m_active.end())
        m_active.erase(it);
}

// Leaves m_received alone, so messages that have already arrived can still be popped after the
// connection is gone.
void netSession::CloseConnection()
{
    if (m_connection) {
        m_connection->Close();
        delete m_connection;
        m_connection = nullptr;
    }
    m_open = false;
}

// With channels still active, a gentle close just sets m_closing: Send refuses new messages,
// arrivals are dropped, and Process closes the connection once the reliable data is acknowledged.
void netSession::Close(bool immediate)
{
    if (m_stats)
        m_stats->StartCall();
    if (immediate || m_active.empty())
        CloseConnection();
    else
        m_closing = true;
    if (m_stats)
        m_stats->EndCall();
}

// Queues the message and returns without touching the network; Process does the sending. Returns
// -1 if the session is closed or closing, or if the message is empty.
int netSession::Send(msgBuffer& message, int channelNumber)
{
    if (!m_open || m_closing)
        return -1;
    if (m_stats)
        m_stats->StartCall();
    const uint8_t channel = uint8_t(channelNumber);
    // An empty message would take a sequence number that the far side never
    // acknowledges (it reads an empty payload as a bare acknowledgement).
    if (message.GetLength() == 0) {
        if (m_stats)
            m_stats->EndCall();
        return -1;
    }
    auto* owned = new msgBuffer;
    // Takes the contents without copying, which leaves the caller's message empty.
    owned->Swap(message);
    netBufferRef ref(owned);
    const uint32_t length = owned->GetLength();
    if (m_stats)
        m_stats->CountMessageQueued(length);
    if (channel == 0) {
        m_pendingSequential.push_back(ref);
        m_queuedBytes += length;
        AddActiveChannel(0);
    } else if (channel == 254) {
        m_datagrams.push_back(ref);
        AddActiveChannel(254);
    } else if (channel != 255 && length <= m_maxData) {
        ChannelState& c = m_channels[channel];
        // A newer message replaces one still waiting or unacknowledged on this channel, so the old
        // length leaves the byte count and its acknowledgement state is reset.
        if (c.pending) {
            m_queuedBytes -= c.pending.Length();
            c.awaitingAck = false;
            c.unacked = false;
        }
        c.pending = ref;
        c.pendingSequence = c.nextSequence++;
        c.awaitingAck = false;
        m_queuedBytes += length;
        AddActiveChannel(channel);
    }
    if (m_stats)
        m_stats->EndCall();
    return 0;
}

bool netSession::PopReceived(msgBuffer& out, uint8_t& channel)
{
    if (m_received.empty())
        return false;
    if (m_stats)
        m_stats->StartCall();
    ReceivedMessage entry = m_received.front();
    m_received.pop_front();
    // The old contents of out move into this local, so the swap below leaves nothing from the
    // caller in the buffer that is deleted.
    msgBuffer empty;
    out.Swap(empty);
    out.Swap(*entry.buffer);
    channel = entry.channel;
    delete entry.buffer;
    if (m_stats) {
        m_stats->CountMessageDelivered(out.GetLength());
        m_stats->EndCall();
    }
    return true;
}

// One pass: pump the connection, read input, check timeouts, then send. Returns false once the
// connection is gone, and it has to be called regularly because resends, acknowledgements and
// keep-alives all happen here.
bool netSession::Process()
{
    m_now = netNowSeconds();
    if (m_stats)
        m_stats->StartCall();
    m_passTime = netNowSeconds();
    // Hundredths of a second in 16 bits, which wrap after 655.36 seconds: at 700 seconds the value
    // is 70000 - 65536 = 4464. UpdateRTT allows for the wrap.
    m_ownTimestamp = uint16_t(uint64_t((m_passTime - m_creation) * 100.0));

    // Ends the statistics call on each return path below, including the early ones.
    struct CallEnd {
        netSessionStatistics* stats;
        ~CallEnd()
        {
            if (stats)
                stats->EndCall();
        }
    } callEnd{m_stats};

    if (!m_connection)
        return false;
    StepTimer connectionStep;
    m_connection->Process();
    const uint32_t connectionMs = connectionStep.Elapsed();
    if (!ProcessIncoming() || !m_connection)
        return false;
    const uint32_t incomingMs = connectionStep.Elapsed();
    // Checked after input has been read, so acknowledgements and packets that arrived in this pass
    // still count.
    if (!CheckAcknowledgementTimeouts() || m_receiveTimer.GetElapsed() >= 6100) {
        CloseConnection();
        return false;
    }
    StepTimer outgoingStep;
    if (!ProcessOutgoing())
        return false;
    // Completes a gentle close when nothing is ready to send and the reliable queue is both sent
    // and acknowledged.
    if (m_closing && m_sendReady.empty() && m_pendingSequential.empty() && m_unacked.empty()) {
        CloseConnection();
        return false;
    }
    if (m_stats) {
        m_stats->connectionTime += connectionMs;
        m_stats->incomingTime += incomingMs;
        m_stats->outgoingTime += outgoingStep.Elapsed();
    }
    return true;
}

// Works in two steps: first move packets from the connection into m_incoming, then parse them
// within a time budget. Packets left over stay queued in order for the next pass.
bool netSession::ProcessIncoming()
{
    if (!m_connection->IsConnected()) {
        CloseConnection();
        return false;
    }
    bool arrived = false;
    while (m_incoming.size() < kMaxIncoming) {
        msgBuffer packet;
        if (!m_connection->Receive(packet))
            break;
        m_connection->LogRecord(false, packet);
        if (m_stats)
            m_stats->CountPacketReceived(packet.GetLength());
        auto* queued = new msgBuffer;
        queued->Swap(packet);
        m_incoming.push_back(queued);
        arrived = true;
    }
    if (arrived)
        m_receiveTimer.Start();

    bool result = true;
    StepTimer timer;
    uint32_t handled = 0;
    uint32_t reading = 0;
    while (!m_incoming.empty()) {
        // The clock is read after every 11th packet and tested at counts such as 15 and 31. If the
        // reading taken at 11 is 50 ms or more, the loop stops at 15.
        if (handled % 16 == 15 && reading >= 50)
            break;
        msgBuffer* packet = m_incoming.front();
        m_incoming.pop_front();
        const uint32_t length = packet->GetLength();
        // Anything shorter than a header is dropped without ending the session.
        if (length >= kHeaderSize) {
            const uint8_t* p = packet->GetReadPointer(0);
            Header h;
            h.sequence = Get32(p);
            h.ack = Get32(p + 4);
            h.echo = Get16(p + 8);
            h.timestamp = Get16(p + 10);
            h.channel = p[12];
            h.flags = p[13];
            UpdateRTT(h.echo, h.timestamp, m_ownTimestamp);
            if (h.channel == 255)
                result = HandleInternalPacket(h, p + kHeaderSize, length - kHeaderSize);
            else
                result = HandlePacket(h, p + kHeaderSize, length - kHeaderSize);
            ++handled;
            if (handled % 11 == 0)
                reading = timer.Elapsed();
        }
        // The payload pointer given to the handlers lies inside this packet, so they must copy
        // what they keep.
        delete packet;
        if (!m_connection)
            break;
    }
    return result;
}

// Serves both plain packets and bundle entries. Refusing channel 255 here means that a bundle
// cannot contain another bundle.
bool netSession::HandlePacket(const Header& header, const uint8_t* payload, uint32_t length)
{
    if (header.channel == 0)
        return HandleReliablePacket(header, payload, length);
    if (header.channel == 254) {
        if (length != 0)
            DeliverCopy(payload, length, 254);
        AddActiveChannel(254);
        return true;
    }
    if (header.channel == 255)
        return false;
    return HandleEphemeralPacket(header, payload, length);
}

// Takes the echoed stamp b, the peer's stamp t and our own stamp c, all in hundredths of a second.
// The peer's stamp is stored for echoing even when no sample can be taken.
void netSession::UpdateRTT(uint16_t b, uint16_t t, uint16_t c)
{
    m_echoTimestamp = t;
    uint32_t sample;
    // Handles the wrap of the 16-bit stamps: b = 65000 and c = 100 give 100 - 65000 + 65536 = 636.
    // A small b with c near the top would mean an echo from after the wrap, so it gives no sample.
    if (b <= c && !(c > 53500 && b <= 12000))
        sample = uint32_t(c) - b;
    else if (b > 53500 && c <= 12000)
        sample = uint32_t(c) - b + 65536u;
    else
        return;
    // The average keeps 7/8 of its old value and the variance 3/4. From zero, a sample of 80 gives
    // 80 / 8 = 10, a difference of 70, a variance of 17 and a timeout of 10 + 68 = 78, which is
    // raised to 200.
    m_srtt = (7 * m_srtt + sample) / 8;
    const uint32_t diff = sample > m_srtt ? sample - m_srtt : m_srtt - sample;
    m_rttVariance = (diff + 3 * m_rttVariance) / 4;
    uint32_t rto = m_srtt + 4 * m_rttVariance;
    if (rto < 200)
        rto = 200;
    // Converts hundredths to seconds, so the minimum of 200 means 2 seconds.
    m_resendTimeout = double(float(rto) * 0.01f);
}

// Takes ownership of the message, whether it is queued or dropped because the session is closing.
void netSession::DeliverMessage(msgBuffer* message, uint8_t channel)
{
    if (m_closing) {
        delete message;
        return;
    }
    m_received.push_back({message, channel});
    m_receiveTimer.Start();
}

void netSession::DeliverCopy(const uint8_t* payload, uint32_t length, uint8_t channel)
{
    auto* copy = new msgBuffer;
    if (length != 0)
        copy->Write(payload, length);
    DeliverMessage(copy, channel);
}

// Applies the acknowledgement first, because an empty payload carries nothing else, and then sorts
// the payload by its sequence number.
bool netSession::HandleReliablePacket(const Header& header, const uint8_t* payload, uint32_t length)
{
    const uint32_t a = header.ack;
    // Ignores acknowledgements that are old or that name a number not sent yet. An accepted one
    // covers every packet up to and including that number.
    if (a > m_highestAcked && a < m_nextSequence) {
        while (!m_unacked.empty() && m_unacked.front().sequence <= a) {
            m_queuedBytes -= m_unacked.front().buffer.Length();
            m_unacked.pop_front();
        }
        // Packets are kept in sequence order, but a resend never reorders them;
        // any left behind with a lower number are acknowledged too.
        m_unacked.erase(std::remove_if(m_unacked.begin(), m_unacked.end(),
                                       [&](const UnackedPacket& u) {
                                           if (u.sequence > a)
                                               return false;
                                           m_queuedBytes -= u.buffer.Length();
                                           return true;
                                       }),
                        m_unacked.end());
        m_highestAcked = a;
        // Channel 0 leaves the active list when it has nothing to send, nothing unacknowledged and
        // no acknowledgement owed.
        if (m_unacked.empty() && m_pendingSequential.empty() && !m_ackOwed)
            RemoveActiveChannel(0);
    }
    if (length == 0)
        return true;

    const uint32_t s = header.sequence;
    const uint32_t e = m_nextExpected;
    if (s == e) {
        m_gapSeen = false;
        bool result = DeliverSequential(header, payload, length);
        // Filling a gap releases the packets held behind it. With 5 expected and 6, 7 and 9 held,
        // the arrival of 5 delivers 5, 6 and 7 and leaves 9 waiting for 8.
        while (result && !m_held.empty() && m_held.front().header.sequence == m_nextExpected) {
            // Moved out before the erase, because delivery reads the payload from this copy.
            HeldPacket held = std::move(m_held.front());
            m_held.erase(m_held.begin());
            result = DeliverSequential(held.header, held.payload.data(), uint32_t(held.payload.size()));
        }
        return result;
    }
    if (s > e) {
        // Counts a run of early packets as one loss until the expected packet arrives.
        if (!m_gapSeen) {
            ++m_lostPackets;
            if (m_stats)
                ++m_stats->outOfSequence;
            m_gapSeen = true;
        }
        // With 5 expected, numbers 6 to 68 are held; 69 and above are dropped and must be sent
        // again. This bounds the memory used by held packets.
        if (s - e < kWindow) {
            // Keeps m_held sorted and free of duplicates, which lets the drain above look at its
            // front alone.
            auto it = std::lower_bound(m_held.begin(), m_held.end(), s,
                                       [](const HeldPacket& h, uint32_t v) { return h.header.sequence < v; });
            if (it == m_held.end() || it->header.sequence != s) {
                HeldPacket held;
                held.payload.assign(payload, payload + length);
                held.header = header;
                m_held.insert(it, std::move(held));
            }
        }
    }
    return true;
}

// Called strictly in sequence order, for a packet that has just arrived or one taken from m_held.
// Zero flags mark a whole message; any others mark a fragment.
bool netSession::DeliverSequential(const Header& header, const uint8_t* payload, uint32_t length)
{
    bool result = true;
    if (header.flags == 0)
        DeliverCopy(payload, length, 0);
    else
        result = HandlePacketFragment(header, payload, length);
    // A second packet arriving while an acknowledgement is still owed makes it urgent, so
    // ProcessOutSequential does not wait out the usual delay.
    if (m_ackOwed)
        m_ackUrgent = true;
    m_ackOwed = true;
    AddActiveChannel(0);
    m_nextExpected = header.sequence + 1;
    return result;
}

// Appends fragments to m_reassembly until the one with flag 0x20 completes the message. No
// fragment number is needed, because DeliverSequential already hands them over in order.
bool netSession::HandlePacketFragment(const Header& header, const uint8_t* payload, uint32_t length)
{
    if (m_stats)
        ++m_stats->fragmentsReceived;
    if (!m_reassembling) {
        m_reassembling = true;
        m_reassembly = new msgBuffer;
    }
    if (length != 0) {
        // Summed in 64 bits so that the addition cannot wrap. A message above the limit drops the
        // partial buffer and closes the connection.
        if (uint64_t(m_reassembly->GetLength()) + length > kMaxReassembly) {
            delete m_reassembly;
            m_reassembly = nullptr;
            m_reassembling = false;
            CloseConnection();
            return false;
        }
        // Room grows by doubling: a message of many fragments is not copied once per fragment.
        const uint64_t need = uint64_t(m_reassembly->GetLength()) + length;
        if (need > m_reassembly->GetCapacity())
            m_reassembly->Reserve(uint32_t(std::min<uint64_t>(std::max<uint64_t>(need, 2ull * m_reassembly->GetCapacity()),
                                                             kMaxReassembly)));
        m_reassembly->Write(payload, length);
    }
    if (header.flags & 0x20) {
        // Clears the reassembly state before handing over the buffer, which DeliverMessage may
        // delete; the next fragment then starts a new message.
        msgBuffer* whole = m_reassembly;
        m_reassembly = nullptr;
        m_reassembling = false;
        DeliverMessage(whole, 0);
        if (m_stats)
            ++m_stats->messagesReassembled;
    }
    m_receiveTimer.Start();
    return true;
}

// Handles the channels that carry just the newest message. Payloads are delivered as they come,
// without waiting for missing numbers.
bool netSession::HandleEphemeralPacket(const Header& header, const uint8_t* payload, uint32_t length)
{
    ChannelState& c = m_channels[header.channel];
    // The acknowledgement must match the waiting message exactly, so a late one for a message
    // since resent under another number does not clear it.
    if (c.unacked && c.pending && c.pendingSequence == header.ack) {
        c.unacked = false;
        c.awaitingAck = false;
        m_queuedBytes -= c.pending.Length();
        c.pending = netBufferRef();
    }
    // Drops duplicates and older messages: after 9 has been accepted, 8 is ignored while 12 is
    // delivered at once.
    if (length != 0 && header.sequence > c.lastAccepted) {
        c.ackOwed = true;
        c.lastAccepted = header.sequence;
        DeliverCopy(payload, length, header.channel);
        AddActiveChannel(header.channel);
    }
    return true;
}

// Flags 0 mean a keep-alive, which merely restarts the receive timer, and 0x40 means a bundle;
// other values fail.
bool netSession::HandleInternalPacket(const Header& header, const uint8_t* payload, uint32_t length)
{
    if (header.flags == 0) {
        m_receiveTimer.Start();
        return true;
    }
    if (header.flags != 0x40)
        return false;
    if (m_stats)
        ++m_stats->bundlesReceived;
    bool result = true;
    uint32_t at = 0;
    // The check below keeps at from passing length, so this unsigned subtraction cannot wrap. In a
    // 40-byte payload, entries of 10 and 6 bytes take 22 and 18 and end it exactly; a tail shorter
    // than 12 bytes is ignored.
    while (length - at >= kSubHeaderSize) {
        const uint8_t* p = payload + at;
        Header entry;
        entry.sequence = Get32(p);
        entry.ack = Get32(p + 4);
        const uint32_t n = Get16(p + 8);
        entry.channel = p[10];
        entry.flags = p[11];
        entry.echo = header.echo;
        entry.timestamp = header.timestamp;
        // An entry claiming more bytes than the bundle holds ends the bundle.
        if (uint64_t(kSubHeaderSize) + n > length - at)
            return false;
        if (m_stats)
            ++m_stats->bundledEntriesReceived;
        result = HandlePacket(entry, p + kSubHeaderSize, n);
        at += kSubHeaderSize + n;
        // An entry may have closed the connection, in which case the remaining ones are not
        // handled.
        if (!result || !m_connection)
            break;
    }
    return result;
}

bool netSession::CheckAcknowledgementTimeouts()
{
    if (m_unacked.empty())
        return true;
    // The front has the lowest sequence number, and it can time out only after it has been resent
    // at least once.
    const UnackedPacket& oldest = m_unacked.front();
    return !(oldest.resends >= 1 && m_passTime - double(oldest.firstResend) > 45000.0);
}

// Sends a header on channel 255 with 8 zero bytes, 24 bytes in all. It uses no sequence number but
// still carries both timestamps, so the peer can keep measuring the round trip.
bool netSession::SendKeepAlive()
{
    msgBuffer packet;
    WriteHeader(packet, 0, 0, m_echoTimestamp, m_ownTimestamp, 255, 0);
    static const uint8_t zeros[8] = {};
    packet.Write(zeros, sizeof zeros);
    if (m_stats)
        ++m_stats->keepAlivesSent;
    int32_t status = 0;
    if (m_connection->SendLogged(packet, status)) {
        if (m_stats)
            m_stats->CountPacketSent(kHeaderSize + 8);
        m_lastSend = m_passTime;
        return true;
    }
    if (status == netSendComplete || status == netSendPartial) {
        CloseConnection();
        return false;
    }
    return true;
}

bool netSession::ProcessOutgoing()
{
    int32_t status = 0;
    // An empty message lets the connection flush output left from earlier before new packets are
    // built.
    if (m_connection->PendingOutput() != 0) {
        msgBuffer empty;
        m_connection->SendLogged(empty, status);
        if (!m_connection)
            return false;
    }
    StepTimer step;
    std::vector<OutEntry> entries;
    // Building and sending stop after about 50 ms so that one pass cannot hold up the caller; what
    // is left waits for the next pass.
    while (step.Elapsed() <= 49) {
        entries.clear();
        const uint32_t n = BuildOutPacket(entries);
        if (n == 0 || !m_connection)
            break;
        msgBuffer packet;
        // A lone entry travels under the plain header, which saves the 12-byte entry header.
        if (n == 1) {
            const OutEntry& e = entries[0];
            WriteHeader(packet, e.sequence, e.ack, m_echoTimestamp, m_ownTimestamp, e.channel, e.flags);
            if (e.buffer)
                packet.Write(e.buffer->GetReadPointer(0), e.buffer->GetLength());
        } else {
            WriteHeader(packet, 0, 0, m_echoTimestamp, m_ownTimestamp, 255, 0x40);
            for (const OutEntry& e : entries) {
                uint8_t sub[kSubHeaderSize];
                Put32(sub, e.sequence);
                Put32(sub + 4, e.ack);
                Put16(sub + 8, uint16_t(e.buffer.Length()));
                sub[10] = e.channel;
                sub[11] = e.flags;
                packet.Write(sub, sizeof sub);
                if (e.buffer)
                    packet.Write(e.buffer->GetReadPointer(0), e.buffer->GetLength());
            }
            if (m_stats) {
                m_stats->bundledEntriesSent += n;
                ++m_stats->bundlesSent;
            }
        }
        entries.clear();
        const uint32_t size = packet.GetLength();
        status = 0;
        const bool sent = m_connection->SendLogged(packet, status);
        // The packet counts as sent, but the connection can take no more for now, so the pass ends
        // here.
        if (sent && status == netSendWouldBlock) {
            if (m_stats)
                m_stats->CountPacketSent(size);
            return true;
        }
        if (sent) {
            if (m_stats)
                m_stats->CountPacketSent(size);
            m_lastSend = m_passTime;
        } else if (status == netSendComplete || status == netSendPartial) {
            CloseConnection();
            return false;
        }
    }
    if (!m_connection)
        return false;
    // After more than 3 seconds without a completed send, a keep-alive goes out.
    if (m_passTime - m_lastSend > 3.0)
        return SendKeepAlive();
    return true;
}

// Moves entries from m_sendReady into one packet and returns their number. It stops when nothing
// is ready, when the next entry does not fit, or when the threshold is reached.
uint32_t netSession::BuildOutPacket(std::vector<OutEntry>& entries)
{
    uint32_t size = 0;
    uint32_t count = 0;
    if (m_bundleThreshold == 0)
        return 0;
    for (;;) {
        if (m_sendReady.empty() && !m_active.empty()) {
            size_t i = 0;
            while (i < m_active.size()) {
                // False means the channel took itself off the list, so index i already names the
                // next one and must not advance.
                if (ProcessOutChannel(i))
                    ++i;
            }
        }
        if (m_sendReady.empty())
            return count;
        const uint32_t cost = (count == 0 ? kHeaderSize : kSubHeaderSize) + m_sendReady.front().buffer.Length();
        if (uint64_t(size) + cost > m_maxPacket) {
            // A single entry too large for a packet could never be sent, so the connection is
            // closed rather than retrying it forever.
            if (count == 0) {
                CloseConnection();
                return 0;
            }
            return count;
        }
        entries.push_back(std::move(m_sendReady.front()));
        m_sendReady.pop_front();
        // The second entry turns the packet into a bundle, so the first now needs its own entry
        // header too. Payloads of 100 and 200 give 116 + 12 + 212 = 340, which equals 16 + 112 +
        // 212.
        if (count == 1)
            size += kSubHeaderSize;
        size += cost;
        ++count;
        if (size >= m_bundleThreshold)
            return count;
    }
}

// Gives one channel its turn to add entries to m_sendReady. Returns false when the channel has
// left the active list.
bool netSession::ProcessOutChannel(size_t index)
{
    if (index >= m_active.size())
        return false;
    const uint8_t channel = m_active[index];
    if (channel == 0)
        return ProcessOutSequential();
    if (channel == 254) {
        // At most 50 per turn, so a long datagram queue does not shut out the other channels.
        // Nothing keeps a copy, so datagrams are not resent.
        for (int i = 0; i < 50 && !m_datagrams.empty(); ++i) {
            OutEntry e;
            e.buffer = std::move(m_datagrams.front());
            m_datagrams.pop_front();
            e.sequence = m_datagramSequence++;
            e.channel = 254;
            m_sendReady.push_back(std::move(e));
        }
        return true;
    }
    if (channel == 255) {
        RemoveActiveChannel(255);
        return false;
    }
    ChannelState& c = m_channels[channel];
    auto ackOnly = [&] {
        OutEntry e;
        // Repeats the last number used instead of taking a new one; the payload is empty, so the
        // receiver reads just the acknowledgement.
        e.sequence = c.nextSequence - 1;
        e.ack = c.lastAccepted;
        e.channel = channel;
        m_sendReady.push_back(std::move(e));
        c.ackOwed = false;
        if (m_stats)
            ++m_stats->ackOnlySent;
    };
    // With no message waiting, the channel was active just to acknowledge, so it does that once
    // and leaves the list.
    if (!c.pending) {
        ackOnly();
        RemoveActiveChannel(channel);
        return false;
    }
    if (!c.awaitingAck) {
        OutEntry e;
        // Shares the buffer with c.pending, which keeps it for a resend until it is acknowledged
        // or replaced.
        e.buffer = c.pending;
        e.sequence = c.nextSequence;
        e.ack = c.lastAccepted;
        e.channel = channel;
        m_sendReady.push_back(std::move(e));
        // The number taken here replaces the one given in Send: if nextSequence was 1, Send takes
        // 1 and the first transmission goes out as 2. The receiver just needs numbers that grow.
        c.pendingSequence = c.nextSequence++;
        c.awaitingAck = true;
        c.unacked = true;
        c.lastSent = int32_t(m_passTime);
        c.ackOwed = false;
        return true;
    }
    if (m_passTime - double(c.lastSent) > m_resendTimeout) {
        OutEntry e;
        e.buffer = c.pending;
        // A resend keeps its number, so an acknowledgement of either copy matches.
        e.sequence = c.pendingSequence;
        e.ack = c.lastAccepted;
        e.channel = channel;
        m_sendReady.push_back(std::move(e));
        c.lastSent = int32_t(m_passTime);
        c.ackOwed = false;
        if (m_stats)
            ++m_stats->resends;
        return true;
    }
    if (c.ackOwed)
        ackOnly();
    return true;
}

// Does at most one job per call, in order of urgency: resend an overdue packet, send the next
// message, or send a bare acknowledgement. BuildOutPacket calls again while there is room.
bool netSession::ProcessOutSequential()
{
    const double now = netNowSeconds();
    // Looks at the four oldest packets at most; later ones get their turn as acknowledgements
    // remove those in front.
    const size_t look = std::min<size_t>(m_unacked.size(), 4);
    for (size_t i = 0; i < look; ++i) {
        UnackedPacket& u = m_unacked[i];
        if (now - double(u.lastSent) > m_resendTimeout) {
            OutEntry e;
            e.buffer = u.buffer;
            e.sequence = u.sequence;
            // Acknowledges everything delivered in order so far: with 8 expected next, it sends 7.
            e.ack = m_nextExpected - 1;
            e.flags = u.flags;
            m_sendReady.push_back(std::move(e));
            if (u.resends == 0)
                u.firstResend = int32_t(now);
            ++u.resends;
            u.lastSent = int32_t(now);
            m_lastSequentialSend = now;
            if (m_stats)
                ++m_stats->resends;
            return true;
        }
    }
    if (!m_pendingSequential.empty()) {
        // Stops new messages while the window is full. With 10 acknowledged, sending goes on at
        // next number 73 and waits at 74, since 74 - 10 = 64.
        if (m_nextSequence - m_highestAcked >= kWindow) {
            m_lastRemoteAckWhileFull = m_highestAcked;
            return true;
        }
        netBufferRef message = std::move(m_pendingSequential.front());
        m_pendingSequential.pop_front();
        const uint32_t total = message.Length();
        // The local message reference keeps the buffer alive while bytes points into it.
        const uint8_t* bytes = message->GetReadPointer(0);
        const bool fragmented = total > m_maxData;
        if (fragmented && m_stats)
            ++m_stats->messagesFragmented;
        uint32_t at = 0;
        do {
            // With m_maxData 1000, a message of 2500 becomes pieces of 1000, 1000 and 500 with
            // flags 0x80, 0x80 and 0xA0. One of exactly 1000 stays whole with flags 0.
            const uint32_t piece = std::min(total - at, m_maxData);
            const bool last = at + piece >= total;
            uint8_t flags = 0;
            netBufferRef buffer;
            if (!fragmented) {
                // An unfragmented message is not copied; the resend list and the outgoing entry
                // share it.
                buffer = message;
            } else {
                auto* part = new msgBuffer;
                part->Write(bytes + at, piece);
                buffer = netBufferRef(part);
                flags = last ? 0xA0 : 0x80;
                if (!last && m_stats)
                    ++m_stats->fragmentsSent;
            }
            UnackedPacket u;
            u.buffer = buffer;
            u.sequence = m_nextSequence++;
            u.lastSent = int32_t(now);
            u.firstResend = int32_t(now);
            u.flags = flags;
            OutEntry e;
            e.buffer = buffer;
            e.sequence = u.sequence;
            e.ack = m_nextExpected - 1;
            e.flags = flags;
            m_unacked.push_back(std::move(u));
            m_sendReady.push_back(std::move(e));
            at += piece;
        } while (at < total);
        m_lastSequentialSend = now;
        return true;
    }
    // A bare acknowledgement waits for a third of the resend timeout, about 0.67 seconds at the
    // 2-second minimum, unless a second packet made it urgent.
    if (m_ackOwed && m_lastSequentialSend < now &&
        (m_ackUrgent || now - m_lastSequentialSend >= m_resendTimeout / 3.0)) {
        OutEntry e;
        // Repeats the last number used, because an empty packet must not take a number that the
        // far side would wait for.
        e.sequence = m_nextSequence - 1;
        e.ack = m_nextExpected - 1;
        m_sendReady.push_back(std::move(e));
        m_ackOwed = false;
        m_ackUrgent = false;
        m_lastSequentialSend = now;
        if (m_stats)
            ++m_stats->ackOnlySent;
        // The pending queue is known to be empty here, so with nothing unacknowledged the channel
        // has no more work.
        if (m_unacked.empty()) {
            RemoveActiveChannel(0);
            return false;
        }
    }
    return true;
}
