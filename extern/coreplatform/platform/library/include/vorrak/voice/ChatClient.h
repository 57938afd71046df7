#pragma once
// The voice chat client: connects to a voice server over the platform's
// stream or datagram connection and session, logs into a voice group, runs
// the capture and playback threads, gathers the capture thread's coded frames
// into voice packets and sends them to the server's voice stream or, in
// peer-to-peer groups, to every known member over its own UDP socket, and
// turns the server's and the peers' messages into playback commands and
// events.
//
// ChatClient is the public face: it owns a ChatClientImpl, forwards every
// operation to it and raises the events through its virtual slots (empty by
// default). Everything runs on the caller's thread and never blocks; the
// owner calls Process once per frame.
//
// Every slot byte a server or a peer sends is checked against the group
// size before it indexes the ignore table or the peer address table; a login
// result with no slots, or with the own slot outside them, is a failed login.
#include "compat/winsock/winsock.h"
#include "ostrel2/thread/thrTimer.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/voice/VoiceCodec.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

struct IDirectSound;
class AudioInThread;
class AudioOutThread;
class ChatClient;
class netConnection;
class netSession;
class netSessionStatistics;
class netSocket;

// A message for one member, sent once its time has come.
struct DelayedPeerMessage {
    float dueTime = 0;       // seconds on thrGetSeconds' clock
    sockaddr_in destination{};
    msgBuffer message;
};

class ChatClientImpl {
public:
    ChatClientImpl();
    ~ChatClientImpl();

    int Setup(ChatClient* sink, int32_t setupValue, uint8_t voiceActivated, uint8_t keepRawCapture,
              int32_t positionalMode, IDirectSound* directSound, int32_t captureThreadPriority,
              int32_t playbackThreadPriority);
    bool Process();
    int Connect(int32_t kind, const sockaddr_in& address);
    int Login(uint32_t groupId, uint32_t playerId, uint32_t loginValue, const std::string& loginText,
              uint8_t codecType, uint8_t loginFlag, const std::string& groupText, const std::string& extraText);
    int Disconnect();
    int RequestGroupList();
    void EnableSessionStats();
    void DisableSessionStats();
    void ResetSessionStats();
    netSessionStatistics* GetSessionStats() const;

    // Internal steps, public for the tests and fuzz targets.
    void PollConnect();
    void ProcessSession();
    void HandleMessage(bool fromPeer, msgBuffer& message);
    int SendMessage(msgBuffer& message, uint8_t stream);
    int NotifyConnected();

    // The peer transport.
    int BindPeerSocket();
    void ProcessPeers();
    void ClosePeers();

    // The audio control.
    int StartAudio();
    void ProcessCaptureEvents();
    void ProcessPlaybackEvents();
    void AddEncodedFrame(uint8_t length, const uint8_t* bytes);
    int StartRecording();
    int StopRecording();
    int SetVolume(int32_t volume);
    int SetVoiceActivation(uint8_t activated, uint16_t level, uint16_t cutoff);
    int GetVoiceActivation(uint16_t* level, uint16_t* cutoff, uint8_t* activated) const;
    void SetLoopback(uint8_t on);
    int SetPlayerIgnored(uint8_t slot, uint8_t on);
    int IsPlayerIgnored(uint8_t slot, uint8_t* on) const;
    void SetEffect(float& field, int32_t command, float value);
    int SetPlayerPosition(uint8_t slot, float x, float y, float z);
    int SetListener(const float position[3], const float front[3], const float top[3]);
    int SetDistances(float minimum, float maximum);
    bool GetStreamPositions(uint32_t index, uint32_t* play, uint32_t* write, uint32_t* offset) const;
    const uint8_t* GetStreamMirror(uint32_t index, uint32_t* size, int32_t* bitsPerSample) const;
    uint32_t GetCaptureFrameBytes() const;
    uint8_t* PopRawCapture();
    bool IsPlayerSpeaking(uint8_t slot) const;

    bool IsPeerToPeer() const;
    // Takes the packet's frame count, room and kind from an encoder of the
    // group's codec.
    void SizePacket();
    // The packet being gathered: its room, from the capture codec.
    uint32_t PacketCapacity() const { return m_packetCapacity; }

    // Datagrams taken from the peer socket in one pass at most, so that no
    // sender can hold the frame.
    static constexpr int kPeerDatagramsPerPass = 256;
    static constexpr uint32_t kPeerReceiveBytes = 8192;
    static constexpr float kLocalTalkTime = -0.0176f;
    static constexpr float kJoinAnnounceDelay = 1.0f;

    // Fields (see the state table in the source).
    uint32_t playerId = 0;
    uint8_t mySlot = 0;
    uint32_t groupId = 0;
    uint8_t groupSize = 0;
    uint8_t playbackStreams = 0;
    float groupValueA = 0, groupValueB = 0;
    uint8_t codecType = 0;
    int32_t setupValue = 0;
    uint8_t voiceActivated = 0;
    AudioInThread* captureThread = nullptr;
    AudioOutThread* playbackThread = nullptr;
    int32_t connectionKind = 0;
    netSession* session = nullptr;
    netConnection* connection = nullptr;
    sockaddr_in serverAddress{};
    uint16_t packetSequence = 0;
    ChatClient* sink = nullptr;
    uint8_t connected = 0, connecting = 0, loggedIn = 0;
    VoiceCodecConfig codecConfig;
    std::vector<uint8_t> packetBuffer;  // empty: none yet
    uint32_t packetBytes = 0, packetFrames = 0;
    std::vector<uint8_t> frameSizes;
    uint8_t recording = 0;
    uint8_t keepRawCapture = 0;
    thrTimer keepAliveTimer{1};
    int32_t groupMode = 0;
    uint8_t loopback = 0;
    std::string groupText;
    IDirectSound* directSound = nullptr;
    int32_t captureThreadPriority = 0, playbackThreadPriority = 0;
    std::vector<uint8_t> ignored;  // groupSize entries once StartAudio ran
    bool hasIgnoreTable = false;
    int32_t volume = 0;
    bool volumeSet = false;
    uint16_t activationLevel = 190, cutoffDelay = 300;
    bool activationSet = false;
    int32_t positionalMode = 0;
    uint16_t startSequence = 0;
    // Peer transport.
    netSocket* peerSocket = nullptr;
    std::vector<uint32_t> peerAddresses;  // network order, as in a socket address
    std::list<msgBuffer> peerOutbox;
    std::list<DelayedPeerMessage> delayedMessages;
    // Where the peer socket binds (host order; 0: every local address) and
    // the port every member listens on.
    uint32_t peerBindAddress = INADDR_ANY;
    uint16_t peerPort = 8841;
    float pitchWarp = 1.0f, pitchOffset = 0, specWarp = 1.0f, specOffset = 0, specLedge = 0, robot = 0, whisper = 0;

private:
    void StopThreads(bool report);
    void PostCapture(int32_t command, uintptr_t data);
    void PostPlayback(int32_t command, uintptr_t data);
    void BuildPacket(msgBuffer& out, bool peerForm) const;
    void LoginResult(msgBuffer& message);
    void SendToPeers(msgBuffer& message, int& rebinds);
    bool ValidSlot(uint8_t slot) const { return slot < groupSize; }

    uint32_t m_packetCapacity = 0;
    int32_t m_framesPerPacket = 0;
    uint8_t m_variableFrames = 0;
};

class ChatClient {
public:
    ChatClient();
    virtual ~ChatClient();

    virtual int Setup(int32_t setupValue, uint8_t voiceActivated, uint8_t keepRawCapture, int32_t positionalMode,
                      IDirectSound* directSound, int32_t captureThreadPriority, int32_t playbackThreadPriority);
    virtual bool Process();
    virtual void OnVoiceServerConnected() {}
    virtual void OnVoiceServerConnectFailed() {}
    virtual void OnVoiceServerLogin(uint32_t groupId, uint32_t playerId, uint8_t mySlot, uint8_t groupSize,
                                    uint8_t playbackStreams, uint8_t codecType, float groupValueA, float groupValueB,
                                    uint8_t groupMode, const std::string& groupText)
    {
    }
    virtual void OnVoiceServerLoginFailed(uint8_t result) {}
    virtual void OnVoiceServerDisconnected() {}
    virtual void OnBeginSpeaking(uint8_t slot) {}
    virtual void OnEndSpeaking(uint8_t slot, float talkTime) {}
    virtual void OnPlayerAddedToVoiceGroup(uint32_t groupId, uint32_t playerId, uint8_t slot, uint32_t address,
                                           uint32_t playerValue, const std::string& playerText)
    {
    }
    virtual void OnPlayerRemovedFromVoiceGroup(uint32_t groupId, uint32_t playerId, uint8_t slot) {}
    virtual void OnVoiceGroupListEntry(uint32_t entry, const uint8_t bytes[6], const std::string& text) {}

    int Connect(int32_t kind, const sockaddr_in& address);
    int Login(uint32_t groupId, uint32_t playerId, uint32_t loginValue, const std::string& loginText,
              uint8_t codecType, uint8_t loginFlag, const std::string& groupText, const std::string& extraText);
    int Disconnect();
    int RequestGroupList();
    void EnableSessionStats();
    void DisableSessionStats();
    void ResetSessionStats();
    netSessionStatistics* GetSessionStats() const;
    bool IsConnected() const;
    bool IsLoggedIn() const;
    uint8_t GetMySlot() const;
    uint8_t GetGroupSize() const;
    bool GetServerAddress(sockaddr_in& out) const;
    float GetGroupValueA() const;
    float GetGroupValueB() const;

    int StartRecording();
    int StopRecording();
    bool IsRecording() const;
    int SetVolume(int32_t volume);
    int GetVolume(int32_t* volume) const;
    int SetVoiceActivation(uint8_t activated, uint16_t level, uint16_t cutoff);
    int GetVoiceActivation(uint16_t* level, uint16_t* cutoff, uint8_t* activated) const;
    void SetLoopback(uint8_t on);
    bool IsLoopback() const;
    int SetPlayerIgnored(uint8_t slot, uint8_t on);
    int IsPlayerIgnored(uint8_t slot, uint8_t* on) const;
    void SetPitchWarp(float value);
    void SetPitchOffset(float value);
    void SetSpecWarp(float value);
    void SetSpecOffset(float value);
    void SetSpecLedge(float value);
    void SetRobot(float value);
    void SetWhisper(float value);
    int SetPlayerPosition(uint8_t slot, float x, float y, float z);
    int SetListener(const float position[3], const float front[3], const float top[3]);
    int SetDistances(float minimum, float maximum);
    uint16_t GetBitsPerSample() const;
    float GetLocalTalkTime() const;
    bool GetStreamPositions(uint32_t index, uint32_t* play, uint32_t* write, uint32_t* offset) const;
    const uint8_t* GetStreamMirror(uint32_t index, uint32_t* size, int32_t* bitsPerSample) const;
    uint32_t GetCaptureFrameBytes() const;
    uint8_t* PopRawCapture();
    bool IsPlayerSpeaking(uint8_t slot) const;

    // Where the peer socket binds (host order; INADDR_ANY by default) and the
    // port of every member's peer socket (8841 by default).
    void SetPeerEndpoint(uint32_t bindAddress, uint16_t port);

    ChatClientImpl* Impl() const { return m_impl.get(); }

    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

private:
    std::unique_ptr<ChatClientImpl> m_impl;
};
