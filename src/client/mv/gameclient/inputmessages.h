#pragma once
// The game window's messages that the UI's input takes after the engine's
// own handling: the client-area set-cursor message re-applies the top UI
// cursor, and the input-language and input-method messages become
// input-method keyboard events for the input system.
#include "compat/win32/wintypes.h"

namespace Morvane {

// True when the message was handled (*result is then 0).
bool HandleUIInputMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

}  // namespace Morvane
