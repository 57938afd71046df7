#pragma once
// The game service built from the client's own classes: it accepts one
// client over TCP (the accepting connection) or over UDP (the datagram
// peer), puts the same net session on top (one game session), keeps what arrives and sends what
// its owner gives it. The owner pumps it (Pump never blocks) on one thread.
// Fault switches: the datagram peer's faults, a silent datagram side, and a
// stream side that never accepts.
#include "tools/server/gamesession.h"

#include <memory>
#include <vector>

namespace Morvane::server {

class GameServer {
public:
    // The kinds a client sends: game login, client movement, the
    // movement-channel echo, client method call.
    // prime: the group it offers (the fixed 512-bit one unless given);
    // host and port (host order; port 0: the system's choice) for the
    // stream listener, and for the datagram side when it is given a port.
    explicit GameServer(int type = 2, const Bytes& prime = FixedGroupPrime(), std::uint32_t host = 0x7F000001,
                        std::uint16_t port = 0);

    // Both sides are bound.
    bool Listening() const { return listener.ok && m_datagramsBound; }
    // errno of the failed bind when not listening.
    int ListenError() const { return m_listenError; }

    // Accepts, negotiates, and reads what came; never blocks.
    void Pump();
    bool HasSession() const { return m_session != nullptr; }
    bool SessionOpen() const { return m_session && m_session->Open(); }
    void SendPacked(const Bytes& packed, std::uint8_t channel = 0);
    // False when the message cannot be packed.
    bool Send(const Message& m, std::uint8_t channel = 0);
    void Close();
    // The datagram side's loss, doubling and reordering (before the client
    // connects over datagrams, and while it is connected).
    UdpPeer::Faults& DatagramFaults() { return m_datagrams ? m_datagrams->faults : m_sessionPeer->faults; }
    void ClearReceived();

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
    bool m_datagramsBound = false;
    int m_listenError = 0;
    int m_type;
    Bytes m_prime;
    MessageTypeRegistry m_registry;
    std::unique_ptr<GameSession> m_stream;  // in its key exchange
    std::unique_ptr<UdpPeer> m_datagrams;
    UdpPeer* m_sessionPeer = nullptr;  // the datagram side once the session owns it
    std::unique_ptr<GameSession> m_session;
};

}  // namespace Morvane::server
