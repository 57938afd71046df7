// What a server sends over loopback, taken by the client's connections:
// TCP frames and the key negotiation, or datagrams with their digests and
// the datagram negotiation. Nothing crashes, hangs or allocates past a cap.
#include "fuzz/client_fuzz_support.h"
#include "shared/mv/net/encryptor.h"
#include "shared/mv/net/keyexchanger.h"
#include "shared/mv/net/netsocket.h"
#include "shared/mv/net/tcpconnection.h"
#include "shared/mv/net/udpconnection.h"
#include "shared/mv/serialize/databuffer.h"
#include "fuzz/sanitizer_options.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using namespace Morvane;

struct Peers {
    NetSocket listener;
    NetSocket datagrams;
    Peers()
    {
        InitializeSockets();
        listener.Create(NetSocket::STREAM);
        listener.Bind(SocketAddress::Make(0x7F000001, 0));
        listener.Listen(8);
        datagrams.Create(NetSocket::DATAGRAM);
        datagrams.Bind(SocketAddress::Make(0x7F000001, 0));
        datagrams.SetNonBlocking(true);
    }
};

void Equip(BaseConnection& c, bool diffieHellman)
{
    if (diffieHellman) {
        c.SetKeyExchanger(new DHKeyExchanger, true);
        c.SetEncryptor(new BlowfishLiteEncryptor, true);
    } else {
        c.SetKeyExchanger(new NullKeyExchanger, true);
        c.SetEncryptor(new PassThroughEncryptor, true);
    }
}

// Everything the peer sent is already queued on the client's socket. A
// negotiation takes a few rounds that read nothing new and hand nothing out,
// so rounds stop once twice that many in a row found the socket empty and
// received nothing: later ones would only poll an idle socket.
void Drive(BaseConnection& c)
{
    for (int i = 0, idle = 0; i < 64 && idle < 8; ++i) {
        if (!c.Process() && !c.IsConnected())
            return;
        DataBuffer out;
        int k = 0;
        for (; k < 64 && c.IsConnected() && c.Receive(out); ++k)
            if (out.GetLength() >= TCPConnection::kMaxFrame)
                std::abort();
        const bool readable = WaitForSocket(0, 1, c.GetSocket() ? c.GetSocket()->GetHandle() : -1) == 1;
        idle = readable || k > 0 ? 0 : idle + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietClientReports();
    static Peers peers;
    if (size < 1)
        return 0;
    const bool datagram = data[0] & 1;
    const bool diffieHellman = data[0] & 2;
    const std::uint8_t* rest = data + 1;
    const std::size_t n = size - 1;
    if (!datagram) {
        TCPConnection client;
        Equip(client, diffieHellman);
        if (!client.Open(peers.listener.GetSockAddress()))
            return 0;
        const int accepted = peers.listener.Accept(nullptr);
        if (accepted == -1)
            return 0;
        NetSocket server(accepted);
        server.SendAll(rest, static_cast<std::uint32_t>(n));
        Drive(client);
        return 0;
    }
    UDPOutConnection client;
    Equip(client, diffieHellman);
    if (!client.Open(peers.datagrams.GetSockAddress()))
        return 0;
    SocketAddress from;
    std::uint8_t request[1024];
    std::uint32_t got = 0;
    for (int i = 0; i < 50 && got == 0; ++i) {
        WaitForSocket(1, 1, peers.datagrams.GetHandle());
        peers.datagrams.ReceiveFrom(from, request, sizeof(request), false, got);
    }
    if (got == 0)
        return 0;
    // Datagrams: a 2-byte length, then that many bytes.
    std::size_t at = 0;
    while (at + 2 <= n) {
        const std::size_t length = rest[at] | rest[at + 1] << 8;
        at += 2;
        const std::size_t take = length < n - at ? length : n - at;
        std::uint32_t status = 0;
        peers.datagrams.SendTo(from, rest + at, static_cast<std::uint32_t>(take), status);
        at += take;
    }
    Drive(client);
    // Whatever the client answered is dropped before the next input.
    while (peers.datagrams.ReceiveFrom(from, request, sizeof(request), false, got) && got > 0) {
    }
    return 0;
}
