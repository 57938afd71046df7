/*
 * The sound API's calls run here on one OpenAL driver: whole files read into memory are decoded
 * once into buffers that samples share, while streams are decoded piecemeal through libsndfile
 * into a small queue. Start-up comes first, then the driver, then handles made on it. A service
 * pass, run by a thread or by loopback rendering, refills streams, notices samples that have
 * finished, moves volume ramps and rewrites gains. Handles are checked against the open driver's
 * lists under the shared lock, and error text is kept per thread.
 */
#include "compat/mss/mss.h"

#include "compat/mss/internal.h"

#include <AL/alext.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace mvcompat::mss::detail;

namespace mvcompat::mss::detail {

// The mutex is recursive because a falloff callback runs under it and may call back into the layer
// on the same thread. CloseDriver releases it a single time to let the service thread finish, so
// it must be entered with the lock held exactly once.
std::recursive_mutex& Mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {
// One message per thread, so a failure on another thread, such as the service thread, cannot
// replace the text a caller is about to read.
thread_local std::string t_lastError;
}

void SetError(const char* format, ...)
{
    // Text beyond 1023 characters is cut. Formatting goes to a local array first, so an argument
    // may point into the previous message.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    t_lastError = text;
}

std::map<const uint8_t*, Image>& Images()
{
    // Allocated and never deleted, so the table outlives static destruction and can still be used
    // by calls made late in process exit.
    static auto* images = new std::map<const uint8_t*, Image>;
    return *images;
}

}  // namespace mvcompat::mss::detail

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The calls of this layer work on the driver's context whatever context the
// calling thread has current (voice chat keeps one of its own).
using mvcompat::ContextScope;

// Process-wide settings.
std::string g_redist = ".";
bool g_started = false;
// The limit on samples alive at once. Each stream's own sample counts towards it.
int32_t g_sampleHandles = 64;
bool g_loopback = false;
// One-shot: the next NewSample that passes the limit check clears it and fails, whether the sample
// was for the client or for a stream.
bool g_failNextSample = false;
bool g_failNextDriver = false;
// The one open driver, or null. Handles are valid only while they are in its lists.
MssDriver* g_driver = nullptr;
// Called by AIL_set_sample_file after the image is pinned and before it is decoded, on the calling
// thread and without the lock.
void (*g_decodeHook)() = nullptr;
// Its address serves as the filter's handle; AIL_set_sample_processor compares against it.
MssProvider g_rampFilter{AIL_VOLUME_RAMP_FILTER};

void* DefaultAllocate(uint32_t bytes)
{
    // malloc(0) may return null, which a caller would take for lack of memory, so at least one
    // byte is asked for.
    return std::malloc(bytes ? bytes : 1);
}
void DefaultFree(void* block)
{
    std::free(block);
}
// The current pair for new blocks. Each image remembers the release function it was read under, so
// changing these does not affect blocks already handed out.
AILMEMALLOCCB g_allocate = DefaultAllocate;
AILMEMFREECB g_free = DefaultFree;

uint32_t DefaultOpen(const char* name, uintptr_t* handle)
{
    FILE* file = name ? std::fopen(name, "rb") : nullptr;
    *handle = reinterpret_cast<uintptr_t>(file);
    return file ? 1 : 0;
}
void DefaultClose(uintptr_t handle)
{
    if (handle)
        std::fclose(reinterpret_cast<FILE*>(handle));
}
// Answers the new offset from the start of the file, and 0 when the seek fails or the offset does
// not fit 32 signed bits.
int32_t DefaultSeek(uintptr_t handle, int32_t offset, uint32_t origin)
{
    auto* file = reinterpret_cast<FILE*>(handle);
    // An origin that is neither current nor end counts as the beginning.
    int whence = origin == AIL_FILE_SEEK_CURRENT ? SEEK_CUR : origin == AIL_FILE_SEEK_END ? SEEK_END : SEEK_SET;
    if (!file || std::fseek(file, offset, whence) != 0)
        return 0;
    long at = std::ftell(file);
    return at < 0 || at > 0x7FFFFFFF ? 0 : int32_t(at);
}
uint32_t DefaultRead(uintptr_t handle, void* buffer, uint32_t bytes)
{
    auto* file = reinterpret_cast<FILE*>(handle);
    // All or nothing: a short read answers 0, which is the contract StreamRead and AIL_file_read
    // rely on when they compare the result with the bytes asked for.
    return file && std::fread(buffer, 1, bytes, file) == bytes ? bytes : 0;
}

// The member defaults make a plain FileCallbacks{} the stdio set, which is how
// AIL_set_file_callbacks restores it.
struct FileCallbacks {
    AIL_file_open_callback open = DefaultOpen;
    AIL_file_close_callback close = DefaultClose;
    AIL_file_seek_callback seek = DefaultSeek;
    AIL_file_read_callback read = DefaultRead;
} g_files;

// Opens a name through the client's open callback outside the layer's lock:
// the callback may take locks of the client's own (asset blocks) that its
// loader holds while it reads through this layer, so holding ours across it
// could deadlock. False with no handle.
FileCallbacks CurrentFiles()
{
    // Returned by value, so the caller holds four functions that belong together after the lock is
    // gone.
    Lock lock(Mutex());
    return g_files;
}

// Opens through the given callbacks: a whole read keeps to the set it
// opened with, though another thread may install others meanwhile.
bool OpenWith(const FileCallbacks& files, const char* name, uintptr_t* handle)
{
    *handle = 0;
    return name && files.open(name, handle) != 0;
}

bool OpenUnlocked(const char* name, uintptr_t* handle) { return OpenWith(CurrentFiles(), name, handle); }

// Compares the pointer with the live samples and never follows it, so a stale handle is refused
// without being read. The caller must hold the lock, since the list may change otherwise.
bool LiveSample(HSAMPLE sample)
{
    if (!g_driver || !sample)
        return false;
    for (auto& s : g_driver->samples)
        if (s.get() == sample)
            return true;
    return false;
}

bool LiveStream(HSTREAM stream)
{
    if (!g_driver || !stream)
        return false;
    for (auto& s : g_driver->streams)
        if (s.get() == stream)
            return true;
    return false;
}

// Declares lock_ and scope_ in the block that uses it, so the lock and the driver's context last
// until that block ends. It can stand once per block. The extra argument is the value returned for
// a dead handle and is left out in void functions.
#define REQUIRE_SAMPLE(sample, ...)                         \
    Lock lock_(Mutex());                                    \
    if (!LiveSample(sample)) {                              \
        SetError("%s: not a sample handle of the driver", __func__); \
        return __VA_ARGS__;                                 \
    }                                                       \
    ContextScope scope_(g_driver->context)

// The same guard for streams; the handle checks, the lock and the context follow the sample
// version.
#define REQUIRE_STREAM(stream, ...)                         \
    Lock lock_(Mutex());                                    \
    if (!LiveStream(stream)) {                              \
        SetError("%s: not a stream of the driver", __func__); \
        return __VA_ARGS__;                                 \
    }                                                       \
    ContextScope scope_(g_driver->context)

// The client's coordinates are left-handed; OpenAL's are right-handed.
void ToOpenAL(const float in[3], float out[3])
{
    out[0] = in[0];
    out[1] = in[1];
    // Only z changes sign: the client's point (1, 2, 5), in front of a listener facing +z, becomes
    // (1, 2, -5), in front of one facing -z.
    out[2] = -in[2];
}

// Replaces NaN and infinities. Clamping alone would let a NaN through, because comparisons with it
// are false.
float Finite(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// Computes the gains afresh from the sample's fields, so any setter can change a field and call
// it. Needs the lock and the driver's context current.
void ApplyGains(MssSample& s)
{
    float base = s.volume;
    // The ramp scales the client's volume and does not replace it: volume 0.8 with the ramp at 0.5
    // gives 0.4.
    if (s.stage1)
        base *= s.ramp.at;
    // OpenAL rejects a negative gain and would keep the old one, so it is raised to 0 here.
    base = std::max(0.0f, Finite(base, 0.0f));
    switch (s.mode) {
    case Mode::k2D: {
        // The centre leaves both sides at full level and moving away lowers only the far side: pan
        // 0.25 gives left min(1, 1.5) = 1 and right 0.5, pan 1 gives left 0 and right 1.
        float pan = std::clamp(Finite(s.pan, 0.5f), 0.0f, 1.0f);
        alSourcef(s.sources[0], AL_GAIN, base * std::min(1.0f, 2.0f * (1.0f - pan)));
        alSourcef(s.sources[1], AL_GAIN, base * std::min(1.0f, 2.0f * pan));
        break;
    }
    case Mode::k3D: {
        float gain = base;
        // OpenAL's own distance model is switched off, so without a callback a 3D sample is as
        // loud far away as near; only its direction changes.
        if (s.falloff) {
            float dx = s.position[0] - s.driver->listener[0];
            float dy = s.position[1] - s.driver->listener[1];
            float dz = s.position[2] - s.driver->listener[2];
            float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            // Client code runs here with the layer's lock held, on the service thread as well as
            // on threads calling the API. It must not wait for a thread that needs this lock.
            float f = s.falloff(&s, distance, 1.0f, s.minDistance, s.maxDistance);
            gain *= std::max(0.0f, Finite(f, 0.0f));
        }
        alSourcef(s.sources[0], AL_GAIN, gain);
        break;
    }
    case Mode::kStream:
        // Pan is missing here because one source carries both channels; ReadStreamFrames has
        // already applied it to the samples.
        alSourcef(s.sources[0], AL_GAIN, base);
        break;
    }
}

// Puts both sources into a known state for the sample's mode. It has to run again whenever the
// mode changes, since the spatial settings depend on it.
void SetupSources(MssSample& s)
{
    for (ALuint source : s.sources) {
        // The stop comes first: OpenAL refuses to change the buffer of a source that is playing or
        // paused.
        alSourceStop(source);
        alSourcei(source, AL_BUFFER, 0);
        alSourcei(source, AL_LOOPING, AL_FALSE);
        // The default maximum gain is 1, which would silently cap a volume or falloff above that.
        alSourcef(source, AL_MAX_GAIN, 16.0f);
        alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
        bool placed = s.mode == Mode::k3D;
        // 2D and stream channels go straight to the matching speakers without being virtualised; a
        // 3D source must stay in the panner to have a direction.
        alSourcei(source, AL_DIRECT_CHANNELS_SOFT, placed ? AL_FALSE : AL_TRUE);
        // Unplaced sources sit at the listener's own position, so moving or turning the listener
        // has no effect on them.
        alSourcei(source, AL_SOURCE_RELATIVE, placed ? AL_FALSE : AL_TRUE);
        float origin[3] = {0, 0, 0};
        float at[3];
        ToOpenAL(s.position, at);
        alSourcefv(source, AL_POSITION, placed ? at : origin);
    }
}

// The first source speaks for both: the two sides of a 2D sample start together and have equal
// length. A paused source still counts as playing.
bool SourcesPlaying(const MssSample& s)
{
    ALint state = AL_STOPPED;
    alGetSourcei(s.sources[0], AL_SOURCE_STATE, &state);
    return state == AL_PLAYING || state == AL_PAUSED;
}

// Detaching the buffers also empties a queue made for a repeat count. It must happen before the
// sample's Decoded is dropped, as OpenAL will not delete a buffer still attached to a source.
void StopSources(MssSample& s)
{
    alSourceStopv(2, s.sources);
    alSourcei(s.sources[0], AL_BUFFER, 0);
    alSourcei(s.sources[1], AL_BUFFER, 0);
}

// Streams ----------------------------------------------------------------

constexpr int kStreamBuffers = 4;
// Four buffers of 4096 frames are 16384 frames, about 370 ms at 44.1 kHz, so a stream survives
// many late service passes.
constexpr int kStreamFrames = 4096;

sf_count_t StreamLength(void* user)
{
    return static_cast<MssStream*>(user)->length;
}

// Accepts targets from 0 to the length inclusive. The length came from a 32-bit seek, so the cast
// below loses nothing. A target out of range is just refused, whereas a failed callback marks the
// stream.
sf_count_t StreamSeek(sf_count_t offset, int whence, void* user)
{
    auto* s = static_cast<MssStream*>(user);
    sf_count_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->length : 0;
    sf_count_t target = base + offset;
    if (target < 0 || target > s->length)
        return -1;
    int32_t at = g_files.seek(s->file, int32_t(target), AIL_FILE_SEEK_BEGIN);
    if (at != target) {
        // The file's real position is now unknown, so reads stop until RewindStream clears the
        // mark.
        s->readFailed = true;
        return -1;
    }
    s->position = target;
    return target;
}

sf_count_t StreamRead(void* out, sf_count_t count, void* user)
{
    auto* s = static_cast<MssStream*>(user);
    sf_count_t left = s->length - s->position;
    // With a length of 1000 and the position at 900, a request for 200 becomes 100.
    sf_count_t n = count < left ? count : left;
    if (n <= 0 || s->readFailed)
        return 0;
    // Never more than the file holds: the client's read answers all or nothing.
    if (g_files.read(s->file, out, uint32_t(n)) != uint32_t(n)) {
        // The mark also tells ReadStreamFrames that this is a failure and not the end of a run, so
        // the stream does not loop.
        s->readFailed = true;
        return 0;
    }
    s->position += n;
    return n;
}

// The decoder is opened for reading, but the table of virtual I/O functions has a slot for
// writing.
sf_count_t StreamWrite(const void*, sf_count_t, void*)
{
    return 0;
}

// The client's callbacks include no tell, so the position is tracked by StreamSeek and StreamRead.
sf_count_t StreamTell(void* user)
{
    return static_cast<MssStream*>(user)->position;
}

// Reads up to a buffer of stereo frames with the pan law applied; 0 at the
// end of the last loop.
int ReadStreamFrames(MssStream& s, std::vector<float>& stereo)
{
    // One or two: AIL_open_stream refuses any other count, and the indexing below depends on it.
    const int channels = s.info.channels;
    // Kept in the stream so its storage is reused from one buffer to the next.
    s.scratch.resize(size_t(kStreamFrames) * size_t(channels));
    int got = 0;
    stereo.resize(size_t(kStreamFrames) * 2);
    while (got < kStreamFrames && !s.ended) {
        // Asks only for what is still free: with 3000 frames in hand it requests 1096. A loop can
        // therefore wrap in the middle of a buffer, and a run shorter than a buffer repeats inside
        // it without a gap.
        sf_count_t n = s.readFailed ? 0 : sf_readf_float(s.decoder, s.scratch.data(), kStreamFrames - got);
        if (n > 0) {
            for (sf_count_t i = 0; i < n; ++i) {
                float l = s.scratch[size_t(i * channels)];
                float r = channels == 2 ? s.scratch[size_t(i * channels + 1)] : l;
                stereo[size_t(got + i) * 2] = l;
                stereo[size_t(got + i) * 2 + 1] = r;
            }
            got += int(n);
            s.framesThisLoop += n;
            continue;
        }
        // The end of one run: another run unless the loops are done, a read
        // failed, or the run gave nothing (which would loop for ever).
        ++s.loopsPlayed;
        // A loop count of 0 repeats without end. With a count of 2, the first end makes
        // loopsPlayed 1 and plays again; the second makes it 2 and stops.
        bool again = (s.loopCount == 0 || s.loopsPlayed < s.loopCount) && s.framesThisLoop > 0 && !s.readFailed;
        if (again && sf_seek(s.decoder, 0, SEEK_SET) == 0) {
            s.framesThisLoop = 0;
        } else {
            s.ended = true;
        }
    }
    // The same law as in ApplyGains, but fixed into the samples. A new pan is heard only after the
    // buffers already queued have played, up to about 370 ms at 44.1 kHz.
    float pan = std::clamp(Finite(s.sample->pan, 0.5f), 0.0f, 1.0f);
    float left = std::min(1.0f, 2.0f * (1.0f - pan));
    float right = std::min(1.0f, 2.0f * pan);
    for (int i = 0; i < got; ++i) {
        stereo[size_t(i) * 2] *= left;
        stereo[size_t(i) * 2 + 1] *= right;
    }
    // May be less than a full buffer at the very end; the rest of the vector then holds nothing
    // meaningful, and the caller must upload only this many frames.
    return got;
}

// Takes back played buffers, fills the idle ones and queues them again. It does nothing for a
// stream that is not started or is paused, so callers set those flags first. Needs the lock and
// the driver's context.
void RefillStream(MssStream& s)
{
    if (!s.started || s.paused)
        return;
    ALuint source = s.sample->sources[0];
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    // Only buffers OpenAL reports as processed may be taken off the queue.
    while (processed-- > 0) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        s.idle.push_back(buffer);
    }
    std::vector<float> stereo;
    while (!s.idle.empty() && !s.ended) {
        int frames = ReadStreamFrames(s, stereo);
        // Nothing was left to decode, and the read has set ended; the buffer stays idle.
        if (frames == 0)
            break;
        ALuint buffer = s.idle.back();
        s.idle.pop_back();
        // The size is in bytes: a full buffer of 4096 frames is 4096 * 2 * 4 = 32768.
        alBufferData(buffer, AL_FORMAT_STEREO_FLOAT32, stereo.data(), ALsizei(frames * 2 * sizeof(float)),
                     s.info.samplerate);
        alSourceQueueBuffers(source, 1, &buffer);
    }
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    ALint state = AL_STOPPED;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) {
        if (queued > 0 && !s.ended) {
            alSourcePlay(source);  // starting, or caught up after an underrun
        } else if (queued > 0 && state != AL_STOPPED) {
            alSourcePlay(source);
        } else if (s.ended) {
            s.status = SMP_DONE;
            s.started = false;
        }
    }
}

// Returns the stream to its first frame with nothing queued. The started and paused flags are left
// to the caller.
void RewindStream(MssStream& s)
{
    ALuint source = s.sample->sources[0];
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
    // Detaching has just emptied the queue, so all buffers are free. Assigning the full list,
    // instead of appending, keeps a buffer from being listed twice.
    s.idle = s.buffers;
    // Cleared before the seek, because the seek goes through StreamSeek, which may set it again.
    s.readFailed = false;
    sf_seek(s.decoder, 0, SEEK_SET);
    s.loopsPlayed = 0;
    s.framesThisLoop = 0;
    s.ended = false;
}

// The service pass -------------------------------------------------------

void AdvanceRamp(Ramp& r, float milliseconds)
{
    // Covers both a finished ramp and one never begun, where elapsed and duration are both 0; the
    // level stays as it is.
    if (r.elapsed >= r.duration)
        return;
    r.elapsed += milliseconds;
    float t = r.duration > 0 ? std::min(1.0f, r.elapsed / r.duration) : 1.0f;
    // From 1 to 0 over 200 ms, after 50 ms t is 0.25 and the level 0.75.
    r.at = r.from + (r.to - r.from) * t;
    // Lands exactly on the target, free of rounding from the interpolation.
    if (t >= 1.0f)
        r.at = r.to;
}

// Takes the time since the previous pass and needs the lock. Streams are refilled first so their
// state is fresh for the ramps, and ramps move before the gains are written, so the new level
// counts in this same pass.
void ServicePass(MssDriver& d, float milliseconds)
{
    ContextScope scope(d.context);
    for (auto& stream : d.streams)
        RefillStream(*stream);
    for (auto& owned : d.samples) {
        MssSample& s = *owned;
        bool playing;
        if (s.stream) {
            // A stream's sample takes its state from the stream; its own status field is not
            // consulted.
            playing = s.stream->started && !s.stream->paused;
        } else {
            // OpenAL does not call back at the end of a sound, so the end is found by polling.
            if (s.status == SMP_PLAYING && !SourcesPlaying(s))
                s.status = SMP_DONE;
            playing = s.status == SMP_PLAYING;
        }
        // Ramps stand still while nothing plays: a fade on a paused stream carries on from the
        // same level when it resumes.
        if (playing && s.stage1)
            AdvanceRamp(s.ramp, milliseconds);
        // Done on each pass even without a ramp, so a falloff callback whose answer changes over
        // time is followed.
        ApplyGains(s);
    }
}

void ServiceThread(MssDriver* d)
{
    auto last = std::chrono::steady_clock::now();
    while (!d->stopService.load()) {
        // Sleeps before taking the lock, leaving it free for other threads between passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto now = std::chrono::steady_clock::now();
        // The measured time, not the nominal 5 ms, so ramps keep their length when passes come
        // late.
        float ms = std::chrono::duration<float, std::milli>(now - last).count();
        last = now;
        Lock lock(Mutex());
        ServicePass(*d, ms);
        // The DirectSound buffers on the device, fed past the next passes.
        mvcompat::ServicePlayback(*d->device, d->device->Rate() / 25);
    }
}

// The sources go first: erasing the entry frees the sample and its share of the Decoded, whose
// buffers can be deleted only once no source holds them. The pointer is dead afterwards.
void DestroySample(MssDriver& d, MssSample* sample)
{
    StopSources(*sample);
    alDeleteSources(2, sample->sources);
    for (auto it = d.samples.begin(); it != d.samples.end(); ++it) {
        if (it->get() == sample) {
            d.samples.erase(it);
            break;
        }
    }
}

// The order matters: the queue is detached before its buffers are deleted, the decoder is closed
// before the file it reads through, and the stream itself goes last because the earlier steps use
// its fields. Its sample is destroyed with it.
void DestroyStream(MssDriver& d, MssStream* stream)
{
    alSourceStop(stream->sample->sources[0]);
    alSourcei(stream->sample->sources[0], AL_BUFFER, 0);
    alDeleteBuffers(ALsizei(stream->buffers.size()), stream->buffers.data());
    if (stream->decoder)
        sf_close(stream->decoder);
    if (stream->fileOpen)
        g_files.close(stream->file);
    DestroySample(d, stream->sample);
    for (auto it = d.streams.begin(); it != d.streams.end(); ++it) {
        if (it->get() == stream) {
            d.streams.erase(it);
            break;
        }
    }
}

// Needs the lock and the driver's context. On failure it leaves the reason in the thread's error
// text and adds nothing to the driver.
MssSample* NewSample(MssDriver& d)
{
    int32_t used = int32_t(d.samples.size());
    if (used >= g_sampleHandles) {
        SetError("all %d sample handles are in use", g_sampleHandles);
        return nullptr;
    }
    if (g_failNextSample) {
        g_failNextSample = false;
        SetError("no sample handle is available (refused on request)");
        return nullptr;
    }
    auto sample = std::make_unique<MssSample>();
    sample->driver = &d;
    // Discards any older error, so the check below speaks for this call alone.
    alGetError();
    // Two sources are made whatever the later use, so AIL_init_sample can switch between 2D and 3D
    // without asking for more.
    alGenSources(2, sample->sources);
    if (alGetError() != AL_NO_ERROR) {
        SetError("OpenAL has no more sources");
        return nullptr;
    }
    SetupSources(*sample);
    d.samples.push_back(std::move(sample));
    // The list holds owning pointers, so the sample's address, which is the client's handle, stays
    // the same when the list grows.
    return d.samples.back().get();
}

// An image decoded and laid out as its buffers take it: one mono buffer, or
// for 2D one buffer per side with the other channel silent, so each side has
// a source and a gain of its own.
struct Layout {
    // A 2D layout fills both entries with interleaved stereo, two floats per frame; a mono layout
    // fills just the first, one float per frame.
    std::vector<float> channel[2];
    int count = 0;
    int frames = 0;
    int rate = 0;
};

// The slow part of a sample's image, run without the lock on an image its
// caller has pinned.
bool LayOut(const uint8_t* data, uint32_t size, bool mono, Layout& layout, std::string& error)
{
    std::vector<float> samples;
    int channels = 0;
    if (!DecodeImage(data, size, samples, channels, layout.rate, error))
        return false;
    // 1000 interleaved floats in two channels are 500 frames.
    const size_t frames = samples.size() / size_t(channels);
    layout.frames = int(frames);
    if (mono) {
        layout.count = 1;
        std::vector<float>& m = layout.channel[0];
        m.resize(frames);
        // Stereo is averaged, not summed, so the result stays within the range of its inputs: 0.8
        // and 0.4 give 0.6.
        for (size_t i = 0; i < frames; ++i)
            m[i] = channels == 2 ? (samples[2 * i] + samples[2 * i + 1]) * 0.5f : samples[i];
        return true;
    }
    layout.count = 2;
    for (int c = 0; c < 2; ++c) {
        std::vector<float>& side = layout.channel[c];
        side.assign(frames * 2, 0.0f);
        // Side 0 becomes L, 0, L, 0 and side 1 becomes 0, R, 0, R. A mono image is copied to both
        // sides.
        for (size_t i = 0; i < frames; ++i)
            side[2 * i + size_t(c)] = channels == 2 ? samples[2 * i + size_t(c)] : samples[i];
    }
    return true;
}

// Under the lock, on the driver's context.
std::shared_ptr<Decoded> MakeBuffers(const Layout& layout, std::string& error)
{
    auto decoded = std::make_shared<Decoded>();
    decoded->frames = layout.frames;
    decoded->rate = layout.rate;
    alGetError();
    alGenBuffers(layout.count, decoded->buffers);
    // Set before the uploads, so that Decoded's destructor deletes the buffers if one of them
    // fails.
    decoded->count = layout.count;
    for (int c = 0; c < layout.count; ++c) {
        const std::vector<float>& data = layout.channel[c];
        alBufferData(decoded->buffers[c], layout.count == 1 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32,
                     data.data(), ALsizei(data.size() * sizeof(float)), layout.rate);
    }
    // One check covers both the creation and the uploads. Returning null drops the sole reference
    // and with it the buffers.
    if (alGetError() != AL_NO_ERROR) {
        error = "OpenAL refused the decoded sound";
        return nullptr;
    }
    return decoded;
}

// Every sample's image is set under a serial of its own, so a decode that
// ends after its sample was released, re-initialised or given another image
// is not installed (a new sample may even sit at the same address).
uint64_t g_fileSerial = 0;

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Needs the lock held once. Joining the service thread comes before any teardown, as its pass
// walks the lists being emptied here.
void CloseDriver()
{
    MssDriver* d = g_driver;
    if (!d)
        return;
    if (d->service.joinable()) {
        // The flag is set before waiting; the thread may still complete the pass it is about to
        // make.
        d->stopService = true;
        Mutex().unlock();  // the thread takes the lock for its passes
        d->service.join();
        Mutex().lock();
    }
    {
        // The scope ends before the context is destroyed, so the context is not in use by this
        // thread at that point.
        ContextScope scope(d->context);
        // Streams first, since each takes its own sample out of the list; destroying samples first
        // would leave streams with dangling pointers.
        while (!d->streams.empty())
            DestroyStream(*d, d->streams.back().get());
        while (!d->samples.empty())
            DestroySample(*d, d->samples.back().get());
        // Buffers go with the context's device; the images stay the client's.
        for (auto& entry : Images()) {
            // Dropped while g_driver is still set, because Decoded's destructor needs the driver
            // to delete buffers. The next driver decodes the images again.
            entry.second.stereo.reset();
            entry.second.mono.reset();
        }
    }
    alcDestroyContext(d->context);
    d->directSound->Release();
    g_driver = nullptr;
    delete d;
}

}  // namespace

namespace mvcompat::mss::detail {

// Runs when the last image record or sample lets go, and sets the context itself, as the caller
// may have another one current. With no driver open there is nothing left to delete.
Decoded::~Decoded()
{
    if (count > 0 && g_driver) {
        ContextScope scope(g_driver->context);
        alDeleteBuffers(count, buffers);
    }
}

}  // namespace mvcompat::mss::detail

// Start-up and the driver ----------------------------------------------------

char* AIL_set_redist_directory(const char* directory)
{
    Lock lock(Mutex());
    g_redist = directory ? directory : "";
    // Points into the layer's own string and stays valid until the directory is set again.
    return g_redist.data();
}

int32_t AIL_startup()
{
    Lock lock(Mutex());
    std::string path = g_redist.empty() ? "." : g_redist;
    // Accepts Windows-style separators: "sound\\mss" is looked up as "sound/mss", while the error
    // message shows the path as given.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!IsDirectory(path)) {
        SetError("the redistribution directory \"%s\" does not exist", g_redist.c_str());
        return 0;
    }
    g_started = true;
    t_lastError.clear();
    return 1;
}

void AIL_shutdown()
{
    // Images stay with the client after this, but sample and stream handles are dead. Calling it
    // without a driver is harmless.
    Lock lock(Mutex());
    CloseDriver();
    g_started = false;
}

const char* AIL_last_error()
{
    // Valid until the same thread records another error or starts the system again.
    return t_lastError.c_str();
}

int32_t AIL_set_preference(uint32_t number, int32_t value)
{
    Lock lock(Mutex());
    if (number != AIL_PREF_SAMPLE_HANDLES)
        return -1;
    int32_t previous = g_sampleHandles;
    // Lowering the limit below the number in use leaves existing samples alone and refuses new
    // ones.
    g_sampleHandles = std::clamp(value, 0, 1024);
    return previous;
}

int32_t AIL_get_preference(uint32_t number)
{
    Lock lock(Mutex());
    return number == AIL_PREF_SAMPLE_HANDLES ? g_sampleHandles : -1;
}

HDIGDRIVER AIL_open_digital_driver(uint32_t rate, int32_t bits, int32_t, uint32_t)
{
    Lock lock(Mutex());
    if (!g_started) {
        SetError("the sound system has not been started");
        return nullptr;
    }
    if (g_driver) {
        SetError("a digital driver is already open");
        return nullptr;
    }
    // The depth is checked but not passed on to the device.
    if (bits != 8 && bits != 16) {
        SetError("%d-bit output is not supported", bits);
        return nullptr;
    }
    if (g_failNextDriver) {
        g_failNextDriver = false;
        SetError("no audio output device could be opened (refused on request)");
        return nullptr;
    }
    std::string error;
    // The cap keeps a huge unsigned rate from turning negative in the conversion to int.
    auto device = mvcompat::SoundDevice::Open(int(std::min<uint32_t>(rate, 1000000)), g_loopback, error);
    if (!device) {
        SetError("%s", error.c_str());
        return nullptr;
    }
    // Two sources per handle and eight spare: 64 handles give 136. The figure is fixed when the
    // driver opens, so the handle preference should be set before.
    const int sources = 2 * g_sampleHandles + 8;
    // Turns off OpenAL Soft's output limiter, which would otherwise lower the level of loud mixes.
    const int attributes[] = {ALC_MONO_SOURCES, sources, ALC_STEREO_SOURCES, sources, ALC_OUTPUT_LIMITER_SOFT,
                              ALC_FALSE, 0};
    ALCcontext* context = device->CreateContext(attributes);
    if (!context) {
        SetError("the audio output device refused a context");
        return nullptr;
    }
    auto* d = new MssDriver;
    d->device = device;
    d->context = context;
    d->directSound = mvcompat::CreateDirectSound(device);
    {
        ContextScope scope(context);
        // Distance is left to the falloff callback in ApplyGains; a model here would attenuate a
        // second time.
        alDistanceModel(AL_NONE);
        // Facing -z with +y up, which is +z ahead in the client's coordinates.
        const float orientation[6] = {0, 0, -1, 0, 1, 0};
        alListenerfv(AL_ORIENTATION, orientation);
    }
    g_driver = d;
    // A loopback device has no thread: RenderLoopback makes the passes, so time moves only with
    // the frames rendered.
    if (!device->IsLoopback())
        d->service = std::thread(ServiceThread, d);
    return d;
}

void AIL_set_digital_master_volume_level(HDIGDRIVER driver, float level)
{
    Lock lock(Mutex());
    if (!driver || driver != g_driver)
        return;
    ContextScope scope(driver->context);
    alListenerf(AL_GAIN, std::clamp(Finite(level, 0.0f), 0.0f, 1.0f));
}

void AIL_get_DirectSound_info(HSAMPLE sample, void** directSound, void** buffer)
{
    Lock lock(Mutex());
    // The interface is given only when no sample is named, and no reference is added: it is the
    // driver's own and is released when the driver closes.
    if (directSound)
        *directSound = !sample && g_driver ? static_cast<void*>(g_driver->directSound) : nullptr;
    if (buffer)
        *buffer = nullptr;
}

// Samples --------------------------------------------------------------------

HSAMPLE AIL_allocate_sample_handle(HDIGDRIVER driver)
{
    Lock lock(Mutex());
    if (!driver || driver != g_driver) {
        SetError("no digital driver is open");
        return nullptr;
    }
    ContextScope scope(driver->context);
    return NewSample(*driver);
}

int32_t AIL_init_sample(HSAMPLE sample, int32_t format, uint32_t)
{
    REQUIRE_SAMPLE(sample, 0);
    if (sample->stream) {
        SetError("a stream's sample keeps its format");
        return 0;
    }
    if (format != AIL_FORMAT_MONO_16 && format != AIL_FORMAT_STEREO_16) {
        SetError("sample format %d is not supported", format);
        return 0;
    }
    // Built from defaults, so volume, pan, loops, ramp, callback, user data and image are all
    // reset; only the driver and the two sources carry over. Its serial of 0 matches no decode
    // under way, since issued serials start at 1.
    MssSample fresh;
    fresh.driver = sample->driver;
    fresh.sources[0] = sample->sources[0];
    fresh.sources[1] = sample->sources[1];
    // The format decides the kind of sample: mono is placed in 3D, stereo plays flat.
    fresh.mode = format == AIL_FORMAT_MONO_16 ? Mode::k3D : Mode::k2D;
    // Must precede the assignment, which drops the old image and may delete its buffers.
    StopSources(*sample);
    *sample = fresh;
    SetupSources(*sample);
    return 1;
}

// The decode runs without the lock on a pinned image, so the service pass
// and other threads' calls go on meanwhile; a long decode would otherwise
// starve the streams' refills.
int32_t AIL_set_sample_file(HSAMPLE sample, const void* image, int32_t)
{
    // The caller passes the address after the count, which is the key AIL_file_read stored.
    const auto* key = static_cast<const uint8_t*>(image);
    uint64_t serial;
    uint32_t size;
    bool mono;
    void (*hook)();
    {
        REQUIRE_SAMPLE(sample, 0);
        if (sample->stream) {
            SetError("a stream's sample plays its stream");
            return 0;
        }
        auto& images = Images();
        auto it = images.find(key);
        // A returned image still has a record while a decode reads it, but is already gone for the
        // client.
        if (it == images.end() || it->second.returned) {
            SetError("the image at %p was not read with AIL_file_read", image);
            return 0;
        }
        // The old sound stops here even if the new image turns out to be refused.
        StopSources(*sample);
        sample->decoded.reset();
        sample->status = SMP_DONE;
        // Taken on each path from here, cached and refused images included, so an earlier decode
        // still running for this sample becomes outdated.
        serial = sample->fileSerial = ++g_fileSerial;
        Image& record = it->second;
        mono = sample->mode == Mode::k3D;
        if (!record.refused.empty()) {
            SetError("%s", record.refused.c_str());
            return 0;
        }
        // The two layouts are cached apart, so one image can serve 2D and 3D samples. A hit needs
        // no decode.
        if (const std::shared_ptr<Decoded>& cached = mono ? record.mono : record.stereo) {
            sample->decoded = cached;
            return 1;
        }
        // From here until the pin is dropped, both the bytes and the record stay in place, though
        // the lock is released.
        ++record.pins;
        size = record.size;
        hook = g_decodeHook;
    }
    if (hook)
        hook();
    Layout layout;
    std::string error;
    const bool laidOut = LayOut(key, size, mono, layout, error);

    Lock lock(Mutex());
    Image& record = Images().find(key)->second;  // pinned: still there
    // Kept even when the sample has gone, as it concerns the image. A refusal by OpenAL further
    // down is not recorded, so that may be tried again.
    if (!laidOut)
        record.refused = error;
    std::shared_ptr<Decoded> decoded;
    // The handle is checked before its serial is read; the sample, or the whole driver, may have
    // gone during the decode.
    const bool current = LiveSample(sample) && sample->fileSerial == serial;
    if (laidOut && current) {
        ContextScope scope(g_driver->context);
        std::shared_ptr<Decoded>& cached = mono ? record.mono : record.stereo;
        if (!cached)
            cached = MakeBuffers(layout, error);  // unless another decode of it ended first
        decoded = cached;
    }
    // The last decode to finish does what AIL_mem_free_lock put off. The record must not be used
    // after the erase; the buffers survive through the local pointer.
    if (--record.pins == 0 && record.returned) {
        void* block = record.block;
        AILMEMFREECB release = record.release;
        Images().erase(key);
        release(block);
    }
    if (!current) {
        SetError("the sample was released or given another image while the image decoded");
        return 0;
    }
    if (!decoded) {
        SetError("%s", error.c_str());
        return 0;
    }
    sample->decoded = decoded;
    return 1;
}

void AIL_set_sample_loop_count(HSAMPLE sample, int32_t count)
{
    REQUIRE_SAMPLE(sample);
    // Negative counts become 0, which means endless. A sample reads the count when it starts, so a
    // change waits for the next start.
    sample->loopCount = std::max(0, count);
}

void AIL_set_sample_user_data(HSAMPLE sample, uint32_t index, intptr_t value)
{
    REQUIRE_SAMPLE(sample);
    // Eight slots; other indexes are ignored.
    if (index < 8)
        sample->userData[index] = value;
}

void AIL_set_sample_volume_pan(HSAMPLE sample, float volume, float pan)
{
    REQUIRE_SAMPLE(sample);
    sample->volume = volume;
    sample->pan = pan;
    ApplyGains(*sample);
}

void AIL_start_sample(HSAMPLE sample)
{
    REQUIRE_SAMPLE(sample);
    // A stream's sample is started through AIL_start_stream, and a sample without an image has
    // nothing to play.
    if (sample->stream || !sample->decoded)
        return;
    // Starting a sample that is already playing begins it again. The sources must also be free of
    // their old buffer or queue before new ones are attached.
    StopSources(*sample);
    const int sources = sample->mode == Mode::k2D ? 2 : 1;
    for (int i = 0; i < sources; ++i) {
        ALuint source = sample->sources[i];
        ALuint buffer = sample->decoded->buffers[i];
        if (sample->loopCount <= 1) {
            alSourcei(source, AL_BUFFER, ALint(buffer));
            alSourcei(source, AL_LOOPING, sample->loopCount == 0 ? AL_TRUE : AL_FALSE);
        } else {
            alSourcei(source, AL_LOOPING, AL_FALSE);
            // OpenAL can loop once or for ever but not a set number of times, so the same buffer
            // is queued once per run: a count of 3 queues it three times, up to 1000.
            std::vector<ALuint> runs(size_t(std::min(sample->loopCount, 1000)), buffer);
            alSourceQueueBuffers(source, ALsizei(runs.size()), runs.data());
        }
    }
    ApplyGains(*sample);
    // One call starts both sides at the same moment, which keeps the left and right channels
    // aligned.
    alSourcePlayv(sources, sample->sources);
    sample->status = SMP_PLAYING;
}

void AIL_end_sample(HSAMPLE sample)
{
    REQUIRE_SAMPLE(sample);
    if (sample->stream)
        return;
    // The image stays with the sample, so it can be started again without another
    // AIL_set_sample_file.
    StopSources(*sample);
    sample->status = SMP_DONE;
}

uint32_t AIL_sample_status(HSAMPLE sample)
{
    REQUIRE_SAMPLE(sample, SMP_FREE);
    if (sample->stream)
        return sample->stream->status;
    // Polled here too, so the answer does not lag until the next service pass.
    if (sample->status == SMP_PLAYING && !SourcesPlaying(*sample))
        sample->status = SMP_DONE;
    return sample->status;
}

void AIL_release_sample_handle(HSAMPLE sample)
{
    REQUIRE_SAMPLE(sample);
    if (sample->stream) {
        SetError("a stream's sample goes with its stream");
        return;
    }
    DestroySample(*g_driver, sample);
}

// 3D -------------------------------------------------------------------------

void AIL_set_sample_3D_position(HSAMPLE sample, float x, float y, float z)
{
    REQUIRE_SAMPLE(sample);
    sample->position[0] = x;
    sample->position[1] = y;
    sample->position[2] = z;
    if (sample->mode == Mode::k3D) {
        float at[3];
        ToOpenAL(sample->position, at);
        // A 3D sample plays on its first source alone.
        alSourcefv(sample->sources[0], AL_POSITION, at);
        ApplyGains(*sample);
    }
}

void AIL_set_sample_3D_distances(HSAMPLE sample, float maxDistance, float minDistance, int32_t)
{
    REQUIRE_SAMPLE(sample);
    // The distances have no effect by themselves: ApplyGains hands them to the falloff callback.
    sample->maxDistance = maxDistance;
    sample->minDistance = minDistance;
    ApplyGains(*sample);
}

void AIL_register_falloff_function_callback(HSAMPLE sample, AILFALLOFFCB falloff)
{
    REQUIRE_SAMPLE(sample);
    sample->falloff = falloff;
    ApplyGains(*sample);
}

void AIL_set_listener_3D_position(HDIGDRIVER driver, float x, float y, float z)
{
    Lock lock(Mutex());
    if (!driver || driver != g_driver)
        return;
    ContextScope scope(driver->context);
    driver->listener[0] = x;
    driver->listener[1] = y;
    driver->listener[2] = z;
    float at[3];
    ToOpenAL(driver->listener, at);
    alListenerfv(AL_POSITION, at);
    // Each 3D gain may depend on the distance to the listener, so all are recomputed now and not
    // at the next pass.
    for (auto& s : driver->samples)
        if (s->mode == Mode::k3D)
            ApplyGains(*s);
}

void AIL_set_listener_3D_orientation(HDIGDRIVER driver, float frontX, float frontY, float frontZ, float upX,
                                     float upY, float upZ)
{
    Lock lock(Mutex());
    if (!driver || driver != g_driver)
        return;
    ContextScope scope(driver->context);
    // Both vectors have z negated, as ToOpenAL does for positions; turning only one would tilt the
    // listener.
    const float orientation[6] = {frontX, frontY, -frontZ, upX, upY, -upZ};
    alListenerfv(AL_ORIENTATION, orientation);
}

// The volume ramp filter -------------------------------------------------------

static std::atomic<bool> g_hideRampFilter{false};

HPROVIDER AIL_find_filter(const char* name)
{
    return !g_hideRampFilter.load() && name && std::strcmp(name, AIL_VOLUME_RAMP_FILTER) == 0 ? &g_rampFilter : nullptr;
}

HPROVIDER AIL_set_sample_processor(HSAMPLE sample, int32_t stage, HPROVIDER filter)
{
    REQUIRE_SAMPLE(sample, nullptr);
    // A null filter is accepted and clears the stage.
    if (stage != 1 || (filter && filter != &g_rampFilter)) {
        SetError("only the volume ramp filter on stage 1 is supported");
        return nullptr;
    }
    HPROVIDER previous = sample->stage1;
    sample->stage1 = filter;
    // Starts over at full level, so any ramp in progress is forgotten, even when the same filter
    // is set again.
    sample->ramp = Ramp{};
    ApplyGains(*sample);
    return previous;
}

int32_t AIL_sample_stage_property(HSAMPLE sample, int32_t stage, const char* name, float* before,
                                  const float* value, float* after)
{
    REQUIRE_SAMPLE(sample, 0);
    if (stage != 1 || !sample->stage1 || !name) {
        SetError("no filter on that stage");
        return 0;
    }
    Ramp& r = sample->ramp;
    // Points at the ramp's own field, so the reads before and after and the checks below share one
    // lookup.
    float* field = std::strcmp(name, "Ramp Time") == 0 ? &r.time
                   : std::strcmp(name, "Ramp To") == 0 ? &r.to
                   : std::strcmp(name, "Ramp At") == 0 ? &r.at
                                                       : nullptr;
    if (!field) {
        SetError("the volume ramp filter has no property \"%s\"", name);
        return 0;
    }
    if (before)
        *before = *field;
    if (value) {
        if (field == &r.at) {
            SetError("\"Ramp At\" is read only");
            return 0;
        }
        float v = Finite(*value, 0.0f);
        // Setting the time only stores it. Setting the target starts the ramp with the time stored
        // by then, so the time has to be set first.
        if (field == &r.time) {
            r.time = std::max(0.0f, v);
        } else {
            // Begins at the current level, so a fade interrupted by another does not jump: at 0.75
            // with a time of 100 ms and a target of 0, the level is 0.375 after 50 ms.
            r.from = r.at;
            r.to = v;
            r.duration = r.time;
            r.elapsed = 0.0f;
            // AdvanceRamp skips a ramp of no duration, so the target is applied at once here.
            if (r.duration <= 0.0f)
                r.at = v;
            ApplyGains(*sample);
        }
    }
    // Reports the value as stored: a time of -5 reads back as 0.
    if (after)
        *after = *field;
    return 1;
}

// Streams --------------------------------------------------------------------

HSTREAM AIL_open_stream(HDIGDRIVER driver, const char* name, int32_t)
{
    uintptr_t file = 0;
    const bool opened = OpenUnlocked(name, &file);
    Lock lock(Mutex());
    if (!driver || driver != g_driver) {
        if (opened)
            g_files.close(file);
        SetError("no digital driver is open");
        return nullptr;
    }
    ContextScope scope(driver->context);
    auto stream = std::make_unique<MssStream>();
    stream->driver = driver;
    stream->file = file;
    if (!opened) {
        SetError("the file \"%s\" does not open", name ? name : "");
        return nullptr;
    }
    stream->fileOpen = true;
    // Undoes a half-opened stream: the decoder goes before the file it reads, and the stream
    // object is freed by its owner on return. It is used only before a sample and buffers exist.
    auto fail = [&](const std::string& why) -> HSTREAM {
        SetError("the stream \"%s\" cannot be played: %s", name, why.c_str());
        if (stream->decoder)
            sf_close(stream->decoder);
        g_files.close(stream->file);
        return nullptr;
    };
    // The end offset is the length; 0 stands for an empty file as well as for a failed seek.
    stream->length = g_files.seek(stream->file, 0, AIL_FILE_SEEK_END);
    if (stream->length <= 0)
        return fail("the file is empty or cannot seek");
    if (g_files.seek(stream->file, 0, AIL_FILE_SEEK_BEGIN) != 0)
        return fail("the file cannot seek");
    // The table may be local because libsndfile copies it. The stream's address is kept by the
    // decoder and does not change when ownership moves to the driver's list.
    SF_VIRTUAL_IO io{StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};
    stream->decoder = sf_open_virtual(&io, SFM_READ, &stream->info, stream.get());
    if (!stream->decoder)
        return fail(std::string("no sound file the layer reads (") + sf_strerror(nullptr) + ")");
    if (stream->info.channels < 1 || stream->info.channels > 2 || stream->info.samplerate < 1 ||
        stream->info.samplerate > 384000)
        return fail("only mono and stereo files of a playable rate are streamed");
    std::string riffError;
    // Taken after the file has proved playable, so a bad file never uses up a sample handle.
    MssSample* sample = NewSample(*driver);
    if (!sample)
        return fail(AIL_last_error());
    sample->mode = Mode::kStream;
    SetupSources(*sample);
    sample->stream = stream.get();
    stream->sample = sample;
    stream->buffers.resize(kStreamBuffers);
    alGenBuffers(kStreamBuffers, stream->buffers.data());
    // All buffers wait idle; none is filled until AIL_start_stream.
    stream->idle = stream->buffers;
    driver->streams.push_back(std::move(stream));
    return driver->streams.back().get();
}

void AIL_set_stream_loop_count(HSTREAM stream, int32_t count)
{
    REQUIRE_STREAM(stream);
    // Read at each end of a run, so unlike a sample's count it can change a stream already
    // playing.
    stream->loopCount = std::max(0, count);
}

void AIL_set_stream_user_data(HSTREAM stream, uint32_t index, intptr_t value)
{
    REQUIRE_STREAM(stream);
    if (index < 8)
        stream->userData[index] = value;
}

void AIL_start_stream(HSTREAM stream)
{
    REQUIRE_STREAM(stream);
    // A start is from the beginning, also for a stream that is playing or paused.
    RewindStream(*stream);
    // Set before the refill, which returns at once for a stream not started.
    stream->started = true;
    stream->paused = false;
    stream->status = SMP_PLAYING;
    ApplyGains(*stream->sample);
    RefillStream(*stream);
}

void AIL_pause_stream(HSTREAM stream, int32_t onOff)
{
    REQUIRE_STREAM(stream);
    if (!stream->started)
        return;
    ALuint source = stream->sample->sources[0];
    if (onOff && !stream->paused) {
        alSourcePause(source);
        // While this is set, service passes leave the stream alone, so they do not start the
        // source again.
        stream->paused = true;
        stream->status = SMP_STOPPED;
    } else if (!onOff && stream->paused) {
        // Cleared first, or the refill below would do nothing.
        stream->paused = false;
        stream->status = SMP_PLAYING;
        alSourcePlay(source);
        RefillStream(*stream);
    }
}

void AIL_close_stream(HSTREAM stream)
{
    REQUIRE_STREAM(stream);
    // The stream's sample dies with it, so a handle from AIL_stream_sample_handle is refused from
    // now on.
    DestroyStream(*g_driver, stream);
}

uint32_t AIL_stream_status(HSTREAM stream)
{
    REQUIRE_STREAM(stream, SMP_FREE);
    return stream->status;
}

HSAMPLE AIL_stream_sample_handle(HSTREAM stream)
{
    REQUIRE_STREAM(stream, nullptr);
    // Lent, not given: the handle accepts volume, pan and ramps, but releasing it is refused.
    return stream->sample;
}

// Files and memory -------------------------------------------------------------

void AIL_set_file_callbacks(AIL_file_open_callback open, AIL_file_close_callback close,
                            AIL_file_seek_callback seek, AIL_file_read_callback read)
{
    Lock lock(Mutex());
    // The four work as a set, so a single null brings back all the stdio defaults.
    if (!open || !close || !seek || !read)
        g_files = FileCallbacks{};
    else
        g_files = FileCallbacks{open, close, seek, read};
}

AILMEMALLOCCB AIL_mem_use_malloc(AILMEMALLOCCB allocate)
{
    Lock lock(Mutex());
    AILMEMALLOCCB previous = g_allocate;
    // Null restores malloc. The change affects blocks read from now on.
    g_allocate = allocate ? allocate : DefaultAllocate;
    return previous;
}

AILMEMFREECB AIL_mem_use_free(AILMEMFREECB release)
{
    Lock lock(Mutex());
    AILMEMFREECB previous = g_free;
    g_free = release ? release : DefaultFree;
    return previous;
}

int32_t AIL_file_size(const char* name)
{
    const FileCallbacks files = CurrentFiles();
    uintptr_t handle = 0;
    if (!OpenWith(files, name, &handle)) {
        SetError("the file \"%s\" does not open", name ? name : "");
        return -1;
    }
    int32_t length = files.seek(handle, 0, AIL_FILE_SEEK_END);
    files.close(handle);
    return length < 0 ? -1 : length;
}

// The handle belongs to this call alone, so the seeks, the allocation and the
// read run without the layer's lock: a slow or cold read through the client's
// callbacks (the asset loader's thread) would otherwise hold up every other
// call and the service pass for its whole length.
void* AIL_file_read(const char* name, void* destination)
{
    if (destination != AIL_FILE_READ_WITH_SIZE) {
        SetError("files are read into blocks of the layer only");
        return nullptr;
    }
    const FileCallbacks files = CurrentFiles();
    uintptr_t handle = 0;
    if (!OpenWith(files, name, &handle)) {
        SetError("the file \"%s\" does not open", name ? name : "");
        return nullptr;
    }
    AILMEMALLOCCB allocate;
    AILMEMFREECB release;
    {
        // Taken together, so the block is later released by the function that was current when it
        // was allocated.
        Lock lock(Mutex());
        allocate = g_allocate;
        release = g_free;
    }
    int32_t length = files.seek(handle, 0, AIL_FILE_SEEK_END);
    // An empty file is valid: it skips the second seek and the read and yields a block with a
    // count of 0.
    if (length < 0 || (length > 0 && files.seek(handle, 0, AIL_FILE_SEEK_BEGIN) != 0)) {
        files.close(handle);
        SetError("the file \"%s\" cannot seek", name);
        return nullptr;
    }
    // A file of 100 bytes takes a block of 104: the count in bytes 0 to 3, the data from byte 4.
    // The sum is unsigned, so the largest 32-bit length does not overflow.
    auto* block = static_cast<uint8_t*>(allocate(uint32_t(length) + 4));
    if (!block) {
        files.close(handle);
        SetError("no memory for the %d bytes of \"%s\"", length, name);
        return nullptr;
    }
    if (length > 0 && files.read(handle, block + 4, uint32_t(length)) != uint32_t(length)) {
        files.close(handle);
        // The block is not in the table yet, so it is released directly.
        release(block);
        SetError("the file \"%s\" could not be read", name);
        return nullptr;
    }
    files.close(handle);
    const uint32_t size = uint32_t(length);
    std::memcpy(block, &size, 4);
    Image image;
    image.block = block;
    image.size = size;
    image.release = release;
    Lock lock(Mutex());
    // From here AIL_set_sample_file accepts the address after the count, and AIL_mem_free_lock the
    // block itself.
    Images()[block + 4] = image;
    return block;
}

void AIL_mem_free_lock(void* block)
{
    if (!block)
        return;
    Lock lock(Mutex());
    auto& images = Images();
    auto it = images.find(static_cast<const uint8_t*>(block) + 4);
    if (it == images.end() || it->second.block != block)
        return;  // not ours: leaving it is safer than freeing it
    if (it->second.returned)
        return;
    if (it->second.pins > 0) {
        // The client is done with the block, but a decode is still reading it; AIL_set_sample_file
        // releases it when the last pin goes.
        it->second.returned = true;  // freed by the last decode reading it
        return;
    }
    // Copied out first, since erasing the entry destroys the record.
    AILMEMFREECB release = it->second.release;
    images.erase(it);  // the decoded buffers live on with the samples playing them
    release(block);
}

namespace mvcompat::mss {

void UseLoopbackDevice(bool on)
{
    Lock lock(Mutex());
    // Read when a driver opens; one already open keeps its device.
    g_loopback = on;
}

bool RenderLoopback(float* out, int frames)
{
    Lock lock(Mutex());
    if (!g_driver || !g_driver->device->IsLoopback() || frames < 0 || (frames > 0 && !out))
        return false;
    const int rate = g_driver->device->Rate();
    // The time passed is that of the frames rendered by the previous call: 480 frames at 48 kHz
    // are 10 ms. The pass comes before the rendering, so refilled streams and new gains are heard
    // in this block.
    ServicePass(*g_driver, float(double(g_driver->framesSincePass) * 1000.0 / rate));
    g_driver->framesSincePass = 0;
    mvcompat::ServicePlayback(*g_driver->device, frames);
    // Zero frames make a service pass without rendering, and the next pass then counts no time.
    if (frames > 0) {
        alcRenderSamplesSOFT(g_driver->device->Handle(), out, frames);
        g_driver->framesSincePass = frames;
    }
    return true;
}

void FailNextSampleHandle()
{
    Lock lock(Mutex());
    g_failNextSample = true;
}

void FailNextDriverOpen()
{
    Lock lock(Mutex());
    g_failNextDriver = true;
}

void HideRampFilter(bool hidden)
{
    g_hideRampFilter.store(hidden);
}

size_t LiveImageCount()
{
    Lock lock(Mutex());
    size_t count = 0;
    // A returned image waiting for its last decode counts as already freed.
    for (const auto& entry : Images())
        count += entry.second.returned ? 0 : 1;
    return count;
}

void SetDecodeHook(void (*hook)())
{
    Lock lock(Mutex());
    // Null removes the hook. A call that has already copied the old one still runs it.
    g_decodeHook = hook;
}

}  // namespace mvcompat::mss
