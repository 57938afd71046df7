#pragma once
// The game server's datagram side for the tests: the server library's.
#include "loopback_peer.h"
#include "tools/server/datagrampeer.h"

namespace Morvane::testnet {

using server::UdpPeer;

}  // namespace Morvane::testnet
