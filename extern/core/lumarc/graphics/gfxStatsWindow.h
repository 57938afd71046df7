#pragma once
// An overlay window that shows one statistics page at a time, fades in over
// 200 ms when shown and out over 1000 ms when hidden, stays anchored to a
// corner of its parent and steps to the next page on a click.
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/thread/thrTimer.h"

#include <cstdint>
#include <memory>
#include <vector>

class gfxStatsWindow;

// A page of figures, owned by the window.
class gfxStatsPage {
public:
    virtual ~gfxStatsPage() = default;
    virtual void Reset() {}
    // Every tick, for every page.
    virtual void Update(gfxStatsWindow& window) { (void)window; }
    // True when the page used the message.
    virtual bool HandleInput(gfxStatsWindow& window, unsigned message, uintptr_t wParam, intptr_t lParam,
                             uint32_t extra)
    {
        (void)window, (void)message, (void)wParam, (void)lParam, (void)extra;
        return false;
    }
    // Every tick for the current page while the window shows.
    virtual void Draw(gfxStatsWindow& window) { (void)window; }
};

class gfxStatsWindow : public gfxUIWindow {
public:
    enum AnchorFlags : uint32_t { AnchorRight = 1, AnchorBottom = 2 };
    // Milliseconds from some fixed start; replaces the frame timer (tests).
    using Clock = uint32_t (*)(void* user);

    gfxStatsWindow();
    ~gfxStatsWindow() override;

    void SetVisible(bool visible) override;

    int AddPage(gfxStatsPage* page);
    void SetPage(int index);
    int GetPage() const { return m_page; }
    void Attach(int x, int y, gfxUIWindow* parent, uint32_t anchorFlags);
    void Reset();
    void Update();
    // `point`: x in the low 16 bits, y in the high 16 bits, both signed.
    bool HandleInput(uint32_t point, unsigned message, uintptr_t word, uint32_t extra);

    float GetOpacity() const { return m_opacity; }
    bool IsFadingIn() const { return m_fadingIn; }
    uint32_t GetElapsed() const { return m_elapsed; }
    void SetClock(Clock clock, void* user);

private:
    uint32_t Now() const;
    void Fade();

    thrTimer m_timer;
    Clock m_clock = nullptr;
    void* m_clockUser = nullptr;
    uint32_t m_elapsed = 0;
    uint32_t m_previous = 0;
    bool m_clickArmed = false;
    bool m_fadingIn = false;
    float m_opacity = 0.0f;
    int32_t m_anchorX = 0, m_anchorY = 0;
    uint32_t m_anchorFlags = AnchorRight;
    std::vector<std::unique_ptr<gfxStatsPage>> m_pages;
    int m_page = 0;
};
