/*
 * Captures audio from a looping DirectSound buffer on its own thread, cuts it into codec frames,
 * encodes them and posts the coded frames as results. InitCapture should come before the thread
 * starts, then a create-codec command builds the codec and the buffer, and start and stop commands
 * switch recording. Capture and encoding go on while not recording; m_recording only decides
 * whether frames are posted. With voice activation on, the codec's speaking flag makes the thread
 * queue start and stop commands to itself. Codec, buffer and offsets are worked on by the command
 * handlers and ReadCapture, which Run calls one at a time.
 */
#include "vorrak/voice/AudioInThread.h"

#include "compat/win32/kernel.h"
#include "compat/win32/process.h"
#include "ostrel2/core/corDebugOutput.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrTimer.h"
#include "vorrak/voice/SaseCodec.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

const char kSource[] = "AudioInThread";
constexpr int kChunks = 16;
// A read this long means the thread was held while capture went on.
constexpr uint32_t kLargeReadBytes = 8000;
constexpr DWORD kWaitMilliseconds = 1000;

}  // namespace

// Frame records travel through the result queue as integers, so whoever takes an EventFrame result
// owns the record and hands it back here. Zero is accepted.
void FreeAudioInFrame(uintptr_t record)
{
    auto* frame = reinterpret_cast<AudioInFrame*>(record);
    if (!frame)
        return;
    delete[] frame->bytes;
    delete frame;
}

// Command data is an integer word, so the float's bits are copied rather than its value converted:
// 1.0f travels as 0x3F800000, whereas a conversion would turn 0.5f into 0. WordFloat reverses it.
uintptr_t AudioInThread::FloatWord(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float AudioInThread::WordFloat(uintptr_t word)
{
    const uint32_t bits = uint32_t(word);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Level takes the upper 16 bits and cutoff the lower: 100 and 500 give 100 * 65536 + 500 =
// 6554100. OnSetActivation splits the word the same way.
uintptr_t AudioInThread::ActivationWord(uint16_t level, uint16_t cutoff)
{
    return (uintptr_t(level) << 16) | uintptr_t(cutoff);
}

AudioInThread::AudioInThread()
{
    RegisterCommand(CmdCreateCodec, &OnCreateCodec);
    RegisterCommand(CmdStart, &OnStart);
    RegisterCommand(CmdStop, &OnStop);
    RegisterCommand(CmdSetPitchWarp, &OnEffectWord<CmdSetPitchWarp>);
    RegisterCommand(CmdSetPitchOffset, &OnEffectWord<CmdSetPitchOffset>);
    RegisterCommand(CmdSetSpecWarp, &OnEffectWord<CmdSetSpecWarp>);
    RegisterCommand(CmdSetSpecOffset, &OnEffectWord<CmdSetSpecOffset>);
    RegisterCommand(CmdSetSpecLedge, &OnEffectWord<CmdSetSpecLedge>);
    RegisterCommand(CmdSetRobot, &OnEffectWord<CmdSetRobot>);
    RegisterCommand(CmdSetWhisper, &OnEffectWord<CmdSetWhisper>);
    RegisterCommand(CmdSetActivation, &OnSetActivation);
}

AudioInThread::~AudioInThread()
{
    // A thread still running is stopped by the base; wait for it here, where
    // the members it uses still live.
    if (GetHandle() && IsRunning())
        Stop(kWaitMilliseconds);
    // Stop is given a limited wait, so this loop does the final waiting. The codec, buffers and
    // event below may go only once Run can no longer touch them.
    while (GetHandle() && IsRunning())
        Sleep(1);
    delete m_codec;
    m_codec = nullptr;
    ReleaseCapture();
    delete[] m_codedFrame;
    if (m_notification)
        CloseHandle(m_notification);
    uint8_t* copy = nullptr;
    // Copies nobody took with TakeRawCopy still belong to this object.
    while (m_rawCopies.PopFront(copy))
        delete[] copy;
    DropQueuedFrames();
}

// Split from ReleaseCapture so that CreateCodec can replace the buffer for a new format and keep
// the device. Pointers are nulled, so calling it again does nothing.
void AudioInThread::ReleaseBuffer()
{
    if (m_notify) {
        m_notify->Release();
        m_notify = nullptr;
    }
    if (m_buffer) {
        m_buffer->Stop();
        m_buffer->Release();
        m_buffer = nullptr;
    }
}

void AudioInThread::ReleaseCapture()
{
    ReleaseBuffer();
    if (m_capture) {
        m_capture->Release();
        m_capture = nullptr;
    }
}

// Run reads m_priority and m_notification once, as it starts, so this has to come first for them
// to take effect. If the device cannot be created on a first call, no event is made and Run waits
// on two handles only.
int AudioInThread::InitCapture(int32_t priority, uint8_t voiceActivated, uint8_t keepRawCopies)
{
    m_priority = priority;
    if (FAILED(CoInitialize(nullptr))) {
        corDebugPrintf("failed to init com.\n");
        return -1;
    }
    ReleaseCapture();
    if (FAILED(DirectSoundCaptureCreate(&m_device, &m_capture, nullptr))) {
        corDebugPrintf("Couldnt create capture device\n");
        return -1;
    }
    // An auto-reset event: one wake of Run clears it, and several chunk notifications may merge
    // into one. ReadCapture copes by measuring how much is waiting. The event outlives a repeated
    // InitCapture, since Run may hold its handle.
    if (!m_notification)
        m_notification = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_voiceActivated.store(voiceActivated);
    m_lastSpeaking = 0;
    m_keepRawCopies = keepRawCopies;
    return 0;
}

// The atomics serve GetVoiceActivation and a later CreateCodec at once, while the codec itself is
// changed only by the queued command. The on/off flag is not in the word, so it has to be stored
// before the command is queued for the handler to see it.
void AudioInThread::SetVoiceActivation(uint8_t voiceActivated, uint16_t level, uint16_t cutoff)
{
    m_voiceActivated.store(voiceActivated);
    m_activationLevel.store(level);
    m_cutoffDelay.store(cutoff);
    QueueCommand(CmdSetActivation, ActivationWord(level, cutoff));
}

void AudioInThread::GetVoiceActivation(uint16_t* level, uint16_t* cutoff, uint8_t* voiceActivated) const
{
    if (level)
        *level = m_activationLevel.load();
    if (cutoff)
        *cutoff = m_cutoffDelay.load();
    if (voiceActivated)
        *voiceActivated = m_voiceActivated.load();
}

// The caller owns the copy and frees it with delete[]; when none is waiting, copy is null and the
// result false.
bool AudioInThread::TakeRawCopy(uint8_t*& copy)
{
    copy = nullptr;
    return m_rawCopies.PopFront(copy);
}

int AudioInThread::Run()
{
    if (!SetThreadPriority(GetCurrentThread(), m_priority)) {
        COR_REPORT(kSource, corLevelError, "Failed to set out thread priority to %d", int(m_priority));
        return 0;
    }
    COR_REPORT(kSource, corLevelInfo, "Capture thread priority %d runs at nice %d", int(m_priority),
               mvcompat::CurrentThreadNice());
    // When several handles are signalled the wait reports the lowest index, so stopping goes
    // before commands and commands before captured audio.
    const HANDLE handles[3] = {StopEvent().GetHandle(), CommandEvent().GetHandle(), m_notification};
    // Without a capture device there is no notification to wait for.
    const DWORD count = m_notification ? 3 : 2;
    for (;;) {
        const DWORD r = WaitForMultipleObjects(count, handles, FALSE, kWaitMilliseconds);
        if (r == WAIT_TIMEOUT)
            continue;
        if (r == WAIT_OBJECT_0)
            break;
        if (r == WAIT_OBJECT_0 + 1) {
            ProcessCommands();
        } else if (r == WAIT_OBJECT_0 + 2) {
            ReadCapture();
        } else if (r < WAIT_ABANDONED) {
            COR_REPORT(kSource, corLevelWarning, "Invalid mutex index: %d", int(r));
            // Index 3 and above match no handle. A failed wait is a value above WAIT_ABANDONED, so
            // it ends the loop in the branch below instead of spinning.
            break;
        } else {
            COR_REPORT(kSource, corLevelWarning, "Bad mutex object: %d", int(r - WAIT_ABANDONED));
            break;
        }
    }
    ReleaseCapture();
    return 0;
}

// Rebuilds everything that depends on the codec: the old codec, the partial frame and queued coded
// frames go first, as they belong to the previous format. A codec failure leaves no codec. A
// buffer failure keeps the codec but leaves m_buffer null, which makes ReadCapture and
// StartRecording return -1.
int AudioInThread::CreateCodec(int32_t codecType, int32_t channels, int32_t bitRate, int32_t codecFlag)
{
    delete m_codec;
    m_codec = nullptr;
    delete[] m_codedFrame;
    m_codedFrame = nullptr;
    m_frameBytes = 0;
    m_pendingBytes = 0;
    DropQueuedFrames();

    m_codec = CreateVoiceCodec(codecType, voiceCodecEncoder);
    if (!m_codec) {
        COR_REPORT(kSource, corLevelError, "Unknown codec type.");
        return -1;
    }
    m_codec->SetActivation(m_voiceActivated.load(), m_activationLevel.load(), m_cutoffDelay.load());
    // A frame must fit m_pending, because ProcessCaptured gathers up to one whole frame there.
    if (m_codec->Init(bitRate, codecFlag, m_voiceActivated.load()) != 0 || m_codec->pcmFrameBytes <= 0 ||
        uint32_t(m_codec->pcmFrameBytes) > kPendingBytes) {
        COR_REPORT(kSource, corLevelError, "Unable to create codec %d", int(codecType));
        delete m_codec;
        m_codec = nullptr;
        return -1;
    }
    m_frameBytes = uint32_t(m_codec->pcmFrameBytes);
    m_codedFrame = new uint8_t[m_frameBytes]();

    if (channels < 1 || channels > 2)
        channels = 1;
    m_format = {};
    m_format.wFormatTag = WAVE_FORMAT_PCM;
    m_format.nChannels = WORD(channels);
    m_format.nSamplesPerSec = DWORD(m_codec->sampleRate);
    m_format.wBitsPerSample = WORD(m_codec->bitsPerSample);
    m_format.nBlockAlign = WORD(m_format.wBitsPerSample / 8 * m_format.nChannels);
    m_format.nAvgBytesPerSec = m_format.nBlockAlign * m_format.nSamplesPerSec;
    m_preRollBytes = m_format.nAvgBytesPerSec / 5;   // 0.2 s

    ReleaseBuffer();
    const uint32_t align = std::max<uint32_t>(m_format.nBlockAlign, 1);
    // About an eighth of a second, at least 2048 bytes, rounded down to whole samples. At 8000 Hz,
    // 16-bit mono, 16000 / 8 = 2000 is raised to 2048, making a buffer of 32768 bytes, or about
    // two seconds.
    m_chunkBytes = std::max<uint32_t>(m_format.nAvgBytesPerSec / 8, 2048) / align * align;
    m_bufferBytes = kChunks * m_chunkBytes;
    m_readOffset = 0;
    m_readBytes = 0;
    bool made = false;
    if (m_capture) {
        const DSCBUFFERDESC desc = {sizeof(DSCBUFFERDESC), 0, m_bufferBytes, 0, &m_format, 0, nullptr};
        if (FAILED(m_capture->CreateCaptureBuffer(&desc, &m_buffer, nullptr))) {
            corDebugPrintf("Couldnt create capture buffer.\n");
        } else if (FAILED(m_buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&m_notify)))) {
            corDebugPrintf("Couldnt get capture interface\n");
        } else {
            for (int i = 0; i < kChunks; ++i)
                m_positions[i] = {m_chunkBytes * DWORD(i + 1) - 1, m_notification};
            if (FAILED(m_notify->SetNotificationPositions(kChunks, m_positions))) {
                corDebugPrintf("Couldnt set notifications\n");
                corDebugPrintf("Init Notifications failed.\n");
            } else {
                made = true;
            }
        }
    } else {
        corDebugPrintf("Couldnt create capture buffer.\n");
    }
    if (!made) {
        ReleaseBuffer();
        COR_REPORT(kSource, corLevelError, "Couldnt create capture sound buffer");
        return -1;
    }
    if (FAILED(m_buffer->Start(DSCBSTART_LOOPING))) {
        ReleaseBuffer();
        COR_REPORT(kSource, corLevelError, "Couldnt start capture");
        return -1;
    }
    return 0;
}

// Processes the whole chunks between m_readOffset and the capture cursor. It also returns -1 when
// less than one chunk is waiting, which is ordinary and leaves the rest for the next call.
int AudioInThread::ReadCapture()
{
    if (!m_buffer || m_bufferBytes == 0)
        return -1;
    DWORD cursor = 0;
    if (FAILED(m_buffer->GetCurrentPosition(nullptr, &cursor))) {
        corDebugPrintf("Couldnt get capture position\n");
        return -1;
    }
    int64_t available = int64_t(cursor) - int64_t(m_readOffset);
    // A negative distance means the cursor has wrapped. With a 32768-byte buffer, offset 30720 and
    // cursor 2100, -28620 becomes 4148; cutting to 2048-byte chunks leaves 4096, which Lock
    // returns as 2048 bytes at the end and 2048 at the start.
    if (available < 0)
        available += m_bufferBytes;
    if (available > int64_t(kLargeReadBytes))
        COR_REPORT(kSource, corLevelWarning, "Audio Capture chunk is too large! (%d bytes)", int(available));
    available -= available % m_chunkBytes;
    if (available <= 0)
        return -1;
    void* part1 = nullptr;
    void* part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    if (FAILED(m_buffer->Lock(m_readOffset, DWORD(available), &part1, &bytes1, &part2, &bytes2, 0))) {
        corDebugPrintf("Couldnt lock capture device\n");
        return -1;
    }
    ProcessCaptured(static_cast<const uint8_t*>(part1), bytes1);
    m_readOffset = (m_readOffset + bytes1) % m_bufferBytes;
    // StartRecording uses this total to tell how much of the buffer has been filled since
    // CreateCodec.
    m_readBytes += bytes1;
    if (part2 && bytes2) {
        ProcessCaptured(static_cast<const uint8_t*>(part2), bytes2);
        m_readOffset = (m_readOffset + bytes2) % m_bufferBytes;
        m_readBytes += bytes2;
    }
    // Unlocking comes last because the frames are encoded straight from the locked memory.
    m_buffer->Unlock(part1, bytes1, part2, bytes2);
    return 0;
}

// Cuts a run of bytes into codec frames and carries the remainder over in m_pending. With 640-byte
// frames, 2048 bytes give three frames and 128 pending bytes; the next call takes 512 bytes to
// complete that frame and continues from there.
void AudioInThread::ProcessCaptured(const uint8_t* data, uint32_t length)
{
    if (!m_codec || m_frameBytes == 0 || !data)
        return;
    uint32_t offset = 0;
    if (m_pendingBytes > 0) {
        const uint32_t need = m_frameBytes - m_pendingBytes;
        if (length < need) {   // only a read shorter than a frame: keep gathering
            std::memcpy(m_pending + m_pendingBytes, data, length);
            m_pendingBytes += length;
            return;
        }
        std::memcpy(m_pending + m_pendingBytes, data, need);
        m_pendingBytes = 0;
        HandleFrame(m_pending);
        offset = need;
    }
    // Strictly less: a frame ending at the data's end waits for the next read.
    while (offset + m_frameBytes < length) {
        HandleFrame(data + offset);
        offset += m_frameBytes;
    }
    // The remainder can be a complete frame but never more, so m_pendingBytes stays within
    // m_frameBytes. For a complete one the next call needs 0 further bytes and handles it at once.
    if (offset < length) {
        m_pendingBytes = length - offset;
        std::memcpy(m_pending, data + offset, m_pendingBytes);
    }
}

void AudioInThread::HandleFrame(const uint8_t* frame)
{
    ++m_framesHandled;
    int32_t codedLength = 0;
    // Encoding runs even while not recording, so the codec sees each frame and its speaking flag
    // is looked at after each one.
    const int encoded = m_codec->Encode(frame, m_codedFrame, &codedLength);
    // CheckVoiceActivity stands first so that a change in speech is noticed even when encoding
    // failed.
    if (CheckVoiceActivity() && encoded == 0)
        QueueFrame(codedLength, m_codedFrame);
    if (m_keepRawCopies) {
        auto* copy = new (std::nothrow) uint8_t[m_frameBytes];
        if (copy) {
            std::memcpy(copy, frame, m_frameBytes);
            m_rawCopies.Add(copy);
            uint8_t* oldest = nullptr;
            // Beyond kMaxRawCopies the oldest copy is dropped, so memory stays bounded if nobody
            // collects them.
            if (m_rawCopies.Count() > kMaxRawCopies && m_rawCopies.PopFront(oldest))
                delete[] oldest;
        }
    }
}

// Acts only when the speaking flag changes, so one stretch of speech queues one start and one
// stop. The commands run after Run gets back to its wait, so the result for this frame and the
// rest of the current read still follows the old recording state.
bool AudioInThread::CheckVoiceActivity()
{
    if (m_voiceActivated.load() && m_codec->speaking != m_lastSpeaking) {
        if (m_codec->speaking) {
            COR_REPORT(kSource, corLevelInfo, "VAD started %f", double(thrGetSeconds()));
            QueueCommand(CmdStart, 0);
        } else {
            COR_REPORT(kSource, corLevelInfo, "VAD stopped %f.", double(thrGetSeconds()));
            QueueCommand(CmdStop, 0);
        }
        m_lastSpeaking = m_codec->speaking;
    }
    return m_recording.load();
}

void AudioInThread::QueueFrame(int32_t length, const uint8_t* coded)
{
    // The record stores its length in a uint8_t, hence the limit of 255; a longer frame is dropped
    // rather than cut.
    if (length < 0 || uint32_t(length) > m_frameBytes || length > 255)
        return;
    auto* record = new (std::nothrow) AudioInFrame{uint8_t(length), new (std::nothrow) uint8_t[size_t(length) + 1]};
    if (!record)
        return;
    if (!record->bytes) {
        delete record;
        return;
    }
    std::memcpy(record->bytes, coded, size_t(length));
    // Ownership moves to the result queue; the taker, or DropQueuedFrames, frees the record.
    PostResult(EventFrame, reinterpret_cast<uintptr_t>(record));
}

// Rewinds the read offset so that recording begins slightly before the command, which keeps the
// start of speech that triggered voice activation. Audio already passed over while not recording
// is then read and encoded again.
int AudioInThread::StartRecording()
{
    if (m_recording.load()) {
        COR_REPORT(kSource, corLevelWarning, "audio in already recording");
        return 0;
    }
    if (!m_buffer)
        return -1;
    DWORD cursor = 0;
    if (FAILED(m_buffer->GetCurrentPosition(nullptr, &cursor)))
        return -1;
    // Back by the pre-roll, but not past the buffer's start: what was
    // captured is what was read plus what waits up to the cursor.
    const uint64_t waiting = (uint64_t(cursor) + m_bufferBytes - m_readOffset) % m_bufferBytes;
    const uint32_t align = std::max<uint32_t>(m_format.nBlockAlign, 1);
    const uint32_t preRoll = uint32_t(std::min<uint64_t>(m_preRollBytes, m_readBytes + waiting)) / align * align;
    // With 3200 pre-roll bytes and the cursor at 5000, reading resumes at 1800. Just after capture
    // starts, with nothing read and the cursor at 1000, the pre-roll shrinks to 1000 and reading
    // resumes at 0.
    m_readOffset = (m_bufferBytes - preRoll + cursor) % m_bufferBytes;
    // Pending bytes precede the old offset and would not join up with the audio at the new one.
    m_pendingBytes = 0;
    DropQueuedFrames();
    m_recording.store(true);
    PostResult(EventStarted, 0);
    return 0;
}

int AudioInThread::StopRecording()
{
    if (!m_recording.load())
        return 0;
    // Reading while m_recording is still true lets the last whole chunks be posted, and posting
    // EventStopped afterwards puts it behind their frames. Clearing the flag first would lose
    // them.
    ReadCapture();
    PostResult(EventStopped, 0);
    m_recording.store(false);
    return 0;
}

void AudioInThread::DropQueuedFrames()
{
    std::vector<uintptr_t> frames;
    TakeResults(EventFrame, frames);
    for (uintptr_t record : frames)
        FreeAudioInFrame(record);
}

// The data word is a pointer, so the config must stay valid until this handler has run.
// EventCodecReady is posted on failure too, with kCodecFailed, and m_codecReady is set either way:
// it says the attempt is over, not that it succeeded.
int32_t AudioInThread::OnCreateCodec(thrCommandThread* t, uintptr_t data)
{
    auto* self = static_cast<AudioInThread*>(t);
    const auto* config = reinterpret_cast<const VoiceCodecConfig*>(data);
    int result = -1;
    if (config)
        result = self->CreateCodec(config->codecType, config->channels, config->bitRate, config->codecFlag);
    else
        COR_REPORT(kSource, corLevelError, "Unknown codec type.");
    self->PostResult(EventCodecReady, result == 0 ? 0 : kCodecFailed);
    self->m_codecReady = 1;
    return result;
}

int32_t AudioInThread::OnStart(thrCommandThread* t, uintptr_t)
{
    COR_REPORT(kSource, corLevelInfo, "IN CmdStart Command");
    return static_cast<AudioInThread*>(t)->StartRecording();
}

int32_t AudioInThread::OnStop(thrCommandThread* t, uintptr_t)
{
    COR_REPORT(kSource, corLevelInfo, "IN CmdStop Command\n");
    return static_cast<AudioInThread*>(t)->StopRecording();
}

int32_t AudioInThread::OnEffect(AudioInThread* t, int32_t command, float value)
{
    // The cast gives null both without a codec and for any other codec type. The setting is then
    // only logged and result keeps its 0.
    auto* sase = dynamic_cast<SaseCodec3200*>(t->m_codec);
    int result = 0;
    switch (command) {
    case CmdSetPitchWarp:
        if (sase)
            result = sase->SetPitchWarp(value);
        COR_REPORT(kSource, corLevelInfo, "Set Pitch Warp: %f", double(value));
        break;
    case CmdSetPitchOffset:
        if (sase)
            result = sase->SetPitchOffset(value);
        COR_REPORT(kSource, corLevelInfo, "Set Pitch Offset: %f", double(value));
        break;
    case CmdSetSpecWarp:
        if (sase)
            result = sase->SetSpecWarp(value);
        COR_REPORT(kSource, corLevelInfo, "Set Spec Warp: %f", double(value));
        break;
    case CmdSetSpecOffset:
        if (sase)
            result = sase->SetSpecOffset(value);
        COR_REPORT(kSource, corLevelInfo, "Set Spec Offset: %f", double(value));
        break;
    case CmdSetSpecLedge:
        if (sase)
            result = sase->SetSpecLedge(value);
        COR_REPORT(kSource, corLevelInfo, "Set Spec Ledge: %f", double(value));
        break;
    case CmdSetRobot:
        // The monotone pitch offset back to 0 Hz.
        if (sase)
            result = sase->SetRobot(value, 0.0f);
        COR_REPORT(kSource, corLevelInfo, "Set Robot: %f", double(value));
        break;
    case CmdSetWhisper:
        if (sase)
            result = sase->SetWhisper(value);
        COR_REPORT(kSource, corLevelInfo, "Set Whisper: %f", double(value));
        break;
    default:
        return -1;
    }
    return result == kScOk ? 0 : -1;
}

int32_t AudioInThread::OnSetActivation(thrCommandThread* t, uintptr_t data)
{
    auto* self = static_cast<AudioInThread*>(t);
    // Nothing is lost without a codec, because CreateCodec applies the stored values to the one it
    // makes.
    if (!self->m_codec)
        return 0;
    // Level and cutoff come from the word, as they were when queued, while the flag is the latest
    // one stored.
    self->m_codec->SetActivation(self->m_voiceActivated.load(), uint16_t((data >> 16) & 0xFFFF),
                                 uint16_t(data & 0xFFFF));
    return 0;
}
