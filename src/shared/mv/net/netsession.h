/*
 * Declares a message session that owns its connection and moves data in passes. Outgoing messages
 * wait per channel or in the sequential queue, become entries with a header and leave as packets.
 * Incoming packets are routed by channel number, and finished messages wait in a queue until the
 * caller pops them. The caller drives this by calling Process repeatedly, since timeouts, resends
 * and bandwidth allowances belong to a pass. Optional statistics sit beside this state and exist
 * only while their object does.
 */
#pragma once
// 256 message channels over one game connection: channel 0 reliable and
// ordered (window of 64 packets, resends, fragments, held early packets),
// channels 1-254 keep only their newest message, channel 255 carries
// keep-alives and bundles. All timers run on the monotonic network clock.
#include "shared/mv/net/connection.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace Morvane {

class DataBuffer;

struct NetSessionStatistics {
    std::uint64_t bytesReceived = 0, bytesSent = 0, packetsReceived = 0, packetsSent = 0;
    std::uint32_t largestPacketReceived = 0, largestPacketSent = 0;
    // The smallest values start at the 32-bit maximum so that the first real size is lower and
    // replaces it. A reader who sees 0xFFFFFFFF has a counter with no sample yet, not a size.
    std::uint32_t smallestPacketReceived = 0xFFFFFFFF, smallestPacketSent = 0xFFFFFFFF;
    std::uint64_t messageBytesDelivered = 0, messageBytesQueued = 0, messagesDelivered = 0, messagesQueued = 0;
    std::uint32_t largestMessageDelivered = 0, largestMessageQueued = 0;
    std::uint32_t smallestMessageDelivered = 0xFFFFFFFF, smallestMessageQueued = 0xFFFFFFFF;
    std::uint64_t fragmentsReceived = 0, fragmentsSent = 0, messagesReassembled = 0, messagesFragmented = 0;
    std::uint64_t bundlesReceived = 0, bundlesSent = 0, bundledEntriesReceived = 0, bundledEntriesSent = 0;
    std::uint64_t resends = 0, keepAlivesSent = 0, acksSent = 0, outOfSequence = 0;
    // Times on the network clock, in microseconds.
    std::int64_t totalCallTime = 0, longestCallTime = 0;
    std::int64_t incomingTime = 0, outgoingTime = 0, connectionTime = 0;
    std::int64_t created = NetNowMicroseconds();
    std::int64_t callStart = 0;

    // There is one start slot, so a second call before RecordCallDuration overwrites the first
    // start and the outer call would be measured too short. The session's call depth exists to
    // prevent that.
    void MarkStart() { callStart = NetNowMicroseconds(); }
    // Adds the time since MarkStart to the total and raises the longest.
    void RecordCallDuration();
};

// Nothing here is a lock or an atomic, so calls from several threads need synchronization outside
// the class.
class NetSession
{
public:
    static constexpr std::uint32_t kHeaderSize = 16;
    static constexpr std::uint32_t kWindow = 64;
    // 16 << 20 is 16,777,216 bytes, the ceiling for one message rebuilt from fragments.
    static constexpr std::uint32_t kMaxReassembly = 16u << 20;
    // Delivered messages held for PopReceived: at this many the session
    // stops reading its connection, so a reader that falls behind slows the
    // peer (stream flow control, datagram resends) instead of queueing.
    static constexpr std::size_t kMaxDelivered = 512;
    // Two kinds of value share this enum. The FLAG_ values are separate bits that can be combined
    // in a header's flags byte, while the CHANNEL_ values are whole numbers for its channel byte.
    enum : std::uint8_t {
        FLAG_FRAGMENT = 0x80,
        FLAG_LAST_FRAGMENT = 0x20,
        FLAG_BUNDLE = 0x40,
        CHANNEL_SEQUENTIAL = 0,
        CHANNEL_INTERNAL = 255,
    };

    // Takes the connection (may be null).
    explicit NetSession(BaseConnection* connection);
    ~NetSession();
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    // Takes the message's bytes; the caller's buffer is left empty.
    void Send(DataBuffer& message, std::uint8_t channel);
    // One pass; now < 0 reads the network clock (microseconds).
    bool Process(std::int64_t now = -1, bool force = false);
    bool PopReceived(DataBuffer& out, std::uint8_t& channel);
    void Close(bool immediate);
    bool IsOpen() const { return m_open; }
    bool HasReceived() const { return !m_received.empty(); }
    std::size_t GetReceivedCount() const { return m_received.size(); }

    void EnableStatistics();
    void ResetStatistics();
    // The session keeps ownership, and the result is null while no statistics object exists, so
    // check it before use.
    const NetSessionStatistics* GetStatistics() const { return m_stats.get(); }
    void SetBandwidthLimits(std::uint32_t receiveMaximum, std::uint32_t sendMaximum, std::uint32_t receiveRate,
                            std::uint32_t sendRate);
    // Only stores the limit; bytes already queued are not touched by this call.
    void SetSendQueueLimit(std::uint32_t bytes) { m_sendQueueLimit = bytes; }
    void SetMaxDataSize(std::uint32_t bytes);
    void SetConnectionBufferSize(std::uint32_t bytes);
    SocketAddress GetLocalAddress() const;
    SocketAddress GetRemoteAddress() const;

    std::uint32_t GetMaxData() const { return m_maxData; }
    std::uint32_t GetMaxPacket() const { return m_maxPacket; }
    std::uint32_t GetBundleThreshold() const { return m_bundleThreshold; }
    double GetResendTimeout() const { return m_resendTimeout; }
    std::uint32_t GetSmoothedRtt() const { return m_srtt; }
    std::uint32_t GetRoundTripVariance() const { return m_variance; }
    std::uint32_t GetQueuedBytes() const { return m_queuedBytes; }
    std::uint16_t GetOwnTimestamp() const { return m_ownTimestamp; }
    void SetOwnTimestampForTest(std::uint16_t t) { m_ownTimestamp = t; }
    // The round-trip step for one packet's echo and timestamp.
    void UpdateRTT(std::uint16_t echo, std::uint16_t remoteTimestamp);

private:
    using Payload = std::shared_ptr<const std::vector<std::uint8_t>>;
    struct Header {
        std::uint32_t sequence = 0, ack = 0;
        std::uint16_t echo = 0, timestamp = 0;
        std::uint8_t channel = 0, flags = 0;
    };
    // Sequences start at 1 while lastAccepted starts at 0, so the first message on a channel
    // already counts as newer. There is a single pending slot, so a newer message takes the place
    // of an older one.
    struct ChannelState {
        std::uint32_t lastAccepted = 0;
        std::uint32_t nextSequence = 1;
        Payload pending;
        std::uint32_t pendingSequence = 0;
        bool awaitingAck = false;
        std::int64_t lastSent = 0;
        bool unacked = false;
        bool ackOwed = false;
    };
    // Has no echo or timestamp, unlike Header. Those come from the session when the header is
    // written, so a resent payload need not carry stale timing.
    struct OutEntry {
        Payload payload;  // null: acknowledgement only
        std::uint32_t sequence = 0, ack = 0;
        std::uint8_t channel = 0, flags = 0;
    };
    struct Unacked {
        Payload payload;
        std::uint32_t sequence = 0;
        std::int64_t lastSent = 0, firstResend = 0;
        std::uint8_t resendCount = 0, flags = 0;
    };
    // Owns a copy of its bytes, because the handlers receive only a pointer into a packet that may
    // be gone by the time the gap before it is filled.
    struct Held {
        std::vector<std::uint8_t> payload;
        Header header;
    };

    bool ProcessIncoming();
    bool HandlePacket(const std::uint8_t* packet, std::uint32_t size);
    bool HandleReliablePacket(const Header& h, const std::uint8_t* payload, std::uint32_t length);
    bool DeliverSequential(const Header& h, const std::uint8_t* payload, std::uint32_t length);
    bool HandleEphemeralPacket(const Header& h, const std::uint8_t* payload, std::uint32_t length);
    bool HandleInternalPacket(const Header& h, const std::uint8_t* payload, std::uint32_t length);
    bool HandlePacketFragment(const Header& h, const std::uint8_t* payload, std::uint32_t length);
    bool CheckAcknowledgementTimeouts();
    bool ProcessOutgoing();
    std::uint32_t BuildOutPacket(std::vector<OutEntry>& entries, std::uint32_t& size);
    bool ProcessOutChannel(std::size_t index);
    bool ProcessOutSequential();
    bool SendPacket(const std::vector<std::uint8_t>& packet, std::uint32_t& status);
    void AddActiveChannel(std::uint8_t channel);
    void RemoveActiveChannel(std::uint8_t channel);
    void DeliverMessage(std::vector<std::uint8_t>&& bytes, std::uint8_t channel);
    void CloseConnection();
    // The member pointer picks which statistics total grows, for example
    // &NetSessionStatistics::incomingTime. The mark is passed by reference so that it can move on
    // to the start of the next phase.
    void AddTime(std::int64_t& mark, std::int64_t NetSessionStatistics::*sum);
    void RefillAllowances(std::int64_t elapsed);
    void WriteHeader(std::vector<std::uint8_t>& out, const OutEntry& e) const;

    bool m_open = true;
    bool m_closing = false;
    // The list gives the channels to visit, and m_isActive answers whether one is already listed
    // without a search. Both must change together, or a channel is listed twice or never visited.
    std::vector<std::uint8_t> m_active;
    bool m_isActive[256] = {};
    ChannelState m_channels[256];
    std::deque<std::pair<std::vector<std::uint8_t>, std::uint8_t>> m_received;
    // Ordered by key, so the lowest held packet is at the front, and a key can be held only once.
    std::map<std::uint32_t, Held> m_held;
    std::deque<std::pair<Payload, std::uint32_t>> m_pendingSequential;
    std::deque<Unacked> m_unacked;
    std::deque<OutEntry> m_sendReady;
    std::deque<std::vector<std::uint8_t>> m_incoming;
    std::unique_ptr<BaseConnection> m_connection;
    // These have no default values, so the constructor must set them before anything reads them.
    std::int64_t m_lastReceive, m_lastSend, m_lastPass, m_lastSequentialSend, m_start, m_now;
    // Both are 16 bits wide and wrap from 65535 to 0, so a later timestamp can be the smaller
    // number. In 16-bit arithmetic, 10 minus 65530 gives 16.
    std::uint16_t m_ownTimestamp = 0, m_remoteTimestamp = 0;
    // Signed, so an allowance can drop below zero without wrapping to a huge value.
    std::int64_t m_receiveAllowance = 0, m_sendAllowance = 0;
    bool m_limiting = false;
    std::uint32_t m_receiveMaximum = 0x10000, m_sendMaximum = 0x10000, m_receiveRate = 0x10000,
                  m_sendRate = 0x10000, m_receiveRemainder = 0;
    std::uint32_t m_srtt = 250, m_variance = 0;
    double m_resendTimeout = 5.0;
    std::uint32_t m_nextExpected = 1, m_highestAcked = 0, m_nextSequence = 1;
    bool m_ackOwed = false, m_ackUrgent = false;
    bool m_reassembling = false;
    std::vector<std::uint8_t> m_reassembly;
    // The default queue limit is the largest 32-bit value, which in effect means no limit.
    std::uint32_t m_queuedBytes = 0, m_sendQueueLimit = 0xFFFFFFFF, m_sessionNumber = 0;
    bool m_connectionBuffers = true;
    // The defaults belong together: a 480-byte packet less the 16-byte header leaves 464 bytes of
    // data. Changing one size means working out the others again.
    std::uint32_t m_bundleThreshold = 360, m_maxPacket = 480, m_maxData = 464;
    bool m_gapSeen = false;
    std::uint32_t m_lost = 0, m_lastLoggedAck = 0;
    std::unique_ptr<NetSessionStatistics> m_stats;
    // Public calls nest (Send may run Process); only the outermost is timed.
    int m_callDepth = 0;
    // The timer needs the private call depth and statistics pointer.
    friend class NetSessionCallTimer;
};

}  // namespace Morvane
