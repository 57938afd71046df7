/*
 * Checks window behaviour from creation to destruction: procedures and subclassing, timers, the
 * message queue, geometry, cursor state and pixels shown through SDL. Most tests post messages or
 * push SDL events, pump the queue with Drain or a loop of their own, and compare the order of what
 * the window procedure recorded. Timer tests replace the layer's clock, so time moves only when
 * they advance it. The thread tests rely on one rule: a window made off the video thread has no
 * SDL window at first.
 */
#include "window_fixture.h"

#include "compat/win32/resources.h"

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- subclassing -----------------------------------------------------------

std::vector<std::string>* g_order = nullptr;
// Subclass passes every message on through this pointer, so it has to hold the replaced procedure
// for as long as Subclass is installed.
WNDPROC g_previous = nullptr;

// Calls the earlier procedure first and adds 100 to its answer for WM_USER + 1. Base answers 7, so
// 107 proves that both ran and that the result travelled back through the chain.
LRESULT Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = CallWindowProcA(g_previous, hwnd, message, wParam, lParam);
    if (message == WM_USER + 1)
        g_order->push_back("subclass");
    return message == WM_USER + 1 ? result + 100 : result;
}

class SubclassTest : public WindowTest {
protected:
    static LRESULT Base(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_USER + 1) {
            g_order->push_back("base");
            return 7;
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
};

TEST_F(SubclassTest, PreviousProcedureRunsFirstAndRestoreReturnsIt)
{
    std::vector<std::string> order;
    g_order = &order;
    // The window starts on the fixture's procedure; put a known base under it.
    WNDPROC fixture = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd_, GWLP_WNDPROC,
                                                                  reinterpret_cast<LONG_PTR>(&Base)));
    ASSERT_NE(fixture, nullptr);

    // The value passed and returned is pointer-sized, so a whole procedure address survives this
    // call just as it does SetWindowLongPtrA.
    g_previous = reinterpret_cast<WNDPROC>(SetWindowLongA(hwnd_, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
    EXPECT_EQ(g_previous, &Base);
    EXPECT_EQ(SendMessageA(hwnd_, WM_USER + 1, 0, 0), 107);
    EXPECT_EQ(order, (std::vector<std::string>{"base", "subclass"}));

    // Posted messages take the same chain.
    order.clear();
    // Posting only queues the message; the procedures run when Drain dispatches it.
    PostMessageA(hwnd_, WM_USER + 1, 0, 0);
    Drain();
    EXPECT_EQ(order, (std::vector<std::string>{"base", "subclass"}));

    // Restoring gives back the subclass and leaves the base alone.
    EXPECT_EQ(reinterpret_cast<WNDPROC>(SetWindowLongA(hwnd_, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(g_previous))),
              &Subclass);
    order.clear();
    EXPECT_EQ(SendMessageA(hwnd_, WM_USER + 1, 0, 0), 7);
    EXPECT_EQ(order, (std::vector<std::string>{"base"}));
    // The fixture's procedure goes back so that TearDown destroys the window under Record, and
    // g_order must not keep pointing to the local vector.
    SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(fixture));
    g_order = nullptr;
}

TEST_F(SubclassTest, NullProcedureIsRefused)
{
    LONG_PTR before = GetWindowLongPtrA(hwnd_, GWLP_WNDPROC);
    // A zero result reports the refusal, and the old procedure stays in place, so the window is
    // never left without one.
    EXPECT_EQ(SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, 0), 0);
    EXPECT_EQ(GetWindowLongPtrA(hwnd_, GWLP_WNDPROC), before);
}

// --- timers and the size/move loop ---------------------------------------

class TimerTest : public WindowTest {
protected:
    void SetUp() override
    {
        // The manual clock is in place before the window is created and stays until the window is
        // destroyed, so no timer sees time jump between two clocks.
        previousClock_ = mvcompat::SetTickSource(&ManualClock::Read, &clock_);
        WindowTest::SetUp();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        mvcompat::SetTickSource(previousClock_, nullptr);
    }
    // Moving the clock delivers nothing by itself; due timers turn into messages when Drain reads
    // the queue.
    void Advance(uint64_t ms)
    {
        clock_.now += ms;
        Drain();
    }
    // Counts WM_TIMER messages since seen_ was last cleared; each comparison adds 0 or 1.
    int Timers(UINT_PTR id) const
    {
        int n = 0;
        for (const Seen& s : seen_)
            n += s.message == WM_TIMER && s.wParam == id;
        return n;
    }
    ManualClock clock_;
    mvcompat::TickSource previousClock_ = nullptr;
};

TEST_F(TimerTest, PeriodIsAtLeastTenAndMissedPeriodsDoNotPileUp)
{
    // A period of 0 is raised to 10: nothing after 9 ms, one message after 10.
    ASSERT_EQ(SetTimer(hwnd_, 6425, 0, nullptr), 6425u);
    Advance(9);
    EXPECT_EQ(Timers(6425), 0);
    Advance(1);
    EXPECT_EQ(Timers(6425), 1);
    Advance(500);  // fifty periods unread give one message
    EXPECT_EQ(Timers(6425), 2);
    // Re-arming replaces the period.
    SetTimer(hwnd_, 6425, 20, nullptr);
    // The former 10 ms period would fire here, but the new one needs 20 ms, so the count stays at
    // 2 until the next step.
    Advance(10);
    EXPECT_EQ(Timers(6425), 2);
    Advance(10);
    EXPECT_EQ(Timers(6425), 3);
    EXPECT_TRUE(KillTimer(hwnd_, 6425));
    // The timer is already gone, so a second kill reports failure.
    EXPECT_FALSE(KillTimer(hwnd_, 6425));
    Advance(100);
    EXPECT_EQ(Timers(6425), 3);
}

TEST_F(TimerTest, TimersKeepComingDuringSizeMove)
{
    // SDL reports only the new sizes, and the layer builds the enter and exit messages around
    // them. The first size event opens the size/move phase, the second belongs to the same phase,
    // and 400 ms without another one closes it.
    SetTimer(hwnd_, 6425, 20, nullptr);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = mvcompat::SdlWindowIdOf(hwnd_);
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.data1 = 700;
    e.window.data2 = 500;
    Push(e);
    Drain();
    Advance(20);
    e.window.data1 = 720;
    Push(e);
    Advance(20);
    Advance(400);  // the drag has stopped

    // Runs of one message are folded into a single entry, because the number of timer ticks does
    // not matter here, only how they alternate with the sizes. Timers may go on after the exit, so
    // the scan stops there.
    std::vector<UINT> flow;
    for (const Seen& s : Only({WM_ENTERSIZEMOVE, WM_SIZE, WM_TIMER, WM_EXITSIZEMOVE})) {
        if (flow.empty() || flow.back() != s.message)
            flow.push_back(s.message);
        if (s.message == WM_EXITSIZEMOVE)
            break;
    }
    EXPECT_EQ(flow, (std::vector<UINT>{WM_ENTERSIZEMOVE, WM_SIZE, WM_TIMER, WM_SIZE, WM_TIMER, WM_EXITSIZEMOVE}));
    auto sizes = Only({WM_SIZE});
    ASSERT_EQ(sizes.size(), 2u);
    // Width is in the low word and height in the high word.
    EXPECT_EQ(sizes[1].lParam, MAKELPARAM(720, 500));
    RECT client;
    GetClientRect(hwnd_, &client);
    EXPECT_EQ(client.right, 720);
    EXPECT_EQ(client.bottom, 500);
}

TEST_F(TimerTest, TimerProcedureReceivesTheTimerInsteadOfTheWindow)
{
    // The lambda has to convert to a plain function pointer and so cannot capture; a static local
    // needs no capture. It keeps its value between runs, hence the reset.
    static int calls;
    calls = 0;
    SetTimer(hwnd_, 3, 10, [](HWND, UINT message, UINT_PTR id, DWORD) { calls += message == WM_TIMER && id == 3; });
    Advance(10);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Timers(3), 0);
}

// --- the loop ---------------------------------------------------------------

TEST_F(WindowTest, QuitComesAfterPostedMessagesAndEndsGetMessage)
{
    PostMessageA(hwnd_, WM_USER + 5, 1, 2);
    // Quit is held back until posted messages are read, whatever the order of the calls. The 9
    // comes back in wParam as the exit code.
    PostQuitMessage(9);
    MSG msg;
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));
    EXPECT_EQ(msg.hwnd, hwnd_);
    // The window is shown hidden, so no paint is pending: quit is next.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 9u);
    // Quit is delivered once; after that the queue is simply empty.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, InterruptAndTerminateStillEndTheProgram)
{
    // With video started, Ctrl+C in the terminal and a plain kill keep their
    // default action: no handler turns them into an event nobody reads.
    for (int signal : {SIGINT, SIGTERM}) {
        // The function sigaction hides the type of the same name, so the struct keyword is
        // required. A null new action only reads the current one.
        struct sigaction now {};
        ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
}

TEST_F(WindowTest, PeekFiltersAndLeavesMessagesWhenAsked)
{
    PostMessageA(hwnd_, WM_USER + 1, 0, 0);
    PostMessageA(hwnd_, WM_USER + 2, 0, 0);
    MSG msg;
    // The filter is an inclusive range, so the newer message is found although an older one waits
    // before it. PM_NOREMOVE leaves it queued, and the next call finds it again.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    // A range of 0 to 0 means no filter; the skipped message is still there.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, PaintStaysUntilValidated)
{
    ShowWindow(hwnd_, SW_SHOW);
    MSG msg;
    // A paint message stands for an area still to be drawn, so PM_REMOVE does not use it up and
    // the second peek succeeds as well. The queue is read by hand because Drain would validate the
    // window itself.
    ASSERT_TRUE(PeekMessageA(&msg, hwnd_, WM_PAINT, WM_PAINT, PM_REMOVE));
    ASSERT_TRUE(PeekMessageA(&msg, hwnd_, WM_PAINT, WM_PAINT, PM_REMOVE));
    DispatchMessageA(&msg);  // the default procedure validates
    EXPECT_FALSE(PeekMessageA(&msg, hwnd_, WM_PAINT, WM_PAINT, PM_REMOVE));
}

TEST_F(WindowTest, CloseDestroysThroughTheDefaultProcedure)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = mvcompat::SdlWindowIdOf(hwnd_);
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    Push(e);
    HWND hwnd = hwnd_;
    // The close event becomes WM_CLOSE; Record hands it to the default procedure, which destroys
    // the window and so causes the other two messages.
    Drain();
    EXPECT_FALSE(IsWindow(hwnd));
    auto flow = Only({WM_CLOSE, WM_DESTROY, WM_NCDESTROY});
    ASSERT_EQ(flow.size(), 3u);
    EXPECT_EQ(flow[0].message, static_cast<UINT>(WM_CLOSE));
    EXPECT_EQ(flow[1].message, static_cast<UINT>(WM_DESTROY));
}

TEST_F(WindowTest, FocusAndActivationMessages)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = mvcompat::SdlWindowIdOf(hwnd_);
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    Push(e);
    Drain();
    auto gained = Only({WM_ACTIVATEAPP, WM_ACTIVATE, WM_SETFOCUS});
    ASSERT_EQ(gained.size(), 3u);
    EXPECT_EQ(gained[0].message, static_cast<UINT>(WM_ACTIVATEAPP));
    EXPECT_EQ(gained[0].wParam, static_cast<WPARAM>(TRUE));
    EXPECT_EQ(gained[1].message, static_cast<UINT>(WM_ACTIVATE));
    EXPECT_EQ(LOWORD(gained[1].wParam), WA_ACTIVE);
    EXPECT_EQ(gained[2].message, static_cast<UINT>(WM_SETFOCUS));
    EXPECT_EQ(GetFocus(), hwnd_);

    // Clearing here keeps the messages of the gain out of the second check. Losing focus runs in
    // the opposite order: WM_KILLFOCUS first, the application's deactivation last.
    seen_.clear();
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    Push(e);
    Drain();
    auto lost = Only({WM_ACTIVATEAPP, WM_ACTIVATE, WM_KILLFOCUS});
    ASSERT_EQ(lost.size(), 3u);
    EXPECT_EQ(lost[0].message, static_cast<UINT>(WM_KILLFOCUS));
    EXPECT_EQ(LOWORD(lost[1].wParam), WA_INACTIVE);
    EXPECT_EQ(lost[2].wParam, static_cast<WPARAM>(FALSE));
}

TEST_F(WindowTest, AltEnterAcceleratorSendsItsCommand)
{
    HACCEL table = LoadAcceleratorsA(reinterpret_cast<HINSTANCE>(1), MAKEINTRESOURCEA(103));
    ASSERT_NE(table, nullptr);
    // Alt goes down before Enter, so it is already held when the accelerator is looked up. Enter
    // is pressed again later without Alt and must not match.
    Push(Key(SDL_KEYDOWN, SDL_SCANCODE_LALT, KMOD_LALT));
    Push(Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT));
    Push(Key(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_LALT));
    Push(Key(SDL_KEYUP, SDL_SCANCODE_LALT, 0));
    Push(Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, 0));  // Enter alone
    Push(Key(SDL_KEYUP, SDL_SCANCODE_RETURN, 0));
    MSG msg;
    int commands = 0;
    std::vector<UINT> keys;
    // Drain has no place for accelerators: TranslateAcceleratorA has to see a key before
    // TranslateMessage and DispatchMessageA do.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP)
            continue;
        if (msg.message == WM_SYSKEYDOWN || msg.message == WM_KEYDOWN) {
            if (TranslateAcceleratorA(msg.hwnd, table, &msg)) {
                ++commands;
                // A key taken as an accelerator goes no further, otherwise Alt+Enter would also
                // reach the window as ordinary typing.
                continue;
            }
            keys.push_back(static_cast<UINT>(msg.wParam));
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    Drain();
    auto command = Only({WM_COMMAND});
    ASSERT_EQ(command.size(), 1u);
    EXPECT_EQ(LOWORD(command[0].wParam), 40001);
    // A high word of 1 marks a command that came from an accelerator; a menu would give 0.
    EXPECT_EQ(HIWORD(command[0].wParam), 1);
    EXPECT_EQ(commands, 1);
    // Alt itself and the lone Enter are left over; the Enter pressed with Alt was consumed.
    EXPECT_EQ(keys, (std::vector<UINT>{VK_MENU, VK_RETURN}));
}

TEST(WindowGeometry, AdjustWindowRectAddsTheFrame)
{
    // Each outer rectangle belongs to an 800 x 600 client area at the origin. The sizing frame is
    // 8 wide and the caption adds 23, so the top is -31; a menu adds 20 more and gives -51. The
    // fixed frame is 3, which with the caption makes -26. In the last case a border of 1 and a
    // client edge of 2 also make 3.
    struct Case {
        DWORD style;
        BOOL menu;
        DWORD exStyle;
        RECT outer;
    } cases[] = {
        {WS_OVERLAPPEDWINDOW, FALSE, 0, {-8, -31, 808, 608}},
        {WS_OVERLAPPEDWINDOW, TRUE, WS_EX_APPWINDOW, {-8, -51, 808, 608}},
        {static_cast<DWORD>(WS_POPUP), FALSE, 0, {0, 0, 800, 600}},
        // A caption without a sizing frame has the fixed (dialog) frame.
        {WS_CAPTION | WS_SYSMENU, FALSE, 0, {-3, -26, 803, 603}},
        {static_cast<DWORD>(WS_POPUP | WS_BORDER), FALSE, WS_EX_CLIENTEDGE, {-3, -3, 803, 603}},
    };
    for (const Case& c : cases) {
        // The call changes the rectangle in place, so every case starts from a fresh one.
        RECT r{0, 0, 800, 600};
        ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, c.exStyle));
        EXPECT_EQ(r.left, c.outer.left) << std::hex << c.style;
        EXPECT_EQ(r.top, c.outer.top) << std::hex << c.style;
        EXPECT_EQ(r.right, c.outer.right) << std::hex << c.style;
        EXPECT_EQ(r.bottom, c.outer.bottom) << std::hex << c.style;
    }
}

TEST(WindowCreation, SizeAndPlaceAreSentBeforeShowing)
{
    // The procedure is a lambda without captures, so it can reach only a static. It has to be
    // emptied because it outlives the test body.
    static std::vector<Seen> seen;
    seen.clear();
    WNDCLASSEXA wc{sizeof(WNDCLASSEXA)};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        seen.push_back({m, w, l});
        return DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "Creation";
    RegisterClassExA(&wc);
    // The outer size 216 x 139 minus the frame (16 across, 39 down) leaves a client area of 200 x
    // 100. Its origin is 40 + 8 = 48 and 30 + 31 = 61.
    HWND hwnd = CreateWindowExA(0, "Creation", "c", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 216, 139, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    std::vector<UINT> order;
    for (const Seen& s : seen)
        if (s.message == WM_NCCREATE || s.message == WM_CREATE || s.message == WM_SIZE || s.message == WM_MOVE ||
            s.message == WM_SHOWWINDOW)
            order.push_back(s.message);
    EXPECT_EQ(order, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
    // Only the first WM_SIZE counts: it is the one sent before the window is shown.
    for (const Seen& s : seen) {
        if (s.message == WM_SIZE) {
            EXPECT_EQ(s.lParam, MAKELPARAM(200, 100));
            break;
        }
    }
    for (const Seen& s : seen) {
        if (s.message == WM_MOVE) {
            EXPECT_EQ(s.lParam, MAKELPARAM(48, 61));  // the client area's screen origin
            break;
        }
    }
    DestroyWindow(hwnd);
    UnregisterClassA("Creation", nullptr);
}

TEST_F(WindowTest, RestylingKeepsOuterRectAndReportsClient)
{
    RECT outer, client;
    GetWindowRect(hwnd_, &outer);
    EXPECT_EQ(outer.left, 100);
    EXPECT_EQ(outer.right - outer.left, 656);
    GetClientRect(hwnd_, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    // WS_POPUP is the top bit of 32. Going through DWORD widens it with zeros instead of copying
    // it as a sign.
    SetWindowLongA(hwnd_, GWL_STYLE, static_cast<LONG_PTR>(static_cast<DWORD>(WS_POPUP)));
    // SWP_FRAMECHANGED makes the new style count. A popup has no frame, so the client area equals
    // the full 1024 x 768 and its origin is the window's own.
    SetWindowPos(hwnd_, HWND_NOTOPMOST, 0, 0, 1024, 768, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    GetClientRect(hwnd_, &client);
    EXPECT_EQ(client.right, 1024);
    EXPECT_EQ(client.bottom, 768);
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    // With the window at 0, 0 and no frame, client and screen coordinates are the same.
    POINT p{10, 20};
    ClientToScreen(hwnd_, &p);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 20);
}

TEST(WindowClass, RegistrationErrors)
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "OnceOnly";
    // Registration returns a nonzero atom on success and 0 on failure.
    EXPECT_NE(RegisterClassExA(&wc), 0);
    EXPECT_EQ(RegisterClassExA(&wc), 0);  // already there
    // cbSize tells which layout the caller was built with, so a wrong size is refused before the
    // class is added.
    wc.cbSize = 0;
    wc.lpszClassName = "BadSize";
    EXPECT_EQ(RegisterClassExA(&wc), 0);
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "x", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(UnregisterClassA("OnceOnly", nullptr));
    EXPECT_FALSE(UnregisterClassA("OnceOnly", nullptr));
}

}  // namespace

namespace {

TEST_F(WindowTest, PixelsOfAnotherThreadsWindowAreShownFromTheVideoThread)
{
    HWND splash = nullptr;
    std::thread owner([&] {
        splash = CreateWindowExA(0, "TestWindowClass", "Morvane", WS_POPUP, 0, 0, 8, 4, nullptr, nullptr, nullptr,
                                 nullptr);
        ShowWindow(splash, SW_SHOWNA);
    });
    // The join makes the owner's writes to splash, and to the log through Record, visible and
    // finished before this thread reads on.
    owner.join();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(mvcompat::SdlWindowIdOf(splash), 0u);  // no SDL window off the video thread

    std::vector<uint32_t> pixels(8 * 4, 0x00336699u);
    // The pitch counts bytes, not pixels: a row of 8 pixels needs 32.
    EXPECT_FALSE(mvcompat::PresentPixels(splash, pixels.data(), 8, 4, 8));  // pitch too small
    ASSERT_TRUE(mvcompat::PresentPixels(splash, pixels.data(), 8, 4, 8 * 4));
    // The id was 0 before; presenting from this thread is what gave the window its SDL window.
    SDL_Window* window = SDL_GetWindowFromID(mvcompat::SdlWindowIdOf(splash));
    ASSERT_NE(window, nullptr);
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    ASSERT_NE(surface, nullptr);
    Uint8 r, g, b;
    // The pixel goes through the surface's own format, so the check holds for any channel order.
    SDL_GetRGB(static_cast<const Uint32*>(surface->pixels)[0], surface->format, &r, &g, &b);
    EXPECT_EQ(r, 0x33);
    EXPECT_EQ(g, 0x66);
    EXPECT_EQ(b, 0x99);

    ShowWindow(splash, SW_HIDE);
    // A hidden window refuses the frame.
    EXPECT_FALSE(mvcompat::PresentPixels(splash, pixels.data(), 8, 4, 8 * 4));
    DestroyWindow(splash);
}

// A window lends its picture's memory only at its own size; the loan ends
// when shown, and a window about to free or replace that memory (another
// frame shown the plain way, DestroyWindow) first has the borrower finish,
// once, after which showing the loan fails.
TEST_F(WindowTest, PictureMemoryIsLentAtItsSizeAndTakenBackBeforeItIsFreed)
{
    HWND hwnd = CreateWindowExA(0, "TestWindowClass", "Morvane", WS_POPUP, 0, 0, 8, 4, nullptr, nullptr, nullptr,
                                nullptr);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOWNA);
    // Counts the calls of finish, and its address also names the borrower: the loan can be shown
    // only with the same pointer it was made with.
    int finished = 0;
    auto finish = [](void* user) { ++*static_cast<int*>(user); };
    int pitch = 0;
    // One too wide, then one too high: a size that differs in either direction gets no memory.
    EXPECT_EQ(mvcompat::LendWindowPixels(hwnd, 9, 4, &pitch, finish, &finished), nullptr);
    EXPECT_EQ(mvcompat::LendWindowPixels(hwnd, 8, 5, &pitch, finish, &finished), nullptr);
    auto* bits = static_cast<uint8_t*>(mvcompat::LendWindowPixels(hwnd, 8, 4, &pitch, finish, &finished));
    ASSERT_NE(bits, nullptr);
    // Rows may be padded, so the pitch can exceed 32 bytes and has to be used to step from row to
    // row.
    ASSERT_GE(pitch, 8 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // Each column gets its own blue value, from 0x99 up to 0xA0 in column 7, with no carry
            // into green.
            const uint32_t v = 0x00336699u + uint32_t(x);
            std::memcpy(bits + y * pitch + 4 * x, &v, 4);
        }
    EXPECT_FALSE(mvcompat::ShowLentPixels(hwnd, nullptr));  // lent to another
    EXPECT_TRUE(mvcompat::ShowLentPixels(hwnd, &finished));
    EXPECT_FALSE(mvcompat::ShowLentPixels(hwnd, &finished));  // the loan ended
    EXPECT_EQ(finished, 0);
    SDL_Surface* surface = SDL_GetWindowSurface(SDL_GetWindowFromID(mvcompat::SdlWindowIdOf(hwnd)));
    ASSERT_NE(surface, nullptr);
    Uint8 r, g, b;
    // Row 3, column 7, the last pixel: it is right only if the rows were written and shown with
    // the true pitch.
    SDL_GetRGB(static_cast<const Uint32*>(surface->pixels)[surface->pitch / 4 * 3 + 7], surface->format, &r, &g, &b);
    EXPECT_EQ(r, 0x33);
    EXPECT_EQ(g, 0x66);
    EXPECT_EQ(b, 0x99 + 7);

    // A new loan is left open on purpose. Presenting an ordinary frame replaces the picture, so
    // finish runs once and the loan is over.
    ASSERT_NE(mvcompat::LendWindowPixels(hwnd, 8, 4, &pitch, finish, &finished), nullptr);
    std::vector<uint32_t> pixels(8 * 4, 0x00102030u);
    ASSERT_TRUE(mvcompat::PresentPixels(hwnd, pixels.data(), 8, 4, 8 * 4));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(mvcompat::ShowLentPixels(hwnd, &finished));

    ASSERT_NE(mvcompat::LendWindowPixels(hwnd, 8, 4, &pitch, finish, &finished), nullptr);
    // The borrower gives the memory back unshown, which ends the loan without a call to finish;
    // the counter stays at 1.
    mvcompat::ReturnLentPixels(hwnd, &finished);
    EXPECT_FALSE(mvcompat::ShowLentPixels(hwnd, &finished));
    EXPECT_EQ(finished, 1);  // returned by the borrower: nothing to finish

    ASSERT_NE(mvcompat::LendWindowPixels(hwnd, 8, 4, &pitch, finish, &finished), nullptr);
    // Destroying the window with a loan open calls finish a second time, while the memory still
    // exists.
    DestroyWindow(hwnd);
    EXPECT_EQ(finished, 2);
}

TEST(Monitors, WorkAreaOfThePrimaryDisplay)
{
    HMONITOR primary = MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
    ASSERT_NE(primary, nullptr);
    // With no window to look up, the flag alone decides: primary display or null.
    EXPECT_EQ(MonitorFromWindow(nullptr, MONITOR_DEFAULTTONULL), nullptr);
    MONITORINFO info{sizeof(MONITORINFO)};
    ASSERT_TRUE(GetMonitorInfoA(primary, &info));
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
    EXPECT_GT(info.rcWork.right - info.rcWork.left, 0);
    EXPECT_LE(info.rcWork.right - info.rcWork.left, info.rcMonitor.right - info.rcMonitor.left);
    // Four bytes short of the full structure, so the call must refuse rather than write past what
    // the caller says it has.
    MONITORINFO small{sizeof(MONITORINFO) - 4};
    EXPECT_FALSE(GetMonitorInfoA(primary, &small));
}

}  // namespace

namespace {

TEST(VideoThread, AWindowOfAnotherThreadDoesNotTakeVideo)
{
    WNDCLASSEXA wc{sizeof(WNDCLASSEXA)};
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "EarlySplash";
    RegisterClassExA(&wc);
    HWND early = nullptr;
    // The other thread creates its window first and has ended before this thread creates its own.
    // Video must still be free for this thread, so early has no SDL window and main gets one.
    std::thread([&] {
        early = CreateWindowExA(0, "EarlySplash", "s", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    }).join();
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(mvcompat::SdlWindowIdOf(early), 0u);
    HWND main = CreateWindowExA(0, "EarlySplash", "m", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                nullptr);
    EXPECT_NE(mvcompat::SdlWindowIdOf(main), 0u);
    DestroyWindow(early);
    DestroyWindow(main);
    UnregisterClassA("EarlySplash", nullptr);
}

}  // namespace

namespace {

TEST_F(WindowTest, CursorCountClipAndClassCursor)
{
    // ShowCursor returns the new count, which starts at 0; the cursor is visible while the count
    // is not negative. Two hides therefore need two shows.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(FALSE), -2);
    EXPECT_EQ(ShowCursor(TRUE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);  // balanced again: shown

    RECT clip{100, 50, 400, 300};
    ASSERT_TRUE(ClipCursor(&clip));
    RECT got{};
    ASSERT_TRUE(GetClipCursor(&got));
    EXPECT_EQ(got.left, 100);
    EXPECT_EQ(got.bottom, 300);
    // Null lifts the clip, and GetClipCursor then reports the whole screen instead of failing.
    ASSERT_TRUE(ClipCursor(nullptr));
    ASSERT_TRUE(GetClipCursor(&got));
    EXPECT_EQ(got.left, 0);  // free: the whole screen

    // The set-cursor message for the client area applies the class cursor.
    SetCursor(nullptr);
    // The low word of lParam is the hit-test code. The cursor was just set to null, so the arrow
    // found afterwards can only come from the window class registered in SetUp.
    EXPECT_TRUE(SendMessageA(hwnd_, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd_), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
    // Code 2 is not the client area, so the message is reported as unhandled.
    EXPECT_FALSE(SendMessageA(hwnd_, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd_), MAKELPARAM(2, WM_MOUSEMOVE)));

    ASSERT_TRUE(SetCursorPos(321, 123));
    POINT p;
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 321);
    EXPECT_EQ(p.y, 123);
}

}  // namespace
