// The reference device's frame-size surface operations at 1024 x 768, each
// against memcpy of as many bytes as the larger of its source and
// destination holds, in the same run, and on one raster thread against
// eight: StretchRect between the format pairs the engine copies between
// (matching formats, the back buffer into an A8R8G8B8 texture, the 16-bit
// and float formats, depth), point and linear stretches of a quarter-size
// picture, GetRenderTargetData and Present (to a hook, and into a window of
// the frame's size, the picture's pieces stored in the window's memory as
// the raster threads make them). Each iteration does the memcpy, then on a
// device of one raster thread and on a device of eight the operation as a
// frame does it: StretchRect a run of kRun copies queued one after another
// (as the water and antialiasing passes copy), each of the others once,
// timed until an event query says the queued work is done. The counters
// give the milliseconds of one operation and the ratios (`vs_memcpy` one
// thread : memcpy, `scaling` one thread : eight); `alone_scaling` is one
// thread against a single StretchRect on eight whose threads were idle
// (asleep: their wakes are in its time).
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "compat/win32/winuser.h"
#include "bench/compat/scene_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr UINT kW = 1024, kH = 768;
constexpr int kRun = 4;

enum class Op { kStretch, kRenderTargetData, kPresent, kPresentWindow };
struct Case {
    const char* name;
    Op op;
    D3DFORMAT from, to;
    UINT sw, sh; // source size (the destination is 1024 x 768)
    D3DTEXTUREFILTERTYPE filter;
    unsigned bytes; // per pixel of the larger of source and destination
};
const Case kCases[] = {
    {"A8R8G8B8 to A8R8G8B8", Op::kStretch, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, kW, kH, D3DTEXF_NONE, 4},
    {"X8R8G8B8 to A8R8G8B8", Op::kStretch, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, kW, kH, D3DTEXF_NONE, 4},
    {"A8R8G8B8 to A8B8G8R8", Op::kStretch, D3DFMT_A8R8G8B8, D3DFMT_A8B8G8R8, kW, kH, D3DTEXF_NONE, 4},
    {"R5G6B5 to A8R8G8B8", Op::kStretch, D3DFMT_R5G6B5, D3DFMT_A8R8G8B8, kW, kH, D3DTEXF_NONE, 4},
    {"A8R8G8B8 to R5G6B5", Op::kStretch, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, kW, kH, D3DTEXF_NONE, 4},
    {"A4R4G4B4 to A8R8G8B8", Op::kStretch, D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, kW, kH, D3DTEXF_NONE, 4},
    {"A16B16G16R16F to A8R8G8B8", Op::kStretch, D3DFMT_A16B16G16R16F, D3DFMT_A8R8G8B8, kW, kH, D3DTEXF_NONE, 8},
    {"A32B32G32R32F to A8R8G8B8", Op::kStretch, D3DFMT_A32B32G32R32F, D3DFMT_A8R8G8B8, kW, kH, D3DTEXF_NONE, 16},
    {"A8R8G8B8 to A32B32G32R32F", Op::kStretch, D3DFMT_A8R8G8B8, D3DFMT_A32B32G32R32F, kW, kH, D3DTEXF_NONE, 16},
    {"D24S8 to D24S8", Op::kStretch, D3DFMT_D24S8, D3DFMT_D24S8, kW, kH, D3DTEXF_NONE, 5},
    {"X8R8G8B8 quarter to A8R8G8B8 point", Op::kStretch, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, kW / 2, kH / 2,
     D3DTEXF_POINT, 4},
    {"X8R8G8B8 quarter to A8R8G8B8 linear", Op::kStretch, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, kW / 2, kH / 2,
     D3DTEXF_LINEAR, 4},
    {"GetRenderTargetData A8R8G8B8", Op::kRenderTargetData, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, kW, kH, D3DTEXF_NONE,
     4},
    {"Present X8R8G8B8", Op::kPresent, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, kW, kH, D3DTEXF_NONE, 4},
    {"Present X8R8G8B8 into a window", Op::kPresentWindow, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, kW, kH, D3DTEXF_NONE,
     4},
};

// A shown window of the frame's size, on the video thread (the benchmark's).
HWND FrameWindow() {
    // On the video driver that shows nothing, unless one is asked for.
    setenv("MV_HEADLESS", "1", 0);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "SurfaceCopyBench";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "SurfaceCopyBench", "bench", WS_POPUP, 0, 0, int(kW), int(kH), nullptr, nullptr,
                             nullptr, nullptr);
    if (w) ShowWindow(w, SW_SHOWNA);
    return w;
}

void NoWindow(void*, HWND, const uint32_t*, unsigned, unsigned, unsigned) {}

// One device and the case's two surfaces, the source filled with a pattern.
class Rig {
public:
    Rig(IDirect3D9* d3d, const Case& c, unsigned threads) : c_(c) {
        dev_ = mvbench::CreateSceneDevice(d3d, kW, kH, threads);
        if (c.op == Op::kPresentWindow) window_ = FrameWindow();
        else mvd3d9::SetPresentHook(dev_, &NoWindow, nullptr);
        const bool depth = c.from == D3DFMT_D24S8;
        if (c.op == Op::kPresent || c.op == Op::kPresentWindow) {
            dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &src_);
        } else if (depth) {
            dev_->CreateDepthStencilSurface(c.sw, c.sh, c.from, D3DMULTISAMPLE_NONE, 0, FALSE, &src_, nullptr);
            dev_->CreateDepthStencilSurface(kW, kH, c.to, D3DMULTISAMPLE_NONE, 0, FALSE, &dst_, nullptr);
        } else if (c.op == Op::kRenderTargetData) {
            dev_->CreateRenderTarget(kW, kH, c.from, D3DMULTISAMPLE_NONE, 0, TRUE, &src_, nullptr);
            dev_->CreateOffscreenPlainSurface(kW, kH, c.to, D3DPOOL_SYSTEMMEM, &dst_, nullptr);
        } else {
            dev_->CreateOffscreenPlainSurface(c.sw, c.sh, c.from, D3DPOOL_DEFAULT, &src_, nullptr);
            dev_->CreateOffscreenPlainSurface(kW, kH, c.to, D3DPOOL_DEFAULT, &dst_, nullptr);
        }
        if (dev_) dev_->CreateQuery(D3DQUERYTYPE_EVENT, &done_);
        D3DLOCKED_RECT lr;
        if (!depth && src_ && src_->LockRect(&lr, nullptr, 0) == D3D_OK) {
            D3DSURFACE_DESC d;
            src_->GetDesc(&d);
            for (UINT y = 0; y < d.Height; ++y) {
                auto* row = static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch;
                for (size_t i = 0; i < size_t(lr.Pitch); ++i) row[i] = uint8_t(i * 7 + y * 13);
                // Float formats: values in 0..1 (halves of 0x3800 to 0x3BFF, floats of a quarter to one).
                if (c.from == D3DFMT_A16B16G16R16F)
                    for (size_t i = 1; i < size_t(lr.Pitch); i += 2) row[i] = 0x38 | (row[i] & 3);
                if (c.from == D3DFMT_A32B32G32R32F)
                    for (size_t i = 0; i < size_t(lr.Pitch); i += 4) {
                        const float f = 0.25f + float((i + y) % 97) / 130.0f;
                        std::memcpy(row + i, &f, 4);
                    }
            }
            src_->UnlockRect();
        }
    }
    ~Rig() {
        if (done_) done_->Release();
        if (dst_) dst_->Release();
        if (src_) src_->Release();
        if (dev_) dev_->Release();
        if (window_) DestroyWindow(window_);
    }
    bool Ready() const {
        return dev_ && done_ && src_ && (dst_ || c_.op == Op::kPresent || (c_.op == Op::kPresentWindow && window_));
    }
    // Operations done in a row as a frame does them.
    int Count() const { return c_.op == Op::kStretch ? kRun : 1; }
    // Milliseconds of one operation, of `count` done in a row.
    double Run(int count) {
        const auto t0 = std::chrono::steady_clock::now();
        switch (c_.op) {
        case Op::kStretch:
            for (int i = 0; i < count; ++i) dev_->StretchRect(src_, nullptr, dst_, nullptr, c_.filter);
            break;
        case Op::kRenderTargetData: dev_->GetRenderTargetData(src_, dst_); break;
        case Op::kPresent: dev_->Present(nullptr, nullptr, nullptr, nullptr); break;
        case Op::kPresentWindow: dev_->Present(nullptr, nullptr, window_, nullptr); break;
        }
        // A copy is queued like a draw: the time is until it is done (and a
        // frame for the window until it is shown).
        done_->Issue(D3DISSUE_END);
        while (done_->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / count;
    }

private:
    const Case& c_;
    IDirect3DDevice9* dev_ = nullptr;
    IDirect3DSurface9* src_ = nullptr;
    IDirect3DSurface9* dst_ = nullptr;
    IDirect3DQuery9* done_ = nullptr;
    HWND window_ = nullptr;
};

void BM_SurfaceOperation(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    {
        Rig one(d3d, c, 1), eight(d3d, c, 8);
        if (!one.Ready() || !eight.Ready()) {
            state.SkipWithError("surfaces not made");
        } else {
            const size_t bytes = size_t(kW) * kH * c.bytes;
            std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
            double copy = 0, single = 0, multi = 0, alone = 0;
            const bool runs = one.Count() > 1;
            for (auto _ : state) {
                const auto t0 = std::chrono::steady_clock::now();
                std::memcpy(b.data(), a.data(), bytes);
                benchmark::DoNotOptimize(b.data());
                copy += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                const double s = one.Run(one.Count());
                single += s;
                multi += eight.Run(eight.Count());
                if (runs) alone += eight.Run(1);
                state.SetIterationTime(s / 1000.0);
            }
            const double n = double(state.iterations());
            state.counters["memcpy_ms"] = copy / n;
            state.counters["one_thread_ms"] = single / n;
            state.counters["eight_threads_ms"] = multi / n;
            state.counters["vs_memcpy"] = single / copy;
            state.counters["eight_vs_memcpy"] = multi / copy;
            state.counters["scaling"] = single / multi;
            if (runs) state.counters["alone_scaling"] = single / alone;
        }
    }
    d3d->Release();
}
BENCHMARK(BM_SurfaceOperation)
    ->DenseRange(0, int(std::size(kCases)) - 1)
    ->ArgName("case")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

} // namespace

