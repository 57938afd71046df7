#include "client/mv/gameclient/gameclient.h"

#include "compat/win32/debugoutput.h"

namespace Morvane {

GameClient::GameClient(HINSTANCE instance) : m_instance(instance) {}

GameClient::~GameClient() = default;

int GameClient::Initialize()
{
    OutputDebugStringA("GameClient::Initialize: the game client's start-up is not there yet\n");
    return -1;
}

int GameClient::Shutdown()
{
    return 0;
}

}  // namespace Morvane
