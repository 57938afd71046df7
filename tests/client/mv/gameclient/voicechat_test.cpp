// The game's voice chat glue: the events as the script calls they queue on
// the voice system entity, "InitVoiceChat" by its conditions and settings,
// and the connect and login methods against the loopback voice server.
#include "client/mv/audio/audiomanager.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/voicechatclient.h"
#include "compat/mss/mss.h"
#include "shared/mv/util/config.h"

#include "support/disk_audio_input.h"
#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "script_fixture.h"
#include "support/scratch.h"
#include "support/vorrak_voice_server.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/voice/AudioOutThread.h"
#include "vorrak/voice/VoiceCodec.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::EntityManager;

class VoiceGlue : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        NewGlobals();
        // The package is written to an archive and put at the front of the module path, so it wins
        // over any other package called client. AddMethodCall only appends to a list and
        // RunMethods does nothing, so the calls stay there until a test reads them. This must come
        // before the entity manager is created and the module imported.
        Exec("import io, os, sys, zipfile, mvmain\n"
             "with zipfile.ZipFile('scripts.zip', 'w') as z:\n"
             "    z.writestr('client/__init__.py', '')\n"
             "    z.writestr('client/entitymanager.py', 'calls = []\\n'\n"
             "               'def AddMethodCall(*record):\\n    calls.append(record)\\n'\n"
             "               'def RunMethods():\\n    pass\\n')\n"
             "sys.path.insert(0, os.path.abspath('scripts.zip'))\n");
        ASSERT_TRUE(EntityManager::Create());
        Exec("import client.entitymanager as em");
        mvcompat::mss::UseLoopbackDevice(true);
        ASSERT_TRUE(input.Write(std::vector<uint8_t>(16000 * 5, 0)));
    }
    void TearDown() override
    {
        // Voice chat goes first: its client holds the audio manager's sound device, and shutting
        // down can still queue a disconnect event, which needs the entity manager.
        Morvane::ShutdownVoiceChat();
        audio.reset();
        mvcompat::mss::UseLoopbackDevice(false);
        EntityManager::Destroy();
        // The interpreter is shared by the whole suite and caches its modules. Without this the
        // next test's import would return the old module with its old list of calls, and the path
        // would still lead to the old archive.
        Exec("sys.path[:] = [p for p in sys.path if not p.endswith('scripts.zip')]\n"
             "for name in [n for n in sys.modules if n == 'client' or n.startswith('client.')]:\n"
             "    del sys.modules[name]\n");
        DropGlobals();
    }
    void StartAudio()
    {
        audio = std::make_unique<Morvane::AudioManager>();
        Morvane::AudioSettings settings;
        settings.redistPath = ".";
        ASSERT_TRUE(audio->Initialize(settings));
    }
    // Reading also empties the list, which is why some tests call this and ignore the result: it
    // discards what has been queued so far.
    std::string Calls() { return Queued("(int(c[0]), c[1], c[2])", "c[3] == 0"); }

    mvtest::GameReports reports;
    // The process id in the name keeps test processes running side by side from writing the same
    // file.
    mvtest::DiskAudioInput input{"voice_glue_" + std::to_string(getpid()) + ".raw"};
    std::unique_ptr<Morvane::AudioManager> audio;
    Morvane::Config user;
};

TEST_F(VoiceGlue, EventsQueueTheirScriptCallsOnEntityEleven)
{
    Morvane::VoiceChatClient client;
    client.OnEndSpeaking(3, 0.5f);
    client.OnVoiceServerLogin(7, 8, 2, 4, 3, 5, 0.25f, 2.0f, 4, "group");
    // 200 does not fit a signed byte, so a slot passed on through one would arrive in the script
    // as -56.
    client.OnBeginSpeaking(200);
    client.OnVoiceServerLoginFailed(2);
    client.OnPlayerAddedToVoiceGroup(7, 9, 1, 0x0100007F, 44, "name");
    client.OnPlayerRemovedFromVoiceGroup(7, 9, 1);
    client.OnVoiceServerConnected();
    client.OnVoiceServerDisconnected();
    // The scripts get fewer values than the events carry. The login drops its sixth and ninth
    // arguments and the group name, the failed login drops its reason, and the added player drops
    // the address and the name but keeps 44.
    EXPECT_EQ(Calls(), "[(11, 'OnEndSpeaking', (3, 0.5)), (11, 'OnVoiceServerLogin', (7, 8, 2, 4, 3, 0.25, 2.0)), "
                       "(11, 'OnBeginSpeaking', (200,)), (11, 'OnVoiceServerLoginFailed', ()), "
                       "(11, 'OnPlayerAddedToVoiceGroup', (7, 9, 1, 44)), "
                       "(11, 'OnPlayerRemovedFromVoiceGroup', (7, 9, 1)), (11, 'OnVoiceServerConnected', ()), "
                       "(11, 'OnVoiceServerDisconnected', ())]");
}

// 2000 x log10(p / 100) hundredths of a decibel, worked out by hand: full
// volume at 100, 6.02 dB less at half, 20 dB a decade, silence at 0.
TEST_F(VoiceGlue, VolumeIsAnAttenuationOfTheTakenPercentage)
{
    // 37 % works out at -863.6 and is expected as -864, so the result is rounded and not cut off.
    // Percentages outside 0 to 100 are clamped first: 250 counts as 100, and -20 as 0. Zero needs
    // its own answer, -10000, since it has no logarithm.
    const std::pair<int32_t, int32_t> rows[] = {{100, 0},   {50, -602},  {37, -864},  {10, -2000},
                                                {1, -4000}, {0, -10000}, {250, 0},    {-20, -10000}};
    for (const auto& [percent, attenuation] : rows)
        EXPECT_EQ(Morvane::VoiceVolumeAttenuation(percent), attenuation) << percent;
}

// What a listener hears of a voice at a playback volume: the left channel's
// level over the decoded signal's, for a 440-Hz GSM voice played by a
// playback thread of its own on the audio manager's device.
double HeardOverDecoded(IDirectSound* directSound, int32_t volume)
{
    AudioOutThread voice;
    EXPECT_EQ(voice.Init(1, 1, 0, 0, directSound), 0);
    VoiceCodecConfig config;
    config.codecType = voiceCodecGsm;
    // The configuration is passed by address, so it has to stay alive until ProcessCommands has
    // run the queue. The commands and the mixing are driven from the test itself, which keeps the
    // output in step with the loop below.
    voice.QueueCommand(AudioOutThread::CmdCreateStreams, reinterpret_cast<uintptr_t>(&config));
    voice.QueueCommand(AudioOutThread::CmdSetVolume, AudioOutThread::VolumeWord(volume));
    voice.QueueCommand(AudioOutThread::CmdStart, 2);
    voice.ProcessCommands();
    EXPECT_TRUE(voice.IsReady());
    std::unique_ptr<VoiceCodec> encoder(CreateVoiceCodec(voiceCodecGsm, voiceCodecEncoder));
    std::unique_ptr<VoiceCodec> decoder(CreateVoiceCodec(voiceCodecGsm, voiceCodecDecoder));
    if (!encoder || encoder->Init(6400, 0, 0) != 0 || !decoder || decoder->Init(6400, 0, 1) != 0)
        return -1;
    const int samples = encoder->pcmFrameBytes;  // 8-bit
    double decoded = 0;
    int counted = 0;
    for (uint16_t packet = 0; packet < 3; ++packet) {
        // The third byte counts the packets, and the second equals the ten frames appended below.
        std::vector<uint8_t> bytes = {2, 10, uint8_t(packet), 0};
        for (int f = 0; f < 10; ++f) {
            std::vector<uint8_t> pcm(static_cast<size_t>(samples)), coded(256), back(static_cast<size_t>(samples) + 4);
            for (int i = 0; i < samples; ++i) {
                // The sample index runs on across frames and packets, so the tone has no phase
                // jump at a frame's edge: frame 2 of packet 1 starts at 12 * samples. The values
                // swing between 64 and 192 around the 8-bit midpoint of 128.
                const int n = (packet * 10 + f) * samples + i;
                pcm[size_t(i)] = uint8_t(std::lround(128 + 64 * std::sin(2 * M_PI * 440.0 * n / 8000.0)));
            }
            int32_t length = 0;
            EXPECT_EQ(encoder->Encode(pcm.data(), coded.data(), &length), 0);
            // The reference level is taken from the decoded frames and not from the sine itself.
            // The codec is lossy, and measured this way its losses cancel out and only the volume
            // is left in the ratio.
            decoder->Decode(back.data(), coded.data(), length);
            if (packet > 0) {  // past the coder's start
                for (int i = 0; i < samples; ++i)
                    decoded += std::pow((back[size_t(i)] - 128) / 128.0, 2);
                counted += samples;
            }
            bytes.insert(bytes.end(), coded.begin(), coded.begin() + length);
        }
        msgBuffer b;
        b.Write(bytes.data(), uint32_t(bytes.size()));
        voice.AddFixedFramePacket(b);
    }
    std::vector<float> heard;
    for (int m = 0; m < 20; ++m) {
        // Each block is mixed just before it is rendered, so the playback buffer is topped up at
        // the pace at which it is consumed.
        voice.Mix();
        std::vector<float> block(2205 * 2);
        EXPECT_TRUE(mvcompat::mss::RenderLoopback(block.data(), 2205));
        heard.insert(heard.end(), block.begin(), block.end());
    }
    // The 0.33 s of silence Start writes ahead, then the voice.
    double loud = 0;
    // The 20 blocks make 44100 stereo frames. The window takes 11025 of them from the middle,
    // after the silence, and the doubled index picks the left channel. Both sides of the ratio are
    // root mean squares, so their differing sample counts do not matter.
    for (int i = 22050; i < 33075; ++i)
        loud += double(heard[size_t(i) * 2]) * heard[size_t(i) * 2];
    return std::sqrt(loud / 11025) / std::sqrt(decoded / counted);
}

// The volume the options and "InitVoiceChat" give, as heard: full at 100 %,
// half the level at 50 %, a tenth at 10 %, nothing at 0.
TEST_F(VoiceGlue, TheVoiceVolumeIsHeardOnALevelScale)
{
    StartAudio();
    const struct {
        int32_t percent;
        double level;
    } rows[] = {{100, 1.0}, {50, 0.5}, {10, 0.1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.percent);
        const double heard = HeardOverDecoded(audio->GetDirectSound(), Morvane::VoiceVolumeAttenuation(row.percent));
        // The error is judged in decibels, so the tolerance is the same at every volume: at 50 % a
        // measured 0.45 is 0.9 dB low and passes, while 0.4 is 1.9 dB low and fails.
        EXPECT_NEAR(20 * std::log10(heard / row.level), 0.0, 1.5) << heard;
    }
    // Silence is checked apart from the rows because a level of 0 cannot be expressed in decibels.
    EXPECT_LT(HeardOverDecoded(audio->GetDirectSound(), Morvane::VoiceVolumeAttenuation(0)), 0.001);
}

TEST_F(VoiceGlue, InitVoiceChatByItsConditionsAndSettings)
{
    EXPECT_EQ(Morvane::InitVoiceChat(user, nullptr), 0) << "no audio manager";
    audio = std::make_unique<Morvane::AudioManager>();
    EXPECT_EQ(Morvane::InitVoiceChat(user, nullptr), 0) << "no sound device";
    // Voice chat that cannot start for lack of sound is a quiet outcome: it returns 0 and reports
    // nothing to the player.
    EXPECT_TRUE(reports.Messages().empty());
    EXPECT_EQ(Morvane::GetVoiceChatClient(), nullptr);
    // Freed before StartAudio makes the next one. Assigning over it would construct the new
    // manager while the old one still existed.
    audio.reset();
    StartAudio();
    user.SetItemFromBool("VoiceChat", "Enabled", false);
    EXPECT_EQ(Morvane::InitVoiceChat(user, nullptr), 0);

    user.SetItemFromBool("VoiceChat", "Enabled", true);
    // All three stored values are out of range on purpose. The volume of 250 is cut to 100 %,
    // while the activation level of 20 and the cutoff delay of 99 are both raised to 100.
    user.SetItemFromInt("Audio", "VoiceVolume", 250);
    user.SetItemFromInt("VoiceChat", "ActivationLevel", 20);
    user.SetItemFromInt("VoiceChat", "CutoffDelay", 99);
    ASSERT_EQ(Morvane::InitVoiceChat(user, nullptr), 1);
    ASSERT_NE(Morvane::GetVoiceChatClient(), nullptr);
    EXPECT_EQ(Morvane::InitVoiceChat(user, nullptr), 1) << "a client is there";
    ChatClientImpl& impl = *Morvane::GetVoiceChatClient()->Impl();
    // The stored 250 is taken as 100 %: heard at the decoded level.
    const double heard = HeardOverDecoded(audio->GetDirectSound(), impl.volume);
    EXPECT_NEAR(20 * std::log10(heard), 0.0, 1.5) << heard;
    EXPECT_EQ(impl.activationLevel, 100);
    EXPECT_EQ(impl.cutoffDelay, 100);
    EXPECT_EQ(impl.directSound, audio->GetDirectSound());
    EXPECT_EQ(impl.playbackThreadPriority, 15);

    // Connect and log in through the methods.
    Morvane::server::VoiceServer server;
    server.keepArrivals = true;
    // Server and client are both pumped from this one thread, so neither moves on unless the loop
    // runs. The condition is tested after each round, and the 20000 rounds with 500 microseconds
    // of sleep give up after at least 10 seconds.
    auto run = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 20000; ++i) {
            server.Process();
            Morvane::ProcessVoiceChat();
            if (done())
                return true;
            usleep(500);
        }
        return false;
    };
    EXPECT_EQ(Morvane::LoginToVoiceGroup(1, 2, 3), 0) << "not connected";
    // The port sits in the socket address in network byte order and has to be converted before it
    // is printed.
    const std::string address = "127.0.0.1:" + std::to_string(ntohs(server.UdpAddress().sin_port));
    ASSERT_EQ(Morvane::ConnectToVoiceServer(address.c_str()), 1);
    ASSERT_TRUE(run([] { return Morvane::GetVoiceChatClient()->IsConnected(); }));
    ASSERT_NE(server.MemberAt(0), nullptr);
    EXPECT_TRUE(server.MemberAt(0)->datagram) << "connection kind 2";
    EXPECT_EQ(Morvane::ConnectToVoiceServer(address.c_str()), 0) << "connected already";
    ASSERT_EQ(Morvane::LoginToVoiceGroup(1, 2, 3), 1);
    ASSERT_TRUE(run([] { return Morvane::GetVoiceChatClient()->IsLoggedIn(); }));
    ASSERT_EQ(server.MemberAt(0)->arrivals[0].bytes[19], 5) << "the codec asked for";
    EXPECT_EQ(Morvane::LoginToVoiceGroup(1, 2, 3), 0) << "logged in already";
    // The exact list also shows that the refused calls, a login before the connection and the
    // second connect and login, queued no event.
    EXPECT_EQ(Calls(), "[(11, 'OnVoiceServerConnected', ()), (11, 'OnVoiceServerLogin', (1, 2, 0, 8, 4, 0.5, 2.0))]");

    // A second member: its events reach the same entity, so its speaking
    // notices for the game's slot 0 are the ones the server relayed (the
    // game's own end carries the local talk time, the relayed one 0).
    Morvane::VoiceChatClient other;
    // Made directly, because InitVoiceChat keeps a single client for the game. Its own methods
    // return 0 on success, whereas the game's functions return 1.
    other.Setup(0, 0, 0, 0, audio->GetDirectSound(), 0, 15);
    ASSERT_EQ(other.Connect(2, server.UdpAddress()), 0);
    bool loginSent = false;
    ASSERT_TRUE(run([&] {
        other.Process();
        // The login is repeated until one is accepted and then never sent again, as the loop calls
        // this many times before the answer arrives.
        if (other.IsConnected() && !loginSent)
            loginSent = other.Login(1, 9, 0, "", 5, 0, "", "") == 0;
        return other.IsLoggedIn();
    }));
    // Looks into the list directly, because Calls would empty it and each failed poll would lose
    // events. The count helper below does the same.
    ASSERT_TRUE(run([&] { return Eval("any(c[1] == 'OnPlayerAddedToVoiceGroup' for c in em.calls)") == "True"; }));
    Calls();
    const auto count = [&](const std::string& call) {
        return Eval("len([c for c in em.calls if (int(c[0]), c[1], c[2]) == " + call + "])");
    };
    Morvane::BeginSpeaking();
    EXPECT_TRUE(Morvane::GetVoiceChatClient()->IsRecording());
    ASSERT_TRUE(run([&] {
        other.Process();
        // Two notices are expected: one queued by the game's own start, and one relayed by the
        // server to the second client.
        return count("(11, 'OnBeginSpeaking', (0,))") == "2";
    })) << Calls();
    Morvane::EndSpeaking();
    EXPECT_FALSE(Morvane::GetVoiceChatClient()->IsRecording());
    ASSERT_TRUE(run([&] {
        other.Process();
        return count("(11, 'OnEndSpeaking', (0, 0.0))") == "1";
    })) << Calls();
    // Compared as Python prints it: the single-precision -0.0176 widened to a double gives these
    // digits.
    EXPECT_EQ(count("(11, 'OnEndSpeaking', (0, -0.017599999904632568))"), "1") << "the game's own stop";
    other.Disconnect();
    // Discards the second client's disconnect, so that the final list holds only what the shutdown
    // of the game's client queues.
    Calls();
    Morvane::ShutdownVoiceChat();
    EXPECT_EQ(Morvane::GetVoiceChatClient(), nullptr);
    EXPECT_EQ(Calls(), "[(11, 'OnVoiceServerDisconnected', ())]");
}

}  // namespace
