/*
 * Wraps a session and its connection in a queue of typed messages. Init either announces a
 * connection that is already up or keeps it in m_pending, so that Open and then Process(bool) can
 * bring it up. Once open, Process(bool) pumps the inner session, turns received buffers into
 * messages through the router, and queues them in m_delivered beside the connected, failed and
 * lost events. Route empties that queue into the handlers, so the caller has to keep calling
 * Process for anything to arrive.
 */
#include "vorrak/msg/msgSession.h"

#include "../net/netReport.h"
#include "../net/netSockets.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/msg/msgMessage.h"
#include "vorrak/msg/msgRouter.h"
#include "vorrak/net/netConnection.h"
#include "vorrak/net/netSession.h"

#include <vector>

namespace {
const char* const kSource = "msg/msgSession";
}

msgSession::msgSession(msgRouter* router, netSessionBase* inner, netConnection* connection, uint32_t sessionId)
    : m_router(router), m_inner(inner)
{
    Init(connection, sessionId);
}

msgSession::msgSession(netConnection* connection, msgRouter* router, uint32_t sessionId)
    : m_router(router), m_inner(new netSession(connection))
{
    Init(connection, sessionId);
}

msgSession::~msgSession()
{
    // The inner session goes first; messages that were never routed are still owned by the queue
    // and are freed here.
    delete m_inner;
    msgMessage* message = nullptr;
    while (m_delivered.PopFront(message))
        delete message;
    if (m_ownsRouter)
        delete m_router;
}

void msgSession::Init(netConnection* connection, uint32_t sessionId)
{
    m_sessionId = sessionId;
    m_inner->SetSessionNumber(sessionId);
    if (connection && connection->IsConnected()) {
        m_state = StateOpen;
        // PostConnected reads the address from m_pending, so it is set for the call and then
        // cleared, which also makes a later Open refuse.
        m_pending = connection;
        PostConnected();
        m_pending = nullptr;
    } else {
        m_state = StateClosed;
        m_pending = connection;
    }
    // A null router is replaced by a private one that the destructor deletes; a router passed in
    // stays with the caller.
    if (!m_router) {
        m_router = new msgRouter;
        m_ownsRouter = true;
    }
}

// Takes ownership of the message and stamps it with this session's id; nothing is dispatched until
// Route runs.
void msgSession::Post(msgMessage* message)
{
    message->sessionId = m_sessionId;
    m_delivered.Add(message);
}

void msgSession::PostConnected()
{
    const sockaddr_in remote = m_pending->GetRemoteAddress();
    auto* event = new msgSessionConnectedMessage;
    // The address stays in network byte order while the port is converted to host order.
    event->address = remote.sin_addr.s_addr;
    event->port = ntohs(remote.sin_port);
    Post(event);
}

int msgSession::Send(msgBuffer& message, int option)
{
    return m_inner->Send(message, option);
}

bool msgSession::PopReceived(msgBuffer& out, uint8_t& channel)
{
    return m_inner->PopReceived(out, channel);
}

bool msgSession::Process()
{
    return m_inner->Process();
}

void msgSession::Close(bool immediate)
{
    m_inner->Close(immediate);
}

sockaddr_in msgSession::GetRemoteAddress() const
{
    return m_inner->GetRemoteAddress();
}

sockaddr_in msgSession::GetLocalAddress() const
{
    return m_inner->GetLocalAddress();
}

bool msgSession::HasReceived() const
{
    return m_inner->HasReceived();
}

bool msgSession::IsOpen() const
{
    return m_inner->IsOpen();
}

void msgSession::SetSessionNumber(uint32_t id)
{
    m_inner->SetSessionNumber(id);
}

uint32_t msgSession::GetSessionNumber() const
{
    return m_inner->GetSessionNumber();
}

int msgSession::Open(const sockaddr_in& remote, const sockaddr_in& local)
{
    // Once the session has been open its connection belongs to the inner
    // session alone, so there is nothing left to open.
    if (m_state != StateClosed || !m_pending) {
        NET_REPORT(kSource, corLevelWarning, "Session not available to open");
        return -1;
    }
    // A refusal here is reported as a queued failure message, not through the return value, and
    // m_pending is kept so that Open can be tried again.
    if (m_pending->Open(remote, local))
        m_state = StateConnecting;
    else
        Post(new msgSessionFailedMessage);
    return 0;
}

int msgSession::Open(const sockaddr_in& remote)
{
    sockaddr_in any{};
    any.sin_family = AF_INET;
    return Open(remote, any);
}

// Returns -1 solely when an open session is lost; a failed connection attempt still returns 0 and
// shows up as a message.
int msgSession::Process(bool route)
{
    if (m_state == StateConnecting) {
        if (!m_pending->Process()) {
            m_state = StateClosed;
            Post(new msgSessionFailedMessage);
        } else if (m_pending->IsConnected()) {
            m_state = StateOpen;
            PostConnected();
            m_pending = nullptr;
        }
        if (route)
            Route();
        return 0;
    }
    if (m_state != StateOpen)
        return 0;

    if (!m_inner->Process()) {
        Post(new msgSessionLostMessage);
        if (route)
            Route();
        m_state = StateClosed;
        return -1;
    }
    msgBuffer bytes;
    uint8_t channel = 0;
    while (m_inner->PopReceived(bytes, channel)) {
        uint8_t type = 0;
        // The first byte is the type that selects the message class in the router; a buffer
        // without one is skipped.
        if (bytes.Read(1, &type) != 1)
            continue;
        stoFileMemory memory(bytes.GetReadPointer(0), int(bytes.GetLength()));
        stoChunkReader reader(&memory, stoChunkBinary, false);
        if (msgMessage* message = m_router->Create(m_sessionId, type, reader))
            Post(message);
    }
    if (route)
        Route();
    return 0;
}

int msgSession::Route()
{
    std::vector<msgMessage*> messages;
    msgMessage* message = nullptr;
    // The queue is drained before any handler runs, so messages posted by a handler wait for the
    // next Route instead of prolonging this one.
    while (m_delivered.PopFront(message))
        messages.push_back(message);
    for (msgMessage* m : messages) {
        msgHandler handler;
        void* context;
        if (!m_router->FindHandler(m->type, handler, context)) {
            delete m;
            NET_REPORT_PEER(kSource, corLevelWarning, "Error routing session message.");
            continue;
        }
        const int result = handler(m, context);
        // The message dies right after its handler, which therefore must not keep the pointer.
        delete m;
        if (result < 0)
            NET_REPORT_PEER(kSource, corLevelWarning, "Error routing session message.");
    }
    return 0;
}
