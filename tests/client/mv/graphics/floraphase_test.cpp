// The foliage's phase: state order, one begin per effect and technique, the
// per-pass light and callback loop, skipped passes and the deferred
// lighting's stencil.
#include "lumarc/views/phase_fixture.h"

#include "client/mv/graphics/floraphase.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/gfxSubPhaseLegacy.h"
#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using namespace phasetest;
using Log = std::vector<std::string>;
using Morvane::FloraPhase;

// Pass begins show as texture factor 0x10 + pass; pass 2 is never drawn.
const char* kFlora = "string Phase = \"Flora\";\n"
                     "technique T < string VertexDecl = \"position0 float3\"; > {\n"
                     "  pass P0 { TextureFactor = 16; }\n"
                     "  pass P1 { TextureFactor = 17; }\n"
                     "  pass P2 < int PassFlags = 0x8000; > { TextureFactor = 18; }\n"
                     "}\n";

// Loads one effect whose passes P0 and P1 are drawn while P2 carries a skip flag. Record makes its
// pass begins and its end show up in g_log as "flora.0", "flora.1" and "flora end", which the
// tests compare line by line.
class FloraPhaseTest : public PhaseFixture {
protected:
    void SetUp() override
    {
        PhaseFixture::SetUp();
        AddEffect("flora.fx", kFlora);
        flora = Load("flora.fx");
        Record(flora, "flora", 3);
    }
    void TearDown() override
    {
        // As a member, flora outlives TearDown, so its reference is dropped by hand before the
        // base fixture is torn down.
        flora.Release();
        PhaseFixture::TearDown();
    }
    DWORD State(D3DRENDERSTATETYPE state)
    {
        DWORD v = 0;
        dev->GetRenderState(state, &v);
        return v;
    }
    effEffect flora;
};

// Mode 5 is the one in which the phase writes stencil states, so a count of zero calls shows that
// both early answers come before any state is set.
TEST_F(FloraPhaseTest, AnEmptyOrDisabledFrameAnswersOneAndTouchesNothing)
{
    gfxView view;
    view.SetRenderMode(5);
    FloraPhase phase(&view);
    phase.BeginPieceList();
    phase.EndPieceList();
    // Set before the counters are reset, so the test's own call is not counted.
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    mvd3d9::ResetCallCounts(dev);
    EXPECT_EQ(phase.RenderPieceList(), 1);
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::SetRenderState), 0u);

    Piece a("a");
    gfxDisplayListEntry e = Entry(flora, &a);
    phase.AddPieceInstance(&e);
    phase.Enable(1, false);
    EXPECT_EQ(phase.RenderPieceList(), 1);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::SetRenderState), 0u);
}

TEST_F(FloraPhaseTest, OneBeginPerEffectAndTechniqueEveryPassButTheSkippedOne)
{
    // A second instance of the same device effect and technique.
    effEffect other = flora;
    // The copy shares flora's instance until MakeUnique gives it one of its own on the same device
    // effect. The two asserts pin that down, since the single begin expected below rests on it.
    ASSERT_TRUE(other.MakeUnique());
    ASSERT_NE(other.GetImpl(), flora.GetImpl());
    ASSERT_EQ(other.GetImpl()->GetDeviceEffect(), flora.GetImpl()->GetDeviceEffect());
    Piece a("a"), b("b"), c("c");
    gfxDisplayListEntry ea = Entry(flora, &a), eb = Entry(flora, &b), ec = Entry(other, &c);
    gfxView view;
    FloraPhase phase(&view);
    phase.BeginPieceList();
    for (gfxDisplayListEntry* e : {&ea, &eb, &ec})
        EXPECT_EQ(phase.AddPieceInstance(e), 1);
    phase.EndPieceList();
    // Whatever the state order made of them: same effect and technique, so
    // one begin; instances a and b are one block, c another.
    std::vector<std::string> order;
    // The sort decides the order of a, b and c, so it is read back from the phase rather than
    // assumed.
    for (gfxDisplayListEntry* e : phase.GetEntries())
        order.push_back(static_cast<Piece*>(e->piece)->Name());
    ASSERT_EQ(phase.RenderPieceList(), 0);
    Log want;
    // For an entry named a this adds "prep a", "flora.0", "draw a", "flora.1", "draw a". Lines
    // starting with f are pass begins and take no piece name; "flora.2" is absent because P2 is
    // skipped.
    for (const std::string& n : order)
        for (const char* line : {"prep ", "flora.0", "draw ", "flora.1", "draw "})
            want.push_back(line[0] == 'f' ? std::string(line) : line + n);
    want.push_back("flora end");
    EXPECT_EQ(g_log, want);
    other.Release();
}

// Answers 3 three times, then 1, on pass 0; plain draws on pass 1.
uint32_t Repeat(gfxDisplayListEntry*, int pass, int repetition, uint32_t flags)
{
    g_log.push_back("callback " + std::to_string(pass) + "." + std::to_string(repetition));
    if (pass == 0)
        return repetition < 3 ? 3u : 1u;
    return flags;
}

TEST_F(FloraPhaseTest, ACallbackRepeatsTheDrawInsideOneBegunPass)
{
    Piece a("a");
    gfxDisplayListEntry e = Entry(flora, &a, nullptr, Repeat);
    gfxView view;
    FloraPhase phase(&view);
    phase.BeginPieceList();
    phase.AddPieceInstance(&e);
    phase.EndPieceList();
    ASSERT_EQ(phase.RenderPieceList(), 0);
    // An answer of 3 draws and asks again, 1 draws and moves on, so pass 0 has four draws under
    // one "flora.0". The first callback comes before the pass begins. Pass 1 hands back the flags
    // it was given and draws once.
    const Log want = {"prep a",       "callback 0.0", "flora.0",      "draw a", "callback 0.1", "draw a",
                      "callback 0.2", "draw a",       "callback 0.3", "draw a", "callback 1.0", "flora.1",
                      "draw a",       "flora end"};
    EXPECT_EQ(g_log, want);
}

TEST_F(FloraPhaseTest, TheLightTriageAnswersForLitPassesAndZeroSkipsThePass)
{
    Piece a("a");
    Triage lights;
    lights.technique = TechniqueOf(flora);
    lights.answers = {0}; // pass 0 (fixed-function, lit): nothing to draw
    gfxDisplayListEntry e = Entry(flora, &a, &lights);
    gfxView view;
    FloraPhase phase(&view);
    phase.BeginPieceList();
    phase.AddPieceInstance(&e);
    phase.EndPieceList();
    ASSERT_EQ(phase.RenderPieceList(), 0);
    // Pass 0 leaves only the triage's line: no "flora.0" and no draw. Pass 1 is drawn without the
    // triage being asked.
    const Log want = {"lights begin", "prep a", "lights fixed 0", "flora.1", "draw a", "flora end"};
    EXPECT_EQ(g_log, want);
}

TEST_F(FloraPhaseTest, DeferredLightingWritesStencilZeroWhileTheFoliageDraws)
{
    Piece a("a");
    gfxDisplayListEntry e = Entry(flora, &a);
    gfxView view;
    view.SetRenderMode(5);
    FloraPhase phase(&view);
    phase.BeginPieceList();
    phase.AddPieceInstance(&e);
    phase.EndPieceList();
    // A reference other than zero, so that the 0 read afterwards can only have been written by the
    // phase.
    dev->SetRenderState(D3DRS_STENCILREF, 7);
    ASSERT_EQ(phase.RenderPieceList(), 0);
    // The stencil is off again after rendering, but function, reference and pass operation keep
    // the values the phase set, and these are what the test can still see.
    EXPECT_EQ(State(D3DRS_STENCILENABLE), DWORD(FALSE));
    EXPECT_EQ(State(D3DRS_STENCILFUNC), DWORD(D3DCMP_ALWAYS));
    EXPECT_EQ(State(D3DRS_STENCILREF), 0u);
    EXPECT_EQ(State(D3DRS_STENCILPASS), DWORD(D3DSTENCILOP_REPLACE));
}

TEST_F(FloraPhaseTest, ShuffledEntriesEndInTheEnginesStateOrder)
{
    AddEffect("flora2.fx", kFlora);
    effEffect second = Load("flora2.fx");
    std::vector<Piece> pieces;
    // Entries point at the pieces and shuffled points at the entries. Without the reserve, a
    // growing vector would move its elements and leave those pointers dangling.
    pieces.reserve(5000);
    std::vector<gfxDisplayListEntry> entries;
    entries.reserve(5000);
    Triage t1, t2;
    gfxLightTriageBase* triages[] = {nullptr, &t1, &t2};
    for (int i = 0; i < 5000; ++i) {
        // The remainders by 17, 2 and 3 give 102 combinations, so about 49 entries share each one
        // and the sort meets many near-equal neighbours.
        pieces.emplace_back(std::to_string(i), float(i % 17));
        entries.push_back(Entry(i % 2 ? flora : second, &pieces.back(), triages[i % 3]));
    }
    std::mt19937 rng(99);
    std::vector<gfxDisplayListEntry*> shuffled;
    for (gfxDisplayListEntry& e : entries)
        shuffled.push_back(&e);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    gfxView view;
    FloraPhase phase(&view);
    phase.BeginPieceList();
    for (gfxDisplayListEntry* e : shuffled)
        phase.AddPieceInstance(e);
    phase.EndPieceList();
    ASSERT_EQ(phase.GetEntries().size(), 5000u);
    // is_sorted fails only if an entry is less than the one before it, so entries that compare
    // equal may stand in either order.
    EXPECT_TRUE(std::is_sorted(phase.GetEntries().begin(), phase.GetEntries().end(), gfxSubPhaseLegacy::EntryLess));
    second.Release();
}

} // namespace
