/*
 * Supplies what the game service's connections have in common: byte conversions, a listening
 * socket, the fixed prime and the choice of cipher. Equip and the datagram peer map the same type
 * numbers to the same ciphers, so a change to one must be made in both.
 */
#include "tools/server/gamenet.h"

#include <cerrno>
#include <string>

namespace Morvane::server {

Bytes BytesOf(const DataBuffer& b) { return Bytes(b.GetData(), b.GetData() + b.GetLength()); }

DataBuffer BufferOf(const Bytes& bytes)
{
    DataBuffer b;
    if (!bytes.empty())
        b.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return b;
}

// Low byte first, whatever the machine's own order: 0x01020304 is appended as 04 03 02 01.
void PutLE32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

Listener::Listener(std::uint32_t host, std::uint16_t port, int backlog)
{
    InitializeSockets();
    // Stops at the first failing step, so errno below belongs to that step.
    ok = socket.Create(NetSocket::STREAM) && socket.Bind(SocketAddress::Make(host, port)) && socket.Listen(backlog);
    error = ok ? 0 : errno;
    if (ok)
        address = socket.GetSockAddress();
}

int Listener::AcceptOne()
{
    // Waits at most kAcceptWaitMs; -1 means that no connection came or the listener never opened.
    if (ok && (WaitForSocket(kAcceptWaitMs, 1, socket.GetHandle()) & 1))
        return socket.Accept(nullptr);
    return -1;
}

const Bytes& FixedGroupPrime()
{
    // Decoded from the hex once, on the first call; later calls return the same object.
    static const Bytes prime = [] {
        const char hex[] = "D6FAB86F071AFF9756E4A71DE2B4E55422173225BB5996D40CC459D97279EE26"
                           "9111B8F7662FAFFBE1BB180A066C577807F027FB1A9919480EF3F26F215A71C7";
        Bytes out;
        for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
            out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
        return out;
    }();
    return prime;
}

bool Equip(BaseConnection& c, int type, bool server, const Bytes& prime, std::uint32_t clientFloor)
{
    const Bytes generator = {2};
    KeyExchanger* x = nullptr;
    Encryptor* e = nullptr;
    if (type == 0) {
        x = new NullKeyExchanger;
        e = new PassThroughEncryptor;
    } else {
        x = new DHKeyExchanger(server ? 0 : clientFloor);
        e = type == 1 ? static_cast<Encryptor*>(new BlowfishEncryptor) : new BlowfishLiteEncryptor;
    }
    bool ok = true;
    // Only the server sets the group here. If that fails the connection still gets both objects,
    // and only the result tells.
    if (server)
        ok = x->SetPrimeAndGenerator(prime.data(), std::uint32_t(prime.size()), generator.data(), 1) == 0;
    c.SetEncryptor(e, true);
    c.SetKeyExchanger(x, true);
    return ok;
}

}  // namespace Morvane::server
