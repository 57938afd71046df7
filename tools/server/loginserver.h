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
#include "tools/server/tickets.h"
#include "vorrak/auth/AuthCiphers.h"
#include "vorrak/auth/AuthTcpStream.h"
#include "vorrak/msg/msgMessage.h"
#include "vorrak/net/netSocket.h"

#include <cstdint>
#include <functional>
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
    // Clients at once; more connections are closed at once.
    static constexpr std::size_t kMaxClients = 32;
    // Bytes queued for a client that does not read, past which it is dropped.
    static constexpr std::uint32_t kMaxQueuedBytes = 64 * 1024;
    // Connections the listener holds before they are accepted.
    static constexpr int kBacklog = 64;
    // A connection not logged in by then is dropped, so that clients that
    // stall cannot hold every place.
    static constexpr std::int64_t kLoginWaitMs = 60 * 1000;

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
        bool closed = false;
    };

    void Log(const std::string& line) const;
    // Control and other bytes a terminal would act on, as '?'.
    static std::string Printable(const std::string& text);
    void Accept();
    void Close(Client& c);
    void SendInit(Client& c);
    void SendMessage(Client& c, msgMessage& message);
    void Handle(Client& c, const std::vector<uint8_t>& frame);
    bool TicketMatches(const Client& c, uint32_t word1, uint32_t word2) const;

    sockaddr_in m_address{};
    std::unique_ptr<netSocket> m_listener;
    std::vector<std::unique_ptr<Client>> m_clients;
    AuthBlowfishCipher m_blowfish;
    AuthDesCipher m_des;
    int m_listenError = 0;
};

}  // namespace Morvane::server
