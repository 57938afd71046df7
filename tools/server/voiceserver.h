#pragma once
// The voice service built from the client's own classes: it takes members
// over the platform's stream connection and over its datagram connection
// (whose accepting side is written here: the key offer in answer to a hello,
// the acceptance in answer to the key reply, data in plain Adler-32 frames),
// runs a session per member, answers each login as configured, tells every
// member who joins and goes, and relays each member's voice packets, starts
// and stops to the others in the forms that name the speaker. The owner
// pumps it (Process never blocks) on one thread. The switches below make the
// faults a client must survive; a plain server leaves them off.
#include "compat/winsock/winsock.h"
#include "vorrak/msg/msgBuffer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class netConnection;
class netSession;
class netSocket;

namespace Morvane::server {

class VoiceServer {
public:
    // Members at once; more are refused by closing their connection.
    static constexpr std::size_t kMaxMembers = 32;
    // A connection not through its handshake by then is dropped, so that
    // stray hellos cannot hold every place.
    static constexpr int kHandshakeSeconds = 30;

    // Both listeners on the IPv4 address and ports (host order; 0: the
    // system's choice).
    explicit VoiceServer(uint32_t host = INADDR_LOOPBACK, uint16_t tcpPort = 0, uint16_t udpPort = 0);
    ~VoiceServer();

    sockaddr_in TcpAddress() const { return m_tcpAddress; }
    sockaddr_in UdpAddress() const { return m_udpAddress; }
    bool Listening() const { return m_tcp != nullptr && m_udp != nullptr; }
    void Process();

    // What a member sent: its messages as they arrived, with their streams.
    struct Arrival {
        uint8_t stream;
        std::vector<uint8_t> bytes;
    };
    struct Member {
        std::unique_ptr<netSession> session;
        netConnection* connection = nullptr;     // owned by the session
        class DatagramSide* datagram = nullptr;  // the same, when over datagrams
        sockaddr_in remote{};
        bool loggedIn = false;
        int slot = -1;
        uint32_t playerId = 0;
        uint32_t address = 0;  // network order, as told to the others
        bool speaking = false;
        uint16_t startSequence = 0;
        int keepAlives = 0;
        std::vector<Arrival> arrivals;
        bool closed = false;
        std::chrono::steady_clock::time_point came = std::chrono::steady_clock::now();
    };
    std::size_t Members() const { return m_members.size(); }
    Member* MemberAt(std::size_t i) { return i < m_members.size() ? m_members[i].get() : nullptr; }
    Member* MemberOfSlot(int slot);
    // The caller's bytes (type byte first) to the member on a stream.
    bool SendBytes(Member& member, const std::vector<uint8_t>& bytes, uint8_t stream = 0);
    // Closes a member's session.
    void CloseMember(Member& member);

    // The login answer.
    uint8_t loginResult = 0;
    int slotOverride = -1;       // else the lowest free slot
    uint8_t groupSize = 8;
    uint8_t playbackStreams = 4;
    int codecType = -1;          // else the one the login asks for
    float groupValueA = 0.5f, groupValueB = 2.0f;
    uint8_t groupMode = 0;
    std::string groupText = "Start zone";
    // The address each player is told to the others by (network order), in
    // place of the connection's; for peers on their own loopback addresses.
    std::map<uint32_t, uint32_t> playerAddresses;
    // Group list entries answered to a request.
    struct ListEntry {
        uint32_t number;
        uint8_t bytes[6];
        std::string text;
    };
    std::vector<ListEntry> list;
    // Lines of what happens ("voice: ..."), for the program's log.
    std::function<void(const std::string&)> log;

    // Fault switches.
    bool cutShort = false;              // every message the server writes loses its last byte
    bool listCountAllOnes = false;      // the list's count is 2^32 - 1
    bool closeAfterLogin = false;       // the member's session is closed once answered

private:
    void Accept();
    void ReceiveDatagrams();
    void Handle(Member& m, uint8_t stream, msgBuffer& message);
    void Login(Member& m, msgBuffer& message);
    void Relay(Member& from, const std::vector<uint8_t>& bytes, uint8_t stream);
    void Send(Member& m, const std::vector<uint8_t>& bytes, uint8_t stream);
    void Log(const std::string& line) const;

    sockaddr_in m_tcpAddress{}, m_udpAddress{};
    std::unique_ptr<netSocket> m_tcp, m_udp;
    std::vector<std::unique_ptr<Member>> m_members;
};

}  // namespace Morvane::server
