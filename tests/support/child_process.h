#pragma once
// A program run as a child in a session of its own (no controlling
// terminal), optionally in a folder and with extra environment, its output
// read through pipes. Every wait is bounded; a child still running when its
// owner goes is killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace mvtest {

class ChildProcess {
public:
    // stepWait bounds each ReadUntil, endWait the wait for the exit status.
    explicit ChildProcess(std::chrono::seconds stepWait = std::chrono::seconds(60),
                          std::chrono::seconds endWait = std::chrono::seconds(60))
        : m_stepWait(stepWait), m_endWait(endWait)
    {
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess()
    {
        Kill();
        for (int fd : {m_out, m_err})
            if (fd >= 0)
                close(fd);
    }

    // folder empty: the test's own working folder.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& folder = "",
               const std::vector<std::string>& env = {})
    {
        // A program begun again reads from new pipes.
        for (int* fd : {&m_out, &m_err})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        int out[2], err[2];
        if (pipe(out) != 0)
            return false;
        if (pipe(err) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        if (!folder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::vector<std::string> argText = {program};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            envText.emplace_back(*e);
        envText.insert(envText.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int started = posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
        if (started != 0)
            m_pid = -1;
        return started == 0;
    }

    // Reads what the program writes until the condition holds or the
    // program has ended; bounded by the step wait.
    bool ReadUntil(const std::function<bool()>& done) { return ReadUntil(done, m_stepWait); }
    bool ReadUntil(const std::function<bool()>& done, std::chrono::seconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (!ReadSome(50) && Exited())
                return done();
        }
        return true;
    }
    bool WaitForLine(const std::string& line) { return ReadUntil([&] { return SawLine(line); }); }
    bool SawLine(const std::string& line) const { return ("\n" + out).find("\n" + line + "\n") != std::string::npos; }
    bool OutHas(const std::string& text) const { return out.find(text) != std::string::npos; }

    // The exit status once the program ended, with all it wrote read (-1:
    // killed, or still running at the end wait).
    int Status()
    {
        ReadUntil([&] { return Exited(); }, m_endWait);
        if (!Exited())
            return -1;
        DrainToEnd();
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    void Signal(int number)
    {
        if (m_pid > 0)
            kill(m_pid, number);
    }
    void Kill()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
            m_pid = -1;
        }
    }
    // Resident memory of the running program in bytes (0 when unknown).
    std::size_t ResidentBytes() const
    {
        std::ifstream statm("/proc/" + std::to_string(m_pid) + "/statm");
        std::size_t pages = 0, resident = 0;
        statm >> pages >> resident;
        return resident * std::size_t(sysconf(_SC_PAGESIZE));
    }

    std::string out, err;

private:
    // True when something was read.
    bool ReadSome(int milliseconds)
    {
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (poll(fds, 2, milliseconds) <= 0)
            return false;
        bool any = false;
        for (int i = 0; i < 2; ++i)
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? out : err).append(buffer, std::size_t(n));
                    any = true;
                }
            }
        return any;
    }
    // What the program wrote before it ended may still wait in the pipes:
    // each is read to its end.
    void DrainToEnd()
    {
        const auto end = std::chrono::steady_clock::now() + m_endWait;
        for (int i = 0; i < 2 && std::chrono::steady_clock::now() < end;) {
            const int fd = i == 0 ? m_out : m_err;
            pollfd pfd{fd, POLLIN, 0};
            if (fd < 0 || poll(&pfd, 1, 50) < 0) {
                ++i;
                continue;
            }
            if (!(pfd.revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? out : err).append(buffer, std::size_t(n));
            else
                ++i;
        }
    }
    bool Exited()
    {
        if (m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid <= 0;
    }

    std::chrono::seconds m_stepWait, m_endWait;
    pid_t m_pid = -1;
    int m_status = 0;
    int m_out = -1, m_err = -1;
};

}  // namespace mvtest
