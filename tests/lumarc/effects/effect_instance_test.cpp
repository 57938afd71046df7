// Effect instances and handles: sharing and copy-on-write, the colour scale,
// technique choice, the bounds on values, the watcher of parameter sets,
// freed bound blocks, textures whose assets failed, the fallback effect and
// the world-dependent matrices.
#include "support/effect_instance_fixture.h"
#include "support/effect_parameter_recorder.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/Effects/effEffectChunk.h"
#include "lumarc/graphics/gfxPhaseManager.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Values of several sizes, a colour, a texture; three static techniques of
// falling complexity and one skinned technique.
const char kMaterial[] = R"(
string Phase = "Opaque";
float4x3 gWorld : WorldPacked;
float4 gColor : MaterialDiffuse = float4(1, 1, 1, 1);
float4 gTint = float4(0.25, 0.5, 0.75, 1);
float gArray[3] = {1, 2, 3};
float2 gPair = float2(5, 6);
float gFloat = 3;
int gInt = 7;
bool gBool = true;
texture DiffuseTexture;
sampler2D gSampler = sampler_state { Texture = <DiffuseTexture>; };
struct VsOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VsOut VS(float3 p : POSITION, float2 uv : TEXCOORD0) {
    VsOut o;
    o.pos = float4(mul(float4(p, 1), gWorld), 1);
    o.uv = uv;
    return o;
}
float4 PS(float2 uv : TEXCOORD0) : COLOR {
    float4 c = tex2D(gSampler, uv) * gColor + gTint * gFloat;
    c.x += gArray[0] + gArray[1] + gArray[2] + gPair.x + gPair.y + gInt + gBool;
    return c;
}
#define PASSES { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique Mid < float ComplexityFactor = 1.0; string VertexDecl = "position0 float3 tex0 float2"; > PASSES
technique High < float ComplexityFactor = 2.0; string VertexDecl = "position0 float3 tex0 float2"; > PASSES
technique Low < float ComplexityFactor = 0.5; string VertexDecl = "position0 float3 tex0 float2"; > PASSES
technique Skinned < int TransformMode = TM_SKINNING; string VertexDecl = "position0 float3 tex0 float2"; > PASSES
)";

class EffectInstanceTest : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        AddEffect("mat.fx", kMaterial);
    }
    size_t RegisteredInstances() const
    {
        size_t n = 0;
        for (auto& e : factory->GetEntries())
            n += e.instances.size();
        return n;
    }
};

TEST_F(EffectInstanceTest, CopyOnWriteClonesSharedInstancesAndChangesSoleOnesInPlace)
{
    effEffect a;
    ASSERT_GE(a.Load(assId("mat.fx")), 0);
    effEffectImpl* first = a.GetImpl();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(RegisteredInstances(), 1u);
    float v[4];

    // The sole holder changes its instance in place.
    const float other[4] = {1, 2, 3, 4};
    ASSERT_EQ(a.SetVector("gTint", other), 0);
    EXPECT_EQ(a.GetImpl(), first);
    EXPECT_EQ(RegisteredInstances(), 1u);

    // Two holders: the one that changes gets a clone whose source is the shared one.
    effEffect b = a;
    EXPECT_EQ(b.GetImpl(), first);
    const float nine[4] = {9, 9, 9, 9};
    ASSERT_EQ(b.SetVector("gTint", nine), 0);
    ASSERT_NE(b.GetImpl(), first);
    EXPECT_EQ(b.GetImpl()->GetSource(), first);
    EXPECT_EQ(RegisteredInstances(), 2u);
    ASSERT_EQ(a.GetVector("gTint", v), 0);
    EXPECT_EQ(std::memcmp(v, other, sizeof v), 0);
    ASSERT_EQ(b.GetVector("gTint", v), 0);
    EXPECT_EQ(std::memcmp(v, nine, sizeof v), 0);

    // A third handle with b's values shares b's instance, the first equal one.
    effEffect c;
    ASSERT_GE(c.Load(assId("mat.fx")), 0);
    ASSERT_EQ(c.SetVector("gTint", nine), 0);
    c.Share();
    EXPECT_EQ(c.GetImpl(), b.GetImpl());
    EXPECT_EQ(RegisteredInstances(), 2u);

    // A clone of a clone keeps the first source; reverting goes back to it.
    effEffect d = b;
    ASSERT_EQ(d.SetVector("gTint", other), 0);
    EXPECT_EQ(d.GetImpl()->GetSource(), first);
    EXPECT_TRUE(d.RevertToSource());
    EXPECT_EQ(d.GetImpl(), first);
    EXPECT_FALSE(d.RevertToSource());
}

TEST_F(EffectInstanceTest, TransformModeOnASharedInstanceEndsOnAnEqualOne)
{
    effEffect a;
    ASSERT_GE(a.Load(assId("mat.fx")), 0);
    effEffect b = a, c = a;
    ASSERT_EQ(b.SetTransformMode(TM_SKINNING), 0);
    EXPECT_NE(b.GetImpl(), a.GetImpl());
    EXPECT_STREQ(b.GetImpl()->GetCurrentTechnique()->name, "Skinned");
    ASSERT_EQ(c.SetTransformMode(TM_SKINNING), 0);
    EXPECT_EQ(c.GetImpl(), b.GetImpl());
    // No technique for morphing: -1, the mode unchanged, and still re-shared.
    effEffect d = a;
    EXPECT_EQ(d.SetTransformMode(TM_MORPHING), -1);
    EXPECT_EQ(d.GetImpl(), a.GetImpl());
}

TEST_F(EffectInstanceTest, CloneKeepsPhaseTechniqueAndTransformModeButNotTechniqueMode)
{
    effEffect a;
    ASSERT_GE(a.Load(assId("mat.fx")), 0);
    ASSERT_EQ(a.SetTransformMode(TM_SKINNING), 0);
    a.SetPhaseId(0x00030002u);
    effEffectImpl* source = a.GetImpl();
    std::unique_ptr<effEffectImpl, void (*)(effEffectImpl*)> clone(source->Clone(),
                                                                    [](effEffectImpl* p) { delete p; });
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetPhaseId(), 0x00030002u);
    EXPECT_EQ(clone->GetCurrentTechnique(), source->GetCurrentTechnique());
    EXPECT_EQ(clone->GetTransformMode(), TM_SKINNING);
    EXPECT_EQ(clone->GetTechniqueMode(), TEM_ONE);
    EXPECT_TRUE(clone->IsSameInstance(*source));
}

TEST_F(EffectInstanceTest, ColourParametersCarryTheColourScale)
{
    effEffect a;
    ASSERT_GE(a.Load(assId("mat.fx")), 0);
    // The default (1, 1, 1, 1) is stored at the scale.
    D3DXVECTOR4 stored = Raw<D3DXVECTOR4>(a, "gColor");
    EXPECT_EQ(stored, D3DXVECTOR4(0.5f, 0.5f, 0.5f, 1.0f));
    const float colour[4] = {1, 0.5f, 0.25f, 0.75f};
    ASSERT_EQ(a.SetVector("gColor", colour), 0);
    stored = Raw<D3DXVECTOR4>(a, "gColor");
    EXPECT_EQ(stored, D3DXVECTOR4(0.5f, 0.25f, 0.125f, 0.75f));
    float back[4];
    ASSERT_EQ(a.GetVector("gColor", back), 0);
    EXPECT_EQ(std::memcmp(back, colour, sizeof back), 0);
    // Not a colour: stored as given.
    ASSERT_EQ(a.SetVector("gTint", colour), 0);
    EXPECT_EQ(Raw<D3DXVECTOR4>(a, "gTint"), D3DXVECTOR4(1, 0.5f, 0.25f, 0.75f));

    // The stored form holds the unscaled colour whatever the scale.
    effSetColorScale(0.25f);
    const float white[4] = {1, 1, 1, 1};
    ASSERT_EQ(a.SetVector("gColor", white), 0);
    EXPECT_EQ(Raw<D3DXVECTOR4>(a, "gColor"), D3DXVECTOR4(0.25f, 0.25f, 0.25f, 1));
    stoFileMemory file(256);
    {
        stoChunkWriter w(&file, stoChunkBinary);
        ASSERT_EQ(a.Serialize(w), 0);
    }
    file.Rewind();
    stoChunkReader r(&file);
    effEffectChunk chunk;
    ASSERT_EQ(chunk.Read(r), 0);
    bool found = false;
    for (const effParamRecord& p : chunk.params)
        if (p.name == "gColor") {
            found = true;
            EXPECT_EQ(p.floats, (std::vector<float>{1, 1, 1, 1}));
        }
    EXPECT_TRUE(found);
}

TEST_F(EffectInstanceTest, SelectTechniqueByComplexityLimit)
{
    effEffect a;
    ASSERT_GE(a.Load(assId("mat.fx")), 0);
    struct Case {
        float limit;
        const char* technique;
    };
    const Case cases[] = {
        {0.0f, "High"},  {-1.0f, "High"}, {NAN, "High"},  {2.0f, "High"}, {1.5f, "Mid"},
        {1.0f, "Mid"},   {0.75f, "Low"},  {0.1f, "Low"}, {100.0f, "High"},
    };
    for (const Case& c : cases) {
        effTechnique* t = a.GetImpl()->SelectTechnique(RM_NORMAL, c.limit);
        ASSERT_NE(t, nullptr) << c.limit;
        EXPECT_STREQ(t->name, c.technique) << c.limit;
    }
    EXPECT_EQ(a.GetImpl()->SelectTechnique(RM_SHADOWMAP, 1.0f), nullptr);
    EXPECT_EQ(a.GetImpl()->SelectTechnique(7, 1.0f), nullptr);
    // Without a limit, the current technique: the first of the static list.
    EXPECT_STREQ(a.GetImpl()->GetTechniqueForView(RM_NORMAL, 0.0f)->name, "High");
    EXPECT_STREQ(a.GetImpl()->GetTechniqueForView(RM_NORMAL, 0.6f)->name, "Low");
}

// Values never run past their parameter, sources are never read past what
// the caller gave, and strings stop at the parameter's size.
TEST_F(EffectInstanceTest, ValuesStayInsideTheirParameters)
{
    effEffect a;
    ASSERT_GE(a.Load(assId("mat.fx")), 0);
    const float pairBefore[2] = {5, 6};
    // A vector into the 4-byte gFloat writes 4 bytes: its neighbours keep theirs.
    const float vector[4] = {11, 12, 13, 14};
    ASSERT_EQ(a.SetVector("gFloat", vector), 0);
    EXPECT_EQ(Raw<float>(a, "gFloat"), 11.0f);
    EXPECT_EQ(Raw<int>(a, "gInt"), 7);
    EXPECT_EQ((Raw<std::array<float, 2>>(a, "gPair")), (std::array<float, 2>{pairBefore[0], pairBefore[1]}));
    EXPECT_EQ(Raw<int>(a, "gBool"), 1);

    // Bytes beyond the parameter are cut, with a report.
    reports.Clear();
    const float three[3] = {21, 22, 23};
    ASSERT_EQ(a.SetValue("gPair", std::string(reinterpret_cast<const char*>(three), sizeof three)), 0);
    EXPECT_EQ((Raw<std::array<float, 2>>(a, "gPair")), (std::array<float, 2>{21, 22}));
    EXPECT_EQ(reports.Count("cut to the 8 bytes"), 1);
    EXPECT_EQ(Raw<float>(a, "gFloat"), 11.0f);

    // A shorter source fills the parameter's start; the rest is zero.
    const float two[2] = {31, 32};
    ASSERT_EQ(a.SetNamedValue("gArray", two, 2), 0);
    EXPECT_EQ((Raw<std::array<float, 3>>(a, "gArray")), (std::array<float, 3>{31, 32, 0}));
    // Absent names driven by asset data are not errors.
    EXPECT_EQ(a.SetNamedValue("gMissing", 1.0f), 1);
    EXPECT_EQ(a.SetVector("gMissing", vector), -1);
    EXPECT_EQ(a.LoadTexture("gMissing", assId("x.dds")), 1);

    // A string read of a parameter without a zero byte stops at its size.
    ASSERT_EQ(a.SetValue("gPair", std::string("abcdefgh")), 0);
    EXPECT_EQ(a.GetString("gPair"), "abcdefgh");
    ASSERT_EQ(a.SetValue("gPair", std::string("ab\0cd", 5)), 0);
    EXPECT_EQ(a.GetString("gPair"), "ab");
    // Raw bytes never go into a texture slot.
    EXPECT_EQ(a.SetValue("DiffuseTexture", std::string(16, 'x')), -1);
    effTextureImpl* texture = reinterpret_cast<effTextureImpl*>(1);
    ASSERT_EQ(a.GetTexture("DiffuseTexture", &texture), 0);
    EXPECT_EQ(texture, nullptr);
}

// The watcher sees each accepted set once, whatever the setter, in the
// order given and on the instance that took it (a shared one's clone);
// refused sets go unseen, and a watcher put back by a later one hears nothing.
TEST_F(EffectInstanceTest, ParameterWatcherSeesEveryAcceptedSetInOrder)
{
    effEffect a;
    ASSERT_GE(a.Load(assId("mat.fx")), 0);
    const float vector[4] = {1, 2, 3, 4};
    const int32_t seven = 7;
    efftest::ParameterRecorder outer;
    {
        efftest::ParameterRecorder recorder;
        ASSERT_EQ(a.SetVector("gTint", vector), 0);
        ASSERT_EQ(a.SetNamedValue("gFloat", 2.0f), 0);
        ASSERT_EQ(a.SetParameterValue(a.GetParameterIndex("gInt"), &seven), 0);
        ASSERT_EQ(a.SetNamedValue("gColor", vector, 4), 0); // the colour path, seen once
        ASSERT_EQ(a.SetTexture("DiffuseTexture", nullptr), 0); // unchanged, still a set
        ASSERT_EQ(a.SetValue("gPair", std::string(8, 'x')), 0);
        EXPECT_EQ(a.SetVector("gMissing", vector), -1);
        EXPECT_EQ(a.SetValue("DiffuseTexture", std::string(16, 'x')), -1);
        EXPECT_EQ(a.SetParameterValue(99, &seven), -1);
        const effEffectImpl* first = a.GetImpl();
        EXPECT_EQ(recorder.NamesFor(first), (std::vector<std::string>{"gTint", "gFloat", "gInt", "gColor", "DiffuseTexture",
                                                                      "gPair"}));
        EXPECT_EQ(recorder.sets.size(), 6u);

        recorder.Clear();
        effEffect b = a;
        ASSERT_EQ(b.SetVector("gTint", vector), 0);
        ASSERT_NE(b.GetImpl(), first);
        EXPECT_EQ(recorder.NamesFor(b.GetImpl()), std::vector<std::string>{"gTint"});
        EXPECT_EQ(recorder.sets.size(), 1u);
    }
    EXPECT_TRUE(outer.sets.empty());
    ASSERT_EQ(a.SetVector("gTint", vector), 0);
    EXPECT_EQ(outer.NamesFor(a.GetImpl()), std::vector<std::string>{"gTint"});
}

// A freed instance's block stops being the slot's bound block, so a new
// block at the same address uploads its values.
TEST_F(EffectInstanceTest, FreeingTheBoundInstanceForgetsItsBlock)
{
    effEffect a;
    ASSERT_GE(a.Load(assId("mat.fx")), 0);
    effDeviceEffect* device = a.GetImpl()->GetDeviceEffect();
    ASSERT_EQ(device->SetTechnique(a.GetImpl()->GetCurrentTechnique()), 0);
    ASSERT_EQ(a.GetImpl()->Bind(), 0);
    const void* block = a.GetImpl()->GetBlock();
    EXPECT_EQ(effDeviceEffect::GetActiveSlot(3).block, block);
    EXPECT_TRUE(a.GetImpl()->IsBound());

    // Set on the bound block: the effect has the value at once.
    const float tint[4] = {0.5f, 0.25f, 0.125f, 1};
    ASSERT_EQ(a.SetVector("gTint", tint), 0);
    D3DXVECTOR4 seen;
    ID3DXEffect* fx = device->GetEffect();
    ASSERT_EQ(fx->GetVector(fx->GetParameterByName(nullptr, "gTint"), &seen), D3D_OK);
    EXPECT_EQ(seen, D3DXVECTOR4(0.5f, 0.25f, 0.125f, 1));

    effEffect keep;
    ASSERT_GE(keep.Load(assId("mat.fx")), 0); // keeps the device effect alive
    a.Release();
    EXPECT_EQ(effDeviceEffect::GetActiveSlot(3).block, nullptr);
}

// A texture whose asset failed to load is not pending: its instance is
// drawn (with the fallback texture) and the flush returns at once.
TEST_F(EffectInstanceTest, FailedTextureAssetIsNotPending)
{
    resolver->files["broken.dds"] = "not a texture file";
    effEffect a;
    ASSERT_GE(a.Load(assId("mat.fx")), 0);
    ASSERT_GE(a.LoadTexture("DiffuseTexture", assId("broken.dds")), 0);
    effTextureImpl* texture = nullptr;
    ASSERT_EQ(a.GetTexture("DiffuseTexture", &texture), 0);
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(a.GetImpl()->HasPendingTextures());
    // A copy of a block holding a texture object checks its textures again.
    effEffect b = a;
    const float tint[4] = {1, 1, 1, 1};
    ASSERT_EQ(b.SetVector("gTint", tint), 0);
    ASSERT_NE(b.GetImpl(), a.GetImpl());
    EXPECT_FALSE(b.GetImpl()->HasPendingTextures());
    EXPECT_EQ(effEffectImpl::GetPendingCount(), 0u);
    // Nothing is pending, so the waiting flush returns without waiting; it
    // runs on a thread of its own so that a flush that waits for ever fails
    // the test (after 30 s) instead of hanging it.
    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        effEffectImpl::FlushPendingTextures(true);
        flushed = true;
    });
    for (int i = 0; i < 3000 && !flushed.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!flushed.load()) {
        std::fprintf(stderr, "FAILED: a flush with nothing pending still waits after 30 s\n");
        std::_Exit(1);
    }
    flusher.join();
    // Both blocks hold the texture object and its device texture.
    effTextureImpl* held = nullptr;
    ASSERT_EQ(b.GetTexture("DiffuseTexture", &held), 0);
    EXPECT_EQ(held, texture);
    const int slot = b.GetParameterIndex("DiffuseTexture");
    // A slot holds the device texture, then the texture object.
    struct {
        IDirect3DBaseTexture9* device;
        effTextureImpl* texture;
    } stored = {};
    ASSERT_EQ(b.GetImpl()->GetParameterSize(slot), int(sizeof stored));
    ASSERT_EQ(b.GetParameterValue(slot, &stored), 0);
    EXPECT_EQ(stored.device, texture->GetDeviceTexture());
    EXPECT_NE(stored.device, nullptr);
    EXPECT_EQ(stored.texture, texture);
}

// The handle's stored form in both chunk modes: every value kind comes back,
// the colour at its unscaled value, a texture from an asset by its id, and
// the reader shares the result with an equal instance.
TEST_F(EffectInstanceTest, StoredFormRoundTripsInBothModes)
{
    resolver->files["wood.dds"] = efftest::SolidDds(4, 4, 0xFF804020u);
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        SCOPED_TRACE(mode);
        effEffect a;
        ASSERT_GE(a.Load(assId("mat.fx")), 0);
        const float colour[4] = {1, 0.5f, 0.25f, 1}, tint[4] = {4, 3, 2, 1}, array[3] = {7, 8, 9};
        ASSERT_EQ(a.SetVector("gColor", colour), 0);
        ASSERT_EQ(a.SetVector("gTint", tint), 0);
        ASSERT_EQ(a.SetNamedValue("gArray", array, 3), 0);
        ASSERT_EQ(a.SetNamedValue("gFloat", 6.5f), 0);
        ASSERT_EQ(a.SetNamedValue("gInt", 42), 0);
        ASSERT_EQ(a.SetNamedValue("gBool", 0), 0);
        ASSERT_EQ(a.LoadTexture("DiffuseTexture", assId("wood.dds")), 0);
        stoFileMemory file(1024);
        {
            stoChunkWriter w(&file, mode);
            ASSERT_EQ(a.Serialize(w), 0);
        }
        file.Rewind();
        effEffect b;
        stoChunkReader r(&file);
        ASSERT_EQ(b.Unserialize(r), 0);
        // Equal values: the reader ends on a's instance.
        EXPECT_EQ(b.GetImpl(), a.GetImpl());
        float v[4];
        ASSERT_EQ(b.GetVector("gColor", v), 0);
        EXPECT_EQ(std::memcmp(v, colour, sizeof v), 0);
        EXPECT_EQ((Raw<std::array<float, 3>>(b, "gArray")), (std::array<float, 3>{7, 8, 9}));
        EXPECT_EQ(Raw<float>(b, "gFloat"), 6.5f);
        EXPECT_EQ(Raw<int>(b, "gInt"), 42);
        EXPECT_EQ(Raw<int>(b, "gBool"), 0);
        effTextureImpl* texture = nullptr;
        ASSERT_EQ(b.GetTexture("DiffuseTexture", &texture), 0);
        ASSERT_NE(texture, nullptr);
        EXPECT_STREQ(texture->GetAssetId().GetNameText(), "wood.dds");
    }
}

// The stored effect id is the source's; a compiled name with no profile
// before its extension keeps its own id rather than the empty one.
TEST_F(EffectInstanceTest, StoredEffectIdIsTheSource)
{
    resolver->files["x.hlsl.fxc"] = resolver->files["matSP_2.fxc"];
    struct Case {
        const char* loaded;
        const char* stored;
    };
    const Case cases[] = {{"mat.fx", "mat.fx"}, {"matSP_2.fxc", "mat.fx"}, {"x.hlsl.fxc", "x.hlsl.fxc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        effEffect a;
        ASSERT_GE(a.Load(assId(c.loaded)), 0);
        stoFileMemory file(512);
        {
            stoChunkWriter w(&file, stoChunkBinary);
            ASSERT_EQ(a.Serialize(w), 0);
        }
        file.Rewind();
        stoChunkReader r(&file);
        effEffectChunk chunk;
        ASSERT_EQ(chunk.Read(r), 0);
        EXPECT_STREQ(chunk.effect.GetNameText(), c.stored);
    }
}

TEST_F(EffectInstanceTest, MissingEffectFallsBackWithTheInfoText)
{
    effEffect a;
    reports.Clear();
    EXPECT_EQ(a.Load(assId("missing.fx")), 1);
    ASSERT_TRUE(a.IsValid());
    EXPECT_EQ(reports.Count("Effect assId[STR: missing.fx] not found. Using default fallback"), 1);
    ASSERT_NE(a.GetImpl()->GetCurrentTechnique(), nullptr);
    EXPECT_STREQ(a.GetImpl()->GetCurrentTechnique()->name, "Fallback_Static");
}

TEST_F(EffectInstanceTest, PhaseByNameNeedsAMapperThatTakesIt)
{
    class OpaqueOnly : public gfxPhaseManager::PhaseIDMapper {
    public:
        int16_t MapName(const char* name) override { return std::strcmp(name, "Opaque") == 0 ? 4 : -1; }
        // As the engine's mappers do: the effect's "Phase" by name (an
        // effect's miss is cached under its phase name).
        int16_t MapEffect(ID3DXEffect* fx) override
        {
            const char* phase = nullptr;
            D3DXHANDLE h = fx->GetParameterByName(nullptr, "Phase");
            return h && SUCCEEDED(fx->GetString(h, &phase)) && phase ? MapName(phase) : -1;
        }
        void GetName(std::string& out, int16_t sub) override { out = sub == 4 ? "Opaque" : ""; }
    };
    gfxPhaseManager phases;
    phases.AddMapper(new OpaqueOnly);
    effEffect a;
    ASSERT_GE(a.Load(assId("mat.fx")), 0);
    EXPECT_EQ(a.SetPhase("Translucent"), -1);
    ASSERT_EQ(a.SetPhase("Opaque"), 0);
    EXPECT_EQ(a.GetImpl()->GetPhaseId(), 0x00040000u);
}

// ---- world-dependent matrices ----

const char kTransforms[] = R"(
float4x4 gInv : InvWorld;
float4x3 gPalette[80] : WorldArrayPacked;
float4 VS(float3 p : POSITION) : POSITION {
    return float4(mul(float4(p, 1), gPalette[0]), 1) + mul(float4(p, 1), gInv);
}
float4 PS() : COLOR { return 1; }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

class TransformTest : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        AddEffect("xf.fx", kTransforms);
        ASSERT_GE(e.Load(assId("xf.fx")), 0);
        technique = e.GetImpl()->GetCurrentTechnique();
        ASSERT_NE(technique, nullptr);
        ASSERT_EQ(technique->transformCount, 2);
        fx = e.GetImpl()->GetDeviceEffect()->GetEffect();
    }
    void TearDown() override
    {
        e.Release();
        InstanceFixture::TearDown();
    }
    effEffect e;
    effTechnique* technique = nullptr;
    ID3DXEffect* fx = nullptr;
};

TEST_F(TransformTest, InvWorldUndoesScaleRotationAndTranslation)
{
    // Scale 2, a quarter turn about z, then a move by (1, 2, 3): rows
    // (0, 2, 0), (-2, 0, 0), (0, 0, 2), (1, 2, 3). Its inverse rotation is the
    // transpose over the squared scale 4, and the translation row is
    // -(1, 2, 3) through it: (-2 * 0.5 ... ) worked below.
    D3DXMATRIX world(0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1);
    // Transpose / 4: rows (0, -0.5, 0), (0.5, 0, 0), (0, 0, 0.5).
    // -(1, 2, 3) times that: x = -2 * 0.5 = -1, y = -1 * -0.5 = 0.5, z = -3 * 0.5 = -1.5.
    const D3DXMATRIX expected(0, -0.5f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0.5f, 0, -1, 0.5f, -1.5f, 1);
    ASSERT_GE(effSetTransforms(technique, e.GetImpl(), &world, 1, nullptr, 0, nullptr), 0);
    D3DXMATRIX seen;
    ASSERT_EQ(fx->GetMatrix(fx->GetParameterByName(nullptr, "gInv"), &seen), D3D_OK);
    EXPECT_EQ(std::memcmp(&seen, &expected, sizeof seen), 0);

    // A unit-length first row is not divided.
    D3DXMATRIX moved(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1);
    const D3DXMATRIX back(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -4, -5, -6, 1);
    ASSERT_GE(effSetTransforms(technique, e.GetImpl(), &moved, 1, nullptr, 0, nullptr), 0);
    ASSERT_EQ(fx->GetMatrix(fx->GetParameterByName(nullptr, "gInv"), &seen), D3D_OK);
    EXPECT_EQ(std::memcmp(&seen, &back, sizeof seen), 0);
}

// The palette of this effect has 80 matrices (a vertex shader has room
// for no more); the engine packs at most 100.
TEST_F(TransformTest, WorldArrayPackedHoldsEachMatrixAsThreeTransposedRows)
{
    struct Case {
        int count;
        bool fits;
        int reports;
    };
    const Case cases[] = {{5, true, 0}, {80, true, 0}, {100, false, 0}, {101, false, 1}};
    D3DXHANDLE palette = fx->GetParameterByName(nullptr, "gPalette");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<D3DXMATRIX> worlds(size_t(c.count));
        for (int i = 0; i < c.count; ++i) {
            D3DXMatrixIdentity(&worlds[size_t(i)]);
            worlds[size_t(i)]._11 = float(i + 1);
            worlds[size_t(i)]._41 = float(10 * i);
            worlds[size_t(i)]._43 = -float(i);
        }
        std::vector<float> before(80 * 12);
        ASSERT_EQ(fx->GetValue(palette, before.data(), UINT(before.size() * 4)), D3D_OK);
        reports.Clear();
        const int result = effSetTransforms(technique, e.GetImpl(), worlds.data(), c.count, nullptr, 0, nullptr);
        EXPECT_EQ(result >= 0, c.fits);
        EXPECT_EQ(reports.Count("101 world matrices for a palette of 100"), c.reports);
        std::vector<float> raw(80 * 12);
        ASSERT_EQ(fx->GetValue(palette, raw.data(), UINT(raw.size() * 4)), D3D_OK);
        if (!c.fits) {
            // More matrices than the parameter holds: the effect refuses them all.
            EXPECT_EQ(raw, before);
            continue;
        }
        // Matrix i transposed: rows (i + 1, 0, 0, 10 i), (0, 1, 0, 0), (0, 0, 1, -i).
        for (int i = 0; i < c.count; ++i) {
            const float want[12] = {float(i + 1), 0, 0, float(10 * i), 0, 1, 0, 0, 0, 0, 1, -float(i)};
            ASSERT_EQ(std::memcmp(&raw[size_t(i) * 12], want, sizeof want), 0) << i;
        }
    }
}

// Device loss lets go of each live instance's default-pool device textures
// and a reset takes the texture's new device object, through the factory.
TEST_F(EffectInstanceTest, LostAndResetDeviceReleaseAndRestoreInstanceTextures)
{
    effEffect a;
    ASSERT_GE(a.Load(assId("mat.fx")), 0);
    effTexture target;
    ASSERT_EQ(target.Create(16, 16, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D | effTextureFlags::Renderable,
                            D3DPOOL_DEFAULT),
              0);
    ASSERT_EQ(a.SetTexture("DiffuseTexture", target.Get()), 0);
    const int slot = a.GetParameterIndex("DiffuseTexture");
    struct {
        IDirect3DBaseTexture9* device;
        effTextureImpl* texture;
    } stored = {};
    ASSERT_EQ(a.GetParameterValue(slot, &stored), 0);
    ASSERT_NE(stored.device, nullptr);
    ASSERT_EQ(stored.device, target->GetDeviceTexture());

    factory->OnLostDevice();
    ASSERT_EQ(a.GetParameterValue(slot, &stored), 0);
    EXPECT_EQ(stored.device, nullptr);
    EXPECT_EQ(stored.texture, target.Get());

    // The device objects go and come back as a reset does.
    target->ReleaseDeviceObjects();
    ASSERT_EQ(target->ReCreate(), 0);
    ASSERT_NE(target->GetDeviceTexture(), nullptr);
    EXPECT_EQ(factory->OnResetDevice(), 0);
    ASSERT_EQ(a.GetParameterValue(slot, &stored), 0);
    EXPECT_EQ(stored.device, target->GetDeviceTexture());
    EXPECT_EQ(stored.texture, target.Get());
}

} // namespace
