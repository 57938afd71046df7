/*
 * Turns a movie description into a Matroska file through libavcodec and libavformat. WriteMovie
 * opens the encoders, copies their settings into the streams, opens the file, writes the header,
 * and then alternates one picture with the sound that reaches to that picture's end. Pictures and
 * sound both pass through Writer::Encode and share one packet and one frame, so the frame is
 * emptied before each refill. At the end a null frame drains each encoder, and only then does the
 * trailer go out.
 */
#include "tools/moviegen/moviewriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvmovie {

namespace {

std::string AvText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Owns the libav objects of one movie, so WriteMovie can return from a failing step without any
// cleanup of its own.
struct Writer {
    AVFormatContext* out = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    // The streams belong to the format context and are freed with it, so the destructor leaves
    // them alone.
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    // Either allocation can give null; WriteMovie checks both before the first use.
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool opened = false;

    // The file is closed before the format context is freed, because pb is a field of that
    // context. Members still null after an early failure are accepted by these free functions.
    ~Writer()
    {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (out && opened)
            avio_closep(&out->pb);
        avformat_free_context(out);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }

    // Sends one frame (null: the end) and writes what comes out.
    int Encode(AVCodecContext* c, AVStream* s, AVFrame* f)
    {
        int r = avcodec_send_frame(c, f);
        // One frame can yield no packet or several. EAGAIN means the encoder wants more input and
        // EOF that it is drained, so both end the loop as success.
        while (r >= 0) {
            r = avcodec_receive_packet(c, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return 0;
            if (r < 0)
                return r;
            // Writing the header may change the stream's time base. With Matroska's milliseconds,
            // picture 3 at ten frames a second goes from 3 to 300.
            av_packet_rescale_ts(packet, c->time_base, s->time_base);
            packet->stream_index = s->index;
            // This call takes over the packet's data and leaves the packet blank, ready for the
            // next receive.
            r = av_interleaved_write_frame(out, packet);
        }
        return r;
    }
};

}  // namespace

std::vector<int16_t> Tone(int rate, double hertz, double amplitude, double seconds)
{
    // Half a second at 48000 gives 24000 samples; a negative length gives none. The amplitude must
    // stay within 32767 for the rounded value to fit 16 bits.
    const size_t n = size_t(std::max(0.0, seconds * rate));
    std::vector<int16_t> samples(n);
    for (size_t i = 0; i < n; ++i)
        samples[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * hertz * double(i) / rate)));
    return samples;
}

bool WriteMovie(const std::string& path, const MovieDescription& movie, std::string& error)
{
    if (movie.width <= 0 || movie.height <= 0 || movie.frames <= 0 || movie.rate <= 0 || movie.rateDiv <= 0 ||
        !movie.pixel || movie.soundChannels < 1 || movie.soundChannels > 2) {
        error = "not a movie description";
        return false;
    }
    Writer w;
    int r = avformat_alloc_output_context2(&w.out, nullptr, "matroska", path.c_str());
    const AVCodec* ffv1 = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    if (r < 0 || !w.out || !ffv1 || !pcm || !w.packet || !w.frame) {
        error = "the Matroska muxer or the FFV1 and PCM encoders are missing";
        return false;
    }
    w.video = avcodec_alloc_context3(ffv1);
    w.video->width = movie.width;
    w.video->height = movie.height;
    // One native 32-bit word a pixel with the top byte unused, so the values of movie.pixel can be
    // stored as they are.
    w.video->pix_fmt = AV_PIX_FMT_0RGB32;
    // One tick lasts one picture, which lets the frame number serve as the timestamp below.
    w.video->time_base = AVRational{movie.rateDiv, movie.rate};
    w.video->framerate = AVRational{movie.rate, movie.rateDiv};
    w.video->thread_count = 1;
    // To be set before the encoder opens: such formats keep the codec's setup data in the file
    // header.
    if (w.out->oformat->flags & AVFMT_GLOBALHEADER)
        w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(w.video, ffv1, nullptr)) < 0) {
        error = "FFV1: " + AvText(r);
        return false;
    }
    w.videoStream = avformat_new_stream(w.out, nullptr);
    w.videoStream->time_base = w.video->time_base;
    w.videoStream->avg_frame_rate = w.video->framerate;
    // Copied after the encoder is open, since opening fills in the setup data.
    avcodec_parameters_from_context(w.videoStream->codecpar, w.video);

    const bool withSound = !movie.samples.empty();
    if (withSound) {
        w.audio = avcodec_alloc_context3(pcm);
        w.audio->sample_fmt = AV_SAMPLE_FMT_S16;
        w.audio->sample_rate = movie.soundRate;
        av_channel_layout_default(&w.audio->ch_layout, movie.soundChannels);
        w.audio->time_base = AVRational{1, movie.soundRate};
        if ((r = avcodec_open2(w.audio, pcm, nullptr)) < 0) {
            error = "PCM: " + AvText(r);
            return false;
        }
        w.audioStream = avformat_new_stream(w.out, nullptr);
        w.audioStream->time_base = w.audio->time_base;
        avcodec_parameters_from_context(w.audioStream->codecpar, w.audio);
    }
    // Opening truncates an existing file, so it waits until the encoders have accepted their
    // settings.
    if ((r = avio_open(&w.out->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
        error = path + ": " + AvText(r);
        return false;
    }
    w.opened = true;
    if ((r = avformat_write_header(w.out, nullptr)) < 0) {
        error = "header: " + AvText(r);
        return false;
    }
    const size_t channels = size_t(movie.soundChannels);
    // Counts whole sample frames: five stereo samples make two, and the odd one is not written.
    const size_t soundFrames = movie.samples.size() / channels;
    size_t soundAt = 0;
    for (int n = 0; n < movie.frames; ++n) {
        // Drops the last buffer and resets the fields, which the sound below also uses; hence
        // format and size are set anew for each picture.
        av_frame_unref(w.frame);
        w.frame->format = w.video->pix_fmt;
        w.frame->width = movie.width;
        w.frame->height = movie.height;
        if ((r = av_frame_get_buffer(w.frame, 0)) < 0) {
            error = "frame: " + AvText(r);
            return false;
        }
        for (int y = 0; y < movie.height; ++y) {
            // Rows are linesize bytes apart, which can be more than width * 4 because of
            // alignment.
            auto* row = reinterpret_cast<uint32_t*>(w.frame->data[0] + size_t(y) * size_t(w.frame->linesize[0]));
            for (int x = 0; x < movie.width; ++x)
                row[x] = movie.pixel(n, x, y) & 0x00FFFFFFu;
        }
        w.frame->pts = n;
        if ((r = w.Encode(w.video, w.videoStream, w.frame)) < 0) {
            error = "FFV1 frame: " + AvText(r);
            return false;
        }
        // The sound up to the end of this frame, in blocks of 1024.
        const size_t until = std::min(soundFrames, size_t(int64_t(n + 1) * movie.rateDiv * movie.soundRate / movie.rate));
        // At 10 pictures a second and 48000 Hz the first picture ends at sample 4800: four blocks
        // of 1024 and one of 704. Sound beyond the last picture is not written.
        while (withSound && soundAt < until) {
            const size_t count = std::min<size_t>(1024, until - soundAt);
            av_frame_unref(w.frame);
            w.frame->format = AV_SAMPLE_FMT_S16;
            w.frame->sample_rate = movie.soundRate;
            av_channel_layout_copy(&w.frame->ch_layout, &w.audio->ch_layout);
            w.frame->nb_samples = int(count);
            if ((r = av_frame_get_buffer(w.frame, 0)) < 0) {
                error = "sound frame: " + AvText(r);
                return false;
            }
            std::memcpy(w.frame->data[0], movie.samples.data() + soundAt * channels, count * channels * 2);
            w.frame->pts = int64_t(soundAt);
            if ((r = w.Encode(w.audio, w.audioStream, w.frame)) < 0) {
                error = "PCM frame: " + AvText(r);
                return false;
            }
            soundAt += count;
        }
    }
    // Packets still inside the encoders must be written before the trailer closes the file's
    // structure.
    if ((r = w.Encode(w.video, w.videoStream, nullptr)) < 0 ||
        (withSound && (r = w.Encode(w.audio, w.audioStream, nullptr)) < 0) || (r = av_write_trailer(w.out)) < 0) {
        error = "end: " + AvText(r);
        return false;
    }
    return true;
}

}  // namespace mvmovie
