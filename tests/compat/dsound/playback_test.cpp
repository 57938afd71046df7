// DirectSound playback buffers on the sound system layer's loopback device:
// the ring's content, its cursors, volume, 3D placement and the voice
// listener checked in what the device renders.
#include "compat/dsound/dsound.h"
#include "compat/dsound/sounddevice.h"
#include "support/loopback_sound.h"
#include "support/mss_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace loopbacksound;

// libsndfile (a system library) leaks its Vorbis header record on Ogg files
// whose headers are cut short; none are read here, but the program's other
// cases share the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_info_init\n";
}

// OpenAL Soft and the PulseAudio client it probes for at opening are
// system libraries, not instrumented: their threads' own synchronisation is
// invisible to the sanitizer.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libopenal.so\nrace:libpulse\n";
}

namespace {

constexpr DWORD kSecondaryFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY |
                                  DSBCAPS_CTRLVOLUME;

struct Released {
    void operator()(IUnknown* u) const
    {
        if (u)
            u->Release();
    }
};
template <class T>
using Ref = std::unique_ptr<T, Released>;

// The ramp of 16-bit sample i of a second at 44.1 kHz.
int16_t Ramp(int i)
{
    return int16_t(-30000 + int64_t(60000) * (i % 44100) / 44100);
}

std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> b(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        b[2 * i] = uint8_t(uint16_t(samples[i]) & 0xFF);
        b[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
    }
    return b;
}

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(sound.driver, nullptr) << AIL_last_error();
        ASSERT_NE(sound.directSound, nullptr);
    }

    Ref<IDirectSoundBuffer> Buffer(const WAVEFORMATEX& format, DWORD bytes, DWORD flags = kSecondaryFlags)
    {
        DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), flags, bytes, 0, &format, DS3DALG_DEFAULT};
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(sound.directSound->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
        return Ref<IDirectSoundBuffer>(b);
    }

    // A one-second 16-bit mono buffer at 44.1 kHz holding a constant.
    Ref<IDirectSoundBuffer> Constant(int16_t value, DWORD flags = kSecondaryFlags)
    {
        auto b = Buffer(Pcm(44100, 16), 88200, flags);
        if (b)
            EXPECT_EQ(Write(b.get(), 0, Pcm16(std::vector<int16_t>(44100, value))), DS_OK);
        return b;
    }

    LoopbackDriver sound{44100};
};

TEST_F(PlaybackTest, LoopingRampRendersExactlyAndTheCursorsGoRound)
{
    auto b = Buffer(Pcm(44100, 16), 88200);
    ASSERT_TRUE(b);
    std::vector<int16_t> ramp(44100);
    for (int i = 0; i < 44100; ++i)
        ramp[size_t(i)] = Ramp(i);
    ASSERT_EQ(Write(b.get(), 0, Pcm16(ramp)), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    DWORD status = 0;
    EXPECT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING);

    int wraps = 0;
    DWORD lastPlay = 0;
    int rendered = 0;
    std::vector<float> out;
    while (rendered < 66150) {
        auto block = sound.Render(441);
        out.insert(out.end(), block.begin(), block.end());
        rendered += 441;
        DWORD play = 0, write = 0;
        ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
        EXPECT_EQ(play, DWORD(rendered % 44100) * 2);
        // The write cursor leads by what has been handed over, never behind.
        const DWORD lead = (write + 88200 - play) % 88200;
        EXPECT_GT(lead, 0u);
        EXPECT_LT(lead, 88200u / 4);
        wraps += play < lastPlay;
        lastPlay = play;
        if (rendered == 44100)
            EXPECT_EQ(wraps, 1);
    }
    for (int i = 0; i < rendered; ++i) {
        ASSERT_NEAR(out[size_t(i) * 2], Ramp(i) / 32768.0, 1e-4) << i;
        ASSERT_NEAR(out[size_t(i) * 2 + 1], Ramp(i) / 32768.0, 1e-4) << i;
    }
}

// A clock the case moves by hand, in microseconds.
int64_t g_clockNow = 0;
int64_t CaseClock()
{
    return g_clockNow;
}

// A slope over three seconds: no two frames of the case share a value, so a
// lap of stale ring shows.
int16_t Slope(int64_t i)
{
    return int16_t(-30000 + 60000 * (i % 132300) / 132300);
}

// A renderer that renders a second and a half at once (a headless client's
// long frame): the buffer's play cursor keeps the clock's pace meanwhile, so
// a writer keeping half a second ahead of it, as voice playback does, writes
// the whole stretch, and the render holds every frame it wrote, in order.
TEST_F(PlaybackTest, OnALoopbackDeviceKeepingTimeByAClockTheCursorKeepsItsPaceThroughALongRender)
{
    struct ClockGuard {
        ClockGuard() { mvcompat::SetLoopbackClock(&CaseClock); }
        ~ClockGuard() { mvcompat::SetLoopbackClock(nullptr); }
    } clock;
    g_clockNow = 1000000;
    auto b = Buffer(Pcm(44100, 16), 88200);
    ASSERT_TRUE(b);
    // Half a second ahead of the cursor, from before it starts.
    std::vector<int16_t> first;
    for (int64_t i = 0; i < 22050; ++i)
        first.push_back(Slope(i));
    ASSERT_EQ(Write(b.get(), 0, Pcm16(first)), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    int64_t heard = 0, written = 22050;
    DWORD lastPlay = 0;
    for (int step = 1; step <= 150; ++step) {
        g_clockNow += 10000;
        DWORD play = 0, write = 0;
        ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
        heard += (play + 88200 - lastPlay) % 88200 / 2;
        lastPlay = play;
        ASSERT_EQ(heard, int64_t(step) * 441);
        const int64_t until = heard + 22050;
        std::vector<int16_t> part;
        for (int64_t i = written; i < until; ++i)
            part.push_back(Slope(i));
        if (!part.empty())
            ASSERT_EQ(Write(b.get(), DWORD(written % 44100 * 2), Pcm16(part)), DS_OK);
        written = until;
    }
    const auto out = sound.Render(66150, 4096);
    for (int i = 0; i < 66150; ++i) {
        ASSERT_NEAR(out[size_t(i) * 2], Slope(i) / 32768.0, 1e-4) << i;
        ASSERT_NEAR(out[size_t(i) * 2 + 1], Slope(i) / 32768.0, 1e-4) << i;
    }
    // Rendered up to where the clock stands: the cursor stays there.
    DWORD play = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, DWORD(66150 % 44100 * 2));
    // A renderer stopped for good: the cursor runs on for the lead, no more.
    g_clockNow += 10000000;
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, DWORD((66150 + int64_t(mvcompat::kLoopbackLeadMilliseconds) * 441 / 10) % 44100 * 2));
}

TEST_F(PlaybackTest, BytesBeforeTheWriteCursorNoLongerChangeTheOutput)
{
    auto b = Constant(8192);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    sound.Render(4410);
    DWORD play = 0, write = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    const DWORD handed = (write + 88200 - play) % 88200;
    ASSERT_GE(handed, 882u);
    // Zero from the play cursor to well past the write cursor: only the
    // bytes past the write cursor go silent.
    ASSERT_EQ(Write(b.get(), play, std::vector<uint8_t>(handed + 8820, 0)), DS_OK);
    auto out = sound.Render(int(handed / 2) + 2205);
    for (int i = 0; i < int(handed / 2); ++i)
        ASSERT_NEAR(out[size_t(i) * 2], 0.25, 1e-4) << i;
    for (int i = int(handed / 2); i < int(handed / 2) + 2205; ++i)
        ASSERT_NEAR(out[size_t(i) * 2], 0.0, 1e-4) << i;
}

TEST_F(PlaybackTest, LocksAcrossTheEndComeInTwoPartsAndRefusedLocksAnswerTheirCodes)
{
    auto b = Buffer(Pcm(8000, 16), 16000);
    ASSERT_TRUE(b);
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    ASSERT_EQ(b->Lock(15800, 400, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 200u);
    EXPECT_EQ(n2, 200u);
    ASSERT_NE(p2, nullptr);
    std::memset(p1, 0x11, n1);
    std::memset(p2, 0x22, n2);

    // While it is held, another lock cannot be made.
    void* q1 = nullptr;
    DWORD m1 = 0;
    EXPECT_EQ(b->Lock(0, 16, &q1, &m1, nullptr, nullptr, 0), DSERR_INVALIDCALL);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);

    // What was written reads back at its offsets, on both sides of the end.
    ASSERT_EQ(b->Lock(15998, 4, &p1, &n1, &p2, &n2, 0), DS_OK);
    ASSERT_EQ(n1, 2u);
    ASSERT_EQ(n2, 2u);
    const auto* a = static_cast<const uint8_t*>(p1);
    const auto* c = static_cast<const uint8_t*>(p2);
    EXPECT_EQ(a[0], 0x11);
    EXPECT_EQ(a[1], 0x11);
    EXPECT_EQ(c[0], 0x22);
    EXPECT_EQ(c[1], 0x22);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    ASSERT_EQ(b->Lock(15798, 2, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(static_cast<const uint8_t*>(p1)[1], 0);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    ASSERT_EQ(b->Lock(15800, 2, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(static_cast<const uint8_t*>(p1)[0], 0x11);
    EXPECT_EQ(p2, nullptr);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);

    struct Case {
        DWORD offset, bytes;
        bool second;
        HRESULT expected;
    } cases[] = {
        {16000, 2, true, E_INVALIDARG},  // past the end
        {0, 16002, true, E_INVALIDARG},  // more than the buffer
        {0, 0, true, E_INVALIDARG},
        {15990, 20, false, E_INVALIDARG},  // wraps, no room for the second part
    };
    for (const Case& k : cases) {
        EXPECT_EQ(b->Lock(k.offset, k.bytes, &p1, &n1, k.second ? &p2 : nullptr, k.second ? &n2 : nullptr, 0),
                  k.expected)
            << k.offset << " " << k.bytes;
        EXPECT_EQ(p1, nullptr);
    }

    DSBUFFERDESC primaryDesc = {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr,
                                DS3DALG_DEFAULT};
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(sound.directSound->CreateSoundBuffer(&primaryDesc, &primary, nullptr), DS_OK);
    Ref<IDirectSoundBuffer> owned(primary);
    EXPECT_EQ(primary->Lock(0, 16, &p1, &n1, &p2, &n2, 0), DSERR_PRIOLEVELNEEDED);
}

TEST(PlaybackResampleTest, EightKilohertzBufferPlaysResampled)
{
    // The device at 48 kHz: six output frames to each of the buffer's.
    LoopbackDriver fast(48000);
    ASSERT_NE(fast.directSound, nullptr);
    const WAVEFORMATEX format = Pcm(8000, 16);
    DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), kSecondaryFlags, 16000, 0, &format, DS3DALG_DEFAULT};
    IDirectSoundBuffer* raw = nullptr;
    ASSERT_EQ(fast.directSound->CreateSoundBuffer(&desc, &raw, nullptr), DS_OK);
    Ref<IDirectSoundBuffer> b(raw);
    std::vector<int16_t> sine(8000);
    for (int i = 0; i < 8000; ++i)
        sine[size_t(i)] = int16_t(std::lround(16000.0 * std::sin(2.0 * M_PI * 100.0 * i / 8000.0)));
    ASSERT_EQ(Write(b.get(), 0, Pcm16(sine)), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    auto out = fast.Render(12000, 480);
    // Every sixth output frame against the buffer's sample, over a quarter
    // second. The resampler's step of a sixth is rounded to 1/4096 of a
    // sample, so the output drifts by 0.05 % (a sample in 2000, 0.08 rad of
    // the 100-Hz sine): up to 0.04 apart by the end, well under the sine's 0.49.
    double worst = 0;
    for (int k = 0; k < 2000; ++k)
        worst = std::max(worst, std::abs(out[size_t(6 * k) * 2] - sine[size_t(k)] / 32768.0));
    EXPECT_LT(worst, 0.05);
    DWORD play = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_NEAR(double(play), 4000.0, 8.0);  // a quarter second of 16000 bytes per second
}

TEST_F(PlaybackTest, VolumeScalesInHundredthsOfADecibelAndRefusesOthers)
{
    auto b = Constant(16384);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->SetVolume(-600), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    auto out = sound.Render(4410);
    EXPECT_NEAR(Mean(out, 0, 441, 4410), 0.5 * std::pow(10.0, -6.0 / 20.0), 1e-3);
    EXPECT_NEAR(Mean(out, 1, 441, 4410), 0.5 * std::pow(10.0, -6.0 / 20.0), 1e-3);
    for (LONG bad : {1L, -10001L, 100000L})
        EXPECT_EQ(b->SetVolume(bad), E_INVALIDARG) << bad;
    LONG volume = 0;
    ASSERT_EQ(b->GetVolume(&volume), DS_OK);
    EXPECT_EQ(volume, -600);
    ASSERT_EQ(b->SetVolume(0), DS_OK);
    out = sound.Render(4410);
    EXPECT_NEAR(Mean(out, 0, 441, 4410), 0.5, 1e-3);

    auto fixed = Constant(100, DSBCAPS_GETCURRENTPOSITION2);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->SetVolume(-600), DSERR_CONTROLUNAVAIL);
}

TEST_F(PlaybackTest, StopKeepsThePositionAndPlayGoesOnFromIt)
{
    auto b = Constant(8192);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    sound.Render(4410);
    ASSERT_EQ(b->Stop(), DS_OK);
    DWORD play = 0, write = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 8820u);
    EXPECT_EQ(write, 8820u);
    auto out = sound.Render(2205);
    EXPECT_NEAR(Mean(out, 0, 0, 2205), 0.0, 1e-6);
    ASSERT_EQ(b->SetCurrentPosition(100), DS_OK);
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 100u);
    EXPECT_EQ(b->Play(0, 0, 0), E_INVALIDARG);
}

TEST_F(PlaybackTest, ThreeDimensionalBufferAtPlusXIsLouderOnTheRight)
{
    auto b = Constant(8192, kSecondaryFlags | DSBCAPS_CTRL3D);
    ASSERT_TRUE(b);
    IDirectSound3DBuffer* raw = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&raw)), DS_OK);
    Ref<IDirectSound3DBuffer> b3(raw);
    ASSERT_EQ(b3->SetMode(DS3DMODE_NORMAL, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(b3->SetPosition(2, 0, 0, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    auto out = sound.Render(4410);
    EXPECT_GT(Energy(out, 1, 441, 4410), 2.0 * Energy(out, 0, 441, 4410));

    // Within the minimum distance at full level; beyond it the inverse of the distance.
    ASSERT_EQ(b3->SetPosition(0, 0, 0.5f, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(b3->SetMinDistance(1, DS3D_IMMEDIATE), DS_OK);
    out = sound.Render(4410);
    const double near = Energy(out, 0, 882, 4410) + Energy(out, 1, 882, 4410);
    ASSERT_EQ(b3->SetPosition(0, 0, 4, DS3D_IMMEDIATE), DS_OK);
    out = sound.Render(4410);
    const double far = Energy(out, 0, 882, 4410) + Energy(out, 1, 882, 4410);
    EXPECT_NEAR(far / near, 1.0 / 16.0, 0.01);

    // A 2D buffer has no 3D interface; a stereo buffer cannot be placed.
    auto flat = Constant(100);
    void* none = nullptr;
    EXPECT_EQ(flat->QueryInterface(IID_IDirectSound3DBuffer, &none), E_NOINTERFACE);
    const WAVEFORMATEX stereo = Pcm(8000, 16, 2);
    DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), kSecondaryFlags | DSBCAPS_CTRL3D, 32000, 0, &stereo, DS3DALG_DEFAULT};
    IDirectSoundBuffer* refused = nullptr;
    EXPECT_EQ(sound.directSound->CreateSoundBuffer(&desc, &refused, nullptr), E_INVALIDARG);
    EXPECT_EQ(refused, nullptr);
}

TEST_F(PlaybackTest, VoiceListenerAndTheGamesListenerAreSeparate)
{
    DSBUFFERDESC primaryDesc = {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr,
                                DS3DALG_DEFAULT};
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(sound.directSound->CreateSoundBuffer(&primaryDesc, &primary, nullptr), DS_OK);
    Ref<IDirectSoundBuffer> owned(primary);
    IDirectSound3DListener* raw = nullptr;
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&raw)), DS_OK);
    Ref<IDirectSound3DListener> listener(raw);

    // The voice in front, the game's sound in front: both centred.
    auto voice = Constant(8192, kSecondaryFlags | DSBCAPS_CTRL3D);
    ASSERT_TRUE(voice);
    IDirectSound3DBuffer* v3 = nullptr;
    ASSERT_EQ(voice->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&v3)), DS_OK);
    Ref<IDirectSound3DBuffer> voice3(v3);
    ASSERT_EQ(voice3->SetPosition(0, 0, 3, DS3D_IMMEDIATE), DS_OK);

    auto& files = msstest::MemoryFiles::Get();
    files.Reset();
    msstest::MemoryFiles::Install();
    files.files["game.wav"] = msstest::ConstantMono16(44100, 8192);
    void* block = AIL_file_read("game.wav", AIL_FILE_READ_WITH_SIZE);
    ASSERT_NE(block, nullptr);
    HSAMPLE game = AIL_allocate_sample_handle(sound.driver);
    ASSERT_NE(game, nullptr);
    ASSERT_TRUE(AIL_init_sample(game, AIL_FORMAT_MONO_16, 0));
    ASSERT_TRUE(AIL_set_sample_file(game, static_cast<uint8_t*>(block) + 4, 0)) << AIL_last_error();
    AIL_set_sample_loop_count(game, 0);
    AIL_set_listener_3D_orientation(sound.driver, 0, 0, 1, 0, 1, 0);
    AIL_set_sample_3D_position(game, 0, 0, 3);

    // Each heard alone: left over right energy.
    auto balance = [&](bool voiceOn) {
        if (voiceOn) {
            AIL_end_sample(game);
            EXPECT_EQ(voice->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        } else {
            EXPECT_EQ(voice->Stop(), DS_OK);
            AIL_start_sample(game);
        }
        sound.Render(2205);
        auto out = sound.Render(4410);
        return Energy(out, 0, 0, 4410) / std::max(1e-12, Energy(out, 1, 0, 4410));
    };
    const double voiceFront = balance(true);
    const double gameFront = balance(false);
    EXPECT_NEAR(voiceFront, 1.0, 0.05);
    EXPECT_NEAR(gameFront, 1.0, 0.05);

    // Turning the voice listener to face +X puts the voice (at +Z) on its left.
    DS3DLISTENER p = {};
    p.dwSize = sizeof p;
    ASSERT_EQ(listener->GetAllParameters(&p), DS_OK);
    EXPECT_EQ(p.vOrientFront.z, 1.0f);
    EXPECT_EQ(p.flRolloffFactor, 1.0f);
    p.vOrientFront = {1, 0, 0};
    ASSERT_EQ(listener->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
    EXPECT_GT(balance(true), 2.0);
    EXPECT_NEAR(balance(false), gameFront, 0.05);

    // Turning the game's listener the other way leaves the voice where it was.
    p.vOrientFront = {0, 0, 1};
    ASSERT_EQ(listener->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
    AIL_set_listener_3D_orientation(sound.driver, -1, 0, 0, 0, 1, 0);
    EXPECT_NEAR(balance(true), voiceFront, 0.05);
    EXPECT_GT(1.0 / balance(false), 2.0);

    // Parameters that cannot describe a listener are refused whole.
    DS3DLISTENER bad = p;
    bad.vOrientTop = {0, 0, 2};  // parallel to the front
    EXPECT_EQ(listener->SetAllParameters(&bad, DS3D_IMMEDIATE), E_INVALIDARG);
    bad = p;
    bad.flDistanceFactor = 0;
    EXPECT_EQ(listener->SetAllParameters(&bad, DS3D_IMMEDIATE), E_INVALIDARG);
    DS3DLISTENER now = {};
    now.dwSize = sizeof now;
    ASSERT_EQ(listener->GetAllParameters(&now), DS_OK);
    EXPECT_EQ(now.vOrientTop.y, 1.0f);
    EXPECT_EQ(now.flDistanceFactor, 1.0f);
    AIL_release_sample_handle(game);
    AIL_mem_free_lock(block);
    AIL_set_file_callbacks(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
