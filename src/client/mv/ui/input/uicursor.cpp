/*
 * Keeps the pointer position in UI units and picks the image to show from a stack of cursor names.
 * PushCursor puts a name at the front, and ApplyCursor looks the front name up in the table that
 * AddCursor fills. Positions are multiplied by the scale on the way to the system pointer and
 * divided by it on the way back; changing `x` and `y` moves the real pointer only once
 * WarpToPosition is called.
 */
#include "client/mv/ui/input/uicursor.h"

#include <cstdint>

#include "client/mv/ui/base/uimanager.h"
#include "compat/win32/winuser.h"

const char* const UICursor::kInvalid = "__invalid__";

namespace {

// x + 0.5 truncated, held inside the 32-bit range.
std::int32_t Truncate(double value)
{
    value += 0.5;
    // Written as a negation so that NaN ends here too; casting a value outside the range would be
    // undefined.
    if (!(value > -2147483648.0))
        return INT32_MIN;
    if (value >= 2147483647.0)
        return INT32_MAX;
    return static_cast<std::int32_t>(value);
}

} // namespace

UICursor::UICursor(HWND window) : m_window(window), m_table(100) {}

void UICursor::RemoveCursor(const std::string& name)
{
    // The back of the stack stays. The image isn't refreshed here, so ApplyCursor has to follow
    // for a new front to show.
    if (m_stack.size() <= 1 || m_stack.back() == name)
        return;
    for (auto it = m_stack.begin(); it != m_stack.end();) {
        if (*it == name)
            it = m_stack.erase(it);
        else
            ++it;
    }
}

void UICursor::PushCursor(const std::string& name)
{
    if (name == kInvalid)
        return;
    // Earlier copies go first, so a name is never stacked twice: pushing B on A, B, C gives B, A,
    // C.
    RemoveCursor(name);
    if (m_stack.empty() || m_stack.back() != name)
        m_stack.push_front(name);
    ApplyCursor();
}

void UICursor::ApplyCursor()
{
    auto found = m_table.find(GetCurrentCursorName());
    // An unknown name leaves the former image and its two values in place.
    if (found == m_table.end())
        return;
    SetCursor(found->second.image);
    m_shownA = found->second.a;
    m_shownB = found->second.b;
}

std::string UICursor::GetCurrentCursorName() const
{
    return m_stack.empty() ? std::string(kInvalid) : m_stack.front();
}

void UICursor::AddCursor(const std::string& name, HCURSOR image, std::int32_t a, std::int32_t b)
{
    m_table[name] = Entry{image, a, b};
}

void UICursor::WarpToPosition(float scaleX, float scaleY) const
{
    POINT point{Truncate(static_cast<double>(x) * scaleX), Truncate(static_cast<double>(y) * scaleY)};
    if (ClientToScreen(m_window, &point))
        SetCursorPos(point.x, point.y);
}

bool UICursor::ReadPosition(float scaleX, float scaleY)
{
    POINT point{};
    if (!GetCursorPos(&point) || !ScreenToClient(m_window, &point))
        return false;
    // Refuses zero, negative and NaN scales before the division, leaving `x` and `y` as they were.
    if (!(scaleX > 0.0f) || !(scaleY > 0.0f))
        return false;
    // At a scale of 1.5, pixel 151 is 100.67 units, which becomes 101.
    x = Truncate(point.x / static_cast<double>(scaleX));
    y = Truncate(point.y / static_cast<double>(scaleY));
    return true;
}

void UICursor::WarpToPosition() const
{
    const UIManager* ui = UIManager::GetInstance();
    WarpToPosition(ui ? ui->GetScaleX() : 1.0f, ui ? ui->GetScaleY() : 1.0f);
}

bool UICursor::ReadPosition()
{
    const UIManager* ui = UIManager::GetInstance();
    return ReadPosition(ui ? ui->GetScaleX() : 1.0f, ui ? ui->GetScaleY() : 1.0f);
}

void UICursor::CenterPosition(int uiWidth, int uiHeight)
{
    x = uiWidth / 2;
    y = uiHeight / 2;
}

void UICursor::MoveBy(std::int32_t dx, std::int32_t dy)
{
    x += dx;
    y += dy;
}

bool UICursor::ClipToWindow(bool clip) const
{
    if (!clip)
        return ClipCursor(nullptr) != FALSE;
    RECT rect{};
    if (!GetWindowRect(m_window, &rect))
        return false;
    return ClipCursor(&rect) != FALSE;
}

void UICursor::Capture(bool capture) const
{
    if (capture)
        SetCapture(m_window);
    else
        ReleaseCapture();
}

int UICursor::Show(bool show) const
{
    // Windows counts these calls and shows the pointer while the count is at least 0, so hiding
    // and showing have to balance.
    return ShowCursor(show ? TRUE : FALSE);
}

bool UICursor::GetSystemPosition(std::int32_t& outX, std::int32_t& outY) const
{
    POINT point{};
    if (!GetCursorPos(&point))
        return false;
    outX = point.x;
    outY = point.y;
    return true;
}
