#pragma once
// The game service's connection pieces built from the client's own classes:
// byte helpers, a stream listener, the fixed key-exchange group the server
// offers, and the equipment (encryptor and key exchanger) of an encryption
// type.
#include "shared/mv/net/encryptor.h"
#include "shared/mv/net/keyexchanger.h"
#include "shared/mv/net/netsocket.h"
#include "shared/mv/net/tcpconnection.h"
#include "shared/mv/serialize/databuffer.h"

#include <cstdint>
#include <vector>

namespace Morvane::server {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const Morvane::DataBuffer& b);
Morvane::DataBuffer BufferOf(const Bytes& bytes);
void PutLE32(Bytes& out, std::uint32_t v);

// A stream listener on an IPv4 address (host order; port 0: the system's
// choice), with room for backlog connections not yet accepted; ok is false
// when the socket cannot be made or bound.
class Listener {
public:
    explicit Listener(std::uint32_t host = 0x7F000001, std::uint16_t port = 0, int backlog = 4);
    // The next connection, waiting up to kAcceptWaitMs; -1 when none came.
    int AcceptOne();

    static constexpr std::int32_t kAcceptWaitMs = 2000;
    Morvane::NetSocket socket;
    Morvane::SocketAddress address;
    bool ok = false;
    int error = 0;  // errno of the failed step when not ok
};

// The group the server offers: a fixed 512-bit safe prime (p and (p-1)/2
// both prime), the smallest group the client takes, with generator 2. One
// group for every connection keeps the client's prime test to one run per
// process.
const Bytes& FixedGroupPrime();

// Gives a connection the encryptor and key exchanger of an encryption type:
// 0 pass-through with the null exchange, 1 16-round Blowfish with
// Diffie-Hellman, 2 the lite kind with Diffie-Hellman. The server side gets
// its group set and may offer any group; the client side takes groups from
// clientFloor bits. False when the server side refuses the group.
bool Equip(Morvane::BaseConnection& c, int type, bool server, const Bytes& prime,
           std::uint32_t clientFloor = Morvane::DHKeyExchanger::kMinPrimeBits);

}  // namespace Morvane::server
