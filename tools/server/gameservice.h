#pragma once
// The game service of the program: many clients at once, over the stream
// listener or the one datagram socket of the game port (datagrams told
// apart by their sender's address), each a game session of its own. A
// client logs in with a ticket from the shared ticket book and then plays
// the zone: it is told which map to enter and which entities are there,
// its movement is checked and relayed, its chat reaches everyone in the
// zone, the Warden's effect is played for it now and then ("PlayEffect" on
// the Warden's entity), and its entity goes (the others told) when it leaves. A client
// that vanishes, stalls or sends what no client sends loses only its own
// connection. The owner pumps it (Pump never blocks) on one thread.
#include "tools/server/gamesession.h"
#include "tools/server/logfold.h"
#include "tools/server/tickets.h"
#include "tools/server/zone.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Morvane::server {

class GameService {
public:
    using Clock = TicketBook::Clock;

    // Sessions at once, logged in or not. A connection past it takes the
    // place of the oldest idle session; with none idle, it is refused.
    // Idle: not logged in, started kIdleGraceMs ago or more (so that
    // clients that came together do not push each other out).
    static constexpr std::size_t kMaxSessions = 32;
    static constexpr std::int64_t kIdleGraceMs = 2000;
    // Idle sessions from one source address; a new one from it past this
    // takes the place of the address's oldest.
    static constexpr std::size_t kMaxIdlePerAddress = 4;
    // A session that has not logged in by then is dropped.
    static constexpr std::int64_t kLoginWaitMs = 30 * 1000;
    // The client sends its game login as soon as the key exchange is
    // through: a session that has not by then is dropped.
    static constexpr std::int64_t kFirstLoginWaitMs = 10 * 1000;
    // A refused or closing session that has not gone by then is cut.
    static constexpr std::int64_t kClosingWaitMs = 5 * 1000;
    // The most bytes queued for a client that does not read; past it the
    // client is dropped.
    static constexpr std::uint32_t kSendQueueBytes = 256 * 1024;
    // How often the walkers' positions go out.
    static constexpr std::int64_t kWalkerUpdateMs = 250;
    // Chat texts the server accepts: 1 to this many bytes of UTF-8; at most
    // kChatsPerSecond from one client (more are dropped), so one talker
    // cannot fill everyone's queues.
    static constexpr std::size_t kMaxChatBytes = 256;
    static constexpr int kChatsPerSecond = 8;
    // Datagrams read in one pass.
    static constexpr int kDatagramsPerPass = 512;
    // The script entities the calls go to.
    static constexpr std::uint64_t kMapEntity = 7, kCommunicatorEntity = 8;
    // Movement goes out on the session's unordered channels, one channel per
    // entity: such a channel holds only its latest message, which is what a
    // position wants and what would lose the other entities' moves if they
    // shared one. The channels a session gives out.
    static constexpr std::uint8_t kFirstMovementChannel = 1, kLastMovementChannel = 254;

    GameService(TicketBook& tickets, int type = 2, const Bytes& prime = FixedGroupPrime(),
                std::uint32_t host = 0x7F000001, std::uint16_t port = 0, Clock clock = TicketBook::SteadyMilliseconds);
    ~GameService();

    bool Listening() const { return m_listener.ok && m_datagramsBound; }
    int ListenError() const { return m_listenError; }
    std::uint16_t Port() const { return m_listener.address.HostPort(); }

    // Accepts, negotiates, reads, answers and moves the walkers; never blocks.
    void Pump();
    // Closes every connection (the clients told).
    void CloseAll();

    std::size_t Sessions() const { return m_clients.size(); }
    // Whether the player (its entity) is in the zone through a session from
    // the IPv4 address (host order): what the voice service's login checks.
    bool PlayerAt(std::uint64_t entity, std::uint32_t address) const;
    const Zone& GetZone() const { return m_zone; }
    // Where players enter from now on (Zone::SetSpawn).
    bool SetSpawn(float x, float z) { return m_zone.SetSpawn(x, z); }

    // One line per connection event ("game: ..."); never a ticket's value.
    std::function<void(const std::string&)> log;

private:
    struct Client;

    void Log(const std::string& line) const;
    // A connection line, folded per kind and address.
    void Log(const Client& c, const std::string& kind, const std::string& line);
    // Makes room for a session from the address; false when none can be made.
    bool MakeRoom(std::uint32_t address, std::int64_t now);
    void AcceptStreams(std::int64_t now);
    void ReadDatagrams(std::int64_t now);
    void Handle(Client& c, Message& m, std::int64_t now);
    void Login(Client& c, const GameLoginMessage& m, std::int64_t now);
    void Refuse(Client& c, std::uint32_t reason, const std::string& why, std::int64_t now);
    void Call(Client& c, std::uint64_t entity, const char* method, const Bytes& arguments);
    // A move of the entity to everyone in the zone but except.
    void MoveToZone(const MoveObjectMessage& m, const Client* except);
    void SendMove(Client& to, const MoveObjectMessage& m);
    void SendCreate(Client& to, const Zone::Entity& e);
    void Leave(Client& c);
    void MoveWalkers(std::int64_t now);
    // The Warden's effect, when due, to everyone in the zone.
    void PlayEffects(std::int64_t now);

    TicketBook& m_tickets;
    int m_type;
    Bytes m_prime;
    Clock m_clock;
    Listener m_listener;
    NetSocket m_datagrams;
    bool m_datagramsBound = false;
    int m_listenError = 0;
    MessageTypeRegistry m_registry;
    std::vector<std::unique_ptr<Client>> m_clients;
    Zone m_zone;
    std::int64_t m_lastWalkersMs;
    LogFold m_fold;
};

}  // namespace Morvane::server
