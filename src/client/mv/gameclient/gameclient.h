#pragma once
// The game client: the application instance "InitApp" creates. Only the
// calls the script host makes exist so far; start-up answers that the game
// client is not there yet.
#include "client/mv/gameclient/charconfig.h"
#include "compat/win32/wintypes.h"

namespace Morvane {

class GameClient {
public:
    explicit GameClient(HINSTANCE instance);
    virtual ~GameClient();

    // 0 on success.
    virtual int Initialize();
    virtual int Shutdown();

    HINSTANCE GetInstance() const { return m_instance; }
    // None until the window exists.
    HWND GetMainWindow() const { return m_mainWindow; }
    // The default and current character configurations.
    CharacterConfigs& GetCharacterConfigs() { return m_characterConfigs; }

    GameClient(const GameClient&) = delete;
    GameClient& operator=(const GameClient&) = delete;

private:
    HINSTANCE m_instance;
    HWND m_mainWindow = nullptr;
    CharacterConfigs m_characterConfigs;
};

}  // namespace Morvane
