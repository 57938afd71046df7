/*
 * Keeps at most one voice chat client, held in g_voice from a successful InitVoiceChat until
 * CloseVoiceChat, and passes calls both ways between it and the scripts. Going down, the steps
 * build on each other: initialise, connect, log in, and each answers 0 while the one before it is
 * not in place. Coming back, the client's events are queued as script calls on the entity
 * kEntityId. The options screen reaches the same client through a target registered only while the
 * client exists.
 */
#include "client/mv/gameclient/voicechatclient.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/options.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/loglevel.h"
#include "vorrak/net/netSocket.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <memory>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/gameclient/gameclient";
const char kInit[] = "Morvane::GameClient::InitVoiceChat";

// The options screen's volume reaches the client through this.
class VolumeTarget : public OptionVoiceTarget {
public:
    void SetVolume(int32_t volume) override
    {
        // The client is looked up on each call, so a volume change without a client does nothing.
        if (ChatClient* client = GetVoiceChatClient())
            client->SetVolume(volume);
    }
};

struct VoiceChat {
    std::unique_ptr<VoiceChatClient> client;
    // Both flags are written before the client is stored and keep their values after it is gone,
    // so readers test the client first.
    bool voiceActivated = false;
    bool listenOnly = false;
    VolumeTarget target;
};

VoiceChat g_voice;

// The format's letters must match the arguments in number and type, since nothing converts
// variadic values on the way. The callers therefore cast to int and double, the types such
// arguments are promoted to.
void Queue(const char* method, const char* format, ...)
{
    va_list values;
    va_start(values, format);
    EntityManager::QueueV(VoiceChatClient::kEntityId, 0, method, format, values);
    va_end(values);
}

// Undoes the end of InitVoiceChat in reverse: the options let go of the target before the client
// is deleted.
void Forget()
{
    SetOptionVoiceTarget(nullptr);
    g_voice.client.reset();
}

}  // namespace

void VoiceChatClient::OnVoiceServerConnected() { Queue("OnVoiceServerConnected", "()"); }

// The unnamed codec type, group mode and group text are dropped, so the script receives seven
// values.
void VoiceChatClient::OnVoiceServerLogin(uint32_t groupId, uint32_t playerId, uint8_t mySlot, uint8_t groupSize,
                                         uint8_t playbackStreams, uint8_t, float groupValueA, float groupValueB,
                                         uint8_t, const std::string&)
{
    Queue("OnVoiceServerLogin", "(iiBBBff)", int(groupId), int(playerId), int(mySlot), int(groupSize),
          int(playbackStreams), double(groupValueA), double(groupValueB));
}

void VoiceChatClient::OnVoiceServerLoginFailed(uint8_t) { Queue("OnVoiceServerLoginFailed", "()"); }
void VoiceChatClient::OnVoiceServerDisconnected() { Queue("OnVoiceServerDisconnected", "()"); }
void VoiceChatClient::OnBeginSpeaking(uint8_t slot) { Queue("OnBeginSpeaking", "(B)", int(slot)); }

void VoiceChatClient::OnEndSpeaking(uint8_t slot, float talkTime)
{
    Queue("OnEndSpeaking", "(Bf)", int(slot), double(talkTime));
}

void VoiceChatClient::OnPlayerAddedToVoiceGroup(uint32_t groupId, uint32_t playerId, uint8_t slot, uint32_t,
                                                uint32_t playerValue, const std::string&)
{
    Queue("OnPlayerAddedToVoiceGroup", "(iiBi)", int(groupId), int(playerId), int(slot), int(playerValue));
}

void VoiceChatClient::OnPlayerRemovedFromVoiceGroup(uint32_t groupId, uint32_t playerId, uint8_t slot)
{
    Queue("OnPlayerRemovedFromVoiceGroup", "(iiB)", int(groupId), int(playerId), int(slot));
}

int32_t VoiceVolumeAttenuation(int32_t percent)
{
    // A level scale, as the ear hears one: half the percentage is 6 dB less.
    const int32_t volume = std::clamp(percent, 0, 100);
    // Zero has no logarithm, so silence is answered before the formula.
    if (volume == 0)
        return -10000;
    // For 25 percent, log10(0.25) is about -0.602, which gives -1204. The smallest percentage to
    // get here, 1, gives -4000.
    return std::max(-10000, int32_t(std::lround(2000.0 * std::log10(double(volume) / 100.0))));
}

VoiceChatClient* GetVoiceChatClient()
{
    return g_voice.client.get();
}

// The client stays local until Setup succeeds, so a failure on the way deletes it, leaves g_voice
// without one and lets a later call try again. With a client already there the answer is 1 and the
// settings are not read again.
int InitVoiceChat(const Config& user, void* mainWindow)
{
    if (g_voice.client)
        return 1;
    AudioManager* audio = AudioManager::GetSingletonPtr();
    // Voice needs the sound device the audio manager opened.
    if (!audio || !audio->IsInitialized() || !user.GetItemAsBool("VoiceChat", "Enabled", true))
        return 0;
    auto client = std::make_unique<VoiceChatClient>();
    g_voice.voiceActivated = user.GetItemAsBool("VoiceChat", "VoiceActivated", false);
    g_voice.listenOnly = user.GetItemAsBool("VoiceChat", "ListenOnly", false);
    // Listen-only wins over voice activation.
    const bool activated = g_voice.voiceActivated && !g_voice.listenOnly;
    IDirectSound* directSound = audio->GetDirectSound();
    if (!directSound) {
        ReportErrorOrAbort(LEVEL_ERROR, kInit, "Could not get DirectSound handle - voice chat disabled", kSource,
                           __LINE__);
        return 0;
    }
    // The client keeps the window's value without reading it.
    const auto window = int32_t(reinterpret_cast<uintptr_t>(mainWindow));
    if (client->Setup(window, activated ? 1 : 0, 0, 0, directSound, 0, 15) < 0) {
        ReportErrorOrAbort(LEVEL_ERROR, kInit, "Voice chat Setup() failed", kSource, __LINE__);
        return 0;
    }
    client->SetVolume(VoiceVolumeAttenuation(user.GetItemAsInt("Audio", "VoiceVolume", 100)));
    // Both settings are kept within 100 to 65535 before they are narrowed to 16 bits: 70 becomes
    // 100, and 70000 becomes 65535 instead of wrapping to 4464.
    const int level = std::max(user.GetItemAsInt("VoiceChat", "ActivationLevel", 190), 100);
    const int cutoff = std::max(user.GetItemAsInt("VoiceChat", "CutoffDelay", 300), 100);
    client->SetVoiceActivation(activated ? 1 : 0, uint16_t(std::min(level, 0xFFFF)), uint16_t(std::min(cutoff, 0xFFFF)));
    g_voice.client = std::move(client);
    SetOptionVoiceTarget(&g_voice.target);
    return 1;
}

int ConnectToVoiceServer(const char* address)
{
    VoiceChatClient* client = g_voice.client.get();
    if (!client || client->IsConnected() || !address)
        return 0;
    sockaddr_in to{};
    if (netSocket::ParseHostPort(address, true, to) != 0)
        return 0;
    return client->Connect(2, to) == 0 ? 1 : 0;
}

int LoginToVoiceGroup(uint32_t groupId, uint32_t playerId, uint32_t loginValue)
{
    VoiceChatClient* client = g_voice.client.get();
    if (!client || !client->IsConnected() || client->IsLoggedIn())
        return 0;
    return client->Login(groupId, playerId, loginValue, "", 5, 0, "", "") == 0 ? 1 : 0;
}

// Recording stops before the connection closes. The client itself stays, so ConnectToVoiceServer
// can be called again without another InitVoiceChat.
void DisconnectFromVoiceServer()
{
    VoiceChatClient* client = g_voice.client.get();
    if (!client)
        return;
    if (client->IsRecording())
        client->StopRecording();
    if (client->IsConnected())
        client->Disconnect();
}

void ShutdownVoiceChat()
{
    CloseVoiceChat();
}

// Starts recording by hand, which applies only when voice activation and listen-only are both off.
void BeginSpeaking()
{
    VoiceChatClient* client = g_voice.client.get();
    if (client && client->IsConnected() && !g_voice.voiceActivated && !g_voice.listenOnly && !client->IsRecording())
        client->StartRecording();
}

// Does not ask for a connection, unlike BeginSpeaking, so a recording can still be ended after the
// connection has dropped.
void EndSpeaking()
{
    VoiceChatClient* client = g_voice.client.get();
    if (client && client->IsRecording() && !g_voice.voiceActivated)
        client->StopRecording();
}

bool ProcessVoiceChat()
{
    if (!g_voice.client)
        return false;
    g_voice.client->Process();
    return true;
}

// Disconnects while the client still exists, then lets go of it. A second call finds no client and
// answers false, so closing after ShutdownVoiceChat does no harm.
bool CloseVoiceChat()
{
    if (!g_voice.client)
        return false;
    if (g_voice.client->IsConnected())
        g_voice.client->Disconnect();
    Forget();
    return true;
}

}  // namespace Morvane
