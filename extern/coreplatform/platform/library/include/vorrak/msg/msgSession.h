#pragma once
// A session that turns received bytes into platform messages, posts the
// connection's events as messages 252 to 254 and routes them to handlers.
#include "ostrel2/storage/stoSafeList.h"
#include "vorrak/net/netSessionBase.h"

class msgMessage;
class msgRouter;
class netConnection;

class msgSession : public netSessionBase {
public:
    enum State { StateClosed = 0, StateConnecting = 1, StateOpen = 2 };

    // Over an inner session and the connection it carries (the inner session
    // owns it); a null router makes the session create its own.
    msgSession(msgRouter* router, netSessionBase* inner, netConnection* connection, uint32_t sessionId);
    // With a reliable session over the connection.
    msgSession(netConnection* connection, msgRouter* router, uint32_t sessionId);
    ~msgSession() override;

    int Send(msgBuffer& message, int option) override;
    bool PopReceived(msgBuffer& out, uint8_t& channel) override;
    bool Process() override;
    void Close(bool immediate) override;
    sockaddr_in GetRemoteAddress() const override;
    sockaddr_in GetLocalAddress() const override;
    bool HasReceived() const override;
    bool IsOpen() const override;
    void SetSessionNumber(uint32_t id) override;
    uint32_t GetSessionNumber() const override;

    int Open(const sockaddr_in& remote, const sockaddr_in& local);
    int Open(const sockaddr_in& remote);
    // 0, or -1 when an open session was lost.
    int Process(bool route);
    int Route();
    int GetState() const { return m_state; }
    msgRouter* GetRouter() const { return m_router; }

private:
    void Init(netConnection* connection, uint32_t sessionId);
    void Post(msgMessage* message);
    void PostConnected();

    bool m_ownsRouter = false;
    msgRouter* m_router;
    int m_state = StateClosed;
    netConnection* m_pending = nullptr;
    stoSafeList<msgMessage*> m_delivered;
    netSessionBase* m_inner;
    uint32_t m_sessionId = 0;
};
