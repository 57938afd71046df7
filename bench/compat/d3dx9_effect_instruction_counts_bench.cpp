// The instruction counts of the effect files the style tests render, and
// what compiling them costs against reading their compiled form. Counters:
// vs_ins / ps_ins are instructions other than declarations and definitions,
// ps_tex the pixel program's texture reads among them.
#include "compat/d3dx9/effect_internal.h"
#include "compat/d3dx9/shader_tokens.h"
#include "tests/support/d3d9_style_effects.h"

#include <benchmark/benchmark.h>

#include <cstring>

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

} // namespace
