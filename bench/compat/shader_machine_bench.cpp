// Pixels per second of a typical textured, lit pixel program run through the
// shader machine against the fixed-function pipeline drawing the same scene:
// a 512x512 screen covered twice by a grid of depth-tested quads with a
// bilinear, mip-mapped 256x256 texture and one directional light. The
// programmable path is an effect compiled from source (transform, normal to
// the pixel stage; texture, normalise, N.L, ambient plus diffuse, modulate);
// BM_HandBuilt runs hand-built tokens of the same shape without the effect
// layer. BM_Compare draws the effect and the fixed-function scene in one run
// and reports the ratio.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"
#include "bench/compat/scene_support.h"
#include "tests/support/lit_effect.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace mvsh;

using Vertex = mvbench::LitVertex;

// Builds a shader token stream: the version token comes first, each I() appends one instruction,
// and End() closes the stream.
struct Tokens {
    std::vector<DWORD> t;
    explicit Tokens(uint32_t version) { t.push_back(version); }
    Tokens& I(uint32_t op, std::initializer_list<uint32_t> p) {
        // The instruction token carries the operand count, taken from the list itself so that the
        // two cannot disagree.
        t.push_back(Instruction(op, uint32_t(p.size())));
        t.insert(t.end(), p.begin(), p.end());
        return *this;
    }
    // Appends the end token to the builder's own vector and returns a copy, so it is meant to be
    // called once.
    std::vector<DWORD> End() {
        t.push_back(kEndToken);
        return t;
    }
};

// Reads the transform from c0 to c3 and the normal's matrix from c4 to c6, and passes the texture
// coordinate in set 0 and the unit normal in set 1. PixelTokens reads the same two sets, and
// Scene::Frame uploads the constants in this layout, so the three must change together.
std::vector<DWORD> VertexTokens() {
    Tokens v(VertexVersion(2, 0));
    v.I(kOpDcl, {DclUsage(kUsagePosition, 0), Dst(kRegInput, 0)});
    v.I(kOpDcl, {DclUsage(kUsageNormal, 0), Dst(kRegInput, 1)});
    v.I(kOpDcl, {DclUsage(kUsageTexCoord, 0), Dst(kRegInput, 2)});
    // The matrix operand names only its first register; the instruction reads four consecutive
    // ones, and m3x3 below reads three.
    v.I(kOpM4x4, {Dst(kRegRastOut, kRastPosition), Src(kRegInput, 0), Src(kRegConst, 0)});
    v.I(kOpM3x3, {Dst(kRegTemp, 0, kWriteX | kWriteY | kWriteZ), Src(kRegInput, 1), Src(kRegConst, 4)});
    v.I(kOpNrm, {Dst(kRegTemp, 1, kWriteX | kWriteY | kWriteZ), Src(kRegTemp, 0)});
    v.I(kOpMov, {Dst(kRegTexCrdOut, 1, kWriteX | kWriteY | kWriteZ), Src(kRegTemp, 1)});
    v.I(kOpMov, {Dst(kRegTexCrdOut, 0, kWriteX | kWriteY), Src(kRegInput, 2)});
    return v.End();
}

// Expects the direction toward the light in c0, the light colour in c1 and the ambient colour in
// c2, as Scene::Frame sets them.
std::vector<DWORD> PixelTokens() {
    Tokens p(PixelVersion(2, 0));
    p.I(kOpDcl, {kParamBit, Dst(kRegTexture, 0, kWriteX | kWriteY)});
    p.I(kOpDcl, {kParamBit, Dst(kRegTexture, 1, kWriteX | kWriteY | kWriteZ)});
    p.I(kOpDcl, {DclSampler(kTexture2D), Dst(kRegSampler, 0)});
    p.I(kOpTex, {Dst(kRegTemp, 0), Src(kRegTexture, 0), Src(kRegSampler, 0)});
    // Interpolation shortens normals in general, so the normal is normalised again per pixel.
    p.I(kOpNrm, {Dst(kRegTemp, 1, kWriteX | kWriteY | kWriteZ), Src(kRegTexture, 1)});
    // N.L goes to the free w of r1, leaving the normal in xyz intact while it is read; saturation
    // turns surfaces facing away to 0.
    p.I(kOpDp3, {Dst(kRegTemp, 1, kWriteW, kModSaturate), Src(kRegTemp, 1), Src(kRegConst, 0)});
    // Light colour * N.L + ambient. For this scene's normal (0, 0, -1), N.L is 1 / sqrt(1.18),
    // about 0.921, giving 0.8 * 0.921 + 0.2, about 0.94.
    p.I(kOpMad, {Dst(kRegTemp, 1, kWriteX | kWriteY | kWriteZ), Src(kRegConst, 1), Src(kRegTemp, 1, kSwizzleWWWW),
                 Src(kRegConst, 2)});
    // Only xyz is scaled, so the texture's alpha reaches the output unchanged.
    p.I(kOpMul, {Dst(kRegTemp, 0, kWriteX | kWriteY | kWriteZ), Src(kRegTemp, 0), Src(kRegTemp, 1)});
    p.I(kOpMov, {Dst(kRegColorOut, 0), Src(kRegTemp, 0)});
    return p.End();
}

// The filters match the sampler states set in Scene::Frame; a change on one side would make the
// paths sample differently.
const std::string kEffect = mvtest::LitEffectSource("MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = POINT;");

enum class Path { Fixed, HandBuilt, Effect };

// Owns the device and everything drawn with it, so that the three paths share one set of vertices,
// one texture and one light. fx stays null if the effect fails to compile; callers that draw with
// Path::Effect check it first.
class Scene {
public:
    explicit Scene(unsigned threads) {
        InstallMachine();
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        dev = mvbench::CreateSceneDevice(d3d, 512, 512, threads);
        tex = mvbench::CreateCheckerTexture(dev);
        // Two layers of 16x16 quads over the screen, the nearer drawn second.
        for (int layer = 0; layer < 2; ++layer) {
            // The far layer at 0.6 comes first and the near one at 0.3 passes the depth test over
            // it, so a frame writes the screen twice: 2 * 512 * 512 = 524288 pixels.
            float z = layer ? 0.3f : 0.6f;
            for (int gy = 0; gy < 16; ++gy)
                for (int gx = 0; gx < 16; ++gx) {
                    // Clip space is 2 wide, so each of 16 quads spans 1/8, or 32 pixels: gx = 0
                    // runs from -1 to -0.875.
                    float x0 = -1 + gx / 8.0f, x1 = x0 + 1 / 8.0f, y0 = 1 - gy / 8.0f, y1 = y0 - 1 / 8.0f;
                    // Coordinates from 0 to 2 put 512 texels across 32 pixels, 16 per pixel, which
                    // selects mip level 4 and exercises the mip chain.
                    Vertex a{x0, y0, z, 0, 0, -1, 0, 0}, b{x1, y0, z, 0, 0, -1, 2, 0};
                    Vertex c{x0, y1, z, 0, 0, -1, 0, 2}, d{x1, y1, z, 0, 0, -1, 2, 2};
                    Vertex tri[6] = {a, b, c, c, b, d};
                    verts.insert(verts.end(), tri, tri + 6);
                }
        }
        vb = mvbench::CreateLitBuffer(dev, verts);
        auto vt = VertexTokens(), pt = PixelTokens();
        dev->CreateVertexShader(vt.data(), &vs);
        dev->CreatePixelShader(pt.data(), &ps);
        D3DXCreateEffect(dev, kEffect.data(), UINT(kEffect.size()), nullptr, nullptr, 0, nullptr, &fx, nullptr);
        if (fx) {
            D3DMATRIX id = {};
            // The vertices are already in clip space, so both matrices are identity.
            for (int i = 0; i < 4; ++i) id.m[i][i] = 1;
            fx->SetMatrix("gWorldViewProj", reinterpret_cast<const D3DXMATRIX*>(&id));
            fx->SetMatrix("gWorld", reinterpret_cast<const D3DXMATRIX*>(&id));
            // The effect wants the unit vector toward the light: the direction (0.3, -0.3, 1) of
            // SetSceneLight negated and divided by its length, sqrt(1.18).
            const float inv = 1.0f / std::sqrt(0.09f + 0.09f + 1.0f);
            const float toLight[3] = {-0.3f * inv, 0.3f * inv, -1.0f * inv};
            const float light[4] = {0.8f, 0.8f, 0.8f, 1}, ambient[4] = {0.2f, 0.2f, 0.2f, 1};
            fx->SetFloatArray("gToLight", toLight, 3);
            fx->SetFloatArray("gLightColor", light, 4);
            fx->SetFloatArray("gAmbient", ambient, 4);
            fx->SetTexture("gTex", tex);
            fx->SetTechnique("Lit");
        }

        mvbench::SetSceneLight(dev, 0.8f);
        // 0x33 is 51 of 255, or 0.2, the same ambient the two shader paths use; with the 0.8 light
        // above, all three shade alike.
        dev->SetRenderState(D3DRS_AMBIENT, 0xFF333333);
    }
    ~Scene() {
        // The effect is the one object that may be missing. The device goes after the resources
        // made from it, and d3d last.
        if (fx) fx->Release();
        vs->Release();
        ps->Release();
        vb->Release();
        tex->Release();
        dev->Release();
        d3d->Release();
    }
    // Draws the scene once by the chosen path. Common state is set anew each time because an
    // effect pass leaves its own changes behind, and BM_Compare switches paths between frames.
    void Frame(Path path) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        dev->BeginScene();
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetTexture(0, tex);
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
        if (path == Path::HandBuilt) {
            const float id[8][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                    {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
            // Eight rows: the transform in c0 to c3 and the normal's matrix from c4.
            dev->SetVertexShaderConstantF(0, &id[0][0], 8);
            // Toward the light (normalised), light colour, ambient.
            const float inv = 1.0f / std::sqrt(0.09f + 0.09f + 1.0f);
            const float pc[3][4] = {{-0.3f * inv, 0.3f * inv, -1.0f * inv, 0}, {0.8f, 0.8f, 0.8f, 1}, {0.2f, 0.2f, 0.2f, 1}};
            dev->SetPixelShaderConstantF(0, &pc[0][0], 3);
            dev->SetVertexShader(vs);
            dev->SetPixelShader(ps);
        } else if (path == Path::Fixed) {
            dev->SetRenderState(D3DRS_LIGHTING, TRUE);
        }
        if (path == Path::Effect && fx) {
            UINT passes = 0;
            // Without state saving, End() restores nothing, which spares the effect path that cost
            // but leaves cleaning up to this method.
            fx->Begin(&passes, D3DXFX_DONOTSAVESTATE);
            fx->BeginPass(0);
            dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(verts.size() / 3));
            fx->EndPass();
            fx->End();
        } else {
            dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(verts.size() / 3));
        }
        // Unbinds the shaders of either programmable path; otherwise a following fixed-function
        // frame would still run them.
        dev->SetVertexShader(nullptr);
        dev->SetPixelShader(nullptr);
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    // A running total, so callers take the difference of two readings.
    uint64_t Pixels() const { return mvd3d9::GetRasterStats(dev).pixelsWritten; }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    IDirect3DTexture9* tex = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ID3DXEffect* fx = nullptr;
    std::vector<Vertex> verts;
};

// Measures one path at the thread count given by the benchmark argument.
void Run(benchmark::State& state, Path path) {
    Scene scene(unsigned(state.range(0)));
    if (path == Path::Effect && !scene.fx) {
        state.SkipWithError("the effect does not compile");
        return;
    }
    // An untimed frame first keeps one-time costs of the first draw out of the result; the pixel
    // count is read after it for the same reason.
    scene.Frame(path);
    uint64_t before = scene.Pixels();
    for (auto _ : state) scene.Frame(path);
    state.counters["Mpixels/s"] = benchmark::Counter(double(scene.Pixels() - before) / 1e6, benchmark::Counter::kIsRate);
    // An argument of 0 is reported as the number of hardware threads.
    state.counters["threads"] = double(state.range(0) ? state.range(0) : std::thread::hardware_concurrency());
}
void BM_FixedFunction(benchmark::State& state) { Run(state, Path::Fixed); }
void BM_Effect(benchmark::State& state) { Run(state, Path::Effect); }
void BM_HandBuilt(benchmark::State& state) { Run(state, Path::HandBuilt); }

// The effect and the fixed-function scene frame by frame in one run: their pixel rates and the ratio.
void BM_Compare(benchmark::State& state) {
    Scene scene(unsigned(state.range(0)));
    if (!scene.fx) {
        state.SkipWithError("the effect does not compile");
        return;
    }
    // Both paths get an untimed first frame before the totals start.
    scene.Frame(Path::Fixed);
    scene.Frame(Path::Effect);
    double tFixed = 0, tShader = 0;
    uint64_t pxFixed = 0, pxShader = 0;
    for (auto _ : state) {
        // Alternating within each iteration exposes both paths to the same changes in machine
        // speed, which keeps the ratio steady.
        for (bool shaders : {false, true}) {
            uint64_t before = scene.Pixels();
            // Wall-clock time, because rasterizing may be spread over several threads.
            auto t0 = std::chrono::steady_clock::now();
            scene.Frame(shaders ? Path::Effect : Path::Fixed);
            double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            (shaders ? tShader : tFixed) += dt;
            (shaders ? pxShader : pxFixed) += scene.Pixels() - before;
        }
    }
    // Total pixels over total time, so longer frames weigh more than in an average of per-frame
    // rates.
    double fixedRate = double(pxFixed) / tFixed, shaderRate = double(pxShader) / tShader;
    state.counters["fixed Mpx/s"] = fixedRate / 1e6;
    state.counters["effect Mpx/s"] = shaderRate / 1e6;
    // Above 1, the effect is faster than the fixed-function pipeline.
    state.counters["effect/fixed"] = shaderRate / fixedRate;
}

// The machine alone: the hand-built pixel program over full batches of quads
// (no texture bound, so sampling costs little), without the rasterizer.
void BM_PixelBatch(benchmark::State& state) {
    auto tokens = PixelTokens();
    std::unique_ptr<mvd3d9::PixelProgram> prog(Machine()->CreatePixelProgram(tokens.data(), tokens.size()));
    if (!prog) {
        state.SkipWithError("program refused");
        return;
    }
    // A flat array, viewed below as rows of four floats, one per constant register.
    std::vector<float> cf(mvd3d9::kPixelConstantsF * 4, 0.5f);
    int ci[mvd3d9::kConstantsI][4] = {};
    BOOL cb[mvd3d9::kConstantsB] = {};
    mvd3d9::ShaderConstants c{reinterpret_cast<const float(*)[4]>(cf.data()), ci, cb};
    // Static storage keeps these batch arrays off the stack.
    static float v[mvd3d9::kBatchQuads][4][mvd3d9::kVaryingCount][4];
    static float pos[mvd3d9::kBatchQuads][4][4];
    for (unsigned q = 0; q < mvd3d9::kBatchQuads; ++q)
        for (unsigned p = 0; p < 4; ++p)
            for (unsigned k = 0; k < mvd3d9::kVaryingCount; ++k)
                for (unsigned j = 0; j < 4; ++j) v[q][p][k][j] = 0.1f * float(q + p + j) + 0.01f * float(k);
    mvd3d9::PixelBatch b{mvd3d9::kBatchQuads, v, pos, true};
    static mvd3d9::PixelOutput out[mvd3d9::kBatchQuads][4];
    const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {};
    for (auto _ : state) {
        prog->Run(c, samplers, b, out);
        benchmark::DoNotOptimize(out);
    }
    // Each run shades a full batch of quads, four pixels apiece.
    state.counters["Mpixels/s"] =
        benchmark::Counter(double(state.iterations()) * mvd3d9::kBatchQuads * 4 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PixelBatch);

// The machine alone: the hand-built vertex program over a 64-vertex block.
void BM_VertexBlock(benchmark::State& state) {
    auto tokens = VertexTokens();
    std::unique_ptr<mvd3d9::VertexProgram> prog(Machine()->CreateVertexProgram(tokens.data(), tokens.size()));
    if (!prog) {
        state.SkipWithError("program refused");
        return;
    }
    std::vector<float> cf(mvd3d9::kVertexConstantsF * 4, 0.25f);
    int ci[mvd3d9::kConstantsI][4] = {};
    BOOL cb[mvd3d9::kConstantsB] = {};
    mvd3d9::ShaderConstants c{reinterpret_cast<const float(*)[4]>(cf.data()), ci, cb};
    static float in[64][mvd3d9::kMaxVertexInputs][4];
    // Only the three inputs the program declares are filled; the rest stay zero from static
    // storage.
    for (unsigned k = 0; k < 64; ++k)
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned j = 0; j < 4; ++j) in[k][r][j] = 0.01f * float(k + r + j);
    static mvd3d9::VertexOutput out[64];
    for (auto _ : state) {
        prog->Run(c, in, out, 64);
        benchmark::DoNotOptimize(out);
    }
    state.counters["Mvertices/s"] =
        benchmark::Counter(double(state.iterations()) * 64 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VertexBlock);

// Real time is needed here: the main thread's processor time would leave out work done on other
// raster threads.
BENCHMARK(BM_FixedFunction)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Effect)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandBuilt)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compare)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
