#pragma once
// The tests' voice server: the local server's voice service on the loopback
// address, pumped by the test on its own thread beside the clients, with its
// fault switches and the record of what each member sent.
#include "support/vorrak_login_server.h"
#include "tools/server/voiceserver.h"
