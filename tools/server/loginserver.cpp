/*
 * Runs the login conversation with many clients from one thread. Process pumps each client's
 * stream, passes whole frames to Handle, drops clients that break a limit, then accepts new
 * connections and removes closed ones. HandleLogin decides on an account and stores it in the
 * client; the later server list and server choice requests are answered only if TicketMatches
 * agrees. Close merely marks a client, so references held during a pass stay valid until the
 * removal at its end.
 */
#include "tools/server/loginserver.h"

#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "vorrak/msg/msgBuffer.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Morvane::server {

std::unique_ptr<netSocket> Listen(int type, sockaddr_in& address, uint32_t host, uint16_t port, int backlog)
{
    netSocket::InitializeSockets();
    auto listener = std::make_unique<netSocket>();
    if (!listener->Create(type))
        return nullptr;
    // Must come before Bind to have an effect: it lets a restarted server take its port again
    // while old connections linger in the system.
    listener->SetBoolOption(SOL_SOCKET, SO_REUSEADDR, true);
    if (listener->Bind(netSocket::MakeAddress(host, port)) != 0)
        return nullptr;
    if (type == 1 && listener->Listen(backlog) != 0)
        return nullptr;
    listener->SetNonBlocking(true);
    // Read after Bind, since with port 0 the system has only then chosen the real port.
    listener->GetLocalAddress(address);
    return listener;
}

LoginServer::LoginServer(const std::string& desText, const std::string& blowfishKey, uint32_t host, uint16_t port)
{
    m_listener = Listen(1, m_address, host, port, kBacklog);
    m_listenError = m_listener ? 0 : errno;
    // The key is the text with its terminating zero, as the client sets it.
    m_blowfish.SetKey(reinterpret_cast<const uint8_t*>(blowfishKey.c_str()),
                      uint32_t(std::min<size_t>(blowfishKey.size() + 1, 56)));
    m_des.SetKey(desText.c_str());
    // The words become 0x1000 to 0x1008. The first two are the ticket that TicketMatches expects
    // while freshTickets is off.
    for (uint32_t i = 0; i < 9; ++i)
        reply.words[i] = 0x1000 + i;
    reply.flag = 5;
    AuthServerEntry first;
    first.id = 1;
    first.address = htonl(INADDR_LOOPBACK);
    first.value1 = 7777;
    first.value6 = 1;
    AuthServerEntry second = first;
    second.id = 2;
    second.value4 = 500;
    servers = {first, second};
}

LoginServer::~LoginServer() = default;

void LoginServer::Log(const std::string& line) const
{
    if (log)
        log("login: " + line);
}

std::string LoginServer::Printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c < ' ' || c > '~')
            c = '?';
    return out;
}

void LoginServer::Log(const Client& c, const std::string& kind, const std::string& line)
{
    m_fold.Say(log, clock(), "login: ", kind, c.address, line);
}

// Marks the client and leaves it in m_clients, because callers still hold references to it and
// Process is indexing the list. A second call does nothing, so "left" is logged once.
void LoginServer::Close(Client& c)
{
    if (c.closed)
        return;
    Log(c, "left", "left");
    c.stream->Close();
    c.closed = true;
}

// Destroys the clients at once, so it must not be called from inside Process, for example out of
// the log callback.
void LoginServer::CloseClient()
{
    for (const auto& c : m_clients)
        Close(*c);
    m_clients.clear();
}

void LoginServer::SendInit(Client& c)
{
    AuthInitMessage init;
    init.first = initWords[0];
    init.second = initWords[1];
    msgBuffer bytes;
    init.Serialize(bytes);
    c.stream->Enqueue(bytes.GetReadPointer(0), bytes.GetLength());
    // Set after the init message is queued, since that message goes in clear and carries this same
    // word to the client; the frames after it are enciphered.
    c.stream->SetCipher(initWords[0]);
    c.initSent = true;
    // Starts the wait for the first login request. With holdInit it runs from the release, not
    // from the connection.
    c.initMs = clock();
    if (frameAfterInit) {
        AuthServerMessage10 next;
        next.value1 = 0xFEED;
        next.value2 = 9;
        SendMessage(c, next);
    }
    if (shortFrame) {
        // The next bytes bypass the stream's queue, so the queue is pumped first to keep the
        // order. The length 1 they announce is less than the two length bytes themselves.
        c.stream->Pump();
        const uint8_t broken[] = {1, 0, 0, 0};
        c.socket->SendAll(broken, sizeof broken);
    }
}

void LoginServer::ReleaseInit()
{
    for (const auto& c : m_clients)
        if (!c->closed && !c->initSent)
            SendInit(*c);
}

void LoginServer::SendBytes(const std::vector<uint8_t>& record)
{
    for (const auto& c : m_clients)
        if (!c->closed)
            c->stream->Enqueue(record.data(), uint32_t(record.size()));
}

// Queues a message on the client's stream, or, if badCheckWord is set, builds one faulty frame by
// hand and clears the switch, so that later messages are normal again.
void LoginServer::SendMessage(Client& c, msgMessage& message)
{
    msgBuffer bytes;
    message.Serialize(bytes);
    if (!badCheckWord) {
        c.stream->Enqueue(bytes.GetReadPointer(0), bytes.GetLength());
        return;
    }
    // The frame a sender with a wrong check word would make.
    badCheckWord = false;
    const uint32_t n = bytes.GetLength();
    // Rounds up to whole 8-byte cipher blocks. A message of 13 bytes is padded to 16; with 2
    // length bytes and 8 for the check block the frame is 26 bytes, and its length field, low byte
    // first, counts all of them.
    const uint32_t padded = (n + 7) & ~7u;
    std::vector<uint8_t> frame(2 + padded + 8, 0);
    frame[0] = uint8_t(frame.size());
    frame[1] = uint8_t(frame.size() >> 8);
    memcpy(frame.data() + 2, bytes.GetReadPointer(0), n);
    frame[2 + padded] = 0x5A;  // the XOR of the words is something else
    m_blowfish.Encipher(frame.data() + 2, padded + 8);
    // Sends what the stream has queued before this frame is written past it, straight to the
    // socket.
    c.stream->Pump();
    c.socket->SendAll(frame.data(), uint32_t(frame.size()));
}

// With freshTickets the account must be set too: before a login the client's ticket is still two
// zeros, and a request carrying zeros would otherwise match.
bool LoginServer::TicketMatches(const Client& c, uint32_t word1, uint32_t word2) const
{
    if (freshTickets)
        return !c.account.empty() && word1 == c.ticket[0] && word2 == c.ticket[1];
    return word1 == reply.words[0] && word2 == reply.words[1];
}

// Reads the request after the frame's type byte, joins its two fields into one 30-byte block and
// deciphers it. Returns the name, and the password if secret is given. The frame must not be
// empty.
std::string LoginServer::NameOf(const std::vector<uint8_t>& frame, std::string* secret)
{
    stoFileMemory memory(frame.data() + 1, int(frame.size() - 1));
    stoChunkReader reader(&memory, stoChunkBinary, false);
    AuthLoginRequest request;
    request.Read(reader);
    uint8_t block[30];
    memcpy(block, request.name, 14);
    memcpy(block + 14, request.password, 16);
    // DES works on 8-byte blocks, and only three fit in 30 bytes. The last 6 bytes, which are the
    // end of the password field, are used as they came.
    m_des.Decipher(block, 24);
    // A name may fill all 14 bytes without a terminating zero, so the length is bounded by the
    // field.
    const std::string given(reinterpret_cast<const char*>(block), strnlen(reinterpret_cast<const char*>(block), 14));
    if (secret)
        secret->assign(reinterpret_cast<const char*>(block + 14), strnlen(reinterpret_cast<const char*>(block + 14), 16));
    // A plain memset on a buffer about to go out of scope could be optimised away; this call is
    // not.
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(request.password, sizeof request.password);
    return given;
}

bool LoginServer::Known(const std::string& account) const
{
    return accounts ? accounts->Has(account) : !name.empty() && account == name;
}

// An entry stays after its delay has run out, so that the next wrong password continues the
// doubling instead of starting over.
bool LoginServer::Delayed(const std::string& account)
{
    const auto i = m_delays.find(account);
    return i != m_delays.end() && clock() < i->second.untilMs;
}

// Process asks this before Handle to count the costly checks. It must follow the same rule as the
// delayed test in HandleLogin, or the limit for a pass would miscount.
bool LoginServer::NeedsCheck(const std::vector<uint8_t>& frame)
{
    // An unknown name costs a check too: the accounts hash for it as for a
    // known one, so that the time does not tell names apart.
    const std::string given = NameOf(frame, nullptr);
    return !(Known(given) && Delayed(given));
}

// Verifies one login request, updates the account's delay, logs the outcome and sends the answer.
// The answer setting can override the result: with any value but Ok even a right password is not
// let in, and a wrong one is not counted as a refusal.
void LoginServer::HandleLogin(Client& c, const std::vector<uint8_t>& frame)
{
    stoFileMemory memory(frame.data() + 1, int(frame.size() - 1));
    stoChunkReader reader(&memory, stoChunkBinary, false);
    AuthLoginRequest request;
    request.Read(reader);
    // Protects the client from MakeRoom and from the wait for a first request; a refused guess
    // sets it back below.
    c.requested = true;
    ++m_requests;
    if (keepArrivals) {
        const uint8_t* n = reinterpret_cast<const uint8_t*>(request.name);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(request.password);
        std::vector<uint8_t> block(n, n + 14);
        block.insert(block.end(), p, p + 16);
        blocks.push_back(std::move(block));
    }
    OPENSSL_cleanse(request.password, sizeof request.password);
    std::string secret;
    const std::string given = NameOf(frame, &secret);
    if (keepArrivals) {
        names.push_back(given);
        passwords.push_back(secret);
    }
    value32 = request.value32;
    value16 = request.value16;
    bool known = false;
    const char* why = "wrong password";
    const bool delayed = Known(given) && Delayed(given);
    if (delayed) {
        why = "within the delay after a wrong password";
    } else if (accounts) {
        ++m_checks;
        const Accounts::Check check = accounts->Verify(given, secret);
        known = check == Accounts::Check::Accepted;
        if (check == Accounts::Check::UnknownAccount)
            why = "unknown account";
    } else {
        ++m_checks;
        known = !name.empty() && given == name && secret == password;
    }
    if (!secret.empty())
        OPENSSL_cleanse(&secret[0], secret.size());
    // Made-up names never enter m_delays, so it cannot grow past the accounts that exist. Tries
    // made during a delay change nothing, so they do not lengthen it.
    if (Known(given) && !delayed) {
        if (known) {
            m_delays.erase(given);
        } else {
            Delay& d = m_delays[given];
            // The waits are 1, 2, 4, 8 and 16 seconds, then 30, where 32 is cut to kMaxDelayMs.
            // The cap of 16 keeps the shift at 15 or less, so it cannot overflow.
            d.wrong = std::min(d.wrong + 1, 16);
            d.untilMs = clock() + std::min(kFirstDelayMs << (d.wrong - 1), kMaxDelayMs);
        }
    }
    if (known && answer == Answer::Ok)
        Log("logged in as " + Printable(given));
    else
        Log(c, "refused", "refused " + Printable(given) + ": " + (known ? "account barred" : why));
    // A guess refused (the switches' other answers are not guesses).
    if (!known && answer == Answer::Ok) {
        ++c.refusals;
        c.requested = false;  // idle again
    }
    if (answer == Answer::Ok && known) {
        AuthLoginOkMessage ok;
        // The reply is copied, so a fresh ticket put into the message leaves the configured one as
        // it was.
        ok.reply = reply;
        // From here on the client counts as logged in: it is never idle for MakeRoom, and the
        // login wait no longer applies.
        c.account = given;
        if (freshTickets) {
            RAND_bytes(reinterpret_cast<unsigned char*>(c.ticket), int(sizeof c.ticket));
            ok.reply.words[0] = c.ticket[0];
            ok.reply.words[1] = c.ticket[1];
        }
        SendMessage(c, ok);
        if (unsolicited) {
            AuthServerMessage10 m10;
            m10.value1 = 10;
            m10.value2 = 1;
            AuthServerMessage11 m11;
            m11.entries.resize(2);
            m11.entries[1].value4 = 11;
            AuthServerMessage12 m12;
            m12.value3 = 12;
            SendMessage(c, m10);
            SendMessage(c, m11);
            SendMessage(c, m12);
        }
    } else if (answer == Answer::Blocked) {
        AuthBlockedAccountMessage blocked;
        blocked.value = blockedValue;
        SendMessage(c, blocked);
    } else if (answer == Answer::BlockedTexts) {
        AuthBlockedAccountTextMessage texts;
        texts.entries.resize(2);
        texts.entries[0].kind = 1;
        texts.entries[0].value = 30;
        texts.entries[0].text.reset(new wchar_t[7]{L'B', L'a', L'n', L'n', L'e', L'd', 0});
        texts.entries[1].kind = 2;
        // Two characters and the zero; this needs a 32-bit wchar_t, as the second lies outside the
        // 16-bit range.
        texts.entries[1].text.reset(new wchar_t[3]{L'\u00e9', L'\U0001F600', 0});
        SendMessage(c, texts);
    } else if (answer == Answer::Kicked) {
        AuthAccountKickedMessage kicked;
        kicked.reason = kickReason;
        SendMessage(c, kicked);
    } else {
        // A wrong password, an unknown account and a delayed login all get this same message, so
        // the client cannot tell which it was; only the log says.
        AuthLoginFailMessage fail;
        fail.reason = refuseReason;
        SendMessage(c, fail);
    }
    if (c.refusals >= kRefusalsPerConnection) {
        Log(c, "dropped", "dropped a client: " + std::to_string(kRefusalsPerConnection) + " refused logins");
        // Gives the last refusal a chance to go out before the connection is closed.
        c.stream->Pump();
        Close(c);
    }
}

// Answers one frame by its type byte. Empty frames and unknown types are ignored, and the client
// stays connected.
void LoginServer::Handle(Client& c, const std::vector<uint8_t>& frame)
{
    if (frame.empty())
        return;
    stoFileMemory memory(frame.data() + 1, int(frame.size() - 1));
    stoChunkReader reader(&memory, stoChunkBinary, false);
    switch (frame[0]) {
    case AuthLoginRequest::kType: HandleLogin(c, frame); break;
    case AuthServerListRequest::kType: {
        AuthServerListRequest request;
        request.Read(reader);
        ++listRequests;
        listFlag = request.flag;
        if (TicketMatches(c, request.word1, request.word2)) {
            AuthServerListMessage list;
            list.extra = serverListExtra;
            list.servers = servers;
            SendMessage(c, list);
        } else {
            AuthServerFailMessage fail;
            fail.reason = 1;
            SendMessage(c, fail);
        }
        break;
    }
    case AuthSelectServerRequest::kType: {
        AuthSelectServerRequest request;
        request.Read(reader);
        ++selects;
        selectedServer = request.serverId;
        bool known = false;
        for (const AuthServerEntry& e : servers)
            known = known || e.id == request.serverId;
        // These values stand when there is no ticket book: server 1 gives 0xAAAA0001 and 0xBBBB.
        uint32_t value1 = 0xAAAA0000u | request.serverId, value2 = 0xBBBB;
        const bool ticketed = TicketMatches(c, request.word1, request.word2) && known;
        // The order of the tests matters: a game ticket is issued only after the login ticket
        // matched and the server was found in the list.
        if (ticketed && gameTickets && !gameTickets->Issue(c.account, value1, value2)) {
            Log("refused a game ticket to " + Printable(c.account) + ": " +
                std::to_string(TicketBook::kMaxTickets) + " tickets live already");
            AuthPlayFailMessage fail;
            fail.reason = 4;
            SendMessage(c, fail);
        } else if (ticketed) {
            AuthPlayOkMessage ok;
            ok.value1 = value1;
            ok.value2 = value2;
            ok.value3 = request.serverId;
            SendMessage(c, ok);
        } else if (!known) {
            // An unlisted server is reported as such even if the ticket was wrong too; the last
            // branch is left for a wrong ticket with a listed server.
            AuthPlayFailMessage fail;
            fail.reason = 4;
            SendMessage(c, fail);
        } else {
            AuthServerFailMessage fail;
            fail.reason = 2;
            SendMessage(c, fail);
        }
        break;
    }
    case AuthLogoutRequest::kType: {
        AuthLogoutRequest request;
        request.Read(reader);
        ++logouts;
        if (closeAfterLogout) {
            c.stream->Pump();
            Close(c);
        }
        break;
    }
    default:
        break;
    }
}

// Closes at most one client. Clients already closed but not yet removed are not counted as open.
bool LoginServer::MakeRoom(std::uint32_t address)
{
    // The oldest idle connection (not logged in, no login request being
    // answered, past its grace), of the address and of all.
    const std::int64_t now = clock();
    Client* oldestOfAddress = nullptr;
    Client* oldest = nullptr;
    std::size_t idleOfAddress = 0, open = 0;
    for (const auto& c : m_clients) {
        if (c->closed)
            continue;
        ++open;
        if (!c->account.empty() || c->requested || !c->held.empty() || now - c->connectedMs < kIdleGraceMs)
            continue;
        if (!oldest || c->connectedMs < oldest->connectedMs)
            oldest = c.get();
        if (c->address == address) {
            ++idleOfAddress;
            if (!oldestOfAddress || c->connectedMs < oldestOfAddress->connectedMs)
                oldestOfAddress = c.get();
        }
    }
    // The address's own limit comes first and applies even when places are free: with 4 idle
    // clients from one address, a fifth connection replaces the oldest of them. Otherwise the
    // oldest idle client of all goes, and only when 32 are open.
    Client* out = idleOfAddress >= kMaxIdlePerAddress ? oldestOfAddress : open >= kMaxClients ? oldest : nullptr;
    if (out) {
        Log(*out, "dropped", "dropped an idle client for a newer connection");
        Close(*out);
        --open;
    }
    return open < kMaxClients;
}

void LoginServer::Accept()
{
    for (;;) {
        // The listener is non-blocking, so the loop ends with a negative handle as soon as no
        // connection is waiting.
        const int handle = m_listener->Accept(nullptr);
        if (handle < 0)
            return;
        auto socket = std::make_unique<netSocket>(handle);
        sockaddr_in peer{};
        const bool named = socket->GetPeerAddress(peer) == 0;
        // Peers whose address cannot be read share address 0, and with it one idle limit and one
        // log window.
        const std::uint32_t address = named ? ntohl(peer.sin_addr.s_addr) : 0;
        if (!MakeRoom(address)) {
            m_fold.Say(log, clock(), "login: ", "full", address,
                       "refused a connection: " + std::to_string(kMaxClients) + " clients already");
            continue;
        }
        ++accepted;
        socket->SetNonBlocking(true);
        auto c = std::make_unique<Client>();
        c->connectedMs = clock();
        c->address = address;
        Log(*c, "connected", named ? "connected from " + netSocket::FormatAddress(peer) : "connected");
        c->socket = std::move(socket);
        // The stream works on this socket, so the socket is put in place first. It is also
        // declared first in Client, so it outlives the stream on destruction.
        c->stream = std::make_unique<AuthTcpStream>(*c->socket, m_blowfish);
        if (!dropInit && !holdInit)
            SendInit(*c);
        m_clients.push_back(std::move(c));
    }
}

void LoginServer::Process()
{
    int checks = kChecksPerPass;
    // The count holds for the whole loop, because clients are only marked closed in it; adding and
    // removing come after.
    const std::size_t n = m_clients.size();
    // Each pass starts at the next client, so the checks go round.
    for (std::size_t k = 0; k < n; ++k) {
        // m_turn may exceed the list after removals; the modulo brings it back into range.
        Client& c = *m_clients[(m_turn + k) % n];
        if (c.closed)
            continue;
        if (!c.stream->Pump()) {
            Close(c);
            continue;
        }
        // At most one login request of a client a pass; one that needs a
        // check past the pass's checks waits for the next pass.
        std::vector<uint8_t> frame;
        bool login = false;
        while (!c.closed && !login && (!c.held.empty() || c.stream->PopFrame(frame))) {
            // A held request goes before newer frames, so a client's requests are handled in the
            // order they came.
            if (!c.held.empty())
                frame.swap(c.held), c.held.clear();
            login = !frame.empty() && frame[0] == AuthLoginRequest::kType;
            if (login && NeedsCheck(frame)) {
                if (checks == 0) {
                    // The request is kept whole for a later pass, and no more frames of this
                    // client are read until then. The other clients still get their turn.
                    c.held.swap(frame);
                    break;
                }
                --checks;
            }
            Handle(c, frame);
        }
        if (c.closed)
            continue;
        // Sends the answers in the same pass. The queue is measured after this, so only bytes the
        // socket would not take count against the client.
        c.stream->Pump();
        const std::int64_t now = clock();
        if (c.stream->QueuedBytes() > kMaxQueuedBytes) {
            Log(c, "dropped", "dropped " + (c.account.empty() ? std::string("a client") : Printable(c.account)) +
                                  ": not reading");
            Close(c);
        } else if (c.account.empty() && now - c.connectedMs > kLoginWaitMs) {
            Log(c, "dropped", "dropped a client: no login within " + std::to_string(kLoginWaitMs / 1000) + " s");
            Close(c);
        } else if (c.initSent && c.refusals == 0 && !c.requested && c.held.empty() &&
                   now - c.initMs > kFirstRequestWaitMs) {
            Log(c, "dropped",
                "dropped a client: no login request within " + std::to_string(kFirstRequestWaitMs / 1000) + " s");
            Close(c);
        }
    }
    if (n != 0)
        m_turn = (m_turn + 1) % n;
    // After the requests that came, so that a connection whose request is
    // in is never taken for idle.
    if (m_listener)
        Accept();
    for (std::size_t i = 0; i < m_clients.size();)
        if (m_clients[i]->closed)
            m_clients.erase(m_clients.begin() + std::ptrdiff_t(i));
        else
            ++i;
    // Without this, the count of a finished window would wait until another line was logged.
    m_fold.Flush(log, clock());
}

}  // namespace Morvane::server
