#pragma once
// The voice service's constants and vocabularies. The messages themselves
// are written and read by the Chat... functions of vorrak/msg/chatMessages.h;
// the names of the numbers below come from its lookups.
#include <cstdint>

// Second field of the login: 1.1 as a float.
inline constexpr float VoiceLoginVersion = 1.1f;
inline constexpr uint32_t voiceLoginVersionBits = 0x3F8CCCCD;
// Every member's UDP port in peer-to-peer groups.
inline constexpr uint16_t voicePeerPort = 8841;
// Session streams: control messages and voice packets.
inline constexpr uint8_t voiceControlStream = 0;
inline constexpr uint8_t voiceVoiceStream = 254;
// Texts longer than this read as empty.
inline constexpr int32_t voiceLongestText = 1024;

// How a group distributes voice (names: ChatModeName).
enum VoiceGroupMode : uint8_t {
    voiceGroupForward = 0,
    voiceGroupBroadcast = 1,
    voiceGroupMixed = 2,
    voiceGroupQueued = 3,
    voiceGroupPeerToPeer = 4,
};

// The login result (names: ChatLoginResultName).
enum VoiceLoginStatus : uint8_t {
    voiceLoginSuccess = 0,
    voiceLoginIncorrectVersion = 1,
    voiceLoginUnverifiedPlayer = 2,
    voiceLoginBadMessageType = 3,
    voiceLoginCannotJoinGroup = 4,
};

// Kinds of group access (names: ChatAuthKindName).
enum VoiceGroupAccess : uint8_t {
    voiceAccessToken = 0,
    voiceAccessPassword = 1,
    voiceAccessOpen = 2,
};

// Voice effect presets (names: ChatVoiceEffectName).
enum VoiceEffectPreset : uint8_t {
    voiceEffectNone = 0,
    voiceEffectSub200msOscDelay = 1,
    voiceEffectSub100msOscDelay = 2,
    voiceEffect2secDelay = 3,
    voiceEffectSub500msDelay = 4,
    voiceEffectSub10msDelay = 5,
    voiceEffect1_5SecDelay = 6,
    voiceEffect1_0SecDelay = 7,
    voiceEffect50msModulation = 8,
    voiceEffect500msModulation = 9,
    voiceEffect80msModulation = 10,
    voiceEffect300msChorus = 11,
    voiceEffect250msChorus = 12,
};

// Prints one packet to the debugger output: "label: [number] n bytes < hex >".
// At most voiceDumpLongest bytes are shown; a longer packet is marked as cut.
inline constexpr int32_t voiceDumpLongest = 2047;
void VoiceDumpPacket(const char* label, uint16_t number, const uint8_t* bytes, int32_t length);
