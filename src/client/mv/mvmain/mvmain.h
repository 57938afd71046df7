#pragma once
// The native module "mvmain" through which the boot scripts drive the
// application, and the process-wide state it keeps.
#include "compat/win32/wintypes.h"

#include <string>

typedef struct _object PyObject;

namespace Morvane {

class GameClient;

// The program instance handle, stored by the entry before the modules exist.
void SetProgramInstance(HINSTANCE instance);
HINSTANCE GetProgramInstance();

// The module object (a new reference), not yet entered in sys.modules.
PyObject* CreateMainModule();

// The application side of the module's functions.
void InitApp();
// 1 when the game client started, 0 after the fatal report.
int InitGameClient();
void ShutdownApp();
void PostQuitRequest();
bool IsAppInitialized();
GameClient* GetGameClient();

// The paths the fatal start-up report reads ("morvane.log", "morvane.err"
// unless client.cfg names others).
const std::string& GetLogFilePath();
const std::string& GetErrorFilePath();

}  // namespace Morvane
