#pragma once
// Loopback ports nobody listens on (just now), for the server program and
// the end-to-end tests to start their children on.
#include "tools/server/loginserver.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace mvtest {

inline std::uint16_t FreePort()
{
    sockaddr_in address{};
    std::unique_ptr<netSocket> probe = Morvane::server::Listen(1, address);
    return probe ? ntohs(address.sin_port) : 0;
}

// Two different ports: both probes are held until both ports are known.
inline std::pair<std::uint16_t, std::uint16_t> TwoFreePorts()
{
    sockaddr_in a{}, b{};
    std::unique_ptr<netSocket> first = Morvane::server::Listen(1, a);
    std::unique_ptr<netSocket> second = Morvane::server::Listen(1, b);
    if (!first || !second)
        return {0, 0};
    return {ntohs(a.sin_port), ntohs(b.sin_port)};
}

}  // namespace mvtest
