// The effect runtime's per-draw work: a pass begun (every state, shader,
// constant and sampler sent) and CommitChanges after the world matrix
// changed, into a state manager that drops the calls; and compiling the
// effect from source.
#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/shader_machine.h"
#include "tests/support/lit_effect.h"
#include "tests/support/quiet_state_manager.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Built once at start-up. The fixture and the compile benchmark use this same text, so the calls
// per pass and the compile time describe one effect.
const std::string kEffect = mvtest::LitEffectSource("MinFilter = LINEAR; MagFilter = LINEAR; AddressU = WRAP;",
                                                  "CullMode = CCW; ZWriteEnable = TRUE; AlphaBlendEnable = FALSE;");

// Stands between the effect and the device: each call is counted and answered with D3D_OK, and
// nothing is passed on, so the timings hold the effect runtime's own work. A call counts as one
// however much it carries: SetVertexShaderConstantF over many registers adds 1, just as a single
// SetRenderState does.
class Sink final : public mvtest::QuietStateManager {
public:
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return Count(); }
    HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return Count(); }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return Count(); }
    HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return Count(); }
    HRESULT SetFVF(DWORD) override { return Count(); }
    HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return Count(); }
    HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return Count(); }
    HRESULT SetVertexShaderConstantI(UINT, const int*, UINT) override { return Count(); }
    HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return Count(); }
    HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return Count(); }
    HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return Count(); }
    HRESULT SetPixelShaderConstantI(UINT, const int*, UINT) override { return Count(); }
    HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return Count(); }
    uint64_t calls = 0;

private:
    HRESULT Count() {
        ++calls;
        return D3D_OK;
    }
};

// The untimed setup, made anew for each run of a benchmark function, so the sink's count starts at
// zero. The effect is given a pointer to the sink member, so a Fixture must stay where it was
// built.
struct Fixture {
    Fixture() {
        mvsh::InstallMachine();
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
        dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
        D3DXCreateEffect(dev, kEffect.data(), UINT(kEffect.size()), nullptr, nullptr, 0, nullptr, &fx, nullptr);
        fx->SetTexture("gTex", tex);
        // From here on the effect sends its states to the sink instead of the device.
        fx->SetStateManager(&sink);
    }
    // The effect goes first, while the texture, the device and the sink it was given still exist;
    // members are destroyed only after this body has run.
    ~Fixture() {
        fx->Release();
        tex->Release();
        dev->Release();
        d3d->Release();
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    IDirect3DTexture9* tex = nullptr;
    ID3DXEffect* fx = nullptr;
    Sink sink;
};

void BM_EffectBeginPass(benchmark::State& state) {
    Fixture f;
    // One Begin serves the whole run, and the flags keep it from saving device state for End to
    // restore, so the loop times only BeginPass and EndPass.
    f.fx->Begin(nullptr, D3DXFX_DONOTSAVESTATE | D3DXFX_DONOTSAVESHADERSTATE);
    for (auto _ : state) {
        f.fx->BeginPass(0);
        f.fx->EndPass();
    }
    f.fx->End();
    // The run's total over its rounds: 30000 calls in 1000 iterations would show as 30.
    state.counters["calls/pass"] = benchmark::Counter(double(f.sink.calls) / double(state.iterations()));
}
BENCHMARK(BM_EffectBeginPass);

void BM_EffectCommitChangedWorld(benchmark::State& state) {
    Fixture f;
    f.fx->Begin(nullptr, D3DXFX_DONOTSAVESTATE | D3DXFX_DONOTSAVESHADERSTATE);
    f.fx->BeginPass(0);
    D3DXMATRIX m;
    // The loop writes only the diagonal, so the other twelve elements must be zeroed here.
    std::memset(&m, 0, sizeof m);
    float k = 0;
    // Forgets what BeginPass has just sent, which would otherwise be counted as work of the
    // commits.
    f.sink.calls = 0;
    for (auto _ : state) {
        // The diagonal goes 1, 2, 3 and so on, giving each commit a new matrix to send.
        m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = (k += 1);
        f.fx->SetMatrix("gWorldViewProj", &m);
        // Inside an open pass a changed parameter reaches the shaders only through CommitChanges.
        f.fx->CommitChanges();
    }
    f.fx->EndPass();
    f.fx->End();
    state.counters["calls/commit"] = benchmark::Counter(double(f.sink.calls) / double(state.iterations()));
}
BENCHMARK(BM_EffectCommitChangedWorld);

void BM_EffectCompileFromSource(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        ID3DXEffect* fx = nullptr;
        D3DXCreateEffect(f.dev, kEffect.data(), UINT(kEffect.size()), nullptr, nullptr, 0, nullptr, &fx, nullptr);
        benchmark::DoNotOptimize(fx);
        // Releasing inside the loop keeps effects from piling up, so the figure covers destroying
        // the effect as well as compiling it.
        fx->Release();
    }
}
BENCHMARK(BM_EffectCompileFromSource);

} // namespace
