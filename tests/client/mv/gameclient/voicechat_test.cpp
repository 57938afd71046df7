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

#include <Python.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

namespace {

using Morvane::EntityManager;

class VoiceGlue : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        NewGlobals();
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
        Morvane::ShutdownVoiceChat();
        audio.reset();
        mvcompat::mss::UseLoopbackDevice(false);
        EntityManager::Destroy();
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
    std::string Calls() { return Queued("(int(c[0]), c[1], c[2])", "c[3] == 0"); }

    mvtest::GameReports reports;
    mvtest::DiskAudioInput input{"voice_glue_" + std::to_string(getpid()) + ".raw"};
    std::unique_ptr<Morvane::AudioManager> audio;
    Morvane::Config user;
};

TEST_F(VoiceGlue, EventsQueueTheirScriptCallsOnEntityEleven)
{
    Morvane::VoiceChatClient client;
    client.OnEndSpeaking(3, 0.5f);
    client.OnVoiceServerLogin(7, 8, 2, 4, 3, 5, 0.25f, 2.0f, 4, "group");
    client.OnBeginSpeaking(200);
    client.OnVoiceServerLoginFailed(2);
    client.OnPlayerAddedToVoiceGroup(7, 9, 1, 0x0100007F, 44, "name");
    client.OnPlayerRemovedFromVoiceGroup(7, 9, 1);
    client.OnVoiceServerConnected();
    client.OnVoiceServerDisconnected();
    EXPECT_EQ(Calls(), "[(11, 'OnEndSpeaking', (3, 0.5)), (11, 'OnVoiceServerLogin', (7, 8, 2, 4, 3, 0.25, 2.0)), "
                       "(11, 'OnBeginSpeaking', (200,)), (11, 'OnVoiceServerLoginFailed', ()), "
                       "(11, 'OnPlayerAddedToVoiceGroup', (7, 9, 1, 44)), "
                       "(11, 'OnPlayerRemovedFromVoiceGroup', (7, 9, 1)), (11, 'OnVoiceServerConnected', ()), "
                       "(11, 'OnVoiceServerDisconnected', ())]");
}

TEST_F(VoiceGlue, VolumeIsAnAttenuationOfTheTakenPercentage)
{
    const std::pair<int32_t, int32_t> rows[] = {{100, -5000}, {0, -10000}, {50, -7500}, {250, -5000}, {-20, -10000}};
    for (const auto& [percent, attenuation] : rows)
        EXPECT_EQ(Morvane::VoiceVolumeAttenuation(percent), attenuation) << percent;
}

TEST_F(VoiceGlue, InitVoiceChatByItsConditionsAndSettings)
{
    EXPECT_EQ(Morvane::InitVoiceChat(user, nullptr), 0) << "no audio manager";
    audio = std::make_unique<Morvane::AudioManager>();
    EXPECT_EQ(Morvane::InitVoiceChat(user, nullptr), 0) << "no sound device";
    EXPECT_TRUE(reports.Messages().empty());
    EXPECT_EQ(Morvane::GetVoiceChatClient(), nullptr);
    audio.reset();
    StartAudio();
    user.SetItemFromBool("VoiceChat", "Enabled", false);
    EXPECT_EQ(Morvane::InitVoiceChat(user, nullptr), 0);

    user.SetItemFromBool("VoiceChat", "Enabled", true);
    user.SetItemFromInt("Audio", "VoiceVolume", 250);
    user.SetItemFromInt("VoiceChat", "ActivationLevel", 20);
    user.SetItemFromInt("VoiceChat", "CutoffDelay", 99);
    ASSERT_EQ(Morvane::InitVoiceChat(user, nullptr), 1);
    ASSERT_NE(Morvane::GetVoiceChatClient(), nullptr);
    EXPECT_EQ(Morvane::InitVoiceChat(user, nullptr), 1) << "a client is there";
    ChatClientImpl& impl = *Morvane::GetVoiceChatClient()->Impl();
    EXPECT_EQ(impl.volume, -5000);
    EXPECT_EQ(impl.activationLevel, 100);
    EXPECT_EQ(impl.cutoffDelay, 100);
    EXPECT_EQ(impl.directSound, audio->GetDirectSound());
    EXPECT_EQ(impl.playbackThreadPriority, 15);

    // Connect and log in through the methods.
    Morvane::server::VoiceServer server;
    server.keepArrivals = true;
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
    EXPECT_EQ(Calls(), "[(11, 'OnVoiceServerConnected', ()), (11, 'OnVoiceServerLogin', (1, 2, 0, 8, 4, 0.5, 2.0))]");

    // A second member: its events reach the same entity, so its speaking
    // notices for the game's slot 0 are the ones the server relayed (the
    // game's own end carries the local talk time, the relayed one 0).
    Morvane::VoiceChatClient other;
    other.Setup(0, 0, 0, 0, audio->GetDirectSound(), 0, 15);
    ASSERT_EQ(other.Connect(2, server.UdpAddress()), 0);
    bool loginSent = false;
    ASSERT_TRUE(run([&] {
        other.Process();
        if (other.IsConnected() && !loginSent)
            loginSent = other.Login(1, 9, 0, "", 5, 0, "", "") == 0;
        return other.IsLoggedIn();
    }));
    ASSERT_TRUE(run([&] { return Eval("any(c[1] == 'OnPlayerAddedToVoiceGroup' for c in em.calls)") == "True"; }));
    Calls();
    const auto count = [&](const std::string& call) {
        return Eval("len([c for c in em.calls if (int(c[0]), c[1], c[2]) == " + call + "])");
    };
    Morvane::BeginSpeaking();
    EXPECT_TRUE(Morvane::GetVoiceChatClient()->IsRecording());
    ASSERT_TRUE(run([&] {
        other.Process();
        return count("(11, 'OnBeginSpeaking', (0,))") == "2";
    })) << Calls();
    Morvane::EndSpeaking();
    EXPECT_FALSE(Morvane::GetVoiceChatClient()->IsRecording());
    ASSERT_TRUE(run([&] {
        other.Process();
        return count("(11, 'OnEndSpeaking', (0, 0.0))") == "1";
    })) << Calls();
    EXPECT_EQ(count("(11, 'OnEndSpeaking', (0, -0.017599999904632568))"), "1") << "the game's own stop";
    other.Disconnect();
    Calls();
    Morvane::ShutdownVoiceChat();
    EXPECT_EQ(Morvane::GetVoiceChatClient(), nullptr);
    EXPECT_EQ(Calls(), "[(11, 'OnVoiceServerDisconnected', ())]");
}

}  // namespace
