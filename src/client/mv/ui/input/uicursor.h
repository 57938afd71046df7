#pragma once
// The mouse pointer as the UI sees it: its position in UI units (read and
// written directly by the router, the UI manager and the user controller),
// a table of named cursor images and a stack of names whose top is shown
// and whose bottom, the normal pointer, never leaves.
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "compat/win32/wintypes.h"

class UICursor {
public:
    struct Entry {
        HCURSOR image = nullptr;
        std::int32_t a = 0;
        std::int32_t b = 0;
    };
    static const char* const kInvalid;  // "__invalid__": no cursor

    explicit UICursor(HWND window);

    void PushCursor(const std::string& name);
    void RemoveCursor(const std::string& name);
    void ApplyCursor();
    std::string GetCurrentCursorName() const;
    void AddCursor(const std::string& name, HCURSOR image, std::int32_t a, std::int32_t b);
    const std::deque<std::string>& GetStack() const { return m_stack; }
    std::int32_t GetShownA() const { return m_shownA; }
    std::int32_t GetShownB() const { return m_shownB; }

    // The position in UI units, moved to or taken from the system pointer at
    // the UI manager's scale (horizontal and vertical pixels per UI unit).
    void WarpToPosition(float scaleX, float scaleY) const;
    bool ReadPosition(float scaleX, float scaleY);
    // The same at the UI manager's scale (1 without a manager).
    void WarpToPosition() const;
    bool ReadPosition();
    void CenterPosition(int uiWidth, int uiHeight);
    void MoveBy(std::int32_t dx, std::int32_t dy);

    // Thin wrappers over the system pointer.
    bool ClipToWindow(bool clip) const;
    void Capture(bool capture) const;
    int Show(bool show) const;
    bool GetSystemPosition(std::int32_t& x, std::int32_t& y) const;

    HWND GetWindowHandle() const { return m_window; }

    std::int32_t x = 0;
    std::int32_t y = 0;

private:
    std::int32_t m_shownA = 0;
    std::int32_t m_shownB = 0;
    HWND m_window;
    std::unordered_map<std::string, Entry> m_table;
    std::deque<std::string> m_stack;
};
