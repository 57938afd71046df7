#pragma once
// The playback thread: plays the other players' voices. It owns a fixed set
// of streams, each a looping DirectSound buffer of one second of 16-bit audio
// (two of 8-bit) with a decoder of its own, lends a stream to a player while
// that player speaks (the stream released longest ago first), decodes the
// player's packets into it and keeps the buffer fed at least 2048 bytes past
// its write cursor, padding silence when data runs short. A stream starts
// playing with its ninth decoded frame, over a third of a second of silence;
// a released stream plays out and stops once its data runs short, at the
// latest after 64 services. Streams and the listener are placed in 3D when
// positional mode is on.
//
// The client makes it, calls Init, starts it and then reaches it through
// commands (a number and one data word), the one event it pops, and the
// packet queues. Packets are checked before anything is copied or decoded:
// one whose frames do not add up to the bytes it carries, or to more than a
// 4096-byte scratch area, is dropped. Sequences compare as serial numbers, so
// a talk spurt goes on across the 16-bit wrap.
//
// Bounds, against a peer or server sending faster than anyone speaks: each
// slot's queue holds at most a jitter window (two seconds of its frames,
// and 64 KiB), its oldest packets dropped past it; a mix's burst that
// would not fit in the part of a stream's buffer not waiting to be played
// loses its oldest frames instead of overwriting audio not yet played; and
// packets for a slot not speaking are reported once per slot until it
// starts again, the rest counted. Each kind of drop is reported once per
// start.
//
// Threads: streams, decoders and buffers belong to the playback thread. The
// client's thread shares the command and event queues, the slots' packet
// queues (under one lock), and reads the mirrors and cursors through
// GetStreamInfo and GetStreamStats, which stay valid until the next
// CmdCreateStreams or destruction.
#include "compat/dsound/dsound.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/net/thrCommandThread.h"
#include "vorrak/voice/VoiceCodec.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <vector>

// Heap records of commands 7 to 9; the handler deletes them.
struct AudioOutPlayerPosition {
    uint8_t slot;
    float x, y, z;
};
struct AudioOutListener {
    float position[3];
    float front[3];
    float top[3];
};
struct AudioOutDistances {
    float minimum, maximum;
};

struct PlayerPosition {
    uint8_t valid = 0;
    float x = 0, y = 0, z = 0;
};

class AudioOutStream {
public:
    explicit AudioOutStream(uint32_t index);
    // Stops and releases the buffer, deletes the decoder.
    ~AudioOutStream();

    // Takes the decoder. 0, or -1 after its report (the stream then has no
    // buffer and drops its audio).
    int Create(const WAVEFORMATEX* format, IDirectSound* directSound, VoiceCodec* decoder, int32_t mode3D);
    void Start();
    void Service();
    void WriteAudio(const uint8_t* data, uint32_t length);
    void WriteSilence(uint32_t offset);
    // The packet without its type byte; 0 when decoded, -1 when dropped.
    int DecodeFixedFramePacket(msgBuffer& packet);
    int DecodeVariableFramePacket(msgBuffer& packet);
    int SetVolume(LONG volume);
    int SetPosition(float x, float y, float z);
    int SetDistances(float minimum, float maximum);

    uint32_t Index() const { return m_index; }
    uint32_t BufferBytes() const { return m_bufferBytes; }
    uint32_t FrameBytes() const { return m_frameBytes; }
    uint32_t WriteOffset() const { return m_writeOffset.load(std::memory_order_relaxed); }
    uint32_t PlayCursor() const { return m_playCursor.load(std::memory_order_relaxed); }
    uint32_t WriteCursor() const { return m_writeCursor.load(std::memory_order_relaxed); }
    bool IsPlaying() const { return m_playing; }
    int32_t PlayDelay() const { return m_playDelay; }
    int32_t StopCountdown() const { return m_stopCountdown; }
    void SetStopCountdown(int32_t services) { m_stopCountdown = services; }
    int32_t LastSequence() const { return m_lastSequence; }
    uint32_t DecodedBytes() const { return m_decodedBytes; }
    uint32_t DecodedCapacity() const { return m_decodedCapacity; }
    uint32_t DecodedFrames() const { return m_decodedFrames; }
    const uint8_t* Mirror() const { return m_mirror.data(); }
    IDirectSoundBuffer* Buffer() const { return m_buffer; }
    // Bytes of the buffer that may be written without reaching audio not yet
    // played (from the play cursor, or from 0 before the buffer plays, to
    // the write position), a frame kept clear.
    uint32_t FreeBytes() const;
    // Whole frames that still fit after the decoded audio waiting.
    uint32_t RoomFrames() const;
    // Counts frames of a burst dropped because they did not fit; the first
    // drop after Start is reported.
    void DropBurstFrames(uint32_t frames);
    // Frames dropped so far, over every start.
    uint64_t DroppedFrames() const { return m_droppedFrames; }
    VoiceCodec* Codec() const { return m_codec; }

    static constexpr uint32_t kScratchBytes = 4096;
    // Decoded audio is written in blocks of at least this, and the write
    // position kept this far past the write cursor.
    static constexpr uint32_t kWriteBlock = 2048;
    static constexpr int32_t kPlayDelay = 8;
    static constexpr int32_t kStopServices = 64;

    AudioOutStream(const AudioOutStream&) = delete;
    AudioOutStream& operator=(const AudioOutStream&) = delete;

private:
    // The frames of one packet, already checked, decoded into the stream.
    void DecodeFrames(const uint8_t* data, const uint8_t* sizes, uint32_t count, uint32_t fixedSize);
    bool AcceptSequence(uint16_t sequence);
    void StopBuffer();
    void WriteParts(uint32_t offset, const uint8_t* data, uint32_t length, bool silence);

    std::vector<uint8_t> m_mirror;
    const WAVEFORMATEX* m_format = nullptr;
    uint32_t m_frameBytes = 0;
    IDirectSound* m_directSound = nullptr;
    IDirectSoundBuffer* m_buffer = nullptr;
    IDirectSound3DBuffer* m_buffer3D = nullptr;
    std::atomic<uint32_t> m_writeOffset{0};
    uint32_t m_bufferBytes = 0;
    std::vector<uint8_t> m_silence;
    uint32_t m_index;
    VoiceCodec* m_codec = nullptr;
    std::atomic<uint32_t> m_playCursor{0};
    std::atomic<uint32_t> m_writeCursor{0};
    bool m_playing = false;
    int32_t m_playDelay = kPlayDelay;
    int32_t m_stopCountdown = -1;
    int32_t m_lastSequence = -1;
    std::vector<uint8_t> m_decoded;
    uint32_t m_decodedCapacity = 1024;
    uint32_t m_decodedBytes = 0;
    uint32_t m_decodedFrames = 0;
    uint64_t m_droppedFrames = 0;
    bool m_burstReported = false;
    uint8_t m_fixedScratch[kScratchBytes] = {};
    uint8_t m_variableScratch[kScratchBytes] = {};
};

class AudioOutThread : public thrCommandThread {
public:
    enum Command : int32_t {
        CmdCreateStreams = 0,         // data: the client's VoiceCodecConfig, which it keeps
        CmdStart = 1,                 // data: player slot
        CmdStop = 2,                  // data: player slot
        CmdStopAll = 3,
        CmdSetVolume = 4,             // data: hundredths of a decibel (VolumeWord)
        CmdAddPlayerPosition = 5,     // data: player slot
        CmdRemovePlayerPosition = 6,  // data: player slot
        CmdSetPlayerPosition = 7,     // data: an AudioOutPlayerPosition
        CmdSetListener = 8,           // data: an AudioOutListener
        CmdSetDistances = 9,          // data: an AudioOutDistances
    };
    enum Event : int32_t {
        EventStreamsReady = 0,        // data: 0, or kStreamsFailed when a stream could not be made
    };
    static constexpr uintptr_t kStreamsFailed = ~uintptr_t(0);
    static constexpr uint32_t kMixMilliseconds = 50;
    // A slot's queue: at most this much audio by its frames (before the
    // streams are made, by the shortest frame any codec has), and bytes.
    static constexpr uint32_t kJitterMilliseconds = 2000;
    static constexpr uint32_t kShortestFrameMicroseconds = 6530;  // 144 samples at 22050 Hz
    static constexpr size_t kMaxSlotQueueBytes = 64u << 10;

    static uintptr_t VolumeWord(LONG volume) { return uintptr_t(intptr_t(volume)); }

    AudioOutThread();
    // Deletes every stream, the listener and the packets still queued.
    ~AudioOutThread() override;

    // Before the thread starts; the object is referenced while the thread
    // lives. 0, or -1 without a DirectSound object.
    int Init(int32_t streamCount, int32_t groupSize, int32_t mode3D, int32_t priority, IDirectSound* directSound);
    // Copies of the packets without their type byte, queued by slot (one
    // without a slot byte is dropped); past the slot's jitter window its
    // oldest packets are dropped.
    void AddFixedFramePacket(const msgBuffer& packet);
    void AddVariableFramePacket(const msgBuffer& packet);
    // What a slot's queue holds now, and what it dropped over its bound
    // (any thread).
    size_t QueuedPackets(uint8_t slot) const;
    size_t QueuedBytes(uint8_t slot) const;
    uint64_t DroppedPackets(uint8_t slot) const;
    // The frames a slot's queue holds at most.
    uint32_t WindowFrames() const;
    // Packets that came for the slot while it had no stream (the playback
    // thread's count).
    uint64_t UnspokenPackets(uint8_t slot) const { return m_unspoken[slot]; }
    // The stream's mirror with its size and bits per sample, or null.
    const uint8_t* GetStreamInfo(uint32_t index, uint32_t* size, int32_t* bitsPerSample) const;
    bool GetStreamStats(uint32_t index, uint32_t* playCursor, uint32_t* writeCursor, uint32_t* writeOffset) const;

    int Run() override;

    // Playback-thread operations, public for the tests and the fuzz target.
    int CreateStreams(int32_t channels, int32_t bitRate, int32_t codecFlag, int32_t codecType,
                      int32_t* bitsPerSample);
    int StartPlayer(uint8_t slot);
    int AssignStream(uint8_t slot);
    int ReleaseStream(uint8_t slot);
    void Mix();
    int SetListener(const float position[3], const float front[3], const float top[3]);

    bool IsReady() const { return m_ready.load(); }
    size_t StreamCount() const { return m_streams.size(); }
    AudioOutStream* Stream(uint32_t index) const { return index < m_streams.size() ? m_streams[index] : nullptr; }
    // The slot's lent stream, or null (the playback thread's view).
    AudioOutStream* PlayerStream(uint8_t slot) const;
    // Whether the slot has a stream lent; any thread may ask.
    bool HasPlayerStream(uint8_t slot) const;
    const std::list<AudioOutStream*>& FreeStreams() const { return m_freeStreams; }
    const std::map<uint8_t, PlayerPosition>& Positions() const { return m_positions; }
    IDirectSound3DListener* Listener() const { return m_listener; }
    const WAVEFORMATEX& Format() const { return m_format; }
    uint64_t MixCount() const { return m_mixes.load(); }

private:
    static int32_t OnCreateStreams(thrCommandThread* t, uintptr_t data);
    static int32_t OnStart(thrCommandThread* t, uintptr_t data);
    static int32_t OnStop(thrCommandThread* t, uintptr_t data);
    static int32_t OnStopAll(thrCommandThread* t, uintptr_t data);
    static int32_t OnSetVolume(thrCommandThread* t, uintptr_t data);
    static int32_t OnAddPlayerPosition(thrCommandThread* t, uintptr_t data);
    static int32_t OnRemovePlayerPosition(thrCommandThread* t, uintptr_t data);
    static int32_t OnSetPlayerPosition(thrCommandThread* t, uintptr_t data);
    static int32_t OnSetListener(thrCommandThread* t, uintptr_t data);
    static int32_t OnSetDistances(thrCommandThread* t, uintptr_t data);

    struct QueuedPacket {
        msgBuffer* packet;
        bool variable;
    };
    struct SlotQueue {
        std::deque<QueuedPacket> packets;
        uint64_t frames = 0;
        size_t bytes = 0;
    };

    void DeleteStreams();
    void DropPackets();
    void AddPacket(const msgBuffer& packet, bool variable);
    // The frames a queued packet counts for (its count, at least 1).
    static uint32_t PacketFrames(const msgBuffer& packet);
    void MixSlot(uint8_t slot, SlotQueue& queue);

    WAVEFORMATEX m_format = {};
    std::atomic<int32_t> m_streamCount{0};
    int32_t m_groupSize = 0;
    IDirectSound* m_directSound = nullptr;
    mutable std::mutex m_packetLock;  // the queues, their drop counts and report flags
    std::map<uint8_t, SlotQueue> m_queues;
    uint64_t m_dropped[256] = {};
    bool m_dropReported[256] = {};
    std::atomic<uint32_t> m_frameMicroseconds{kShortestFrameMicroseconds};
    uint64_t m_unspoken[256] = {};
    bool m_unspokenReported[256] = {};
    std::vector<AudioOutStream*> m_streams;
    std::atomic<size_t> m_streamsMade{0};  // what the client's queries may index
    std::list<AudioOutStream*> m_freeStreams;
    std::map<uint8_t, AudioOutStream*> m_playerStreams;
    std::atomic<uint64_t> m_lentSlots[4] = {};
    std::atomic<bool> m_ready{false};
    int32_t m_priority = 0;
    int32_t m_mode3D = 0;
    IDirectSound3DListener* m_listener = nullptr;
    std::map<uint8_t, PlayerPosition> m_positions;
    std::atomic<uint64_t> m_mixes{0};
};
