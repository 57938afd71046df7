// The water and refraction phases over recording pieces: pass-by-pass order,
// the refracting pieces' first pass into the copy of the frame, the piece
// limit and its warning, pieces without a reflectivity, refraction switched
// off, and the copy following the view's size and holding the frame.
#include "lumarc/views/phase_fixture.h"

#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/waterphase.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::RefractionPhase;
using Morvane::WaterPhase;
using phasetest::g_log;

// Shared with WaterPiece so that a draw can tell where it lands. SetUp builds g_gfx and TearDown
// deletes it; Frame points g_phase at the phase it is about to run, and TearDown clears it.
gfxDevice* g_gfx = nullptr;
const WaterPhase* g_phase = nullptr;

// Logs "<name><pass>" with " copy" when it draws into the refraction copy.
class WaterPiece : public gfxPieceBase {
public:
    explicit WaterPiece(std::string name) : m_name(std::move(name)) {}
    int Render(gfxDisplayListEntry*) override { return 0; }
    int DrawPrimitives(gfxDevice*) override
    {
        // The texture is fetched again on each draw, because a phase may drop or replace its copy
        // between frames. A phase without a copy yields null here, and its draws are logged
        // without the suffix.
        const effTextureImpl* copy = g_phase ? g_phase->GetRefractionTexture().Get() : nullptr;
        // Surfaces are compared by address against slot 0 of the device's target cache, so the log
        // shows what is bound at the moment of the draw.
        const bool intoCopy = copy && g_gfx->GetRenderTargetCache().targets[0] == copy->GetSurface();
        // The number counts draws of this piece and is not told by the phase: a piece drawn three
        // times in one frame logs A0, A1, A2. Nothing is sent to the device, so the pieces leave
        // the target's pixels alone.
        g_log.push_back(m_name + std::to_string(passes++) + (intoCopy ? " copy" : ""));
        return 0;
    }
    float GetZDepth() override { return 1.0f; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return nullptr; }
    // Frame sets this back to 0 after rendering; without that a second frame would start at A3.
    int passes = 0;

private:
    std::string m_name;
};

// Three passes in every technique mode, reading the copy.
std::string WaterEffect(bool reflectivity)
{
    // Both variants have the same shape and the same value 0.5. Only the parameter's name differs,
    // so any difference in how a phase treats them comes from the presence of WaterReflectivity.
    std::string s = "string Phase = \"Water\";\n";
    s += reflectivity ? "float WaterReflectivity = 0.5;\n" : "float Other = 0.5;\n";
    s += "texture RefractionSurface;\n"
         "sampler2D Refraction = sampler_state { Texture = <RefractionSurface>; };\n"
         "float4 VS(float3 p : POSITION) : POSITION { return float4(p * ";
    s += reflectivity ? "WaterReflectivity" : "Other";
    s += ", 1); }\n"
         "float4 PS() : COLOR { return tex2D(Refraction, float2(0.5, 0.5)); }\n"
         "#define P(n) pass n { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); }\n";
    // Gives three techniques of three passes each, so whichever mode the phase picks, a fully
    // drawn piece logs exactly three lines.
    for (const char* mode : {"TEM_ONE", "TEM_TWO", "TEM_THREE"})
        s += std::string("technique T") + mode + " < int TechniqueMode = " + mode +
             "; string VertexDecl = \"position0 float3\"; > { P(P0) P(P1) P(P2) }\n";
    return s;
}

class WaterPhaseTest : public phasetest::PhaseFixture {
protected:
    void SetUp() override
    {
        PhaseFixture::SetUp();
        dev->AddRef();
        // The empty maker is installed only around the constructor and removed right after, so
        // this device is built with no components added by a maker and later devices are
        // unaffected.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        g_gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        g_gfx->GetPresentParameters() = params;
        // The mapper is registered before the effects are loaded, since both name the phase
        // "Water" in their source.
        ASSERT_GE(WaterPhase::RegisterPhaseMapper(), 0);
        AddEffect("water.fx", WaterEffect(true));
        AddEffect("plain.fx", WaterEffect(false));
        water = Load("water.fx");
        plain = Load("plain.fx");
        DrawInto(64, 64);
        // Clear works on the bound target, so DrawInto has to run first. The colour is ARGB: red
        // 0x33, green 0x66, blue 0x99, which the first test looks for in the copy.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0);
        view.SetSize(64, 64);
    }
    // The frame so far: a target of the given size, bound.
    void DrawInto(int width, int height)
    {
        // Also called in mid-test to change the frame's size; the old texture is let go before the
        // new one is created in the same member.
        frame.Reset();
        ASSERT_EQ(frame.Create(width, height, D3DFMT_A8R8G8B8, 1,
                               effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                               D3DPOOL_DEFAULT),
                  0);
        // Starting from the default target keeps its other fields, and only the colour surface is
        // swapped for the frame's.
        gfxRenderTarget target = g_gfx->GetDefaultTarget();
        target.colour = frame->GetSurface();
        g_gfx->SetRenderTarget(0, target);
    }
    void TearDown() override
    {
        // Order matters here. Entries hold raw pointers to pieces and effect instances, so they go
        // first; the default target is bound before the frame texture is released; and the device
        // outlives the effects and textures made on it.
        g_phase = nullptr;
        entries.clear();
        pieces.clear();
        instances.clear();
        water.Release();
        plain.Release();
        g_gfx->SetRenderTarget(0, g_gfx->GetDefaultTarget());
        frame.Reset();
        // Walks a copy of the observer list, so an observer that removes itself during the call
        // cannot upset the loop.
        for (gfxDevice::Observer* o : std::vector<gfxDevice::Observer*>(g_gfx->GetObservers()))
            o->OnLostDevice();
        delete g_gfx;
        g_gfx = nullptr;
        PhaseFixture::TearDown();
    }
    // A piece queued with a private instance of the effect.
    void Add(const std::string& name, const effEffect& effect)
    {
        pieces.push_back(std::make_unique<WaterPiece>(name));
        effEffect own = effect;
        // Without this, pieces added with the same effect would share one implementation instead
        // of each having its own.
        own.MakeUnique();
        instances.push_back(own);
        gfxDisplayListEntry e;
        // The entry owns neither pointer. The piece stays put on the heap while the vector of
        // owners grows, and the instance is kept alive by the deque.
        e.piece = pieces.back().get();
        e.effect = instances.back().GetImpl();
        entries.push_back(e);
    }
    // One frame; what each entry answered.
    std::vector<int> Frame(WaterPhase& phase, int rendered = 0)
    {
        // Must be set before rendering, as the pieces ask this phase for its copy while they draw.
        g_phase = &phase;
        std::vector<int> answers;
        phase.BeginPieceList();
        for (gfxDisplayListEntry& e : entries)
            answers.push_back(phase.AddPieceInstance(&e));
        phase.EndPieceList();
        // The expected result defaults to 0; the test of a failing copy passes -1. Entries are
        // offered in the order they were added, and an answer of 1 means taken, 0 refused.
        EXPECT_EQ(phase.RenderPieceList(), rendered);
        for (auto& p : pieces)
            p->passes = 0;
        return answers;
    }

    gfxView view;
    effEffect water, plain;
    effTexture frame;
    std::vector<std::unique_ptr<WaterPiece>> pieces;
    std::deque<effEffect> instances;
    // A deque keeps the addresses of its elements when it grows at the end, which suits entries
    // that are handed to the phase by pointer.
    std::deque<gfxDisplayListEntry> entries;
};

TEST_F(WaterPhaseTest, PiecesDrawPassByPassAndRefractingPiecesFirstIntoTheCopy)
{
    Add("A", water);
    Add("B", water);
    struct Row {
        bool refractionOff;
        std::vector<std::string> order;
    } rows[] = {
        {true, {"A0", "B0", "A1", "B1", "A2", "B2"}},
        {false, {"A0 copy", "B0 copy", "A1", "B1", "A2", "B2"}},
    };
    // The quality object is declared before the phase, so in each round the setting is in place
    // when the phase is built and still there when it is destroyed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.refractionOff);
        std::unique_ptr<Morvane::VisualQuality> quality = std::make_unique<Morvane::VisualQuality>();
        quality->BeginChanges();
        quality->SetFeature(Morvane::VisualQuality::DisableRefractions, row.refractionOff);
        quality->EndChanges();
        WaterPhase phase(&view);
        g_log.clear();
        Frame(phase);
        std::vector<std::string> draws;
        // Only lines from the two pieces are compared; anything else in the shared log is ignored.
        for (const std::string& line : g_log)
            if (line[0] == 'A' || line[0] == 'B')
                draws.push_back(line);
        EXPECT_EQ(draws, row.order);
        EXPECT_EQ(phase.HasInitializedRefractionScene(), !row.refractionOff);
        EXPECT_EQ(phase.GetWrapper(0).m_useRefraction, !row.refractionOff);
        if (!row.refractionOff) {
            // The copy holds the frame drawn before the water.
            EXPECT_EQ(g_gfx->GetRenderTargetCache().targets[0], frame->GetSurface());
            std::vector<float> rgba(64 * 64 * 4);
            ASSERT_EQ(mvd3d9::ReadSurfaceTexels(phase.GetRefractionTexture()->GetSurface(), rgba.data()), D3D_OK);
            // Four floats per texel, row by row: x 10, y 20 gives (20 * 64 + 10) * 4 = 5160. The
            // frame was cleared to one colour, so the choice of texel is free.
            const float* t = &rgba[(20 * 64 + 10) * 4];
            EXPECT_NEAR(t[0], 0x33 / 255.0f, 1e-4f);
            EXPECT_NEAR(t[1], 0x66 / 255.0f, 1e-4f);
            EXPECT_NEAR(t[2], 0x99 / 255.0f, 1e-4f);
        }
    }
}

TEST_F(WaterPhaseTest, APieceWithoutReflectivityTakesTheThirdModeAndNoCopyOfItsOwn)
{
    Add("A", plain);
    WaterPhase phase(&view);
    mvd3d9::ResetCallCounts(dev);
    Frame(phase);
    // StretchRect calls stand for copies of the frame: a frame with only the plain piece must make
    // none.
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::StretchRect), 0u);
    EXPECT_FALSE(phase.GetWrapper(0).m_useRefraction);
    EXPECT_EQ(phase.GetWrapper(0).m_pTechnique->TechniqueMode, int(TEM_THREE));
    // With a water piece beside it the frame is copied once and both get it.
    Add("B", water);
    mvd3d9::ResetCallCounts(dev);
    g_log.clear();
    Frame(phase);
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::StretchRect), 1u);
    // B was queued second yet comes first in every pass, and only its first draw goes into the
    // copy. A's first draw already lands in the frame.
    EXPECT_EQ(g_log, (std::vector<std::string>{"B0 copy", "A0", "B1", "A1", "B2", "A2"}));
}

TEST_F(WaterPhaseTest, AWrapperNeverDrawnHoldsNoPiecePastItsFrameAndOutlivesItsEffect)
{
    struct Row {
        const char* what;
        int mode;
        bool copyFails;
        int rendered;
    } rows[] = {
        {"no technique for the view's mode", RM_OVERDRAW, false, 0},
        {"the copy of the frame fails", RM_NORMAL, true, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        entries.clear();
        pieces.clear();
        instances.clear();
        Add("A", water);
        view.SetRenderMode(row.mode);
        auto phase = std::make_unique<WaterPhase>(&view);
        // A first, successful frame is needed to bring the copy into being. It is then bound as
        // the frame, so source and destination are the same surface and the second frame must
        // answer -1.
        if (row.copyFails) {
            Frame(*phase);
            // The frame so far is the copy itself, which cannot be copied into.
            gfxRenderTarget target = g_gfx->GetDefaultTarget();
            target.colour = phase->GetRefractionTexture()->GetSurface();
            g_gfx->SetRenderTarget(0, target);
        }
        Frame(*phase, row.rendered);
        // Checks every wrapper, not just the one used, since a piece pointer left behind would
        // dangle once the piece is gone.
        for (int i = 0; i < WaterPhase::kMaxPieces; ++i)
            EXPECT_EQ(phase->GetWrapper(i).m_pWaterPiece, nullptr) << "wrapper " << i;
        // Puts the real frame back, so the copy is no longer bound when its phase is destroyed.
        gfxRenderTarget target = g_gfx->GetDefaultTarget();
        target.colour = frame->GetSurface();
        g_gfx->SetRenderTarget(0, target);
        // The water body leaves with its private instance; the phase goes later.
        instances.clear();
        phase.reset();
    }
}

TEST_F(WaterPhaseTest, The65thPieceIsRefusedWithOneWarningRearmedAfterAFrameOfAtMost63)
{
    // 66 pieces are two more than the phase takes, which shows that two refusals in one frame
    // still give a single warning.
    for (int i = 0; i < 66; ++i)
        Add("p" + std::to_string(i), plain);
    WaterPhase phase(&view);
    const char* warning = "Hit maximum number of water/refraction pieces this frame; pieces may be dropped.";
    std::vector<int> answers = Frame(phase);
    EXPECT_EQ(std::vector<int>(answers.begin(), answers.begin() + 64), std::vector<int>(64, 1));
    EXPECT_EQ(answers[64], 0);
    EXPECT_EQ(answers[65], 0);
    EXPECT_EQ(reports.Count(warning), 1);
    Frame(phase); // still more than 63: silent
    EXPECT_EQ(reports.Count(warning), 1);
    // Only the entries are trimmed; the frame that follows, with 63 pieces, rearms the warning.
    // Three more make 66 again, so the count rises to 2.
    while (entries.size() > 63)
        entries.pop_back();
    Frame(phase);
    for (int i = 0; i < 3; ++i)
        Add("q" + std::to_string(i), plain);
    Frame(phase);
    EXPECT_EQ(reports.Count(warning), 2);
}

TEST_F(WaterPhaseTest, RefractionOffLeavesTheRefractionPhaseEmptyAndTheCopyGoesAtTheNextFirstPiece)
{
    Add("A", water);
    RefractionPhase refraction(&view);
    WaterPhase phase(&view);
    Frame(phase);
    ASSERT_TRUE(phase.HasInitializedRefractionScene());
    auto quality = std::make_unique<Morvane::VisualQuality>();
    quality->BeginChanges();
    quality->SetFeature(Morvane::VisualQuality::DisableRefractions, true);
    quality->EndChanges();
    EXPECT_TRUE(phase.HasInitializedRefractionScene()); // until the next frame's first piece
    Frame(phase);
    EXPECT_FALSE(phase.HasInitializedRefractionScene());
    // Drops the water phase's lines, so an empty log afterwards speaks for the refraction phase
    // alone. That phase still answers 1 for the piece but draws nothing and makes no copy.
    g_log.clear();
    EXPECT_EQ(Frame(refraction), std::vector<int>{1});
    EXPECT_TRUE(g_log.empty());
    EXPECT_FALSE(refraction.HasInitializedRefractionScene());
}

TEST_F(WaterPhaseTest, ANewViewSizeGetsACopyOfThatSizeBeforeTheFirstDraw)
{
    Add("A", water);
    WaterPhase phase(&view);
    Frame(phase);
    ASSERT_EQ(phase.GetRefractionTexture()->GetWidth(), 64);
    view.SetSize(32, 16);
    // The frame is resized along with the view, so that the copy and its source match.
    DrawInto(32, 16);
    g_log.clear();
    Frame(phase);
    EXPECT_EQ(phase.GetRefractionTexture()->GetWidth(), 32);
    EXPECT_EQ(phase.GetRefractionTexture()->GetHeight(), 16);
    // The log was cleared before this frame, so its front is the first draw at the new size,
    // already aimed at the new copy.
    EXPECT_EQ(g_log.front(), "A0 copy");
}

TEST_F(WaterPhaseTest, PastTheDeferredCutoffWaterTakesNormalTechniquesInDeferredViewsAndStaysOutOfShadowViews)
{
    // Water (1.95) lies between the cutoff 1.75 and the engine's own
    // split at 2.0: only the cutoff moves it to the other side.
    AddEffect("modes.fx", "string Phase = \"Water\";\n"
                          "float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }\n"
                          "float4 PS() : COLOR { return float4(1, 1, 1, 1); }\n"
                          "#define P pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); }\n"
                          "technique TNormal < int RenderMode = RM_NORMAL; string VertexDecl = \"position0 float3\"; > { P }\n"
                          "technique TShadow < int RenderMode = RM_SHADOWMAP; string VertexDecl = \"position0 float3\"; > { P }\n"
                          "technique TDeferred < int RenderMode = RM_DEFERREDLIGHTING; string VertexDecl = \"position0 "
                          "float3\"; > { P }\n");
    const effEffect modes = Load("modes.fx");
    // No phase runs in this test. It looks only at which technique the display list picks when the
    // piece is added.
    WaterPiece piece("w");
    struct Row {
        int mode;
        bool cutoff;
        const char* technique; // none: not queued
    } rows[] = {
        {RM_DEFERREDLIGHTING, true, "TNormal"},
        {RM_SHADOWMAP, true, nullptr},
        {RM_DEFERREDLIGHTING, false, "TDeferred"},
        {RM_SHADOWMAP, false, "TShadow"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "mode " << row.mode << (row.cutoff ? " with the cutoff" : ""));
        // A fresh view for each row keeps a cutoff set in one row from reaching the next.
        gfxView v;
        v.SetSize(64, 64);
        v.SetRenderMode(row.mode);
        // With the cutoff, 1.95 is past 1.75 and the water leaves the deferred side; without it,
        // 1.95 is below 2.0 and the technique of the view's own mode is taken.
        if (row.cutoff)
            Morvane::GraphicsUtil::SetDeferredLightingCutoff(&v);
        gfxDisplayList& list = v.GetDisplayList();
        list.AddPiece(modes, &piece, nullptr, nullptr, nullptr, nullptr);
        if (!row.technique) {
            EXPECT_TRUE(list.GetEntries().empty());
        } else {
            // Stops the test here if the list is empty, since the next line reads entry 0.
            ASSERT_EQ(list.GetEntries().size(), 1u);
            EXPECT_STREQ(list.GetEntries()[0]->technique->name, row.technique);
        }
        list.Reset();
    }
}

} // namespace
