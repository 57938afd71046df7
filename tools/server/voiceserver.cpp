/*
 * Runs a voice chat service for members who come by stream or by datagram. Process is the single
 * driver: it takes in new connections and datagrams, runs each open member's session, passes its
 * messages to Handle, and then drops members that do not read. Handle admits a member through
 * Login and relays voice and talking notices to the other members logged in. The passes share
 * m_members; closing a member only marks it, and the entry is erased at the end of Process, so
 * references held during a pass stay valid.
 */
#include "tools/server/voiceserver.h"

#include "tools/server/loginserver.h"
#include "tools/server/tickets.h"
#include "vorrak/msg/chatMessages.h"
#include "vorrak/net/netConnection.h"
#include "vorrak/net/netSession.h"
#include "vorrak/net/netSocket.h"
#include "vorrak/net/netTcpConnection.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace Morvane::server {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(msgBuffer& b)
{
    // Copies what is still unread. After Handle has read the type byte, this is the message body
    // without it.
    const uint8_t* p = b.GetReadPointer(0);
    return Bytes(p, p + b.GetLength());
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t FloatBits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// The port counts too, so two clients behind one address are different members.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

// The accepting side of one datagram connection on the service's socket: it
// answers the hello with a key offer and the key reply with the acceptance,
// both with plain digests (the pass-through cipher's keyed digest is the
// same Adler-32), and is open once the client's answer comes.
class DatagramSide : public netConnection {
public:
    DatagramSide(netSocket& socket, const sockaddr_in& client) : m_socket(socket), m_client(client) {}

    // A datagram is a four-byte Adler-32 of all that follows it, a flag byte at offset 4, three
    // more header bytes, and the payload from offset 8. One that is too short or has a wrong
    // digest is dropped without an answer.
    void Feed(const uint8_t* d, uint32_t n)
    {
        // The length test comes first: it keeps n - 4 from wrapping and the header reads inside
        // the datagram.
        if (n < 8 || Get32(d) != netPassThroughEncryptor::Adler32(d + 4, n - 4))
            return;
        switch (d[4]) {
        case 1: {  // hello: offer generator 5, prime 23 and an 8-byte key
            // Three little-endian lengths, 1, 1 and 8, come before the generator, the prime and
            // the key they measure.
            const Bytes offer = {1, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 5, 23, 'V', 'O', 'I', 'C', 'E', 'K', 'E', 'Y'};
            Emit(7, offer);
            break;
        }
        case 4: Emit(6, {0, 0, 0, 0}); break;
        case 2: m_open = true; break;
        case 0:
            // Data counts only once the handshake is done, and a datagram with a header alone adds
            // nothing to the inbox.
            if (m_open && n > 8)
                m_inbox.emplace_back(d + 8, d + n);
            break;
        case 8:
            // Flag 8 is the other side's close and is answered with flag 9; flag 9 is the answer
            // to the close that Close sends.
            Emit(9, Bytes(1004, 0));
            m_open = false;
            break;
        case 9: m_open = false; break;
        default: break;
        }
    }

    // There is nothing to drive here, since datagrams arrive through Feed; the result only tells
    // whether the connection is open.
    bool Process() override { return m_open; }
    bool Close() override
    {
        // The open flag is cleared below, so a second Close sends nothing.
        if (m_open)
            Emit(8, Bytes(1004, 0));
        m_open = false;
        return true;
    }
    bool Open(const sockaddr_in&, const sockaddr_in&) override { return false; }
    bool Connect(const sockaddr_in&) override { return false; }
    bool IsConnected() const override { return m_open; }
    sockaddr_in GetRemoteAddress() const override { return m_client; }
    sockaddr_in GetLocalAddress() const override
    {
        sockaddr_in a{};
        m_socket.GetLocalAddress(a);
        return a;
    }
    void SetSkipNegotiation(bool) override {}
    void SetEncryptor(netEncryptor* e, bool owned) override
    {
        // The encryptor is not used on this side, but an owned one must still be deleted or it
        // would leak. The key exchanger below is treated the same way.
        if (owned)
            delete e;
    }
    void SetKeyExchanger(netKeyExchanger* k, bool owned) override
    {
        if (owned)
            delete k;
    }
    // Emit hands each datagram straight to the socket, so only the session's own queue counts
    // towards a datagram member's bound.
    uint32_t PendingOutput() const override { return 0; }
    int SetSocketBufferSize(int32_t) override { return 0; }
    uint32_t GetMaxPacketSize() const override { return 992; }
    bool Send(msgBuffer& message, int32_t& status) override
    {
        status = 0;
        if (!m_open)
            return false;
        Emit(0, BytesOf(message));
        message.Read(message.GetLength(), nullptr);
        return true;
    }
    bool Receive(msgBuffer& message) override
    {
        if (m_inbox.empty())
            return false;
        msgBuffer b;
        b.Write(m_inbox.front().data(), uint32_t(m_inbox.front().size()));
        // One call hands over one datagram, in order of arrival, and replaces what the caller's
        // buffer held.
        message.Swap(b);
        m_inbox.pop_front();
        return true;
    }
    const sockaddr_in& Client() const { return m_client; }

private:
    void Emit(uint8_t flags, const Bytes& payload)
    {
        Bytes d(8, 0);
        d[4] = flags;
        d.insert(d.end(), payload.begin(), payload.end());
        // Done last, because the digest covers the flag byte and the payload but not its own four
        // bytes.
        Put32(d.data(), netPassThroughEncryptor::Adler32(d.data() + 4, uint32_t(d.size() - 4)));
        m_socket.SendToReported(d.data(), uint32_t(d.size()), m_client);
    }

    // The service's one datagram socket, shared with the other datagram members and not owned
    // here; it must outlive this object.
    netSocket& m_socket;
    sockaddr_in m_client;
    bool m_open = false;
    // Payloads that Feed has taken in and Receive has not yet handed on.
    std::deque<Bytes> m_inbox;
};

VoiceServer::VoiceServer(uint32_t host, uint16_t tcpPort, uint16_t udpPort) : clock(TicketBook::SteadyMilliseconds)
{
    m_tcp = Listen(1, m_tcpAddress, host, tcpPort, 16);
    m_udp = Listen(2, m_udpAddress, host, udpPort);
}

VoiceServer::~VoiceServer() = default;

void VoiceServer::Log(const std::string& line) const
{
    if (log)
        log("voice: " + line);
}

void VoiceServer::Log(const Member& m, const std::string& kind, const std::string& line)
{
    m_fold.Say(log, clock(), "voice: ", kind, ntohl(m.remote.sin_addr.s_addr), line);
}

std::uint32_t VoiceServer::Member::QueuedBytes() const
{
    // A closed member counts as empty, so it neither adds to the total nor is found over the bound
    // again.
    if (closed)
        return 0;
    return session->GetQueuedBytes() + (connection ? connection->PendingOutput() : 0);
}

std::uint64_t VoiceServer::QueuedBytes() const
{
    std::uint64_t n = 0;
    for (const auto& m : m_members)
        n += m->QueuedBytes();
    return n;
}

// Tells whether one more member fits, closing at most one idle member to get there. Members logged
// in or still within their grace count as open but are never chosen, so a service full of them
// refuses the newcomer.
bool VoiceServer::MakeRoom(uint32_t address)
{
    // The oldest idle member (not logged in, past its grace), of the
    // address and of all.
    const std::int64_t now = clock();
    Member* oldestOfAddress = nullptr;
    Member* oldest = nullptr;
    std::size_t ofAddress = 0, open = 0;
    for (const auto& m : m_members) {
        if (m->closed)
            continue;
        ++open;
        if (m->loggedIn || now - m->cameMs < kIdleGraceMs)
            continue;
        if (!oldest || m->cameMs < oldest->cameMs)
            oldest = m.get();
        if (ntohl(m->remote.sin_addr.s_addr) == address) {
            ++ofAddress;
            if (!oldestOfAddress || m->cameMs < oldestOfAddress->cameMs)
                oldestOfAddress = m.get();
        }
    }
    // The address limit goes first: an address with too many idle members loses its own oldest
    // even while the service has room. Otherwise the oldest idle member of all goes, and only when
    // the service is full.
    Member* out = ofAddress >= kMaxIdlePerAddress ? oldestOfAddress : open >= kMaxMembers ? oldest : nullptr;
    if (out) {
        Log(*out, "dropped", "dropped an idle member for a newer one");
        CloseMember(*out);
        // CloseMember leaves the entry in m_members, so the count taken above is corrected by
        // hand.
        --open;
    }
    return open < kMaxMembers;
}

VoiceServer::Member* VoiceServer::MemberOfSlot(int slot)
{
    // Closed members are passed over, so a slot is free again as soon as its holder is closed,
    // before the entry is erased.
    for (auto& m : m_members)
        if (!m->closed && m->loggedIn && m->slot == slot)
            return m.get();
    return nullptr;
}

void VoiceServer::Accept()
{
    for (;;) {
        sockaddr_in peer{};
        const int handle = m_tcp->Accept(&peer);
        if (handle < 0)
            return;
        auto* socket = new netSocket(handle);
        if (!MakeRoom(ntohl(peer.sin_addr.s_addr))) {
            m_fold.Say(log, clock(), "voice: ", "full", ntohl(peer.sin_addr.s_addr),
                       "refused a member: " + std::to_string(kMaxMembers) + " members already");
            delete socket;
            continue;
        }
        // All members are served in turn by one loop; a blocking read on one would hold up the
        // rest.
        socket->SetNonBlocking(true);
        auto* c = new netTcpConnection(socket);
        auto* exchanger = new netNullKeyExchanger;
        const uint8_t prime[] = {23, 29}, generator[] = {5};
        exchanger->SetPrimeAndGenerator(prime, 2, generator, 1);
        c->SetKeyExchanger(exchanger, true);
        c->SetEncryptor(new netPassThroughEncryptor, true);
        auto m = std::make_unique<Member>();
        m->remote = peer;
        m->connection = c;
        m->session = std::make_unique<netSession>(c);
        m->cameMs = clock();
        Log(*m, "came", "a member came by stream");
        m_members.push_back(std::move(m));
    }
}

void VoiceServer::ReceiveDatagrams()
{
    uint8_t buffer[2048];
    // The bound lets Process get on to the sessions however fast datagrams keep coming.
    for (int i = 0; i < 512; ++i) {
        sockaddr_in from{};
        uint32_t n = 0;
        if (m_udp->ReceiveFromReported(buffer, sizeof buffer, n, from, false) != 0 || n == 0)
            return;
        // Closed members do not match, so a client whose member was just closed can say hello
        // again and get a new one.
        Member* owner = nullptr;
        for (auto& m : m_members)
            if (m->datagram && !m->closed && SameAddress(m->remote, from))
                owner = m.get();
        if (!owner) {
            // Only a hello opens a member.
            if (n < 8 || buffer[4] != 1 || Get32(buffer) != netPassThroughEncryptor::Adler32(buffer + 4, n - 4))
                continue;
            // Asked only after the hello has passed its digest, so a stray datagram cannot push
            // out an idle member.
            if (!MakeRoom(ntohl(from.sin_addr.s_addr))) {
                m_fold.Say(log, clock(), "voice: ", "full", ntohl(from.sin_addr.s_addr),
                           "refused a member: " + std::to_string(kMaxMembers) + " members already");
                continue;
            }
            auto m = std::make_unique<Member>();
            m->remote = from;
            m->datagram = new DatagramSide(*m_udp, from);
            m->connection = m->datagram;
            m->session = std::make_unique<netSession>(m->datagram);
            m->cameMs = clock();
            owner = m.get();
            Log(*m, "came", "a member came by datagram");
            m_members.push_back(std::move(m));
        }
        // The hello that opened the member is fed as well, which sends the key offer.
        owner->datagram->Feed(buffer, n);
    }
}

void VoiceServer::Process()
{
    if (m_tcp)
        Accept();
    if (m_udp)
        ReceiveDatagrams();
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        Member& m = *m_members[i];
        if (m.closed)
            continue;
        // The wait runs from the member's arrival, so a refused login does not extend it.
        if (!m.loggedIn && clock() - m.cameMs > kLoginWaitMs) {
            Log(m, "dropped", "dropped a member: no login within " + std::to_string(kLoginWaitMs / 1000) + " s");
            CloseMember(m);
            continue;
        }
        // A connection still negotiating has no session traffic yet.
        if (!m.connection->IsConnected() && !m.loggedIn) {
            // A stream negotiation moves on only when it is driven here; a datagram one has
            // already moved on in Feed.
            if (!m.datagram && !m.connection->Process())
                CloseMember(m);
            continue;
        }
        if (!m.session->Process()) {
            CloseMember(m);
            continue;
        }
        msgBuffer message;
        uint8_t stream = 0;
        // Handle can close the member, so that is checked again before each message.
        while (!m.closed && m.session->PopReceived(message, stream)) {
            Handle(m, stream, message);
            // Handle may leave part of a message unread; a new buffer keeps those bytes out of the
            // next one.
            message = msgBuffer();
        }
    }
    // Past the queue bound while others' voice was relayed to it, or now.
    for (const auto& m : m_members)
        if (!m->closed && (m->overfull || m->QueuedBytes() > kMaxQueuedBytes)) {
            // Closing sends a notice to the others, which can mark one of them overfull. A member
            // this loop has already passed is then dropped on the next pass.
            Log(*m, "dropped", "dropped a member: not reading");
            CloseMember(*m);
        }
    m_fold.Flush(log, clock());
    for (std::size_t i = 0; i < m_members.size();)
        if (m_members[i]->closed)
            m_members.erase(m_members.begin() + std::ptrdiff_t(i));
        else
            ++i;
}

void VoiceServer::CloseMember(Member& m)
{
    if (m.closed)
        return;
    // Set before anything is sent, so a repeated call does nothing and the others are told once.
    m.closed = true;
    m.session->Close(true);
    if (m.loggedIn) {
        Log("slot " + std::to_string(m.slot) + " left");
        msgBuffer removed;
        ChatWritePlayerRemoved(removed, 1, m.playerId, uint8_t(m.slot));
        const Bytes bytes = BytesOf(removed);
        for (auto& other : m_members)
            if (other.get() != &m && other->loggedIn && !other->closed)
                Send(*other, bytes, 0);
    }
}

void VoiceServer::Send(Member& m, const Bytes& bytes, uint8_t stream)
{
    if (m.closed || m.overfull || bytes.empty())
        return;
    // The new message counts towards the bound. The member is only marked here: closing it would
    // start another round of notices in the middle of a caller's loop over the members.
    if (m.QueuedBytes() + bytes.size() > kMaxQueuedBytes) {
        m.overfull = true;
        return;
    }
    msgBuffer b;
    // With cutShort set, a message longer than one byte loses its last byte.
    b.Write(bytes.data(), uint32_t(cutShort && bytes.size() > 1 ? bytes.size() - 1 : bytes.size()));
    m.session->Send(b, stream);
}

// Unlike Send, this skips the queue bound, the overfull mark and cutShort, and reports whether the
// session took the bytes.
bool VoiceServer::SendBytes(Member& m, const Bytes& bytes, uint8_t stream)
{
    if (m.closed || bytes.empty())
        return false;
    msgBuffer b;
    b.Write(bytes.data(), uint32_t(bytes.size()));
    return m.session->Send(b, stream) == 0;
}

void VoiceServer::Relay(Member& from, const Bytes& bytes, uint8_t stream)
{
    for (auto& other : m_members)
        if (other.get() != &from && other->loggedIn && !other->closed)
            Send(*other, bytes, stream);
}

// Expects the type byte to be read already. It settles a slot, checks the player, replies, and on
// success exchanges notices with the members already in.
void VoiceServer::Login(Member& m, msgBuffer& message)
{
    float version = 0;
    uint32_t group = 0, player = 0, value = 0;
    std::string loginText, text2, text3;
    uint8_t codec = 0, flag = 0;
    ChatReadLogin(message, &version, &group, &player, &value, &loginText, &codec, &flag, &text2, &text3);
    // A slotOverride of zero or more is taken as it is. Otherwise the lowest free slot is used:
    // with 0 and 2 taken, the newcomer gets 1. With none free, slot stays negative.
    int slot = slotOverride;
    if (slot < 0)
        for (int s = 0; s < groupSize; ++s)
            if (!MemberOfSlot(s)) {
                slot = s;
                break;
            }
    // The player must be in the game from the member's address, and in
    // voice only once.
    bool verified = true;
    if (verifyPlayer) {
        verified = verifyPlayer(player, ntohl(m.remote.sin_addr.s_addr));
        for (const auto& other : m_members)
            verified = verified && !(other.get() != &m && other->loggedIn && !other->closed && other->playerId == player);
    }
    // The first reason that applies wins: an unverified player gets 2 even when no slot is free,
    // and 4 is given only when nothing else stands in the way.
    const uint8_t result = !verified          ? uint8_t(2)
                           : loginResult != 0 ? loginResult
                           : slot < 0         ? uint8_t(4)
                                              : uint8_t(0);
    // A negative codecType answers with the codec the client named.
    const uint8_t groupCodec = codecType >= 0 ? uint8_t(codecType) : codec;
    msgBuffer reply;
    ChatWriteLoginReply(reply, result, group, uint8_t(slot < 0 ? 0 : slot), groupSize, playbackStreams, groupCodec,
                        FloatBits(groupValueA), FloatBits(groupValueB), groupMode, groupText);
    // Sent before the notices below, so the newcomer knows its own slot before it hears of the
    // others.
    Send(m, BytesOf(reply), 0);
    const std::string line = "login of player " + std::to_string(player) + ": result " + std::to_string(result) +
                             ", slot " + std::to_string(slot);
    if (result == 0)
        Log(line);
    else
        Log(m, "refused", line);
    // A refused member stays connected and may try again until the login wait ends.
    if (result != 0)
        return;
    m.loggedIn = true;
    m.slot = slot;
    m.playerId = player;
    const auto told = playerAddresses.find(player);
    // Both sources are in network byte order, as the socket address holds it.
    m.address = told != playerAddresses.end() ? told->second : m.remote.sin_addr.s_addr;
    // The newcomer learns of everyone, and everyone of the newcomer.
    for (auto& other : m_members) {
        if (other.get() == &m || !other->loggedIn || other->closed)
            continue;
        msgBuffer them, us;
        ChatWritePlayerAdded(them, group, other->playerId, uint8_t(other->slot), other->speaking ? 1 : 0,
                             other->address, 0, "");
        Send(m, BytesOf(them), 0);
        ChatWritePlayerAdded(us, group, m.playerId, uint8_t(m.slot), 0, m.address, 0, "");
        Send(*other, BytesOf(us), 0);
    }
    // Only now, so the others have seen the player added before CloseMember reports it removed.
    if (closeAfterLogin)
        CloseMember(m);
}

void VoiceServer::Handle(Member& m, uint8_t stream, msgBuffer& message)
{
    // Copied before the type byte is read, so the record holds the whole message.
    if (keepArrivals)
        m.arrivals.push_back({stream, BytesOf(message)});
    uint8_t type = 0;
    if (message.Read(1, &type) != 1)
        return;
    if (type == chatLogin) {
        // A second login from a member already in is ignored, so its slot and player cannot
        // change.
        if (!m.loggedIn)
            Login(m, message);
        return;
    }
    if (!m.loggedIn)
        return;
    const uint8_t slot = uint8_t(m.slot);
    if (type == chatVoiceToServer || type == chatVoiceFramesToServer) {
        const std::int64_t now = clock();
        // Both voice kinds share one count per window. A window opened at 5000 ms still counts a
        // packet at 5999; one at 6000 opens the next. Packets over the limit are dropped and
        // counted, and the member stays.
        if (now - m.voiceWindowMs >= 1000) {
            m.voiceWindowMs = now;
            m.voicePackets = 0;
        }
        if (++m.voicePackets > kVoicePacketsPerSecond) {
            ++m.voiceDropped;
            return;
        }
    }
    switch (type) {
    case chatVoiceToServer: {
        // Frame count, sequence, frames: named by the sender's slot.
        Bytes out = {chatVoiceToPeer, slot};
        // The body is passed on undecoded. The slot before it comes from the server's own record,
        // so a sender cannot speak under another's slot.
        const Bytes rest = BytesOf(message);
        out.insert(out.end(), rest.begin(), rest.end());
        Relay(m, out, stream);
        break;
    }
    case chatVoiceFramesToServer: {
        Bytes out = {chatVoiceFramesToPeer, slot};
        const Bytes rest = BytesOf(message);
        out.insert(out.end(), rest.begin(), rest.end());
        Relay(m, out, stream);
        break;
    }
    case chatStartTalkingToServer: {
        uint8_t s = 0;
        // The sequence is kept in the member because the stop notice sent later carries it.
        ChatReadByteAndUint16(message, &s, &m.startSequence);
        m.speaking = true;
        msgBuffer out;
        ChatWriteStartTalking(out, slot);
        Relay(m, BytesOf(out), 0);
        break;
    }
    case chatStopTalkingToServer: {
        m.speaking = false;
        msgBuffer out;
        ChatWriteStopTalking(out, slot, 0.0f, m.startSequence);
        Relay(m, BytesOf(out), 0);
        break;
    }
    case chatKeepAlive: ++m.keepAlives; break;
    case chatType16: {
        Bytes out = {chatList};
        // The count goes before the entries, low byte first: two entries give 02 00 00 00. With
        // listCountAllOnes the count no longer matches the entries that follow.
        const uint32_t count = listCountAllOnes ? 0xFFFFFFFFu : uint32_t(list.size());
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(count >> (8 * i)));
        msgBuffer entries;
        for (const ListEntry& e : list)
            ChatWriteListEntry(entries, e.number, e.bytes, e.text);
        const Bytes rest = BytesOf(entries);
        out.insert(out.end(), rest.begin(), rest.end());
        Send(m, out, 0);
        break;
    }
    default: break;
    }
}

}  // namespace Morvane::server
