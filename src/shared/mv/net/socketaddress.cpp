/*
 * Converts IPv4 addresses between the stored network byte order and the host-order values used by
 * callers, the serializer and text. The swaps are unconditional and therefore rely on a
 * little-endian host. WriteSocketAddress and ReadSocketAddress must keep the same field order.
 */
#include "shared/mv/net/socketaddress.h"

#include "shared/mv/serialize/serializer.h"

#include <cstdio>
#include <cstring>

namespace Morvane {
namespace {

std::uint16_t Swap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

}  // namespace

SocketAddress SocketAddress::Make(std::uint32_t hostAddress, std::uint16_t hostPort)
{
    SocketAddress a;
    a.family = 2;
    a.port = Swap16(hostPort);
    a.address = __builtin_bswap32(hostAddress);
    return a;
}

std::uint32_t SocketAddress::HostAddress() const { return __builtin_bswap32(address); }
std::uint16_t SocketAddress::HostPort() const { return Swap16(port); }

// Compares all 16 bytes, so the trailing zero bytes count too.
bool SocketAddress::operator==(const SocketAddress& other) const { return std::memcmp(this, &other, sizeof(*this)) == 0; }

bool WriteSocketAddress(const SocketAddress& address, Serializer& serializer)
{
    // The address field as it lies in memory, read little-endian: a.b.c.d is
    // a + b*256 + c*65536 + d*16777216 on the little-endian hosts we build for.
    return serializer.WriteUInt32(address.address) && serializer.WriteInt32(address.HostPort()) &&
           serializer.WriteUInt32(2);
}

bool ReadSocketAddress(Serializer& serializer, SocketAddress& address)
{
    std::uint32_t value = 0, family = 0;
    std::int32_t port = 0;
    if (!serializer.ReadUInt32(value) || !serializer.ReadInt32(port) || !serializer.ReadUInt32(family))
        return false;
    // Assigned only after all three reads succeed, so a failed read leaves the caller's address
    // untouched. The family read is consumed but not used.
    address = SocketAddress{};
    address.family = 2;
    address.address = value;
    address.port = Swap16(static_cast<std::uint16_t>(port));
    return true;
}

std::string FormatSocketAddress(const SocketAddress& address, bool withPort)
{
    const std::uint32_t a = address.HostAddress();
    char text[32];
    if (withPort)
        std::snprintf(text, sizeof(text), "%d.%d.%d.%d:%d", int(a >> 24), int((a >> 16) & 0xFF), int((a >> 8) & 0xFF),
                      int(a & 0xFF), int(address.HostPort()));
    else
        std::snprintf(text, sizeof(text), "%d.%d.%d.%d", int(a >> 24), int((a >> 16) & 0xFF), int((a >> 8) & 0xFF),
                      int(a & 0xFF));
    return text;
}

}  // namespace Morvane
