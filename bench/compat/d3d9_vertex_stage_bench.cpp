// The fixed vertex stage on 30,000 lit, textured vertices (positions,
// normals, one set of coordinates; two directional lights, or a directional
// and a point light): a draw's
// vertices run together, where the common case goes four at a time, against
// the same vertices run one by one (the plain loop), in one run.
#include "compat/d3d9/device_impl.h"
#include "compat/d3d9/vertex_stage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
};

struct Stage {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> ids;
    std::unique_ptr<mvd3d9::DeviceState> st = std::make_unique<mvd3d9::DeviceState>();
    mvd3d9::DeclInfo decl;
    mvd3d9::FixedVertexSetup setup;
    mvd3d9::StreamSource src[16];
    std::vector<mvd3d9::VertexOutput> out;

    explicit Stage(bool pointLight) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> pos(-1, 1), depth(0.1f, 0.9f), n(-0.4f, 0.4f);
        for (int i = 0; i < 30000; ++i) {
            const float nx = n(rng), ny = n(rng), nz = -std::sqrt(1 - nx * nx - ny * ny);
            vertices.push_back({pos(rng), pos(rng), depth(rng), nx, ny, nz, pos(rng) * 4, pos(rng) * 4});
            ids.push_back(uint32_t(i));
        }
        mvd3d9::BuildDeclFromFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, decl);
        src[0] = {reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(Vertex), 0,
                  sizeof(Vertex)};
        D3DMATRIX m = {};
        for (int k = 0; k < 4; ++k) m.m[k][k] = 1;
        for (D3DMATRIX& w : st->world) w = m;
        st->view = st->proj = m;
        st->proj.m[2][3] = 1;
        st->proj.m[3][3] = 0;
        st->rs[D3DRS_LIGHTING] = TRUE;
        st->rs[D3DRS_AMBIENT] = 0xFF303030;
        st->material.Diffuse = st->material.Ambient = {1, 1, 1, 1};
        for (DWORD i = 0; i < 2; ++i) {
            D3DLIGHT9 l = {};
            l.Type = D3DLIGHT_DIRECTIONAL;
            l.Diffuse = {0.8f, 0.7f, 0.6f, 1};
            l.Direction = {0.3f * float(i) - 0.2f, -0.4f, 1};
            if (pointLight && i == 1) {
                l.Type = D3DLIGHT_POINT;
                l.Position = {-0.5f, 0.8f, 0.2f};
                l.Range = 100;
                l.Attenuation0 = 0.5f;
                l.Attenuation1 = 0.2f;
            }
            st->lights[i] = {l, true};
        }
        // What the pixel stages of a lit, textured draw read.
        setup.live = 1u << mvd3d9::kVaryingColor0 | 1u << mvd3d9::kVaryingTex0;
        mvd3d9::PrepareFixedVertexStage(*st, decl, setup);
        out.resize(ids.size());
    }
};

void BM_FixedVertexStage(benchmark::State& state) {
    const bool together = state.range(0) != 0, pointLight = state.range(1) != 0;
    Stage s(pointLight);
    for (auto _ : state) {
        if (together)
            mvd3d9::RunFixedVertexStage(*s.st, s.setup, s.src, s.ids.data(), uint32_t(s.ids.size()), s.out.data());
        else
            for (size_t k = 0; k < s.ids.size(); ++k)
                mvd3d9::RunFixedVertexStage(*s.st, s.setup, s.src, &s.ids[k], 1, &s.out[k]);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.ids.size()));
    state.SetLabel(std::string(together ? "together" : "one by one") + (pointLight ? ", point light" : ""));
}
BENCHMARK(BM_FixedVertexStage)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

} // namespace
