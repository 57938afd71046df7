// The engine shell's main loop on the headless window, driven by scripts of
// window messages: a manual millisecond clock runs the window timers, the
// engine's sleeps are recorded (and move the clock), and the application's
// Update runs the script's next step.
#include "compat/d3d9/refdevice.h"
#include "compat/win32/clock.h"
#include "compat/win32/winuser.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/framework/LumarcApp.h"
#include "lumarc/graphics/gfxAnimBinder.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"
#include "lumarc/graphics/gfxStatsWindow.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrThreading.h"

#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

class GlobalEffect : public gfxGlobalEffectComponent {
public:
    int Load(const assId&) override { return 0; }
};

void Components(gfxDeviceComponents& c)
{
    gfxDefaultComponents(c);
    c.globalEffect = std::make_unique<GlobalEffect>();
}

using Reports = mvtest::ReportCapture;

class CountingPage : public gfxStatsPage {
public:
    explicit CountingPage(int* resets) : m_resets(resets) {}
    void Reset() override { ++*m_resets; }

private:
    int* m_resets;
};

// One step of the loop as the application sees it.
struct Event {
    std::string what;  // "update", "post", "timer-update", "timer-post"
    uint64_t presented;
};

class TestApp : public LumarcApp {
public:
    TestApp() : LumarcApp(nullptr) {}

    int Update() override
    {
        ++updates;
        log.push_back({m_inTimer ? "timer-update" : "update", Presented()});
        if (script)
            script(updates);
        return 0;
    }
    int PostFrame() override
    {
        log.push_back({m_inTimer ? "timer-post" : "post", Presented()});
        return 0;
    }
    bool PreHandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_APP) {
            if (onApp)
                onApp();
            return true;
        }
        if (message == WM_TIMER && wParam == kFrameTimer && !m_inTimer) {
            m_inTimer = true;
            HandleMessage(hwnd, message, wParam, lParam, result);
            m_inTimer = false;
            return true;
        }
        return false;
    }
    uint64_t Presented()
    {
        gfxDevice* device = GetLumarc().GetDevice();
        return device ? mvd3d9::PresentedFrames(device->GetD3DDevice()) : 0;
    }
    void Stop() { Quit(); }
    int Count(const std::string& what) const
    {
        int n = 0;
        for (auto& e : log)
            n += e.what == what;
        return n;
    }

    int updates = 0;
    std::vector<Event> log;
    std::function<void(int update)> script;
    std::function<void()> onApp;

private:
    bool m_inTimer = false;
};

class ShellTest : public ::testing::Test {
protected:
    static uint64_t Tick(void* self) { return static_cast<ShellTest*>(self)->now; }
    static void Sleep(uint32_t ms, void* self)
    {
        auto* t = static_cast<ShellTest*>(self);
        t->sleeps.push_back(ms);
        t->now += ms;
        // A loop that never reaches its script's end fails instead of hanging.
        if (t->sleeps.size() > 5000 && t->app) {
            ADD_FAILURE() << "the loop ran on; last report: " << (t->reports.messages.empty() ? "" : t->reports.messages.back());
            t->app->Stop();
        }
    }

    void SetUp() override
    {
        // As the client's entry does before an engine (and its asset loader
        // thread) exists.
        thrEnableThreading();
        previousTick = mvcompat::SetTickSource(&Tick, this);
        Lumarc::SetSleepFunction(&Sleep, this);
        gfxDevice::SetComponentMaker(&Components);
    }
    void TearDown() override
    {
        if (app) {
            // Minimised and restored from full screen, the window system
            // reports the display's size for a client smaller by the frame,
            // which the window layer takes for a drag of the frame; the drag
            // ends only once the burst has settled on the clock. The count of
            // open drags is the application class's, for the process: a
            // window destroyed inside one would leave it open for every later
            // case, whose main loops would then never run a frame. Move the
            // clock past the settling time and let the queue look for settled
            // bursts (the range matches no message).
            now += 1000;
            MSG msg;
            PeekMessageA(&msg, nullptr, WM_EXITSIZEMOVE, WM_EXITSIZEMOVE, PM_NOREMOVE);
            app->Shutdown();
            app.reset();
        }
        EXPECT_EQ(LumarcApp::GetModalLoopCount(), 0) << "a size or move loop was left open";
        gfxDevice::SetComponentMaker(nullptr);
        Lumarc::SetSleepFunction(nullptr, nullptr);
        mvcompat::SetTickSource(previousTick, nullptr);
    }

    void Start(bool fullScreen = false)
    {
        app = std::make_unique<TestApp>();
        gfxDeviceSettings& s = app->GetSettings();
        s.windowedWidth = 64;
        s.windowedHeight = 48;
        s.fullScreen = fullScreen ? 1 : 0;
        // The display's own mode: the headless display lists only its desktop.
        s.fullScreenWidth = 1024;
        s.fullScreenHeight = 768;
        ASSERT_EQ(app->CreateEngineWindow(nullptr, nullptr, nullptr, "Engine", SW_SHOW), 0);
        ASSERT_EQ(app->Initialize(), 0) << (reports.messages.empty() ? "" : reports.messages.back());
        app->GetStatsWindow()->AddPage(new CountingPage(&statsResets));
        app->SetSleepTimes(5, 16);
        SendMessageA(app->GetWindow(), WM_SETFOCUS, 0, 0);
        sleeps.clear();
    }
    HWND Window() const { return app->GetWindow(); }

    uint64_t now = 100000;
    std::vector<uint32_t> sleeps;
    mvcompat::TickSource previousTick = nullptr;
    Reports reports;
    int statsResets = 0;
    std::unique_ptr<TestApp> app;
};

TEST_F(ShellTest, ADragRunsFramesFromTheTimerOnlyAndResetsTimersAfterIt)
{
    Start();
    app->script = [this](int n) {
        if (n == 2)
            SendMessageA(Window(), WM_ENTERSIZEMOVE, 0, 0);
        if (n == 7)
            SendMessageA(Window(), WM_EXITSIZEMOVE, 0, 0);
        if (n == 10)
            app->Stop();
    };
    ASSERT_EQ(app->Run(), 0);
    std::vector<std::string> updates;
    for (const Event& e : app->log)
        if (e.what.find("update") != std::string::npos)
            updates.push_back(e.what);
    ASSERT_EQ(updates.size(), 10u);
    for (size_t i = 0; i < updates.size(); ++i) {
        const bool inDrag = i >= 2 && i <= 6;
        EXPECT_EQ(updates[i], inDrag ? "timer-update" : "update") << "update " << i + 1;
    }
    // Each timer frame renders between its update and its post-frame step.
    for (size_t i = 0; i + 1 < app->log.size(); ++i)
        if (app->log[i].what == "timer-update" && app->log[i + 1].what == "timer-post") {
            EXPECT_EQ(app->log[i + 1].presented, app->log[i].presented + 1);
        }
    EXPECT_EQ(app->Count("timer-post"), 5);
    // 20 ms a timer frame at 5 ms a pass: the loop only slept meanwhile.
    uint32_t dragTime = 0;
    for (size_t i = 0; i < sleeps.size(); ++i)
        dragTime += sleeps[i];
    EXPECT_GE(dragTime, 5u * 20u);
    EXPECT_EQ(statsResets, 1) << "leaving the drag resets the statistics timers once";
    EXPECT_TRUE(app->IsRenderAllowed());
    EXPECT_EQ(LumarcApp::GetModalLoopCount(), 0);
}

TEST_F(ShellTest, SleepTimesFollowFocusAndNegativeMeansNone)
{
    struct Case {
        bool focus;
        int withFocus, withoutFocus;
        std::vector<uint32_t> sleeps;
    } cases[] = {
        {true, 1, 50, {1, 1, 1}},
        {false, 1, 50, {50, 50, 50}},
        {true, -1, 16, {}},  // the game client's settings: no sleep with focus
        {false, -1, 16, {16, 16, 16}},
        {false, 5, -1, {}},
    };
    for (const Case& c : cases) {
        Start();
        SendMessageA(Window(), c.focus ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
        app->SetSleepTimes(c.withFocus, c.withoutFocus);
        sleeps.clear();
        app->script = [this](int n) {
            if (n == 4)
                app->Stop();
        };
        ASSERT_EQ(app->Run(), 0);
        EXPECT_EQ(sleeps, c.sleeps) << "focus " << c.focus << " sleeps " << c.withFocus << "/" << c.withoutFocus;
        EXPECT_EQ(app->HasFocus(), c.focus);
        app->Shutdown();
        app.reset();
    }
}

TEST_F(ShellTest, AnInactiveApplicationBlocksInThePump)
{
    Start();
    std::atomic<size_t> passesWhileInactive{0};
    std::atomic<bool> woken{false};
    std::thread poster;
    app->script = [&](int n) {
        if (n == 2) {
            // Without the frame timer only messages can wake the pump.
            KillTimer(Window(), LumarcApp::kFrameTimer);
            SendMessageA(Window(), WM_SIZE, SIZE_MINIMIZED, 0);
            EXPECT_FALSE(app->IsActive());
            const size_t before = sleeps.size();
            HWND hwnd = Window();
            poster = std::thread([&, before, hwnd] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                passesWhileInactive = sleeps.size() - before;
                PostMessageA(hwnd, WM_APP, 0, 0);
            });
        }
        if (n > 2 && woken)
            app->Stop();
    };
    app->onApp = [&] {
        woken = true;
        SendMessageA(Window(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(64, 48));
    };
    ASSERT_EQ(app->Run(), 0);
    poster.join();
    // The pass that went inactive sleeps once; a repaint may wake the pump
    // once more; then it waits instead of going round.
    EXPECT_LE(passesWhileInactive.load(), 3u);
    EXPECT_TRUE(woken);
    EXPECT_TRUE(app->IsActive());
}

TEST_F(ShellTest, AQuitSetInUpdateSkipsRenderAndPostFrame)
{
    Start();
    app->script = [this](int n) {
        if (n == 3)
            app->Stop();
    };
    ASSERT_EQ(app->Run(), 0);
    ASSERT_FALSE(app->log.empty());
    EXPECT_EQ(app->log.back().what, "update");
    EXPECT_EQ(app->Count("post"), 2);
    EXPECT_EQ(app->Presented(), app->log.back().presented) << "nothing rendered after the quit";
}

TEST_F(ShellTest, AFailedResetIsRetriedAfterASecond)
{
    Start();
    gfxDevice* device = app->GetLumarc().GetDevice();
    app->script = [&](int n) {
        if (n == 2) {
            mvd3d9::InjectFailure(device->GetD3D(), mvd3d9::Failure::Reset, 2);
            app->GetLumarc().RequireReset();
        }
        if (n == 3)
            app->Stop();
    };
    ASSERT_EQ(app->Run(), 0);
    EXPECT_TRUE(reports.Saw("Lumarc::ResetDevice failed. Will try again in 1000 msec. "));
    int retries = 0;
    for (uint32_t s : sleeps)
        retries += s == 1000;
    EXPECT_EQ(retries, 2) << "the loop's reset and the render's, each followed by the wait";
    EXPECT_TRUE(app->GetLumarc().IsDeviceReady()) << "the next pass succeeded";
    EXPECT_EQ(app->updates, 3);
}

TEST_F(ShellTest, AltTabInFullScreenMinimisesAndRestoresWithAReset)
{
    Start(true);
    gfxDevice* device = app->GetLumarc().GetDevice();
    ASSERT_FALSE(device->GetPresentParameters().Windowed);
    bool checked = false;
    int wakes = 0;
    app->script = [&](int n) {
        if (n == 2) {
            // The pump blocks while inactive: posted messages wake it.
            PostMessageA(Window(), WM_APP, 0, 0);
            SendMessageA(Window(), WM_ACTIVATEAPP, FALSE, 0);
            EXPECT_FALSE(app->IsActive());
            EXPECT_TRUE(app->IsMinimisedByDeactivation());
            EXPECT_TRUE(app->GetLumarc().IsWindowed());
            EXPECT_TRUE(app->GetLumarc().IsResetRequired());
            EXPECT_TRUE(IsIconic(Window()));
        }
        if (n == 3) {
            // The next pass reset the device windowed; updates go on while inactive.
            EXPECT_TRUE(device->GetPresentParameters().Windowed);
            EXPECT_TRUE(app->GetLumarc().IsDeviceReady());
            PostMessageA(Window(), WM_APP, 0, 0);
        }
        if (n == 5)
            app->Stop();
    };
    app->onApp = [&] {
        if (++wakes != 2)
            return;
        SendMessageA(Window(), WM_ACTIVATEAPP, TRUE, 0);
        SetFocus(Window());  // the user's switch back gives the window the focus
        EXPECT_TRUE(app->IsActive());
        EXPECT_FALSE(app->IsMinimisedByDeactivation());
        EXPECT_FALSE(app->GetLumarc().IsWindowed());
        EXPECT_TRUE(app->GetLumarc().IsResetRequired());
        EXPECT_FALSE(IsIconic(Window()));
        checked = true;
    };
    ASSERT_EQ(app->Run(), 0);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(device->GetPresentParameters().Windowed) << "back in full screen after the reset";
    EXPECT_TRUE(app->GetLumarc().IsDeviceReady());
}

TEST_F(ShellTest, ClientSizeChangesRequireAResetOnlyWhenTheSizeDiffers)
{
    {
        TestApp fresh;
        EXPECT_EQ(fresh.GetLumarc().SetClientSize(10, 10), -1) << "not started";
    }
    Start();
    Lumarc& lumarc = app->GetLumarc();
    EXPECT_EQ(lumarc.GetClientWidth(), 64);
    EXPECT_EQ(lumarc.GetClientHeight(), 48);
    EXPECT_EQ(lumarc.SetClientSize(64, 48), 0);
    EXPECT_FALSE(lumarc.IsResetRequired());
    EXPECT_EQ(lumarc.SetClientSize(80, 60), 0);
    EXPECT_TRUE(lumarc.IsResetRequired());
    EXPECT_FALSE(lumarc.IsDeviceReady());
    EXPECT_EQ(lumarc.ResetDevice(), 0);
    EXPECT_EQ(lumarc.GetDevice()->GetPresentParameters().BackBufferWidth, 80u);
    EXPECT_EQ(lumarc.GetRootWindow()->GetWidth(), 80);
}

// Engine start registers the morphed piece kind and the finders through
// which tracks reach a body's weights, effect parameters and bones.
TEST_F(ShellTest, StartRegistersMorphedPiecesAndTheirTrackFinder)
{
    Start();
    EXPECT_EQ(gfxGeometryPiece::GetCreatorMap().count(gfxGeometryPieceMorphed::kTag), 1u);
    EXPECT_EQ(gfxAnimBinder::GetBodyTargetFinder(anmTargetMorph), &gfxMorphWeightArrayImpl::FindBodyTarget);
    EXPECT_EQ(gfxAnimBinder::GetBodyTargetFinder(anmTargetEffectUV), &gfxAnimBinder::FindEffectUV);
    EXPECT_EQ(gfxAnimBinder::GetBodyTargetFinder(anmTargetEffectColor), &gfxAnimBinder::FindEffectColor);
    EXPECT_EQ(gfxAnimBinder::GetSkeletonTargetFinder(anmTargetSkeleton), &gfxAnimBinder::FindBone);
    EXPECT_EQ(gfxAnimBinder::GetBodyTargetFinder(anmTargetSkeleton), nullptr);
}

}  // namespace
