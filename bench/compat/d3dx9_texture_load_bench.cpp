// Texture loading at load time: a 512x512 32-bit DDS given its full mip
// chain, the same as DXT1 blocks (encoding), and DXT1 blocks decoded into
// A8R8G8B8 (conversion). Figures are texels of the top level per second.
#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9tex.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// A multiple of 4, so that DXT1's 4x4 blocks cover the image exactly.
constexpr unsigned kSide = 512;

// Lowest byte first, as DDS files store numbers: 0x1007 becomes 07 10 00 00.
void Put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
}

// Writes 128 bytes: the 4-byte magic and the 124-byte header that gives its own size first. The
// field order is fixed by the format, so adding or dropping one Put32 shifts all that follows.
std::string Header(uint32_t pfFlags, uint32_t fourcc) {
    std::string b;
    Put32(b, MAKEFOURCC('D', 'D', 'S', ' '));
    Put32(b, 124);
    Put32(b, 0x1007);
    Put32(b, kSide);
    Put32(b, kSide);
    // The mip count is among these zeros: the file holds the top level only, and further levels
    // have to be made by the loader.
    for (int i = 0; i < 3; ++i) Put32(b, 0);
    for (int i = 0; i < 11; ++i) Put32(b, 0);
    Put32(b, 32);
    Put32(b, pfFlags);
    Put32(b, fourcc);
    // Bit count, then the red, green, blue and alpha masks; they are zero when a fourcc names the
    // format instead.
    for (uint32_t v : {fourcc ? 0u : 32u, fourcc ? 0u : 0xFF0000u, fourcc ? 0u : 0xFF00u, fourcc ? 0u : 0xFFu,
                       fourcc ? 0u : 0xFF000000u})
        Put32(b, v);
    Put32(b, 0x1000);
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    return b;
}

// Smooth colour with some fine detail, as photographs and painted art have.
std::string Argb() {
    std::string b = Header(0x41, 0);
    uint32_t seed = 1;
    for (unsigned y = 0; y < kSide; ++y)
        for (unsigned x = 0; x < kSide; ++x) {
            // The fixed seed and unsigned wrap-around give the same image on every run.
            seed = seed * 1103515245u + 12345u;
            uint32_t n = (seed >> 16) & 15;
            // At x = 100, y = 40, n = 5 red is 55, green 25 and blue 35. The mask keeps a sum such
            // as 255 + 15 from spilling into the next channel.
            Put32(b, 0xFF000000u | ((x / 2 + n) & 255) << 16 | ((y / 2 + n) & 255) << 8 | ((x + y) / 4 & 255));
        }
    return b;
}

std::string Dxt1() {
    std::string b = Header(0x4, MAKEFOURCC('D', 'X', 'T', '1'));
    for (unsigned i = 0; i < (kSide / 4) * (kSide / 4); ++i) {
        // The block's two 565 colours, first one in the low half: block 0 has 0xF800 and 0x001F.
        // From i = 2048 the low half wraps to 0 and carries into the second colour, making it
        // 0x0020.
        Put32(b, 0x001FF800u + i);
        Put32(b, 0xE4E4E4E4u ^ i);
    }
    return b;
}

struct Device {
    Device() {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 8;
        pp.BackBufferHeight = 8;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev);
    }
    ~Device() {
        dev->Release();
        d3d->Release();
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
};

// The file is built by the caller before the loop, so only loading and releasing the texture are
// timed. Width and height of 0 take the size from the file.
void Load(benchmark::State& state, const std::string& file, D3DFORMAT format, UINT levels) {
    Device d;
    for (auto _ : state) {
        IDirect3DTexture9* t = nullptr;
        if (FAILED(D3DXCreateTextureFromFileInMemoryEx(d.dev, file.data(), UINT(file.size()), 0, 0, levels, 0, format,
                                                       D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                       nullptr, &t))) {
            state.SkipWithError("load failed");
            break;
        }
        t->Release();
    }
    // Counts 262144 texels a round even when mips are made, though a full chain holds about a
    // third more.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_ArgbWithFullMipChain(benchmark::State& state) { Load(state, Argb(), D3DFMT_FROM_FILE, D3DX_DEFAULT); }
void BM_ArgbEncodedAsDxt1WithMips(benchmark::State& state) { Load(state, Argb(), D3DFMT_DXT1, D3DX_DEFAULT); }
// One level only, so no mip filtering is mixed into the decoding time.
void BM_Dxt1DecodedToArgb(benchmark::State& state) { Load(state, Dxt1(), D3DFMT_A8R8G8B8, 1); }
BENCHMARK(BM_ArgbWithFullMipChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArgbEncodedAsDxt1WithMips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dxt1DecodedToArgb)->Unit(benchmark::kMillisecond);

} // namespace
