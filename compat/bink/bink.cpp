/*
 * Plays Bink and Matroska movies, with FFmpeg for the picture and OpenAL for the sound. BinkOpen
 * reads the file once to count its video packets and opens it again to play from; the caller then
 * loops over BinkWait, BinkDoFrame, BinkCopyToBuffer and BinkNextFrame, while BinkMovie holds the
 * picture between calls. A Sound opens the file once more on its own thread, so picture and sound
 * share no FFmpeg state. The sound system choice and this layer's own device are process-wide and
 * guarded by SoundMutex, and the error text is kept per thread.
 */
#include "compat/bink/bink.h"

#include "compat/dsound/sounddevice.h"
#include "compat/mss/mss.h"
#include "compat/win32/clock.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Demuxers, protocols and decoders a movie may use: nothing a file names can
// pull in another file, another protocol or another codec.
const char kFormats[] = "bink,matroska";
const char kProtocols[] = "file";
const char kCodecs[] = "binkvideo,binkaudio_rdft,binkaudio_dct,ffv1,pcm_s16le";
// 4194304 packets, about 38 hours at 30 frames a second; the counting loop in BinkOpen gives up
// beyond it.
constexpr uint32_t kMaxFrames = 1u << 22;
constexpr int kLoopbackRate = 48000;
constexpr int kSoundBuffers = 8;
// At 48000 Hz a chunk of 2048 frames lasts about 43 ms, so eight of them let the sound thread fall
// roughly 340 ms behind before the source runs dry.
constexpr int kSoundChunkFrames = 2048;

// A success does not clear the text, so it only means something right after a call that reported
// failure.
thread_local std::string t_error;

// Declared apart from its body to carry the format attribute, which lets the compiler check the
// arguments against the format.
void SetError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetError(const char* format, ...)
{
    // vsnprintf cuts the text at 511 characters, so a very long file name shortens the reason
    // instead of overrunning the array.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    t_error = text;
}

std::string AvText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Guards g_soundSelected, g_soundObject, g_loopback and g_ownDevice.
std::mutex& SoundMutex()
{
    static std::mutex m;
    return m;
}
bool g_soundSelected = false;
IDirectSound* g_soundObject = nullptr;
bool g_loopback = false;
// Weak, so movies playing together share one device, which goes away with its last holder; the
// next movie then opens a new one.
std::weak_ptr<mvcompat::SoundDevice> g_ownDevice;
// Raised before a thread is made and lowered as the thread's last act, so once Close has joined it
// the thread is no longer counted.
std::atomic<int> g_liveThreads{0};

bool IsVideoCodec(AVCodecID id)
{
    return id == AV_CODEC_ID_BINKVIDEO || id == AV_CODEC_ID_FFV1;
}

bool IsAudioCodec(AVCodecID id)
{
    return id == AV_CODEC_ID_BINKAUDIO_RDFT || id == AV_CODEC_ID_BINKAUDIO_DCT || id == AV_CODEC_ID_PCM_S16LE;
}

void QuietLibraries()
{
    static std::once_flag once;
    // Reasons go to BinkGetError; the libraries' own lines would only repeat
    // them on the terminal (a damaged file can give one per packet).
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The FFmpeg free functions take the address of a pointer and null it; here and in the deleters
// below that is only the deleter's own copy.
struct InputCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
struct DecoderCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using Decoder = std::unique_ptr<AVCodecContext, DecoderCloser>;
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// The file with the whitelists set before anything is probed.
Input OpenInput(const char* path, std::string& error)
{
    AVFormatContext* f = avformat_alloc_context();
    if (!f) {
        error = "out of memory";
        return nullptr;
    }
    // The context owns these strings and frees them itself, so they must come from FFmpeg's
    // allocator.
    f->format_whitelist = av_strdup(kFormats);
    f->codec_whitelist = av_strdup(kCodecs);
    f->protocol_whitelist = av_strdup(kProtocols);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    const int r = avformat_open_input(&f, path, nullptr, &options);
    av_dict_free(&options);
    if (r < 0) {
        error = AvText(r);
        return nullptr;  // avformat_open_input freed the context
    }
    return Input(f);
}

Decoder OpenDecoder(const AVStream* stream, std::string& error)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    // An unknown codec and a failed allocation both leave d null and share the one error below.
    Decoder d(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!d) {
        error = "no decoder for the movie's codec";
        return nullptr;
    }
    int r = avcodec_parameters_to_context(d.get(), stream->codecpar);
    if (r >= 0) {
        d->thread_count = 1;
        // Caps a picture at 4096 * 4096 = 16777216 pixels, also when the stream changes its size
        // after the open. It bounds the area, not each side, so BinkCopyToBuffer still checks the
        // sides.
        d->max_pixels = int64_t(kBinkMaxDimension) * kBinkMaxDimension;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "codec_whitelist", kCodecs, 0);
        r = avcodec_open2(d.get(), codec, &options);
        av_dict_free(&options);
    }
    if (r < 0) {
        error = "the decoder refused the stream: " + AvText(r);
        return nullptr;
    }
    return d;
}

// The movie's sound: its own reading of the file on its own thread, queued
// into one OpenAL source in a context of its own.
class Sound {
public:
    ~Sound() { Close(); }

    // On false the caller drops the Sound, and its destructor releases whatever had been made by
    // then. On true the thread is running and uses this object until Close joins it, so the object
    // must not move.
    bool Start(const std::string& path, int stream, std::shared_ptr<mvcompat::SoundDevice> device)
    {
        m_device = std::move(device);
        const int attributes[] = {ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
        m_context = m_device->CreateContext(attributes);
        if (!m_context)
            return false;
        {
            mvcompat::ContextScope scope(m_context);
            alGenSources(1, &m_source);
            alGenBuffers(kSoundBuffers, m_buffers);
            // Relative to the listener and without rolloff, the sound is not weakened by any
            // listener position; direct channels send stereo straight to the outputs.
            alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
            alSourcei(m_source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
            alSourcef(m_source, AL_ROLLOFF_FACTOR, 0.0f);
            if (alGetError() != AL_NO_ERROR)
                return false;
        }
        m_path = path;
        m_stream = stream;
        // Counted here rather than in the thread, so the count is right as soon as Start returns.
        g_liveThreads.fetch_add(1);
        m_thread = std::thread([this] {
            Run();
            g_liveThreads.fetch_sub(1);
        });
        return true;
    }

    void SetGain(float gain)
    {
        if (!m_context)
            return;
        // AL calls act on the current context, and the sound thread works in the same one, so each
        // use takes its own scope.
        mvcompat::ContextScope scope(m_context);
        alSourcef(m_source, AL_GAIN, gain);
    }

    // Sample frames handed to OpenAL, a stereo pair counting as one; some of them may not have
    // been heard yet.
    uint64_t Queued() const { return m_queued.load(); }

    // The order matters: stop the thread, then delete the AL objects it uses, then the context,
    // then let go of the device. A second call finds nothing joinable and no context, so it does
    // no harm.
    void Close()
    {
        {
            // Set under the mutex so that the waiting thread cannot test m_stop, miss the change
            // and then sleep through the notify.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        if (m_context) {
            {
                mvcompat::ContextScope scope(m_context);
                alSourceStop(m_source);
                // A buffer still attached to a source cannot be deleted, so the queue is detached
                // first.
                alSourcei(m_source, AL_BUFFER, 0);
                alDeleteSources(1, &m_source);
                alDeleteBuffers(kSoundBuffers, m_buffers);
            }
            alcDestroyContext(m_context);
            m_context = nullptr;
        }
        m_device.reset();
    }

private:
    // Decodes into 16-bit samples of the stream's rate, mono or stereo.
    void Run()
    {
        // Reasons stay in this local string: t_error belongs to each thread, so the caller would
        // not see them. A failure here just leaves the movie silent.
        std::string error;
        Input input = OpenInput(m_path.c_str(), error);
        if (!input || m_stream >= int(input->nb_streams))
            return;
        const AVStream* stream = input->streams[m_stream];
        Decoder decoder = OpenDecoder(stream, error);
        if (!decoder || decoder->sample_rate < 8000 || decoder->sample_rate > 192000 ||
            decoder->ch_layout.nb_channels < 1)
            return;
        // Anything above two channels is mixed down to stereo by the resampler; the sample rate is
        // left as it is.
        const int channels = std::min(decoder->ch_layout.nb_channels, 2);
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, channels);
        SwrContext* swr = nullptr;
        if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, decoder->sample_rate, &decoder->ch_layout,
                                decoder->sample_fmt, decoder->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr) < 0) {
            swr_free(&swr);
            return;
        }
        Packet packet(av_packet_alloc());
        Frame frame(av_frame_alloc());
        std::vector<int16_t> chunk;
        // Buffers not queued on the source. Each one is either here or in the queue, so a full
        // list means that everything has been played.
        std::vector<ALuint> free(m_buffers, m_buffers + kSoundBuffers);
        bool end = false;
        bool flushed = false;
        const ALenum format = channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
        while (!Stopping()) {
            {
                // Takes back the buffers the source has finished with; they must be unqueued
                // before they can be filled again.
                mvcompat::ContextScope scope(m_context);
                ALint processed = 0;
                alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
                for (; processed > 0; --processed) {
                    ALuint b = 0;
                    alSourceUnqueueBuffers(m_source, 1, &b);
                    free.push_back(b);
                }
            }
            // Nothing to fill or nothing left to decode: sleep up to 5 ms, or until Close wakes
            // the thread, then look at the queue again.
            if (free.empty() || end) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_stop; });
                if (end && free.size() == size_t(kSoundBuffers))
                    break;  // played out
                continue;
            }
            // One chunk: decoded frames until it is long enough or the file ends.
            chunk.clear();
            // Counted in samples, so stereo needs 2048 * 2 = 4096. Decoded frames are added whole
            // and the chunk may end up longer.
            while (chunk.size() < size_t(kSoundChunkFrames * channels) && !end) {
                int r = avcodec_receive_frame(decoder.get(), frame.get());
                if (r == 0) {
                    // An upper bound on the output. The chunk grows by that much and is then cut
                    // to what came: with 1000 stereo samples present, room for 1200 frames makes
                    // 3400, and 1152 converted frames leave 3304.
                    const int room = swr_get_out_samples(swr, frame->nb_samples);
                    if (room <= 0)
                        continue;
                    const size_t at = chunk.size();
                    chunk.resize(at + size_t(room) * channels);
                    uint8_t* out = reinterpret_cast<uint8_t*>(chunk.data() + at);
                    const int got = swr_convert(swr, &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                                frame->nb_samples);
                    chunk.resize(at + size_t(std::max(got, 0)) * channels);
                    continue;
                }
                // EAGAIN means the decoder wants another packet. Any other error, or EAGAIN after
                // the flush, ends the sound.
                if (r != AVERROR(EAGAIN) || flushed) {
                    end = true;
                    break;
                }
                r = av_read_frame(input.get(), packet.get());
                if (r < 0) {
                    // A null packet starts draining: the decoder gives out the frames it still
                    // holds and then reports the end.
                    avcodec_send_packet(decoder.get(), nullptr);
                    flushed = true;
                    continue;
                }
                if (packet->stream_index == m_stream)
                    avcodec_send_packet(decoder.get(), packet.get());  // a damaged packet is skipped
                av_packet_unref(packet.get());
            }
            // Happens when the file ended exactly at a chunk's edge; the outer loop then waits for
            // the queue to play out.
            if (chunk.empty())
                continue;
            const ALuint b = free.back();
            free.pop_back();
            mvcompat::ContextScope scope(m_context);
            alBufferData(b, format, chunk.data(), ALsizei(chunk.size() * sizeof(int16_t)), decoder->sample_rate);
            alSourceQueueBuffers(m_source, 1, &b);
            m_queued.fetch_add(chunk.size() / size_t(channels));
            ALint state = 0;
            alGetSourcei(m_source, AL_SOURCE_STATE, &state);
            // Covers the first chunk and also a source that stopped by itself because its queue
            // ran dry.
            if (state != AL_PLAYING)
                alSourcePlay(m_source);
        }
        swr_free(&swr);
    }

    bool Stopping()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stop;
    }

    std::shared_ptr<mvcompat::SoundDevice> m_device;
    ALCcontext* m_context = nullptr;
    ALuint m_source = 0;
    ALuint m_buffers[kSoundBuffers] = {};
    std::string m_path;
    int m_stream = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<uint64_t> m_queued{0};
};

// The device the movie's sound plays on: the selected DirectSound object's,
// the sound system layer's open driver's, or this layer's own.
std::shared_ptr<mvcompat::SoundDevice> SoundDeviceForMovie()
{
    std::lock_guard<std::mutex> lock(SoundMutex());
    // Without a successful BinkSetSoundSystem a movie gets no device and plays silently.
    if (!g_soundSelected)
        return nullptr;
    IDirectSound* object = g_soundObject;
    // A null object means the shared one, which is asked for at each open because it can change
    // between movies.
    if (!object) {
        void* shared = nullptr;
        AIL_get_DirectSound_info(nullptr, &shared, nullptr);
        object = static_cast<IDirectSound*>(shared);
    }
    if (object) {
        if (auto device = mvcompat::DirectSoundDevice(object))
            return device;
    }
    if (auto device = g_ownDevice.lock())
        return device;
    std::string error;
    // g_loopback is read only here, so an own device that is already open keeps its kind.
    auto device = mvcompat::SoundDevice::Open(kLoopbackRate, g_loopback, error);
    g_ownDevice = device;
    return device;
}

}  // namespace

// Everything one open movie owns. The BINK handed to callers lies inside it and its Impl points
// back here, so the handle lives exactly as long as this object.
struct BinkMovie {
    Input input;
    Decoder decoder;
    int stream = -1;
    Packet packet{av_packet_alloc()};
    Frame picture{av_frame_alloc()};
    // Decoding goes here first, because avcodec_receive_frame empties its target even when no
    // picture comes; picture then keeps the last good one.
    Frame scratch{av_frame_alloc()};
    bool hasPicture = false;
    bool flushed = false;
    SwsContext* sws = nullptr;
    // Whole converted picture for clipped copies, kept between calls to save allocating it each
    // time.
    std::vector<uint8_t> converted;
    uint32_t openedAt = 0;
    uint32_t lastCopyFlags = 0;
    std::unique_ptr<Sound> sound;
    BINK bink{};

    ~BinkMovie()
    {
        sound.reset();
        sws_freeContext(sws);
    }
};

// Passes the value through as the object pointer; its address is what BinkSetSoundSystem
// recognises.
void* BinkOpenDirectSound(uintptr_t param)
{
    return reinterpret_cast<void*>(param);
}

// Takes effect for movies opened afterwards; those already playing keep their device. Any opener
// but BinkOpenDirectSound returns 0 and also cancels an earlier selection.
int32_t BinkSetSoundSystem(BINKSNDSYSOPEN open, uintptr_t param)
{
    std::lock_guard<std::mutex> lock(SoundMutex());
    if (open != &BinkOpenDirectSound) {
        g_soundSelected = false;
        SetError("only the DirectSound sound system is known");
        return 0;
    }
    g_soundSelected = true;
    g_soundObject = static_cast<IDirectSound*>(open(param));
    return 1;
}

// Every failure before the end returns null and the owners free what was opened. Trouble with the
// sound is not a failure: the movie is then returned without a Sound.
HBINK BinkOpen(const char* name, uint32_t flags)
{
    QuietLibraries();
    if (!name || !*name) {
        SetError("no file name");
        return nullptr;
    }
    if (flags != 0) {
        SetError("open flags 0x%08X are not known", flags);
        return nullptr;
    }
    std::string error;
    // The first reading counts the video packets: the frame count.
    Input counting = OpenInput(name, error);
    if (!counting) {
        SetError("%s: %s", name, error.c_str());
        return nullptr;
    }
    const int stream = av_find_best_stream(counting.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        SetError("%s: no video stream", name);
        return nullptr;
    }
    const AVCodecParameters* par = counting->streams[stream]->codecpar;
    if (!IsVideoCodec(par->codec_id)) {
        SetError("%s: the video codec is not one a movie may use", name);
        return nullptr;
    }
    // The signed values are tested for zero and below first, so the casts to unsigned cannot turn
    // a negative size into a huge one.
    if (par->width <= 0 || par->height <= 0 || uint32_t(par->width) > kBinkMaxDimension ||
        uint32_t(par->height) > kBinkMaxDimension) {
        SetError("%s: a movie of %d x %d is outside 1..%u on a side", name, par->width, par->height,
                 kBinkMaxDimension);
        return nullptr;
    }
    const uint32_t width = uint32_t(par->width), height = uint32_t(par->height);
    uint32_t frames = 0;
    {
        Packet p(av_packet_alloc());
        // Reads the whole file without decoding, so opening takes longer for larger files. Sound
        // packets are read past but not counted.
        while (av_read_frame(counting.get(), p.get()) >= 0) {
            frames += p->stream_index == stream ? 1 : 0;
            av_packet_unref(p.get());
            if (frames > kMaxFrames) {
                SetError("%s: more than %u frames", name, kMaxFrames);
                return nullptr;
            }
        }
    }
    counting.reset();

    auto movie = std::make_unique<BinkMovie>();
    movie->input = OpenInput(name, error);
    // The index comes from the first reading, so it is checked again in case the file was replaced
    // in between.
    if (!movie->input || stream >= int(movie->input->nb_streams)) {
        SetError("%s: %s", name, error.empty() ? "the file changed" : error.c_str());
        return nullptr;
    }
    AVStream* video = movie->input->streams[stream];
    movie->decoder = OpenDecoder(video, error);
    if (!movie->decoder || !movie->packet || !movie->picture || !movie->scratch) {
        SetError("%s: %s", name, error.c_str());
        return nullptr;
    }
    movie->stream = stream;
    // The frame period: the stream's rate, else its time base, else 30 a second.
    AVRational rate = video->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = video->r_frame_rate;
    // Keeps both parts positive, since BinkWait divides by FrameRate and NewestDueFrame by
    // FrameRateDiv.
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000.0 || av_q2d(rate) < 0.01)
        rate = AVRational{30, 1};
    BINK& b = movie->bink;
    b.Width = width;
    b.Height = height;
    b.Frames = frames;
    b.FrameNum = 0;
    b.FrameRate = uint32_t(rate.num);
    b.FrameRateDiv = uint32_t(rate.den);
    b.Impl = movie.get();
    // Start of the movie's clock: all due times are measured from here, so time the caller spends
    // before the first frame counts too.
    movie->openedAt = timeGetTime();

    const int audio = av_find_best_stream(movie->input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio >= 0 && IsAudioCodec(movie->input->streams[audio]->codecpar->codec_id)) {
        if (auto device = SoundDeviceForMovie()) {
            auto sound = std::make_unique<Sound>();
            if (sound->Start(name, audio, std::move(device)))
                movie->sound = std::move(sound);
        }
    }
    // Ownership passes to the caller, who gives it back through BinkClose.
    return &movie.release()->bink;
}

// The handle lies inside the deleted object and must not be used afterwards. Deleting joins the
// sound thread, so this can wait for it briefly.
void BinkClose(HBINK bink)
{
    if (bink)
        delete bink->Impl;
}

int32_t BinkWait(HBINK bink)
{
    if (!bink)
        return 0;
    // Milliseconds from the open until frame FrameNum. At 30000/1001, frame 30 is due at 30 * 1000
    // * 1001 / 30000 = 1001 ms; frame 0 is due at once. The 64-bit product keeps large frame
    // numbers from overflowing.
    const uint64_t due = uint64_t(bink->FrameNum) * 1000u * bink->FrameRateDiv / bink->FrameRate;
    // Unsigned subtraction stays right when the 32-bit millisecond clock wraps past zero.
    const uint32_t elapsed = timeGetTime() - bink->Impl->openedAt;
    return uint64_t(elapsed) < due ? 1 : 0;
}

namespace {

// The next picture of the video stream into m.picture: 0, or -1 with a
// reason (a damaged frame, whose slot keeps the last picture; the stream's end).
int32_t DecodePicture(BinkMovie& m)
{
    for (;;) {
        // Asks for a picture before feeding a packet, so pictures the decoder already holds come
        // out first and it has room when a packet is sent.
        int r = avcodec_receive_frame(m.decoder.get(), m.scratch.get());
        if (r == 0) {
            av_frame_unref(m.picture.get());
            av_frame_move_ref(m.picture.get(), m.scratch.get());
            m.hasPicture = true;
            return 0;
        }
        if (r != AVERROR(EAGAIN) || m.flushed) {
            SetError("no further picture: %s", AvText(r).c_str());
            return -1;
        }
        r = av_read_frame(m.input.get(), m.packet.get());
        if (r < 0) {
            avcodec_send_packet(m.decoder.get(), nullptr);
            m.flushed = true;
            continue;
        }
        // The sound's packets also arrive here; they are dropped because Sound reads the file for
        // itself.
        if (m.packet->stream_index != m.stream) {
            av_packet_unref(m.packet.get());
            continue;
        }
        r = avcodec_send_packet(m.decoder.get(), m.packet.get());
        av_packet_unref(m.packet.get());
        // Returns instead of trying the next packet, so a damaged frame uses up one call and later
        // pictures stay matched to FrameNum.
        if (r < 0 && r != AVERROR(EAGAIN)) {
            SetError("a frame did not decode: %s", AvText(r).c_str());
            return -1;
        }
    }
}

// The last frame already due on the clock, at most the movie's last.
uint32_t NewestDueFrame(const BINK& b)
{
    if (b.Frames == 0)
        return 0;
    const uint32_t elapsed = timeGetTime() - b.Impl->openedAt;
    // Rounds down: at 30/1, 500 ms after the open gives 500 * 30 / 1000 = frame 15.
    const uint64_t due = uint64_t(elapsed) * b.FrameRate / (uint64_t(1000) * b.FrameRateDiv);
    return uint32_t(std::min<uint64_t>(due, b.Frames - 1));
}

}  // namespace

int32_t BinkDoFrame(HBINK bink)
{
    if (!bink)
        return -1;
    // With FrameNum 12 and frame 15 due, the loop decodes 12, 13 and 14, and the return below
    // decodes 15 with FrameNum at 15. None can be jumped over, as later pictures may build on
    // earlier ones. A damaged frame does not stop the loop, but a failure after the file's end
    // does.
    BinkMovie& m = *bink->Impl;
    // Pictures already past due when a later one is due too are decoded
    // and dropped: drawn slower than its rate, the picture keeps to the
    // clock (and to the sound) and the movie ends on time.
    for (const uint32_t newest = NewestDueFrame(*bink); bink->FrameNum < newest; ++bink->FrameNum)
        if (DecodePicture(m) != 0 && m.flushed)
            break;
    return DecodePicture(m);
}

void BinkNextFrame(HBINK bink)
{
    if (bink && bink->FrameNum < bink->Frames)
        ++bink->FrameNum;
}

// Can be called again for the same picture, since it only reads what BinkDoFrame left. Picture
// size is not scaled to the surface; parts beyond the right and bottom edges are cut off.
int32_t BinkCopyToBuffer(HBINK bink, void* dest, int32_t pitch, uint32_t height, uint32_t x, uint32_t y,
                         uint32_t flags)
{
    if (!bink || !dest || pitch <= 0) {
        SetError("no surface");
        return -1;
    }
    if ((flags & BINKSURFACEMASK) != BINKSURFACE32) {
        SetError("surface type %u is not known", flags & BINKSURFACEMASK);
        return -1;
    }
    BinkMovie& m = *bink->Impl;
    m.lastCopyFlags = flags;
    if (!m.hasPicture) {
        SetError("no picture decoded yet");
        return -1;
    }
    const AVFrame* f = m.picture.get();
    const int w = f->width, h = f->height;
    // Pixels from x to the end of a row, with the pitch taken as the row's width: pitch 2560 is
    // 640 pixels, so x = 600 leaves 40. An x at or past the edge gives 0 rather than wrapping
    // around.
    const uint32_t columnsLeft = uint32_t(pitch) / 4u > x ? uint32_t(pitch) / 4u - x : 0u;
    const int columns = int(std::min<uint32_t>(uint32_t(w), columnsLeft));
    const int rows = int(std::min<uint32_t>(uint32_t(h), height > y ? height - y : 0u));
    // The decoded frame is measured again because its size can differ from the one seen at open:
    // 8192 x 1024 stays within max_pixels but is too wide.
    if (w <= 0 || h <= 0 || uint32_t(w) > kBinkMaxDimension || uint32_t(h) > kBinkMaxDimension || columns <= 0 ||
        rows <= 0) {
        SetError("nothing of the picture falls on the surface");
        return -1;
    }
    // Reuses the converter while size and format stay the same and replaces it otherwise, so the
    // returned pointer must be stored back. BGRA in memory is X8R8G8B8 read as a little-endian
    // 32-bit value.
    m.sws = sws_getCachedContext(m.sws, w, h, AVPixelFormat(f->format), w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                 nullptr, nullptr);
    if (!m.sws) {
        SetError("the picture's pixel format cannot be converted");
        return -1;
    }
    uint8_t* target = static_cast<uint8_t*>(dest) + size_t(y) * size_t(pitch) + size_t(x) * 4u;
    // Converts straight into the surface only when the whole picture fits, as the converter writes
    // full rows and would run past a clipped edge.
    if (columns == w && rows == h) {
        uint8_t* planes[4] = {target, nullptr, nullptr, nullptr};
        const int strides[4] = {pitch, 0, 0, 0};
        return sws_scale(m.sws, f->data, f->linesize, 0, h, planes, strides) == h ? 0 : -1;
    }
    // Clipped: the whole picture converted aside, then the part that fits.
    m.converted.resize(size_t(w) * size_t(h) * 4u);
    uint8_t* planes[4] = {m.converted.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {w * 4, 0, 0, 0};
    if (sws_scale(m.sws, f->data, f->linesize, 0, h, planes, strides) != h)
        return -1;
    for (int row = 0; row < rows; ++row)
        std::memcpy(target + size_t(row) * size_t(pitch), m.converted.data() + size_t(row) * size_t(w) * 4u,
                    size_t(columns) * 4u);
    return 0;
}

void BinkSetVolume(HBINK bink, uint32_t track, int32_t volume)
{
    if (!bink || track != 0 || !bink->Impl->sound)
        return;
    // 32768 becomes gain 1.0 and 16384 becomes 0.5; negative volumes are held at 0 and those above
    // 65536 at 2.0.
    bink->Impl->sound->SetGain(float(std::clamp<int32_t>(volume, 0, 65536)) / 32768.0f);
}

// The pointer stays good only until the same thread's next failure, which rewrites the string.
const char* BinkGetError()
{
    return t_error.c_str();
}

namespace mvcompat::bink {

void UseLoopbackDevice(bool on)
{
    std::lock_guard<std::mutex> lock(SoundMutex());
    g_loopback = on;
}

bool RenderLoopback(float* out, int frames)
{
    std::shared_ptr<SoundDevice> device;
    {
        std::lock_guard<std::mutex> lock(SoundMutex());
        // The shared pointer keeps the device open during the rendering, even if the last movie
        // closes meanwhile, and the mutex need not be held for that long.
        device = g_ownDevice.lock();
    }
    if (!device || !device->IsLoopback() || !out || frames <= 0)
        return false;
    alcRenderSamplesSOFT(device->Handle(), out, frames);
    return true;
}

uint64_t QueuedSoundFrames(const BINK* bink)
{
    return bink && bink->Impl->sound ? bink->Impl->sound->Queued() : 0;
}

uint32_t LastCopyFlags(const BINK* bink)
{
    return bink ? bink->Impl->lastCopyFlags : 0;
}

int LiveSoundThreads()
{
    return g_liveThreads.load();
}

}  // namespace mvcompat::bink
