/*
 * Brings up a scratch asset folder, an asset manager and the loopback device for each test, and
 * tears them down again afterwards. SetUp leaves manager null, so a test first writes its sounds
 * and adjusts settings, then calls Start, which passes those settings to Initialize. Category, Set
 * and Member use the manager and therefore come after Start. Playback moves on when a test calls
 * Frame, which services the manager and then renders the same span of time, so results can be read
 * as samples, object states, error reports or log records.
 */
#pragma once
// The audio manager on the sound layer's loopback device over a real asset
// manager: sounds are loose WAVE files in the test's scratch folder, loaded
// by the background loader (or at once, with asynchronous loading off).
#include "client/mv/audio/audiocache.h"
#include "client/mv/audio/audiomanager.h"

#include "lumarc/assets/assBackgroundLoader.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/log_capture.h"
#include "support/asset_test_support.h"
#include "support/mss_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace audiotest {

using Morvane::AudioBase;
using Morvane::AudioManager;
using AudioHandle = utlRefHandle<Morvane::AudioBase>;

// Turns milliseconds into sample frames: a 20 ms frame renders 20 * 44100 / 1000 = 882 of them.
constexpr int kRate = 44100;

// Collects error reports for as long as it lives and answers each with continue, so a test can
// provoke an error and then check what was reported.
class Reports : public Morvane::ErrorHandler {
public:
    Reports() { Morvane::AddErrorHandler(this); }
    ~Reports() override { Morvane::RemoveErrorHandler(this); }
    int Handle(const char*, int, const char*, int level, const char* message) override
    {
        levels.push_back(level);
        messages.push_back(message);
        return Morvane::ANSWER_CONTINUE;
    }
    // Counts messages that contain the text; one that holds it twice still counts once.
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const auto& m : messages)
            n += m.find(text) != std::string::npos;
        return n;
    }
    std::vector<int> levels;
    std::vector<std::string> messages;
};

// Told at the end of a play; counts its deletion.
struct Completion : Morvane::AudioCompleted {
    Completion(int* told, int* deleted) : told(told), deleted(deleted) {}
    ~Completion() override { ++*deleted; }
    void OnAudioCompleted() override { ++*told; }
    // Both counters belong to the test, so they can still be read after this object is deleted.
    int* told;
    int* deleted;
};

class AudioFixture : public LogTest {
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        thrEnableThreading();
        // Clears what an interrupted earlier run may have left, so no stale sound is found.
        stoFileUtils::DeleteDirectory("audio_assets", true);
        // The search paths are shared by the whole process, so they are emptied here and again in
        // TearDown.
        assSearchPaths::Instance().Clear();
        stoFileUtils::CreateDirectory("audio_assets", false);
        assSearchPaths::Instance().AddPath("audio_assets", ".*");
        assets = std::make_unique<assManager>();
        assets->AddResolver(new assFileNameResolver());
        mvcompat::mss::UseLoopbackDevice(true);
        settings.redistPath = ".";
        settings.maxHandles = 8;
    }
    void TearDown() override
    {
        // The manager goes first, while the device and the asset manager it works with still
        // exist. Deleting null is fine for a test that did not call Start.
        delete manager;
        manager = nullptr;
        mvcompat::mss::UseLoopbackDevice(false);
        mvcompat::mss::HideRampFilter(false);
        // Tests switch this process-wide setting off; without the reset the next test would
        // inherit it.
        assSetAsyncLoading(true);
        assets->DeleteResolvers();
        assets.reset();
        assSearchPaths::Instance().Clear();
        stoFileUtils::DeleteDirectory("audio_assets", true);
        LogTest::TearDown();
    }
    // Settings changed after this call do not reach Initialize. A test that starts twice deletes
    // the earlier manager first, because the pointer is overwritten.
    AudioManager& Start()
    {
        manager = new AudioManager;
        // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
        EXPECT_TRUE(manager->Initialize(settings));
        return *manager;
    }
    static void WriteSound(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        asstest::WriteFile("audio_assets/" + name, std::string(bytes.begin(), bytes.end()));
    }
    // A category, a set of it and one member per sound (chosen by index).
    void Category(int32_t id, uint8_t priority, uint8_t limit, bool is3D = false, bool isMusic = false,
                  float fadeIn = 0.0f)
    {
        AudioCategory c;
        c.id = id;
        c.name = "category";
        c.priority = priority;
        c.handleLimit = limit;
        c.is3D = is3D;
        c.isMusic = isMusic;
        c.fadeInTime = fadeIn;
        // A failed ASSERT leaves this helper but not the calling test, which goes on to its next
        // line.
        ASSERT_TRUE(manager->AddAudioCategory(c));
    }
    void Set(int32_t setId, int32_t category, bool loop, float loopDelay = 0.0f, float minDistance = 1.0f,
             float maxDistance = 100.0f)
    {
        ASSERT_TRUE(manager->AddAudioSet(setId, "set", category, loop, 0, minDistance, maxDistance, loopDelay));
    }
    void Member(int32_t setId, int32_t soundId, const std::string& file, float volume = 1.0f)
    {
        // A sound id already registered is reused, so file and volume count only in the first call
        // for that id.
        if (!manager->FindSound(soundId)) {
            ASSERT_TRUE(manager->AddSound(Morvane::Sound(soundId, file, "", volume)));
        }
        ASSERT_TRUE(manager->AddAudioSetMember(
            soundId, Morvane::AudioSetMember(setId, soundId, 0, 0.0f, 1, manager->FindSound(soundId))));
    }
    std::vector<float> Render(int frames)
    {
        // Samples are interleaved stereo, two floats a frame: 882 frames give 1764 floats.
        std::vector<float> out(size_t(frames) * 2);
        EXPECT_TRUE(mvcompat::mss::RenderLoopback(out.data(), frames));
        return out;
    }
    // One frame: the service, then the frame's time rendered.
    std::vector<float> Frame(uint32_t ms = 20)
    {
        manager->ServiceAudio(ms);
        return Render(int(ms * kRate / 1000));
    }
    // The bounds are frames, not floats, with the end excluded; to must be greater than from, or
    // the division is by zero.
    static double Mean(const std::vector<float>& v, int channel, size_t from, size_t to)
    {
        double sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += v[i * 2 + size_t(channel)];
        return sum / double(to - from);
    }
    // Frames until the object leaves Pending (data loaded in the background).
    bool FramesUntilStarted(const AudioHandle& audio, int limit = 400)
    {
        // Short 1 ms frames alternate with real sleeps, because the loader needs wall-clock time.
        // The default limit gives it at least 0.8 s; an object still Pending then, or one that
        // ended instead, yields false.
        for (int i = 0; i < limit && audio->GetState() == AudioBase::Pending; ++i) {
            Frame(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return audio->GetState() == AudioBase::Playing;
    }
    // Matches part of a message, while Logged wants the whole message and the level to be equal.
    int ContractLogs(const std::string& condition)
    {
        int n = 0;
        for (const auto& r : events.Records())
            n += std::string(r.message).find(condition) != std::string::npos;
        return n;
    }
    bool Logged(const std::string& text, int level)
    {
        for (const auto& r : events.Records())
            if (std::string(r.message) == text && r.level == level)
                return true;
        return false;
    }

    Reports reports;
    Morvane::AudioSettings settings;
    // Owned by the fixture, yet a plain pointer, so a test can delete it and Start another halfway
    // through.
    AudioManager* manager = nullptr;
    std::unique_ptr<assManager> assets;
};

}  // namespace audiotest
