/*
 * Queues messages in both directions and keeps, for each channel, the numbers that tell new
 * packets from old ones. The owner hands messages in through Send and collects them through
 * PopReceived, while Process drives the private incoming, time-out and outgoing steps between the
 * two. Outgoing buffers are held by counted reference, so one message can sit in several lists at
 * once; received ones are raw pointers. The class holds no lock, so calls from several threads
 * need one outside.
 */
#pragma once
// The reliable platform session: 256 message channels over one connection.
// Channel 0 is sequential (numbered, acknowledged, resent, fragmented),
// 1 to 253 keep only their newest message until it is acknowledged, 254 sends
// each message once, 255 carries keep-alives and bundles.
#include "vorrak/net/netClock.h"
#include "vorrak/net/netSessionBase.h"

#include <cstdint>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

class msgBuffer;
class netConnection;
class netSessionStatistics;

// A counted reference to a msgBuffer shared between the session's lists.
class netBufferRef {
public:
    netBufferRef() = default;
    explicit netBufferRef(msgBuffer* buffer);
    netBufferRef(const netBufferRef& other);
    // The source is emptied, so its destructor finds null and the count stays as it was.
    netBufferRef(netBufferRef&& other) noexcept : m_buffer(other.m_buffer) { other.m_buffer = nullptr; }
    // Taken by value, the argument is already a copy or a moved reference; the swap puts the old
    // buffer into it, and its destructor gives that one up. Self-assignment therefore needs no
    // test.
    netBufferRef& operator=(netBufferRef other) noexcept
    {
        std::swap(m_buffer, other.m_buffer);
        return *this;
    }
    ~netBufferRef();
    msgBuffer* get() const { return m_buffer; }
    // Has no null check, so test the reference with its bool conversion first.
    msgBuffer* operator->() const { return m_buffer; }
    explicit operator bool() const { return m_buffer != nullptr; }
    uint32_t Length() const;

private:
    msgBuffer* m_buffer = nullptr;
};

class netSession : public netSessionBase {
public:
    // Header of a session packet (16 bytes on the wire).
    struct Header {
        uint32_t sequence = 0;
        uint32_t ack = 0;
        uint16_t echo = 0;
        uint16_t timestamp = 0;
        uint8_t channel = 0;
        uint8_t flags = 0;
    };
    struct ChannelState {
        uint32_t lastAccepted = 0;
        // Starts one above lastAccepted, so that the first packet, number 1, differs from the 0
        // that stands for nothing accepted yet.
        uint32_t nextSequence = 1;
        // One slot instead of a queue: storing a newer message drops this reference to the older
        // one.
        netBufferRef pending;
        uint32_t pendingSequence = 0;
        bool awaitingAck = false;
        int32_t lastSent = 0;
        bool unacked = false;
        bool ackOwed = false;
    };
    struct OutEntry {
        netBufferRef buffer;
        uint32_t sequence = 0;
        uint32_t ack = 0;
        uint8_t channel = 0;
        uint8_t flags = 0;
    };
    struct UnackedPacket {
        netBufferRef buffer;
        uint32_t sequence = 0;
        int32_t lastSent = 0;
        int32_t firstResend = 0;
        uint8_t resends = 0;
        uint8_t flags = 0;
    };
    struct HeldPacket {
        // Owns its bytes, so a held packet stays valid after the buffer it arrived in is gone.
        std::vector<uint8_t> payload;
        Header header;
    };
    struct ReceivedMessage {
        // A raw pointer with no destructor behind it: erasing the entry does not free the buffer,
        // so whoever removes it must pass it on or release it.
        msgBuffer* buffer;
        uint8_t channel;
    };

    // Largest reassembled message; a peer sending endless fragments is cut off.
    static constexpr uint32_t kMaxReassembly = 0x1000000;

    explicit netSession(netConnection* connection);
    ~netSession() override;

    int Send(msgBuffer& message, int channel) override;
    bool PopReceived(msgBuffer& out, uint8_t& channel) override;
    bool Process() override;
    void Close(bool immediate) override;
    sockaddr_in GetRemoteAddress() const override;
    sockaddr_in GetLocalAddress() const override;
    bool HasReceived() const override { return !m_received.empty(); }
    // Reads m_open alone; a session that is still open may be closing already, which IsClosing
    // tells.
    bool IsOpen() const override { return m_open; }
    void SetSessionNumber(uint32_t n) override { m_sessionNumber = n; }
    uint32_t GetSessionNumber() const override { return m_sessionNumber; }

    void EnableStatistics();
    // Drops the statistics kept so far.
    void DisableStatistics();
    void ResetStatistics();
    // Null until statistics are enabled.
    netSessionStatistics* GetStatistics() const { return m_stats; }
    void SetConnectionBufferSize(int32_t bytes);

    // Read-only views for owners and tests.
    uint32_t GetMaxData() const { return m_maxData; }
    uint32_t GetMaxPacket() const { return m_maxPacket; }
    uint32_t GetBundleThreshold() const { return m_bundleThreshold; }
    uint32_t GetQueuedBytes() const { return m_queuedBytes; }
    double GetResendTimeout() const { return m_resendTimeout; }
    uint32_t GetSmoothedRtt() const { return m_srtt; }
    bool IsClosing() const { return m_closing; }
    bool IsAckOwed() const { return m_ackOwed; }
    size_t HeldCount() const { return m_held.size(); }
    size_t UnackedCount() const { return m_unacked.size(); }
    // Refers to the live list, so copy it before any call that may add or remove a channel.
    const std::vector<uint8_t>& ActiveChannels() const { return m_active; }
    // The round-trip step with the own timestamp given.
    void UpdateRTT(uint16_t echo, uint16_t remoteTimestamp, uint16_t ownTimestamp);

private:
    bool ProcessIncoming();
    bool HandlePacket(const Header& header, const uint8_t* payload, uint32_t length);
    bool HandleReliablePacket(const Header& header, const uint8_t* payload, uint32_t length);
    bool DeliverSequential(const Header& header, const uint8_t* payload, uint32_t length);
    bool HandleEphemeralPacket(const Header& header, const uint8_t* payload, uint32_t length);
    bool HandleInternalPacket(const Header& header, const uint8_t* payload, uint32_t length);
    bool HandlePacketFragment(const Header& header, const uint8_t* payload, uint32_t length);
    bool CheckAcknowledgementTimeouts();
    bool ProcessOutgoing();
    uint32_t BuildOutPacket(std::vector<OutEntry>& entries);
    // Takes an index, not the channel number that AddActiveChannel and RemoveActiveChannel take.
    bool ProcessOutChannel(size_t index);
    bool ProcessOutSequential();
    void AddActiveChannel(uint8_t channel);
    void RemoveActiveChannel(uint8_t channel);
    void DeliverMessage(msgBuffer* message, uint8_t channel);
    void DeliverCopy(const uint8_t* payload, uint32_t length, uint8_t channel);
    void CloseConnection();
    bool SendKeepAlive();

    bool m_open = true;
    bool m_closing = false;
    std::vector<uint8_t> m_active;
    // With 256 entries, every uint8_t channel number is a valid index.
    ChannelState m_channels[256];
    std::deque<netBufferRef> m_datagrams;
    std::deque<ReceivedMessage> m_received;
    std::vector<HeldPacket> m_held;
    std::deque<netBufferRef> m_pendingSequential;
    std::deque<UnackedPacket> m_unacked;
    std::deque<OutEntry> m_sendReady;
    std::deque<msgBuffer*> m_incoming;
    netConnection* m_connection;
    // Counts hundredths: 2.5 seconds read as 250.
    netTimer m_receiveTimer{100};
    // Seconds on the session clock (kept in double: the counter's seconds
    // since boot lose the hundredths in single precision).
    double m_creation = 0, m_lastSend = 0, m_passTime = 0, m_lastSequentialSend = 0, m_now = 0;
    // Sixteen bits wrap after 65535, so a stamp of 4 that follows 65530 is 10 units later, not
    // 65526 earlier.
    uint16_t m_ownTimestamp = 0, m_echoTimestamp = 0;
    uint32_t m_srtt = 250, m_rttVariance = 0;
    double m_resendTimeout = 5.0;
    uint32_t m_datagramSequence = 0, m_nextExpected = 1, m_highestAcked = 0, m_nextSequence = 1;
    bool m_ackOwed = false, m_ackUrgent = false, m_reassembling = false;
    // At the initial 976 data bytes a packet, a message of kMaxReassembly (16777216 bytes) needs
    // 17190 fragments.
    msgBuffer* m_reassembly = nullptr;
    uint32_t m_queuedBytes = 0;
    uint32_t m_sessionNumber = 0;
    // The packet and data limits differ by the 16 header bytes (992 - 976 = 16), so change them
    // together.
    uint32_t m_bundleThreshold = 872, m_maxPacket = 992, m_maxData = 976;
    bool m_gapSeen = false;
    uint32_t m_lostPackets = 0;
    uint32_t m_lastRemoteAckWhileFull = 0;
    netSessionStatistics* m_stats = nullptr;
};
