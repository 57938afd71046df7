// The audio manager on the sound layer's loopback device: start-up with the
// "Audio" settings and its failures, the disabled manager, the global
// volumes and the listener heard in rendered output, the catalogue, and
// voice playback through its DirectSound object.
#include "client/mv/audio/audiomanager.h"

#include "ostrel2/math/matQuaternion.h"
#include "shared/mv/util/errorreport.h"
#include "support/mss_media.h"
#include "shared/mv/util/log_capture.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/voice/AudioOutThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using Morvane::AudioManager;
using Morvane::AudioSettings;
using Morvane::AudioSetMember;
using Morvane::Sound;
using namespace msstest;

namespace {

// The frame counts written out in the voice test are parts of this figure: 2205 is a twentieth,
// 11025 a quarter and 22050 a half.
constexpr int kRate = 44100;

// Collects error reports for as long as it lives, since it registers itself when built and
// unregisters when destroyed. The two lists grow together, so an index means the same report in
// both until a test clears messages alone; after that the levels no longer line up.
class RecordingHandler : public Morvane::ErrorHandler {
public:
    RecordingHandler() { Morvane::AddErrorHandler(this); }
    ~RecordingHandler() override { Morvane::RemoveErrorHandler(this); }
    int Handle(const char*, int, const char*, int level, const char* message) override
    {
        levels.push_back(level);
        messages.push_back(message);
        return Morvane::ANSWER_CONTINUE;
    }
    std::vector<int> levels;
    std::vector<std::string> messages;
};

// Each test starts with empty memory files and the loopback device, and creates the manager
// itself, either through Start or by hand when start-up is meant to fail or is not wanted.
// TearDown then releases whatever the test left behind.
class AudioManagerTest : public LogTest {
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        MemoryFiles::Get().Reset();
        MemoryFiles::Install();
        // Has to be chosen before a manager opens its driver, which is why it is done here and not
        // in Start.
        mvcompat::mss::UseLoopbackDevice(true);
        settings.redistPath = ".";
    }
    void TearDown() override
    {
        for (void* block : blocks)
            AIL_mem_free_lock(block);
        blocks.clear();
        // Deleting null does nothing, so a test that never made a manager is fine. A test that
        // deletes its own must set the pointer to null, or it would be deleted twice.
        delete manager;
        // The callbacks and the loopback device are taken away after the manager is gone, so both
        // are still in place during its shutdown.
        AIL_set_file_callbacks(nullptr, nullptr, nullptr, nullptr);
        mvcompat::mss::UseLoopbackDevice(false);
        LogTest::TearDown();
    }
    AudioManager& Start()
    {
        manager = new AudioManager;
        // A function that returns a value cannot use the ASSERT macros, so a failed start is
        // recorded here and the test goes on. The first error report, if there is one, is printed
        // as the reason.
        EXPECT_TRUE(manager->Initialize(settings)) << (reports.messages.empty() ? "" : reports.messages[0]);
        // These tests read their images from memory, not through the assets.
        MemoryFiles::Install();
        return *manager;
    }
    // Passes the bytes through the layer's own file reading, under one fixed name that each call
    // overwrites. Answers null after a recorded failure, so callers must not take the pointer for
    // granted.
    const void* Image(const std::vector<uint8_t>& bytes)
    {
        MemoryFiles::Get().files["image.wav"] = bytes;
        void* block = AIL_file_read("image.wav", AIL_FILE_READ_WITH_SIZE);
        EXPECT_NE(block, nullptr) << AIL_last_error();
        if (!block)
            return nullptr;
        // The block is stored as the layer returned it, because that is the pointer to free. The
        // caller gets the address past the four bytes of size at its front.
        blocks.push_back(block);
        return static_cast<uint8_t*>(block) + 4;
    }
    // A sample playing the image without end on the manager's driver.
    HSAMPLE Playing(const void* image, int format)
    {
        HSAMPLE s = AIL_allocate_sample_handle(manager->GetDriver());
        EXPECT_NE(s, nullptr);
        if (!s)
            return nullptr;
        AIL_init_sample(s, format, 0);
        EXPECT_TRUE(AIL_set_sample_file(s, image, 0)) << AIL_last_error();
        AIL_set_sample_loop_count(s, 0);
        AIL_start_sample(s);
        return s;
    }
    // The output is stereo with left and right interleaved, so 4096 frames fill 8192 floats.
    std::vector<float> Render(int frames)
    {
        std::vector<float> out(size_t(frames) * 2);
        EXPECT_TRUE(mvcompat::mss::RenderLoopback(out.data(), frames));
        return out;
    }
    // Averages one channel over the frames from up to, but not including, to. The range must not
    // be empty, as its length is the divisor. For a constant signal the mean is the output level
    // itself.
    static double Mean(const std::vector<float>& v, int channel, int from, int to)
    {
        double sum = 0;
        for (int i = from; i < to; ++i)
            sum += v[size_t(i) * 2 + size_t(channel)];
        return sum / (to - from);
    }

    RecordingHandler reports;
    AudioSettings settings;
    // Owned by the fixture and null until a test creates one. Start overwrites it without
    // deleting, so an earlier manager must be deleted first.
    AudioManager* manager = nullptr;
    std::vector<void*> blocks;
};

TEST_F(AudioManagerTest, DisabledAudioSucceedsUninitialisedAndOnlyKeepsTheClock)
{
    settings.enabled = false;
    manager = new AudioManager;
    // The constructor sets the singleton, not Initialize, and the destructor clears it, as the end
    // of this test checks.
    EXPECT_EQ(AudioManager::GetSingletonPtr(), manager);
    ASSERT_TRUE(manager->Initialize(settings));
    EXPECT_FALSE(manager->IsInitialized());
    bool logged = false;
    for (const auto& r : events.Records())
        logged |= std::strcmp(r.message, "Audio is disabled for the client") == 0 && r.level == Morvane::LEVEL_DEBUG;
    EXPECT_TRUE(logged);

    manager->SetMasterVolume(0.3f);
    manager->SetEffectsVolume(0.3f);
    manager->SetMusicVolume(0.3f);
    // All three setters are ignored while audio is disabled, so the volumes stay at their initial
    // 1.0 instead of 0.3.
    EXPECT_EQ(manager->GetMasterVolume(), 1.0f);
    EXPECT_EQ(manager->GetEffectsVolume(), 1.0f);
    EXPECT_EQ(manager->GetMusicVolume(), 1.0f);
    manager->SetListener(1, 2, 3, matQuaternion(matIdentity));
    EXPECT_EQ(manager->GetListenerPosition()[0], 0.0f);
    manager->ServiceAudio(16);
    manager->ServiceAudio(17);
    // The clock adds up the times passed in: 16 + 17 = 33.
    EXPECT_EQ(manager->GetClock(), 33u);
    EXPECT_EQ(manager->GetDirectSound(), nullptr);
    EXPECT_EQ(manager->GetDriver(), nullptr);
    EXPECT_TRUE(reports.messages.empty());

    delete manager;
    manager = nullptr;
    EXPECT_EQ(AudioManager::GetSingletonPtr(), nullptr);
}

TEST_F(AudioManagerTest, FailedStartsReportTheLayersReasonAndAnswerFalse)
{
    settings.redistPath = "no/such/redist\\";
    manager = new AudioManager;
    EXPECT_FALSE(manager->Initialize(settings));
    EXPECT_FALSE(manager->IsInitialized());
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.levels[0], Morvane::LEVEL_ERROR);
    const std::string& startup = reports.messages[0];
    const std::string prefix = "AudioManager::Initialize AIL_startup() FAILURE, Reason = ";
    // Comparing just the first prefix.size() characters makes this a starts-with test, since the
    // layer's own reason follows and is not fixed text.
    EXPECT_EQ(startup.compare(0, prefix.size(), prefix), 0) << startup;
    EXPECT_NE(startup.find("no/such/redist"), std::string::npos) << startup;
    const std::string suffix = "; RedistPath = no/such/redist\\";
    // The sizes are unsigned, so a message shorter than the suffix would wrap the subtraction
    // below and make substr throw. Stopping here avoids that.
    ASSERT_GT(startup.size(), suffix.size());
    EXPECT_EQ(startup.substr(startup.size() - suffix.size()), suffix);
    delete manager;
    manager = nullptr;

    settings.redistPath = ".";
    manager = new AudioManager;
    // The redist path is valid again, so start-up gets past its first step and the failure comes
    // from opening the driver. The report is the second one because the list was not cleared.
    mvcompat::mss::FailNextDriverOpen();
    EXPECT_FALSE(manager->Initialize(settings));
    EXPECT_FALSE(manager->IsInitialized());
    ASSERT_EQ(reports.messages.size(), 2u);
    const std::string driver = "Error initializing digital audio driver, reason = ";
    EXPECT_EQ(reports.messages[1].compare(0, driver.size(), driver), 0) << reports.messages[1];
    EXPECT_GT(reports.messages[1].size(), driver.size());
    EXPECT_EQ(manager->GetDirectSound(), nullptr);
}

TEST_F(AudioManagerTest, HandleLimitAndCacheLimitFollowTheSettings)
{
    struct Case {
        int32_t requested;
        uint32_t handles;
        bool warned;
    } cases[] = {{2, 2, false}, {64, 64, false}, {255, 255, false}, {256, 255, true}, {300, 255, true},
                 {0, 1, true}, {-5, 1, true}};
    // Requests are held to the range 1 to 255, with a report only when the value had to change:
    // 255 passes silently, 256 becomes 255, and both 0 and -5 become 1.
    for (const Case& c : cases) {
        settings.maxHandles = c.requested;
        settings.sampleCacheSizeKB = 3;
        reports.messages.clear();
        Start();
        EXPECT_TRUE(manager->IsInitialized());
        EXPECT_EQ(manager->GetMaxHandles(), c.handles) << c.requested;
        EXPECT_EQ(manager->GetCategoryHandleLimit(0), c.handles) << c.requested;
        // The setting is in kilobytes and the limit in bytes: 3 * 1024 = 3072.
        EXPECT_EQ(manager->GetCacheLimit(), 3072u);
        EXPECT_EQ(!reports.messages.empty(), c.warned) << c.requested;
        // The layer itself hands out no more than the limit.
        std::vector<HSAMPLE> samples;
        for (uint32_t i = 0; i < c.handles; ++i)
            samples.push_back(AIL_allocate_sample_handle(manager->GetDriver()));
        // The last handle within the limit must still be given, and the next one refused, which
        // pins the limit from both sides.
        EXPECT_NE(samples.back(), nullptr) << c.requested;
        EXPECT_EQ(AIL_allocate_sample_handle(manager->GetDriver()), nullptr) << c.requested;
        // Each round needs a fresh manager, and TearDown would delete only the last of them.
        delete manager;
        manager = nullptr;
    }
}

TEST_F(AudioManagerTest, MasterVolumeIsClampedAndScalesTheRenderedOutput)
{
    Start();
    // A 16-bit sample of 16384 is half of full scale, 16384 / 32768 = 0.5. At a master volume of
    // 0.25 the rendered level should therefore be 0.125.
    const void* image = Image(ConstantStereo16(kRate, 16384, 16384));
    Playing(image, AIL_FORMAT_STEREO_16);
    struct Case {
        float set;
        float stored;
    } cases[] = {{1.7f, 1.0f}, {0.25f, 0.25f}, {-1.0f, 0.0f}, {0.5f, 0.5f}};
    for (const Case& c : cases) {
        manager->SetMasterVolume(c.set);
        EXPECT_EQ(manager->GetMasterVolume(), c.stored);
        auto out = Render(4096);
        // The first half of the block is skipped, so a volume change that is still taking effect
        // there does not disturb the mean.
        EXPECT_NEAR(Mean(out, 0, 2048, 4096), 0.5 * c.stored, 1e-3) << c.set;
        EXPECT_NEAR(Mean(out, 1, 2048, 4096), 0.5 * c.stored, 1e-3) << c.set;
    }
}

TEST_F(AudioManagerTest, EffectsAndMusicVolumesChangeOnlyByAtLeastOneHundredth)
{
    Start();
    // A step of 0.005 is below the hundredth and is ignored, while 0.98 differs by 0.02 and is
    // taken. Negative values are stored as 0.
    manager->SetEffectsVolume(0.995f);
    EXPECT_EQ(manager->GetEffectsVolume(), 1.0f);
    manager->SetEffectsVolume(0.98f);
    EXPECT_EQ(manager->GetEffectsVolume(), 0.98f);
    manager->SetEffectsVolume(-3.0f);
    EXPECT_EQ(manager->GetEffectsVolume(), 0.0f);
    manager->SetMusicVolume(0.995f);
    EXPECT_EQ(manager->GetMusicVolume(), 1.0f);
    manager->SetMusicVolume(0.5f);
    EXPECT_EQ(manager->GetMusicVolume(), 0.5f);
    EXPECT_EQ(manager->GetEffectsVolume(), 0.0f);
}

TEST_F(AudioManagerTest, ListenerOrientationPlacesASourceOnTheRightSide)
{
    Start();
    // Sine and cosine of 45 degrees. A quaternion holds half the angle, so this value in one axis
    // and in the last component, w, makes a quarter turn.
    const float h = 0.7071068f;
    struct Case {
        const char* name;
        matQuaternion q;
        float source[3];
        int louder;  // 0 left, 1 right, -1 centred
    } cases[] = {
        // Identity: front +Z, up +Y, +X to the right.
        {"identity", matQuaternion(0, 0, 0, 1), {3, 0, 0}, 1},
        {"identity ahead", matQuaternion(0, 0, 0, 1), {0, 0, 3}, -1},
        // A quarter turn about +Y: front +X, up +Y, so +Z is on the left.
        {"yaw", matQuaternion(0, h, 0, h), {0, 0, 3}, 0},
        {"yaw ahead", matQuaternion(0, h, 0, h), {3, 0, 0}, -1},
        // A quarter turn about +X: front -Y, up +Z; +X stays right, +Z is above.
        {"pitch", matQuaternion(h, 0, 0, h), {3, 0, 0}, 1},
        {"pitch above", matQuaternion(h, 0, 0, h), {0, 0, 3}, -1},
        // A quarter turn about +Z: front +Z, up -X, so +Y is on the right.
        {"roll", matQuaternion(0, 0, h, h), {0, 3, 0}, 1},
    };
    const void* image = Image(ConstantMono16(kRate, 8192));
    HSAMPLE s = Playing(image, AIL_FORMAT_MONO_16);
    for (const Case& c : cases) {
        manager->SetListener(0, 0, 0, c.q);
        AIL_set_sample_3D_position(s, c.source[0], c.source[1], c.source[2]);
        auto out = Render(4096);
        const double left = std::fabs(Mean(out, 0, 2048, 4096));
        const double right = std::fabs(Mean(out, 1, 2048, 4096));
        // Silence would pass the centred check, as left and right would both be zero, so the
        // source must first be heard at all.
        ASSERT_GT(left + right, 0.05) << c.name;
        // Centred allows a difference of 2 percent of the total. To a side means more than twice
        // as loud as the other channel.
        if (c.louder < 0)
            EXPECT_NEAR(left, right, 0.02 * (left + right)) << c.name;
        else if (c.louder == 1)
            EXPECT_GT(right, 2.0 * left) << c.name;
        else
            EXPECT_GT(left, 2.0 * right) << c.name;
    }
    manager->SetListener(1.5f, -2.0f, 4.0f, matQuaternion(0, 0, 0, 1));
    EXPECT_EQ(manager->GetListenerPosition()[0], 1.5f);
    EXPECT_EQ(manager->GetListenerPosition()[1], -2.0f);
    EXPECT_EQ(manager->GetListenerPosition()[2], 4.0f);
}

TEST_F(AudioManagerTest, DirectSoundObjectIsTheDriversWhileInitialised)
{
    Start();
    EXPECT_NE(manager->GetDirectSound(), nullptr);
}

// Other players' voices play through the manager's DirectSound object: GSM
// packets of a 440-Hz sine given to a playback stream come out of the device
// after the stream's third of a second of silence.
TEST_F(AudioManagerTest, VoicePacketsPlayThroughTheManagersDirectSoundObject)
{
    Start();
    AudioOutThread voice;
    ASSERT_EQ(voice.Init(1, 1, 0, 0, manager->GetDirectSound()), 0);
    VoiceCodecConfig config;
    config.codecType = voiceCodecGsm;
    // The command carries the address of config, not its contents, so config must stay alive until
    // ProcessCommands has run.
    voice.QueueCommand(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&config));
    voice.QueueCommand(AudioOutThread::CmdStart, 2);
    voice.ProcessCommands();
    ASSERT_TRUE(voice.IsReady());

    std::unique_ptr<VoiceCodec> encoder(CreateVoiceCodec(voiceCodecGsm, voiceCodecEncoder));
    ASSERT_TRUE(encoder && encoder->Init(6400, 0, 0) == 0);
    // One byte per sample, so the frame's size in bytes is also its number of samples.
    const int samples = encoder->pcmFrameBytes;  // 8-bit
    for (uint16_t packet = 0; packet < 3; ++packet) {
        std::vector<uint8_t> bytes = {2, 10, uint8_t(packet), 0};
        for (int f = 0; f < 10; ++f) {
            std::vector<uint8_t> pcm(static_cast<size_t>(samples));
            std::vector<uint8_t> coded(256);
            for (int i = 0; i < samples; ++i) {
                // Counts samples across frames and packets, so the sine runs on without a jump in
                // phase: packet 1 begins at sample 10 * samples.
                const int n = (packet * 10 + f) * samples + i;
                // Unsigned 8-bit sound has its zero at 128. A swing of 64 around it is half of
                // full scale, which gives a root mean square of 0.5 / 1.414, about 0.35.
                pcm[size_t(i)] = uint8_t(std::lround(128 + 64 * std::sin(2 * M_PI * 440.0 * n / 8000.0)));
            }
            int32_t length = 0;
            ASSERT_EQ(encoder->Encode(pcm.data(), coded.data(), &length), 0);
            bytes.insert(bytes.end(), coded.begin(), coded.begin() + length);
        }
        msgBuffer b;
        b.Write(bytes.data(), uint32_t(bytes.size()));
        voice.AddFixedFramePacket(b);
    }
    std::vector<float> heard;
    // Twenty blocks of 2205 frames make one second. Mixing before each block lets the stream be
    // fed in steps of a twentieth of a second as it plays.
    for (int m = 0; m < 20; ++m) {
        voice.Mix();
        auto block = Render(2205);
        heard.insert(heard.end(), block.begin(), block.end());
    }
    double quiet = 0, loud = 0;
    // The first quarter of a second lies wholly inside the stream's opening silence, and the
    // stretch measured next starts at half a second, well after it. Left samples alone are used,
    // hence the step of two.
    for (int i = 0; i < 11025; ++i)
        quiet += double(heard[size_t(i) * 2]) * heard[size_t(i) * 2];
    for (int i = 22050; i < 33075; ++i)
        loud += double(heard[size_t(i) * 2]) * heard[size_t(i) * 2];
    EXPECT_LT(std::sqrt(quiet / 11025), 0.01);
    EXPECT_GT(std::sqrt(loud / 11025), 0.1);  // the sine's 0.35, through GSM
}

TEST_F(AudioManagerTest, CatalogueRegistration)
{
    manager = new AudioManager;  // the catalogue works uninitialised too
    AudioCategory birds;
    birds.id = 3;
    birds.handleLimit = 2;
    EXPECT_TRUE(manager->AddAudioCategory(birds));
    EXPECT_EQ(manager->GetCategoryHandleLimit(3), 2u);
    birds.handleLimit = 1;
    EXPECT_TRUE(manager->AddAudioCategory(birds));
    // Adding a category under an ID already in use replaces its values, so the limit goes from 2
    // to 1.
    EXPECT_EQ(manager->GetCategoryHandleLimit(3), 1u);

    EXPECT_FALSE(manager->AddAudioSet(5, "Birds", 9, false, 0, 1, 10, 0));
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.messages[0], "Trying to add audioSet [5/Birds] with nonexistent AudioCategory [9].");
    EXPECT_EQ(reports.levels[0], Morvane::LEVEL_ERROR);
    // A refused set leaves nothing behind under its ID.
    EXPECT_EQ(manager->FindAudioSet(5), nullptr);

    EXPECT_TRUE(manager->AddAudioSet(5, "Birds", 3, true, 0, 1, 10, 0.5f));
    // A second set with the same ID answers true but changes nothing: the name stays "Birds" and
    // the set still loops. Categories behave the other way and take the new values.
    EXPECT_TRUE(manager->AddAudioSet(5, "Other", 3, false, 0, 2, 20, 0));
    ASSERT_NE(manager->FindAudioSet(5), nullptr);
    EXPECT_EQ(manager->FindAudioSet(5)->GetName(), "Birds");
    EXPECT_TRUE(manager->FindAudioSet(5)->IsLooping());
    EXPECT_EQ(manager->FindAudioSet(5)->GetAudioCategory()->GetHandleLimit(), 1);

    AudioSetMember settingsOf5(5, 0, 0, 0.0f, 1, nullptr);
    AudioSetMember settingsOf6(6, 0, 0, 0.0f, 1, nullptr);
    reports.messages.clear();
    // No sound 40 exists yet, so this fails on the sound although set 5 is known. Once the sound
    // is added, the next attempt fails on set 6 instead.
    EXPECT_FALSE(manager->AddAudioSetMember(40, settingsOf5));
    EXPECT_TRUE(manager->AddSound(Sound(40, "first.wav", "", 1.0f)));
    EXPECT_FALSE(manager->AddAudioSetMember(40, settingsOf6));
    ASSERT_EQ(reports.messages.size(), 2u);
    EXPECT_EQ(reports.messages[0], "Trying to add member to nonexistent Sound.");
    EXPECT_EQ(reports.messages[1], "Trying to add member to nonexistent AudioSet [6].");

    EXPECT_TRUE(manager->AddAudioSetMember(40, settingsOf5));
    // Adding sound 40 again does replace what FindSound answers, unlike a repeated set. The member
    // added just before keeps reading "first.wav" at volume 1.0, so the old record has to stay
    // alive for it.
    EXPECT_TRUE(manager->AddSound(Sound(40, "second.wav", "", 0.5f)));
    EXPECT_EQ(manager->FindSound(40)->GetName(), "second.wav");
    // The member made before still reads the record it was made from.
    const AudioSetMember* member = manager->FindAudioSet(5)->GetMember(0);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->GetSoundId(), 40);
    EXPECT_EQ(member->GetSound()->GetName(), "first.wav");
    EXPECT_EQ(member->GetSound()->GetVolume(), 1.0f);
}

}  // namespace
