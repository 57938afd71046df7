/*
 * Redraws each view's scene into its own texture once the view's interval has run out, and keeps
 * the last picture there in between. Registered views sit in one static list that
 * RenderAllBuffered walks inside a single scene; other views are rendered by direct calls. Size
 * changes and device resets run CreateTarget before UpdateExtents, since the extents are measured
 * against the texture.
 */
#include "lumarc/graphics/gfxBufferedView.h"

#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>

namespace {
constexpr const char* kSource = "graphics/gfxBufferedView";
}

std::vector<gfxBufferedView*> gfxBufferedView::s_automatic;

gfxBufferedView::gfxBufferedView(bool registered)
{
    SetAutoRender(registered);
}

gfxBufferedView::~gfxBufferedView()
{
    SetAutoRender(false);
}

void gfxBufferedView::SetAutoRender(bool registered)
{
    if (registered == m_registered)
        return;
    m_registered = registered;
    if (registered)
        s_automatic.push_back(this);
    else
        s_automatic.erase(std::remove(s_automatic.begin(), s_automatic.end(), this), s_automatic.end());
}

void gfxBufferedView::SetClock(Clock clock, void* user)
{
    m_clock = clock;
    m_clockUser = user;
    RestartTimer();
}

uint32_t gfxBufferedView::Elapsed() const
{
    // Unsigned subtraction survives a wrap of the clock: a start of 0xFFFFFFF0 and a reading of
    // 0x10 give 32 ms.
    return m_clock ? m_clock(m_clockUser) - m_clockStart : m_timer.GetElapsed();
}

void gfxBufferedView::RestartTimer()
{
    // Ends a one-time 0 set by ForceRenderAll; a new SetRenderInterval value also takes effect
    // only here.
    m_currentInterval = m_interval;
    m_timer.Start();
    m_clockStart = m_clock ? m_clock(m_clockUser) : 0;
}

int gfxBufferedView::Render(const int origin[2], uint32_t flags)
{
    (void)origin;
    // Only the automatic pass renders registered views.
    if ((m_registered && !(flags & kAutomaticPass)) || !m_enabled)
        return 0;
    // A view not given its size yet (its widget not laid out) has nothing
    // to draw; it renders once it has one.
    if (GetWidth() <= 0 || GetHeight() <= 0)
        return 0;
    if (Elapsed() < m_currentInterval)
        return 0;
    // Calls the base directly, because the override does nothing for a registered view. A failure
    // here or a missing target returns before RestartTimer, so the next pass tries again.
    const int built = gfxView::BuildDisplayList();
    if (built < 0)
        return built;
    if (!GetTexture().IsValid())
        return -1;
    const int at[2] = {0, 0};
    const int result = gfxView::Render(at, kClearDepth | kClearColour);
    RestartTimer();
    return result;
}

int gfxBufferedView::BuildDisplayList()
{
    return m_registered ? 0 : gfxView::BuildDisplayList();
}

void gfxBufferedView::CreateTarget()
{
    if (GetTexture().IsValid())
        return;
    effTexture target;
    const int w = std::max(1, GetWidth()), h = std::max(1, GetHeight());
    if (target.Create(w, h, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D | effTextureFlags::Renderable,
                      D3DPOOL_DEFAULT) < 0 ||
        !target.IsValid()) {
        COR_REPORT(kSource, corLevelError, "failed to create texture for buffered view");
        return;
    }
    SetRenderTarget(target, 0);
}

void gfxBufferedView::UpdateExtents()
{
    const effTextureImpl* t = GetTexture().Get();
    // A view 300 wide on a 512-wide texture uses 300/512, about 0.59 of it.
    m_uExtent = t && t->GetWidth() > 0 ? float(GetWidth()) / float(t->GetWidth()) : 0.0f;
    m_vExtent = t && t->GetHeight() > 0 ? float(GetHeight()) / float(t->GetHeight()) : 0.0f;
}

void gfxBufferedView::SetSize(const int size[2])
{
    if (size[0] == GetWidth() && size[1] == GetHeight())
        return;
    const effTextureImpl* t = GetTexture().Get();
    if (t && (t->GetWidth() != size[0] || t->GetHeight() != size[1]))
        ReleaseRenderTargets(0);
    // The base must store the new size first: CreateTarget and UpdateExtents read it back through
    // GetWidth and GetHeight.
    gfxView::SetSize(size);
    CreateTarget();
    RestartTimer();
    UpdateExtents();
}

void gfxBufferedView::OnResetDevice()
{
    CreateTarget();
    UpdateExtents();
}

int gfxBufferedView::RenderAllBuffered()
{
    gfxDevice* device = gfxDevice::Get();
    if (!device)
        return -1;
    const int begin = device->BeginScene();
    if (begin < 0)
        return -1;
    bool failed = false;
    // A copy: a view's scene may add or remove views while it renders.
    const std::vector<gfxBufferedView*> views = s_automatic;
    // Each view is looked up in the live list again, so one removed by an earlier view's scene is
    // skipped. A failing view doesn't stop the others, and EndScene still runs to balance
    // BeginScene.
    for (gfxBufferedView* view : views)
        if (std::find(s_automatic.begin(), s_automatic.end(), view) != s_automatic.end() &&
            view->Render(0, 0, kAutomaticPass | kClearDepth | kClearColour) < 0)
            failed = true;
    const int end = device->EndScene();
    return failed ? -1 : (begin | end);
}

void gfxBufferedView::ForceRenderAll()
{
    for (gfxBufferedView* view : s_automatic)
        view->m_currentInterval = 0;
}
