/*
 * Streams client-written rings of PCM through OpenAL sources and answers position queries from
 * counts of the frames handed over. CreatePlaybackBuffer checks the description, makes the shared
 * PlaybackContext on first need, and returns either a streaming buffer or the primary one that
 * drives the listener. From then on Play, SetCurrentPosition and the periodic ServicePlayback go
 * through SoundBuffer::Service, which takes finished chunks back and queues new ones from the
 * ring. Contexts, listeners, cursors and queues are shared under one non-recursive mutex, so the
 * private helpers expect the caller to hold it and to have the right context current.
 */
#include "compat/dsound/playback.h"

#include "compat/dsound/comobject.h"
#include "compat/dsound/librarylog.h"
#include "compat/dsound/waveformat.h"

#include <AL/al.h>
#include <AL/alext.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

const IID IID_IDirectSoundBuffer = {0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const IID IID_IDirectSound3DBuffer = {0x279AFA86, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const IID IID_IDirectSound3DListener = {0x279AFA84, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const GUID DS3DALG_DEFAULT = {};

namespace mvcompat {

namespace {

// The largest ring: 16 s of 16-bit stereo at 48 kHz.
constexpr DWORD kMaxBufferBytes = 16u * 48000u * 4u;
// What a pass of the layer's service thread (every 5 ms, late on a busy
// machine) keeps handed over, and what Play hands over at once.
constexpr int kAheadMilliseconds = 40;

// Atomic because SetLoopbackClock stores it without taking the playback lock; null means that
// positions come from rendered frames alone.
std::atomic<int64_t (*)()> g_loopbackClock{nullptr};

// One lock for every playback object: the service pass and the buffers'
// writers take it briefly.
std::mutex& PlaybackMutex()
{
    // A function-local static is built at its first use, so the lock does not depend on the
    // initialisation order of other globals.
    static std::mutex mutex;
    return mutex;
}
using Guard = std::lock_guard<std::mutex>;

// The client's coordinates are left-handed; OpenAL's are right-handed.
void ToOpenAL(const D3DVECTOR& in, float out[3])
{
    out[0] = in.x;
    out[1] = in.y;
    out[2] = -in.z;
}


// Refuses NaN and infinities before they are stored or reach OpenAL.
bool Finite(const D3DVECTOR& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float Length(const D3DVECTOR& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

class SoundBuffer;

}  // namespace

// One OpenAL context with its listener and the buffers playing on it. Buffers hold it by
// shared_ptr, so it goes with its last holder. The constructor expects PlaybackMutex to be held,
// but the destructor takes it, so the last reference must not be dropped under the lock.
class PlaybackContext {
public:
    PlaybackContext(std::shared_ptr<SoundDevice> device, ALCcontext* context);
    ~PlaybackContext();

    const std::shared_ptr<SoundDevice> m_device;
    // Owned: the destructor destroys it.
    ALCcontext* const m_context;
    // The listener as the client set it, z not mirrored. GetAllParameters returns this copy, and
    // Open takes the rolloff factor for new sources from it.
    DS3DLISTENER m_listener = {};
    std::vector<SoundBuffer*> m_buffers;  // under PlaybackMutex
};

namespace {

// The contexts that ServicePlayback walks; the entries are plain pointers, put in by the
// constructor and taken out by the destructor under PlaybackMutex.
std::vector<PlaybackContext*>& Contexts()
{
    static std::vector<PlaybackContext*> contexts;
    return contexts;
}

// A secondary buffer: a byte ring feeding one OpenAL source through a queue of equal chunks. While
// it is stopped, m_write is both cursors; while it plays, m_write runs ahead, and the play cursor
// is worked out backwards from it by the frames not yet heard.
class SoundBuffer final : public ComObject<IDirectSoundBuffer, IDirectSound3DBuffer> {
public:
    SoundBuffer(std::shared_ptr<PlaybackContext> context, const DSBUFFERDESC& desc)
        : m_context(std::move(context)), m_flags(desc.dwFlags), m_format(*desc.lpwfxFormat),
          m_ring(desc.dwBufferBytes, m_format.wBitsPerSample == 8 ? uint8_t(0x80) : uint8_t(0))
    {
        // A chunk is 10 ms of frames, at least 16: 22050 Hz gives 220, and 1000 Hz would give 10
        // and is raised to 16.
        m_chunkFrames = std::max<int>(16, int(m_format.nSamplesPerSec) / 100);
    }

    // Under the lock, on the context.
    bool Open()
    {
        // Clears an error left by earlier calls, so that the check below sees only the outcome of
        // alGenSources.
        alGetError();
        alGenSources(1, &m_source);
        if (alGetError() != AL_NO_ERROR) {
            m_source = 0;
            return false;
        }
        if (Is3D()) {
            alSourcei(m_source, AL_SOURCE_RELATIVE, AL_FALSE);
            alSourcef(m_source, AL_REFERENCE_DISTANCE, m_minDistance);
            alSourcef(m_source, AL_MAX_DISTANCE, m_maxDistance);
            // Rolloff belongs to the source in OpenAL, so a buffer made after SetAllParameters has
            // to pick up the current factor here; later changes arrive through ApplyRolloff.
            alSourcef(m_source, AL_ROLLOFF_FACTOR, m_context->m_listener.flRolloffFactor);
            ApplyPosition();
        } else {
            // A 2D source sits on the listener itself, with no rolloff, so moving the listener
            // does not change it. Direct channels send left and right straight to their speakers
            // instead of placing them in space.
            const float origin[3] = {0, 0, 0};
            alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
            alSourcefv(m_source, AL_POSITION, origin);
            alSourcef(m_source, AL_ROLLOFF_FACTOR, 0.0f);
            alSourcei(m_source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        }
        // The ring loops in QueueChunk. A looping source would repeat its queue and would not
        // report chunks as processed, so Unqueue would get nothing back.
        alSourcei(m_source, AL_LOOPING, AL_FALSE);
        // Registered only once the source exists: the service pass uses m_source without checking
        // it.
        m_context->m_buffers.push_back(this);
        return true;
    }

    ~SoundBuffer() override
    {
        // The guard ends with the destructor's body, before m_context is released. If this was the
        // last holder, ~PlaybackContext can then take the same mutex without deadlock.
        Guard guard(PlaybackMutex());
        auto& list = m_context->m_buffers;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        // Zero when Open failed; then there is no source and there are no chunks to free.
        if (m_source) {
            ContextScope scope(m_context->m_context);
            alSourceStop(m_source);
            // Detaches the queue first, since OpenAL refuses to delete buffers that are still
            // attached to a source.
            alSourcei(m_source, AL_BUFFER, 0);
            alDeleteSources(1, &m_source);
            for (ALuint b : m_queue)
                m_idle.push_back(b);
            if (!m_idle.empty())
                alDeleteBuffers(ALsizei(m_idle.size()), m_idle.data());
        }
    }

    bool Is3D() const { return (m_flags & DSBCAPS_CTRL3D) != 0; }

    // The pass: under the lock, on the context.
    void Service(int deviceFramesAhead)
    {
        if (!m_playing)
            return;
        // Finished chunks must leave the queue before new ones join it: restarting a stopped
        // source plays whatever is still queued from the beginning.
        ALint state = Unqueue();
        const int64_t rate = m_format.nSamplesPerSec;
        const int64_t deviceRate = std::max(1, m_context->m_device->Rate());
        // Converts the device's lead into this buffer's rate, rounded up, plus a chunk and 4
        // frames of margin. For 480 frames at 48000 Hz and a 22050 Hz buffer that is 221 + 220 + 4
        // = 445, so an empty queue gets three chunks of 220.
        const int64_t target = (int64_t(deviceFramesAhead) * rate + deviceRate - 1) / deviceRate + m_chunkFrames + 4;
        int64_t remaining = RemainingFrames(state);
        while (remaining < target) {
            // A failed chunk leaves the ring position alone, so the next pass tries the same bytes
            // again.
            if (!QueueChunk())
                break;
            remaining += m_chunkFrames;
        }
        // Starts a fresh source, and restarts one that ran dry and stopped by itself.
        if (state != AL_PLAYING && !m_queue.empty())
            alSourcePlay(m_source);
    }

    // A 2D source must keep its rolloff of 0. The caller holds the lock with the context current.
    void ApplyRolloff(float rolloff)
    {
        if (Is3D())
            alSourcef(m_source, AL_ROLLOFF_FACTOR, rolloff);
    }

    // IDirectSoundBuffer

    HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override
    {
        Guard guard(PlaybackMutex());
        ContextScope scope(m_context->m_context);
        // Right as it stands for a stopped buffer, because Stop pulls m_write back to the play
        // cursor.
        DWORD play = m_write;
        if (m_playing) {
            const ALint state = Unqueue();
            // May queue more chunks and move m_write, so it comes before both cursors are read.
            FollowClock(state);
            play = PlayCursor(state);
        }
        if (playCursor)
            *playCursor = play;
        if (writeCursor)
            *writeCursor = m_write;
        return DS_OK;
    }

    HRESULT GetStatus(DWORD* status) override
    {
        if (!status)
            return DSERR_INVALIDPARAM;
        Guard guard(PlaybackMutex());
        *status = m_playing ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0;
        return DS_OK;
    }

    HRESULT GetVolume(LONG* volume) override
    {
        if (!volume)
            return DSERR_INVALIDPARAM;
        if (!(m_flags & DSBCAPS_CTRLVOLUME))
            return DSERR_CONTROLUNAVAIL;
        Guard guard(PlaybackMutex());
        *volume = m_volume;
        return DS_OK;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                 DWORD flags) override
    {
        if (!part1 || !bytes1)
            return DSERR_INVALIDPARAM;
        *part1 = nullptr;
        *bytes1 = 0;
        if (part2)
            *part2 = nullptr;
        if (bytes2)
            *bytes2 = 0;
        const DWORD size = DWORD(m_ring.size());
        if (flags != 0 || offset >= size || bytes == 0 || bytes > size)
            return DSERR_INVALIDPARAM;
        // The part up to the ring's end. In a ring of 1000 bytes, 300 bytes at offset 900 give 100
        // here and 200 from offset 0.
        const DWORD first = std::min(bytes, size - offset);
        // A span that wraps needs somewhere to report its second part. This is checked before the
        // lock is marked as held, so a refusal leaves nothing to unlock.
        if (first < bytes && (!part2 || !bytes2))
            return DSERR_INVALIDPARAM;
        Guard guard(PlaybackMutex());
        // Refusing a second lock also keeps the client's pointers valid: resizing m_staging could
        // move its memory.
        if (m_locked)
            return DSERR_INVALIDCALL;
        // Sized to exactly the locked span, because Unlock works out the second part's length from
        // it.
        m_staging.resize(bytes);
        std::memcpy(m_staging.data(), m_ring.data() + offset, first);
        std::memcpy(m_staging.data() + first, m_ring.data(), bytes - first);
        m_locked = true;
        m_lockOffset = offset;
        m_lockFirst = first;
        *part1 = m_staging.data();
        *bytes1 = first;
        if (first < bytes) {
            *part2 = m_staging.data() + first;
            *bytes2 = bytes - first;
        }
        return DS_OK;
    }

    HRESULT Play(DWORD, DWORD, DWORD flags) override
    {
        if (flags != DSBPLAY_LOOPING)
            return DSERR_INVALIDPARAM;
        Guard guard(PlaybackMutex());
        // Playing again is no restart: the position and the queue stay as they are.
        if (m_playing)
            return DS_OK;
        ContextScope scope(m_context->m_context);
        // Set before Service, which returns at once for a buffer that is not playing.
        m_playing = true;
        ApplyGain();
        // Fills the queue now instead of waiting for the next pass: 40 ms at 48000 Hz is 1920
        // device frames.
        Service(m_context->m_device->Rate() * kAheadMilliseconds / 1000);
        // Takes the clock's starting time for this run, so that time elapsed before Play is not
        // counted as heard.
        FollowClock(Unqueue());
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD position) override
    {
        if (position >= m_ring.size())
            return DSERR_INVALIDPARAM;
        // Rounds down to a whole frame: with 4-byte frames, 1002 becomes 1000. QueueChunk relies
        // on m_write being aligned, or samples and channels would be read out of step.
        position -= position % m_format.nBlockAlign;
        Guard guard(PlaybackMutex());
        ContextScope scope(m_context->m_context);
        const bool playing = m_playing;
        // Drops the chunks queued from the old position, which would otherwise be heard first.
        // Halt also clears m_playing, hence the assignment below.
        if (playing)
            Halt();
        m_write = position;
        if (playing) {
            m_playing = true;
            Service(m_context->m_device->Rate() * kAheadMilliseconds / 1000);
        }
        return DS_OK;
    }

    HRESULT SetVolume(LONG volume) override
    {
        if (!(m_flags & DSBCAPS_CTRLVOLUME))
            return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return DSERR_INVALIDPARAM;
        Guard guard(PlaybackMutex());
        ContextScope scope(m_context->m_context);
        m_volume = volume;
        ApplyGain();
        return DS_OK;
    }

    HRESULT Stop() override
    {
        Guard guard(PlaybackMutex());
        if (!m_playing)
            return DS_OK;
        ContextScope scope(m_context->m_context);
        // Worked out before Halt, which resets the counts it is derived from.
        const DWORD play = PlayCursor(Unqueue());
        Halt();
        // Chunks queued but not heard were thrown away, so the next Play has to read them from the
        // ring again.
        m_write = play;
        return DS_OK;
    }

    HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) override
    {
        Guard guard(PlaybackMutex());
        // The first pointer must be the one Lock returned. A refused call leaves the lock held, so
        // the client can still unlock correctly.
        if (!m_locked || part1 != m_staging.data())
            return DSERR_INVALIDPARAM;
        // Zero when the locked span did not wrap.
        const DWORD second = DWORD(m_staging.size()) - m_lockFirst;
        // Shorter lengths are allowed, and a null second part is skipped; ring bytes not covered
        // keep their old contents.
        if (bytes1 > m_lockFirst || (part2 && (part2 != m_staging.data() + m_lockFirst || bytes2 > second)))
            return DSERR_INVALIDPARAM;
        std::memcpy(m_ring.data() + m_lockOffset, m_staging.data(), bytes1);
        if (part2 && bytes2)
            std::memcpy(m_ring.data(), m_staging.data() + m_lockFirst, bytes2);
        m_locked = false;
        return DS_OK;
    }

    // IDirectSound3DBuffer

    HRESULT GetPosition(D3DVECTOR* position) override
    {
        if (!position)
            return DSERR_INVALIDPARAM;
        Guard guard(PlaybackMutex());
        *position = m_position;
        return DS_OK;
    }

    HRESULT SetMode(DWORD mode, DWORD apply) override
    {
        if (mode != DS3DMODE_NORMAL || apply != DS3D_IMMEDIATE)
            return DSERR_INVALIDPARAM;
        return DS_OK;
    }

    HRESULT SetPosition(float x, float y, float z, DWORD apply) override
    {
        const D3DVECTOR at = {x, y, z};
        if (apply != DS3D_IMMEDIATE || !Finite(at))
            return DSERR_INVALIDPARAM;
        Guard guard(PlaybackMutex());
        ContextScope scope(m_context->m_context);
        m_position = at;
        ApplyPosition();
        return DS_OK;
    }

    HRESULT SetMinDistance(float distance, DWORD apply) override
    {
        // Written as a negated comparison so that NaN is refused too.
        if (apply != DS3D_IMMEDIATE || !(distance > 0) || !std::isfinite(distance))
            return DSERR_INVALIDPARAM;
        Guard guard(PlaybackMutex());
        ContextScope scope(m_context->m_context);
        m_minDistance = distance;
        alSourcef(m_source, AL_REFERENCE_DISTANCE, m_minDistance);
        // The maximum given to OpenAL is never below the minimum, so the two may be set in either
        // order. With a stored maximum of 20 and a new minimum of 50, OpenAL gets 50 for both
        // while m_maxDistance stays 20.
        alSourcef(m_source, AL_MAX_DISTANCE, std::max(m_minDistance, m_maxDistance));
        return DS_OK;
    }

    HRESULT SetMaxDistance(float distance, DWORD apply) override
    {
        if (apply != DS3D_IMMEDIATE || !(distance > 0) || !std::isfinite(distance))
            return DSERR_INVALIDPARAM;
        Guard guard(PlaybackMutex());
        ContextScope scope(m_context->m_context);
        m_maxDistance = distance;
        alSourcef(m_source, AL_MAX_DISTANCE, std::max(m_minDistance, m_maxDistance));
        return DS_OK;
    }

private:
    // Each cast must name its interface: the two bases lie at different addresses in the object,
    // and the void pointer loses the type. IUnknown gets the same pointer as IDirectSoundBuffer,
    // as COM identity asks.
    void* Interface(REFIID riid) override
    {
        if (riid == IID_IDirectSoundBuffer || riid == IID_IUnknown)
            return static_cast<IDirectSoundBuffer*>(this);
        if (riid == IID_IDirectSound3DBuffer && Is3D())
            return static_cast<IDirectSound3DBuffer*>(this);
        return nullptr;
    }

    // Hundredths of a decibel to linear amplitude: 20 dB is a factor of ten, hence 2000. A volume
    // of 0 gives 1, -600 about 0.5, and -10000 gives 0.00001, not quite zero.
    void ApplyGain() { alSourcef(m_source, AL_GAIN, float(std::pow(10.0, double(m_volume) / 2000.0))); }

    void ApplyPosition()
    {
        float at[3];
        ToOpenAL(m_position, at);
        alSourcefv(m_source, AL_POSITION, at);
    }

    // Takes the buffers OpenAL has played off the queue; the source's state.
    ALint Unqueue()
    {
        ALint processed = 0;
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
        if (processed > 0) {
            std::vector<ALuint> done(size_t(processed), 0);
            alSourceUnqueueBuffers(m_source, processed, done.data());
            // OpenAL gives buffers back in the order they were queued, so the front of m_queue is
            // the one just taken off.
            for (int i = 0; i < processed && !m_queue.empty(); ++i) {
                m_idle.push_back(m_queue.front());
                m_queue.pop_front();
                m_queuedFrames -= m_chunkFrames;
            }
        }
        // Read after the unqueue, and kept at stopped if the query fails. Callers pass it to
        // RemainingFrames, which needs it to interpret the queue.
        ALint state = AL_STOPPED;
        alGetSourcei(m_source, AL_SOURCE_STATE, &state);
        return state;
    }

    // Frames handed over and not yet rendered.
    int64_t RemainingFrames(ALint state)
    {
        // A source not yet started has its whole queue ahead of it; a stopped one has played
        // everything.
        if (state != AL_PLAYING && state != AL_PAUSED)
            return state == AL_INITIAL ? m_queuedFrames : 0;
        ALint offset = 0;
        // Counted from the start of the first buffer still queued, the same origin as
        // m_queuedFrames, so the difference is what is left.
        alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
        return std::clamp<int64_t>(m_queuedFrames - offset, 0, m_queuedFrames);
    }

    // The frames of the ring heard so far since Play: rendered, or on a
    // loopback device keeping time by a clock, where the clock says.
    int64_t Heard(ALint state)
    {
        // The larger of the two, so a clock running ahead of the rendering is not pulled back by
        // it.
        return std::max(m_handed - RemainingFrames(state), m_clockHeard);
    }

    DWORD PlayCursor(ALint state)
    {
        const int64_t size = int64_t(m_ring.size());
        // Signed 64-bit, because the subtraction below may go under zero.
        const int64_t behind = (m_handed - Heard(state)) * m_format.nBlockAlign;
        // The remainder of a negative number is negative in C++, so the size is added before a
        // second modulo. In a ring of 1000 bytes with m_write at 100 and 300 bytes unheard, -200
        // becomes 800.
        return DWORD(((int64_t(m_write) - behind) % size + size) % size);
    }

    // On a loopback device with a clock: the time since the rendered count
    // last moved is heard too (up to the lead), and the ring is handed over
    // past it, before any writer can take the place.
    void FollowClock(ALint state)
    {
        // Loaded once, so that the pointer checked is the pointer called even if it is replaced
        // meanwhile.
        int64_t (*clock)() = g_loopbackClock.load();
        if (!clock || !m_context->m_device->IsLoopback())
            return;
        const int64_t now = clock();
        const int64_t rendered = m_handed - RemainingFrames(state);
        // Real progress in rendering restarts the measured time; m_renderedSeen is -1 after Halt,
        // so a new run comes through here first.
        if (rendered != m_renderedSeen) {
            m_renderedSeen = rendered;
            m_seenAt = now;
        }
        const int64_t rate = m_format.nSamplesPerSec;
        // Limited both ways: a clock stepping back counts as no time, and a stalled device gets no
        // further than the lead.
        const int64_t elapsed = std::clamp<int64_t>(now - m_seenAt, 0, int64_t(kLoopbackLeadMilliseconds) * 1000);
        // Microseconds to frames: 5000 at 48000 Hz are 240. The maximum keeps the heard count from
        // going back when the rendered count has moved by less than the clock had assumed.
        m_clockHeard = std::max(m_clockHeard, rendered + elapsed * rate / 1000000);
        const int64_t ahead = rate * kAheadMilliseconds / 1000;
        while (m_handed < m_clockHeard + ahead && QueueChunk()) {
        }
        // If a chunk could not be queued, the clock may be past what was handed over; without this
        // limit the play cursor would overtake the write cursor.
        m_clockHeard = std::min(m_clockHeard, m_handed);
        if (state != AL_PLAYING && !m_queue.empty())
            alSourcePlay(m_source);
    }

    // Hands the next chunk of the ring at the write cursor to OpenAL.
    bool QueueChunk()
    {
        const size_t align = m_format.nBlockAlign;
        const size_t bytes = size_t(m_chunkFrames) * align;
        const size_t size = m_ring.size();
        const bool eight = m_format.wBitsPerSample == 8;
        const int channels = m_format.nChannels;
        // 2D mono plays on both sides; 3D stays mono.
        const int out = Is3D() ? 1 : 2;
        m_convert.resize(size_t(m_chunkFrames) * size_t(out));
        size_t at = m_write;
        for (int frame = 0; frame < m_chunkFrames; ++frame) {
            float value[2];
            for (int c = 0; c < channels; ++c) {
                // Wrapped for each sample, since a ring can be shorter than a chunk and then
                // repeats several times within it.
                const size_t byte = (at + size_t(c) * (eight ? 1 : 2)) % size;
                if (eight) {
                    // Unsigned 8-bit samples are centred on 128: 128 becomes 0 and 0 becomes -1.
                    value[c] = (float(m_ring[byte]) - 128.0f) / 128.0f;
                } else {
                    // Little-endian, low byte first, then reinterpreted as signed: bytes 0x00 and
                    // 0x80 make -32768, which scales to -1.
                    const auto s = int16_t(uint16_t(m_ring[byte] | (m_ring[(byte + 1) % size] << 8)));
                    value[c] = float(s) / 32768.0f;
                }
            }
            if (channels == 1)
                value[1] = value[0];
            for (int c = 0; c < out; ++c)
                m_convert[size_t(frame) * size_t(out) + size_t(c)] = out == 1 && channels == 2
                                                                         ? (value[0] + value[1]) * 0.5f
                                                                         : value[c];
            at = (at + align) % size;
        }
        ALuint id = 0;
        // Clears older errors; one left behind would make a good chunk look failed.
        alGetError();
        if (!m_idle.empty()) {
            id = m_idle.back();
            m_idle.pop_back();
        } else {
            alGenBuffers(1, &id);
            if (alGetError() != AL_NO_ERROR)
                return false;
        }
        // OpenAL copies the samples, so m_convert can be refilled for the next chunk.
        alBufferData(id, out == 1 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32, m_convert.data(),
                     ALsizei(m_convert.size() * sizeof(float)), ALsizei(m_format.nSamplesPerSec));
        alSourceQueueBuffers(m_source, 1, &id);
        if (alGetError() != AL_NO_ERROR) {
            // Kept for reuse rather than leaked. The cursor and the counts have not moved yet, so
            // the same span is tried again later.
            m_idle.push_back(id);
            return false;
        }
        // The queue, both counts and the cursor move together and only on success; PlayCursor
        // depends on m_handed and m_write describing the same point.
        m_queue.push_back(id);
        m_queuedFrames += m_chunkFrames;
        m_handed += m_chunkFrames;
        m_write = DWORD((m_write + bytes) % size);
        return true;
    }

    // Stops the source and takes back everything queued.
    void Halt()
    {
        alSourceStop(m_source);
        // Detaches the whole queue, played or not. OpenAL allows this only when the source is not
        // playing, hence the stop before it.
        alSourcei(m_source, AL_BUFFER, 0);
        for (ALuint b : m_queue)
            m_idle.push_back(b);
        m_queue.clear();
        m_queuedFrames = 0;
        m_handed = 0;
        m_clockHeard = 0;
        // No rendered count is negative, so the next FollowClock is sure to take a new starting
        // time.
        m_renderedSeen = -1;
        m_playing = false;
    }

    // Keeps the context, and through it the device, alive as long as this buffer exists.
    const std::shared_ptr<PlaybackContext> m_context;
    const DWORD m_flags;
    const WAVEFORMATEX m_format;
    std::vector<uint8_t> m_ring;
    int m_chunkFrames = 0;
    ALuint m_source = 0;
    // Mirrors the source's own queue, oldest first; m_idle holds generated buffers waiting for
    // reuse.
    std::deque<ALuint> m_queue;
    std::vector<ALuint> m_idle;
    int64_t m_queuedFrames = 0;
    // Since Play: the frames handed to OpenAL, those the clock says were
    // heard, and the rendered count as last seen with the clock's time then.
    int64_t m_handed = 0;
    int64_t m_clockHeard = 0;
    int64_t m_renderedSeen = -1;
    int64_t m_seenAt = 0;
    // Byte offset of the next chunk to hand over, a whole number of frames and below the ring's
    // size.
    DWORD m_write = 0;
    bool m_playing = false;
    LONG m_volume = 0;
    D3DVECTOR m_position = {0, 0, 0};
    float m_minDistance = DS3D_DEFAULTMINDISTANCE;
    float m_maxDistance = DS3D_DEFAULTMAXDISTANCE;
    // The client's view of the locked span; the ring changes only when Unlock copies it back.
    std::vector<uint8_t> m_staging;
    bool m_locked = false;
    DWORD m_lockOffset = 0;
    DWORD m_lockFirst = 0;
    std::vector<float> m_convert;
};

// The primary buffer: nothing to play or lock; its 3D interface is the
// listener of the context.
class PrimaryBuffer final : public ComObject<IDirectSoundBuffer, IDirectSound3DListener> {
public:
    // Sets up no OpenAL source; the flags only decide whether the listener interface is given out.
    PrimaryBuffer(std::shared_ptr<PlaybackContext> context, DWORD flags) : m_context(std::move(context)), m_flags(flags)
    {
    }

    HRESULT GetCurrentPosition(DWORD*, DWORD*) override { return DSERR_INVALIDCALL; }
    HRESULT GetStatus(DWORD* status) override
    {
        if (!status)
            return DSERR_INVALIDPARAM;
        *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
        return DS_OK;
    }
    HRESULT GetVolume(LONG*) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override { return DSERR_PRIOLEVELNEEDED; }
    HRESULT Play(DWORD, DWORD, DWORD flags) override
    {
        return flags == DSBPLAY_LOOPING ? DS_OK : DSERR_INVALIDPARAM;
    }
    HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT SetVolume(LONG) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT Stop() override { return DS_OK; }
    HRESULT Unlock(void*, DWORD, void*, DWORD) override { return DSERR_INVALIDCALL; }

    HRESULT GetAllParameters(DS3DLISTENER* parameters) override
    {
        // The caller has to fill in dwSize before reading as well.
        if (!parameters || parameters->dwSize < sizeof(DS3DLISTENER))
            return DSERR_INVALIDPARAM;
        Guard guard(PlaybackMutex());
        *parameters = m_context->m_listener;
        return DS_OK;
    }

    HRESULT SetAllParameters(const DS3DLISTENER* p, DWORD apply) override
    {
        if (!p || p->dwSize < sizeof(DS3DLISTENER) || apply != DS3D_IMMEDIATE)
            return DSERR_INVALIDPARAM;
        if (!Finite(p->vPosition) || !Finite(p->vVelocity) || !Finite(p->vOrientFront) || !Finite(p->vOrientTop))
            return DSERR_INVALIDPARAM;
        const D3DVECTOR& f = p->vOrientFront;
        const D3DVECTOR& t = p->vOrientTop;
        const D3DVECTOR cross = {f.y * t.z - f.z * t.y, f.z * t.x - f.x * t.z, f.x * t.y - f.y * t.x};
        const float lengths = Length(f) * Length(t);
        // Parallel vectors have a zero cross product. Scaling the threshold by both lengths makes
        // the test independent of the vectors' size, and the negated comparisons refuse zero
        // lengths and overflowed results too.
        if (!(lengths > 0) || !(Length(cross) > 1e-6f * lengths))
            return DSERR_INVALIDPARAM;
        // The distance factor divides the speed of sound below, so it cannot be zero; the rolloff
        // and Doppler factors may be, up to 10.
        if (!(p->flDistanceFactor > 0) || !std::isfinite(p->flDistanceFactor) || !(p->flRolloffFactor >= 0) ||
            p->flRolloffFactor > 10 || !(p->flDopplerFactor >= 0) || p->flDopplerFactor > 10)
            return DSERR_INVALIDPARAM;
        Guard guard(PlaybackMutex());
        PlaybackContext& c = *m_context;
        c.m_listener = *p;
        // The caller's dwSize may be larger than the structure, and GetAllParameters would hand
        // that value back.
        c.m_listener.dwSize = sizeof(DS3DLISTENER);
        ContextScope scope(c.m_context);
        float position[3], velocity[3], orientation[6];
        ToOpenAL(p->vPosition, position);
        ToOpenAL(p->vVelocity, velocity);
        ToOpenAL(f, orientation);
        ToOpenAL(t, orientation + 3);
        alListenerfv(AL_POSITION, position);
        alListenerfv(AL_VELOCITY, velocity);
        alListenerfv(AL_ORIENTATION, orientation);
        alDopplerFactor(p->flDopplerFactor);
        // Speeds are in units per second: a unit is flDistanceFactor metres.
        alSpeedOfSound(343.3f / p->flDistanceFactor);
        // OpenAL keeps rolloff per source and not on the listener, so existing 3D sources are
        // updated one by one.
        for (SoundBuffer* b : c.m_buffers)
            b->ApplyRolloff(p->flRolloffFactor);
        return DS_OK;
    }

private:
    void* Interface(REFIID riid) override
    {
        if (riid == IID_IDirectSoundBuffer || riid == IID_IUnknown)
            return static_cast<IDirectSoundBuffer*>(this);
        if (riid == IID_IDirectSound3DListener && (m_flags & DSBCAPS_CTRL3D))
            return static_cast<IDirectSound3DListener*>(this);
        return nullptr;
    }

    const std::shared_ptr<PlaybackContext> m_context;
    const DWORD m_flags;
};

}  // namespace

PlaybackContext::PlaybackContext(std::shared_ptr<SoundDevice> device, ALCcontext* context)
    : m_device(std::move(device)), m_context(context)
{
    m_listener.dwSize = sizeof(DS3DLISTENER);
    // Facing +z in the client's left-handed system, which is the -z given to OpenAL below.
    m_listener.vOrientFront = {0, 0, 1};
    m_listener.vOrientTop = {0, 1, 0};
    m_listener.flDistanceFactor = 1;
    m_listener.flRolloffFactor = 1;
    m_listener.flDopplerFactor = 1;
    ContextScope scope(m_context);
    // Gain falls as the inverse of distance, held between the source's minimum and maximum. With
    // minimum 1 and rolloff 1, a source at distance 4 plays at a quarter.
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    const float orientation[6] = {0, 0, -1, 0, 1, 0};
    alListenerfv(AL_ORIENTATION, orientation);
    Contexts().push_back(this);
}

PlaybackContext::~PlaybackContext()
{
    {
        // Held only while leaving the list; after that the service pass can no longer reach this
        // context.
        Guard guard(PlaybackMutex());
        auto& list = Contexts();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // Lets go of the context on this thread and process-wide first, since it must not be current
    // when it is destroyed.
    if (alcGetThreadContext() == m_context)
        alcSetThreadContext(nullptr);
    if (alcGetCurrentContext() == m_context)
        alcMakeContextCurrent(nullptr);
    alcDestroyContext(m_context);
    DrainSoundLibraryLog();
}

// The context is in and out: empty before the first buffer, filled here, and shared by later calls
// that pass the same pointer.
HRESULT CreatePlaybackBuffer(const std::shared_ptr<SoundDevice>& device, std::shared_ptr<PlaybackContext>& context,
                             const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer)
{
    if (!buffer)
        return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (!desc || desc->dwSize < sizeof(DSBUFFERDESC) || outer)
        return DSERR_INVALIDPARAM;
    if (!(desc->guid3DAlgorithm == DS3DALG_DEFAULT))
        return DSERR_INVALIDPARAM;
    const bool primary = (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
    const DWORD known = DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS |
                        DSBCAPS_GETCURRENTPOSITION2;
    if (primary) {
        if ((desc->dwFlags & ~(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D)) || desc->dwBufferBytes || desc->lpwfxFormat)
            return DSERR_INVALIDPARAM;
    } else {
        // ValidFormat comes before nBlockAlign is used as a divisor below.
        if ((desc->dwFlags & ~known) || !ValidFormat(desc->lpwfxFormat))
            return DSERR_INVALIDPARAM;
        if (desc->dwBufferBytes < 4 || desc->dwBufferBytes > kMaxBufferBytes ||
            desc->dwBufferBytes % desc->lpwfxFormat->nBlockAlign)
            return DSERR_INVALIDPARAM;
        // A placed sound has one channel.
        if ((desc->dwFlags & DSBCAPS_CTRL3D) && desc->lpwfxFormat->nChannels != 1)
            return DSERR_INVALIDPARAM;
    }
    if (!context) {
        // Turns off OpenAL Soft's output limiter, which would otherwise lower the whole mix when
        // it gets too loud.
        const int attributes[] = {ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
        ALCcontext* made = device->CreateContext(attributes);
        if (!made)
            return DSERR_NODRIVER;
        std::shared_ptr<PlaybackContext> created;
        {
            // Needed because the constructor adds the context to the shared list without locking.
            Guard guard(PlaybackMutex());
            created = std::make_shared<PlaybackContext>(device, made);
        }
        context = std::move(created);
    }
    if (primary) {
        *buffer = new PrimaryBuffer(context, desc->dwFlags);
        return DS_OK;
    }
    auto* made = new SoundBuffer(context, *desc);
    bool opened;
    {
        Guard guard(PlaybackMutex());
        ContextScope scope(context->m_context);
        opened = made->Open();
    }
    if (!opened) {
        // Outside the guarded block on purpose: the release deletes the buffer, and its destructor
        // takes the same mutex.
        made->Release();
        return DSERR_OUTOFMEMORY;
    }
    *buffer = made;
    return DS_OK;
}

// Null turns the clock off. The function returns microseconds and is called with the playback lock
// held, so it must not call into these buffers.
void SetLoopbackClock(int64_t (*microseconds)())
{
    g_loopbackClock.store(microseconds);
}

void ServicePlayback(const SoundDevice& device, int framesAhead)
{
    Guard guard(PlaybackMutex());
    for (PlaybackContext* c : Contexts()) {
        // Contexts on other devices are skipped: framesAhead counts frames of this device.
        if (c->m_device.get() != &device || c->m_buffers.empty())
            continue;
        ContextScope scope(c->m_context);
        for (SoundBuffer* b : c->m_buffers)
            b->Service(framesAhead);
    }
}

}  // namespace mvcompat
