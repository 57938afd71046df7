// The sound system's file callbacks: the wait list of asset loads, asset
// names opened for streams with their block's use count, seeks and reads at
// the edges, and loads, streams and binds on three threads at once.
#include "audio_fixture.h"

#include "ostrel2/storage/stoFileMemory.h"

#include <set>

// OpenAL Soft, and the PulseAudio client it probes when a device opens, hand
// work to their own threads by means the thread sanitizer cannot see, being
// uninstrumented system libraries.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libopenal.so\nrace:libpulse\n";
}

namespace audiotest {
namespace {

using Morvane::AudioAssetHelper;
using Morvane::AudioFileClose;
using Morvane::AudioFileOpen;
using Morvane::AudioFileRead;
using Morvane::AudioFileSeek;

class AudioFilesTest : public AudioFixture {};

TEST_F(AudioFilesTest, WaitListNameOpensOnceThenResolvesAsAnAsset)
{
    WriteSound("shared.wav", {'d', 'i', 's', 'k'});
    Start();
    auto& helper = AudioAssetHelper::s_AudioAssetHelper;
    stoFileMemory waiting("memory bytes", 12);
    helper.AddFileToWaitList("shared.wav", &waiting);
    uintptr_t first = 0;
    ASSERT_EQ(AudioFileOpen("shared.wav", &first), 1u);
    EXPECT_EQ(helper.GetWaitListSize(), 0u);
    EXPECT_EQ(helper.FindOpenFile(uint32_t(first)).first, nullptr);
    char text[16] = {};
    EXPECT_EQ(AudioFileRead(first, text, 6), 6u);
    EXPECT_STREQ(text, "memory");

    uintptr_t second = 0;
    ASSERT_EQ(AudioFileOpen("shared.wav", &second), 1u);
    EXPECT_NE(second, first);
    assBlock* block = helper.FindOpenFile(uint32_t(second)).first;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetLockCount(), 1);
    // Held while open, so an unload on another thread cannot free the block.
    EXPECT_EQ(assets->GetReferenceCount(assId("shared.wav")), 1);
    EXPECT_FALSE(assets->UnloadAsset(assId("shared.wav")));
    char disk[8] = {};
    EXPECT_EQ(AudioFileRead(second, disk, 4), 4u);
    EXPECT_STREQ(disk, "disk");
    AudioFileClose(second);
    EXPECT_EQ(block->GetLockCount(), 0);
    EXPECT_EQ(assets->GetReferenceCount(assId("shared.wav")), 0);
    AudioFileClose(second);  // already closed: nothing more to lower
    EXPECT_EQ(block->GetLockCount(), 0);
    AudioFileClose(first);  // the wait list's stream stays the loader's
    EXPECT_EQ(helper.GetOpenFileCount(), 0u);
    EXPECT_EQ(waiting.Tell(), 6);

    uintptr_t none = 7;
    EXPECT_EQ(AudioFileOpen("absent.wav", &none), 0u);
    EXPECT_EQ(none, 0u);
}

TEST_F(AudioFilesTest, SeeksAndReadsAtTheEdges)
{
    Start();
    auto& helper = AudioAssetHelper::s_AudioAssetHelper;
    stoFileMemory data("0123456789", 10);
    helper.AddFileToWaitList("edges", &data);
    uintptr_t h = 0;
    ASSERT_EQ(AudioFileOpen("edges", &h), 1u);
    const struct {
        int32_t offset;
        uint32_t origin;
        int32_t answer;
        int32_t position;  // afterwards
    } seeks[] = {
        {4, AIL_FILE_SEEK_BEGIN, 4, 4},   {2, AIL_FILE_SEEK_CURRENT, 6, 6}, {-3, AIL_FILE_SEEK_END, 7, 7},
        {3, 7, 3, 3},                     // any other origin seeks from the start
        {-4, AIL_FILE_SEEK_CURRENT, -1, 3},  // before the start: refused, position kept
        {11, AIL_FILE_SEEK_BEGIN, -1, 3}, {0, AIL_FILE_SEEK_END, 10, 10},
    };
    for (const auto& s : seeks) {
        EXPECT_EQ(AudioFileSeek(h, s.offset, s.origin), s.answer) << s.offset << " " << s.origin;
        EXPECT_EQ(data.Tell(), s.position) << s.offset << " " << s.origin;
    }
    char buffer[16] = {};
    ASSERT_EQ(AudioFileSeek(h, 7, AIL_FILE_SEEK_BEGIN), 7);
    EXPECT_EQ(AudioFileRead(h, buffer, 8), 3u) << "a read across the end answers what it read";
    EXPECT_STREQ(buffer, "789");
    EXPECT_EQ(AudioFileRead(h, buffer, 8), 0u);
    EXPECT_EQ(AudioFileRead(h + 1000, buffer, 8), 0u);
    EXPECT_EQ(AudioFileSeek(h + 1000, 0, AIL_FILE_SEEK_BEGIN), -1);
    EXPECT_EQ(AudioFileSeek(uintptr_t(1) << 40, 0, 0), -1);
    AudioFileClose(h);
}

TEST_F(AudioFilesTest, TemporaryNamesDifferAcrossThreads)
{
    std::vector<std::string> names[4];
    std::vector<std::thread> threads;
    for (auto& list : names)
        threads.emplace_back([&list] {
            for (int i = 0; i < 500; ++i)
                list.push_back(AudioAssetHelper::s_AudioAssetHelper.MakeTemporaryName(3));
        });
    for (auto& t : threads)
        t.join();
    std::set<std::string> all;
    for (auto& list : names)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_EQ(names[0][0].substr(0, 2), "3_");
}

TEST_F(AudioFilesTest, LoadsStreamsAndBindsRunTogether)
{
    // Loads on the loader thread, streams opened and read on another thread,
    // requests bound and played on this one.
    for (int i = 0; i < 12; ++i)
        WriteSound("s" + std::to_string(i) + ".wav", msstest::ConstantStereo16(2000 + 100 * i, 4000, 4000));
    settings.maxHandles = 64;
    Start();
    std::atomic<bool> stop{false};
    std::atomic<int> streamed{0};
    std::thread streamer([&] {
        while (!stop.load()) {
            uintptr_t h = 0;
            if (AudioFileOpen("s3.wav", &h)) {
                char bytes[256];
                AudioFileSeek(h, 0, AIL_FILE_SEEK_END);
                AudioFileSeek(h, 0, AIL_FILE_SEEK_BEGIN);
                while (AudioFileRead(h, bytes, sizeof bytes) > 0) {
                }
                AudioFileClose(h);
                ++streamed;
            }
        }
    });
    std::vector<AudioHandle> playing;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 12; ++i) {
            playing.push_back(manager->GetAudio2D("s" + std::to_string(i) + ".wav"));
            playing.back()->Play();
        }
        for (int f = 0; f < 100; ++f) {
            Frame(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        manager->FlushCache(nullptr);
    }
    stop = true;
    streamer.join();
    EXPECT_GT(streamed.load(), 0);
    int started = 0;
    for (const AudioHandle& a : playing)
        started += a->GetPlayCount() > 0;
    EXPECT_EQ(started, int(playing.size()));
    EXPECT_EQ(AudioAssetHelper::s_AudioAssetHelper.GetWaitListSize(), 0u);
}

}  // namespace
}  // namespace audiotest
