#pragma once
// Real-window tests: an X server of their own (Xvfb) for a child copy of the
// test program, found on the path and ended with the test. No X header here,
// so the UI's names (Window) do not clash; the read-back helpers are in
// xvfb_display.h.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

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

// Called in the child copy of a test program before it runs on an X server:
// at its exit LeakSanitizer's thread suspension can crash while it scans the
// thread-local storage of the X and sound libraries' threads ("Tracer caught
// signal 11" in ScanRangeForPointers, status 6), which is no leak of ours. The
// headless cases of the same code keep the leak check.
inline void WithoutLeakCheckAtExit()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string text = options && *options ? std::string(options) + ":detect_leaks=0" : "detect_leaks=0";
    setenv("ASAN_OPTIONS", text.c_str(), 1);
}

// An Xvfb of the given screen ("320x240x24") on a display number it picks;
// `display` is empty when it did not start. Servers started at the same time
// can pick the same number, and all but one then end ("server already
// running"): such a start is tried again.
class XvfbServer {
public:
    XvfbServer(const std::string& xvfb, const char* screen)
    {
        for (int attempt = 0; attempt < 20 && display.empty(); ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50 + 37 * (getpid() % 7) + 20 * attempt));
            Start(xvfb, screen);
        }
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
    void Start(const std::string& xvfb, const char* screen)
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
        if (text.find('\n') != std::string::npos) {
            display = ":" + text.substr(0, text.find('\n'));
        } else if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            WaitFor(m_pid, 5000);
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
};

}  // namespace mvtest
