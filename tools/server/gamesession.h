#pragma once
// One client's game connection: a stream connection still in its key
// exchange, or a datagram peer still in its handshake, until it is
// connected; then the net session over it, whose messages are unpacked with
// the owner's registry. The owner pumps it (Pump never blocks) on one
// thread.
#include "shared/mv/msg/message.h"
#include "shared/mv/msg/messageutil.h"
#include "shared/mv/net/netsession.h"
#include "tools/server/datagrampeer.h"
#include "tools/server/gamenet.h"

#include <memory>
#include <vector>

namespace Morvane::server {

class GameSession {
public:
    // A stream just accepted, equipped for its key exchange.
    explicit GameSession(std::unique_ptr<TCPConnection> stream);
    // A datagram peer, connected or still in its handshake.
    explicit GameSession(std::unique_ptr<UdpPeer> datagrams);

    struct Received {
        std::unique_ptr<Message> message;
        std::uint8_t channel = 0;
    };
    // Negotiates, then reads: what arrived goes to out, in order; a message
    // the registry cannot unpack counts in unreadable. False once the
    // connection is gone (failed negotiation, closed, broken).
    bool Pump(const MessageTypeRegistry& registry, std::vector<Received>& out, int& unreadable);

    bool Connected() const { return m_session != nullptr; }
    bool Open() const { return m_session && m_session->IsOpen(); }
    bool OverDatagrams() const { return m_overDatagrams; }
    // The datagram peer while it is alive: in its handshake, or under the
    // open session (which deletes it when it closes).
    UdpPeer* Datagrams() { return m_datagrams ? m_datagrams.get() : m_session && m_session->IsOpen() ? m_peer : nullptr; }
    SocketAddress RemoteAddress() const;

    // Both false when the session is not open (or the message cannot be packed).
    bool Send(const Message& m, std::uint8_t channel = 0);
    bool SendPacked(const Bytes& packed, std::uint8_t channel = 0);
    void Close();
    NetSession* Session() { return m_session.get(); }

    // The most bytes the session will queue for a client that does not
    // read (past it the session closes); set before it is connected. No
    // bound unless given.
    std::uint32_t sendQueueLimit = 0;

private:
    void Start(BaseConnection* connection);

    std::unique_ptr<TCPConnection> m_stream;
    std::unique_ptr<UdpPeer> m_datagrams;
    UdpPeer* m_peer = nullptr;
    std::unique_ptr<NetSession> m_session;
    bool m_overDatagrams = false;
    bool m_gone = false;
};

}  // namespace Morvane::server
