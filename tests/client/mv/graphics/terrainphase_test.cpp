// The terrain phase over recording terrain pieces: the pass buckets, the
// layer-pass order of each render mode, the client piece, the deferred
// lighting's stencil and the shared effect's technique modes.
#include "lumarc/views/phase_fixture.h"

#include "client/mv/graphics/terraingeopiece.h"
#include "client/mv/graphics/terraingeopiececlient.h"
#include "client/mv/graphics/terrainphase.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace phasetest;
using Log = std::vector<std::string>;
using Morvane::TerrainPhase;

// Borrowed from the fixture: SetUp points it at the test's device and TearDown clears it. The
// pieces have no link to the fixture, so they read render states through this pointer.
IDirect3DDevice9* g_device = nullptr;

DWORD StateOf(D3DRENDERSTATETYPE state)
{
    // Starts at 0 so that with no device the answer is 0, which reads as FALSE for a switch such
    // as the stencil enable.
    DWORD v = 0;
    if (g_device)
        g_device->GetRenderState(state, &v);
    return v;
}

// Logs "apply <name> <pass>" (with " base" for base-only), "prep", "draw"
// (with the stencil switch while drawing) and the technique it drew with.
class LayerPiece : public Morvane::TerrainGeoPiece {
public:
    // With the default answer the phase goes on to draw the pass. A test can give another answer,
    // as the quiet piece does with 4, to see a pass that is prepared but not drawn.
    LayerPiece(std::string name, int passes, uint32_t answer = kDrawPass)
        : m_name(std::move(name)), m_passes(passes), m_answer(answer) {}
    int GetNumPasses() const override { return m_passes; }
    uint32_t ApplyLayerParameters(int pass, effEffect&, bool, bool baseOnly) override
    {
        // Logged before the answer goes back, so the apply line appears even when no draw follows
        // it.
        g_log.push_back("apply " + m_name + " " + std::to_string(pass) + (baseOnly ? " base" : ""));
        return m_answer;
    }
    int Render(gfxDisplayListEntry* entry) override
    {
        g_log.push_back("prep " + m_name);
        // The name is copied at once because Frame's entries are locals, gone by the time a test
        // compares this field.
        technique = entry->technique ? entry->technique->name : "";
        return 0;
    }
    int DrawPrimitives(gfxDevice*) override
    {
        // The stencil switch has to be sampled here, during the draw, since the phase turns it off
        // again before RenderPieceList returns.
        g_log.push_back("draw " + m_name + (StateOf(D3DRS_STENCILENABLE) ? " stencil" : ""));
        return 0;
    }
    std::string technique;

private:
    std::string m_name;
    int m_passes;
    uint32_t m_answer;
};

// Logs no apply line of its own, so a frame that draws it shows just prep and draw.
class ClientPiece : public Morvane::TerrainGeoPieceClient {
public:
    explicit ClientPiece(std::string name) : m_name(std::move(name)) {}
    int Render(gfxDisplayListEntry*) override
    {
        g_log.push_back("prep " + m_name);
        return 0;
    }
    int DrawPrimitives(gfxDevice*) override
    {
        g_log.push_back("draw " + m_name);
        // Any value other than 0 would do. It lets a test see that the draw's own result comes
        // back from RenderPieceList.
        return 7;
    }

private:
    std::string m_name;
};

// Pass begins show as texture factor: normal two 0x10/0x11 (pass 0 lit),
// normal one 0x20, shadow 0x30, overdraw 0x40, deferred 0x50/0x51.
const char* kTerrain =
    "string Phase = \"Terrain\";\n"
    "technique NormalTwo < int RenderMode = RM_NORMAL; int TechniqueMode = TEM_TWO; string VertexDecl = "
    "\"position0 float3\"; > { pass P0 < int PassFlags = 0x1000; > { TextureFactor = 16; } pass P1 { TextureFactor = "
    "17; } }\n"
    "technique NormalOne < int RenderMode = RM_NORMAL; int TechniqueMode = TEM_ONE; string VertexDecl = "
    "\"position0 float3\"; > { pass P0 { TextureFactor = 32; } }\n"
    "technique Shadow < int RenderMode = RM_SHADOWMAP; int TechniqueMode = TEM_ONE; string VertexDecl = "
    "\"position0 float3\"; > { pass P0 { TextureFactor = 48; } }\n"
    "technique Overdraw < int RenderMode = RM_OVERDRAW; int TechniqueMode = TEM_TWO; string VertexDecl = "
    "\"position0 float3\"; > { pass P0 { TextureFactor = 64; } }\n"
    "technique Deferred < int RenderMode = RM_DEFERREDLIGHTING; int TechniqueMode = TEM_TWO; string VertexDecl = "
    "\"position0 float3\"; > { pass P0 { TextureFactor = 80; } pass P1 { TextureFactor = 81; } }\n";

// Keeps the message text alone. The vector is the fixture's and must outlive the sink, which is
// why TearDown uninstalls it.
class Lines : public Morvane::LogBase {
public:
    explicit Lines(std::vector<std::string>* out) : m_out(out) {}
    void Write(const Morvane::LogRecord& r) override { m_out->push_back(r.message); }

private:
    std::vector<std::string>* m_out;
};

class TerrainPhaseTest : public PhaseFixture {
protected:
    void SetUp() override
    {
        PhaseFixture::SetUp();
        // Must be set before a test body runs, as StateOf quietly answers 0 without it.
        g_device = dev;
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        // All channel bits are set so that no channel mask can hide a message that Reported()
        // looks for, or make its absence mean nothing.
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        Morvane::InstallLogSink(new Lines(&reports));
        // Read during this call, so a derived fixture has to change the flag before it calls this
        // SetUp.
        if (serveEffect) {
            // Held here, so that the phase's instances share its recorded device effect.
            AddEffect(TerrainPhase::kEffectName, kTerrain);
            held = Load(TerrainPhase::kEffectName);
            // Maps the texture factor that a pass sets to the name logged at its begin. Pass P0 of
            // NormalTwo sets 16 (0x10), so it shows up as "terrain.0". A new pass in kTerrain
            // needs its own number and a row here.
            RecordWith(held, "terrain", D3DRS_TEXTUREFACTOR,
                       {{16, "0"}, {17, "1"}, {32, "one"}, {48, "shadow"}, {64, "overdraw"}, {80, "d0"}, {81, "d1"}});
        }
        // Whatever the pieces were queued with: the phase draws with its own.
        AddEffect("queued.fx", "string Phase = \"Terrain\"; technique T < string VertexDecl = \"position0 float3\"; "
                               "> { pass P0 { } }\n");
        queued = Load("queued.fx");
    }
    void TearDown() override
    {
        // The terrain effect is shared by all phases and outlives each of them, so it is dropped
        // here along with the fixture's own handles. Otherwise the next test could meet an effect
        // made on this test's device.
        TerrainPhase::ReleaseTerrainEffects();
        queued.Release();
        held.Release();
        Morvane::UninstallLogSink();
        g_device = nullptr;
        PhaseFixture::TearDown();
    }
    // Draws one frame of the pieces in a view of the mode.
    int Frame(int mode, const std::vector<gfxPieceBase*>& pieces, gfxLightTriageBase* triage = nullptr)
    {
        gfxView view;
        view.SetRenderMode(mode);
        TerrainPhase phase(&view);
        // Sized once and not grown afterwards, because the phase keeps the addresses of these
        // entries until the list is rendered.
        std::vector<gfxDisplayListEntry> entries(pieces.size(), Entry(queued, nullptr, triage));
        phase.BeginPieceList();
        for (size_t i = 0; i < pieces.size(); ++i) {
            entries[i].piece = pieces[i];
            EXPECT_EQ(phase.AddPieceInstance(&entries[i]), 1);
        }
        phase.EndPieceList();
        const int r = phase.RenderPieceList();
        // The queued instance is put back after each draw.
        for (const gfxDisplayListEntry& e : entries)
            EXPECT_EQ(e.effect, queued.GetImpl());
        return r;
    }
    bool Reported(const std::string& part) const
    {
        // Matches any part of a message, so a test can name just the expression or constant it
        // cares about.
        for (const std::string& r : reports)
            if (r.find(part) != std::string::npos)
                return true;
        return false;
    }

    bool serveEffect = true;
    effEffect queued, held;
    std::vector<std::string> reports;
};

TEST_F(TerrainPhaseTest, PassCountsPickTheBucketAndOnlyTerrainPiecesAreTaken)
{
    // Pairs of pass count and bucket. Counts of 1 or less share bucket 0, 2 and 3 have buckets 1
    // and 2, and from 4 on everything lands in bucket 3, as the row for 6 shows.
    const int table[][2] = {{-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {6, 3}};
    for (const auto& row : table)
        EXPECT_EQ(TerrainPhase::BucketFor(row[0]), row[1]) << row[0];
    gfxView view;
    TerrainPhase phase(&view);
    LayerPiece none("none", 0), six("six", 6);
    ClientPiece client("client");
    Piece other("other");
    // The four entries are alike except for their piece, so the piece's type and pass count alone
    // decide where each one goes.
    gfxDisplayListEntry a = Entry(queued, nullptr), b = a, c = a, d = a;
    a.piece = &none;
    b.piece = &six;
    c.piece = &client;
    d.piece = &other;
    phase.BeginPieceList();
    EXPECT_EQ(phase.AddPieceInstance(&a), 1);
    EXPECT_EQ(phase.AddPieceInstance(&b), 1);
    EXPECT_EQ(phase.AddPieceInstance(&c), 1);
    // A piece of another type is answered with 0 and shows up in no list below.
    EXPECT_EQ(phase.AddPieceInstance(&d), 0);
    EXPECT_EQ(phase.GetBucket(0), std::vector<gfxDisplayListEntry*>{&a});
    EXPECT_EQ(phase.GetBucket(3), std::vector<gfxDisplayListEntry*>{&b});
    EXPECT_EQ(phase.GetClientEntry(), &c);
    // Starting a new list has to forget the buckets and the client entry even though the old list
    // was never rendered.
    phase.BeginPieceList();
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(phase.GetBucket(k).empty());
    EXPECT_EQ(phase.GetClientEntry(), nullptr);
    EXPECT_EQ(phase.RenderPieceList(), 0); // nothing queued
    EXPECT_TRUE(g_log.empty());
}

TEST_F(TerrainPhaseTest, OverdrawDrawsEveryPiecesFirstLayerPassBeforeAnySecond)
{
    LayerPiece one("A", 1), two("B", 2), four("C", 4);
    // Queued as C, A, B but drawn as A, B, C, since the buckets are walked by rising pass count.
    // Layer pass 0 of all three comes first, then B 1 and C 1 to C 3, under a single begin of the
    // one Overdraw pass.
    ASSERT_EQ(Frame(2, {&four, &one, &two}), 0);
    const Log want = {"terrain.overdraw", "apply A 0", "prep A", "draw A", "apply B 0", "prep B", "draw B",
                      "apply C 0",        "prep C",    "draw C", "apply B 1", "prep B", "draw B", "apply C 1",
                      "prep C",           "draw C",    "apply C 2", "prep C", "draw C", "apply C 3", "prep C",
                      "draw C",           "terrain end"};
    EXPECT_EQ(g_log, want);
    EXPECT_EQ(one.technique, "Overdraw");
    // 15 is the mask with red, green, blue and alpha all set, so colour writing is fully on once
    // the frame is over.
    EXPECT_EQ(StateOf(D3DRS_COLORWRITEENABLE), 15u);
}

TEST_F(TerrainPhaseTest, NormalModeUsesPassZeroThenOneAndLightsOnlyTheLitPass)
{
    // The second piece answers "commit, no draw" for every pass.
    LayerPiece one("A", 1), three("C", 3), quiet("Q", 1, 4);
    Triage lights;
    ASSERT_EQ(Frame(0, {&one, &three, &quiet}, &lights), 0);
    // A and Q share bucket 0 and keep their queue order, ahead of C from bucket 2. The light lines
    // stand before each apply under terrain.0 and are missing under terrain.1, where C's layers 1
    // and 2 are drawn. Q gets apply and prep but no draw.
    const Log want = {"terrain.0",
                      "lights begin", "lights shader -1", "apply A 0", "prep A", "draw A",
                      "lights begin", "lights shader -1", "apply Q 0", "prep Q",
                      "lights begin", "lights shader -1", "apply C 0", "prep C", "draw C",
                      "terrain.1",    "apply C 1",        "prep C",    "draw C",
                      "apply C 2",    "prep C",           "draw C",    "terrain end"};
    EXPECT_EQ(g_log, want);
    EXPECT_EQ(one.technique, "NormalTwo");
    // Finding the two-pass technique must not raise a complaint about the technique mode.
    EXPECT_FALSE(Reported("eTechModeTwo"));
}

TEST_F(TerrainPhaseTest, AClientPieceDrawsAloneAndOnlyTheLastOne)
{
    LayerPiece layered("A", 1);
    ClientPiece first("first"), last("last");
    // The layered piece is not even asked for its parameters once a client piece is queued, and a
    // later client piece replaces the earlier one.
    EXPECT_EQ(Frame(0, {&layered, &first, &last}), 7); // the draw's answer
    EXPECT_EQ(g_log, (Log{"prep last", "draw last"}));
}

TEST_F(TerrainPhaseTest, DeferredLightingWritesStencilZeroAndLaterLayersUsePassOne)
{
    LayerPiece one("A", 1), two("B", 2);
    // A value other than 0 is put in first, so that the 0 read at the end proves the phase wrote
    // the reference itself.
    g_device->SetRenderState(D3DRS_STENCILREF, 9);
    ASSERT_EQ(Frame(5, {&one, &two}), 0);
    const Log want = {"terrain.d0", "apply A 0", "prep A", "draw A stencil", "apply B 0", "prep B",
                      "draw B stencil", "terrain.d1", "apply B 1", "prep B", "draw B stencil", "terrain end"};
    EXPECT_EQ(g_log, want);
    // The stencil test is off again after the frame, while the reference, function and pass
    // operation stay as the phase set them.
    EXPECT_EQ(StateOf(D3DRS_STENCILENABLE), DWORD(FALSE));
    EXPECT_EQ(StateOf(D3DRS_STENCILREF), 0u);
    EXPECT_EQ(StateOf(D3DRS_STENCILFUNC), DWORD(D3DCMP_ALWAYS));
    EXPECT_EQ(StateOf(D3DRS_STENCILPASS), DWORD(D3DSTENCILOP_REPLACE));
}

TEST_F(TerrainPhaseTest, ShadowMapsDrawBucketZeroBaseOnlyAndLeaveTheSharedModeAlone)
{
    // One phase over frames of a shadow view and then a normal view.
    LayerPiece one("A", 1), two("B", 2);
    gfxView view;
    TerrainPhase phase(&view);
    gfxDisplayListEntry a = Entry(queued, nullptr), b = a;
    a.piece = &one;
    b.piece = &two;
    // The shadow frame has to come first. Its technique exists for TEM_ONE alone, and a mode left
    // behind by it would make the normal frame pick NormalOne, logged as "terrain.one", in place
    // of NormalTwo.
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        view.SetRenderMode(mode);
        phase.BeginPieceList();
        phase.AddPieceInstance(&a);
        phase.AddPieceInstance(&b);
        g_log.clear();
        ASSERT_EQ(phase.RenderPieceList(), 0);
        if (mode == 1) {
            // B has two passes and so sits in bucket 1, which a shadow map leaves out. A is
            // applied with base-only set.
            EXPECT_EQ(g_log, (Log{"terrain.shadow", "apply A 0 base", "prep A", "draw A", "terrain end"}));
            EXPECT_EQ(one.technique, "Shadow");
        } else {
            EXPECT_EQ(g_log.front(), "terrain.0");
            EXPECT_EQ(one.technique, "NormalTwo");
        }
    }
    EXPECT_EQ(TerrainPhase::GetTerrainEffect()->GetTechniqueMode(), TEM_TWO);
    EXPECT_FALSE(Reported("eTechModeTwo"));
}

TEST_F(TerrainPhaseTest, ADeviceLossDropsTheSharedEffectAndTheNextFrameLoadsItAgain)
{
    dev->AddRef();
    // An empty maker keeps the device from building components this test has no use for. It is
    // reset right after the construction so that later tests are not affected.
    gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
    auto* gfx = new gfxDevice(dev, d3d);
    gfxDevice::SetComponentMaker(nullptr);
    {
        // The inner scope ends the phase, which observes the device, before the device is deleted
        // below.
        LayerPiece one("A", 1);
        gfxView view;
        TerrainPhase phase(&view); // watches the device
        gfxDisplayListEntry e = Entry(queued, nullptr);
        e.piece = &one;
        for (int frame = 0; frame < 2; ++frame) {
            phase.BeginPieceList();
            phase.AddPieceInstance(&e);
            ASSERT_EQ(phase.RenderPieceList(), 0);
            ASSERT_NE(TerrainPhase::GetTerrainEffect(), nullptr);
            if (frame == 0) {
                // Loops over a copy of the observer list, so that an observer added or removed
                // during a callback cannot upset the iteration.
                for (gfxDevice::Observer* o : std::vector<gfxDevice::Observer*>(gfx->GetObservers()))
                    o->OnLostDevice();
                // The second turn of the loop then has to load the effect anew, since the same
                // phase renders again with none held.
                EXPECT_EQ(TerrainPhase::GetTerrainEffect(), nullptr);
            }
        }
        EXPECT_EQ(g_log.back(), "terrain end");
    }
    delete gfx;
}

class TerrainPhaseWithoutEffect : public TerrainPhaseTest {
protected:
    void SetUp() override
    {
        // Has to come before the base SetUp, which decides on this flag whether to register the
        // terrain effect.
        serveEffect = false;
        TerrainPhaseTest::SetUp();
    }
};

TEST_F(TerrainPhaseWithoutEffect, NothingIsDrawnAndTheModesAnswerTheirNeutralResults)
{
    LayerPiece one("A", 1);
    // Pairs of render mode and expected result without an effect: normal (0) and deferred lighting
    // (5) answer -1, overdraw (2) and shadow (1) answer 0.
    const int results[][2] = {{0, -1}, {5, -1}, {2, 0}, {1, 0}};
    for (const auto& r : results) {
        SCOPED_TRACE(r[0]);
        reports.clear();
        // Set to a known value so that the check after the frame shows whether a deferred frame
        // that gave up early left the stencil on.
        g_device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        EXPECT_EQ(Frame(r[0], {&one}), r[1]);
        EXPECT_TRUE(g_log.empty()) << ::testing::PrintToString(g_log);
        EXPECT_EQ(StateOf(D3DRS_STENCILENABLE), DWORD(FALSE));
        // Drops whatever the failed load left behind, so the next mode starts from the same state
        // as this one did.
        TerrainPhase::ReleaseTerrainEffects();
    }
    // The messages are cleared for each mode, so this looks at those of the last row, the shadow
    // map.
    EXPECT_TRUE(Reported("res == ER_Success"));
}

} // namespace
