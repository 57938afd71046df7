// The local server's login service reading what one client sends, after
// the init message: the input's records enciphered into frames as the
// client's stream makes them (every request kind, whole or cut short, in
// any order, after a good login or none), or its bytes as they are. The
// service answers, refuses, closes or ignores; it never crashes, checks no
// more passwords in a pass than its bound, and each input's client is gone
// before the next.
#include "compat/winsock/winsock.h"
#include "fuzz_support.h"
#include "tools/server/loginserver.h"
#include "vorrak/auth/AuthCiphers.h"
#include "vorrak/auth/AuthTcpStream.h"
#include "vorrak/msg/msgBuffer.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Morvane::server::LoginServer;
using Morvane::server::TicketBook;

const char kDes[] = "Fuzz-DES";
const char kBlowfish[] = "Fuzzing20CharKeyText";

struct Service {
    std::int64_t now = 1000000;
    TicketBook book{[this] { return now; }};
    LoginServer server{kDes, kBlowfish};
    AuthBlowfishCipher cipher;
    AuthDesCipher des;
    Service()
    {
        server.name = "wanderer";
        server.password = "0123456789abcdef";
        server.freshTickets = true;
        server.gameTickets = &book;
        server.clock = [this] { return now; };
        cipher.SetKey(reinterpret_cast<const uint8_t*>(kBlowfish), sizeof kBlowfish);
        des.SetKey(kDes);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    static Service* service = new Service;
    if (size < 1 || size > 16384)
        return 0;
    LoginServer& server = service->server;
    if (!server.Listening())
        std::abort();
    auto socket = std::make_unique<netSocket>();
    if (!socket->Create(1) || socket->Connect(server.Address()) != 0)
        return 0;
    // The init message, in clear: its frame's two length bytes and two words.
    AuthInitMessage init;
    msgBuffer initBytes;
    init.Serialize(initBytes);
    const uint32_t initLength = 2 + initBytes.GetLength();
    for (int i = 0; i < 2000 && socket->GetBytesAvailable() < initLength; ++i) {
        server.Process();
        socket->Wait(1, 1);
    }
    std::vector<uint8_t> skipped(initLength);
    if (socket->ReceiveExactly(skipped.data(), initLength) != 0)
        std::abort();
    socket->SetNonBlocking(true);
    AuthTcpStream stream(*socket, service->cipher);
    stream.SetCipher(server.initWords[0]);
    if (data[0] & 2) {
        // The bytes as they are.
        socket->SendAll(data + 1, uint32_t(size - 1));
    } else {
        // Bit 0: a good login first.
        if (data[0] & 1) {
            AuthLoginRequest login;
            uint8_t block[30] = {};
            std::memcpy(block, "wanderer", 8);
            std::memcpy(block + 14, "0123456789abcdef", 16);
            service->des.Encipher(block, 24);
            std::memcpy(login.name, block, 14);
            std::memcpy(login.password, block + 14, 16);
            msgBuffer b;
            login.Serialize(b);
            stream.Enqueue(b.GetReadPointer(0), b.GetLength());
        }
        // Records: a length byte, then the record (its type byte first).
        for (size_t at = 1; at < size;) {
            const size_t n = std::min<size_t>(data[at], size - at - 1);
            stream.Enqueue(data + at + 1, uint32_t(n));
            at += 1 + n;
        }
    }
    for (int i = 0; i < 200 && stream.QueuedBytes() != 0; ++i) {
        if (!stream.Pump())
            break;
        server.Process();
    }
    // A pass a request at most: as many passes as there can be requests.
    for (size_t i = 0; i < size / 2 + 8; ++i) {
        const std::uint64_t checks = server.Checks();
        server.Process();
        if (server.Checks() - checks > std::uint64_t(LoginServer::kChecksPerPass))
            std::abort();
        service->now += 50;
        if (!stream.Pump())
            break;
    }
    stream.Close();
    for (int i = 0; i < 4000 && server.Clients() != 0; ++i) {
        server.Process();
        if (i % 100 == 99)
            service->now += LoginServer::kLoginWaitMs;
    }
    if (server.Clients() != 0)
        std::abort();
    // The next input's account is out of any delay.
    service->now += LoginServer::kMaxDelayMs;
    return 0;
}
