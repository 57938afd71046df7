/*
 * Drives a fading, anchored overlay from a millisecond clock. Each Update measures the time since
 * the last one, updates every page and then lets Fade move the opacity, draw the current page and
 * place the window again. SetVisible only sets the direction of the fade, so a hidden window goes
 * on drawing until its opacity reaches zero.
 */
#include "lumarc/graphics/gfxStatsWindow.h"

#include <algorithm>

namespace {
constexpr unsigned kLeftButtonDown = 513;
constexpr unsigned kLeftButtonUp = 514;
}  // namespace

gfxStatsWindow::gfxStatsWindow() : m_timer(1000) { m_visible = false; }

gfxStatsWindow::~gfxStatsWindow() = default;

uint32_t gfxStatsWindow::Now() const { return m_clock ? m_clock(m_clockUser) : m_timer.GetElapsed(); }

void gfxStatsWindow::SetClock(Clock clock, void* user)
{
    m_clock = clock;
    m_clockUser = user;
    m_previous = Now();
}

void gfxStatsWindow::SetVisible(bool visible)
{
    if (visible) {
        m_fadingIn = true;
        // Without a page there is nothing to show: it fades, unseen.
        m_visible = !m_pages.empty();
        // Starting above zero matters if the window is hidden again before the next Update: at
        // exactly 0 Fade would not run and m_visible would stay set.
        m_opacity = 0.01f;
    } else {
        m_fadingIn = false;
    }
}

int gfxStatsWindow::AddPage(gfxStatsPage* page)
{
    m_pages.emplace_back(page);
    return int(m_pages.size()) - 1;
}

void gfxStatsWindow::SetPage(int index)
{
    // Ignoring a bad index keeps m_page valid for the unchecked lookups in Fade and HandleInput.
    if (index >= 0 && index < int(m_pages.size()))
        m_page = index;
}

void gfxStatsWindow::Attach(int x, int y, gfxUIWindow* parent, uint32_t anchorFlags)
{
    if (parent != m_parent)
        SetParent(this, parent);
    SetPosition(x, y);
    m_anchorX = x;
    m_anchorY = y;
    m_anchorFlags = anchorFlags;
}

void gfxStatsWindow::Reset()
{
    m_timer.Start();
    m_elapsed = 0;
    m_previous = m_clock ? Now() : 0;
    for (auto& page : m_pages)
        page->Reset();
}

void gfxStatsWindow::Update()
{
    const uint32_t now = Now();
    // Unsigned subtraction survives a clock wrap: from 0xFFFFFFF0 to 0x10 gives 32.
    m_elapsed = now - m_previous;
    m_previous = now;
    for (auto& page : m_pages)
        page->Update(*this);
    if (m_fadingIn || m_opacity > 0.0f)
        Fade();
}

void gfxStatsWindow::Fade()
{
    // A 16 ms tick adds 0.08 while fading in and takes off 0.016 while fading out.
    const float step = m_fadingIn ? float(m_elapsed) * 0.005f : -(float(m_elapsed) * 0.001f);
    m_opacity = std::clamp(m_opacity + step, 0.0f, 1.0f);
    if (m_opacity <= 0.0f) {
        m_visible = false;
        return;
    }
    if (m_pages.empty())
        return;
    m_pages[size_t(m_page)]->Draw(*this);
    m_visible = true;
    const int parentWidth = m_parent ? m_parent->GetWidth() : 0;
    const int parentHeight = m_parent ? m_parent->GetHeight() : 0;
    // The anchor is a margin from the chosen edge: parent width 800, window width 200 and anchor
    // 10 give x = 590.
    const int x = (m_anchorFlags & AnchorRight) ? parentWidth - m_width - m_anchorX : m_anchorX;
    const int y = (m_anchorFlags & AnchorBottom) ? parentHeight - m_anchorY - m_height : m_anchorY;
    SetPosition(x, y);
}

bool gfxStatsWindow::HandleInput(uint32_t point, unsigned message, uintptr_t word, uint32_t extra)
{
    if (!m_visible || m_pages.empty())
        return false;
    if (m_pages[size_t(m_page)]->HandleInput(*this, message, word, intptr_t(int32_t(point)), extra))
        return true;
    // The int16_t casts restore the sign, so 0xFFFF becomes -1.
    const int x = int(int16_t(point & 0xFFFF)), y = int(int16_t(point >> 16));
    if (message == kLeftButtonDown) {
        if (x > m_x && y > m_y && x < m_x + m_width && y < m_y + m_height) {
            m_clickArmed = true;
            return true;
        }
        return false;
    }
    if (message == kLeftButtonUp && m_clickArmed) {
        // The release counts wherever the pointer is by then. The last page wraps to the first.
        m_page = (m_page + 1) % int(m_pages.size());
        m_clickArmed = false;
        return true;
    }
    return false;
}
