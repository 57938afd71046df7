#pragma once
// A view that renders its scene into a texture of its own size, no more
// often than a chosen interval; the UI draws that texture. Registered views
// render in the automatic pass, every frame before the UI.
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/thread/thrTimer.h"

#include <cstdint>
#include <vector>

class gfxBufferedView : public gfxView {
public:
    static constexpr uint32_t kTypeTag = 0x47464256u; // 'GFBV'
    // The automatic pass's render flags: its own bit, clear depth and colour.
    static constexpr uint32_t kAutomaticPass = 0x10000u;
    // Milliseconds of a clock that replaces the render timer's counter.
    using Clock = uint32_t (*)(void* user);

    explicit gfxBufferedView(bool registered);
    ~gfxBufferedView() override;
    uint32_t GetTypeTag() const override { return kTypeTag; }
    bool CanRender() override { return m_renderMode != 5; }
    // 0 when skipped (also while the view has no size), -1 without a
    // target, else the base render's result.
    int Render(const int origin[2], uint32_t flags) override;
    void SetSize(const int size[2]) override;
    // Nothing for a registered view: its Render builds the list.
    int BuildDisplayList() override;
    void OnResetDevice() override;
    using gfxView::Render;
    using gfxView::SetSize;

    void SetAutoRender(bool registered);
    void SetRenderInterval(uint32_t milliseconds) { m_interval = milliseconds; }
    // 0 makes the view render at its next pass.
    void SetCurrentInterval(uint32_t milliseconds) { m_currentInterval = milliseconds; }
    uint32_t GetRenderInterval() const { return m_interval; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsRegistered() const { return m_registered; }
    uint32_t GetCurrentInterval() const { return m_currentInterval; }
    // The target (also what the UI draws) and the part of it the view uses.
    const effTexture& GetTexture() const { return GetRenderTarget(0); }
    float GetUExtent() const { return m_uExtent; }
    float GetVExtent() const { return m_vExtent; }
    void SetClock(Clock clock, void* user);

    // Renders every registered view whose interval has run out between one
    // BeginScene and EndScene: -1 when BeginScene or a view failed, else the
    // two results or'ed.
    static int RenderAllBuffered();
    // Every registered view renders at the next pass (after a device reset).
    static void ForceRenderAll();

private:
    uint32_t Elapsed() const;
    void RestartTimer();
    void CreateTarget();
    void UpdateExtents();

    thrTimer m_timer{1000};
    uint32_t m_interval = 0;
    uint32_t m_currentInterval = 0;
    float m_uExtent = 0.0f;
    float m_vExtent = 0.0f;
    bool m_enabled = false;
    bool m_registered = false;
    Clock m_clock = nullptr;
    void* m_clockUser = nullptr;
    uint32_t m_clockStart = 0;
    static std::vector<gfxBufferedView*> s_automatic;
};
