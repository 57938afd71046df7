/*
 * Sends synthetic input over an X connection of its own, separate from SDL's. The constructor
 * resolves the needed functions, opens the display and asks for the XTest extension; only if all
 * of that works is the object ready. Each input method checks this first and otherwise does
 * nothing.
 */
#include "support/xtest_input.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>

namespace mvtest {

struct XTestInput::Library {
    template <class F>
    static F Get(void* library, const char* name)
    {
        return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
    }
    // Members initialise in declaration order, so both handles must stay above the function
    // pointers looked up through them.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    decltype(&XOpenDisplay) open = Get<decltype(&XOpenDisplay)>(x11, "XOpenDisplay");
    decltype(&XCloseDisplay) close = Get<decltype(&XCloseDisplay)>(x11, "XCloseDisplay");
    decltype(&XStringToKeysym) keysym = Get<decltype(&XStringToKeysym)>(x11, "XStringToKeysym");
    decltype(&XKeysymToKeycode) keycode = Get<decltype(&XKeysymToKeycode)>(x11, "XKeysymToKeycode");
    decltype(&XSetInputFocus) focus = Get<decltype(&XSetInputFocus)>(x11, "XSetInputFocus");
    decltype(&XFlush) flush = Get<decltype(&XFlush)>(x11, "XFlush");
    decltype(&XTestQueryExtension) query = Get<decltype(&XTestQueryExtension)>(xtst, "XTestQueryExtension");
    decltype(&XTestFakeKeyEvent) key = Get<decltype(&XTestFakeKeyEvent)>(xtst, "XTestFakeKeyEvent");
    decltype(&XTestFakeButtonEvent) button = Get<decltype(&XTestFakeButtonEvent)>(xtst, "XTestFakeButtonEvent");
    decltype(&XTestFakeMotionEvent) motion = Get<decltype(&XTestFakeMotionEvent)>(xtst, "XTestFakeMotionEvent");
    Display* display = nullptr;
    ~Library()
    {
        // The display is closed first because the close function lives in libX11, which must still
        // be loaded.
        if (display)
            close(display);
        if (xtst)
            dlclose(xtst);
        if (x11)
            dlclose(x11);
    }
};

XTestInput::XTestInput() : m_library(new Library)
{
    Library& l = *m_library;
    // One missing function leaves the display unopened and the object not ready.
    if (!(l.open && l.close && l.keysym && l.keycode && l.focus && l.flush && l.query && l.key && l.button &&
          l.motion))
        return;
    l.display = l.open(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    m_ready = l.display && l.query(l.display, &event, &error, &major, &minor);
}

XTestInput::~XTestInput()
{
    delete m_library;
}

void XTestInput::Key(const char* name, bool press)
{
    // The name becomes a keysym, then the keycode this server's keyboard map gives it. The last
    // argument is a delay in milliseconds; CurrentTime is 0, so there is none.
    if (m_ready)
        m_library->key(m_library->display, m_library->keycode(m_library->display, m_library->keysym(name)), press,
                       CurrentTime);
}

void XTestInput::Button(unsigned button, bool press)
{
    if (m_ready)
        m_library->button(m_library->display, button, press, CurrentTime);
}

void XTestInput::MoveTo(int x, int y)
{
    if (m_ready)
        m_library->motion(m_library->display, 0, x, y, CurrentTime);
}

void XTestInput::FocusSdlWindow(uint32_t sdlWindowId)
{
    SDL_Window* window = SDL_GetWindowFromID(sdlWindowId);
    SDL_SysWMinfo info;
    // SDL checks this version before filling the structure, so it has to be set first.
    SDL_VERSION(&info.version);
    // The x11 member belongs to a union and is valid only under the X11 subsystem.
    if (m_ready && window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        m_library->focus(m_library->display, info.info.x11.window, RevertToParent, CurrentTime);
}

void XTestInput::Flush()
{
    // Xlib buffers requests; this sends them out without waiting for the server to process them.
    if (m_ready)
        m_library->flush(m_library->display);
}

}  // namespace mvtest
