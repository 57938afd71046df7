/*
 * Routes window messages into the UI: a set-cursor message goes to the UI cursor, and input-method
 * messages are repacked as keyboard events and posted to the input system. Anything else returns
 * false, with the result left untouched.
 */
#include "client/mv/gameclient/inputmessages.h"

#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/inputsystem.h"
#include "client/mv/ui/input/uicursor.h"
#include "compat/win32/winuser.h"

namespace Morvane {

namespace {

bool IsInputMethodMessage(UINT message)
{
    // The two range tests rely on the numeric order of the Windows message constants.
    return message == WM_INPUTLANGCHANGE || (message >= WM_IME_STARTCOMPOSITION && message <= WM_IME_COMPOSITION) ||
           (message >= WM_IME_SETCONTEXT && message <= WM_IME_CHAR) || message == WM_IME_KEYDOWN ||
           message == WM_IME_KEYUP;
}

}  // namespace

bool HandleUIInputMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    UIManager* ui = UIManager::GetInstance();
    if (!ui)
        return false;
    if (message == WM_SETCURSOR) {
        // The low word of lParam is the hit-test code; borders and title bar stay with the caller.
        if (LOWORD(lParam) != HTCLIENT || !ui->GetCursor())
            return false;
        ui->GetCursor()->ApplyCursor();
        if (result)
            *result = 0;
        return true;
    }
    if (!IsInputMethodMessage(message))
        return false;
    if (InputSystem* input = ui->GetInputSystem()) {
        auto* event = new KeyboardEvent;
        // The message number travels as the sub-code and its raw parameters as key code and
        // modifiers, since eKeyIME alone does not tell the messages apart.
        event->EventSubCode = message;
        event->Phase = UIEvent::ePhaseOn;
        event->KeyCode = static_cast<std::int32_t>(wParam);
        event->Modifiers = static_cast<std::uint32_t>(lParam);
        event->EventCode = KeyboardEvent::eKeyIME;
        input->PostKeyboardEvent(event);
    }
    // Reached even without an input system: the message still counts as handled, though no event
    // is posted.
    if (result)
        *result = 0;
    return true;
}

}  // namespace Morvane
