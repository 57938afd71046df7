#pragma once
// The IPv4 socket address of the game connection: the 16 bytes of the
// Windows Sockets address (family 2, port and address in network byte order,
// 8 zero bytes), kept apart from the socket declarations so that message
// code can carry one without them.
#include <cstdint>
#include <string>

namespace Morvane {

class Serializer;

struct SocketAddress {
    std::uint16_t family = 0;
    std::uint16_t port = 0;     // network byte order
    std::uint32_t address = 0;  // network byte order
    std::uint8_t zero[8] = {};

    // From a host-order address and port.
    static SocketAddress Make(std::uint32_t hostAddress, std::uint16_t hostPort);
    std::uint32_t HostAddress() const;
    std::uint16_t HostPort() const;
    bool operator==(const SocketAddress& other) const;
};
static_assert(sizeof(SocketAddress) == 16);

// Three integers in the serializer: the address field read as a little-endian
// number, the host-order port as a signed integer, the family (2).
bool WriteSocketAddress(const SocketAddress& address, Serializer& serializer);
bool ReadSocketAddress(Serializer& serializer, SocketAddress& address);

// "%d.%d.%d.%d:%d" with the port, "%d.%d.%d.%d" without.
std::string FormatSocketAddress(const SocketAddress& address, bool withPort);

}  // namespace Morvane
