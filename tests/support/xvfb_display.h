#pragma once
// Real-window tests: an X server of their own (Xvfb) for a child copy of the
// test program, and the few Xlib calls a read-back needs, from the library
// SDL itself loads, so that test programs link nothing more. Include it
// after everything else: Xlib defines names such as None and Bool as macros.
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

inline bool FindOnPath(const char* program, std::string* path)
{
    const char* env = std::getenv("PATH");
    std::string paths = env ? env : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= paths.size()) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos)
            end = paths.size();
        std::string candidate = paths.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            *path = candidate;
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Waits up to `ms` for the child; kills it when it does not end.
inline int WaitFor(pid_t pid, int ms)
{
    int status = 0;
    for (int waited = 0; waited < ms; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

// An Xvfb of the given screen ("320x240x24") on a display number it picks;
// `display` is empty when it did not start.
class XvfbServer {
public:
    XvfbServer(const std::string& xvfb, const char* screen)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                  "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string text;
        pollfd pfd{fds[0], POLLIN, 0};
        for (int waited = 0; m_pid > 0 && waited < 20000 && text.find('\n') == std::string::npos; waited += 100) {
            if (poll(&pfd, 1, 100) > 0) {
                char buffer[32];
                const ssize_t n = read(fds[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                text.append(buffer, size_t(n));
            }
        }
        close(fds[0]);
        if (text.find('\n') != std::string::npos)
            display = ":" + text.substr(0, text.find('\n'));
    }
    ~XvfbServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            WaitFor(m_pid, 5000);
        }
    }
    std::string display;

private:
    pid_t m_pid = -1;
};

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
