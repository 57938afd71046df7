// Instance copy-on-write: a vector changed through a handle whose instance
// is shared (the instance is cloned, registered with the factory, changed,
// and the clone let go again) against the same change by the sole holder
// (written in place), in one run.
#include "effects_bench_device.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// A material of the usual size: a matrix, colours, scalars.
const char kEffect[] = R"(
float4x3 gWorld : World;
float4 gColor : MaterialDiffuse = float4(1, 1, 1, 1);
float4 gTint = float4(0.25, 0.5, 0.75, 1);
float4 gSpecular = float4(1, 1, 1, 16);
float4 gUvScale = float4(1, 1, 0, 0);
float gGloss = 0.5;
float gFade = 1;
float4 VS(float3 p : POSITION) : POSITION { return float4(mul(float4(p, 1), gWorld), 1); }
float4 PS() : COLOR { return gColor * gTint + gSpecular * gGloss + gUvScale * gFade; }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

struct Scene : mvbench::SmallDevice {
    Scene()
    {
        thrEnableThreading();
        effDeviceServices::Get().device = dev;
        manager = std::make_unique<assManager>();
        resolver = new mvbench::CompiledResolver;
        resolver->Add("bench.fx", kEffect);
        manager->AddResolver(resolver);
        factory = std::make_unique<effEffectFactory>();
        factory->SetShaderProfile(SP_2);
        if (material.Load(assId("bench.fx")) != 0 || material.GetImpl()->GetDeviceEffect()->GetTechniques().empty())
            return;
        tint = material.GetParameterIndex("gTint");
        // The two paths the benchmarks time: a shared instance is cloned (the clone
        // holds its source until it goes), a sole one is changed in place.
        const float probe[4] = {1, 2, 3, 4};
        effEffectImpl* before = material.GetImpl();
        {
            effEffect other = material;
            ok = tint >= 0 && other.SetVector(tint, probe) == 0 && other.GetImpl() != before;
        }
        ok = ok && material.SetVector(tint, probe) == 0 && material.GetImpl() == before;
    }
    bool Ready(benchmark::State& state) const
    {
        if (!ok)
            state.SkipWithError("the effect did not load or copy-on-write did not happen");
        return ok;
    }
    ~Scene()
    {
        material.Release();
        factory.reset();
        manager.reset();
        delete resolver;
        effDeviceEffect::ResetActiveSlots();
        effDeviceServices::Get() = effDeviceServices();
    }
    std::unique_ptr<assManager> manager;
    mvbench::CompiledResolver* resolver = nullptr;
    std::unique_ptr<effEffectFactory> factory;
    effEffect material;
    int tint = -1;
    bool ok = false;
};

void BM_ChangeOnSharedInstanceClones(benchmark::State& state)
{
    Scene s;
    if (!s.Ready(state))
        return;
    float value[4] = {0, 0.5f, 0.5f, 1};
    for (auto _ : state) {
        effEffect piece = s.material;
        value[0] += 1.0f;
        piece.SetVector(s.tint, value);
        benchmark::DoNotOptimize(piece.GetImpl());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChangeOnSharedInstanceClones);

void BM_ChangeOnSoleHolderInPlace(benchmark::State& state)
{
    Scene s;
    if (!s.Ready(state))
        return;
    float value[4] = {0, 0.5f, 0.5f, 1};
    for (auto _ : state) {
        value[0] += 1.0f;
        s.material.SetVector(s.tint, value);
        benchmark::DoNotOptimize(s.material.GetImpl());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChangeOnSoleHolderInPlace);

} // namespace
