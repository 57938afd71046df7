#pragma once
// The capture thread: records the microphone through DirectSound capture
// into a looping buffer of 16 chunks, cuts it into codec frames, encodes each
// with the capture codec, and hands the coded frames of speaking periods to
// the voice chat client as events.
//
// The client makes it, calls InitCapture, starts it and then talks to it only
// through commands (a number and one data word) and the events it pops.
// Capture and encoding run all the time once a codec exists; CmdStart and
// CmdStop switch the sending of frames, posted by the client (push-to-talk)
// or by the thread itself when the codec's speaking flag changes (voice
// activated). Recording starts 0.2 s back, so the first syllable is kept
// (less when capture began less than that ago: never before its first byte).
//
// Threads: the codec, the capture objects, the pending frame and the
// recording flag belong to the capture thread. The client's thread shares the
// command and event queues, the raw copies (each under its own lock) and the
// activation settings (atomics).
#include "compat/dsound/dsound.h"
#include "ostrel2/storage/stoSafeList.h"
#include "vorrak/net/thrCommandThread.h"
#include "vorrak/voice/VoiceCodec.h"

#include <atomic>
#include <cstdint>

// Event 4's record; the consumer frees both with FreeAudioInFrame.
struct AudioInFrame {
    uint8_t length;
    uint8_t* bytes;
};
void FreeAudioInFrame(uintptr_t record);

class AudioInThread : public thrCommandThread {
public:
    enum Command : int32_t {
        CmdCreateCodec = 0,      // data: the client's VoiceCodecConfig, which it keeps
        CmdStart = 1,
        CmdStop = 2,
        CmdSetPitchWarp = 3,     // 3..9: the float's bits (FloatWord)
        CmdSetPitchOffset = 4,
        CmdSetSpecWarp = 5,
        CmdSetSpecOffset = 6,
        CmdSetSpecLedge = 7,
        CmdSetRobot = 8,
        CmdSetWhisper = 9,
        CmdSetActivation = 10,   // data: level in bits 16-31, cutoff in bits 0-15
    };
    enum Event : int32_t {
        EventCodecReady = 1,     // data: 0, or kCodecFailed when the codec or the capture buffer failed
        EventStarted = 2,
        EventStopped = 3,
        EventFrame = 4,          // data: an AudioInFrame
    };
    static constexpr uintptr_t kCodecFailed = ~uintptr_t(0);

    static uintptr_t FloatWord(float value);
    static float WordFloat(uintptr_t word);
    static uintptr_t ActivationWord(uint16_t level, uint16_t cutoff);

    AudioInThread();
    // Deletes the codec, the capture objects and every copy still held.
    ~AudioInThread() override;

    // Before the thread starts: the capture device and the notification
    // event; 0 or -1.
    int InitCapture(int32_t priority, uint8_t voiceActivated, uint8_t keepRawCopies);
    // Stores the three at once, then posts CmdSetActivation.
    void SetVoiceActivation(uint8_t voiceActivated, uint16_t level, uint16_t cutoff);
    void GetVoiceActivation(uint16_t* level, uint16_t* cutoff, uint8_t* voiceActivated) const;
    // The oldest frame's PCM copy (frameBytes, delete[] it); false when none.
    bool TakeRawCopy(uint8_t*& copy);

    int Run() override;

    // Capture-thread operations, public for the tests and the fuzz target.
    int CreateCodec(int32_t codecType, int32_t channels, int32_t bitRate, int32_t codecFlag);
    int ReadCapture();
    void ProcessCaptured(const uint8_t* data, uint32_t length);
    int StartRecording();
    int StopRecording();
    // Frees every queued frame event; the other events keep their order.
    void DropQueuedFrames();

    VoiceCodec* Codec() const { return m_codec; }
    uint32_t ChunkBytes() const { return m_chunkBytes; }
    uint32_t BufferBytes() const { return m_bufferBytes; }
    uint32_t PreRollBytes() const { return m_preRollBytes; }
    uint32_t PendingBytes() const { return m_pendingBytes; }
    uint32_t FrameBytes() const { return m_frameBytes; }
    uint64_t FramesHandled() const { return m_framesHandled.load(); }
    bool IsRecording() const { return m_recording.load(); }

    // The pending frame's room: a frame is at most this long.
    static constexpr uint32_t kPendingBytes = 2048;
    // Raw copies kept when the client takes none: a minute of 20-ms frames;
    // beyond it the oldest goes.
    static constexpr int kMaxRawCopies = 3000;

private:
    static int32_t OnCreateCodec(thrCommandThread* t, uintptr_t data);
    static int32_t OnStart(thrCommandThread* t, uintptr_t data);
    static int32_t OnStop(thrCommandThread* t, uintptr_t data);
    static int32_t OnEffect(AudioInThread* t, int32_t command, float value);
    static int32_t OnSetActivation(thrCommandThread* t, uintptr_t data);
    template <int32_t Number>
    static int32_t OnEffectWord(thrCommandThread* t, uintptr_t data)
    {
        return OnEffect(static_cast<AudioInThread*>(t), Number, WordFloat(data));
    }

    void HandleFrame(const uint8_t* frame);
    bool CheckVoiceActivity();
    void QueueFrame(int32_t length, const uint8_t* coded);
    void ReleaseBuffer();
    void ReleaseCapture();

    IDirectSoundCapture* m_capture = nullptr;
    IDirectSoundCaptureBuffer* m_buffer = nullptr;
    IDirectSoundNotify* m_notify = nullptr;
    GUID m_device = {};
    WAVEFORMATEX m_format = {};
    uint32_t m_bufferBytes = 0;
    uint32_t m_readOffset = 0;
    uint64_t m_readBytes = 0;  // read from the ring since the buffer started
    uint32_t m_chunkBytes = 0;
    HANDLE m_notification = nullptr;
    DSBPOSITIONNOTIFY m_positions[16] = {};
    VoiceCodec* m_codec = nullptr;
    uint8_t* m_codedFrame = nullptr;
    uint32_t m_frameBytes = 0;
    uint8_t m_pending[kPendingBytes] = {};
    uint32_t m_pendingBytes = 0;
    std::atomic<bool> m_recording{false};
    std::atomic<uint8_t> m_voiceActivated{0};
    uint8_t m_keepRawCopies = 0;
    uint8_t m_lastSpeaking = 0;
    stoSafeList<uint8_t*> m_rawCopies;
    uint8_t m_codecReady = 0;
    int32_t m_priority = 0;
    std::atomic<uint16_t> m_activationLevel{190};
    std::atomic<uint16_t> m_cutoffDelay{300};
    uint32_t m_preRollBytes = 0;
    std::atomic<uint64_t> m_framesHandled{0};
};
