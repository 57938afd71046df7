// Processor time per pixel of the engine's own pixel programs as compiled
// routines against the interpreter, in one run: BM_CompiledVsInterpreted
// compiles an effect file of data/effects (antialiasing, the lit materials:
// terrain, diffuse map, foliage, water; the deferred lights) for a shader
// profile, creates each of its pixel programs on both machines and runs them
// alternately over full batches (16 quads) with a 64x64 float texture on
// every sampler, point sampled from its top level (the program's own cost
// shows) or trilinear (sampling, the device's and not compiled yet, takes
// most of the time). Counters: interp_ns_px and compiled_ns_px
// (the calling thread's processor time per pixel, summed over the effect's
// pixel programs), ratio (interpreter over compiled), compiled (programs
// the compiler took) of programs.
#include "compat/d3d9/internal.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/effect_internal.h"
#include "compat/d3dx9/shader_jit.h"
#include "compat/d3dx9/shader_machine.h"
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"

#include "effect_folder.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace mvd3d9;

using mvbench::EffectFolder;

double ThreadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A 64x64 float texture with its mip chain, point sampled from the top level
// or bilinearly with linear mips, its sampling prepared as a draw's.
struct Texture {
    std::vector<std::vector<float>> levels;
    SamplerUnit unit;
    explicit Texture(bool trilinear) {
        int w = 64;
        for (unsigned l = 0; w >= 1; ++l, w /= 2) {
            levels.emplace_back(size_t(w) * size_t(w) * 4);
            for (size_t k = 0; k < levels.back().size(); ++k) levels.back()[k] = float((k * 7 + l * 3) % 23) / 22.0f;
            SamplerUnit::Level& lv = unit.level[l];
            lv.texels[0] = levels.back().data();
            lv.w = lv.h = w;
            lv.d = 1;
            lv.data = reinterpret_cast<const uint8_t*>(levels.back().data());
            lv.rowPitch = size_t(w) * 16;
            unit.levels = l + 1;
        }
        if (trilinear) unit.magFilter = unit.minFilter = unit.mipFilter = D3DTEXF_LINEAR;
        else unit.levels = 1;
        // As a draw prepares its units.
        unit.layout = TexelLayout::kRgba32F;
        PrepareSampler(unit);
    }
};

void BM_CompiledVsInterpreted(benchmark::State& state, const std::string& file, eShaderProfile profile, bool trilinear) {
    std::vector<D3DXMACRO> macros;
    for (auto& p : effDefaultCallbacks::GetShaderMacros(profile)) macros.push_back({p.first.c_str(), p.second.c_str()});
    macros.push_back({nullptr, nullptr});
    std::string text;
    if (!EffectFolder::Read(file, &text)) {
        state.SkipWithError("cannot read the file");
        return;
    }
    EffectFolder include;
    mvfx::EffectData e;
    std::string msgs;
    if (!mvfx::CompileSource(text.data(), text.size(), macros.data(), &include, &e, &msgs, "memory", mvfx::kOptAll)) {
        state.SkipWithError(msgs.c_str());
        return;
    }
    struct Pair {
        std::unique_ptr<PixelProgram> interpreted, compiled;
    };
    std::vector<Pair> programs;
    unsigned compiled = 0;
    for (const mvfx::Shader& sh : e.shaders) {
        if (!sh.pixel) continue;
        Pair p;
        p.interpreted.reset(mvsh::Interpreter()->CreatePixelProgram(sh.tokens.data(), sh.tokens.size()));
        p.compiled.reset(mvsh::CompiledMachine()->CreatePixelProgram(sh.tokens.data(), sh.tokens.size()));
        if (!p.interpreted || !p.compiled) continue;
        compiled += mvsh::jit::IsCompiled(p.compiled.get());
        programs.push_back(std::move(p));
    }
    if (programs.empty()) {
        state.SkipWithError("no pixel program");
        return;
    }
    static float f[kVertexConstantsF][4];
    for (unsigned r = 0; r < kVertexConstantsF; ++r)
        for (unsigned l = 0; l < 4; ++l) f[r][l] = 0.25f + 0.01f * float((r * 4 + l) % 37);
    int ci[kConstantsI][4] = {};
    BOOL cb[kConstantsB] = {};
    ShaderConstants c{f, ci, cb};
    static float v[kBatchQuads][4][kVaryingCount][4], pos[kBatchQuads][4][4];
    for (unsigned q = 0; q < kBatchQuads; ++q)
        for (unsigned p = 0; p < 4; ++p) {
            for (unsigned n = 0; n < kVaryingCount; ++n)
                for (unsigned l = 0; l < 4; ++l)
                    v[q][p][n][l] = 0.1f + 0.003f * float(q * 2 + (p & 1)) + 0.002f * float(p >> 1) + 0.01f * float(n + l);
            pos[q][p][0] = float(q * 2 + (p & 1)) + 0.5f;
            pos[q][p][1] = float(p >> 1) + 0.5f;
            pos[q][p][2] = 0.5f;
            pos[q][p][3] = 1;
        }
    static Texture point(false), filtered(true);
    const Texture& texture = trilinear ? filtered : point;
    const SamplerUnit* samplers[kMaxSamplers];
    for (auto& s : samplers) s = &texture.unit;
    PixelBatch batch{kBatchQuads, v, pos, true};
    static PixelOutput out[kBatchQuads][4];
    constexpr unsigned kBatches = 64;
    double seconds[2] = {0, 0};
    uint64_t pixels = 0;
    for (auto _ : state) {
        for (int machine = 0; machine < 2; ++machine) {
            double t0 = ThreadSeconds();
            for (unsigned k = 0; k < kBatches; ++k)
                for (Pair& p : programs) (machine ? p.compiled : p.interpreted)->Run(c, samplers, batch, out);
            seconds[machine] += ThreadSeconds() - t0;
            benchmark::DoNotOptimize(out[0][0].color[0][0]);
        }
        pixels += uint64_t(kBatches) * kBatchQuads * 4;
    }
    state.counters["interp_ns_px"] = seconds[0] * 1e9 / double(pixels);
    state.counters["compiled_ns_px"] = seconds[1] * 1e9 / double(pixels);
    state.counters["ratio"] = seconds[1] > 0 ? seconds[0] / seconds[1] : 0;
    state.counters["compiled"] = compiled;
    state.counters["programs"] = double(programs.size());
}

const bool kRegistered = [] {
    const char* files[] = {"MVAntiAlias.fx", "MVTerrainClient.fx", "MVTerrain.fx", "LumDiffMap.fx", "MVFoliage.fx",
                           "MVWater.fx",     "MVDirLight.fx",      "MVPointLight.fx"};
    const std::pair<eShaderProfile, const char*> profiles[] = {{SP_2, "SP_2"}, {SP_3, "SP_3"}};
    for (bool trilinear : {false, true})
        for (const auto& pr : profiles)
            for (const char* f : files)
                benchmark::RegisterBenchmark((std::string("BM_CompiledVsInterpreted/") + f + "/" + pr.second +
                                              (trilinear ? "/trilinear" : "/point"))
                                                 .c_str(),
                                             BM_CompiledVsInterpreted, std::string(f), pr.first, trilinear)
                    ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
