/*
 * Runs a modal dialog as one straight pass instead of a message loop. DialogBoxParamA looks up a
 * registered template, creates the window and its controls, lets the procedure initialise them,
 * reads the texts back, shows them in a message box and turns the answer into a WM_COMMAND.
 * EndDialog reaches the running call through g_running, which maps each dialog window to a Running
 * on that call's stack. One mutex guards the templates, the running dialogs and the last record,
 * and it is released before windows are created or the procedure is called.
 */
#include "compat/win32/dialog.h"

#include "compat/win32/messagebox.h"
#include "compat/win32/textconv.h"

#include <mutex>
#include <vector>

namespace {

// The text pointers in controls point into texts, so texts must not change once
// RegisterDialogResource has linked them. className is copied only as a pointer, so the caller's
// string has to outlive the template.
struct Template {
    std::string caption;
    int cx, cy;
    std::vector<mvcompat::DialogControl> controls;
    std::vector<std::string> texts;  // owned copies of the control texts
};

struct Running {
    DLGPROC proc;
    bool ended = false;
    INT_PTR result = 0;
};

std::mutex g_lock;
std::map<UINT, Template> g_templates;
std::map<HWND, Running*> g_running;
mvcompat::DialogRecord g_last;

void LoadProgramDialogs()
{
    // The crash dialog: report text, icon, the runtime-error notice with its
    // link, and OK.
    static const mvcompat::DialogControl crash[] = {
        {1, "Button", "OK", 0x1 /* BS_DEFPUSHBUTTON */, 148, 172, 50, 14},
        {1001, "Edit", "", ES_MULTILINE | ES_READONLY, 7, 59, 333, 107},
        {1003, "Static", "", SS_ICON, 7, 7, 21, 20},
        {1004, "RichEdit20A", "", ES_MULTILINE | ES_READONLY, 38, 7, 288, 44},
    };
    mvcompat::RegisterDialogResource(102, "Morvane", 347, 193, crash, 4);
}

const Template* FindTemplate(UINT id)
{
    static std::once_flag once;
    // Must run before the lock below is taken, since RegisterDialogResource locks the same
    // non-recursive mutex.
    std::call_once(once, [] { LoadProgramDialogs(); });
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_templates.find(id);
    return it == g_templates.end() ? nullptr : &it->second;
}

LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_USER && message < WM_USER + 0x100)
        return 0;  // control-specific requests are accepted and ignored
    if (message == STM_SETICON)
        return 0;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    DLGPROC proc = nullptr;
    {
        // The procedure is only looked up under the lock and called after it, because it may call
        // EndDialog, which takes the same lock. For a window that is not in g_running, proc stays
        // null and is skipped.
        std::lock_guard<std::mutex> lock(g_lock);
        auto it = g_running.find(hwnd);
        if (it != g_running.end())
            proc = it->second->proc;
    }
    if (proc && message != WM_NCCREATE && message != WM_CREATE && proc(hwnd, message, wParam, lParam))
        return TRUE;
    if (message == WM_CLOSE) {
        // Closing a dialog is its Cancel.
        if (proc)
            proc(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void RegisterClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXA wc{sizeof(WNDCLASSEXA)};
        wc.lpfnWndProc = &DialogProc;
        wc.lpszClassName = "#32770";
        RegisterClassExA(&wc);
        wc.lpfnWndProc = &ControlProc;
        for (const char* name : {"Button", "Edit", "Static", "RichEdit20A"}) {
            wc.lpszClassName = name;
            RegisterClassExA(&wc);
        }
    });
}

std::string TextOf(HWND hwnd)
{
    // One extra character leaves room for the terminator, and the resize drops it again: "OK"
    // needs a buffer of 3 and ends with length 2.
    std::string text(static_cast<size_t>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0)) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace

namespace mvcompat {

void RegisterDialogResource(UINT id, const char* caption, int cx, int cy, const DialogControl* controls, int count)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Template t;
    t.caption = caption ? caption : "";
    t.cx = cx;
    t.cy = cy;
    t.texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        t.texts.push_back(controls[i].text ? controls[i].text : "");
        t.controls.push_back(controls[i]);
    }
    g_templates[id] = std::move(t);
    for (size_t i = 0; i < g_templates[id].controls.size(); ++i)
        g_templates[id].controls[i].text = g_templates[id].texts[i].c_str();
}

DialogRecord LastDialog()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_last;
}

}  // namespace mvcompat

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param)
{
    if (!proc || !IS_INTRESOURCE(templateName))
        return -1;
    const UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(templateName));
    const Template* t = FindTemplate(id);
    if (!t)
        return -1;
    RegisterClasses();

    // Dialog units to pixels for an 8-point face at 96 dpi (about 6 x 13
    // pixels per 4 x 8 units); only the recorded sizes depend on it.
    HWND dialog = CreateWindowExA(0, "#32770", t->caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                  CW_USEDEFAULT, CW_USEDEFAULT, t->cx * 3 / 2, t->cy * 13 / 8, owner, nullptr,
                                  instance, nullptr);
    if (!dialog)
        return -1;
    // Lives on this stack frame while g_running points to it, so the entry has to be erased before
    // the function returns.
    Running running{proc};
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_running[dialog] = &running;
    }
    HWND defaultButton = nullptr;
    HWND first = nullptr;
    for (const mvcompat::DialogControl& c : t->controls) {
        // The same unit conversion with integer division: the crash dialog's 50 x 14 button
        // becomes 75 x 22 pixels.
        HWND control = CreateWindowExA(0, c.className, c.text, WS_CHILD | WS_VISIBLE | c.style, c.x * 3 / 2,
                                       c.y * 13 / 8, c.cx * 3 / 2, c.cy * 13 / 8, dialog,
                                       reinterpret_cast<HMENU>(static_cast<uintptr_t>(c.id)), instance, nullptr);
        if (!first)
            first = control;
        if (!defaultButton && std::string(c.className) == "Button")
            defaultButton = control;
    }

    // The procedure can fill in its texts here and may already call EndDialog, so the entry in
    // g_running must exist by now.
    proc(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);

    mvcompat::DialogRecord record;
    record.id = id;
    // Read after WM_INITDIALOG, so the record includes what the procedure set.
    record.caption = TextOf(dialog);
    for (const mvcompat::DialogControl& c : t->controls)
        record.items[c.id] = TextOf(GetDlgItem(dialog, c.id));

    // A procedure that ended the dialog during WM_INITDIALOG gets no message box, but its record
    // is still stored.
    if (!running.ended) {
        // The notices first, then the multi-line report text.
        std::string text;
        for (const mvcompat::DialogControl& c : t->controls) {
            const std::string& s = record.items[c.id];
            // For the crash dialog this leaves out the button, the multi-line Edit (added by the
            // next loop) and any empty text. RichEdit20A is multi-line too, but its first letter
            // is not E, so it counts as a notice.
            if (s.empty() || std::string(c.className) == "Button" || (c.style & ES_MULTILINE && c.className[0] == 'E'))
                continue;
            text += s + "\n\n";
        }
        for (const mvcompat::DialogControl& c : t->controls)
            if (std::string(c.className) == "Edit")
                text += record.items[c.id];
        int answer = MessageBoxA(owner, text.c_str(), record.caption.c_str(), MB_OK | MB_ICONHAND);
        // An answer other than IDOK becomes IDCANCEL. With OK, the crash dialog's button gives id
        // 1; an id of 0 falls back to IDOK below.
        const int button = answer == IDOK ? GetDlgCtrlID(defaultButton) : IDCANCEL;
        proc(dialog, WM_COMMAND, MAKEWPARAM(button ? button : IDOK, BN_CLICKED),
             reinterpret_cast<LPARAM>(defaultButton));
        // A procedure that ignores its buttons must not hold the caller for ever.
        if (!running.ended) {
            running.ended = true;
            running.result = IDOK;
        }
    }
    record.result = running.result;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // Erased before DestroyWindow, so messages sent while the window goes away no longer reach
        // the procedure, and no pointer to running is left behind.
        g_running.erase(dialog);
        g_last = record;
    }
    DestroyWindow(dialog);
    return running.result;
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_running.find(dialog);
    if (it == g_running.end())
        return FALSE;
    // Only notes the result; DialogBoxParamA checks the flag once the procedure has returned. A
    // second call before then overwrites the result.
    it->second->ended = true;
    it->second->result = result;
    return TRUE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? static_cast<UINT>(GetWindowTextA(item, buffer, size)) : 0;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageA(item, message, wParam, lParam) : 0;
}
