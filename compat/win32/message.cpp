/*
 * Gives each thread a Windows-style message queue on top of SDL events. Posting stamps a message
 * and appends it to the owning thread's queue under one shared lock. Reading goes through
 * Retrieve, which looks at posted messages first, then the quit flag, windows needing paint and
 * due timers; the last three are made up on demand and never sit in the queue. GetMessageA and
 * WaitMessage alternate Retrieve with short sleeps until something matches. A key-down carries its
 * characters along, and TranslateMessage turns them into character messages once that key has been
 * removed from the queue.
 */
#include "compat/win32/clock.h"
#include "compat/win32/kernel.h"
#include "compat/win32/window_internal.h"

#include <SDL.h>

#include <algorithm>

namespace mvcompat::detail {
namespace {

constexpr UINT kMinimumTimerElapse = 10;  // USER_TIMER_MINIMUM
constexpr DWORD kWaitSliceMs = 10;
UINT_PTR g_nextThreadTimerId = 1;

// A null filter accepts everything, and -1 accepts only messages that have no window.
bool MatchesWindow(HWND messageWindow, HWND filter)
{
    if (!filter)
        return true;
    if (filter == reinterpret_cast<HWND>(-1))
        return messageWindow == nullptr;
    return messageWindow == filter;
}

// Both bounds zero means no filtering; otherwise the range includes both ends.
bool MatchesRange(UINT message, UINT low, UINT high)
{
    if (low == 0 && high == 0)
        return true;
    return message >= low && message <= high;
}

MSG Stamp(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    m.pt = CursorPosition();
    return m;
}

// Drains SDL's whole event queue through HandleSdlEvent before any message is looked up, so input
// that has already arrived is visible to the same Retrieve call. SDL expects events to be pumped
// on its video thread, hence the check in Retrieve.
void PumpSdl()
{
    SDL_PumpEvents();
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
        HandleSdlEvent(e);
    SettleSizeMove(TickMilliseconds());
}

// Takes the next message for the filter; the lock must not be held.
bool Retrieve(MSG* out, HWND filter, UINT low, UINT high, bool remove)
{
    // Pumping comes before the lock is taken: Post, PostKeyDown and PostText take the same
    // non-recursive mutex, so an event handler that posts would deadlock under it.
    const DWORD me = GetCurrentThreadId();
    if (SdlThread() == me)
        PumpSdl();

    std::lock_guard<std::mutex> lock(Lock());
    ThreadQueue& q = QueueOf(me);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!MatchesWindow(it->msg.hwnd, filter) || !MatchesRange(it->msg.message, low, high))
            continue;
        *out = it->msg;
        // Only a key-down that is really removed is remembered for TranslateMessage; peeking at it
        // leaves the previous record alone. The characters are copied out because the queue entry
        // is about to be erased.
        if (remove) {
            if (it->keyDown) {
                q.lastKey = it->msg;
                q.lastKeyChars = it->chars;
                q.lastKeyValid = true;
            }
            q.posted.erase(it);
        }
        q.lastMessageTime = out->time;
        return true;
    }
    // Quit is reported only when no posted message matches, so work queued before or after
    // PostQuitMessage is still handled first. A window filter hides it.
    if (q.quit && (!filter) && MatchesRange(WM_QUIT, low, high)) {
        *out = Stamp(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
        if (remove)
            q.quit = false;
        return true;
    }
    if (MatchesRange(WM_PAINT, low, high)) {
        for (Window* w : WindowsOfThread(me)) {
            if (w->needsPaint && w->visible && MatchesWindow(w->handle, filter)) {
                *out = Stamp(w->handle, WM_PAINT, 0, 0);
                return true;  // stays until the window is validated
            }
        }
    }
    if (MatchesRange(WM_TIMER, low, high)) {
        const uint64_t now = TickMilliseconds();
        for (Timer& t : Timers()) {
            // The unsigned difference is read as signed: due at 1000 and now 990 gives -10, not
            // yet due.
            if (t.thread != me || !MatchesWindow(t.hwnd, filter) || static_cast<int64_t>(now - t.due) < 0)
                continue;
            *out = Stamp(t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
            // The next period counts from now, not from the old due time, so missed ticks merge
            // into one. With a period of 10, due at 100 and fetched at 135, the next falls at 145.
            // A peek without removal leaves the timer due.
            if (remove)
                t.due = now + t.elapse;
            q.lastMessageTime = out->time;
            return true;
        }
    }
    return false;
}

// How long the queue may sleep before a timer falls due.
DWORD WaitBudget(DWORD me)
{
    std::lock_guard<std::mutex> lock(Lock());
    const uint64_t now = TickMilliseconds();
    // The result is at most 10 ms: a timer 4 ms away gives 4, one 250 ms away gives 10, an overdue
    // one 0. The cap matters on the SDL thread, which sleeps inside SDL and is not woken by
    // q.wake, so a message posted from another thread is found on the next round.
    DWORD budget = kWaitSliceMs;
    for (const Timer& t : Timers()) {
        if (t.thread != me)
            continue;
        int64_t left = static_cast<int64_t>(t.due - now);
        budget = std::min<DWORD>(budget, left <= 0 ? 0 : static_cast<DWORD>(left));
    }
    return budget;
}

// May return early or with nothing to read, so callers must loop and try Retrieve again.
void WaitForInput()
{
    const DWORD me = GetCurrentThreadId();
    DWORD budget = WaitBudget(me);
    if (budget == 0)
        return;
    if (SdlThread() == me) {
        SDL_WaitEventTimeout(nullptr, static_cast<int>(budget));
        return;
    }
    // The queue is checked under the lock that posters hold, so a message posted since the last
    // Retrieve is seen here instead of its wake-up being lost.
    std::unique_lock<std::mutex> lock(Lock());
    ThreadQueue& q = QueueOf(me);
    if (q.posted.empty() && !q.quit)
        q.wake.wait_for(lock, std::chrono::milliseconds(budget));
}

// The caller must hold the lock. A window's message goes to the thread that owns the window, a
// message without a window to the calling thread. Returns false, queuing nothing, when the window
// is not found.
bool PostLocked(HWND hwnd, const Posted& p, bool front)
{
    DWORD thread;
    if (hwnd) {
        Window* w = Find(hwnd);
        if (!w)
            return false;
        thread = w->ownerThread;
    } else {
        thread = GetCurrentThreadId();
    }
    ThreadQueue& q = QueueOf(thread);
    if (front)
        q.posted.push_front(p);
    else
        q.posted.push_back(p);
    q.wake.notify_all();
    return true;
}

}  // namespace

bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Posted p;
    p.msg = Stamp(hwnd, message, wParam, lParam);
    std::lock_guard<std::mutex> lock(Lock());
    return PostLocked(hwnd, p, false);
}

void PostKeyDown(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Posted p;
    p.msg = Stamp(hwnd, message, wParam, lParam);
    p.keyDown = true;
    // Control characters come from the key itself; printable ones arrive as
    // SDL text right after and are attached then.
    UINT vk = static_cast<UINT>(wParam);
    // A negative key state means the key is down.
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    const bool alt = GetKeyState(VK_MENU) < 0;
    char16_t c = 0;
    if (vk == VK_BACK)
        c = ctrl ? 0x7F : 0x08;
    else if (vk == VK_TAB && !ctrl)
        c = 0x09;
    else if (vk == VK_RETURN)
        c = ctrl ? 0x0A : 0x0D;
    else if (vk == VK_ESCAPE)
        c = 0x1B;
    else if (ctrl && !alt && vk >= 'A' && vk <= 'Z')
        c = static_cast<char16_t>(vk - 'A' + 1);
    // Marking the characters as attached stops PostText from overwriting them. Ctrl+C, for
    // example, gives 'C' - 'A' + 1 = 3. Ctrl together with Alt is left out of the letter rule, so
    // text from such a combination can still be attached.
    if (c) {
        p.chars.push_back(c);
        p.charsAttached = true;
    }
    std::lock_guard<std::mutex> lock(Lock());
    PostLocked(hwnd, p, false);
}

void PostText(HWND hwnd, const std::u16string& units)
{
    if (units.empty())
        return;
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w)
        return;
    ThreadQueue& q = QueueOf(w->ownerThread);
    // Searches from the newest entry back, since text belongs to the latest key-down of this
    // window. If that key already has its characters, the search stops and the text is posted on
    // its own rather than given to an older key.
    for (auto it = q.posted.rbegin(); it != q.posted.rend(); ++it) {
        if (it->msg.hwnd == hwnd && it->keyDown) {
            if (it->charsAttached)
                break;
            it->chars = units;
            it->charsAttached = true;
            return;
        }
    }
    // No key-down waiting (an input method's result, or the key was read
    // already): the characters arrive on their own.
    for (char16_t u : units) {
        Posted p;
        p.msg = Stamp(hwnd, WM_CHAR, u, 1);
        PostLocked(hwnd, p, false);
    }
}

}  // namespace mvcompat::detail

using namespace mvcompat::detail;

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Deliver(hwnd, message, wParam, lParam);
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Deliver(hwnd, message, wParam, lParam);
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!Post(hwnd, message, wParam, lParam)) {
        SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
        return FALSE;
    }
    return TRUE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PostMessageA(hwnd, message, wParam, lParam);
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    Posted p;
    p.msg.message = message;
    p.msg.wParam = wParam;
    p.msg.lParam = lParam;
    p.msg.time = GetTickCount();
    std::lock_guard<std::mutex> lock(Lock());
    ThreadQueue& q = QueueOf(threadId);
    q.posted.push_back(p);
    q.wake.notify_all();
    return TRUE;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove)
{
    if (!msg)
        return FALSE;
    // Only the PM_REMOVE bit of the flags is looked at.
    return Retrieve(msg, hwnd, filterMin, filterMax, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove)
{
    return PeekMessageA(msg, hwnd, filterMin, filterMax, remove);
}

// Returns -1, not FALSE, for a null record or a dead window, so a loop that only tests for nonzero
// keeps running on an error. The -1 window value is a filter for Retrieve and skips the window
// check.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (!msg)
        return -1;
    if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !IsWindow(hwnd)) {
        SetLastError(1400);
        return -1;
    }
    while (!Retrieve(msg, hwnd, filterMin, filterMax, true))
        WaitForInput();
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    return GetMessageA(msg, hwnd, filterMin, filterMax);
}

// Looks without removing, so the message that ends the wait is still there for the next read.
BOOL WaitMessage()
{
    MSG m;
    while (!Retrieve(&m, nullptr, 0, 0, false))
        WaitForInput();
    return TRUE;
}

BOOL TranslateMessage(const MSG* msg)
{
    if (!msg)
        return FALSE;
    switch (msg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        std::lock_guard<std::mutex> lock(Lock());
        ThreadQueue& q = QueueOf(GetCurrentThreadId());
        // Characters are produced only for the very key-down last removed from this thread's
        // queue. A synthetic or altered message yields none, though the answer is still TRUE.
        if (!q.lastKeyValid || q.lastKey.hwnd != msg->hwnd || q.lastKey.message != msg->message ||
            q.lastKey.wParam != msg->wParam || q.lastKey.lParam != msg->lParam)
            return TRUE;
        // Cleared so that translating the same message twice does not double its characters.
        q.lastKeyValid = false;
        const UINT charMessage = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
        // Placed before anything queued meanwhile, so the characters follow their key.
        for (auto it = q.lastKeyChars.rbegin(); it != q.lastKeyChars.rend(); ++it) {
            Posted p;
            p.msg = *msg;
            p.msg.message = charMessage;
            p.msg.wParam = *it;
            q.posted.push_front(p);
        }
        return TRUE;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
        return TRUE;
    default:
        return FALSE;
    }
}

LRESULT DispatchMessageA(const MSG* msg)
{
    if (!msg)
        return 0;
    // Retrieve puts the timer's callback in lParam; when there is one it is called in place of the
    // window procedure.
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    // Thread messages have no window to go to, so a message loop must handle them before
    // dispatching.
    if (!msg->hwnd)
        return 0;
    return Deliver(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DispatchMessageW(const MSG* msg)
{
    return DispatchMessageA(msg);
}

// Sets a flag instead of queuing an entry, so repeated calls before it is read yield one WM_QUIT
// with the last exit code.
void PostQuitMessage(int exitCode)
{
    std::lock_guard<std::mutex> lock(Lock());
    ThreadQueue& q = QueueOf(GetCurrentThreadId());
    q.quit = true;
    q.quitCode = exitCode;
    q.wake.notify_all();
}

DWORD GetMessageTime()
{
    std::lock_guard<std::mutex> lock(Lock());
    return QueueOf(GetCurrentThreadId()).lastMessageTime;
}

// A window's timer fires on the thread that owns the window, whichever thread sets it. Setting an
// existing window and id pair again replaces its period and callback and restarts the wait.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    std::lock_guard<std::mutex> lock(Lock());
    DWORD thread = GetCurrentThreadId();
    if (hwnd) {
        Window* w = Find(hwnd);
        if (!w) {
            SetLastError(1400);
            return 0;
        }
        thread = w->ownerThread;
    } else {
        // Without a window the id passed in is ignored; the caller needs the returned one for
        // KillTimer.
        id = g_nextThreadTimerId++;
    }
    elapse = std::max(elapse, kMinimumTimerElapse);
    auto& timers = Timers();
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers.end())
        it = timers.insert(timers.end(), Timer{});
    it->hwnd = hwnd;
    it->id = id;
    it->elapse = elapse;
    it->proc = proc;
    it->due = mvcompat::TickMilliseconds() + elapse;
    it->thread = thread;
    // Zero means failure, so a window timer with id 0 reports 1. It is still stored under 0, and
    // KillTimer must be given 0.
    return id ? id : 1;
}

// Since timer messages are made only when read, erasing the timer leaves no stale WM_TIMER in the
// queue.
BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    std::lock_guard<std::mutex> lock(Lock());
    auto& timers = Timers();
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers.end())
        return FALSE;
    timers.erase(it);
    return TRUE;
}
