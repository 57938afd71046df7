#pragma once
// The tests' login server: the server library's, on the loopback address,
// keyed with the tests' keys and knowing the tests' account. The test pumps
// it on its own thread and sets its fault switches.
#include "support/vorrak_sockets.h"
#include "tools/server/loginserver.h"

#include <memory>

namespace vortest {

using Morvane::server::Listen;
// Two ends of one loopback TCP connection, both non-blocking.
bool ConnectedPair(std::unique_ptr<netSocket>& a, std::unique_ptr<netSocket>& b);
// A loopback address nobody listens on.
sockaddr_in ClosedPort();

extern const char kTestDesText[];
extern const char kTestBlowfishKey[];  // 20 characters

class LoopbackLoginServer : public Morvane::server::LoginServer {
public:
    LoopbackLoginServer() : LoginServer(kTestDesText, kTestBlowfishKey)
    {
        keepArrivals = true;
        name = "wanderer";
        password = "0123456789abcdef";
    }
};

}  // namespace vortest
