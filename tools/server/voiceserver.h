#pragma once
// The voice service built from the client's own classes: it takes members
// over the platform's stream connection and over its datagram connection
// (whose accepting side is written here: the key offer in answer to a hello,
// the acceptance in answer to the key reply, data in plain Adler-32 frames),
// runs a session per member, answers each login as configured (a login
// verifyPlayer refuses gets result 2), tells every
// member who joins and goes, and relays each member's voice packets, starts
// and stops to the others in the forms that name the speaker. The owner
// pumps it (Process never blocks) on one thread. The switches below make the
// faults a client must survive; a plain server leaves them off.
#include "compat/winsock/winsock.h"
#include "tools/server/logfold.h"
#include "vorrak/msg/msgBuffer.h"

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
    // Members at once. A connection past it takes the place of the oldest
    // idle member; with none idle, it is closed at once. Idle: not logged
    // in, come kIdleGraceMs ago or more.
    static constexpr std::size_t kMaxMembers = 32;
    static constexpr std::int64_t kIdleGraceMs = 2000;
    // Idle members from one source address; a new one from it past this
    // takes the place of the address's oldest.
    static constexpr std::size_t kMaxIdlePerAddress = 4;
    // A member not logged in by then (through its handshake or not) is
    // dropped, so that stray hellos and silent members cannot hold every
    // place.
    static constexpr std::int64_t kLoginWaitMs = 30 * 1000;
    // Bytes queued for a member (in its session and its connection), past
    // which it is dropped: one that does not read cannot grow the server.
    static constexpr std::uint32_t kMaxQueuedBytes = 64 * 1024;
    // Voice packets of one member relayed in a second; more are dropped.
    // The codecs send about 25.
    static constexpr int kVoicePacketsPerSecond = 50;

    using Clock = std::function<std::int64_t()>;

    // Both listeners on the IPv4 address and ports (host order; 0: the
    // system's choice).
    explicit VoiceServer(uint32_t host = INADDR_LOOPBACK, uint16_t tcpPort = 0, uint16_t udpPort = 0);
    ~VoiceServer();

    sockaddr_in TcpAddress() const { return m_tcpAddress; }
    sockaddr_in UdpAddress() const { return m_udpAddress; }
    bool Listening() const { return m_tcp != nullptr && m_udp != nullptr; }
    void Process();
    // Bytes queued for every member, as the bound above counts them.
    std::uint64_t QueuedBytes() const;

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
        std::vector<Arrival> arrivals;  // with keepArrivals only
        bool closed = false;
        bool overfull = false;          // past the queue bound: dropped in the pass
        std::int64_t cameMs = 0;
        std::int64_t voiceWindowMs = 0;
        int voicePackets = 0;           // relayed in the window
        std::uint64_t voiceDropped = 0; // past the rate, all along
        std::uint32_t QueuedBytes() const;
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
    // Milliseconds, for the waits and the voice rate.
    Clock clock;
    // With it, a login is taken only when it answers true for the player id
    // and the member's IPv4 address (host order) and no other member is
    // logged in as that player; otherwise it is refused with result 2
    // ("Unable to verify player information"). Without it, every login is
    // answered as configured.
    std::function<bool(uint32_t player, uint32_t address)> verifyPlayer;
    // Keeps every message of each member in its arrivals: for tests only.
    bool keepArrivals = false;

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
    void Log(const Member& m, const std::string& kind, const std::string& line);
    // Makes room for a member from the address (host order); false when
    // none can be made.
    bool MakeRoom(uint32_t address);

    sockaddr_in m_tcpAddress{}, m_udpAddress{};
    std::unique_ptr<netSocket> m_tcp, m_udp;
    std::vector<std::unique_ptr<Member>> m_members;
    LogFold m_fold;
};

}  // namespace Morvane::server
