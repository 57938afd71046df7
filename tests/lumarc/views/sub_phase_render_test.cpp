// The legacy sub-phase's pass loop and shadowed-light pass against real
// effects whose pass begins are recorded: state-only passes, repeated and
// continued passes, shadowed passes left to the shadowed-light pass, render
// callbacks, runs sharing one technique begin, per-pass depth ranges.
#include "phase_fixture.h"

#include "lumarc/graphics/gfxSubPhaseLegacy.h"
#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

namespace {

using namespace phasetest;
using Log = std::vector<std::string>;

// Each pass sets the texture factor to 16 + its index, so its begin shows.
const char kPhase[] = R"(
technique Phase < float PhasePriorityKey = 1.0; > {
    pass P0 < int PrimSort = PS_NONE; > { TextureFactor = 16; }
})";
const char kThreeRanges[] = R"(
technique Phase < float PhasePriorityKey = 1.0; > {
    pass P0 < int PrimSort = PS_NONE; float MinZ = 0.0; float MaxZ = 0.1; > { TextureFactor = 16; }
    pass P1 < int PrimSort = PS_NONE; float MinZ = 0.0; float MaxZ = 0.1; > { TextureFactor = 17; }
    pass P2 < int PrimSort = PS_NONE; float MinZ = 0.2; float MaxZ = 1.0; > { TextureFactor = 18; }
})";
const char kEffectA[] = R"(
technique T < string VertexDecl = "position0 float3"; > {
    pass P0 < int PassFlags = PF_STATEONLY; > { TextureFactor = 16; }
    pass P1 { TextureFactor = 17; }
    pass P2 < int PassFlags = PF_CONTINUED; > { TextureFactor = 18; }
    pass P3 < int PassFlags = PF_SHADOWED; > { TextureFactor = 19; }
})";
const char kEffectB[] = R"(
technique T < string VertexDecl = "position0 float3"; > {
    pass P0 { TextureFactor = 16; }
})";
// P1 lights only (neither required nor state-only), P3 the shadowed-light
// pass without the shadowed flag of its own.
const char kEffectC[] = R"(
technique T < string VertexDecl = "position0 float3"; > {
    pass P0 < int PassFlags = PF_STATEONLY; > { TextureFactor = 16; }
    pass P1 < int PassFlags = PF_LIGHTING; > { TextureFactor = 17; }
    pass P2 { TextureFactor = 18; }
    pass P3 { TextureFactor = 19; }
})";

// Answers kDraw | kMoreLights first, then kDraw | kRebegin.
uint32_t TwoDraws(gfxDisplayListEntry*, int pass, int repetition, uint32_t flags)
{
    g_log.push_back("callback " + std::to_string(pass) + " " + std::to_string(repetition) + " " +
                    std::to_string(flags));
    return repetition == 0 ? 3u : 5u;
}

class SubPhaseRender : public PhaseFixture {
protected:
    void SetUp() override
    {
        PhaseFixture::SetUp();
        AddEffect("TestPhase.fx", kPhase);
        AddEffect("ThreeRanges.fx", kThreeRanges);
        AddEffect("A.fx", kEffectA);
        AddEffect("B.fx", kEffectB);
        AddEffect("C.fx", kEffectC);
        a = Load("A.fx");
        b = Load("B.fx");
        c = Load("C.fx");
        Record(a, "A", 4);
        Record(b, "B", 1);
        Record(c, "C", 4);
    }
    void TearDown() override
    {
        a.Release();
        b.Release();
        c.Release();
        descriptor.effect.Release();
        PhaseFixture::TearDown();
    }
    // The phase as the map would describe it (phase effects take slot 1).
    void Describe(const char* file, int passes, const std::vector<std::pair<float, float>>& ranges = {})
    {
        descriptor.name = file;
        descriptor.effect = Load(file);
        descriptor.effect.GetImpl()->GetDeviceEffect()->SetSlot(1);
        descriptor.priorityKey = 1.0f;
        descriptor.passes.assign(size_t(passes), gfxPhasePassRecord{});
        for (size_t i = 0; i < ranges.size(); ++i) {
            descriptor.passes[i].minZ = ranges[i].first;
            descriptor.passes[i].maxZ = ranges[i].second;
        }
        for (auto& p : descriptor.passes)
            p.sortMode = gfxPS_NONE;
        Record(descriptor.effect, "phase", passes);
    }

    effEffect a, b, c;
    gfxPhaseDescriptor descriptor;
    gfxView view;
};

TEST_F(SubPhaseRender, PassLoopOrder)
{
    Describe("TestPhase.fx", 1);
    Piece a0("a0"), a1("a1"), pb("b");
    Triage lights;
    lights.technique = TechniqueOf(a);
    // Pass 0 is state-only whatever the triage answers; pass 1 has more
    // lights once; pass 2 too, but its repetition does not ask again.
    lights.answers = {0, 3, 1, 3};
    gfxDisplayListEntry e[] = {Entry(a, &a0, &lights), Entry(a, &a1, &lights), Entry(b, &pb, nullptr, TwoDraws)};
    gfxSubPhaseLegacy sub(&view, &descriptor);
    for (auto& x : e)
        EXPECT_EQ(sub.AddPieceInstance(&x), 1);
    sub.EndPieceList(); // submission order
    EXPECT_EQ(sub.RenderPieceList(), 0);
    const Log want = {
        // One run for both A entries: one technique begin, one light series.
        "lights begin",
        "lights fixed 0", "prep a0", "phase.0", "A.0", "prep a1", "phase.0", "A.0",
        "lights fixed 1", "prep a0", "phase.0", "A.1", "draw a0", "prep a1", "draw a1",
        "lights fixed 1", "prep a0", "draw a0", "prep a1", "draw a1",
        "lights fixed 2", "prep a0", "phase.0", "A.2", "draw a0", "prep a1", "draw a1",
        "prep a0", "draw a0", "prep a1", "draw a1",
        // B's technique ends A; the callback asks for a second draw, then
        // for the passes to begin again.
        "A end", "prep b", "callback 0 0 1", "phase.0", "B.0", "draw b", "callback 0 1 3", "phase.0", "B.0",
        "draw b", "B end", "phase end",
    };
    EXPECT_EQ(g_log, want);
    EXPECT_TRUE(lights.answers.empty());

    // Nothing to draw, or switched off: 1 and no effect begun.
    g_log.clear();
    EXPECT_EQ(sub.Enable(0, false), 0);
    EXPECT_EQ(sub.RenderPieceList(), 1);
    sub.Enable(0, true);
    sub.ResetPieceList();
    EXPECT_EQ(sub.RenderPieceList(), 1);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(SubPhaseRender, ShaderTechniquesSetUpLightsThroughTheEffect)
{
    AddEffect("Shaded.fx", R"(
float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }
technique T < string VertexDecl = "position0 float3"; > {
    pass P0 { VertexShader = compile vs_2_0 VS(); TextureFactor = 16; }
})");
    const effEffect shaded = Load("Shaded.fx");
    Describe("TestPhase.fx", 1);
    Piece p("s");
    Triage lights;
    lights.technique = TechniqueOf(shaded);
    lights.answers = {0}; // no lights reach it: the pass is skipped
    effDeviceServices::Get().GetTargetCache().shadowPass = 1;
    gfxDisplayListEntry e = Entry(shaded, &p, &lights);
    gfxSubPhaseLegacy sub(&view, &descriptor);
    sub.AddPieceInstance(&e);
    EXPECT_EQ(sub.RenderPieceList(), 0);
    effDeviceServices::Get().GetTargetCache().shadowPass = 0;
    EXPECT_EQ(g_log, (Log{"lights begin split", "lights shader 0", "phase end"}));
}

// Draws record the depth range they see.
class RangePiece : public Piece {
public:
    using Piece::Piece;
    int DrawPrimitives(gfxDevice*) override
    {
        D3DVIEWPORT9 vp = {};
        effDeviceServices::Get().GetDevice()->GetViewport(&vp);
        g_log.push_back(Name() + " " + std::to_string(vp.MinZ) + "-" + std::to_string(vp.MaxZ));
        return 0;
    }
};

TEST_F(SubPhaseRender, EachPassAppliesItsDepthRangeThroughTheViewOffset)
{
    // The view sets the viewport through the engine's device.
    dev->AddRef();
    gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
    auto engine = std::make_unique<gfxDevice>(dev, d3d);
    gfxDevice::SetComponentMaker(nullptr);
    Describe("ThreeRanges.fx", 3, {{0.0f, 0.1f}, {0.0f, 0.1f}, {0.2f, 1.0f}});
    view.SetSize(64, 64);
    view.SetDepthOffset(0.5f);
    RangePiece p("p");
    gfxDisplayListEntry e = Entry(b, &p);
    gfxSubPhaseLegacy sub(&view, &descriptor);
    sub.AddPieceInstance(&e);
    g_log.clear();
    EXPECT_EQ(sub.RenderPieceList(), 0);
    // [0.5 + 0.5a, 0.5 + 0.5b]: (0, 0.1) -> 0.5-0.55, (0.2, 1) -> 0.6-1.
    EXPECT_EQ(g_log, (Log{"prep p", "phase.0", "B.0", "p 0.500000-0.550000", "B end", "prep p", "phase.1", "B.0",
                          "p 0.500000-0.550000", "B end", "prep p", "phase.2", "B.0", "p 0.600000-1.000000",
                          "B end", "phase end"}));
    D3DVIEWPORT9 vp = {};
    dev->GetViewport(&vp);
    EXPECT_FLOAT_EQ(vp.MinZ, 0.6f); // left as the last pass set it
    EXPECT_EQ(vp.Width, 64u);
    engine.reset();
}

class OtherLights : public gfxLightManagerBase {
public:
    uint32_t GetTag() const override { return 0x4D564C4Du; } // 'MVLM'
};

TEST_F(SubPhaseRender, ShadowedLightPassReachesTheEntriesItLights)
{
    Describe("TestPhase.fx", 1);
    const effEffect light = Load("LumAddShadowedLight.fx");
    light.GetImpl()->GetDeviceEffect()->SetSlot(2);
    RecordWith(light, "light", D3DRS_STENCILFUNC, {{DWORD(D3DCMP_EQUAL), "0"}});
    TechniqueOf(a)->lightPass[1] = 3; // its own shadowed pass
    TechniqueOf(c)->lightPass[1] = 3;
    Piece a0("a0"), a1("a1"), a2("a2"), a3("a3"), a4("a4"), pc("c"), pb("b");
    Triage lit, keepsOut(gfxLightTriageBase::kTag, 0x4), foreign(0x4D564C54u /* 'MVLT' */);
    gfxDisplayListEntry e[] = {
        Entry(a, &a0, &lit),      Entry(a, &a1, &lit), Entry(a, &a2, &keepsOut), Entry(a, &a3),
        Entry(a, &a4, &foreign), Entry(c, &pc, &lit), Entry(b, &pb, &lit), // b has no shadowed-light pass
    };
    gfxSubPhaseLegacy sub(&view, &descriptor);
    for (auto& x : e)
        sub.AddPieceInstance(&x);
    LightManager manager;
    manager.slot = 1;
    manager.bit = 0x4;
    CurrentLights current(&manager);
    g_log.clear();
    EXPECT_EQ(sub.RenderShadowedLight(light), 0);
    EXPECT_EQ(g_log, (Log{"shadow light", "light.0", "phase.0", "prep a0", "A.3", "draw a0", "prep a1", "draw a1",
                          "prep c", "A end", "C.0", "C.2", "C.3", "draw c", "C end", "phase end", "light end"}));
}

TEST_F(SubPhaseRender, ShadowedLightPassNeedsTheEnginesShadowLight)
{
    Describe("TestPhase.fx", 1);
    const effEffect light = Load("LumAddShadowedLight.fx");
    light.GetImpl()->GetDeviceEffect()->SetSlot(2);
    TechniqueOf(a)->lightPass[0] = 3;
    Piece a0("a0");
    Triage lit;
    gfxDisplayListEntry e = Entry(a, &a0, &lit);
    LightManager active, inactive;
    inactive.active = false;
    OtherLights other;
    struct Case {
        const char* what;
        gfxLightManagerBase* manager;
        bool entries;
        int want;
    } cases[] = {
        {"no entries", &active, false, 0},
        {"no light manager", nullptr, true, 1},
        {"another manager kind", &other, true, 1},
        {"no shadow-casting light", &inactive, true, 1},
    };
    for (const Case& k : cases) {
        gfxSubPhaseLegacy sub(&view, &descriptor);
        if (k.entries)
            sub.AddPieceInstance(&e);
        CurrentLights current(k.manager);
        g_log.clear();
        EXPECT_EQ(sub.RenderShadowedLight(light), k.want) << k.what;
        for (const std::string& line : g_log)
            EXPECT_EQ(line, "shadow light") << k.what; // asked at most, nothing begun or drawn
    }
}

} // namespace
