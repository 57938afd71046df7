#include "compat/dsound/librarylog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace mvcompat {

namespace {

// One library line as the sink takes it; longer texts are cut.
constexpr size_t kMaxLibraryLine = 1024;

std::mutex& SinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

SoundLibraryLogSink g_sink = nullptr;
void* g_sinkUser = nullptr;

void Emit(const std::string& line)
{
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (g_sink)
        g_sink(line.c_str(), g_sinkUser);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

// libasound, opened by name: the handler reaches the copy OpenAL Soft loads
// later, and a machine without the library is no error.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler handler);
using AlsaStrError = const char* (*)(int err);
AlsaStrError g_alsaStrError = nullptr;

// The line libasound's own handler prints, given to the sink instead.
void AlsaError(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    char text[kMaxLibraryLine];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
    va_end(args);
    std::string out = "ALSA lib ";
    out += file ? file : "?";
    out += ":" + std::to_string(line) + ":(";
    out += function ? function : "?";
    out += ") ";
    out += text;
    if (err && g_alsaStrError)
        if (const char* why = g_alsaStrError(err)) {
            out += ": ";
            out += why;
        }
    Emit(out);
}

void RouteAlsa()
{
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa)
        return;
    // Kept open for the process's life: the handler is set in it.
    auto set = reinterpret_cast<AlsaSetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    g_alsaStrError = reinterpret_cast<AlsaStrError>(dlsym(alsa, "snd_strerror"));
    if (set)
        set(&AlsaError);
}

// OpenAL Soft's log: the file it opens at its first call, read back from
// our own descriptor. The name goes once the library holds the file.
std::mutex g_fileMutex;
int g_file = -1;
off_t g_read = 0;
std::string g_partial;
std::string g_path;

void RouteOpenAL()
{
    if (std::getenv("ALSOFT_LOGFILE"))
        return;  // the user's own choice
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/mv-openal-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return;
    if (setenv("ALSOFT_LOGFILE", path.c_str(), 0) != 0) {
        close(fd);
        unlink(path.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(g_fileMutex);
    g_file = fd;
    g_path = path;
}

}  // namespace

SoundLibraryLogSink SetSoundLibraryLogSink(SoundLibraryLogSink sink, void* user)
{
    std::lock_guard<std::mutex> lock(SinkMutex());
    SoundLibraryLogSink previous = g_sink;
    g_sink = sink;
    g_sinkUser = user;
    return previous;
}

void RouteSoundLibraryLogs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RouteAlsa();
        RouteOpenAL();
    });
}

void DrainSoundLibraryLog()
{
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(g_fileMutex);
        if (g_file < 0)
            return;
        if (!g_path.empty()) {
            // Called after an OpenAL call: the library has read its settings
            // and holds the file, so neither the name nor the setting is
            // needed any more (a program started from here would inherit it).
            unlink(g_path.c_str());
            if (const char* named = std::getenv("ALSOFT_LOGFILE"); named && g_path == named)
                unsetenv("ALSOFT_LOGFILE");
            g_path.clear();
        }
        // The library buffers its log file as any written file: flushing
        // every stream of the process brings its lines out.
        std::fflush(nullptr);
        char buffer[4096];
        ssize_t n;
        while ((n = pread(g_file, buffer, sizeof buffer, g_read)) > 0) {
            g_read += n;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    lines.push_back(std::move(g_partial));
                    g_partial.clear();
                } else if (g_partial.size() < kMaxLibraryLine) {
                    g_partial.push_back(buffer[i]);  // the rest of a longer line is dropped
                }
            }
        }
    }
    for (const std::string& line : lines)
        if (!line.empty())
            Emit(line);
}

}  // namespace mvcompat
