/*
 * Carries one client from its handshake to message traffic. A constructor takes either a stream or
 * a datagram connection, Pump drives it until it is connected, and Start then hands it to a net
 * session, which Pump reads and the two send methods write. Once m_gone is set, by Pump or by
 * Close, Pump returns false without touching the connection again.
 */
#include "tools/server/gamesession.h"

namespace Morvane::server {

GameSession::GameSession(std::unique_ptr<TCPConnection> stream) : m_stream(std::move(stream)) {}

// m_peer keeps the raw pointer that Datagrams() still hands out after Pump has released
// m_datagrams to the session.
GameSession::GameSession(std::unique_ptr<UdpPeer> datagrams)
    : m_datagrams(std::move(datagrams)), m_peer(m_datagrams.get()), m_overDatagrams(true)
{
}

void GameSession::Start(BaseConnection* connection)
{
    m_session = std::make_unique<NetSession>(connection);
    if (sendQueueLimit != 0)
        m_session->SetSendQueueLimit(sendQueueLimit);
}

SocketAddress GameSession::RemoteAddress() const
{
    if (m_session)
        return m_session->GetRemoteAddress();
    if (m_stream)
        return m_stream->GetRemoteAddress();
    return m_datagrams ? m_datagrams->GetRemoteAddress() : SocketAddress{};
}

bool GameSession::Pump(const MessageTypeRegistry& registry, std::vector<Received>& out, int& unreadable)
{
    if (m_gone)
        return false;
    if (m_stream) {
        m_stream->Process();
        // release() empties m_stream, so later calls skip the negotiation and go straight to the
        // session.
        if (m_stream->IsConnected())
            Start(m_stream.release());
        else if (m_stream->GetState() == TCPConnection::CLOSED)
            m_gone = true;
    } else if (m_datagrams) {
        m_datagrams->Process();
        if (m_datagrams->connected)
            Start(m_datagrams.release());
    }
    if (!m_session)
        return !m_gone;
    m_session->Process(-1, true);
    DataBuffer d;
    std::uint8_t channel = 0;
    while (m_session->PopReceived(d, channel)) {
        Message* m = nullptr;
        if (MessageUtil::UnpackMessage(d, registry, &m))
            out.push_back(Received{std::unique_ptr<Message>(m), channel});
        else
            ++unreadable;
    }
    // Checked after the drain, so that messages received before the session closed still reach
    // out.
    if (!m_session->IsOpen())
        m_gone = true;
    return !m_gone;
}

bool GameSession::SendPacked(const Bytes& packed, std::uint8_t channel)
{
    if (!Open())
        return false;
    DataBuffer d = BufferOf(packed);
    m_session->Send(d, channel);
    return true;
}

bool GameSession::Send(const Message& m, std::uint8_t channel)
{
    DataBuffer d;
    if (!Open() || !MessageUtil::PackMessage(m, d, PACK_HEADER_TAGGED))
        return false;
    m_session->Send(d, channel);
    return true;
}

void GameSession::Close()
{
    if (m_session)
        m_session->Close(true);
    else if (m_stream)
        m_stream->Close();
    else if (m_datagrams)
        m_datagrams->Close();
    m_gone = true;
}

}  // namespace Morvane::server
