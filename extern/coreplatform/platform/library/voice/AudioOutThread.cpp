/*
 * Plays received voice packets through DirectSound, lending each speaking player slot one looping
 * buffer from a fixed pool. Packets are copied into per-slot queues under m_packetLock, and Run
 * wakes on a timer or a command to call Mix, which takes the queues over and passes each packet to
 * the slot's stream. The stream checks the sequence number, decodes the frames and writes them
 * into its ring buffer, while Service pads with silence when the write position gets too close to
 * the play cursor. Streams must be created before Mix empties the queues, and a slot must be
 * started before its packets are decoded rather than counted and discarded. Atomics such as
 * m_streamsMade and m_lentSlots let query methods look at the pool without taking the lock.
 */
#include "vorrak/voice/AudioOutThread.h"

#include "compat/win32/kernel.h"
#include "ostrel2/core/corErrorHandler.h"
#include "vorrak/msg/chatMessages.h"

#include <algorithm>
#include <cstring>

namespace {

const char kSource[] = "AudioOutThread";
constexpr DWORD kStopWaitMilliseconds = 1000;

// Turns a failed Lock into text for the log. DirectSound defines its invalid-parameter error as
// E_INVALIDARG, which is why that case has no DSERR name.
const char* LockFailureReason(HRESULT hr)
{
    switch (hr) {
    case E_INVALIDARG:
        return "invalid param";
    case DSERR_INVALIDCALL:
        return "invalid call";
    case DSERR_PRIOLEVELNEEDED:
        return "priority needed";
    case DSERR_BUFFERLOST:
        return "buffer lost";
    default:
        return "nothing";
    }
}

uint64_t NowMilliseconds()
{
    LARGE_INTEGER count = {};
    LARGE_INTEGER frequency = {};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    // Multiplying before dividing keeps the precision: 25000 ticks at 10 MHz give 25000000 /
    // 10000000 = 2 ms, where dividing first would give 0. A zero frequency yields 0 instead of a
    // division by zero.
    return frequency.QuadPart > 0 ? uint64_t(count.QuadPart) * 1000u / uint64_t(frequency.QuadPart) : 0;
}

}  // namespace

// The stream ---------------------------------------------------------------

AudioOutStream::AudioOutStream(uint32_t index) : m_index(index) {}

// The stream owns its codec as well as its buffers, so the decoder given to Create must not be
// deleted elsewhere.
AudioOutStream::~AudioOutStream()
{
    if (m_buffer3D)
        m_buffer3D->Release();
    if (m_buffer) {
        m_buffer->Stop();
        m_buffer->Release();
    }
    delete m_codec;
}

// Stores the arguments before anything can fail, so the decoder belongs to the stream even when
// this returns -1. The format is kept by pointer and must outlive the stream.
int AudioOutStream::Create(const WAVEFORMATEX* format, IDirectSound* directSound, VoiceCodec* decoder,
                           int32_t mode3D)
{
    m_format = format;
    m_directSound = directSound;
    m_codec = decoder;
    m_frameBytes = decoder ? uint32_t(std::max(decoder->pcmFrameBytes, 0)) : 0;
    // Two bytes per sample for one second: 8000 Hz gives 16000 bytes, which is one second of
    // 16-bit mono. The cursor arithmetic elsewhere wraps at this size.
    m_bufferBytes = format ? 2u * format->nSamplesPerSec : 0;
    m_mirror.assign(size_t(m_bufferBytes) + 1, 0);
    m_silence.assign(size_t(m_frameBytes) + 4, 0);
    m_decodedCapacity = 1024;
    m_decoded.assign(m_decodedCapacity, 0);
    m_decodedBytes = 0;
    m_decodedFrames = 0;
    m_writeOffset = 0;
    m_playCursor = 0;
    m_writeCursor = 0;
    m_playing = false;
    if (!format || !directSound || m_frameBytes == 0) {
        COR_REPORT(kSource, corLevelError, "Couldnt create playback sound buffer\n");
        return -1;
    }
    // Global focus keeps the voice audible when another window is in front. SetVolume depends on
    // the volume flag, and the 3D interface queried below depends on DSBCAPS_CTRL3D.
    DWORD flags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME;
    if (mode3D)
        flags |= DSBCAPS_CTRL3D;
    const DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), flags, m_bufferBytes, 0, format, DS3DALG_DEFAULT};
    if (FAILED(directSound->CreateSoundBuffer(&desc, &m_buffer, nullptr)) || !m_buffer) {
        m_buffer = nullptr;
        COR_REPORT(kSource, corLevelError, "Couldnt create playback sound buffer\n");
        return -1;
    }
    if (mode3D) {
        if (FAILED(m_buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_buffer3D)))) {
            m_buffer3D = nullptr;
            COR_REPORT(kSource, corLevelError, "Couldnt create 3D playback sound buffer\n");
            return -1;
        }
        if (FAILED(m_buffer3D->SetMode(DS3DMODE_NORMAL, DS3D_IMMEDIATE))) {
            COR_REPORT(kSource, corLevelError, "Couldnt set 3d buffer mode\n");
            return -1;
        }
    }
    return 0;
}

// Resets the stream for a new speaker and lays down a lead of silence, but does not start the
// buffer. DecodeFrames does that once m_playDelay has run out, so some audio is already queued
// behind the silence when playback begins.
void AudioOutStream::Start()
{
    m_writeOffset = 0;
    m_playCursor = 0;
    m_writeCursor = 0;
    m_stopCountdown = -1;
    // With -1 the first packet is accepted whatever its number, since a new speaker's sequence has
    // no relation to the last one's.
    m_lastSequence = -1;
    m_playDelay = kPlayDelay;
    m_playing = true;
    m_decodedBytes = 0;
    m_burstReported = false;
    if (m_codec)
        m_codec->RestartDecodeReports();
    if (!m_format || m_frameBytes == 0 || m_bufferBytes == 0)
        return;
    // A stream lent again while it still plays out starts over, stopped.
    if (m_buffer)
        m_buffer->Stop();
    // A third of a second, rounded up to whole frames. At 16000 bytes per second and 320-byte
    // frames the lead is 5333, so 17 frames are written and the write offset ends at 5440.
    const uint32_t lead = m_format->nAvgBytesPerSec / 3;
    uint32_t offset = 0;
    for (; offset < lead; offset += m_frameBytes)
        WriteSilence(offset % m_bufferBytes);
    m_writeOffset = offset % m_bufferBytes;
}

// Clearing m_playing makes WriteAudio discard what still arrives and Service return early, until
// Start sets it again.
void AudioOutStream::StopBuffer()
{
    if (m_buffer)
        m_buffer->Stop();
    m_playing = false;
    m_stopCountdown = -1;
}

// Runs once per mix for each stream, lent or not, because a released stream still has to play out
// its countdown. It flushes leftover decoded audio, refreshes the cursors, keeps the write
// position ahead of the write cursor and finally counts down to the stop.
void AudioOutStream::Service()
{
    // DecodeFrames leaves less than a write block behind; it is flushed here so the end of a
    // phrase does not wait for more speech.
    if (m_decodedBytes) {
        WriteAudio(m_decoded.data(), m_decodedBytes);
        m_decodedBytes = 0;
    }
    if (!m_buffer)
        return;
    DWORD play = 0, write = 0;
    m_buffer->GetCurrentPosition(&play, &write);
    m_playCursor = play;
    m_writeCursor = write;
    if (!m_playing)
        return;
    // Both cursors and the write position on one unwrapped line: the write
    // cursor runs ahead of the play cursor, and may already have wrapped.
    int64_t writeCursor = write;
    if (writeCursor < int64_t(play))
        writeCursor += m_bufferBytes;
    // Example with a 16000-byte buffer: play 15000, write 200 and offset 1000 unwrap to 15000,
    // 16200 and 17000, so the lead is 800 bytes. Compared raw, the cursors would seem to be in a
    // different order.
    int64_t offset = m_writeOffset;
    if (int64_t(play) > offset)
        offset += m_bufferBytes;
    int64_t lead = offset - writeCursor;
    // The write cursor has passed the end of the written audio. A stream in its countdown has
    // nothing more to play and stops; otherwise writing resumes at the write cursor with a fifth
    // of a second of silence, which also covers old ring contents.
    if (lead < 0) {
        if (m_stopCountdown > 0) {
            StopBuffer();
        } else {
            COR_REPORT(kSource, corLevelWarning, "ERROR: Overan write cursor. play: %d write:%d offset:%d", int(play),
                       int(write), int(m_writeOffset));
            offset = writeCursor;
            const int64_t until = writeCursor + m_format->nAvgBytesPerSec / 5;
            while (offset < until) {
                WriteSilence(uint32_t(offset % m_bufferBytes));
                offset += m_frameBytes;
            }
        }
    } else if (lead < int64_t(kWriteBlock)) {
        if (m_stopCountdown > 0) {
            StopBuffer();
        } else {
            COR_REPORT(kSource, corLevelWarning, "Nearing write cursor. play: %d write:%d offset:%d diff: %d", int(play),
                       int(write), int(m_writeOffset), int(lead));
            // Writes at least one frame. A lead of 700 with 320-byte frames goes 700, 380, 60, so
            // three frames are added and the offset moves on by 960.
            while (lead >= 0) {
                WriteSilence(uint32_t(offset % m_bufferBytes));
                offset += m_frameBytes;
                lead -= m_frameBytes;
            }
        }
    }
    m_writeOffset = uint32_t(offset % m_bufferBytes);
    // A countdown of 2 goes to 1, then 0, and the third pass stops the buffer. The value -1 means
    // no stop is pending, and StopBuffer restores it, so a stop made above is not repeated here.
    if (m_stopCountdown >= 0) {
        if (m_stopCountdown == 0)
            StopBuffer();
        else
            --m_stopCountdown;
    }
}

// Copies data into the ring at offset and keeps m_mirror identical, which GetStreamInfo exposes.
// The caller must keep offset below m_bufferBytes and length within the buffer, and moves
// m_writeOffset itself.
void AudioOutStream::WriteParts(uint32_t offset, const uint8_t* data, uint32_t length, bool silence)
{
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    const HRESULT hr = m_buffer->Lock(offset, length, &p1, &n1, &p2, &n2, 0);
    if (FAILED(hr)) {
        if (silence)
            COR_REPORT(kSource, corLevelWarning, "Failed to lock silence buffer size: %d offset: %d length: %d (%s)",
                       int(m_bufferBytes), int(offset), int(length), LockFailureReason(hr));
        else
            COR_REPORT(kSource, corLevelInfo, "Failed to lock playback buffer size: %d offset: %d length: %d (%s)\n",
                       int(m_bufferBytes), int(offset), int(length), LockFailureReason(hr));
        return;
    }
    // Lock returns two parts when the range crosses the end of the ring. For a 16000-byte buffer,
    // offset 15900 and length 320, the first part takes 100 bytes and the second takes 220 at the
    // start; without a wrap p2 is null and n2 becomes 0.
    n1 = std::min<DWORD>(n1, length);
    n2 = p2 ? std::min<DWORD>(n2, length - n1) : 0;
    std::memcpy(p1, data, n1);
    std::memcpy(m_mirror.data() + offset, data, n1);
    if (n2) {
        std::memcpy(p2, data + n1, n2);
        std::memcpy(m_mirror.data(), data + n1, n2);
    }
    m_buffer->Unlock(p1, n1, p2, n2);
}

// Gives the bytes that can be written without covering audio that has not been played yet.
uint32_t AudioOutStream::FreeBytes() const
{
    if (!m_buffer || m_bufferBytes == 0)
        return 0;
    // Until the buffer plays it starts from 0 (the ninth frame sets it there).
    DWORD play = 0;
    // The value -1 marks a buffer that has been started. Only then does the live play cursor
    // count, with the one saved by Service as fallback if the query fails.
    if (m_playDelay == -1) {
        DWORD write = 0;
        if (FAILED(m_buffer->GetCurrentPosition(&play, &write)))
            play = m_playCursor.load(std::memory_order_relaxed);
        play %= m_bufferBytes;
    }
    // With write offset 5440, play 0, a 16000-byte buffer and 320-byte frames, 5440 bytes are
    // unplayed, 10560 are free and 10240 are returned. The frame held back keeps the write offset
    // from catching up with the play cursor, since equal positions count as an empty ring, not a
    // full one.
    const uint32_t unplayed = (m_writeOffset.load(std::memory_order_relaxed) + m_bufferBytes - play) % m_bufferBytes;
    const uint32_t free = m_bufferBytes - unplayed;
    return free > m_frameBytes ? free - m_frameBytes : 0;
}

// Whole frames that still fit, after setting aside decoded bytes waiting in m_decoded. MixSlot
// uses this to discard packets before spending time on decoding them.
uint32_t AudioOutStream::RoomFrames() const
{
    if (m_frameBytes == 0)
        return 0;
    const uint32_t free = FreeBytes();
    return free > m_decodedBytes ? (free - m_decodedBytes) / m_frameBytes : 0;
}

// Adds to the total on each call, but logs only the first loss after a Start, so a long overload
// does not flood the log.
void AudioOutStream::DropBurstFrames(uint32_t frames)
{
    if (frames == 0)
        return;
    m_droppedFrames += frames;
    if (!m_burstReported) {
        m_burstReported = true;
        COR_REPORT(kSource, corLevelWarning, "Voice burst over the playback buffer: oldest %d frames dropped",
                   int(frames));
    }
}

// Writes at m_writeOffset and advances it. When there is too little room the front of data is
// skipped, so the newest audio survives.
void AudioOutStream::WriteAudio(const uint8_t* data, uint32_t length)
{
    if (!m_playing || !m_buffer || length == 0)
        return;
    // Never past the audio not yet played: the oldest whole frames go.
    const uint32_t free = FreeBytes();
    if (length > free) {
        const uint32_t frame = std::max<uint32_t>(m_frameBytes, 1);
        // Rounded up to whole frames so the remainder starts on a frame boundary. With length
        // 1000, free 500 and 320-byte frames, the excess of 500 becomes 640 and 360 bytes are
        // written.
        const uint32_t drop = std::min(length, (length - free + frame - 1) / frame * frame);
        DropBurstFrames((drop + frame - 1) / frame);
        data += drop;
        length -= drop;
        if (length == 0)
            return;
    }
    const uint32_t offset = m_writeOffset;
    WriteParts(offset, data, length, false);
    m_writeOffset = (offset + length) % m_bufferBytes;
}

// Writes one frame of codec silence at the given offset. It leaves m_writeOffset alone, so Start
// and Service advance their own offset after each call.
void AudioOutStream::WriteSilence(uint32_t offset)
{
    if (!m_codec || !m_buffer || m_frameBytes == 0)
        return;
    m_codec->FillSilence(m_silence.data(), int32_t(m_frameBytes));
    WriteParts(offset, m_silence.data(), m_frameBytes, true);
}

// Rejects late packets and records the number of accepted ones. After 65535, number 2 differs by
// +3 and passes; after 2, number 65535 differs by -3 and is refused. An equal number passes.
bool AudioOutStream::AcceptSequence(uint16_t sequence)
{
    // Serial-number order: a packet is older when it lies less than half the
    // sequence space behind the last one.
    if (m_lastSequence != -1 && int16_t(uint16_t(sequence - uint16_t(m_lastSequence))) < 0)
        return false;
    m_lastSequence = sequence;
    return true;
}

// Decodes count frames laid end to end in data, with per-frame lengths from sizes, or fixedSize
// when sizes is null. Callers must already have checked that data holds the sum of those lengths.
void AudioOutStream::DecodeFrames(const uint8_t* data, const uint8_t* sizes, uint32_t count, uint32_t fixedSize)
{
    const uint64_t needed = uint64_t(count) * m_frameBytes;
    // Grown before the loop, because each Decode writes straight into m_decoded at m_decodedBytes.
    // The extra 1024 bytes spare a reallocation when the next packet is slightly larger.
    if (m_decodedBytes + needed >= m_decodedCapacity) {
        m_decodedCapacity = uint32_t(m_decodedBytes + needed + 1024);
        m_decoded.resize(m_decodedCapacity);
    }
    // A burst larger than the buffer's free part is decoded whole (the
    // decoder's state goes on) and written once, its oldest frames dropped.
    const bool burst = m_decodedBytes + needed > FreeBytes();
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = sizes ? sizes[i] : fixedSize;
        m_codec->Decode(m_decoded.data() + m_decodedBytes, data + at, int32_t(size));
        at += size;
        m_decodedBytes += m_frameBytes;
        ++m_decodedFrames;
        // Normal audio goes out in blocks of at least kWriteBlock, which means fewer buffer locks.
        // In a burst this is held back, so that WriteAudio sees all of it at once and can cut from
        // its oldest end.
        if (!burst && m_decodedBytes >= kWriteBlock) {
            WriteAudio(m_decoded.data(), m_decodedBytes);
            m_decodedBytes = 0;
        }
        // Counts decoded frames, not time: a delay of n lets n frames pass and starts the buffer
        // on frame n + 1. Playback begins at 0, where Start placed the silence, and loops because
        // the buffer is used as a ring.
        if (m_playDelay > 0) {
            --m_playDelay;
        } else if (m_playDelay == 0) {
            m_playDelay = -1;
            if (m_buffer) {
                m_buffer->SetCurrentPosition(0);
                m_buffer->Play(0, 0, DSBPLAY_LOOPING);
            }
        }
    }
    if (burst && m_decodedBytes >= kWriteBlock) {
        WriteAudio(m_decoded.data(), m_decodedBytes);
        m_decodedBytes = 0;
    }
}

// Decodes a packet whose frames share the codec's coded size. Returns -1 without decoding if it is
// too short, too large for the scratch buffer or out of order.
int AudioOutStream::DecodeFixedFramePacket(msgBuffer& packet)
{
    if (!m_codec || m_frameBytes == 0 || packet.GetLength() < 4)
        return -1;
    uint8_t slot = 0, count = 0;
    uint16_t sequence = 0;
    ChatReadVoiceToPeerHeader(packet, &slot, &count, &sequence);
    const uint64_t bytes = uint64_t(count) * uint64_t(std::max(m_codec->codedFrameBytes, 0));
    if (bytes > packet.GetLength() || bytes > kScratchBytes)
        return -1;
    // Checked after the size tests, so a malformed packet cannot advance m_lastSequence and cause
    // good packets behind it to be refused.
    if (!AcceptSequence(sequence))
        return -1;
    packet.Read(uint32_t(bytes), m_fixedScratch);
    DecodeFrames(m_fixedScratch, nullptr, count, uint32_t(m_codec->codedFrameBytes));
    return 0;
}

// Like DecodeFixedFramePacket, but the packet carries one size byte per frame and a 16-bit data
// length ahead of the audio.
int AudioOutStream::DecodeVariableFramePacket(msgBuffer& packet)
{
    if (!m_codec || m_frameBytes == 0 || packet.GetLength() < 4)
        return -1;
    // Peeking leaves the packet unread while the count in the second byte is tested. Three frames
    // need 4 + 3 + 2 = 9 bytes before any audio.
    uint8_t header[4] = {};
    packet.Peek(4, header);
    // The sizes and the data length must all be there before they are read.
    if (packet.GetLength() < 4u + header[1] + 2u)
        return -1;
    uint8_t slot = 0, count = 0;
    uint16_t sequence = 0, length = 0;
    std::vector<uint8_t> sizes;
    sizes.reserve(header[1]);
    ChatReadVoiceFramesToPeer(packet, &slot, &count, &sequence, &sizes, &length);
    const uint32_t largest = uint32_t(std::max(m_codec->codedFrameBytes, 0));
    uint32_t sum = 0;
    for (uint8_t size : sizes) {
        if (size > largest)
            return -1;
        sum += size;
    }
    // The size list, the frame count and the data length must agree, because DecodeFrames steps
    // through the scratch buffer by the sizes alone.
    if (sizes.size() != count || sum != length || length > packet.GetLength() || length > kScratchBytes)
        return -1;
    if (!AcceptSequence(sequence))
        return -1;
    packet.Read(length, m_variableScratch);
    DecodeFrames(m_variableScratch, sizes.data(), count, 0);
    return 0;
}

// The volume is in DirectSound's hundredths of a decibel, where 0 is full level and negative
// values attenuate.
int AudioOutStream::SetVolume(LONG volume)
{
    if (!m_buffer)
        return -1;
    const HRESULT hr = m_buffer->SetVolume(volume);
    if (FAILED(hr)) {
        COR_REPORT(kSource, corLevelWarning, "Unable to set volume: %d", int(hr));
        return -1;
    }
    return 0;
}

int AudioOutStream::SetPosition(float x, float y, float z)
{
    if (!m_buffer3D)
        return -1;
    return FAILED(m_buffer3D->SetPosition(x, y, z, DS3D_IMMEDIATE)) ? -1 : 0;
}

int AudioOutStream::SetDistances(float minimum, float maximum)
{
    if (!m_buffer3D)
        return -1;
    const HRESULT a = m_buffer3D->SetMinDistance(minimum, DS3D_IMMEDIATE);
    const HRESULT b = m_buffer3D->SetMaxDistance(maximum, DS3D_IMMEDIATE);
    return FAILED(a) || FAILED(b) ? -1 : 0;
}

// The thread ---------------------------------------------------------------

AudioOutThread::AudioOutThread()
{
    RegisterCommand(CmdCreateStreams, &OnCreateStreams);
    RegisterCommand(CmdStart, &OnStart);
    RegisterCommand(CmdStop, &OnStop);
    RegisterCommand(CmdStopAll, &OnStopAll);
    RegisterCommand(CmdSetVolume, &OnSetVolume);
    RegisterCommand(CmdAddPlayerPosition, &OnAddPlayerPosition);
    RegisterCommand(CmdRemovePlayerPosition, &OnRemovePlayerPosition);
    RegisterCommand(CmdSetPlayerPosition, &OnSetPlayerPosition);
    RegisterCommand(CmdSetListener, &OnSetListener);
    RegisterCommand(CmdSetDistances, &OnSetDistances);
}

// Order matters here: the thread has to be finished before the streams and queues it uses are
// destroyed. Stop is given a second, and the loop then waits as long as it takes.
AudioOutThread::~AudioOutThread()
{
    // A thread still running is stopped here, where the members it uses live.
    if (GetHandle() && IsRunning())
        Stop(kStopWaitMilliseconds);
    while (GetHandle() && IsRunning())
        Sleep(1);
    DeleteStreams();
    if (m_listener) {
        m_listener->Release();
        m_listener = nullptr;
    }
    m_positions.clear();
    DropPackets();
    if (m_directSound)
        m_directSound->Release();
}

// m_streams owns the streams, while m_playerStreams and m_freeStreams hold plain pointers into the
// same set and are cleared with it.
void AudioOutThread::DeleteStreams()
{
    // Zeroed first so that GetStreamInfo and GetStreamStats, which test this count, find no stream
    // from here on.
    m_streamsMade = 0;
    while (!m_streams.empty()) {
        delete m_streams.back();
        m_streams.pop_back();
    }
    m_playerStreams.clear();
    for (auto& word : m_lentSlots)
        word.store(0);
    m_freeStreams.clear();
}

void AudioOutThread::DropPackets()
{
    std::lock_guard<std::mutex> lock(m_packetLock);
    for (auto& [slot, queue] : m_queues)
        for (const QueuedPacket& q : queue.packets)
            delete q.packet;
    m_queues.clear();
}

// Stores the settings that CreateStreams and Run use later; no stream is made here. The listener
// is optional: if it cannot be obtained this still returns 0, and SetListener then reports the
// failure.
int AudioOutThread::Init(int32_t streamCount, int32_t groupSize, int32_t mode3D, int32_t priority,
                         IDirectSound* directSound)
{
    m_streamCount = streamCount;
    m_groupSize = groupSize;
    m_mode3D = mode3D;
    m_priority = priority;
    if (!directSound)
        return -1;
    // The new reference is taken before the old one is released, so passing the same object again
    // cannot destroy it in between.
    directSound->AddRef();
    if (m_directSound)
        m_directSound->Release();
    m_directSound = directSound;
    if (m_listener) {
        m_listener->Release();
        m_listener = nullptr;
    }
    if (mode3D == 2) {
        // DirectSound requires a zero size and a null format when the primary buffer is requested.
        const DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr,
                                   DS3DALG_DEFAULT};
        IDirectSoundBuffer* primary = nullptr;
        if (SUCCEEDED(directSound->CreateSoundBuffer(&desc, &primary, nullptr)) && primary) {
            if (FAILED(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&m_listener))))
                m_listener = nullptr;
            // The listener keeps the primary buffer; without one it goes.
            primary->Release();
        }
    }
    return 0;
}

void AudioOutThread::AddFixedFramePacket(const msgBuffer& packet)
{
    AddPacket(packet, false);
}

void AudioOutThread::AddVariableFramePacket(const msgBuffer& packet)
{
    AddPacket(packet, true);
}

// Reads the frame count from the second byte without consuming it. A packet with no count weighs
// 1. Adding and removing use the same rule, so the queue's frame total stays in balance.
uint32_t AudioOutThread::PacketFrames(const msgBuffer& packet)
{
    uint8_t header[2] = {};
    return packet.Peek(2, header) == 2 && header[1] > 0 ? header[1] : 1;
}

// The jitter window as a number of frames: with 20000-microsecond frames, each 100 ms of window
// holds 5. Both limits of 1 prevent a division by zero and an empty window.
uint32_t AudioOutThread::WindowFrames() const
{
    const uint32_t micros = std::max<uint32_t>(m_frameMicroseconds.load(), 1);
    return std::max<uint32_t>(kJitterMilliseconds * 1000u / micros, 1);
}

// Queues a private copy, so the caller keeps its packet. The copy is made before taking the lock
// to keep the locked part short, and from then on the queue owns it.
void AudioOutThread::AddPacket(const msgBuffer& packet, bool variable)
{
    uint8_t slot = 0;
    if (packet.Peek(1, &slot) != 1)
        return;
    const uint32_t window = WindowFrames();
    auto* copy = new msgBuffer(packet);
    std::lock_guard<std::mutex> lock(m_packetLock);
    SlotQueue& queue = m_queues[slot];
    queue.packets.push_back({copy, variable});
    queue.frames += PacketFrames(*copy);
    queue.bytes += copy->GetLength();
    uint64_t dropped = 0;
    // The oldest packets go first, and the newest stays even if it exceeds a limit alone. With a
    // window of 10 frames and three packets of 4, the total of 12 drops one packet and leaves 8.
    while (queue.packets.size() > 1 && (queue.frames > window || queue.bytes > kMaxSlotQueueBytes)) {
        msgBuffer* oldest = queue.packets.front().packet;
        queue.packets.pop_front();
        queue.frames -= PacketFrames(*oldest);
        queue.bytes -= oldest->GetLength();
        delete oldest;
        ++dropped;
    }
    if (dropped) {
        m_dropped[slot] += dropped;
        if (!m_dropReported[slot]) {
            m_dropReported[slot] = true;
            COR_REPORT(kSource, corLevelWarning, "Voice queue for player %d past %d ms: oldest packets dropped",
                       int(slot), int(kJitterMilliseconds));
        }
    }
}

size_t AudioOutThread::QueuedPackets(uint8_t slot) const
{
    std::lock_guard<std::mutex> lock(m_packetLock);
    auto it = m_queues.find(slot);
    return it == m_queues.end() ? 0 : it->second.packets.size();
}

size_t AudioOutThread::QueuedBytes(uint8_t slot) const
{
    std::lock_guard<std::mutex> lock(m_packetLock);
    auto it = m_queues.find(slot);
    return it == m_queues.end() ? 0 : it->second.bytes;
}

uint64_t AudioOutThread::DroppedPackets(uint8_t slot) const
{
    std::lock_guard<std::mutex> lock(m_packetLock);
    return m_dropped[slot];
}

// Gives a view of the stream's mirror copy, not a snapshot: the mixing thread goes on writing to
// it, and it ends with the stream. The test against m_streamsMade keeps the index to streams
// already in the list.
const uint8_t* AudioOutThread::GetStreamInfo(uint32_t index, uint32_t* size, int32_t* bitsPerSample) const
{
    if (index >= uint32_t(std::max(m_streamCount.load(), 0)) || index >= m_streamsMade.load())
        return nullptr;
    const AudioOutStream* s = m_streams[index];
    if (size)
        *size = s->BufferBytes();
    if (bitsPerSample)
        *bitsPerSample = m_format.wBitsPerSample;
    return s->Mirror();
}

bool AudioOutThread::GetStreamStats(uint32_t index, uint32_t* playCursor, uint32_t* writeCursor,
                                    uint32_t* writeOffset) const
{
    if (index >= uint32_t(std::max(m_streamCount.load(), 0)) || index >= m_streamsMade.load())
        return false;
    const AudioOutStream* s = m_streams[index];
    if (playCursor)
        *playCursor = s->PlayCursor();
    if (writeCursor)
        *writeCursor = s->WriteCursor();
    if (writeOffset)
        *writeOffset = s->WriteOffset();
    return true;
}

// The thread's loop. It mixes when the wait times out, handles commands as they arrive and ends on
// the stop event or an unexpected wait result.
int AudioOutThread::Run()
{
    if (!SetThreadPriority(GetCurrentThread(), m_priority)) {
        COR_REPORT(kSource, corLevelError, "Failed to set out thread priority to %d", int(m_priority));
        return 0;
    }
    // When both events are set the wait reports the lower index, so the stop event comes first and
    // wins over pending commands.
    const HANDLE handles[2] = {StopEvent().GetHandle(), CommandEvent().GetHandle()};
    uint64_t lastMix = NowMilliseconds();
    for (;;) {
        const DWORD r = WaitForMultipleObjects(2, handles, FALSE, kMixMilliseconds);
        if (r == WAIT_TIMEOUT) {
            Mix();
            lastMix = NowMilliseconds();
        } else if (r == WAIT_OBJECT_0) {
            break;
        } else if (r == WAIT_OBJECT_0 + 1) {
            ProcessCommands();
            const uint64_t now = NowMilliseconds();
            // A steady flow of commands would keep the wait from timing out, so a mix that has
            // become due is done here.
            if (now - lastMix >= kMixMilliseconds) {
                Mix();
                lastMix = now;
            }
        } else if (r < WAIT_ABANDONED) {
            COR_REPORT(kSource, corLevelWarning, "Invalid mutex index: %d", int(r));
            break;
        } else {
            COR_REPORT(kSource, corLevelWarning, "Bad mutex object: %d", int(r - WAIT_ABANDONED));
            break;
        }
    }
    return 0;
}

// Rebuilds the whole pool, one decoder and one stream for each configured slot. If a decoder
// cannot be made it returns at once, leaving the streams already built in the pool; a failed
// stream only turns the result into -1.
int AudioOutThread::CreateStreams(int32_t channels, int32_t bitRate, int32_t codecFlag, int32_t codecType,
                                  int32_t* bitsPerSample)
{
    DeleteStreams();
    const int32_t count = std::max(m_streamCount.load(), 0);
    // Reserving up front keeps the vector's storage in place while streams are added, as readers
    // may index it once m_streamsMade rises.
    m_streams.reserve(size_t(count));
    if (channels < 1 || channels > 2)
        channels = 1;
    int result = 0;
    for (int32_t i = 0; i < count; ++i) {
        VoiceCodec* decoder = CreateVoiceCodec(codecType, voiceCodecDecoder);
        if (!decoder)
            return -1;
        if (decoder->Init(bitRate, codecFlag, 1) != 0) {
            delete decoder;
            return -1;
        }
        m_format = {};
        m_format.wFormatTag = WAVE_FORMAT_PCM;
        m_format.nChannels = WORD(channels);
        m_format.nSamplesPerSec = DWORD(decoder->sampleRate);
        m_format.wBitsPerSample = WORD(decoder->bitsPerSample);
        m_format.nBlockAlign = WORD(m_format.wBitsPerSample / 8 * m_format.nChannels);
        // For 16-bit mono at 8000 Hz the block is 2 bytes and the rate 16000 bytes per second.
        // Each stream keeps a pointer to this one m_format.
        m_format.nAvgBytesPerSec = m_format.nBlockAlign * m_format.nSamplesPerSec;
        if (bitsPerSample)
            *bitsPerSample = decoder->bitsPerSample;
        // Sets the frame duration that WindowFrames relies on: 320 bytes at 16000 bytes per second
        // are 20000 microseconds.
        if (m_format.nAvgBytesPerSec > 0 && decoder->pcmFrameBytes > 0)
            m_frameMicroseconds = uint32_t(std::max<uint64_t>(
                uint64_t(decoder->pcmFrameBytes) * 1000000u / m_format.nAvgBytesPerSec, 1));
        auto* stream = new AudioOutStream(uint32_t(i));
        // A stream without a buffer is lent like the others; its audio is dropped.
        if (stream->Create(&m_format, m_directSound, decoder, m_mode3D) != 0)
            result = -1;
        m_streams.push_back(stream);
        m_freeStreams.push_back(stream);
        // Raised only after the push, so an index below this count refers to a stream that is
        // already stored.
        m_streamsMade = m_streams.size();
    }
    return result;
}

// Reads an atomic bit set rather than m_playerStreams, which has no lock. Slot 70 is bit 6 of word
// 1.
bool AudioOutThread::HasPlayerStream(uint8_t slot) const
{
    return (m_lentSlots[slot / 64].load() >> (slot % 64)) & 1;
}

AudioOutStream* AudioOutThread::PlayerStream(uint8_t slot) const
{
    auto it = m_playerStreams.find(slot);
    return it == m_playerStreams.end() ? nullptr : it->second;
}

// Takes the stream at the front of the free list, while ReleaseStream adds at the back. The one
// released longest ago is lent next, which gives the others time to finish playing out.
int AudioOutThread::AssignStream(uint8_t slot)
{
    if (m_freeStreams.empty()) {
        COR_REPORT(kSource, corLevelInfo, "No available audio stream for %d", int(slot));
        return -1;
    }
    AudioOutStream* stream = m_freeStreams.front();
    m_freeStreams.pop_front();
    m_playerStreams[slot] = stream;
    m_lentSlots[slot / 64].fetch_or(uint64_t(1) << (slot % 64));
    COR_REPORT(kSource, corLevelInfo, "Assigning stream %d to player %d", int(stream->Index()), int(slot));
    return 0;
}

// Lends a stream to the slot and starts it; a slot that already has one gets -1 and keeps playing
// undisturbed. The once-only log flags are cleared so that each new start can report again.
int AudioOutThread::StartPlayer(uint8_t slot)
{
    if (PlayerStream(slot))
        return -1;
    if (AssignStream(slot) != 0)
        return -1;
    AudioOutStream* stream = m_playerStreams[slot];
    m_unspokenReported[slot] = false;
    {
        std::lock_guard<std::mutex> lock(m_packetLock);
        m_dropReported[slot] = false;
    }
    if (m_mode3D) {
        auto it = m_positions.find(slot);
        if (it != m_positions.end() && it->second.valid)
            stream->SetPosition(it->second.x, it->second.y, it->second.z);
    }
    stream->Start();
    return 0;
}

int AudioOutThread::ReleaseStream(uint8_t slot)
{
    auto it = m_playerStreams.find(slot);
    if (it == m_playerStreams.end())
        return -1;
    COR_REPORT(kSource, corLevelInfo, "Release stream %d from player %d", int(it->second->Index()), int(slot));
    m_freeStreams.push_back(it->second);
    m_playerStreams.erase(it);
    m_lentSlots[slot / 64].fetch_and(~(uint64_t(1) << (slot % 64)));
    return 0;
}

// Decodes what is queued and then services each stream. Until m_ready is set the queues are left
// alone, and AddPacket keeps them within their limits.
void AudioOutThread::Mix()
{
    ++m_mixes;
    if (m_ready.load()) {
        std::map<uint8_t, SlotQueue> queues;
        {
            std::lock_guard<std::mutex> lock(m_packetLock);
            // Swapping the map out holds the lock only for a moment, so AddPacket is not blocked
            // while the audio is decoded.
            queues.swap(m_queues);
        }
        for (auto& [slot, queue] : queues)
            MixSlot(slot, queue);
    }
    for (AudioOutStream* stream : m_streams)
        stream->Service();
}

// Takes over the queue's packets and deletes each of them, whether decoded, dropped or without a
// stream. The queue belongs to Mix's local map, so the deleted pointers are not used again.
void AudioOutThread::MixSlot(uint8_t slot, SlotQueue& queue)
{
    AudioOutStream* stream = PlayerStream(slot);
    if (!stream) {
        for (const QueuedPacket& q : queue.packets) {
            ++m_unspoken[slot];
            // Variable-frame packets go without a word; the first fixed-frame
            // one since the slot last started is reported, the rest counted.
            if (!q.variable && !m_unspokenReported[slot]) {
                m_unspokenReported[slot] = true;
                COR_REPORT(kSource, corLevelWarning, "voice for non-speaking player %d ", int(slot));
            }
            delete q.packet;
        }
        return;
    }
    // What would not fit in the stream's free part: the oldest packets go
    // whole (a packet alone too large loses its oldest frames in decoding).
    uint64_t frames = queue.frames;
    const uint32_t room = stream->RoomFrames();
    uint32_t dropped = 0;
    // With room for 10 frames and three queued packets of 4, the first is dropped and the
    // remaining 8 frames are decoded.
    while (queue.packets.size() > 1 && frames > room) {
        msgBuffer* oldest = queue.packets.front().packet;
        queue.packets.pop_front();
        const uint32_t n = PacketFrames(*oldest);
        frames -= n;
        dropped += n;
        delete oldest;
    }
    stream->DropBurstFrames(dropped);
    for (const QueuedPacket& q : queue.packets) {
        if (q.variable)
            stream->DecodeVariableFramePacket(*q.packet);
        else
            stream->DecodeFixedFramePacket(*q.packet);
        delete q.packet;
    }
}

int AudioOutThread::SetListener(const float position[3], const float front[3], const float top[3])
{
    // The current parameters are fetched first so that the distance, rolloff and Doppler factors
    // survive; only position and orientation are replaced.
    DS3DLISTENER p = {};
    p.dwSize = sizeof p;
    if (!m_listener || FAILED(m_listener->GetAllParameters(&p))) {
        COR_REPORT(kSource, corLevelWarning, "Unable to set 3d listener params.");
        return -1;
    }
    p.vPosition = {position[0], position[1], position[2]};
    p.vOrientFront = {front[0], front[1], front[2]};
    p.vOrientTop = {top[0], top[1], top[2]};
    if (FAILED(m_listener->SetAllParameters(&p, DS3D_IMMEDIATE))) {
        COR_REPORT(kSource, corLevelWarning, "Unable to set 3d listener params.");
        return -1;
    }
    return 0;
}

// Command handlers ---------------------------------------------------------

int32_t AudioOutThread::OnCreateStreams(thrCommandThread* t, uintptr_t data)
{
    auto* self = static_cast<AudioOutThread*>(t);
    auto* config = reinterpret_cast<VoiceCodecConfig*>(data);
    int result = -1;
    if (config)
        result = self->CreateStreams(config->channels, config->bitRate, config->codecFlag, config->codecType,
                                     &config->bitsPerSample);
    // Set even after a failure, so that Mix goes on draining the queues, and set before the result
    // is posted.
    self->m_ready = true;
    self->PostResult(EventStreamsReady, result == 0 ? 0 : kStreamsFailed);
    return result;
}

int32_t AudioOutThread::OnStart(thrCommandThread* t, uintptr_t data)
{
    auto* self = static_cast<AudioOutThread*>(t);
    const auto slot = uint8_t(data);
    COR_REPORT(kSource, corLevelInfo, "OUT CmdStart Command for %d", int(slot));
    return self->StartPlayer(slot);
}

int32_t AudioOutThread::OnStop(thrCommandThread* t, uintptr_t data)
{
    auto* self = static_cast<AudioOutThread*>(t);
    const auto slot = uint8_t(data);
    COR_REPORT(kSource, corLevelInfo, "AudioOUT CmdStop Command %d", int(slot));
    AudioOutStream* stream = self->PlayerStream(slot);
    if (!stream)
        return -1;
    // Packets already queued for the slot are decoded now, while it still has its stream. After
    // ReleaseStream they would count as coming from a player who is not speaking.
    self->Mix();
    // The stream returns to the free list still playing. Service stops it when the countdown ends
    // or its audio runs out, and Start stops it if it is lent again before that.
    stream->SetStopCountdown(AudioOutStream::kStopServices);
    return self->ReleaseStream(slot);
}

int32_t AudioOutThread::OnStopAll(thrCommandThread* t, uintptr_t)
{
    auto* self = static_cast<AudioOutThread*>(t);
    // Idle streams get the countdown too, without effect: Service returns before using it while
    // m_playing is false, and Start sets it back to -1.
    for (AudioOutStream* stream : self->m_streams)
        stream->SetStopCountdown(AudioOutStream::kStopServices);
    return 0;
}

int32_t AudioOutThread::OnSetVolume(thrCommandThread* t, uintptr_t data)
{
    auto* self = static_cast<AudioOutThread*>(t);
    // Casting through the signed type restores negative volumes that were sent as an unsigned
    // value.
    const auto volume = LONG(intptr_t(data));
    int result = 0;
    for (AudioOutStream* stream : self->m_streams)
        if (stream->SetVolume(volume) != 0)
            result = -1;
    return result;
}

int32_t AudioOutThread::OnAddPlayerPosition(thrCommandThread* t, uintptr_t data)
{
    auto* self = static_cast<AudioOutThread*>(t);
    const auto slot = uint8_t(data);
    if (self->m_positions.count(slot))
        return -1;
    PlayerPosition p;
    p.valid = 1;
    self->m_positions[slot] = p;
    return 0;
}

int32_t AudioOutThread::OnRemovePlayerPosition(thrCommandThread* t, uintptr_t data)
{
    auto* self = static_cast<AudioOutThread*>(t);
    return self->m_positions.erase(uint8_t(data)) ? 0 : -1;
}

// Updates the stored position of a slot added earlier; StartPlayer passes it on to the stream. The
// record belongs to the handler and is deleted on failure as well.
int32_t AudioOutThread::OnSetPlayerPosition(thrCommandThread* t, uintptr_t data)
{
    auto* self = static_cast<AudioOutThread*>(t);
    auto* record = reinterpret_cast<AudioOutPlayerPosition*>(data);
    int result = -1;
    if (record && self->m_mode3D) {
        auto it = self->m_positions.find(record->slot);
        if (it != self->m_positions.end()) {
            it->second.x = record->x;
            it->second.y = record->y;
            it->second.z = record->z;
            result = 0;
        }
    }
    delete record;
    return result;
}

int32_t AudioOutThread::OnSetListener(thrCommandThread* t, uintptr_t data)
{
    auto* self = static_cast<AudioOutThread*>(t);
    auto* record = reinterpret_cast<AudioOutListener*>(data);
    int result = -1;
    // Init creates a listener only in mode 2, so the other modes are turned away here. The record
    // is deleted either way.
    if (record && self->m_mode3D == 2)
        result = self->SetListener(record->position, record->front, record->top);
    delete record;
    return result;
}

int32_t AudioOutThread::OnSetDistances(thrCommandThread* t, uintptr_t data)
{
    auto* self = static_cast<AudioOutThread*>(t);
    auto* record = reinterpret_cast<AudioOutDistances*>(data);
    int result = -1;
    if (record && self->m_mode3D) {
        result = 0;
        // Each stream is tried even after one has failed, so a single stream without a 3D buffer
        // does not keep the rest from getting the new distances.
        for (AudioOutStream* stream : self->m_streams)
            if (stream->SetDistances(record->minimum, record->maximum) != 0)
                result = -1;
    }
    delete record;
    return result;
}
