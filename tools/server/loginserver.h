#pragma once
// The login service built from the client's own classes: it takes up to
// kMaxClients clients at once, each with its own stream and state; to each
// it sends the init message in clear, then Blowfish frames; reads the login
// request and deciphers its block; answers as configured. A client that
// goes, stops reading or sends what no client sends loses only its own
// connection. The owner pumps it (Process never blocks) on one thread. The
// switches below make the faults a client must survive; a plain server
// leaves them off; they act on every client.
#include "compat/winsock/winsock.h"
#include "tools/server/accounts.h"
#include "tools/server/logfold.h"
#include "tools/server/tickets.h"
#include "vorrak/auth/AuthCiphers.h"
#include "vorrak/auth/AuthTcpStream.h"
#include "vorrak/msg/msgMessage.h"
#include "vorrak/net/netSocket.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Morvane::server {

// A listening socket (type 1 stream, 2 datagram) on the given IPv4 address
// and port (host order; port 0: the system's choice), non-blocking; the
// bound address in address. Null when the socket cannot be made or bound.
std::unique_ptr<netSocket> Listen(int type, sockaddr_in& address, uint32_t host = INADDR_LOOPBACK, uint16_t port = 0,
                                  int backlog = 8);

class LoginServer {
public:
    // Clients at once. A connection past it takes the place of the oldest
    // idle one; with none idle, it is closed at once. Idle: not logged in,
    // no login request being answered, connected kIdleGraceMs ago or more
    // (the client sends its request at once; connections that came together
    // do not push each other out).
    static constexpr std::size_t kMaxClients = 32;
    static constexpr std::int64_t kIdleGraceMs = 2000;
    // Idle connections from one source address; a new one from it past this
    // takes the place of the address's oldest, so that one host cannot hold
    // the places the others log in through.
    static constexpr std::size_t kMaxIdlePerAddress = 4;
    // Bytes queued for a client that does not read, past which it is dropped.
    static constexpr std::uint32_t kMaxQueuedBytes = 64 * 1024;
    // Connections the listener holds before they are accepted.
    static constexpr int kBacklog = 64;
    // A connection not logged in by then is dropped, so that clients that
    // stall cannot hold every place.
    static constexpr std::int64_t kLoginWaitMs = 60 * 1000;
    // The client sends its login request as soon as the init message comes:
    // a connection that has sent none by then is dropped.
    static constexpr std::int64_t kFirstRequestWaitMs = 10 * 1000;
    // Password checks (each a PBKDF2 of the account's rounds) in one pass
    // over every client, and login requests of one client in a pass: the
    // other clients and the services pumped on the same thread wait for no
    // more than that.
    static constexpr int kChecksPerPass = 1;
    // Refused guesses (a wrong password, an unknown name) after which a
    // connection is closed.
    static constexpr int kRefusalsPerConnection = 3;
    // After a wrong password an account's logins are refused unchecked,
    // with the ordinary refusal, for a delay that doubles with each wrong
    // password from kFirstDelayMs to kMaxDelayMs; a good login clears it.
    static constexpr std::int64_t kFirstDelayMs = 1000;
    static constexpr std::int64_t kMaxDelayMs = 30 * 1000;

    enum class Answer { Ok, Refused, Blocked, BlockedTexts, Kicked };

    // The keys are the texts of the client's login configuration; the
    // listener's IPv4 address and port in host order (port 0: the system's
    // choice).
    LoginServer(const std::string& desText, const std::string& blowfishKey, uint32_t host = INADDR_LOOPBACK,
                uint16_t port = 0);
    ~LoginServer();

    sockaddr_in Address() const { return m_address; }
    bool Listening() const { return m_listener != nullptr; }
    // errno of the failed step when not listening.
    int ListenError() const { return m_listenError; }
    // Accepts, sends and answers what is due; never blocks.
    void Process();
    // Sends the init message that holdInit kept back.
    void ReleaseInit();
    // Closes every client.
    void CloseClient();
    bool HasClient() const { return !m_clients.empty(); }
    std::size_t Clients() const { return m_clients.size(); }
    // Password checks made and login requests answered so far.
    std::uint64_t Checks() const { return m_checks; }
    std::uint64_t Requests() const { return m_requests; }
    // A record of the caller's own bytes (type byte first, any length), in a
    // frame enciphered as the stream does, to every client.
    void SendBytes(const std::vector<uint8_t>& record);

    // The accounts the server knows; without them, the one account below
    // (none until the owner names one).
    const Accounts* accounts = nullptr;
    std::string name;
    std::string password;
    // One line per connection event ("login: ..."); never a password.
    std::function<void(const std::string&)> log;
    // Milliseconds, for the login wait.
    TicketBook::Clock clock = TicketBook::SteadyMilliseconds;
    // Each accepted login gets a new random ticket (the reply's first two
    // words), which the later requests of that connection must carry.
    bool freshTickets = false;
    // With a book, play accepted carries a fresh game ticket from it (its
    // two values), issued to the account of the connection.
    TicketBook* gameTickets = nullptr;
    // Keeps what arrived (below), passwords included: for tests only.
    bool keepArrivals = false;
    Answer answer = Answer::Ok;
    uint8_t refuseReason = 3;
    uint32_t blockedValue = 0xB10C;
    uint8_t kickReason = 6;
    uint32_t initWords[2] = {0x01020304, 0x0A0B0C0D};
    AuthLoginReply reply;
    uint8_t serverListExtra = 0x42;
    std::vector<AuthServerEntry> servers;

    // Fault switches.
    bool dropInit = false;
    bool holdInit = false;
    bool badCheckWord = false;   // the next answer carries a wrong check word
    bool shortFrame = false;     // after the init message, a frame of length 1
    bool frameAfterInit = false; // message 10 in the same write as the init message
    bool unsolicited = false;    // messages 10, 11 and 12 after a good login
    bool closeAfterLogout = false;

    // What arrived.
    std::vector<std::string> names, passwords;
    std::vector<std::vector<uint8_t>> blocks;  // the 30 bytes as they came
    uint32_t value32 = 0;
    uint16_t value16 = 0;
    int listRequests = 0, selects = 0, logouts = 0;
    uint8_t listFlag = 0, selectedServer = 0;
    int accepted = 0;

private:
    struct Client {
        std::unique_ptr<netSocket> socket;
        std::unique_ptr<AuthTcpStream> stream;
        bool initSent = false;
        std::string account;  // logged in as, or empty
        uint32_t ticket[2] = {};
        std::int64_t connectedMs = 0;
        std::int64_t initMs = 0;
        std::uint32_t address = 0;  // the source's IPv4 address, host order
        bool requested = false;     // a login request came and was not refused
        int refusals = 0;
        std::vector<uint8_t> held;  // a login request waiting for a check
        bool closed = false;
    };
    struct Delay {
        int wrong = 0;
        std::int64_t untilMs = 0;
    };

    void Log(const std::string& line) const;
    // A connection line, folded per kind and address.
    void Log(const Client& c, const std::string& kind, const std::string& line);
    // Control and other bytes a terminal would act on, as '?'.
    static std::string Printable(const std::string& text);
    void Accept();
    void Close(Client& c);
    void SendInit(Client& c);
    void SendMessage(Client& c, msgMessage& message);
    void Handle(Client& c, const std::vector<uint8_t>& frame);
    void HandleLogin(Client& c, const std::vector<uint8_t>& frame);
    // Whether the login request needs a password check now: all but those
    // of a known account within its delay.
    bool NeedsCheck(const std::vector<uint8_t>& frame);
    std::string NameOf(const std::vector<uint8_t>& frame, std::string* secret);
    bool Known(const std::string& account) const;
    bool Delayed(const std::string& account);
    // Makes room for a connection from the address; false when none can be made.
    bool MakeRoom(std::uint32_t address);
    bool TicketMatches(const Client& c, uint32_t word1, uint32_t word2) const;

    sockaddr_in m_address{};
    std::unique_ptr<netSocket> m_listener;
    std::vector<std::unique_ptr<Client>> m_clients;
    AuthBlowfishCipher m_blowfish;
    AuthDesCipher m_des;
    int m_listenError = 0;
    std::map<std::string, Delay> m_delays;  // of known accounts only
    std::size_t m_turn = 0;                 // the client a pass starts at
    std::uint64_t m_checks = 0, m_requests = 0;
    LogFold m_fold;
};

}  // namespace Morvane::server
