#pragma once
// A game server on the loopback address built from the client's own
// classes, pumped by the test: it accepts one client over TCP (the accepting
// connection) or over UDP (the datagram peer of the connection tests), puts
// the same net session on top, keeps what arrives and sends what the test
// gives it. Fault switches: the datagram peer's faults, a silent datagram
// side, and a stream side that never accepts.
#include "shared/mv/msg/message.h"
#include "shared/mv/msg/messageutil.h"
#include "shared/mv/net/loopback_peer.h"
#include "shared/mv/net/netsession.h"
#include "shared/mv/net/udp_peer.h"

#include <memory>
#include <vector>

namespace Morvane::testnet {

class LoopbackGameServer {
public:
    // The kinds a client sends: game login, client movement, the
    // movement-channel echo, client method call.
    // prime: the group it offers (the test peers' 512-bit one unless given).
    explicit LoopbackGameServer(int type = 2, const Bytes& prime = TestGroupPrime()) : m_type(type), m_prime(prime)
    {
        for (const MessageDescriptor* d : {&GameLoginMessage::kDescriptor, &ClientMovementMessage::kDescriptor,
                                           &MovementChannelMessage::kDescriptor, &CallServerMethodMessage::kDescriptor})
            m_registry.Register(*d);
        m_datagrams = std::make_unique<UdpPeer>(type, m_prime);
        datagramPort = m_datagrams->address.HostPort();
    }

    // Accepts, negotiates, and reads what came; never blocks.
    void Pump()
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
    bool HasSession() const { return m_session != nullptr; }
    bool SessionOpen() const { return m_session && m_session->IsOpen(); }
    void SendPacked(const Bytes& packed, std::uint8_t channel = 0)
    {
        DataBuffer d = BufferOf(packed);
        m_session->Send(d, channel);
    }
    void Send(const Message& m, std::uint8_t channel = 0)
    {
        DataBuffer d;
        ASSERT_TRUE(MessageUtil::PackMessage(m, d, PACK_HEADER_TAGGED));
        m_session->Send(d, channel);
    }
    void Close()
    {
        if (m_session)
            m_session->Close(true);
    }
    // The datagram side's loss, doubling and reordering (before the client
    // connects over datagrams, and while it is connected).
    UdpPeer::Faults& DatagramFaults() { return m_datagrams ? m_datagrams->faults : m_sessionPeer->faults; }
    void ClearReceived()
    {
        received.clear();
        channels.clear();
    }

    Listener listener;
    std::uint16_t datagramPort = 0;
    bool overDatagrams = false;
    std::vector<std::unique_ptr<Message>> received;
    std::vector<std::uint8_t> channels;  // each received message's
    int unreadable = 0;

    // Fault switches.
    bool acceptStream = true;      // false: the stream side never accepts
    bool silentDatagrams = false;  // true: the datagram side answers nothing

private:
    int m_type;
    Bytes m_prime;
    MessageTypeRegistry m_registry;
    std::unique_ptr<TCPConnection> m_stream;
    std::unique_ptr<UdpPeer> m_datagrams;
    UdpPeer* m_sessionPeer = nullptr;  // the datagram side once the session owns it
    std::unique_ptr<NetSession> m_session;
};

}  // namespace Morvane::testnet
