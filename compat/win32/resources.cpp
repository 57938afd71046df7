/*
 * Serves strings, accelerators, cursors and icons from one in-memory table instead of an
 * executable's resource section. The table is filled with the program's built-in entries on first
 * use, and the Register functions add or replace entries later. Load calls look an id up under the
 * table's lock and return either copied text or a handle that is really an address inside the
 * table. The shape, icon and accelerator functions recognise a handle by comparing it with those
 * addresses.
 */
#include "compat/win32/resources.h"

#include "compat/win32/kernel.h"
#include "compat/win32/textconv.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Cursor {
    mvcompat::CursorShape shape;
};

// Handles point into this object, so it must not move. Accelerator handles are addresses of map
// values, which stay put when other ids are added.
struct Table {
    std::mutex lock;
    std::map<UINT, std::wstring> strings;
    std::map<UINT, std::vector<ACCEL>> accelerators;
    std::map<UINT, mvcompat::CursorShape> cursors;
    std::map<UINT, int> icons;
    Cursor system[7];
    // Only the addresses of these slots are used, as icon handles; their contents are never read.
    int iconObjects[16];
    bool loaded = false;
};

void LoadProgramResources(Table& t);

Table& T()
{
    // Initialised once even when threads race for the first call. The table is never deleted, so
    // handles remain valid during shutdown.
    static Table* table = [] {
        auto* t = new Table;
        // Slot i must hold the shape with enum value i, because SystemCursor indexes by that
        // value. A new shape needs a larger array and a higher bound here.
        for (int i = 0; i < 7; ++i)
            t->system[i].shape = static_cast<mvcompat::CursorShape>(i);
        LoadProgramResources(*t);
        return t;
    }();
    return *table;
}

// The program's own resource script.
void LoadProgramResources(Table& t)
{
    using mvcompat::CursorShape;
    t.strings = {
        {104, L"Initializing Graphics..."},
        {105, L"Initializing Effects ..."},
        {110, L"Initializing UI ..."},
        {111, L"Initializing Audio ..."},
        {112, L"Initializing Client ..."},
        {113, L"Initializing Scripts ..."},
        {115, L"Loading UI..."},
        {116, L"Morvane could not toggle to fullscreen mode.\nPlease set your video options to a valid display mode."},
        {117, L"This machine does not meet the minimum hardware specifications and Morvane may not run.  Look at "
              L"morvane.log for more details.\n\nDo you wish to continue anyway?"},
        {118, L"This application has encountered a runtime error.  Information related to the problem is contained "
              L"in the textbox, below.  Press Copy to place this text in the clipboard."
              L"\n\nPlease report this error through the question feature of our support web site and paste "
              L"this text into your question."},
        {119, L"You must have a minimum of 1GB of system RAM and 256MB of video RAM to run with HIGH quality "
              L"textures.  Setting texture quality to LOW."},
    };
    // Alt+Enter toggles full screen.
    t.accelerators[103] = {{FVIRTKEY | FALT, VK_RETURN, 40001}};
    t.icons[101] = 0;
    t.cursors = {{115, CursorShape::Arrow}, {116, CursorShape::IBeam}, {120, CursorShape::Hand},
                 {122, CursorShape::Hand},  {123, CursorShape::Hand},  {124, CursorShape::Hand}};
}

// Resources are known by number only. A real string pointer becomes 0, which finds nothing unless
// id 0 has been registered.
UINT IdOf(LPCSTR name)
{
    return IS_INTRESOURCE(name) ? static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)) : 0;
}

}  // namespace

namespace mvcompat {

void RegisterStringResource(UINT id, const wchar_t* text)
{
    std::lock_guard<std::mutex> lock(T().lock);
    T().strings[id] = text ? text : L"";
}

void RegisterAcceleratorResource(UINT id, const ACCEL* entries, int count)
{
    // The entries are copied, so the caller's array need not outlive the call; a negative count
    // gives an empty table. Registering an id again refills the same vector, so handles already
    // given out see the new entries.
    std::lock_guard<std::mutex> lock(T().lock);
    T().accelerators[id].assign(entries, entries + std::max(count, 0));
}

void RegisterCursorResource(UINT id, CursorShape shape)
{
    std::lock_guard<std::mutex> lock(T().lock);
    T().cursors[id] = shape;
}

void RegisterIconResource(UINT id)
{
    std::lock_guard<std::mutex> lock(T().lock);
    T().icons[id] = 0;
}

HCURSOR SystemCursor(CursorShape shape)
{
    return reinterpret_cast<HCURSOR>(&T().system[static_cast<int>(shape)]);
}

CursorShape ShapeOfCursor(HCURSOR cursor)
{
    // Compares addresses instead of dereferencing the handle, so an unknown or null one is
    // harmless to look up.
    Table& t = T();
    for (const Cursor& c : t.system)
        if (reinterpret_cast<HCURSOR>(const_cast<Cursor*>(&c)) == cursor)
            return c.shape;
    return CursorShape::Arrow;
}

bool IsIconHandle(HICON icon)
{
    Table& t = T();
    auto* p = reinterpret_cast<int*>(icon);
    return p >= t.iconObjects && p < t.iconObjects + 16;
}

}  // namespace mvcompat

int LoadStringW(HINSTANCE, UINT id, LPWSTR buffer, int size)
{
    Table& t = T();
    std::lock_guard<std::mutex> lock(t.lock);
    auto it = t.strings.find(id);
    if (!buffer)
        return 0;
    if (it == t.strings.end()) {
        if (size > 0)
            buffer[0] = L'\0';
        return 0;
    }
    const std::wstring& s = it->second;
    // The pointer refers to the stored string and must not be written through. It holds only until
    // the same id is registered again.
    if (size == 0) {
        *reinterpret_cast<const wchar_t**>(buffer) = s.c_str();
        return static_cast<int>(s.size());
    }
    // One unit is kept for the terminator. "Loading UI..." with size 5 gives "Load" and returns 4.
    int n = std::min(static_cast<int>(s.size()), size - 1);
    std::wmemcpy(buffer, s.data(), n);
    buffer[n] = L'\0';
    return n;
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    // The text is copied out under the lock and converted after it is released. A missing id
    // leaves it empty, so the buffer receives an empty string and the result is 0.
    std::wstring wide;
    {
        Table& t = T();
        std::lock_guard<std::mutex> lock(t.lock);
        auto it = t.strings.find(id);
        if (it != t.strings.end())
            wide = it->second;
    }
    // Length and limit count bytes of the converted text, which can exceed the number of wide
    // characters.
    std::string s = mvcompat::Utf8FromWide(wide.c_str());
    int n = std::min(static_cast<int>(s.size()), size - 1);
    std::memcpy(buffer, s.data(), n);
    buffer[n] = '\0';
    return n;
}

HACCEL LoadAcceleratorsA(HINSTANCE, LPCSTR name)
{
    Table& t = T();
    std::lock_guard<std::mutex> lock(t.lock);
    auto it = t.accelerators.find(IdOf(name));
    return it == t.accelerators.end() ? nullptr : reinterpret_cast<HACCEL>(&it->second);
}

int TranslateAcceleratorA(HWND hwnd, HACCEL table, const MSG* msg)
{
    if (!hwnd || !table || !msg)
        return 0;
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)
        return 0;
    std::vector<ACCEL> entries;
    {
        Table& t = T();
        std::lock_guard<std::mutex> lock(t.lock);
        bool known = false;
        // The handle is dereferenced only after it matches the address of a registered table;
        // other values are treated as no match.
        for (auto& [id, list] : t.accelerators)
            known = known || reinterpret_cast<HACCEL>(&list) == table;
        if (!known)
            return 0;
        // A copy lets the lock go before SendMessageA runs the window procedure, which may load
        // resources and would otherwise deadlock.
        entries = *reinterpret_cast<std::vector<ACCEL>*>(table);
    }
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    // Bit 29 of a key message's lParam is set when Alt was down for that keystroke. The key state
    // is consulted as well, so either source is enough.
    const bool alt = (msg->lParam & (1 << 29)) != 0 || GetKeyState(VK_MENU) < 0;
    for (const ACCEL& a : entries) {
        if (!(a.fVirt & FVIRTKEY) || a.key != msg->wParam)
            continue;
        // Modifiers must match exactly, not merely include those listed: the built-in Alt+Enter
        // entry ignores Ctrl+Alt+Enter.
        if (((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FCONTROL) != 0) != ctrl ||
            ((a.fVirt & FALT) != 0) != alt)
            continue;
        // The 1 in the high word marks the command as coming from an accelerator. The first
        // matching entry wins.
        SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int, int, UINT flags)
{
    if (type == IMAGE_CURSOR)
        return LoadCursorA(instance, name);
    if (type == IMAGE_ICON)
        return LoadIconA(instance, name);
    return nullptr;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name)
{
    using mvcompat::CursorShape;
    UINT id = IdOf(name);
    // A null instance asks for a standard system cursor by its Windows id; otherwise the id is
    // looked up among the program's own cursors.
    if (!instance) {
        switch (id) {
        case 32512: return mvcompat::SystemCursor(CursorShape::Arrow);
        case 32513: return mvcompat::SystemCursor(CursorShape::IBeam);
        case 32514: return mvcompat::SystemCursor(CursorShape::Wait);
        case 32515: return mvcompat::SystemCursor(CursorShape::Cross);
        case 32646: return mvcompat::SystemCursor(CursorShape::SizeAll);
        case 32648: return mvcompat::SystemCursor(CursorShape::No);
        case 32649: return mvcompat::SystemCursor(CursorShape::Hand);
        default: return nullptr;
        }
    }
    Table& t = T();
    CursorShape shape;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        auto it = t.cursors.find(id);
        if (it == t.cursors.end()) {
            SetLastError(1813);  // ERROR_RESOURCE_TYPE_NOT_FOUND
            return nullptr;
        }
        shape = it->second;
    }
    // Program cursors share the system slots, so ids with the same shape return equal handles:
    // 120, 122, 123 and 124 all give the Hand cursor.
    return mvcompat::SystemCursor(shape);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name)
{
    Table& t = T();
    UINT id = IdOf(name);
    std::lock_guard<std::mutex> lock(t.lock);
    // System icons take slots 1 to 7, for example 32513 gives slot 2. Slot 0 is kept for the
    // program's icons, which all share one handle.
    if (!instance)  // system icons: IDI_APPLICATION 32512 .. IDI_WINLOGO 32517
        return id >= 32512 && id <= 32518 ? reinterpret_cast<HICON>(&t.iconObjects[1 + id - 32512]) : nullptr;
    if (!t.icons.count(id))
        return nullptr;
    return reinterpret_cast<HICON>(&t.iconObjects[0]);
}

BOOL DestroyCursor(HCURSOR)
{
    return TRUE;  // shared
}

BOOL DestroyIcon(HICON)
{
    // Icon handles are addresses inside the permanent table, so there is nothing to free and other
    // holders keep a valid handle.
    return TRUE;
}
