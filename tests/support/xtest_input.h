#pragma once
// Real input on a test's own X server: keys, buttons and pointer moves made
// through the XTest extension, as if a user made them, so they travel the
// whole road X server -> SDL -> the window layer. Xlib and the extension
// library are loaded at run time, as in xvfb_display.h, and no X header is
// seen by the includer (X's names clash with the UI's). Ready() is false
// where the library, the display ($DISPLAY) or the server's XTest is missing.
#include <cstdint>

namespace mvtest {

class XTestInput {
public:
    XTestInput();
    ~XTestInput();
    bool Ready() const { return m_ready; }

    // Keys by their X names: "w", "Control_L", "F1".
    void Key(const char* name, bool press);
    void Tap(const char* name)
    {
        Key(name, true);
        Key(name, false);
    }
    // X buttons: 1 left, 2 middle, 3 right, 4 a wheel notch away from the user.
    void Button(unsigned button, bool press);
    void Click(unsigned button)
    {
        Button(button, true);
        Button(button, false);
    }
    // Screen coordinates of screen 0.
    void MoveTo(int x, int y);
    // Keys go to the X window of this SDL window from now on.
    void FocusSdlWindow(uint32_t sdlWindowId);
    void Flush();

    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

private:
    struct Library;
    Library* m_library;
    bool m_ready = false;
};

}  // namespace mvtest
