// Foliage containers over the software device: keys, fading, the instanced
// body made of a bound geometry, the render-mode rules and the frame cycle.
#include "support/body_fixture.h"

#include "client/mv/graphics/repeatedgeopiece.h"
#include "client/mv/terrain/tribblemanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/d3dx9math.h"
#include "support/engine_effect_build.h"
#include "support/engine_effect_files.h"
#include "support/ui_data_assets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::RepeatedGeoPiece;
using Morvane::TribbleManager;
using Container = TribbleManager::TribbleGeoContainer;
using Rule = Morvane::Terrain::TribbleLayer;

Rule MakeRule(const char* name, float range = 25.0f)
{
    Rule r;
    r.SetName(name);
    r.SetRange(range);
    return r;
}

matTransform At(float x, float z)
{
    matTransform t;
    t.SetPosition(matVector3(x, 0.0f, z));
    return t;
}

std::vector<matTransform>& Instances(gfxBody* body, int piece)
{
    return static_cast<RepeatedGeoPiece*>(body->GetPiece(piece))->m_xforms;
}

// Maps the foliage's phase names onto the recorded group.
class FloraMapper : public mvtest::RecordingMapper {
public:
    int16_t MapName(const char* name) override
    {
        const std::string n = name ? name : "";
        return n == "opaque" || n == "Flora" || n == "FloraTranslucent" ? 0 : -1;
    }
    // An effect that names its phase is mapped by that name.
    int16_t MapEffect(ID3DXEffect* fx) override
    {
        const char* phase = nullptr;
        D3DXHANDLE h = fx ? fx->GetParameterByName(nullptr, "Phase") : nullptr;
        return h && SUCCEEDED(fx->GetString(h, &phase)) ? MapName(phase) : -1;
    }
};

class FoliageContainer : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        phases.reset();
        phases = std::make_unique<gfxPhaseManager>();
        mapper = new FloraMapper;
        phases->AddMapper(mapper);
        ServeCrate();
        MakeList();
        view->SetSize(64, 64);
    }
    // The light the plants take, as on level ground: a sun straight down
    // and a sky above, each `share` of white, so that a plant's colour
    // shows times 2 x share.
    static void LightThePlants(ID3DXEffect* fx, float share)
    {
        const float sun[8] = {share, share, share, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f};
        const float sky[8] = {share, share, share, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        const int one = 1, none = 0;
        fx->SetValue(fx->GetParameterElement(fx->GetParameterByName(nullptr, "gDirLight"), 0), sun, sizeof sun);
        fx->SetValue(fx->GetParameterElement(fx->GetParameterByName(nullptr, "gHemiLight"), 0), sky, sizeof sky);
        fx->SetValue(fx->GetParameterByName(nullptr, "gNumDirLights"), &one, sizeof one);
        fx->SetValue(fx->GetParameterByName(nullptr, "gNumHemiLights"), &one, sizeof one);
        fx->SetValue(fx->GetParameterByName(nullptr, "gNumPointLights"), &none, sizeof none);
    }
    // The display list's pass loop over the one entry the container queued,
    // within the global effect's frame when one is given, lit by
    // LightThePlants with `share`; the draws made.
    int DrawTheEntry(effGlobalEffect* global = nullptr, float share = 0.5f)
    {
        if (!mapper->last || mapper->last->entries.size() != 1)
            return -1;
        gfxDisplayListEntry* e = mapper->last->entries.back();
        effTechnique* technique = e->effect->GetCurrentTechnique();
        e->technique = technique;
        effDeviceEffect* device = e->effect->GetDeviceEffect();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        if (gfx->BeginScene() != 0)
            return -1;
        if (global)
            global->BeginFrame();
        device->SetTechnique(technique);
        device->Begin(0);
        e->effect->Bind();
        EXPECT_EQ(e->piece->Render(e), 0);
        device->BeginPass(0);
        LightThePlants(device->GetEffect(), share);
        int draws = 0;
        for (int k = 0; k < 100; ++k) {
            const uint32_t f = e->callback ? e->callback(e, 0, k, gfxLightTriageBase::kDraw) : 1u;
            if (f & gfxLightTriageBase::kDraw) {
                effDeviceEffect::CommitActiveChanges();
                EXPECT_EQ(e->piece->DrawPrimitives(gfx), 0);
                ++draws;
            }
            if (!(f & gfxLightTriageBase::kMoreLights))
                break;
        }
        device->EndPass();
        device->End();
        if (global)
            global->EndFrame();
        gfx->EndScene();
        return draws;
    }
};

TEST_F(FoliageContainer, KeysIgnoreSwayValuesWithoutTheSwayBitAndOrderByTheirFields)
{
    Rule a = MakeRule("crate.geo"), b = a;
    a.SetSwayRate(3.0f);
    b.SetSwayRate(9.0f);
    b.SetSwayAmplitude(4.0f);
    TribbleManager tm(nullptr, false);
    const auto ka = tm.GetContainer(a), kb = tm.GetContainer(b);
    EXPECT_FALSE(ka < kb || kb < ka);
    EXPECT_EQ(tm.GetNumContainers(), 1u);
    b.SetFlag(0, true);
    const auto kc = tm.GetContainer(b);
    EXPECT_TRUE(ka < kc);
    EXPECT_EQ(tm.GetNumContainers(), 2u);
    {
        std::lock_guard<std::mutex> guard(tm.GetContainerMutex());
        EXPECT_FLOAT_EQ(tm.FindContainer(kc)->GetSwayRate(), 9.0f);
        EXPECT_FLOAT_EQ(tm.FindContainer(kc)->GetSwayAmplitude(), 4.0f);
        EXPECT_FLOAT_EQ(tm.FindContainer(ka)->GetSwayRate(), 0.0f);
    }
    // The mode-1 byte sorts first, then amplitude, rate, distance, asset.
    TribbleManager::ContainerKey x, y;
    x.shadows = false;
    y.shadows = true;
    x.swayAmplitude = 9.0f;
    EXPECT_TRUE(x < y);
    y.shadows = false;
    y.swayAmplitude = 1.0f;
    y.viewDistance = 0.5f;
    EXPECT_TRUE(y < x);
    tm.ReleaseContainer(ka);
    EXPECT_EQ(tm.GetNumContainers(), 2u);
    tm.ReleaseContainer(kb);
    tm.ReleaseContainer(kc);
    EXPECT_EQ(tm.GetNumContainers(), 0u);
}

TEST_F(FoliageContainer, FadingScalesAndDropsByDistance)
{
    Container c(MakeRule("crate.geo"));
    EXPECT_FLOAT_EQ(c.GetFadeStart(), 20.0f);
    EXPECT_FLOAT_EQ(c.GetFadeRate(), 0.2f);
    Container one(MakeRule("crate.geo", 1.0f));
    EXPECT_FLOAT_EQ(one.GetFadeStart(), 0.8f);
    EXPECT_FLOAT_EQ(one.GetFadeRate(), 5.0f);

    c.Initialize();
    ASSERT_TRUE(c.IsInitialized());
    gfxBody* body = c.GetBody();
    ASSERT_EQ(body->GetNumPieces(), 2);
    for (gfxGeometryPiece* p : body->GetPieces())
        EXPECT_NE(dynamic_cast<RepeatedGeoPiece*>(p), nullptr);
    ASSERT_EQ(c.GetTranslucentBody()->GetNumPieces(), 2);
    EXPECT_NE(c.GetTranslucentBody()->GetPiece(0), body->GetPiece(0));

    // Distances 10, 22.5, 24.99, 25, 30 from the reference point (100, 0, 0).
    const std::vector<matTransform> in = {At(110.0f, 0.0f), At(100.0f, 22.5f), At(75.01f, 0.0f), At(125.0f, 0.0f),
                                          At(100.0f, -30.0f)};
    c.AddInstances(matVector3(100.0f, 0.0f, 0.0f), in.data(), in.data() + in.size());
    const auto& kept = Instances(body, 0);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_FLOAT_EQ(kept[0].GetScale().x, 1.0f);
    EXPECT_FLOAT_EQ(kept[1].GetPosition().z, 22.5f);
    EXPECT_NEAR(kept[1].GetScale().x, 0.5f, 1e-5f);
    EXPECT_NEAR(kept[1].GetScale().y, 0.5f, 1e-5f);
    EXPECT_NEAR(kept[1].GetScale().z, 0.5f, 1e-5f);
    // Every other piece gets the same list.
    ASSERT_EQ(Instances(body, 1).size(), 2u);
    EXPECT_NEAR(Instances(body, 1)[1].GetScale().x, 0.5f, 1e-5f);
    // A second hand-over in the same frame appends.
    c.AddInstances(matVector3(100.0f, 0.0f, 0.0f), in.data(), in.data() + 1);
    EXPECT_EQ(Instances(body, 0).size(), 3u);
}

TEST_F(FoliageContainer, TheFallbackGeometryAndNoBodyWhenNeitherBinds)
{
    Container missing(MakeRule("missing.geo"));
    EXPECT_EQ(missing.Submit(list.get()), -1);
    EXPECT_FALSE(missing.IsInitialized());
    const matTransform t = At(0.0f, 0.0f);
    missing.AddInstances(matVector3(0.0f, 0.0f, 0.0f), &t, &t + 1);  // ignored
    EXPECT_EQ(missing.Submit(list.get()), -1);
}

TEST_F(FoliageContainer, AnUnboundGeometryFallsBackToTheDefault)
{
    resolver->files["default.geo"] = resolver->files["crate.geo"];
    Container fallback(MakeRule("missing.geo"));
    fallback.Initialize();
    ASSERT_TRUE(fallback.IsInitialized());
    EXPECT_EQ(fallback.GetBody()->GetNumPieces(), 2);
}

TEST_F(FoliageContainer, RenderModeOneDrawsOnlyWithTheShadowsByteAndEmptyFramesStartFresh)
{
    Rule drawn = MakeRule("crate.geo"), undrawn = drawn;
    undrawn.SetShadows(false);
    Container with(drawn), without(undrawn);
    const std::vector<matTransform> in = {At(1.0f, 1.0f), At(2.0f, 2.0f)};
    for (Container* c : {&with, &without}) {
        c->Initialize();
        c->AddInstances(matVector3(0.0f, 0.0f, 0.0f), in.data(), in.data() + in.size());
    }
    view->SetRenderMode(1);
    list->Reset();
    // The one without the byte stops before handing its bodies the triage;
    // the other goes on (the test effect has no mode-1 technique, so the
    // list stays empty) without touching the distance limits.
    EXPECT_EQ(without.Submit(list.get()), 0);
    EXPECT_NE(without.GetFlags() & Container::kFlagTriageChanged, 0u);
    auto* piece = static_cast<RepeatedGeoPiece*>(with.GetBody()->GetPiece(0));
    EXPECT_EQ(with.Submit(list.get()), 0);
    EXPECT_EQ(with.GetFlags() & Container::kFlagTriageChanged, 0u);
    EXPECT_FLOAT_EQ(piece->GetCullDistance(), -1.0f);
    EXPECT_NE(with.GetFlags() & Container::kFlagClearInstances, 0u);

    view->SetRenderMode(0);
    view->GetCamera().SetPosition(matVector3(3.0f, 4.0f, 5.0f));
    with.AddInstances(matVector3(0.0f, 0.0f, 0.0f), in.data(), in.data() + 1);
    EXPECT_EQ(Instances(with.GetBody(), 0).size(), 1u);  // cleared first
    list->Reset();
    EXPECT_EQ(with.Submit(list.get()), 0);
    EXPECT_FLOAT_EQ(piece->GetCullDistance(), 625.0f);
    EXPECT_EQ(list->GetEntries().size(), 2u);

    // A frame in which no layer hands anything over draws nothing, not the last frame's.
    list->Reset();
    EXPECT_EQ(with.Submit(list.get()), 0);
    EXPECT_TRUE(list->GetEntries().empty());
    EXPECT_TRUE(Instances(with.GetBody(), 0).empty());
    EXPECT_NE(with.GetFlags() & Container::kFlagClearInstances, 0u);
}

// A top-down view of the xz plane over [-32, 32] in white, with the foliage
// parameters the container sets.
const char* const kFloraEffect = R"(
float4x4 gWorld : World;
bool IsFading;
float gStartFadeDist;
float gFadeRate;
float gSwayRate;
float gSwayAmplitude;
float3 gReferencePoint;
float4 VS(float3 p : POSITION, float3 n : NORMAL, float2 t : TEXCOORD0) : POSITION
{
    float4 w = mul(float4(p + n * t.x * 0.0, 1), gWorld);
    return float4(w.x / 32.0, w.z / 32.0, 0.5, 1.0);
}
float4 PS() : COLOR
{
    // Zero for any sensible values: keeps the parameters in the effect.
    float k = saturate(gStartFadeDist + gFadeRate + gSwayRate + gSwayAmplitude + gReferencePoint.x +
                       (IsFading ? 1.0 : 0.0) - 1e9);
    return float4(1, 1, 1, 1) - k;
}
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { CullMode = None; ZEnable = false; VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// Instances at full scale, faded to half and dropped, drawn through the
// container's body: the pixels worked out from the boxes' corners.
TEST_F(FoliageContainer, InstancesAreDrawnFadedOnTheSoftwareDevice)
{
    auto declarations = std::make_unique<effVertexDeclFactory>();
    AddEffect("flora.fx", kFloraEffect);
    {
        gfxBody flower;
        gfxGeometryPiece* piece = Box(matVector3(0, 0, 0), 2.0f);
        ASSERT_GE(piece->GetEffect().Load(assId("flora.fx")), 0);
        piece->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        flower.AddPiece(piece);
        resolver->files["flower.geo"] = Bytes(flower);
    }
    Container c(MakeRule("flower.geo"));
    c.Initialize();
    ASSERT_TRUE(c.IsInitialized());
    // From the reference point (-8, 0, 14.5): A (8, 0, 8) at 17.27 keeps its
    // scale 2 (x and z 6..10), B (-8, 0, -8) at 22.5 is halved to 1 (-9..-7),
    // E (-8, 0, -10.5) at 25 is dropped.
    std::vector<matTransform> in = {At(8.0f, 8.0f), At(-8.0f, -8.0f), At(-8.0f, -10.5f)};
    for (matTransform& t : in)
        t.SetUniformScale(2.0f);
    c.AddInstances(matVector3(-8.0f, 0.0f, 14.5f), in.data(), in.data() + in.size());
    ASSERT_EQ(Instances(c.GetBody(), 0).size(), 2u);
    auto* piece = static_cast<RepeatedGeoPiece*>(c.GetBody()->GetPiece(0));
    piece->SetFrustumCulling(false);
    view->GetCamera().SetPosition(matVector3(0.0f, 0.0f, 0.0f));
    list->Reset();
    ASSERT_EQ(c.Submit(list.get()), 0);
    EXPECT_FLOAT_EQ(piece->GetCullDistance(), 625.0f);
    const struct {
        const char* name;
        float value;
    } params[] = {{"gStartFadeDist", 20.0f}, {"gFadeRate", 0.2f}, {"gSwayRate", 0.0f}, {"gSwayAmplitude", 0.0f}};
    for (const auto& p : params) {
        float value = -1.0f;
        const int index = piece->GetEffect().GetParameterIndex(p.name);
        ASSERT_GE(index, 0) << p.name;
        ASSERT_GE(piece->GetEffect().GetParameterValue(index, &value), 0) << p.name;
        EXPECT_FLOAT_EQ(value, p.value) << p.name;
    }
    ASSERT_NE(mapper->last, nullptr);
    ASSERT_EQ(mapper->last->entries.size(), 1u);

    EXPECT_EQ(DrawTheEntry(), 2);
    const std::vector<uint32_t> px = efftest::ReadBackBuffer(dev);
    ASSERT_EQ(px.size(), 64u * 64u);
    // Column = (x / 32 + 1) * 32, row = (1 - z / 32) * 32.
    auto at = [&](int column, int row) { return px[size_t(row) * 64 + size_t(column)]; };
    const struct {
        int column, row;
        uint32_t colour;
    } probes[] = {
        {40, 24, 0xFFFFFFFFu},  // inside A (x 6..10 -> columns 38..42)
        {39, 23, 0xFFFFFFFFu},
        {36, 24, 0xFF000000u},  // left of A
        {24, 40, 0xFFFFFFFFu},  // inside halved B (columns and rows 23..25)
        {22, 40, 0xFF000000u},  // inside B at full scale only
        {24, 43, 0xFF000000u},  // inside E, which was dropped
        {10, 10, 0xFF000000u},
    };
    for (const auto& p : probes)
        EXPECT_EQ(at(p.column, p.row), p.colour) << p.column << "," << p.row;
    declarations.reset();
}

// The geometry bundled under data/ as "default.geo", bound by name when a
// rule's own geometry is missing, drawn with the engine's foliage effect
// (MVFoliage.fx, built from data/effects as the client's build does) through
// an identity view and projection: clip x and y are the world's. Its quad in
// the plane z = 0 spans x -0.5..0.5 and y 0..1 (the other quad is edge-on),
// in the effect's colour (0.2, 0.6, 0.2).
TEST_F(FoliageContainer, TheBundledFallbackGeometryLoadsByNameAndDrawsWithTheFoliageEffect)
{
    ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
    effGlobalEffect global;
    global.GetShaderLibrary().SetEnabled(true);
    ASSERT_EQ(global.Load(assId("LumGlobalEffect.fx")), 0);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    global.SetViewProjection(identity, D3DXVECTOR3(0, 0, 0), identity);
    {
        std::ifstream in(mvtest::DataFolder() + "/default.geo", std::ios::binary);
        ASSERT_TRUE(in.good());
        resolver->files["default.geo"] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto declarations = std::make_unique<effVertexDeclFactory>();
    reports.Clear();
    Container c(MakeRule("missing.geo"));
    c.Initialize();
    ASSERT_TRUE(c.IsInitialized());
    ASSERT_EQ(c.GetBody()->GetNumPieces(), 1);
    auto* piece = static_cast<RepeatedGeoPiece*>(c.GetBody()->GetPiece(0));
    EXPECT_EQ(piece->GetNumVertices(), 8);
    EXPECT_EQ(piece->GetNumFaces(), 4);
    // The foliage effect itself, not the fallback, with every parameter the
    // container sets; IsFading 0 on the opaque body, 1 on the translucent.
    const effEffect& opaque = piece->GetEffect();
    ASSERT_TRUE(opaque.IsValid());
    EXPECT_STREQ(opaque.GetImpl()->GetCurrentTechnique()->name, "Flora");
    for (const char* name : {"IsFading", "gStartFadeDist", "gFadeRate", "gSwayRate", "gSwayAmplitude", "gReferencePoint"})
        EXPECT_GE(opaque.GetParameterIndex(name), 0) << name;
    EXPECT_EQ(Raw<int32_t>(opaque, "IsFading"), 0);
    EXPECT_EQ(Raw<int32_t>(c.GetTranslucentBody()->GetPiece(0)->GetEffect(), "IsFading"), 1);

    // A at (-0.5, -0.5, 0.5) scale 1: columns 0..31, rows 16..47; B at
    // (0.5, 0.25, 0.5) scale 0.5: x 0.25..0.75, y 0.25..0.75, columns
    // 40..55, rows 8..23.
    std::vector<matTransform> in(2);
    in[0].SetPosition(matVector3(-0.5f, -0.5f, 0.5f));
    in[1].SetPosition(matVector3(0.5f, 0.25f, 0.5f));
    in[1].SetUniformScale(0.5f);
    c.AddInstances(matVector3(0.0f, 0.0f, 0.5f), in.data(), in.data() + in.size());
    piece->SetFrustumCulling(false);
    view->GetCamera().SetPosition(matVector3(0.0f, 0.0f, 0.0f));
    list->Reset();
    ASSERT_EQ(c.Submit(list.get()), 0);
    ASSERT_NE(mapper->last, nullptr);
    ASSERT_EQ(mapper->last->entries.size(), 1u);

    // The plants take the ground's light: at full light (a sun straight
    // down and a sky, half of white each) their own colour, at half of it
    // half their colour, (0.1, 0.3, 0.1): 25.5, 76.5, 25.5 of 255.
    EXPECT_EQ(DrawTheEntry(&global, 0.25f), 2);
    const std::vector<uint32_t> dim = efftest::ReadBackBuffer(dev);
    ASSERT_EQ(dim.size(), 64u * 64u);
    for (int shift : {0, 8, 16}) {
        const int got = int((dim[size_t(32) * 64 + 16] >> shift) & 0xFF), want = shift == 8 ? 76 : 25;
        EXPECT_LE(std::abs(got - want), 1) << std::hex << dim[size_t(32) * 64 + 16];
    }
    EXPECT_EQ(DrawTheEntry(&global), 2);
    const std::vector<uint32_t> px = efftest::ReadBackBuffer(dev);
    ASSERT_EQ(px.size(), 64u * 64u);
    const uint32_t flora = 0xFF339933u, clear = 0xFF000000u;
    const struct {
        int column, row;
        uint32_t colour;
    } probes[] = {
        {16, 32, flora}, {4, 20, flora}, {29, 45, flora},  // inside A
        {16, 50, clear}, {36, 32, clear},                  // below and right of A
        {48, 16, flora}, {42, 10, flora},                  // inside B
        {48, 27, clear}, {58, 16, clear}, {48, 5, clear},  // around B
    };
    for (const auto& p : probes) {
        const uint32_t got = px[size_t(p.row) * 64 + size_t(p.column)];
        for (int shift : {0, 8, 16}) {
            const int a = int((got >> shift) & 0xFF), b = int((p.colour >> shift) & 0xFF);
            EXPECT_LE(std::abs(a - b), 1) << p.column << "," << p.row << " " << std::hex << got;
        }
    }
    // Only the missing geometry's own bind was reported.
    EXPECT_EQ(reports.AtLeast(corLevelWarning), 1);
    declarations.reset();
}

}  // namespace
