// Texture sampling per quad: the filters chosen once per draw (a unit
// prepared for its layout and address modes, reading the texture's own memory
// where its format allows) against the general path on the float copy, in
// one run. Each case samples 64 x 64 quads walking a 256 x 256 texture.
// And the float copy of a 1024 x 768 image made a row of one format at a
// time (DecodeTexels) against the pixel-by-pixel way (DecodePixel).
#include "compat/d3d9/internal.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using mvd3d9::SamplerUnit;

// One sampling set-up. The same filter serves magnification and minification and the same address
// mode both axes, so `step` cannot change which in-level filter runs.
struct Case {
    const char* name;
    D3DFORMAT format;
    unsigned bytes;
    DWORD address, filter, mip;
    // At 2.6 the usual level of detail is log2(2.6), about 1.38, so the trilinear case blends
    // levels 1 and 2.
    float step; // texels of the base level between neighbouring pixels
};
const Case kCases[] = {
    {"PointClampArgb8", D3DFMT_A8R8G8B8, 4, D3DTADDRESS_CLAMP, D3DTEXF_POINT, D3DTEXF_NONE, 1},
    {"BilinearWrapArgb8", D3DFMT_A8R8G8B8, 4, D3DTADDRESS_WRAP, D3DTEXF_LINEAR, D3DTEXF_NONE, 0.7f},
    {"BilinearClampR32F", D3DFMT_R32F, 4, D3DTADDRESS_CLAMP, D3DTEXF_LINEAR, D3DTEXF_NONE, 1},
    {"BilinearClampA8", D3DFMT_A8, 1, D3DTADDRESS_CLAMP, D3DTEXF_LINEAR, D3DTEXF_NONE, 0.3f},
    {"BilinearClampRgba16F", D3DFMT_A16B16G16R16F, 8, D3DTADDRESS_CLAMP, D3DTEXF_LINEAR, D3DTEXF_NONE, 1},
    {"BilinearClampArgb10", D3DFMT_A2R10G10B10, 4, D3DTADDRESS_CLAMP, D3DTEXF_LINEAR, D3DTEXF_NONE, 1},
    {"TrilinearWrapArgb8", D3DFMT_A8R8G8B8, 4, D3DTADDRESS_WRAP, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 2.6f},
    {"BilinearWrapFloatCopy", D3DFMT_DXT1, 0, D3DTADDRESS_WRAP, D3DTEXF_LINEAR, D3DTEXF_NONE, 0.7f},
};

// A texture's levels (its own memory and the float copy) and a unit reading them.
struct Texture {
    // The unit holds raw pointers into these two vectors' buffers, so it must not outlive them,
    // and a copied Texture would still read the original's memory.
    std::vector<std::vector<uint8_t>> bits;
    std::vector<std::vector<float>> copy;
    SamplerUnit unit;

    // Both variants build the float copy first; the specialised one then redirects the levels to
    // the texture's own memory where it can and prepares the unit.
    Texture(const Case& c, bool specialised) {
        // The fixed seed gives the general and specialised runs identical texels.
        std::mt19937 rng(3);
        const bool floats = c.format == D3DFMT_R32F;
        unsigned side = 256;
        // Nine levels take 256 down to 1 by halving.
        unit.levels = c.mip == D3DTEXF_NONE ? 1 : 9;
        for (unsigned l = 0; l < unit.levels; ++l, side /= 2) {
            const unsigned pitch = mvd3d9::TexelPitch(c.format, side);
            // DXT1 stores rows of 4 x 4 blocks, so 256 texel rows need 64 block rows, and the
            // rounding up keeps one for sides below 4.
            bits.emplace_back(size_t(pitch) * (c.format == D3DFMT_DXT1 ? (side + 3) / 4 : side));
            for (size_t i = 0; i < bits.back().size(); i += floats ? 4 : 1) {
                if (floats) {
                    // Whole floats from 0 to 9.99, as random bytes could form NaNs or infinities.
                    const float v = float(rng() % 1000) / 100.0f;
                    std::memcpy(&bits.back()[i], &v, 4);
                } else if (c.format == D3DFMT_A16B16G16R16F) {
                    bits.back()[i] = uint8_t(rng());
                    // The odd byte is the half's high one; the mask clears the sign and two
                    // exponent bits, leaving an exponent field of at most 14 and so at most
                    // 0x3BFF, just under 1.
                    if (i % 2) bits.back()[i] &= 0x3B; // finite halves below 1
                } else {
                    bits.back()[i] = uint8_t(rng());
                }
            }
            // Growing the outer vector moves the inner ones without moving their heap buffers, so
            // pointers stored for earlier levels stay valid.
            copy.emplace_back(size_t(side) * side * 4);
            mvd3d9::DecodeTexels(c.format, bits.back().data(), pitch, side, side, copy.back().data());
            SamplerUnit::Level& lv = unit.level[l];
            lv.w = lv.h = int(side);
            lv.d = 1;
            lv.texels[0] = copy.back().data();
            lv.data = reinterpret_cast<const uint8_t*>(copy.back().data());
            // Four floats of 4 bytes a texel.
            lv.rowPitch = size_t(side) * 16;
        }
        unit.addressU = unit.addressV = c.address;
        unit.magFilter = unit.minFilter = c.filter;
        unit.mipFilter = c.mip;
        if (!specialised) return;
        // When this returns false the levels stay on the float copy, and the unit is still
        // prepared below.
        if (mvd3d9::InPlaceLayout(c.format, unit.layout)) {
            // The first loop has halved `side`, down to 0 after nine levels, so it starts again
            // here.
            side = 256;
            for (unsigned l = 0; l < unit.levels; ++l, side /= 2) {
                unit.level[l].texels[0] = nullptr;
                unit.level[l].data = bits[l].data();
                unit.level[l].rowPitch = mvd3d9::TexelPitch(c.format, side);
            }
        }
        // Comes last, once the levels, layout, filters and address modes hold their final values.
        mvd3d9::PrepareSampler(unit);
    }
};

void Sample(benchmark::State& state, const Case& c, bool specialised) {
    Texture tex(c, specialised);
    // Texels to normalised coordinates: a step of 1 becomes 1/256.
    const float step = c.step / 256.0f;
    float sink = 0;
    for (auto _ : state) {
        for (int qy = 0; qy < 64; ++qy)
            for (int qx = 0; qx < 64; ++qx) {
                float coord[4][4], out[4][4];
                for (int p = 0; p < 4; ++p) {
                    // Bit 0 of `p` picks the column and bit 1 the row, so pixels 0 to 3 run left
                    // to right, then down. The 64 quads span 128 pixels a side.
                    coord[p][0] = (float(qx * 2 + (p & 1)) + 0.5f) * step + 0.013f;
                    coord[p][1] = (float(qy * 2 + (p >> 1)) + 0.5f) * step + 0.021f;
                    coord[p][2] = 0;
                    coord[p][3] = 1;
                }
                mvd3d9::SampleQuad(&tex.unit, coord, out, 0, false);
                sink += out[0][0] + out[3][3];
            }
        // Keeps the sums, and so the sampling, from being optimised away.
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64 * 64 * 4);
}

// Times one whole-image decode per iteration; both ways read the same seeded bytes and fill the
// same tightly packed layout of four floats a pixel.
void Decode(benchmark::State& state, D3DFORMAT format, unsigned bytes, bool rows) {
    constexpr unsigned kW = 1024, kH = 768;
    std::mt19937 rng(5);
    std::vector<uint8_t> bits(size_t(kW) * kH * bytes);
    for (uint8_t& b : bits) b = uint8_t(rng());
    if (format == D3DFMT_A16B16G16R16F)
        for (size_t i = 1; i < bits.size(); i += 2) bits[i] &= 0x3B; // finite halves below 1
    std::vector<float> out(size_t(kW) * kH * 4);
    for (auto _ : state) {
        if (rows) {
            mvd3d9::DecodeTexels(format, bits.data(), kW * bytes, kW, kH, out.data());
        } else {
            for (unsigned y = 0; y < kH; ++y)
                for (unsigned x = 0; x < kW; ++x)
                    mvd3d9::DecodePixel(format, &bits[(size_t(y) * kW + x) * bytes], &out[(size_t(y) * kW + x) * 4]);
        }
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the decoded floats as read, so the stores must really happen in
        // every iteration.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

int Register() {
    struct Format {
        const char* name;
        D3DFORMAT format;
        unsigned bytes;
    };
    // Static because the lambdas below hold references to its elements and run long after this
    // function has returned.
    static const Format kDecoded[] = {{"A2R10G10B10", D3DFMT_A2R10G10B10, 4},
                                      {"A8R8G8B8", D3DFMT_A8R8G8B8, 4},
                                      {"R5G6B5", D3DFMT_R5G6B5, 2},
                                      {"A16B16G16R16F", D3DFMT_A16B16G16R16F, 8}};
    for (const Format& f : kDecoded) {
        benchmark::RegisterBenchmark((std::string("Decode/") + f.name + "/PerPixel").c_str(),
                                     [&f](benchmark::State& s) { Decode(s, f.format, f.bytes, false); });
        benchmark::RegisterBenchmark((std::string("Decode/") + f.name + "/Rows").c_str(),
                                     [&f](benchmark::State& s) { Decode(s, f.format, f.bytes, true); });
    }
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("Sampling/") + c.name + "/General").c_str(),
                                     [&c](benchmark::State& s) { Sample(s, c, false); });
        benchmark::RegisterBenchmark((std::string("Sampling/") + c.name + "/Specialised").c_str(),
                                     [&c](benchmark::State& s) { Sample(s, c, true); });
    }
    return 0;
}
// Its initialiser runs Register during static initialisation, so the cases are known before main
// starts the benchmarks; the value itself carries nothing.
const int kRegistered = Register();

} // namespace
