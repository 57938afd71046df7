#pragma once
// The light session: whole messages between two queues and one connection,
// with no sequencing or acknowledgements of its own.
#include "vorrak/net/netSessionBase.h"

#include <cstddef>
#include <deque>

class netConnection;

class netSessionLight : public netSessionBase {
public:
    // Takes the connection over.
    explicit netSessionLight(netConnection* connection);
    ~netSessionLight() override;

    int Send(msgBuffer& message, int option) override;
    bool PopReceived(msgBuffer& out, uint8_t& flag) override;
    bool Process() override;
    void Close(bool now) override;
    sockaddr_in GetRemoteAddress() const override;
    sockaddr_in GetLocalAddress() const override;
    bool HasReceived() const override { return !m_received.empty(); }
    bool IsOpen() const override { return m_open != 0; }
    void SetSessionNumber(uint32_t id) override { m_sessionId = id; }
    uint32_t GetSessionNumber() const override { return m_sessionId; }

    size_t QueuedCount() const { return m_sendQueue.size(); }

private:
    uint8_t m_open = 1;
    uint8_t m_closing = 0;
    std::deque<msgBuffer*> m_sendQueue;
    std::deque<msgBuffer*> m_received;
    netConnection* m_connection;
    uint32_t m_sessionId = 0;
};
