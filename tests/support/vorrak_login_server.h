#pragma once
// A login server on the loopback address built from the client's own
// classes, pumped by the test on its own thread: it sends the init message
// in clear, then Blowfish frames; reads the login request and deciphers its
// block; answers as configured, with switches for the faults a client must
// survive.
#include "support/vorrak_sockets.h"
#include "vorrak/auth/AuthCiphers.h"
#include "vorrak/auth/AuthTcpStream.h"
#include "vorrak/msg/msgMessage.h"
#include "vorrak/net/netSocket.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vortest {

// A listening socket on 127.0.0.1 with a port of the system's choosing.
std::unique_ptr<netSocket> Listen(int type, sockaddr_in& address);
// Two ends of one loopback TCP connection, both non-blocking.
bool ConnectedPair(std::unique_ptr<netSocket>& a, std::unique_ptr<netSocket>& b);
// A loopback address nobody listens on.
sockaddr_in ClosedPort();

extern const char kTestDesText[];
extern const char kTestBlowfishKey[];  // 20 characters

class LoopbackLoginServer {
public:
    enum class Answer { Ok, Refused, Blocked, BlockedTexts, Kicked };

    LoopbackLoginServer();
    ~LoopbackLoginServer();

    sockaddr_in Address() const { return m_address; }
    // Accepts, sends and answers what is due; never blocks.
    void Process();
    // Sends the init message that holdInit kept back.
    void ReleaseInit();
    void CloseClient();
    bool HasClient() const { return m_client != nullptr; }
    // A record of the test's own bytes (type byte first, any length), in a
    // frame enciphered as the stream does.
    void SendBytes(const std::vector<uint8_t>& record);

    // The account the server knows.
    std::string name = "wanderer";
    std::string password = "0123456789abcdef";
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
    void SendInit();
    void SendMessage(msgMessage& message);
    void Handle(const std::vector<uint8_t>& frame);
    bool TicketMatches(uint32_t word1, uint32_t word2) const;

    sockaddr_in m_address{};
    std::unique_ptr<netSocket> m_listener;
    std::unique_ptr<netSocket> m_client;
    std::unique_ptr<AuthTcpStream> m_stream;
    AuthBlowfishCipher m_blowfish;
    AuthDesCipher m_des;
    bool m_initSent = false;
};

}  // namespace vortest
