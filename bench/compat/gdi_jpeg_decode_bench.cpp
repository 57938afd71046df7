// JPEG decoding at load time: a 512x512 colour image (4:2:0, quality 90)
// through the image decoder, against the header-only decoder it replaced for
// JPEG (the plain way, still linked for the other formats). Figures are
// pixels per second.
#include "compat/gdi/image.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kSide = 512;

const std::vector<uint8_t>& Jpeg()
{
    static const std::vector<uint8_t> file = [] {
        // Smooth colour with some fine detail, as photographs and painted art have.
        std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
        uint32_t seed = 1;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int n = int(seed >> 16) & 15;
                uint8_t* p = &rgb[(size_t(y) * kSide + x) * 3];
                p[0] = uint8_t(x / 2 + n);
                p[1] = uint8_t(y / 2 + n);
                p[2] = uint8_t((x + y) / 4);
            }
        std::vector<uint8_t> out;
        stbi_write_jpg_to_func(
            [](void* context, void* data, int size) {
                auto* o = static_cast<std::vector<uint8_t>*>(context);
                o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
            },
            &out, kSide, kSide, 3, rgb.data(), 90);
        return out;
    }();
    return file;
}

void BM_DecodeImageJpeg(benchmark::State& state)
{
    const std::vector<uint8_t>& file = Jpeg();
    for (auto _ : state) {
        mvcompat::DecodedImage image;
        std::string error;
        if (!mvcompat::DecodeImage(file.data(), file.size(), &image, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image.rgba.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DecodeImageJpeg)->Unit(benchmark::kMicrosecond);

void BM_HeaderOnlyDecoderJpeg(benchmark::State& state)
{
    const std::vector<uint8_t>& file = Jpeg();
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
        if (!pixels)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_HeaderOnlyDecoderJpeg)->Unit(benchmark::kMicrosecond);

}  // namespace
