// A movie frame through the movie layer against the plain way, in one run:
// - the layer's frame as the movie widget runs it (the wait query, decoding,
//   the copy into the locked 32-bit dynamic texture of the software device,
//   advancing) over a 640 x 360 FFV1 movie;
// - FFmpeg's own reading, decoding and conversion of the same frames into a
//   plain buffer of the same size.
// The ratio is the layer's cost over the libraries' own.
#include "../lumarc/effects_bench_device.h"

#include "compat/bink/bink.h"
#include "tools/moviegen/moviewriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Both benchmarks loop over the same 30 frames, so a run longer than that passes the end of the
// movie and each loop has to reopen it on the way.
constexpr int kWidth = 640, kHeight = 360, kFrames = 30;

// Bands of colour sliding one way while a soft gradient slides the other.
uint32_t Pixel(int frame, int x, int y)
{
    // Bands are 40 pixels wide and move 8 pixels left a frame: at x = 32 the band is 0 in frame 0
    // and (32 + 8) / 40 = 1 in frame 1, which takes red from 40 to 70. Red peaks at 40 + 5 * 30 =
    // 190 and blue falls from 200 to 51 at x = 639, so no channel spills into its neighbour in the
    // packed value.
    const uint32_t band = uint32_t((x + frame * 8) / 40 % 6);
    const uint32_t r = 40 + band * 30, g = uint32_t((y + frame * 3) % 256), b = uint32_t(200 - x * 150 / kWidth);
    return r << 16 | g << 8 | b;
}

const std::string& MoviePath()
{
    // The movie is written on the first call only; later calls return the same path. The process
    // id in the name keeps two runs at once from sharing a file.
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("mv_bink_frame_bench_" + std::to_string(getpid()) + ".mkv"))
                                  .string();
        mvmovie::MovieDescription d;
        d.width = kWidth;
        d.height = kHeight;
        d.frames = kFrames;
        d.rate = 30;
        d.pixel = &Pixel;
        std::string error;
        // A failed write is printed and the path is returned all the same, so a caller has to
        // check its own open.
        if (!mvmovie::WriteMovie(p, d, error))
            std::fprintf(stderr, "movie not written: %s\n", error.c_str());
        std::atexit([] { std::filesystem::remove(MoviePath()); });
        return p;
    }();
    return path;
}

void BM_LayerFrame(benchmark::State& state)
{
    mvbench::SmallDevice device;
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device.dev->CreateTexture(kWidth, kHeight, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                         &texture, nullptr))) {
        state.SkipWithError("no texture");
        return;
    }
    HBINK bink = BinkOpen(MoviePath().c_str(), 0);
    if (!bink) {
        texture->Release();
        state.SkipWithError(BinkGetError());
        return;
    }
    for (auto _ : state) {
        // The test comes before the decode, so the movie is reopened as soon as the layer reports
        // the last frame number. The timer is paused to keep the opening out of the frame time.
        if (bink->FrameNum == bink->Frames) {
            state.PauseTiming();
            BinkClose(bink);
            bink = BinkOpen(MoviePath().c_str(), 0);
            state.ResumeTiming();
        }
        // The answer is kept from being optimised away but not acted on: the frame is decoded at
        // once, so the loop is not held to the movie's 30 frames a second.
        benchmark::DoNotOptimize(BinkWait(bink));
        BinkDoFrame(bink);
        D3DLOCKED_RECT locked = {};
        texture->LockRect(0, &locked, nullptr, 0);
        // The copy has to fall between lock and unlock, and it takes the texture's own pitch
        // because a row may be longer than 640 * 4 = 2560 bytes.
        BinkCopyToBuffer(bink, locked.pBits, locked.Pitch, kHeight, 0, 0, BINKSURFACE32 | BINKNOSKIP);
        texture->UnlockRect(0);
        BinkNextFrame(bink);
        benchmark::ClobberMemory();
    }
    BinkClose(bink);
    texture->Release();
}
BENCHMARK(BM_LayerFrame);

// FFmpeg's reader and decoder for one pass over the movie. Close leaves both pointers null, which
// lets the same object be opened again at the end of the file.
struct Plain {
    AVFormatContext* input = nullptr;
    AVCodecContext* decoder = nullptr;
    int stream = -1;
    bool Open()
    {
        if (avformat_open_input(&input, MoviePath().c_str(), nullptr, nullptr) < 0)
            return false;
        stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(input->streams[stream]->codecpar->codec_id);
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar);
        // Must be set before the codec is opened. One thread keeps the decoding on the calling
        // thread, without the delay of frame threading.
        decoder->thread_count = 1;
        return avcodec_open2(decoder, codec, nullptr) >= 0;
    }
    void Close()
    {
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
    }
};

void BM_PlainFrame(benchmark::State& state)
{
    std::vector<uint32_t> surface(size_t(kWidth) * kHeight);
    Plain plain;
    if (!plain.Open()) {
        state.SkipWithError("the movie did not open");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    for (auto _ : state) {
        bool got = false;
        // One iteration reads until a frame comes out. Packets of other streams, or ones that give
        // no frame, are dropped; a failed read is taken as the end of the movie, which is then
        // reopened off the clock.
        while (!got) {
            if (av_read_frame(plain.input, packet) < 0) {
                state.PauseTiming();
                plain.Close();
                plain.Open();
                state.ResumeTiming();
                continue;
            }
            if (packet->stream_index == plain.stream && avcodec_send_packet(plain.decoder, packet) >= 0)
                got = avcodec_receive_frame(plain.decoder, frame) == 0;
            // The packet is reused, so its data is released before the next read.
            av_packet_unref(packet);
        }
        // The context is made on the first frame and handed back unchanged while size and format
        // stay the same. Source and target sizes match, so only the pixel format is converted;
        // BGRA bytes are the little-endian layout of the texture's X8R8G8B8.
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                   frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(surface.data()), nullptr, nullptr, nullptr};
        const int strides[4] = {kWidth * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    plain.Close();
}
BENCHMARK(BM_PlainFrame);

}  // namespace
