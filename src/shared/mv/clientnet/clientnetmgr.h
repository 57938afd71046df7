#pragma once
// The client's game connection on a network thread of its own ("MV:ClientNet"):
// the main thread queues commands (connect, send, close, settings, record,
// replay, statistics, stop) and takes responses once per frame in Process,
// which hands them to the listener operations of the derived manager, at
// most a frame's budget of them; the network thread stops taking messages
// from the session while the responses waiting reach their bound.
#include "shared/mv/msg/message.h"
#include "shared/mv/msg/messageutil.h"
#include "shared/mv/net/socketaddress.h"
#include "shared/mv/serialize/databuffer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace Morvane {

class BaseConnection;
class NetSession;
struct NetSessionStatistics;
class SessionRecorder;

class NetworkCommand : public Message
{
public:
    enum : std::uint8_t {
        CONNECT = 1, SET_MAX_PAYLOAD, SET_OUTPUT_QUEUE, SET_BANDWIDTH, SEND, CLOSE, STOP, RECORD, REPLAY, STATISTICS,
    };
    static const MessageDescriptor kDescriptor;
    explicit NetworkCommand(std::uint8_t subtype = 0) : Message(kDescriptor, subtype) {}
    static Message* Create() { return new (std::nothrow) NetworkCommand(); }
    Message* Clone() const override { return new (std::nothrow) NetworkCommand(*this); }
    bool Serialize(Serializer&) const override { return false; }
    bool Unserialize(Serializer&) override { return false; }

    std::uint32_t mode = 0;  // 0 stream only, 1 datagram with stream fallback
    std::uint32_t encryptionType = 0;
    std::uint32_t serverAddress = 0;  // host byte order
    std::uint16_t datagramPort = 0, streamPort = 0, localPort = 0;
    std::uint32_t maximumPayload = 0, outputQueueSize = 0;
    std::uint32_t receiveMaximum = 0, receiveRate = 0, sendMaximum = 0, sendRate = 0;
    std::uint8_t channel = 0;
    DataBuffer packed;
    bool immediate = false;
    std::string fileName;
};

class NetworkResponse : public Message
{
public:
    enum : std::uint8_t { CONNECTED = 1, CONNECT_FAILED, DISCONNECTED, MESSAGE, STATISTICS, SENT_MESSAGE };
    static const MessageDescriptor kDescriptor;
    explicit NetworkResponse(std::uint8_t subtype = 0) : Message(kDescriptor, subtype) {}
    static Message* Create() { return new (std::nothrow) NetworkResponse(); }
    Message* Clone() const override { return new (std::nothrow) NetworkResponse(*this); }
    bool Serialize(Serializer&) const override { return false; }
    bool Unserialize(Serializer&) override { return false; }

    std::uint32_t overDatagrams = 0;
    SocketAddress localAddress, remoteAddress;
    std::uint8_t channel = 0;
    DataBuffer packed;
    std::uint32_t roundTripTime = 0, roundTripVariance = 0;
};

inline std::size_t QueuedBytes(const NetworkCommand& c) { return c.packed.GetLength(); }
inline std::size_t QueuedBytes(const NetworkResponse& r) { return r.packed.GetLength(); }

// Owned records between the two threads, under one mutex and condition,
// with their count and packed bytes.
template <class T>
class WaitQueue
{
public:
    WaitQueue() = default;
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;
    ~WaitQueue()
    {
        for (T* record : m_items)
            delete record;
    }
    void PushBack(T* record)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(record);
            m_bytes += QueuedBytes(*record);
        }
        m_condition.notify_one();
    }
    void PushFront(T* record)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.insert(m_items.begin(), record);
            m_bytes += QueuedBytes(*record);
        }
        m_condition.notify_one();
    }
    bool IsEmpty()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.empty();
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }
    // At least either bound.
    bool Reaches(std::size_t count, std::size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size() >= count || m_bytes >= bytes;
    }
    // From the front, in order, appended to out: at most maxCount records,
    // and no more bytes than maxBytes unless the first alone is more.
    void TakeFront(std::vector<T*>& out, std::size_t maxCount, std::size_t maxBytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t n = 0, bytes = 0;
        while (n < m_items.size() && n < maxCount) {
            const std::size_t b = QueuedBytes(*m_items[n]);
            if (n > 0 && bytes + b > maxBytes)
                break;
            bytes += b;
            ++n;
        }
        out.insert(out.end(), m_items.begin(), m_items.begin() + std::ptrdiff_t(n));
        m_items.erase(m_items.begin(), m_items.begin() + std::ptrdiff_t(n));
        m_bytes -= bytes;
    }
    // records[from...] back in front of what is queued, in their order;
    // records keeps the ones before from.
    void PutBackFront(std::vector<T*>& records, std::size_t from)
    {
        if (from >= records.size())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (std::size_t i = from; i < records.size(); ++i)
                m_bytes += QueuedBytes(*records[i]);
            m_items.insert(m_items.begin(), records.begin() + std::ptrdiff_t(from), records.end());
        }
        records.resize(from);
        m_condition.notify_one();
    }
    // Everything queued, in order, appended to out (no wait when timeout is 0).
    void TakeAll(std::vector<T*>& out)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (out.empty())
            out.swap(m_items);
        else {
            out.insert(out.end(), m_items.begin(), m_items.end());
            m_items.clear();
        }
        m_bytes = 0;
    }
    void Wait(int milliseconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_items.empty())
            m_condition.wait_for(lock, std::chrono::milliseconds(milliseconds));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<T*> m_items;
    std::size_t m_bytes = 0;
};

class ClientNetManager
{
public:
    // What one Process hands over at most: messages (a method-call batch
    // counts as its entries) and their packed bytes. A message over either
    // alone is handled alone in its frame; the rest waits, in order.
    static constexpr std::size_t kResponsesPerFrame = 2000;
    static constexpr std::size_t kResponseBytesPerFrame = 4u << 20;
    // And its time: once this much of the frame has gone in Process no more
    // are taken, the clock read every kCallsPerClockCheck messages (a
    // batch's entries counting) so that reading it costs next to nothing.
    static constexpr std::chrono::microseconds kResponseTimePerFrame{8000};
    static constexpr std::size_t kCallsPerClockCheck = 64;
    // The network thread moves no more messages out of the session while the
    // responses waiting for Process reach either bound.
    static constexpr std::size_t kMaxQueuedResponses = 4096;
    static constexpr std::size_t kMaxQueuedResponseBytes = 16u << 20;

    ClientNetManager();
    virtual ~ClientNetManager();
    ClientNetManager(const ClientNetManager&) = delete;
    ClientNetManager& operator=(const ClientNetManager&) = delete;

    virtual void OnConnect() = 0;
    virtual void OnConnectFail() = 0;
    virtual void OnDisconnect() = 0;
    virtual void OnReceiveMessage(Message& message, std::uint8_t channel) = 0;
    virtual void OnStatistics() {}
    virtual void OnSentMessage(Message& message, std::uint8_t channel) {}

    void StartHelperThread();
    bool IsHelperThreadRunning() const;
    void StopHelperThread();

    bool Connect(std::uint32_t mode, std::uint32_t encryptionType, std::uint32_t serverAddress,
                 std::uint16_t datagramPort, std::uint16_t streamPort, std::uint16_t localPort);
    bool ConnectByName(const char* host, std::uint16_t port, std::uint32_t encryptionType, std::uint16_t localPort);
    bool ConnectByName(const char* host, std::uint16_t port, std::uint32_t encryptionType, std::uint16_t localPort,
                       bool fallBack, std::uint16_t streamPort);
    bool Send(const Message& message, std::uint8_t channel);
    bool Close(bool graceful);
    bool RequestStatUpdate();
    bool SetBandwidthLimits(std::uint32_t receiveMaximum, std::uint32_t receiveRate, std::uint32_t sendMaximum,
                            std::uint32_t sendRate);
    bool SetOutputQueueSize(std::uint32_t bytes);
    bool SetMaximumPacketPayload(std::uint32_t bytes);
    // Record files go into the record directory under the file name's last
    // component (letters, digits, '.', '-', '_' only), readable by the user
    // alone; login messages are left out of them.
    bool RecordSessionToFile(const char* fileName);
    bool PlaybackSessionFromFile(const char* fileName);
    void Process();

    // Encryption type 0 sends everything in clear: refused unless switched
    // on (tests and debug tools). Off by default.
    static void SetAllowUnencrypted(bool allow);
    static void SetRecordDirectory(const std::string& directory);
    static std::string RecordPath(const char* fileName);

    // Responses waiting for Process.
    std::size_t GetQueuedResponseCount() { return m_responses.Count(); }
    // The clock Process measures its time by (the steady clock when empty).
    using FrameClock = std::function<std::chrono::steady_clock::time_point()>;
    void SetFrameClock(FrameClock clock) { m_clock = std::move(clock); }

    bool IsConnected() const { return m_connected; }
    bool IsOverDatagrams() const { return m_overDatagrams; }
    const SocketAddress& GetLocalAddress() const { return m_localAddress; }
    const SocketAddress& GetRemoteAddress() const { return m_remoteAddress; }
    std::uint32_t GetRoundTripTime() const { return m_roundTripTime; }
    std::uint32_t GetRoundTripVariance() const { return m_roundTripVariance; }
    MessageTypeRegistry& GetRegistry() { return m_registry; }
    const MessageStatistics& GetStatistics() const { return m_statistics; }

private:
    class NetThread;
    friend class NetThread;

    bool CheckRequest(const char* operation, int needConnected);
    void HelperThreadMain();
    void HandleConnect(const NetworkCommand& command);
    NetSession* ConnectAndNegotiate(std::uint32_t encryptionType, BaseConnection* connection,
                                    const SocketAddress& remote, std::uint16_t localPort);
    void HandleNetworkCommand(const NetworkCommand& command);
    bool ResponsesFull() { return m_responses.Reaches(kMaxQueuedResponses, kMaxQueuedResponseBytes); }
    // Hands one response to the listener operations.
    void HandleResponse(NetworkResponse& response, Message* message, const MessageHeader& header);

    MessageTypeRegistry m_registry;
    bool m_connected = false;
    bool m_overDatagrams = false;
    SocketAddress m_localAddress, m_remoteAddress;
    std::uint32_t m_roundTripTime = 0, m_roundTripVariance = 0;
    MessageStatistics m_statistics;
    WaitQueue<NetworkCommand> m_commands;
    WaitQueue<NetworkResponse> m_responses;
    std::unique_ptr<NetThread> m_thread;
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<NetSession> m_session;
    std::unique_ptr<SessionRecorder> m_recorder;
    FrameClock m_clock;
};

void DisplaySessionStatistics(const NetSession& session);
// The same print for a statistics record, with the session length up to now
// (network clock microseconds).
void DisplaySessionStatistics(const NetSessionStatistics& statistics, std::int64_t now);

}  // namespace Morvane
