#include "client/mv/gameclient/gameclient.h"

#include "client/mv/gameclient/catalogpreloader.h"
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
    // The preloaded animations go while the asset manager still runs.
    AnimationPreloader::Instance().ReleaseAll();
    return 0;
}

}  // namespace Morvane
