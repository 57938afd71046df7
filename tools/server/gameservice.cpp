/*
 * Runs the zone for many clients from one Pump call. Each pass takes in new streams and datagrams,
 * pumps every live session, hands its messages to Handle, applies the time limits, then sends
 * walker moves and effects. A Client starts with entity 0, gets an entity in Login, and ends in
 * Leave, which tells the other players. Leave only marks a client as gone; Pump erases the marked
 * ones at its end, so loops and references over m_clients stay valid while sessions end in the
 * middle of a pass.
 */
#include "tools/server/gameservice.h"

#include "tools/server/scriptargs.h"

#include <cerrno>
#include <map>

namespace Morvane::server {

namespace {

// Pending connections the stream listener holds before they are accepted.
constexpr int kBacklog = 64;

std::uint64_t AddressKey(const SocketAddress& a) { return std::uint64_t(a.HostAddress()) << 16 | a.HostPort(); }

// Control and other bytes a terminal would act on, as '?'.
std::string Printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c < ' ' || c > '~')
            c = '?';
    return out;
}

}  // namespace

// One connection and its player. Entity 0 means not logged in; closing means it takes no more
// messages and gets none of the zone's; gone means Leave has run and the entry waits to be erased.
// Code that sends to players tests all three.
struct GameService::Client {
    std::unique_ptr<GameSession> session;
    std::uint64_t datagramKey = 0;  // the sender's address, for a datagram client
    std::int64_t startedMs = 0;
    std::uint32_t address = 0;      // the source's IPv4 address, host order
    bool said = false;              // "connected" was logged
    std::int64_t connectedMs = 0;   // when the key exchange was through
    std::uint64_t entity = 0;       // in the zone when not 0
    std::string name;
    bool closing = false;           // refused or dropped: no more messages taken
    std::int64_t closingMs = 0;
    std::int64_t chatWindowMs = 0;
    int chats = 0;
    bool gone = false;
    std::map<std::uint64_t, std::uint8_t> channels;  // the movement channel of each entity

    // The entity's movement channel in this session; 0 when none is free.
    std::uint8_t ChannelFor(std::uint64_t id)
    {
        // An entity keeps its channel until Leave erases the entry, and the lowest free number is
        // given out next. With entities on channels 1, 2 and 3, removing the second lets the next
        // new entity have 2. The result 0 can't be mistaken for a channel, as the range starts at
        // 1.
        const auto i = channels.find(id);
        if (i != channels.end())
            return i->second;
        for (unsigned channel = kFirstMovementChannel; channel <= kLastMovementChannel; ++channel) {
            bool taken = false;
            for (const auto& [entity, used] : channels)
                taken = taken || used == channel;
            if (!taken)
                return channels[id] = std::uint8_t(channel);
        }
        return 0;
    }
};

// m_clock is declared before m_zone and m_lastWalkersMs, and members are initialised in that
// order, so both can already call it. They must use m_clock and not the parameter, which has been
// moved from.
GameService::GameService(TicketBook& tickets, int type, const Bytes& prime, std::uint32_t host, std::uint16_t port,
                         Clock clock)
    : m_tickets(tickets), m_type(type), m_prime(prime), m_clock(std::move(clock)), m_listener(host, port, kBacklog),
      m_zone(m_clock()), m_lastWalkersMs(m_clock())
{
    for (const MessageDescriptor* d : {&GameLoginMessage::kDescriptor, &ClientMovementMessage::kDescriptor,
                                       &MovementChannelMessage::kDescriptor, &CallServerMethodMessage::kDescriptor})
        m_registry.Register(*d);
    if (!m_listener.ok) {
        m_listenError = m_listener.error;
        return;
    }
    m_listener.socket.SetNonBlocking(true);
    // The datagram side shares the stream side's port.
    m_datagramsBound = m_datagrams.Create(NetSocket::DATAGRAM) &&
                       m_datagrams.Bind(SocketAddress::Make(host, m_listener.address.HostPort()));
    // errno is read right after the failed step, before another call can overwrite it.
    m_listenError = m_datagramsBound ? 0 : errno;
    if (m_datagramsBound)
        m_datagrams.SetNonBlocking(true);
}

// Defined here because destroying m_clients needs the full Client type, which the header only
// declares.
GameService::~GameService() = default;

void GameService::Log(const std::string& line) const
{
    if (log)
        log("game: " + line);
}

void GameService::Log(const Client& c, const std::string& kind, const std::string& line)
{
    m_fold.Say(log, m_clock(), "game: ", kind, c.address, line);
}

bool GameService::PlayerAt(std::uint64_t entity, std::uint32_t address) const
{
    // The test for entity 0 keeps a caller's 0 from matching a session that has not logged in.
    for (const auto& c : m_clients)
        if (entity != 0 && c->entity == entity && !c->gone && !c->closing && c->address == address)
            return true;
    return false;
}

// Ends at most one session. An address with four idle sessions loses its first choice even when
// the service is nearly empty; otherwise an idle session goes only when 32 are open. With 32 open
// and none idle nothing is ended and the result is false. Only sessions past their grace count as
// idle, so a burst of new ones can fill the service for up to two seconds.
bool GameService::MakeRoom(std::uint32_t address, std::int64_t now)
{
    // The oldest idle session (not logged in, past its grace), of the
    // address and of all; a refused one (going anyway) first.
    const auto before = [](const Client* a, const Client* b) {
        return a->closing != b->closing ? a->closing : a->startedMs < b->startedMs;
    };
    Client* oldestOfAddress = nullptr;
    Client* oldest = nullptr;
    std::size_t idleOfAddress = 0, open = 0;
    for (const auto& c : m_clients) {
        if (c->gone)
            continue;
        ++open;
        if (c->entity != 0 || now - c->startedMs < kIdleGraceMs)
            continue;
        if (!oldest || before(c.get(), oldest))
            oldest = c.get();
        if (c->address == address) {
            ++idleOfAddress;
            if (!oldestOfAddress || before(c.get(), oldestOfAddress))
                oldestOfAddress = c.get();
        }
    }
    Client* out = idleOfAddress >= kMaxIdlePerAddress ? oldestOfAddress : open >= kMaxSessions ? oldest : nullptr;
    if (out) {
        // A session whose key exchange was not through gets its line from Leave instead.
        if (out->said && !out->closing) {
            Log(*out, "dropped", "dropped an idle session for a newer connection");
            out->closing = true;  // said; no "left" after it
        }
        Leave(*out);
        --open;
    }
    return open < kMaxSessions;
}

void GameService::AcceptStreams(std::int64_t now)
{
    while (WaitForSocket(0, 1, m_listener.socket.GetHandle()) & 1) {
        SocketAddress from;
        const int s = m_listener.socket.Accept(&from);
        if (s == -1)
            return;
        auto stream = std::make_unique<TCPConnection>();
        // The connection owns the socket before room is looked for, so a refusal can simply close
        // it.
        stream->Adopt(s);
        if (!MakeRoom(from.HostAddress(), now)) {
            m_fold.Say(log, now, "game: ", "full", from.HostAddress(),
                       "refused a connection: " + std::to_string(kMaxSessions) + " sessions already");
            stream->Close();
            continue;
        }
        Equip(*stream, m_type, true, m_prime);
        auto c = std::make_unique<Client>();
        c->session = std::make_unique<GameSession>(std::move(stream));
        c->session->sendQueueLimit = kSendQueueBytes;
        c->startedMs = now;
        c->address = from.HostAddress();
        m_clients.push_back(std::move(c));
    }
}

// Serves all datagram clients from the one socket. The pass ends when nothing is waiting or after
// 512 datagrams, which keeps a flood from holding up the streams and the walkers; the rest waits
// for the next pass.
void GameService::ReadDatagrams(std::int64_t now)
{
    std::uint8_t buffer[2048];
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        SocketAddress from;
        std::uint32_t n = 0;
        if (!m_datagrams.ReceiveFrom(from, buffer, sizeof buffer, false, n) || n == 0)
            return;
        const std::uint64_t key = AddressKey(from);
        Client* owner = nullptr;  // the session of that address
        // Gone sessions are passed over, so the same address can open a new session before the old
        // entry is erased.
        for (const auto& c : m_clients)
            if (c->datagramKey == key && !c->gone)
                owner = c.get();
        if (owner) {
            if (UdpPeer* peer = owner->session->Datagrams())
                peer->Feed(Bytes(buffer, buffer + n));
            continue;
        }
        // Only a connect request (flags 1) whose digest holds opens a session.
        if (n < 8 || buffer[4] != 1)
            continue;
        // Built on trial: the peer itself judges the request, and is dropped at the end of this
        // round unless it becomes a session.
        auto peer = std::make_unique<UdpPeer>(m_type, m_prime, m_datagrams, from);
        peer->Feed(Bytes(buffer, buffer + n));
        // The request count is tested first, so a datagram that opens nothing never costs an idle
        // session its place.
        if (peer->requests == 0 || !MakeRoom(from.HostAddress(), now))
            continue;
        auto c = std::make_unique<Client>();
        c->session = std::make_unique<GameSession>(std::move(peer));
        c->session->sendQueueLimit = kSendQueueBytes;
        c->datagramKey = key;
        c->startedMs = now;
        c->address = from.HostAddress();
        m_clients.push_back(std::move(c));
    }
}

// Sessions that end in this pass stay in the list, marked gone, until the last loop. The time is
// read once, so all limits in a pass are measured against the same moment.
void GameService::Pump()
{
    const std::int64_t now = m_clock();
    if (m_listener.ok)
        AcceptStreams(now);
    if (m_datagramsBound)
        ReadDatagrams(now);
    for (std::size_t i = 0; i < m_clients.size(); ++i) {
        Client& c = *m_clients[i];
        if (c.gone)
            continue;
        std::vector<GameSession::Received> arrived;
        int unreadable = 0;
        const bool alive = c.session->Pump(m_registry, arrived, unreadable);
        if (c.session->Connected() && !c.said) {
            c.said = true;
            c.connectedMs = now;
            Log(c, "connected", "connected from " + FormatSocketAddress(c.session->RemoteAddress(), true));
        }
        // Checked before each message, since handling one can end or refuse the session: whatever
        // follows a refused login in the same batch is ignored.
        for (GameSession::Received& r : arrived) {
            if (c.closing || c.gone)
                break;
            Handle(c, *r.message, now);
        }
        if (unreadable > 0 && !c.closing && !c.gone) {
            Log(c, "dropped",
                "dropped " + (c.name.empty() ? std::string("a client") : Printable(c.name)) + ": a message no client sends");
            Leave(c);
        }
        if (!alive && !c.gone)
            Leave(c);
        // Two limits apply before login: 30 s from the start and 10 s from the end of the key
        // exchange, whichever passes first. An exchange done after 1 s leaves until 11 s; one done
        // after 25 s leaves only until 30 s. A refused session is left to the closing limit below.
        if (!c.gone && !c.closing && c.entity == 0 && now - c.startedMs > kLoginWaitMs) {
            if (c.said) {
                Log(c, "dropped", "refused: no game login within " + std::to_string(kLoginWaitMs / 1000) + " s");
                c.closing = true;  // said; no "left" after it
            }
            Leave(c);
        } else if (!c.gone && !c.closing && c.entity == 0 && c.said && now - c.connectedMs > kFirstLoginWaitMs) {
            Log(c, "dropped",
                "refused: no game login within " + std::to_string(kFirstLoginWaitMs / 1000) + " s of the key exchange");
            c.closing = true;
            Leave(c);
        }
        // Only a refused session can be closing and not yet gone here; the other places that set
        // closing call Leave at once.
        if (!c.gone && c.closing && now - c.closingMs > kClosingWaitMs)
            Leave(c);
    }
    MoveWalkers(now);
    PlayEffects(now);
    m_fold.Flush(log, now);
    // After an erase the next client slides into slot i, so i moves on only when nothing was
    // removed.
    for (std::size_t i = 0; i < m_clients.size();)
        if (m_clients[i]->gone)
            m_clients.erase(m_clients.begin() + std::ptrdiff_t(i));
        else
            ++i;
}

// Acts on one message from a client; the type number decides the cast, so the two must agree.
// Movement and calls before login are ignored without a log line.
void GameService::Handle(Client& c, Message& m, std::int64_t now)
{
    switch (m.GetType()) {
    case 1:
        if (c.entity == 0)
            Login(c, static_cast<const GameLoginMessage&>(m), now);
        else
            Log(Printable(c.name) + ": ignored a second game login");
        break;
    case 3: {
        if (c.entity == 0)
            break;
        const auto& move = static_cast<const ClientMovementMessage&>(m);
        const Zone::Move result = m_zone.MovePlayer(c.entity, move.movement, move.correctionStamp, now);
        if (result == Zone::Move::Stale)
            break;
        const Zone::Entity* e = m_zone.Find(c.entity);
        // The sender is told where the zone holds it, with the stamp of that correction. The
        // others get the same movement from the zone's entity, not the one the client sent, so all
        // see one position.
        if (result == Zone::Move::Corrected) {
            MoveObjectMessage correction(MoveObjectMessage::CORRECTION);
            correction.entityId = c.entity;
            correction.correctionStamp = e->correctionStamp;
            correction.movement = e->movement;
            SendMove(c, correction);
        }
        MoveObjectMessage relay(MoveObjectMessage::BY_ID);
        relay.entityId = c.entity;
        relay.movement = e->movement;
        MoveToZone(relay, &c);
        break;
    }
    case 6: {
        if (c.entity == 0)
            break;
        const auto& call = static_cast<const CallServerMethodMessage&>(m);
        // Even kinds carry a method name and odd ones an id; this only picks what the log line
        // shows.
        const bool byName = call.GetSubtype() % 2 == 0;
        if (call.GetSubtype() != 6 || call.methodName != "Chat") {
            std::string line = Printable(c.name) + ": ignored call ";
            if (byName)
                line.append("\"").append(Printable(call.methodName)).append("\"");
            else
                line.append("by id ").append(std::to_string(call.methodId));
            Log(line.append(" (kind ").append(std::to_string(call.GetSubtype())).append(")"));
            break;
        }
        std::string text;
        const DataBuffer& a = call.arguments;
        if (!ReadOneText(a.GetData(), a.GetLength(), kMaxChatBytes, text) || text.empty()) {
            Log(Printable(c.name) + ": ignored a chat that is not one text of 1 to " + std::to_string(kMaxChatBytes) +
                " bytes");
            break;
        }
        // The window opens with a chat that comes 1000 ms or more after the last one opened. If it
        // opens at 5000, eight texts pass up to 5999, a ninth is dropped silently, and a text at
        // 6000 starts again. Malformed chats have already been turned away and do not count.
        if (now - c.chatWindowMs >= 1000) {
            c.chatWindowMs = now;
            c.chats = 0;
        }
        if (++c.chats > kChatsPerSecond)
            break;
        // The name comes from the session's account, not from the message, so a client cannot
        // speak as another. The sender is among the receivers and gets its own text back.
        const Bytes arguments = ScriptArguments().Text(c.name).Text(text).Frame();
        for (const auto& other : m_clients)
            if (other->entity != 0 && !other->gone && !other->closing)
                Call(*other, kCommunicatorEntity, "ChatMsg", arguments);
        break;
    }
    default:
        break;  // the movement channel's echo
    }
}

// Leaves the session in the list so that the result can still go out. It ends when its connection
// does, or when the closing limit in Pump, counted from closingMs, runs out.
void GameService::Refuse(Client& c, std::uint32_t reason, const std::string& why, std::int64_t now)
{
    GameLoginResultMessage result(GameLoginResultMessage::FAILED);
    result.reason = reason;
    result.text = why;
    c.session->Send(result, 0);
    Log(c, "refused", "refused: " + why);
    // Closed once the refusal is through.
    if (NetSession* s = c.session->Session())
        s->Close(false);
    c.closing = true;
    c.closingMs = now;
}

// The ticket is redeemed before anything else changes, so a refused one does not touch a session
// the account already has.
void GameService::Login(Client& c, const GameLoginMessage& m, std::int64_t now)
{
    std::string account;
    const TicketBook::Result ticket = m_tickets.Redeem(m.firstValue, m.secondValue, account);
    if (ticket != TicketBook::Result::Accepted) {
        Refuse(c, TicketBook::Reason(ticket), TicketBook::Why(ticket), now);
        return;
    }
    // The account plays once: its older session ends, as a lost connection.
    for (const auto& other : m_clients)
        if (other.get() != &c && other->entity != 0 && !other->gone && other->name == account) {
            Log(Printable(account) + " logged in again: the older session ends");
            Leave(*other);
        }
    c.name = account;
    c.entity = m_zone.AddPlayer(account, now);
    GameLoginResultMessage result(GameLoginResultMessage::SUCCESS);
    result.firstValue = std::uint32_t(c.entity);
    result.thirdValue = 0;
    result.text = Zone::kName;
    c.session->Send(result, 0);
    Log("logged in as " + Printable(account));
    const Zone::Entity* self = m_zone.Find(c.entity);
    const MovementUpdate& at = self->movement;
    // Sent before the entities, so the client is told its map and its own id before it hears what
    // stands there.
    Call(c, kMapEntity, "EnterMap",
         ScriptArguments().Text(Zone::kName).Long(c.entity).Float(at.x).Float(at.y).Float(at.z).Float(at.yaw).Frame());
    // The zone's list holds players and walkers, the newcomer included, which is why the next loop
    // leaves the newcomer out.
    for (const Zone::Entity& e : m_zone.Entities())
        SendCreate(c, e);
    for (const auto& other : m_clients)
        if (other.get() != &c && other->entity != 0 && !other->gone && !other->closing)
            SendCreate(*other, *self);
    Log(Printable(account) + " entered zone " + Zone::kName);
}

// Calls travel on channel 0, outside the movement range of 1 to 254, so a later move can't replace
// one.
void GameService::Call(Client& c, std::uint64_t entity, const char* method, const Bytes& arguments)
{
    ServerMethodCallMessage call(2);
    call.entityId = entity;
    call.methodName = method;
    DataBuffer packed = BufferOf(arguments);
    call.arguments.Swap(packed);
    c.session->Send(call, 0);
}

void GameService::SendCreate(Client& to, const Zone::Entity& e)
{
    const MovementUpdate& at = e.movement;
    Call(to, kMapEntity, "CreateEntity",
         ScriptArguments().Long(e.id).Text(e.name).Float(at.x).Float(at.y).Float(at.z).Float(at.yaw).Frame());
}

void GameService::SendMove(Client& to, const MoveObjectMessage& m)
{
    // With no free channel the move is skipped for this receiver alone; a later move tries again
    // and can succeed once another entity has left.
    if (const std::uint8_t channel = to.ChannelFor(m.entityId))
        to.session->Send(m, channel);
}

// A null except leaves nobody out, as the walkers need.
void GameService::MoveToZone(const MoveObjectMessage& m, const Client* except)
{
    for (const auto& c : m_clients)
        if (c.get() != except && c->entity != 0 && !c->gone && !c->closing)
            SendMove(*c, m);
}

// Ends a session from any state and must run once per client, so callers test gone first. Without
// an entity only a log line remains to be written, and none when closing shows that the reason was
// already logged. With one, the entity leaves the zone and every remaining player is told.
void GameService::Leave(Client& c)
{
    c.session->Close();
    c.gone = true;
    if (c.entity == 0) {
        if (!c.said)
            Log(c, "dropped", "dropped a connection before its key exchange was through");
        else if (!c.closing)
            Log(c, "left", "left");
        return;
    }
    // Kept because the entity is cleared before the removal is announced.
    const std::uint64_t id = c.entity;
    c.entity = 0;
    m_zone.Remove(id);
    Log(Printable(c.name) + " left");
    const Bytes arguments = ScriptArguments().Long(id).Frame();
    for (const auto& other : m_clients)
        if (other->entity != 0 && !other->gone && !other->closing) {
            // Frees the channel in each receiver's session for an entity that enters later.
            other->channels.erase(id);
            Call(*other, kMapEntity, "RemoveEntity", arguments);
        }
}

void GameService::MoveWalkers(std::int64_t now)
{
    if (now - m_lastWalkersMs < kWalkerUpdateMs)
        return;
    // Set to the current time, not moved on by 250, so a late pass sends one update and no burst
    // to catch up. With the last at 1000 and a pass at 1700, the next is due at 1950.
    m_lastWalkersMs = now;
    m_zone.AdvanceWalkers(now);
    for (const Zone::Entity& e : m_zone.Entities()) {
        if (e.player)
            continue;
        MoveObjectMessage move(MoveObjectMessage::BY_ID);
        move.entityId = e.id;
        move.movement = e.movement;
        MoveToZone(move, nullptr);
    }
}

void GameService::PlayEffects(std::int64_t now)
{
    if (!m_zone.EffectDue(now))
        return;
    // Built once, as every receiver gets the same arguments.
    const Bytes arguments = ScriptArguments().Text(Zone::kEffectPackage).Frame();
    for (const auto& c : m_clients)
        if (c->entity != 0 && !c->gone && !c->closing)
            Call(*c, Zone::kEffectWalkerId, "PlayEffect", arguments);
}

// Players still in the list are told of each one that leaves before them. The entries are cleared
// only after the loop, because Leave walks the same list.
void GameService::CloseAll()
{
    for (const auto& c : m_clients)
        if (!c->gone)
            Leave(*c);
    m_clients.clear();
}

}  // namespace Morvane::server
