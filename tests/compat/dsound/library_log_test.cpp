// The sound libraries' own messages: libasound's errors and OpenAL Soft's log
// reach the installed sink, and nothing of theirs reaches standard error.
#include "compat/dsound/librarylog.h"
#include "compat/dsound/sounddevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Whether the user had named a log file of their own when the tests began.
const bool kUserLogFile = std::getenv("ALSOFT_LOGFILE") != nullptr;

void Collect(const char* line, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(line);
}

// Standard error goes to a file while it lives; Text() reads it back.
class StderrCapture {
public:
    StderrCapture()
    {
        char name[] = "stderr-XXXXXX";
        m_file = mkstemp(name);
        unlink(name);
        std::fflush(stderr);
        m_saved = dup(2);
        dup2(m_file, 2);
    }
    ~StderrCapture() { Restore(); }
    std::string Text()
    {
        Restore();
        std::string text;
        char buffer[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(m_file, buffer, sizeof buffer, at)) > 0; at += n)
            text.append(buffer, size_t(n));
        return text;
    }

private:
    void Restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }
    int m_file = -1;
    int m_saved = -1;
};

class SoundLibraryLogTest : public ::testing::Test {
protected:
    void SetUp() override { previous = mvcompat::SetSoundLibraryLogSink(&Collect, &lines); }
    void TearDown() override { mvcompat::SetSoundLibraryLogSink(previous, nullptr); }
    std::vector<std::string> lines;
    mvcompat::SoundLibraryLogSink previous = nullptr;
};

TEST_F(SoundLibraryLogTest, ALibasoundErrorReachesTheSinkNotTheTerminal)
{
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa)
        GTEST_SKIP() << "no libasound on this machine";
    using PcmOpen = int (*)(void** pcm, const char* name, int stream, int mode);
    auto open = reinterpret_cast<PcmOpen>(dlsym(alsa, "snd_pcm_open"));
    ASSERT_NE(open, nullptr);
    // Opening a device routes the libraries' messages (a loopback device
    // needs no sound card).
    std::string error;
    mvcompat::SoundDevice::Open(48000, true, error);
    StderrCapture capture;
    void* pcm = nullptr;
    EXPECT_LT(open(&pcm, "mv_no_such_pcm", 0, 0), 0);  // playback, blocking
    const std::string terminal = capture.Text();
    EXPECT_EQ(terminal, "");
    bool seen = false;
    for (const std::string& line : lines)
        seen = seen || (line.rfind("ALSA lib pcm.c:", 0) == 0 &&
                        line.find(":(snd_pcm_open_noupdate) Unknown PCM mv_no_such_pcm") != std::string::npos);
    EXPECT_TRUE(seen) << (lines.empty() ? "no line" : lines.front());
    dlclose(alsa);
}

TEST_F(SoundLibraryLogTest, OpeningTheDefaultDeviceWritesNothingOnTheTerminal)
{
    // With or without a sound device: on a machine without one the libraries
    // explain why at length, and only the sink hears it.
    StderrCapture capture;
    std::string error;
    bool opened = false;
    {
        auto device = mvcompat::SoundDevice::Open(48000, false, error);
        opened = device != nullptr;
        if (device) {
            ALCcontext* context = device->CreateContext(nullptr);
            if (context)
                alcDestroyContext(context);
        }
    }
    EXPECT_EQ(capture.Text(), "");
    // Without a device, OpenAL Soft tried libasound's default output: both
    // libraries said why, each in its own words.
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!opened && alsa && !kUserLogFile) {
        auto from = [&](const char* prefix) {
            for (const std::string& line : lines)
                if (line.rfind(prefix, 0) == 0)
                    return true;
            return false;
        };
        EXPECT_TRUE(from("ALSA lib "));
        EXPECT_TRUE(from("AL lib: (EE) "));
    }
    if (alsa)
        dlclose(alsa);
    if (!kUserLogFile) {
        EXPECT_EQ(std::getenv("ALSOFT_LOGFILE"), nullptr);  // ours, let go once the library held it
    }
}

TEST(SoundLibraryLogDeathTest, AUserLogFileIsLeftAlone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = "user-openal.log";
    unlink(path.c_str());
    EXPECT_EXIT(
        {
            setenv("ALSOFT_LOGFILE", path.c_str(), 1);
            std::string error;
            auto device = mvcompat::SoundDevice::Open(48000, true, error);
            device.reset();
            const char* named = std::getenv("ALSOFT_LOGFILE");
            // The library opened the user's file at its first call.
            std::exit(named && named == path && access(path.c_str(), F_OK) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    unlink(path.c_str());
}

}  // namespace
