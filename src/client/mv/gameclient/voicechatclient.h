#pragma once
// The game's voice chat: the one voice chat client the scripts start with
// "InitVoiceChat" and drive through the game client's voice methods; its
// events become script calls on the voice system entity (id 11). The frame
// processes it and shutdown closes it. Main thread only.
#include "vorrak/voice/ChatClient.h"

#include <cstdint>

namespace Morvane {

class Config;

class VoiceChatClient : public ChatClient {
public:
    static constexpr uint64_t kEntityId = 11;

    void OnVoiceServerConnected() override;
    void OnVoiceServerLogin(uint32_t groupId, uint32_t playerId, uint8_t mySlot, uint8_t groupSize,
                            uint8_t playbackStreams, uint8_t codecType, float groupValueA, float groupValueB,
                            uint8_t groupMode, const std::string& groupText) override;
    void OnVoiceServerLoginFailed(uint8_t result) override;
    void OnVoiceServerDisconnected() override;
    void OnBeginSpeaking(uint8_t slot) override;
    void OnEndSpeaking(uint8_t slot, float talkTime) override;
    void OnPlayerAddedToVoiceGroup(uint32_t groupId, uint32_t playerId, uint8_t slot, uint32_t address,
                                   uint32_t playerValue, const std::string& playerText) override;
    void OnPlayerRemovedFromVoiceGroup(uint32_t groupId, uint32_t playerId, uint8_t slot) override;
};

// The playback attenuation of "VoiceVolume" (percent, taken within 0-100),
// in hundredths of a decibel on a level scale, 2000 x log10(p / 100): 100
// is full volume (0), 50 is -602, 10 is -2000, 0 silence (-10000).
int32_t VoiceVolumeAttenuation(int32_t percent);

// The script methods; 1 or 0 where the scripts get an answer.
int InitVoiceChat(const Config& user, void* mainWindow);
int ConnectToVoiceServer(const char* address);
int LoginToVoiceGroup(uint32_t groupId, uint32_t playerId, uint32_t loginValue);
void DisconnectFromVoiceServer();
void ShutdownVoiceChat();
void BeginSpeaking();
void EndSpeaking();

// The frame's voice step; false without a client.
bool ProcessVoiceChat();
// Shutdown: disconnects and deletes the client; false when there was none.
bool CloseVoiceChat();
VoiceChatClient* GetVoiceChatClient();

}  // namespace Morvane
