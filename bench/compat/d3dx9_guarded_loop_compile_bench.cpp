// Compiling a ps_3_0 light loop whose count is set at run time (unrolled
// into copies up to the arrays' length, each behind a break on the count)
// against the same effect with the copies written out by hand, as guarded
// branches. Counter ps_ins: the pixel program's instructions other than
// declarations and definitions.
#include "compat/d3dx9/effect_internal.h"
#include "compat/d3dx9/shader_tokens.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const char* kEffect = R"(
float3 PointLightPositions[16];
float4 PointLightColors[16];
float PointLightRanges[16];
int PointLightCount;
float3 Term(int i, float3 p, float3 n)
{
    float3 d = PointLightPositions[i] - p;
    float att = saturate(1 - length(d) / PointLightRanges[i]);
    return PointLightColors[i].rgb * att * saturate(dot(n, normalize(d)));
}
struct PSIn { float3 p : TEXCOORD0; float3 n : TEXCOORD1; };
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS(PSIn i) : COLOR
{
    float3 sum = 0;
%BODY
    return float4(sum, 1);
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
)";

std::string Source(bool byHand) {
    std::string body;
    if (byHand) {
        for (int k = 0; k < 16; ++k)
            body += "    if (" + std::to_string(k) + " < PointLightCount) sum += Term(" + std::to_string(k) + ", i.p, i.n);\n";
    } else {
        body = "    for (int k = 0; k < PointLightCount; k++) sum += Term(k, i.p, i.n);\n";
    }
    std::string s = kEffect;
    s.replace(s.find("%BODY"), 5, body);
    return s;
}

void Run(benchmark::State& state, bool byHand) {
    const std::string src = Source(byHand);
    mvfx::EffectData e;
    for (auto _ : state) {
        e = mvfx::EffectData{};
        std::string msgs;
        if (!mvfx::CompileSource(src.data(), src.size(), nullptr, nullptr, &e, &msgs)) {
            state.SkipWithError(msgs.c_str());
            return;
        }
        benchmark::DoNotOptimize(e.shaders.data());
    }
    double ins = 0;
    for (const mvfx::Shader& sh : e.shaders) {
        if (!sh.pixel) continue;
        const uint32_t* t = sh.tokens.data();
        for (size_t i = 1; i < sh.tokens.size() && t[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(t[i])) {
            uint32_t op = mvsh::InstructionOp(t[i]);
            if (op != mvsh::kOpDcl && op != mvsh::kOpDef && op != mvsh::kOpDefI) ins += 1;
        }
    }
    state.counters["ps_ins"] = ins;
}

void BM_LoopUpToCount(benchmark::State& state) { Run(state, false); }
void BM_UnrolledByHand(benchmark::State& state) { Run(state, true); }

} // namespace

BENCHMARK(BM_LoopUpToCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnrolledByHand)->Unit(benchmark::kMicrosecond);
