/*
 * Replaces the platform library's surroundings with parts a test drives by hand. A connection
 * queues what is sent and hands out what lies in its inbox, and nothing passes between two ends
 * until the test moves it, by Carry or by editing the queues. The clock and the report log
 * register themselves globally on construction and unregister on destruction, so their scope
 * decides how long they apply.
 */
#pragma once
// What the platform library's tests share: a record of reports, a clock the
// test moves by hand, and an in-memory connection whose packets the test
// carries (or drops, or reorders) between two ends.
#include "vorrak_sockets.h"
#include "ostrel2/core/corErrorHandler.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/net/netClock.h"
#include "vorrak/net/netConnection.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace vortest {

using Bytes = std::vector<uint8_t>;

// Copies the unread bytes without consuming them.
inline Bytes BytesOf(msgBuffer& b)
{
    const uint8_t* p = b.GetReadPointer(0);
    return Bytes(p, p + b.GetLength());
}

inline msgBuffer BufferOf(const Bytes& bytes)
{
    msgBuffer b;
    // The data pointer of an empty vector may be null, so Write is skipped.
    if (!bytes.empty())
        b.Write(bytes.data(), uint32_t(bytes.size()));
    return b;
}

class ReportLog : public corErrorHandler {
public:
    ReportLog() { Install(); }
    ~ReportLog() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        // Both vectors grow together, which lets HasAt pair a message with its level by index. The
        // message must not be null, since a std::string is built from it.
        levels.push_back(level);
        messages.push_back(message);
        return corAnswerContinue;
    }
    bool Has(const std::string& text) const
    {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    bool HasAt(int level, const std::string& text) const
    {
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i] == text && levels[i] == level)
                return true;
        return false;
    }
    void Clear()
    {
        messages.clear();
        levels.clear();
    }
    std::vector<std::string> messages;
    std::vector<int> levels;
};

// Starts at 1000 s so that nothing looks recent at construction.
class FakeClock {
public:
    // The clock source keeps this object's address, so the object must stay where it was
    // constructed.
    FakeClock() { netSetClockSource(&Now, this); }
    ~FakeClock() { netSetClockSource(nullptr, nullptr); }
    void AdvanceMs(uint64_t ms) { micros += ms * 1000; }
    // Fractions of a microsecond are cut off: 0.25 s adds 250000. The argument must not be
    // negative, as the cast is to an unsigned type.
    void AdvanceSeconds(double s) { micros += uint64_t(s * 1e6); }
    uint64_t micros = 1000000000ull;

private:
    static uint64_t Now(void* user) { return static_cast<FakeClock*>(user)->micros; }
};

class PipeConnection : public netConnection {
public:
    explicit PipeConnection(uint32_t maxPacket = 992) : maxPacket(maxPacket) {}
    bool Process() override { return connected; }
    // Succeeds on repeated calls too, and counts each one. The queues are kept.
    bool Close() override
    {
        connected = false;
        ++closes;
        return true;
    }
    bool Open(const sockaddr_in&, const sockaddr_in&) override { return openResult; }
    bool Connect(const sockaddr_in& remote) override { return Open(remote, remote); }
    bool IsConnected() const override { return connected; }
    sockaddr_in GetRemoteAddress() const override { return remote; }
    sockaddr_in GetLocalAddress() const override { return remote; }
    void SetSkipNegotiation(bool) override {}
    void SetEncryptor(netEncryptor*, bool) override {}
    void SetKeyExchanger(netKeyExchanger*, bool) override {}
    uint32_t PendingOutput() const override { return 0; }
    int SetSocketBufferSize(int32_t) override { return 0; }
    uint32_t GetMaxPacketSize() const override { return maxPacket; }
    // A closed connection refuses and leaves both message and status untouched. Otherwise each
    // non-empty message becomes one entry in sent, keeping packet boundaries, whatever value
    // sendStatus holds.
    bool Send(msgBuffer& message, int32_t& status) override
    {
        if (!connected)
            return false;
        status = sendStatus;
        if (message.GetLength() != 0) {
            sent.push_back(BytesOf(message));
            if (mirror)
                mirror->push_back(sent.back());
        }
        // Reads the whole length with no destination, so the message is used up as after a real
        // send.
        message.Read(message.GetLength(), nullptr);
        return true;
    }
    // Hands out one packet per call, oldest first, without checking connected: packets already in
    // the inbox can still be read after Close.
    bool Receive(msgBuffer& message) override
    {
        if (inbox.empty())
            return false;
        message = BufferOf(inbox.front());
        inbox.pop_front();
        return true;
    }

    uint32_t maxPacket;
    bool connected = true;
    bool openResult = true;
    int32_t sendStatus = 0;
    int closes = 0;
    sockaddr_in remote{};
    std::deque<Bytes> sent;
    std::deque<Bytes> inbox;
    // Also records what was sent, for tests that outlive the connection.
    std::deque<Bytes>* mirror = nullptr;
};

// Moves everything one end sent into the other's inbox; returns how many.
inline size_t Carry(PipeConnection& from, PipeConnection& to)
{
    const size_t n = from.sent.size();
    for (Bytes& b : from.sent)
        to.inbox.push_back(std::move(b));
    // The entries were moved from, so they are dropped; a second Carry with nothing new sent
    // returns 0.
    from.sent.clear();
    return n;
}

// Needs four readable bytes: 78 56 34 12 gives 0x12345678. Widening before the shift keeps a top
// byte of 0x80 or more out of the sign bit of an int.
inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace vortest
