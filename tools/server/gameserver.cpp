/*
 * Runs a single game session over whichever transport finishes its key exchange first. Pump takes
 * one stream connection into m_stream and works the datagram peer beside it; the one that connects
 * moves into m_session, and neither side is tried for a new session after that. Messages from
 * either land in received and channels for the owner to read and clear.
 */
#include "tools/server/gameserver.h"

namespace Morvane::server {

GameServer::GameServer(int type, const Bytes& prime, std::uint32_t host, std::uint16_t port)
    : listener(host, port), m_type(type), m_prime(prime)
{
    for (const MessageDescriptor* d : {&GameLoginMessage::kDescriptor, &ClientMovementMessage::kDescriptor,
                                       &MovementChannelMessage::kDescriptor, &CallServerMethodMessage::kDescriptor})
        m_registry.Register(*d);
    m_datagrams = std::make_unique<UdpPeer>(type, m_prime, 7, host, port);
    m_datagramsBound = m_datagrams->ok;
    // The stream side's error wins when both sides failed; 0 means both are bound.
    m_listenError = !listener.ok ? listener.error : m_datagrams->ok ? 0 : m_datagrams->error;
    datagramPort = m_datagrams->address.HostPort();
}

void GameServer::Pump()
{
    if (!m_session && !m_stream && acceptStream && (WaitForSocket(0, 1, listener.socket.GetHandle()) & 1)) {
        const int s = listener.socket.Accept(nullptr);
        if (s != -1) {
            auto stream = std::make_unique<TCPConnection>();
            stream->Adopt(s);
            Equip(*stream, m_type, true, m_prime);
            m_stream = std::make_unique<GameSession>(std::move(stream));
        }
    }
    std::vector<GameSession::Received> arrived;
    if (m_stream) {
        const bool alive = m_stream->Pump(m_registry, arrived, unreadable);
        if (m_stream->Connected()) {
            m_session = std::move(m_stream);
            overDatagrams = false;
        } else if (!alive) {
            // An empty m_stream lets the next pass accept another connection.
            m_stream.reset();
        }
    }
    // Comes after the stream side, so a stream that connected in this pass keeps the session.
    if (!m_session && m_datagrams) {
        m_datagrams->faults.silent = silentDatagrams;
        m_datagrams->Process();
        if (m_datagrams->connected) {
            // Taken before the move, which empties m_datagrams; DatagramFaults uses this pointer
            // from then on.
            m_sessionPeer = m_datagrams.get();
            m_session = std::make_unique<GameSession>(std::move(m_datagrams));
            overDatagrams = true;
        }
    }
    if (m_session)
        m_session->Pump(m_registry, arrived, unreadable);
    // The two lists grow together: channels[i] belongs to received[i].
    for (GameSession::Received& r : arrived) {
        received.push_back(std::move(r.message));
        channels.push_back(r.channel);
    }
}

// HasSession must be true before this call, and before Send.
void GameServer::SendPacked(const Bytes& packed, std::uint8_t channel)
{
    DataBuffer d = BufferOf(packed);
    m_session->Session()->Send(d, channel);
}

bool GameServer::Send(const Message& m, std::uint8_t channel)
{
    DataBuffer d;
    if (!MessageUtil::PackMessage(m, d, PACK_HEADER_TAGGED))
        return false;
    m_session->Session()->Send(d, channel);
    return true;
}

void GameServer::Close()
{
    if (m_session && m_session->Session())
        m_session->Session()->Close(true);
}

void GameServer::ClearReceived()
{
    received.clear();
    channels.clear();
}

}  // namespace Morvane::server
