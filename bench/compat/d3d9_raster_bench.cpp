// Reference device throughput: a fixed 1024x768 scene of 20,000 depth-tested,
// textured, lit triangles with 50% overdraw plus 2,000 alpha-blended UI quads,
// on one raster thread and on all of them. And the output merge of shader
// draws alone: the colour writes of a whole-screen program a quad at a time
// (four-pixel lanes, the plain way) against two quads at once in eight lanes,
// stored and blended, on one thread.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "compat/d3d9/shader_machine.h"
#include "bench/compat/scene_support.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using mvbench::LitVertex;
// The field order is the memory layout that XYZRHW, DIFFUSE and TEX1 describe, 28 bytes a vertex.
// Positions are already in pixels, so they skip the transform.
struct UIVertex {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};

// Builds the device, texture and all geometry once, so that Frame only issues draws and no setup
// falls into the timed loop.
class Scene {
public:
    explicit Scene(unsigned threads) {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        dev = mvbench::CreateSceneDevice(d3d, 1024, 768, threads);
        tex = mvbench::CreateCheckerTexture(dev); // 256x256 checker with mips
        // 20,000 triangles in 2,000 quads of 10x1 strips: each quad covers
        // 1/1,333 of the screen, so 2,000 of them cover it 1.5 times.
        std::mt19937 rng(7);
        // The fixed seed gives the runs with different thread counts the same triangles to draw.
        std::uniform_real_distribution<float> pos(-1.0f, 1.0f), depth(0.1f, 0.9f);
        // The side of a quad is 2 * sqrt(0.00075), about 0.055. Its area is 0.003, so 2,000 quads
        // add up to 6 against the 4 of the square from -1 to 1, which is the 1.5 times.
        const float w = 2.0f * std::sqrt(1.5f / 2000.0f * 1.0f);
        for (int q = 0; q < 2000; ++q) {
            float cx = pos(rng), cy = pos(rng), z = depth(rng);
            // Five cells of two triangles make up a quad: 2,000 * 5 * 2 = 20,000 triangles, or
            // 60,000 vertices. Cells of a quad share one depth and meet edge to edge, so the
            // overdraw comes from different quads.
            for (int s = 0; s < 5; ++s) {
                float x0 = cx + w * s / 5, x1 = cx + w * (s + 1) / 5;
                LitVertex a = {x0, cy, z, 0, 0, -1, float(s) / 5, 0}, b = {x1, cy, z, 0, 0, -1, float(s + 1) / 5, 0};
                LitVertex c = {x0, cy - w, z, 0, 0, -1, float(s) / 5, 1}, d = {x1, cy - w, z, 0, 0, -1, float(s + 1) / 5, 1};
                LitVertex tri[6] = {a, b, c, c, b, d};
                world.insert(world.end(), tri, tri + 6);
            }
        }
        vb = mvbench::CreateLitBuffer(dev, world);
        // The ranges leave room for the 24 pixel quads: at most 1000 + 24 = 1024 across and 740 +
        // 24 = 764 down, so none is clipped by the screen.
        std::uniform_real_distribution<float> ux(0, 1000), uy(0, 740);
        for (int i = 0; i < 2000; ++i) {
            float x = ux(rng), y = uy(rng);
            DWORD c = 0x80FFFFFF;
            UIVertex q[6] = {{x, y, 0, 1, c, 0, 0},      {x + 24, y, 0, 1, c, 1, 0}, {x, y + 24, 0, 1, c, 0, 1},
                             {x, y + 24, 0, 1, c, 0, 1}, {x + 24, y, 0, 1, c, 1, 0}, {x + 24, y + 24, 0, 1, c, 1, 1}};
            ui.insert(ui.end(), q, q + 6);
        }
        mvbench::SetSceneLight(dev, 1.0f);
    }
    // The buffer and texture were made by the device, so they go before it, and the device before
    // the interface that made it.
    ~Scene() {
        vb->Release();
        tex->Release();
        dev->Release();
        d3d->Release();
    }
    // Draws the world, then the UI over it. The UI part leaves lighting and depth off and blending
    // on, so each frame has to set these states again before the world is drawn.
    void Frame() {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        dev->BeginScene();
        dev->SetRenderState(D3DRS_LIGHTING, TRUE);
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetTexture(0, tex);
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        // Needed in each frame: DrawPrimitiveUP, used for the UI below, clears the binding of
        // stream 0.
        dev->SetStreamSource(0, vb, 0, sizeof(LitVertex));
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(world.size() / 3));
        // UI: one draw per quad, as a UI layer issues them.
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        // Six vertices make one quad, so the 12,000 vertices give 2,000 separate draws. The
        // checker texture is still bound from the world part.
        for (size_t i = 0; i < ui.size(); i += 6) dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, &ui[i], sizeof(UIVertex));
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    IDirect3DTexture9* tex = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    std::vector<LitVertex> world;
    std::vector<UIVertex> ui;
};

void BM_Scene(benchmark::State& state) {
    Scene scene(unsigned(state.range(0)));
    // An untimed frame takes the first-use costs before the statistics are read. The statistics
    // are running totals, so the counters use the difference between two readings.
    scene.Frame();
    mvd3d9::RasterStats before = mvd3d9::GetRasterStats(scene.dev);
    for (auto _ : state) scene.Frame();
    mvd3d9::RasterStats after = mvd3d9::GetRasterStats(scene.dev);
    double frames = double(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["Mpixels/s"] =
        benchmark::Counter(double(after.pixelsWritten - before.pixelsWritten) / 1e6, benchmark::Counter::kIsRate);
    state.counters["Mtriangles/s"] =
        benchmark::Counter(double(after.trianglesDrawn - before.trianglesDrawn) / 1e6, benchmark::Counter::kIsRate);
    // Argument 0 stands for all threads and is reported as the machine's hardware thread count.
    state.counters["threads"] = double(state.range(0) ? state.range(0) : std::thread::hardware_concurrency());
}
// Wall time is what counts here: the CPU time of the main thread would miss the work done on the
// raster threads.
BENCHMARK(BM_Scene)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A program that costs next to nothing: each pixel's colour from its place.
class PlacePS : public mvd3d9::PixelProgram {
public:
    unsigned InputMask() const override { return 0; }
    bool WritesDepth() const override { return false; }
    bool Discards() const override { return false; }
    unsigned RenderTargetCount() const override { return 1; }
    void Run(const mvd3d9::ShaderConstants&, const mvd3d9::SamplerUnit* const*, const mvd3d9::PixelBatch& b,
             mvd3d9::PixelOutput (*out)[4]) const override {
        for (unsigned q = 0; q < b.quads; ++q)
            for (int p = 0; p < 4; ++p) {
                // Red and green run from 0 to about 1 over the 1024 x 768 target. Alpha follows
                // red, from 0.25 at the left to about 0.75 at the right (0.5 at x = 512), so a
                // blended pixel always mixes source and target.
                float* c = out[q][p].color[0];
                c[0] = b.pos[q][p][0] * (1.0f / 1024.0f);
                c[1] = b.pos[q][p][1] * (1.0f / 768.0f);
                c[2] = 0.5f;
                c[3] = 0.25f + c[0] * 0.5f;
            }
    }
};
// Hands the position through with w = 1, so vertices are given directly in clip space. It outputs
// nothing else, which matches the empty input mask of PlacePS.
class PassVS : public mvd3d9::VertexProgram {
public:
    unsigned InputCount() const override { return 1; }
    mvd3d9::InputBinding Input(unsigned) const override { return {D3DDECLUSAGE_POSITION, 0, 0}; }
    unsigned OutputMask() const override { return 0; }
    void Run(const mvd3d9::ShaderConstants&, const float (*in)[mvd3d9::kMaxVertexInputs][4],
             mvd3d9::VertexOutput* out, unsigned count) const override {
        for (unsigned k = 0; k < count; ++k) {
            for (int i = 0; i < 3; ++i) out[k].pos[i] = in[k][0][i];
            out[k].pos[3] = 1;
        }
    }
};
// Ignores the shader tokens and answers with the two fixed programs above. It keeps no pointer to
// them, so deleting them is left to the caller.
class PlaceMachine : public mvd3d9::ShaderMachine {
public:
    mvd3d9::VertexProgram* CreateVertexProgram(const DWORD*, size_t) override { return new PassVS; }
    mvd3d9::PixelProgram* CreatePixelProgram(const DWORD*, size_t) override { return new PlacePS; }
};

// Arguments: the widest pixel lanes (4 or 8) and the blend (0 none, 1
// source alpha); eight whole-screen quads a frame.
void BM_ShaderMerge(benchmark::State& state) {
    PlaceMachine machine;
    mvd3d9::ShaderMachine* previous = mvd3d9::GetShaderMachine();
    // The machine is a local object installed for the whole process, so it is put in place before
    // the shaders are created, and the previous one is restored before this function returns.
    mvd3d9::SetShaderMachine(&machine);
    mvd3d9::SetPixelLanes(unsigned(state.range(0)));
    {
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        IDirect3DDevice9* dev = mvbench::CreateSceneDevice(d3d, 1024, 768, 1);
        // Just a version token and the end token: the bodies can be empty because PlaceMachine
        // never reads them.
        const DWORD vsTokens[] = {D3DVS_VERSION(3, 0), 0x0000FFFF}, psTokens[] = {D3DPS_VERSION(3, 0), 0x0000FFFF};
        IDirect3DVertexShader9* vs = nullptr;
        IDirect3DPixelShader9* ps = nullptr;
        dev->CreateVertexShader(vsTokens, &vs);
        dev->CreatePixelShader(psTokens, &ps);
        // A strip of two triangles over the whole clip square.
        const float v[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
        auto frame = [&] {
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0);
            dev->BeginScene();
            dev->SetVertexShader(vs);
            dev->SetPixelShader(ps);
            dev->SetRenderState(D3DRS_ZENABLE, FALSE);
            dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, state.range(1) ? TRUE : FALSE);
            dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            dev->SetFVF(D3DFVF_XYZ);
            // With the depth test off, all eight layers are written: 8 * 1024 * 768 = 6,291,456
            // pixels a frame, the figure the counter below uses.
            for (int k = 0; k < 8; ++k) dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
            dev->EndScene();
            dev->Present(nullptr, nullptr, nullptr, nullptr);
        };
        frame();
        for (auto _ : state) frame();
        state.counters["Mpixels/s"] =
            benchmark::Counter(double(state.iterations()) * 8 * 1024 * 768 / 1e6, benchmark::Counter::kIsRate);
        // Unbound first, so that the device no longer holds the shaders when they are released.
        dev->SetVertexShader(nullptr);
        dev->SetPixelShader(nullptr);
        vs->Release();
        ps->Release();
        dev->Release();
        d3d->Release();
    }
    // These settings outlive the device, so they are set back for later benchmarks. It is done
    // after the block above has released the shaders and the device, while the local machine still
    // exists.
    mvd3d9::SetWidePixelLanes(true);
    mvd3d9::SetShaderMachine(previous);
}
BENCHMARK(BM_ShaderMerge)->ArgsProduct({{4, 8}, {0, 1}})->ArgNames({"lanes", "blend"})->Unit(benchmark::kMillisecond);

} // namespace
