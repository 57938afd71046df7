/*
 * Queues messages over one owned connection, with Process as the pump that moves data both ways.
 * Send and PopReceived touch only the two queues, so nothing travels until Process runs. The
 * queues own their heap buffers, and whoever removes one deletes it. A soft close lets the send
 * queue drain first, while a hard close drops the connection at once.
 */
#include "vorrak/net/netSessionLight.h"

#include "netReport.h"
#include "netSockets.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/net/netConnection.h"

namespace {
const char* const kSource = "net/netSessionLight";

sockaddr_in AnyAddress()
{
    sockaddr_in any{};
    any.sin_family = AF_INET;
    return any;
}
}  // namespace

netSessionLight::netSessionLight(netConnection* connection) : m_connection(connection) {}

netSessionLight::~netSessionLight()
{
    if (m_connection) {
        m_connection->Close();
        delete m_connection;
    }
    for (msgBuffer* b : m_sendQueue)
        delete b;
    for (msgBuffer* b : m_received)
        delete b;
}

int netSessionLight::Send(msgBuffer& message, int)
{
    if (m_open == 0 || m_closing) {
        NET_REPORT(kSource, corLevelWarning, "Attempting to send over a session that isn't open.");
        return -1;
    }
    auto* queued = new msgBuffer;
    // Swapping moves the contents without copying them and leaves the caller's message empty on
    // success.
    queued->Swap(message);
    m_sendQueue.push_back(queued);
    return 0;
}

bool netSessionLight::PopReceived(msgBuffer& out, uint8_t& flag)
{
    flag = 0;
    if (m_received.empty())
        return false;
    msgBuffer* oldest = m_received.front();
    m_received.pop_front();
    // The caller's old contents go into this temporary, so the later swap leaves nothing stale in
    // the deleted buffer.
    msgBuffer empty;
    out.Swap(empty);
    out.Swap(*oldest);
    delete oldest;
    return true;
}

void netSessionLight::Close(bool now)
{
    if (!now) {
        // Only marks the session: Send refuses new messages from here on, and Process closes once
        // the queue is empty.
        m_closing = 1;
        return;
    }
    if (m_connection) {
        m_connection->Close();
        delete m_connection;
        m_connection = nullptr;
    }
    m_open = 0;
}

bool netSessionLight::Process()
{
    if (!m_connection)
        return false;
    m_connection->Process();

    if (!m_connection->IsConnected()) {
        Close(true);
        return false;
    }
    for (;;) {
        msgBuffer message;
        if (!m_connection->Receive(message))
            break;
        m_connection->LogRecord(false, message);
        auto* received = new msgBuffer;
        received->Swap(message);
        m_received.push_back(received);
    }

    int32_t status = 0;
    // Output left over from earlier passes goes first, before further messages are handed over.
    if (m_connection->PendingOutput() != 0) {
        msgBuffer empty;
        m_connection->SendLogged(empty, status);
    }
    // A message stays queued while the connection cannot take it yet; only a
    // message the connection refuses outright is dropped.
    while (!m_sendQueue.empty()) {
        msgBuffer* next = m_sendQueue.front();
        // The queued buffer is deleted before logging, so the log needs its own copy, made only
        // when logging is on.
        msgBuffer copy;
        if (m_connection->IsStreamLogOn())
            copy = *next;
        status = 0;
        const bool sent = m_connection->Send(*next, status);
        if (!sent && status == netSendWouldBlock)
            break;
        m_sendQueue.pop_front();
        delete next;
        if (sent) {
            m_connection->LogRecord(true, copy);
            // Accepted but not fully sent, so the remaining messages wait for a later pass.
            if (status != netSendComplete)
                break;
        }
    }

    // Still returns true on this pass; the next call finds no connection and returns false.
    if (m_closing && m_sendQueue.empty())
        Close(true);
    return true;
}

sockaddr_in netSessionLight::GetRemoteAddress() const
{
    return m_connection ? m_connection->GetRemoteAddress() : AnyAddress();
}

sockaddr_in netSessionLight::GetLocalAddress() const
{
    return m_connection ? m_connection->GetLocalAddress() : AnyAddress();
}
