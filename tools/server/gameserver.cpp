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
    m_listenError = !listener.ok ? listener.error : m_datagrams->ok ? 0 : m_datagrams->error;
    datagramPort = m_datagrams->address.HostPort();
}

void GameServer::Pump()
{
    if (!m_session && !m_stream && acceptStream && (WaitForSocket(0, 1, listener.socket.GetHandle()) & 1)) {
        const int s = listener.socket.Accept(nullptr);
        if (s != -1) {
            m_stream = std::make_unique<TCPConnection>();
            m_stream->Adopt(s);
            Equip(*m_stream, m_type, true, m_prime);
        }
    }
    if (m_stream) {
        m_stream->Process();
        if (m_stream->IsConnected()) {
            m_session = std::make_unique<NetSession>(m_stream.release());
            overDatagrams = false;
        }
    }
    if (!m_session && m_datagrams) {
        m_datagrams->faults.silent = silentDatagrams;
        m_datagrams->Process();
        if (m_datagrams->connected) {
            m_sessionPeer = m_datagrams.get();
            m_session = std::make_unique<NetSession>(m_datagrams.release());
            overDatagrams = true;
        }
    }
    if (m_session) {
        m_session->Process(-1, true);
        DataBuffer d;
        std::uint8_t channel = 0;
        while (m_session->PopReceived(d, channel)) {
            Message* m = nullptr;
            if (MessageUtil::UnpackMessage(d, m_registry, &m)) {
                received.emplace_back(m);
                channels.push_back(channel);
            } else {
                ++unreadable;
            }
        }
    }
}

void GameServer::SendPacked(const Bytes& packed, std::uint8_t channel)
{
    DataBuffer d = BufferOf(packed);
    m_session->Send(d, channel);
}

bool GameServer::Send(const Message& m, std::uint8_t channel)
{
    DataBuffer d;
    if (!MessageUtil::PackMessage(m, d, PACK_HEADER_TAGGED))
        return false;
    m_session->Send(d, channel);
    return true;
}

void GameServer::Close()
{
    if (m_session)
        m_session->Close(true);
}

void GameServer::ClearReceived()
{
    received.clear();
    channels.clear();
}

}  // namespace Morvane::server
