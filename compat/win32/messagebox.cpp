/*
 * Answers Windows message box calls through an installed handler, an SDL box or a line on stderr.
 * The narrow and wide entry points meet in Show, which fills a request, works out the default
 * answer and passes it to the handler if one is set. Otherwise BuiltInHandler tries the display
 * unless the process is headless, and falls back to printing the box and returning its default
 * button. The handler and its user pointer are shared between threads under one mutex.
 */
#include "compat/win32/messagebox.h"

#include "compat/win32/textconv.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Guards the two fields below as a pair, so a handler is never combined with another one's user
// pointer.
std::mutex g_handlerMutex;
MessageBoxHandler g_handler = nullptr;
void* g_handlerUser = nullptr;

const char* AnswerName(int id)
{
    switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    case IDTRYAGAIN: return "Try Again";
    case IDCONTINUE: return "Continue";
    default: return "?";
    }
}

// Never blocks for input: the box is logged to stderr and its default button is the answer, so
// unattended runs carry on.
int PrintAndAnswer(const MessageBoxRequest& box)
{
    int buttons[3];
    int count = mvcompat::MessageBoxButtons(box.type, buttons);
    std::string line = "[message box] ";
    line += box.caption;
    line += ": ";
    line += box.text;
    line += "\n[message box] buttons:";
    for (int i = 0; i < count; ++i) {
        line += ' ';
        line += AnswerName(buttons[i]);
    }
    line += "; answered ";
    line += AnswerName(box.defaultAnswer);
    line += " (default, no user)\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return box.defaultAnswer;
}

// A real box on the user's display; 0 when none could be shown.
int ShowOnDisplay(const MessageBoxRequest& box)
{
    int answers[3];
    int count = mvcompat::MessageBoxButtons(box.type, answers);
    bool hasCancel = false;
    // Three slots are enough because MessageBoxButtons never returns more than three; only the
    // first count entries are filled.
    SDL_MessageBoxButtonData buttons[3];
    for (int i = 0; i < count; ++i) {
        buttons[i].flags = 0;
        if (answers[i] == box.defaultAnswer)
            buttons[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (answers[i] == IDCANCEL) {
            buttons[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
            hasCancel = true;
        }
        // The button id is the Windows answer itself, so SDL's result needs no mapping back.
        buttons[i].buttonid = answers[i];
        buttons[i].text = AnswerName(answers[i]);
    }
    SDL_MessageBoxData data{};
    switch (box.type & MB_ICONMASK) {
    case MB_ICONHAND: data.flags = SDL_MESSAGEBOX_ERROR; break;
    case MB_ICONEXCLAMATION: data.flags = SDL_MESSAGEBOX_WARNING; break;
    case MB_ICONQUESTION:
    case MB_ICONASTERISK: data.flags = SDL_MESSAGEBOX_INFORMATION; break;
    default: data.flags = 0; break;
    }
    data.title = box.caption;
    data.message = box.text;
    data.numbuttons = count;
    data.buttons = buttons;
    int chosen = 0;
    if (SDL_ShowMessageBox(&data, &chosen) != 0)
        return 0;
    // SDL reports -1 when the box was closed without a button being pressed.
    if (chosen < 0) {
        // Closing the box counts as Cancel where there is one; a lone OK box
        // closes with OK.
        if (hasCancel)
            return IDCANCEL;
        return count == 1 ? answers[0] : box.defaultAnswer;
    }
    return chosen;
}

int BuiltInHandler(const MessageBoxRequest& box)
{
    // A box that cannot be shown gives 0, which is no valid answer, and so falls through to the
    // printed form.
    if (!mvcompat::IsHeadless()) {
        int answer = ShowOnDisplay(box);
        if (answer != 0)
            return answer;
    }
    return PrintAndAnswer(box);
}

int Show(HWND owner, const char* text, const char* caption, UINT type)
{
    MessageBoxRequest box{};
    box.owner = owner;
    box.text = text ? text : "";
    box.caption = caption ? caption : "Error";
    box.type = type;
    box.defaultAnswer = mvcompat::MessageBoxDefaultAnswer(type);
    if (box.defaultAnswer == 0)
        return 0;  // unknown button set: the box fails

    MessageBoxHandler handler;
    void* user;
    {
        // The pair is copied under the lock and called after its release, so a handler can open
        // another box or replace itself without deadlock. A call may therefore still be running
        // after its handler was replaced, and the user data must outlive it.
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        handler = g_handler;
        user = g_handlerUser;
    }
    if (handler)
        return handler(box, user);
    return BuiltInHandler(box);
}

}  // namespace

namespace mvcompat {

// Writes the answers in display order and returns how many there are. Entries past the count are
// left untouched, and an unknown button set returns 0.
int MessageBoxButtons(UINT type, int out[3])
{
    switch (type & MB_TYPEMASK) {
    case MB_OK: out[0] = IDOK; return 1;
    case MB_OKCANCEL: out[0] = IDOK; out[1] = IDCANCEL; return 2;
    case MB_ABORTRETRYIGNORE: out[0] = IDABORT; out[1] = IDRETRY; out[2] = IDIGNORE; return 3;
    case MB_YESNOCANCEL: out[0] = IDYES; out[1] = IDNO; out[2] = IDCANCEL; return 3;
    case MB_YESNO: out[0] = IDYES; out[1] = IDNO; return 2;
    case MB_RETRYCANCEL: out[0] = IDRETRY; out[1] = IDCANCEL; return 2;
    case MB_CANCELTRYCONTINUE: out[0] = IDCANCEL; out[1] = IDTRYAGAIN; out[2] = IDCONTINUE; return 3;
    default: return 0;
    }
}

int MessageBoxDefaultAnswer(UINT type)
{
    int buttons[3];
    int count = MessageBoxButtons(type, buttons);
    if (count == 0)
        return 0;
    // The default-button bits hold a zero-based index: MB_DEFBUTTON2 is 0x100, which gives 1, so
    // MB_YESNO defaults to No. An index past the last button, such as the third of two, falls back
    // to the first.
    unsigned index = (type & MB_DEFMASK) >> 8;
    return index < static_cast<unsigned>(count) ? buttons[index] : buttons[0];
}

// MV_HEADLESS counts only when it is exactly "1"; any other value leaves the decision to the
// checks below.
bool IsHeadless()
{
    const char* headless = std::getenv("MV_HEADLESS");
    if (headless && std::strcmp(headless, "1") == 0)
        return true;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0))
        return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return !(x && *x) && !(wayland && *wayland);
}

}  // namespace mvcompat

// A null handler brings back the built-in one. Only the previous handler is returned, not its user
// pointer, so a caller that wants to restore it must have kept that itself.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler, void* user)
{
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    MessageBoxHandler previous = g_handler;
    g_handler = handler;
    g_handlerUser = user;
    return previous;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    return Show(owner, text, caption, type);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    std::string narrowText = mvcompat::Utf8FromWide(text);
    // The default caption is chosen here because c_str() is never null, so the fallback in Show
    // could not apply. Both strings live until Show returns, as the request only points into them.
    std::string narrowCaption = mvcompat::Utf8FromWide(caption ? caption : L"Error");
    return Show(owner, narrowText.c_str(), narrowCaption.c_str(), type);
}

// The language argument is ignored.
int MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD)
{
    return MessageBoxA(owner, text, caption, type);
}

int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD)
{
    return MessageBoxW(owner, text, caption, type);
}
