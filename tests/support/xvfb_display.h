#pragma once
// Real-window tests: an X server of their own (Xvfb) for a child copy of the
// test program, and the few Xlib calls a read-back needs, from the library
// SDL itself loads, so that test programs link nothing more. Include it
// after everything else: Xlib defines names such as None and Bool as macros.
#include "support/xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace mvtest {

struct Xlib {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F Get(const char* name) const
    {
        return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
    }
    decltype(&XOpenDisplay) open = Get<decltype(&XOpenDisplay)>("XOpenDisplay");
    decltype(&XCloseDisplay) close = Get<decltype(&XCloseDisplay)>("XCloseDisplay");
    decltype(&XGetImage) getImage = Get<decltype(&XGetImage)>("XGetImage");
    decltype(&XSync) sync = Get<decltype(&XSync)>("XSync");
    decltype(&XSetErrorHandler) onError = Get<decltype(&XSetErrorHandler)>("XSetErrorHandler");
    decltype(&XQueryTree) queryTree = Get<decltype(&XQueryTree)>("XQueryTree");
    decltype(&XGetWindowAttributes) attributes = Get<decltype(&XGetWindowAttributes)>("XGetWindowAttributes");
    decltype(&XFree) free = Get<decltype(&XFree)>("XFree");
    bool Ready() const
    {
        return open && close && getImage && sync && onError && queryTree && attributes && free;
    }
    ~Xlib()
    {
        if (library)
            dlclose(library);
    }
};

// A window's pixels as 0xRRGGBB, top row first; empty on failure.
inline std::vector<uint32_t> ReadXWindow(const Xlib& x, Display* display, unsigned long window, int width, int height)
{
    std::vector<uint32_t> out;
    if (XImage* image = x.getImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap)) {
        out.reserve(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            for (int xx = 0; xx < width; ++xx)
                out.push_back(uint32_t(image->f.get_pixel(image, xx, y)) & 0xFFFFFFu);
        image->f.destroy_image(image);
    }
    return out;
}

}  // namespace mvtest
