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

// A login and a game port for a whole server: the game port's second
// neighbour, where the server and the client's scripts put the voice service
// unless told otherwise, is free for streams and datagrams too. Another test's
// child can take an ephemeral port next to ours at any time, so a voice
// service that then cannot listen is a race these probes shrink, not close.
inline std::pair<std::uint16_t, std::uint16_t> ServerPorts()
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        sockaddr_in a{}, b{}, stream{}, datagram{};
        std::unique_ptr<netSocket> login = Morvane::server::Listen(1, a);
        std::unique_ptr<netSocket> game = Morvane::server::Listen(1, b);
        if (!login || !game)
            return {0, 0};
        const std::uint16_t gamePort = ntohs(b.sin_port);
        if (gamePort > 65533)
            continue;
        const std::uint16_t voicePort = std::uint16_t(gamePort + 2);
        if (voicePort == ntohs(a.sin_port))
            continue;
        if (Morvane::server::Listen(1, stream, INADDR_LOOPBACK, voicePort) &&
            Morvane::server::Listen(2, datagram, INADDR_LOOPBACK, voicePort))
            return {ntohs(a.sin_port), gamePort};
    }
    return {0, 0};
}

}  // namespace mvtest
