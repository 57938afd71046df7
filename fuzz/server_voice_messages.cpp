// The local server's voice service reading what one member sends: the
// input's records as messages of the member's session (on the control or
// the voice stream, every message kind, whole or cut short, in any order,
// after a login the check takes or none), or as datagrams to the datagram
// port as they are. The service answers, relays, drops or ignores; it never
// crashes, its queues stay within their bound, and each input's member is
// gone before the next.
#include "compat/winsock/winsock.h"
#include "fuzz_support.h"
#include "tools/server/voiceserver.h"
#include "vorrak/msg/chatMessages.h"
#include "vorrak/net/netConnection.h"
#include "vorrak/net/netSession.h"
#include "vorrak/net/netSocket.h"
#include "vorrak/net/netTcpConnection.h"

#include <cstdlib>
#include <memory>

namespace {

using Morvane::server::VoiceServer;

// The one player the check takes.
constexpr uint32_t kPlayer = 7;

struct Service {
    std::int64_t now = 1000000;
    VoiceServer server;
    // A member that listens to what is relayed, logged in as another player.
    std::unique_ptr<netSession> listener;
    Service()
    {
        server.clock = [this] { return now; };
        server.verifyPlayer = [](uint32_t player, uint32_t) { return player == kPlayer || player == kPlayer + 1; };
        listener = Connect();
        if (!listener)
            std::abort();
        msgBuffer login;
        ChatWriteLogin(login, 1.0f, 1, kPlayer + 1, 0, "", 5, 0, "", "");
        listener->Send(login, 0);
        for (int i = 0; i < 200; ++i)
            Pump();
    }
    std::unique_ptr<netSession> Connect()
    {
        auto* c = new netTcpConnection;
        c->SetEncryptor(new netPassThroughEncryptor, true);
        c->SetKeyExchanger(new netNullKeyExchanger, true);
        if (!c->Connect(server.TcpAddress())) {
            delete c;
            return nullptr;
        }
        for (int i = 0; i < 2000 && !c->IsConnected(); ++i) {
            server.Process();
            if (!c->Process())
                break;
        }
        if (!c->IsConnected()) {
            delete c;
            return nullptr;
        }
        return std::make_unique<netSession>(c);
    }
    void Pump()
    {
        server.Process();
        listener->Process();
        msgBuffer m;
        uint8_t stream = 0;
        while (listener->PopReceived(m, stream))
            m = msgBuffer();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    static Service* service = new Service;
    if (size < 1 || size > 16384)
        return 0;
    VoiceServer& server = service->server;
    if (data[0] & 2) {
        // Datagrams as they are: a length byte, then the datagram.
        netSocket s;
        s.Create(2);
        s.Bind(netSocket::MakeAddress(INADDR_LOOPBACK, 0));
        for (size_t at = 1; at < size;) {
            const size_t n = std::min<size_t>(data[at], size - at - 1);
            int32_t status = 0;
            if (n != 0)
                s.SendTo(data + at + 1, uint32_t(n), server.UdpAddress(), status);
            at += 1 + n;
            service->Pump();
        }
    } else {
        std::unique_ptr<netSession> member = service->Connect();
        if (!member)
            std::abort();
        // Bit 0: a login the check takes first.
        if (data[0] & 1) {
            msgBuffer login;
            ChatWriteLogin(login, 1.0f, 1, kPlayer, 0, "", 5, 0, "", "");
            member->Send(login, 0);
        }
        // Records: a length byte, a stream byte (its low bit: the voice
        // stream), then the message.
        for (size_t at = 1; at + 2 <= size;) {
            const size_t n = std::min<size_t>(data[at], size - at - 2);
            const uint8_t stream = data[at + 1] & 1 ? 254 : 0;
            if (n != 0) {
                msgBuffer m;
                m.Write(data + at + 2, uint32_t(n));
                member->Send(m, stream);
            }
            at += 2 + n;
        }
        for (int i = 0; i < 40; ++i) {
            member->Process();
            msgBuffer m;
            uint8_t stream = 0;
            while (member->PopReceived(m, stream))
                m = msgBuffer();
            service->Pump();
            service->now += 25;
        }
        member->Close(true);
    }
    for (int i = 0; i < 4000 && server.Members() > 1; ++i) {
        service->Pump();
        if (i % 100 == 99)
            service->now += VoiceServer::kLoginWaitMs;
    }
    if (server.Members() > 1 || server.QueuedBytes() > VoiceServer::kMaxQueuedBytes)
        std::abort();
    return 0;
}
