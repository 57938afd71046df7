// The message pump's hot paths: reading an empty queue (the game polls every
// frame), a post/read/dispatch round trip, and key events from SDL through
// translation to the window procedure.
#include "compat/win32/winuser.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Answers WM_USER itself with 1, so the dispatch benchmark skips the default handling that every
// other message gets.
LRESULT Quiet(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return message == WM_USER ? 1 : DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND Window()
{
    // The static initialiser runs on the first call only, so all the benchmarks share one window
    // and its class is registered once.
    static HWND hwnd = [] {
        // The final 0 keeps a value already present in the environment.
        setenv("MV_HEADLESS", "1", 0);
        WNDCLASSEXA wc{sizeof(WNDCLASSEXA)};
        wc.lpfnWndProc = &Quiet;
        wc.lpszClassName = "BenchWindow";
        RegisterClassExA(&wc);
        return CreateWindowExA(0, "BenchWindow", "b", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                               nullptr);
    }();
    return hwnd;
}

void BM_PeekEmptyQueue(benchmark::State& state)
{
    // Called before the loop so that creating the window is not timed.
    Window();
    MSG msg;
    for (auto _ : state)
        benchmark::DoNotOptimize(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}
BENCHMARK(BM_PeekEmptyQueue);

void BM_PostPeekDispatch(benchmark::State& state)
{
    HWND hwnd = Window();
    MSG msg;
    for (auto _ : state) {
        PostMessageA(hwnd, WM_USER, 1, 2);
        PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
        benchmark::DoNotOptimize(DispatchMessageA(&msg));
    }
}
BENCHMARK(BM_PostPeekDispatch);

void BM_KeyEventToProcedure(benchmark::State& state)
{
    HWND hwnd = Window();
    SDL_Event down{};
    down.type = SDL_KEYDOWN;
    down.key.windowID = mvcompat::SdlWindowIdOf(hwnd);
    down.key.keysym.scancode = SDL_SCANCODE_A;
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = down.key.windowID;
    text.text.text[0] = 'a';
    // Copied after the window id and scancode are filled in, so the release matches the press and
    // only the type differs.
    SDL_Event up = down;
    up.type = SDL_KEYUP;
    MSG msg;
    for (auto _ : state) {
        SDL_PushEvent(&down);
        SDL_PushEvent(&text);
        SDL_PushEvent(&up);
        // Draining until the queue is empty avoids assuming how many messages the three events
        // become, and leaves nothing behind for the next iteration.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // Counts SDL events pushed, not messages dispatched.
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_KeyEventToProcedure);

}  // namespace
