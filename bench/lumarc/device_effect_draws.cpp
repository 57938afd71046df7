// Per piece: the device effect's technique, begin, pass, parameter block,
// commit and end with a changed world matrix (the engine's drawing calls),
// against the same calls made straight on the Direct3D effect with every
// parameter uploaded each time (the plain way). 64 pieces a round.
#include "effects_bench_device.h"

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

const char kEffect[] = R"(
float4x3 gWorld : World;
float4x4 gViewProjection;
float4 gTint = float4(1, 1, 1, 1);
float4 gFog = float4(0, 0, 0, 0);
float gScale = 1;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(mul(float4(p, 1), gWorld), 1), gViewProjection) * gScale; }
float4 PS() : COLOR { return gTint + gFog; }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

constexpr int kPieces = 64;

struct Scene : mvbench::SmallDevice {
    Scene()
    {
        // The base class has created the device by now, and the services must hold it before the
        // effect is loaded.
        effDeviceServices::Get().device = dev;
        const std::string file = mvbench::CompiledEffectFile(kEffect);
        stoFileMemory memory(file.data(), int(file.size()));
        effLoadContext context(assId("bench.fx"), true);
        effect.Load(&memory, assId("bench.fx"), &context);
        technique = &effect.GetTechniques().at(0);
        world = technique->transforms[0].handle;
        for (int i = 0; i < kPieces; ++i) {
            // Every piece owns a copy of the default block: 64 separate addresses holding equal
            // values.
            blocks.emplace_back(effect.GetDefaultBlock(), effect.GetDefaultBlock() + effect.GetDefaultBlockSize());
            D3DXMATRIX m;
            D3DXMatrixTranslation(&m, float(i), 0, 0);
            worlds.push_back(m);
        }
    }
    ~Scene()
    {
        // The effect is cleared while the services still hold the device; the base class is
        // destroyed after this body, so its device outlives the effect.
        effect.Clear();
        effDeviceEffect::ResetActiveSlots();
        effDeviceServices::Get() = effDeviceServices();
    }
    effDeviceEffect effect;
    effTechnique* technique = nullptr;
    D3DXHANDLE world = nullptr;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<D3DXMATRIX> worlds;
};

void BM_EngineDrawingCallsPerPiece(benchmark::State& state)
{
    // Each run builds its own scene before the loop, outside the timing.
    Scene s;
    for (auto _ : state) {
        for (int i = 0; i < kPieces; ++i) {
            // Element _42 is the y translation. Moving it by 1 gives each piece a matrix that
            // differs from the one it had in the previous round, so the world upload is real work
            // each time.
            s.worlds[size_t(i)]._42 += 1.0f;
            s.effect.SetTechnique(s.technique);
            s.effect.Begin(0);
            s.effect.BeginPass(0);
            // The matrix goes straight to the D3DX effect, as in the plain benchmark, so the two
            // differ in how the rest of the state is set.
            s.effect.GetEffect()->SetMatrixTranspose(s.world, &s.worlds[size_t(i)]);
            s.effect.SetParameterBlock(s.blocks[size_t(i)].data());
            // Parameters changed between BeginPass and EndPass do not reach the device until they
            // are committed, so a draw placed here would otherwise use the old values.
            effDeviceEffect::CommitActiveChanges();
            s.effect.EndPass();
            s.effect.End();
        }
    }
    state.SetItemsProcessed(state.iterations() * kPieces);
}
BENCHMARK(BM_EngineDrawingCallsPerPiece);

void BM_PlainEffectCallsPerPiece(benchmark::State& state)
{
    Scene s;
    ID3DXEffect* fx = s.effect.GetEffect();
    D3DXEFFECT_DESC desc;
    fx->GetDesc(&desc);
    for (auto _ : state) {
        for (int i = 0; i < kPieces; ++i) {
            s.worlds[size_t(i)]._42 += 1.0f;
            fx->SetTechnique(s.technique->handle);
            // With flags of 0, D3DX saves the device state in Begin and restores it in End, and
            // that cost is part of the plain figure.
            fx->Begin(nullptr, 0);
            fx->BeginPass(0);
            fx->SetMatrixTranspose(s.world, &s.worlds[size_t(i)]);
            // Every value of the piece's block, by the table.
            for (int p = 0; p < s.effect.GetValueCount(); ++p) {
                // Each table entry names a parameter's handle and where its bytes lie in the
                // block: an offset of 16 with a size of 16 would upload bytes 16 to 31. Nothing is
                // compared with the previous piece, so equal values are sent again.
                const effParameterEntry& e = s.effect.GetParameterTable()[p];
                fx->SetValue(e.handle, s.blocks[size_t(i)].data() + e.offset, e.size);
            }
            fx->CommitChanges();
            fx->EndPass();
            fx->End();
        }
    }
    // Counting pieces and not rounds lets items per second compare directly with the engine's
    // benchmark.
    state.SetItemsProcessed(state.iterations() * kPieces);
}
BENCHMARK(BM_PlainEffectCallsPerPiece);

} // namespace
