// The instruction counts of the effect files the style tests render, and
// what compiling them costs against reading their compiled form. Counters:
// vs_ins / ps_ins are instructions other than declarations and definitions,
// ps_tex the pixel program's texture reads among them.
//
// BM_CountEffect: the engine's effects under data/effects (built for SP_2,
// as the engine builds them first) and the public-style test shaders, each
// compiled with the compiler's optimisations and without them (the "plain"
// counters, and the time of that compile, in one run): vs_slots / ps_slots
// count nrm and pow as 3 slots, crs as 2, as the profiles' limits do;
// vs_temps / ps_temps the temporary registers the programs name; vs_pre /
// ps_pre the instructions their preshaders run on the processor instead.
// The "no preshader" rows compile with everything but the preshader (the
// debug setting's D3DXSHADER_NO_PRESHADER), in the same run.
//
// BM_RunEffect: the same effects' programs run by the device's shader
// machine, optimised against without a preshader and plain in one run: each round every pixel
// program over 64 quads and every vertex program over 256 vertices (inputs
// and constants of no meaning: the work is the programs' own); the point
// lights with five of them, the shadowed forward pass and the deferred
// lighting with three, the relief mapping with fewer steps, so that the
// plain programs fit their profile.
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/effect_internal.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"
#include "tests/support/d3d9_style_effects.h"
#include "tests/support/public_style_shaders.h"

#include "effect_folder.h"

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

class FogIncludes : public ID3DXInclude {
public:
    HRESULT Open(D3DXINCLUDE_TYPE, const char*, const void*, const void** data, UINT* bytes) override {
        *data = mvtest::FogInclude();
        *bytes = UINT(std::strlen(mvtest::FogInclude()));
        return S_OK;
    }
    HRESULT Close(const void*) override { return S_OK; }
};

void Count(const mvfx::Shader& sh, double* ins, double* tex) {
    const uint32_t* t = sh.tokens.data();
    for (size_t i = 1; i < sh.tokens.size() && t[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(t[i])) {
        uint32_t op = mvsh::InstructionOp(t[i]);
        if (op == mvsh::kOpDcl || op == mvsh::kOpDef) continue;
        *ins += 1;
        if (op == mvsh::kOpTex || op == mvsh::kOpTexKill || op == mvsh::kOpTexLdl || op == mvsh::kOpTexLdd) *tex += 1;
    }
}

void Counters(benchmark::State& state, const mvfx::EffectData& e) {
    double vs = 0, ps = 0, vtex = 0, ptex = 0;
    for (const mvfx::Shader& sh : e.shaders) Count(sh, sh.pixel ? &ps : &vs, sh.pixel ? &ptex : &vtex);
    state.counters["vs_ins"] = vs;
    state.counters["ps_ins"] = ps;
    state.counters["ps_tex"] = ptex;
}

// The style effect the benchmark's argument names, compiled once more.
bool Compile(benchmark::State& state, mvfx::EffectData* e) {
    const mvtest::StyleEffect fx = mvtest::StyleEffects()[size_t(state.range(0))];
    state.SetLabel(fx.name);
    FogIncludes inc;
    std::string msgs;
    if (mvfx::CompileSource(fx.source.data(), fx.source.size(), nullptr, &inc, e, &msgs)) return true;
    state.SkipWithError(msgs.c_str());
    return false;
}

void BM_CompileSource(benchmark::State& state) {
    mvfx::EffectData e;
    for (auto _ : state) {
        if (!Compile(state, &e)) return;
        benchmark::DoNotOptimize(e.shaders.data());
    }
    Counters(state, e);
}
BENCHMARK(BM_CompileSource)->DenseRange(0, 6);

// The plain way to the same programs: the compiled form read back.
void BM_ReadCompiledForm(benchmark::State& state) {
    mvfx::EffectData e;
    if (!Compile(state, &e)) return;
    std::vector<uint8_t> bin = mvfx::WriteBinary(e);
    for (auto _ : state) {
        mvfx::EffectData back;
        benchmark::DoNotOptimize(mvfx::ReadBinary(bin.data(), bin.size(), &back));
    }
    Counters(state, e);
}
BENCHMARK(BM_ReadCompiledForm)->DenseRange(0, 6);

// Light loops: summed by a rep loop up to a count set at run time (vs_3_0),
// against the same sum over the array's size, each term weighted by whether
// its light is in use (unrolled, as vs_2_0 needs it).
const char* kLightLoops[2] = {
    R"(
float3 gLightDir[8];
float4 gLightColor[8];
float gNumLights;
float4 VS(float4 p : POSITION, float3 n : NORMAL, out float4 c : COLOR0) : POSITION
{
    float3 sum = 0;
    for (int i = 0; i < gNumLights; i++) sum += gLightColor[i].rgb * saturate(dot(n, gLightDir[i]));
    c = float4(sum, 1);
    return p;
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); } }
)",
    R"(
float3 gLightDir[8];
float4 gLightColor[8];
float gNumLights;
float4 VS(float4 p : POSITION, float3 n : NORMAL, out float4 c : COLOR0) : POSITION
{
    float3 sum = 0;
    for (int i = 0; i < 8; i++) {
        float inUse = i < gNumLights;
        sum += inUse * gLightColor[i].rgb * saturate(dot(n, gLightDir[i]));
    }
    c = float4(sum, 1);
    return p;
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); } }
)"};

void BM_CompileLightLoop(benchmark::State& state) {
    const char* src = kLightLoops[state.range(0)];
    state.SetLabel(state.range(0) == 0 ? "rep to the count" : "unrolled over 8, weighted");
    mvfx::EffectData e;
    std::string msgs;
    for (auto _ : state) {
        if (!mvfx::CompileSource(src, std::strlen(src), nullptr, nullptr, &e, &msgs)) {
            state.SkipWithError(msgs.c_str());
            return;
        }
        benchmark::DoNotOptimize(e.shaders.data());
    }
    Counters(state, e);
}
BENCHMARK(BM_CompileLightLoop)->DenseRange(0, 1);

using mvbench::EffectFolder;

void SlotCounters(benchmark::State& state, const mvfx::EffectData& e, const char* suffix) {
    double n[2] = {0, 0}, temps[2] = {0, 0}, pre[2] = {0, 0};
    for (const mvfx::Shader& sh : e.shaders) {
        pre[sh.pixel] += double(sh.preshader.code.size());
        const uint32_t* t = sh.tokens.data();
        uint32_t named = 0;
        for (size_t i = 1; i < sh.tokens.size() && t[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(t[i])) {
            uint32_t op = mvsh::InstructionOp(t[i]);
            if (op == mvsh::kOpDcl || op == mvsh::kOpDef || op == mvsh::kOpDefI) continue;
            n[sh.pixel] += op == mvsh::kOpNrm || op == mvsh::kOpPow ? 3 : op == mvsh::kOpCrs ? 2 : 1;
            for (uint32_t k = 1; k <= mvsh::InstructionLength(t[i]); ++k)
                if (mvsh::ParamRegisterType(t[i + k]) == mvsh::kRegTemp)
                    named = std::max(named, mvsh::ParamRegisterNumber(t[i + k]) + 1);
        }
        temps[sh.pixel] += named;
    }
    state.counters[std::string("vs_slots") + suffix] = n[0];
    state.counters[std::string("ps_slots") + suffix] = n[1];
    // The temporary registers the programs name, summed over the effect's programs.
    state.counters[std::string("vs_temps") + suffix] = temps[0];
    state.counters[std::string("ps_temps") + suffix] = temps[1];
    state.counters[std::string("vs_pre") + suffix] = pre[0];
    state.counters[std::string("ps_pre") + suffix] = pre[1];
}

void BM_CountEffect(benchmark::State& state, const std::string& source, uint32_t optimisations) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (source.rfind("file:", 0) == 0) pairs = effDefaultCallbacks::GetShaderMacros(SP_2);
    std::vector<D3DXMACRO> macros;
    for (auto& p : pairs) macros.push_back({p.first.c_str(), p.second.c_str()});
    macros.push_back({nullptr, nullptr});
    std::string text = source;
    if (source.rfind("file:", 0) == 0 && !EffectFolder::Read(source.substr(5), &text)) {
        state.SkipWithError("cannot read the file");
        return;
    }
    EffectFolder include;
    mvfx::EffectData e, plain;
    std::string msgs;
    bool ok = false;
    for (auto _ : state) {
        ok = mvfx::CompileSource(text.data(), text.size(), macros.data(), &include, &e, &msgs, "memory", optimisations);
        benchmark::DoNotOptimize(e.shaders.data());
    }
    if (!ok) {
        state.SkipWithError(msgs.c_str());
        return;
    }
    Counters(state, e);
    SlotCounters(state, e, "");
    // Without the optimisations a program may not fit its profile: no counts then.
    if (mvfx::CompileSource(text.data(), text.size(), macros.data(), &include, &plain, &msgs, "memory", 0))
        SlotCounters(state, plain, "_plain");
}

void BM_RunEffect(benchmark::State& state, const std::string& source, uint32_t optimisations) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (source.rfind("file:", 0) == 0) pairs = effDefaultCallbacks::GetShaderMacros(SP_2);
    std::vector<D3DXMACRO> macros;
    for (auto& p : pairs) macros.push_back({p.first.c_str(), p.second.c_str()});
    macros.push_back({nullptr, nullptr});
    std::string text = source;
    if (source.rfind("file:", 0) == 0 && !EffectFolder::Read(source.substr(5), &text)) {
        state.SkipWithError("cannot read the file");
        return;
    }
    EffectFolder include;
    mvfx::EffectData e;
    std::string msgs;
    if (!mvfx::CompileSource(text.data(), text.size(), macros.data(), &include, &e, &msgs, "memory", optimisations)) {
        state.SkipWithError(msgs.c_str());
        return;
    }
    using namespace mvd3d9;
    constexpr unsigned kQuads = 64, kVertices = 256;
    // Constants per program: a pattern, and every light in use.
    struct Constants {
        float f[kVertexConstantsF][4];
        int i[kConstantsI][4] = {};
        BOOL b[kConstantsB] = {};
    };
    std::vector<std::unique_ptr<PixelProgram>> pixel;
    std::vector<std::unique_ptr<VertexProgram>> vertex;
    std::vector<std::unique_ptr<Constants>> pixelConsts, vertexConsts;
    for (const mvfx::Shader& sh : e.shaders) {
        auto k = std::make_unique<Constants>();
        for (unsigned r = 0; r < kVertexConstantsF; ++r)
            for (unsigned l = 0; l < 4; ++l) k->f[r][l] = 0.25f + 0.01f * float((r * 4 + l) % 37);
        for (const mvfx::ConstBinding& cb : sh.consts)
            if (e.params[cb.param].name == "NumLights" && cb.set == 0 && cb.reg < kVertexConstantsF)
                for (float& x : k->f[cb.reg]) x = 8;
        if (sh.pixel) {
            pixel.emplace_back(mvsh::Machine()->CreatePixelProgram(sh.tokens.data(), sh.tokens.size()));
            pixelConsts.push_back(std::move(k));
        } else {
            vertex.emplace_back(mvsh::Machine()->CreateVertexProgram(sh.tokens.data(), sh.tokens.size()));
            vertexConsts.push_back(std::move(k));
        }
    }
    static float v[kQuads][4][kVaryingCount][4], pos[kQuads][4][4], in[kVertices][kMaxVertexInputs][4];
    for (unsigned q = 0; q < kQuads; ++q)
        for (unsigned p = 0; p < 4; ++p) {
            for (unsigned n = 0; n < kVaryingCount; ++n)
                for (unsigned l = 0; l < 4; ++l) v[q][p][n][l] = 0.1f + 0.003f * float((q * 4 + p + n * 7 + l) % 97);
            pos[q][p][0] = float(q * 2 + (p & 1)) + 0.5f;
            pos[q][p][1] = float(p >> 1) + 0.5f;
            pos[q][p][2] = 0.5f;
            pos[q][p][3] = 1;
        }
    for (unsigned k = 0; k < kVertices; ++k)
        for (unsigned r = 0; r < kMaxVertexInputs; ++r)
            for (unsigned l = 0; l < 4; ++l) in[k][r][l] = 0.1f + 0.002f * float((k + r * 5 + l) % 89);
    const SamplerUnit* samplers[kMaxSamplers] = {};
    PixelBatch batch{kQuads, v, pos, true};
    static PixelOutput out[kQuads][4];
    static VertexOutput vout[kVertices];
    for (auto _ : state) {
        for (size_t k = 0; k < pixel.size(); ++k)
            if (pixel[k]) pixel[k]->Run({pixelConsts[k]->f, pixelConsts[k]->i, pixelConsts[k]->b}, samplers, batch, out);
        for (size_t k = 0; k < vertex.size(); ++k)
            if (vertex[k])
                vertex[k]->Run({vertexConsts[k]->f, vertexConsts[k]->i, vertexConsts[k]->b}, in, vout, kVertices);
        benchmark::DoNotOptimize(out[0][0].color[0][0]);
        benchmark::DoNotOptimize(vout[0].pos[0]);
    }
    Counters(state, e);
}

// One benchmark per effect file and test shader, optimised and plain.
const bool kCountsRegistered = [] {
    std::vector<std::pair<std::string, std::string>> sources = {
        {"point lights (8)", mvtest::kPointLights},
        {"normal-mapped Phong", mvtest::kNormalMappedPhong},
        {"skinning", mvtest::kSkinning},
        {"shadowed forward (11 lights)", mvtest::kShadowedForward},
        {"relief mapping (24 steps)", mvtest::kReliefMapping},
        {"deferred lighting (7 lights)", mvtest::kDeferredLighting},
        {"deferred lighting (8 lights)", "#define NUM_LIGHTS 8\n" + std::string(mvtest::kDeferredLighting)}};
    std::vector<std::string> files;
    if (DIR* dir = opendir(EffectFolder::Dir().c_str())) {
        while (dirent* d = readdir(dir)) {
            std::string n = d->d_name;
            if (n.size() > 3 && n.compare(n.size() - 3, 3, ".fx") == 0) files.push_back(n);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) sources.push_back({f, "file:" + f});
    for (const auto& s : sources) {
        benchmark::RegisterBenchmark(("BM_CountEffect/" + s.first).c_str(), BM_CountEffect, s.second, mvfx::kOptAll);
        benchmark::RegisterBenchmark(("BM_CountEffect/" + s.first + "/no preshader").c_str(), BM_CountEffect, s.second,
                                     uint32_t(mvfx::kOptAll & ~mvfx::kOptPreshader));
        benchmark::RegisterBenchmark(("BM_CountEffect/" + s.first + "/plain").c_str(), BM_CountEffect, s.second, 0u);
    }
    sources.erase(sources.begin() + 6); // eight deferred lights fit only with a preshader
    sources[0] = {"point lights (5)", "#define MAX_LIGHTS 5\n" + std::string(mvtest::kPointLights)};
    sources[3] = {"shadowed forward (3 lights)", "#define NUM_LIGHTS 3\n" + std::string(mvtest::kShadowedForward)};
    sources[4] = {"relief mapping (8 steps)",
                  "#define LINEAR_STEPS 8\n#define SHADOW_STEPS 4\n" + std::string(mvtest::kReliefMapping)};
    sources[5] = {"deferred lighting (3 lights)", "#define NUM_LIGHTS 3\n" + std::string(mvtest::kDeferredLighting)};
    for (const auto& s : sources) {
        benchmark::RegisterBenchmark(("BM_RunEffect/" + s.first).c_str(), BM_RunEffect, s.second, mvfx::kOptAll);
        benchmark::RegisterBenchmark(("BM_RunEffect/" + s.first + "/no preshader").c_str(), BM_RunEffect, s.second,
                                     uint32_t(mvfx::kOptAll & ~mvfx::kOptPreshader));
        benchmark::RegisterBenchmark(("BM_RunEffect/" + s.first + "/plain").c_str(), BM_RunEffect, s.second, 0u);
    }
    return true;
}();

} // namespace
