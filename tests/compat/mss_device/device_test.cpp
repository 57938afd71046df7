// The sound layer on a device that plays in real time, with the layer's own
// service thread: OpenAL Soft's null output (chosen before the library reads
// its settings), which mixes at the device's pace and discards the result.
// DirectSound buffers on the same device are fed by that thread.
#include "compat/dsound/dsound.h"
#include "compat/mss/mss.h"

#include "support/mss_media.h"
#include "support/within.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace msstest;

// libsndfile (a system library) leaks its Vorbis header record on Ogg files
// whose headers are cut short; none are read here, but keep the runs alike.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_info_init\n";
}

// OpenAL Soft hands buffers and voice updates to its mixer thread through
// atomics of its own; as a system library it is not instrumented, so the
// sanitizer sees its two threads touch the same memory without knowing why
// that is safe.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libopenal.so\n";
}

namespace {

const bool kNullOutput = setenv("ALSOFT_DRIVERS", "null", 1) == 0;

using mvtest::Within;

TEST(SoundDeviceTest, ServiceThreadEndsSamplesRampsAndStreamsInRealTime)
{
    ASSERT_TRUE(kNullOutput);
    auto& files = MemoryFiles::Get();
    files.Reset();
    MemoryFiles::Install();
    mvcompat::mss::UseLoopbackDevice(false);
    AIL_set_redist_directory(".");
    ASSERT_TRUE(AIL_startup());
    HDIGDRIVER driver = AIL_open_digital_driver(44100, 16, AIL_CHANNELS_SYSTEM, 0);
    ASSERT_NE(driver, nullptr) << AIL_last_error();

    files.files["short.wav"] = ConstantStereo16(44100 / 5, 1000, -1000);
    void* block = AIL_file_read("short.wav", AIL_FILE_READ_WITH_SIZE);
    ASSERT_NE(block, nullptr);
    HSAMPLE once = AIL_allocate_sample_handle(driver);
    AIL_init_sample(once, AIL_FORMAT_STEREO_16, 0);
    ASSERT_TRUE(AIL_set_sample_file(once, static_cast<uint8_t*>(block) + 4, 0));
    AIL_start_sample(once);
    EXPECT_EQ(AIL_sample_status(once), uint32_t(SMP_PLAYING));
    EXPECT_TRUE(Within(5000, [&] { return AIL_sample_status(once) == SMP_DONE; }));

    HSAMPLE looped = AIL_allocate_sample_handle(driver);
    AIL_init_sample(looped, AIL_FORMAT_MONO_16, 0);
    ASSERT_TRUE(AIL_set_sample_file(looped, static_cast<uint8_t*>(block) + 4, 0));
    AIL_set_sample_loop_count(looped, 0);
    AIL_set_sample_processor(looped, 1, AIL_find_filter(AIL_VOLUME_RAMP_FILTER));
    const float time = 200, to = 0;
    AIL_start_sample(looped);
    AIL_sample_stage_property(looped, 1, "Ramp Time", nullptr, &time, nullptr);
    AIL_sample_stage_property(looped, 1, "Ramp To", nullptr, &to, nullptr);
    float at = 1;
    EXPECT_TRUE(Within(5000, [&] {
        AIL_sample_stage_property(looped, 1, "Ramp At", nullptr, nullptr, &at);
        return at == 0.0f;
    }));
    EXPECT_EQ(AIL_sample_status(looped), uint32_t(SMP_PLAYING));

    files.files["stream.wav"] = ConstantStereo16(44100 / 2, 2000, 2000);
    HSTREAM stream = AIL_open_stream(driver, "stream.wav", 0);
    ASSERT_NE(stream, nullptr) << AIL_last_error();
    AIL_start_stream(stream);
    EXPECT_TRUE(Within(8000, [&] { return AIL_stream_status(stream) == SMP_DONE; }));
    EXPECT_FALSE(files.readPastEnd);

    AIL_shutdown();  // joins the service thread with samples and a stream still open
    AIL_mem_free_lock(block);
    AIL_set_file_callbacks(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

TEST(SoundDeviceTest, DirectSoundBuffersAreFedByTheServiceThreadInRealTime)
{
    ASSERT_TRUE(kNullOutput);
    mvcompat::mss::UseLoopbackDevice(false);
    AIL_set_redist_directory(".");
    ASSERT_TRUE(AIL_startup());
    HDIGDRIVER driver = AIL_open_digital_driver(44100, 16, AIL_CHANNELS_SYSTEM, 0);
    ASSERT_NE(driver, nullptr) << AIL_last_error();
    void* object = nullptr;
    void* none = nullptr;
    AIL_get_DirectSound_info(nullptr, &object, &none);
    auto* ds = static_cast<IDirectSound*>(object);
    ASSERT_NE(ds, nullptr);
    WAVEFORMATEX f = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2, 16000, 0, &f,
                         DS3DALG_DEFAULT};
    IDirectSoundBuffer* b = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // The play cursor goes round the one-second ring with no render asked
    // for, and the write cursor stays ahead of it.
    DWORD last = 0;
    int wraps = 0;
    bool ahead = true;
    EXPECT_TRUE(Within(20000, [&] {
        DWORD play = 0, write = 0;
        b->GetCurrentPosition(&play, &write);
        ahead = ahead && (write + 16000 - play) % 16000 < 8000;
        wraps += play < last;
        last = play;
        return wraps >= 2;
    }));
    EXPECT_TRUE(ahead);
    EXPECT_EQ(b->Release(), 0u);
    AIL_shutdown();
}
