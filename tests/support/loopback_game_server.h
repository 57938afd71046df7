#pragma once
// The tests' game server: the server library's, on the loopback address,
// pumped by the test, with the tests' helpers beside it. A message the test
// hands it that cannot be packed fails the test.
#include "shared/mv/net/loopback_peer.h"
#include "shared/mv/net/udp_peer.h"
#include "tools/server/gameserver.h"

#include <gtest/gtest.h>

namespace Morvane::testnet {

class LoopbackGameServer : public server::GameServer {
public:
    explicit LoopbackGameServer(int type = 2, const Bytes& prime = TestGroupPrime()) : GameServer(type, prime)
    {
        EXPECT_TRUE(listener.ok);
    }
    void Send(const Message& m, std::uint8_t channel = 0) { ASSERT_TRUE(GameServer::Send(m, channel)); }
};

}  // namespace Morvane::testnet
