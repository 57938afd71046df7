// The engine's opaque and translucent phase groups inside a view's display
// list: technique choice by render mode around the split key, sub-phases in
// priority order, Enable on either group, the shadow-volume sub-phase and
// the order of the opaque group's shadow steps.
#include "phase_fixture.h"

#include "lumarc/graphics/gfxPhaseGroupOpaque.h"
#include "lumarc/graphics/gfxPhaseGroupTranslucent.h"
#include "lumarc/graphics/gfxSubPhaseMap.h"
#include "lumarc/graphics/gfxSubPhaseShadowVolume.h"
#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace phasetest;
using Log = std::vector<std::string>;

// One technique per render mode 0, 1, 2 and 5, named after it.
std::string ModeEffect(const char* phase)
{
    // The top-level Phase string names the phase the effect asks for. Every technique's one pass
    // sets texture factor 16, which is 0x10, the value Record labels as pass 0.
    std::string s = std::string("string Phase = \"") + phase + "\";\n";
    // Modes 3 and 4 get no technique, so a view in mode 3 has nothing to pick from these effects.
    for (const char* mode : {"NORMAL", "SHADOWMAP", "OVERDRAW", "DEFERREDLIGHTING"})
        s += std::string("technique T") + mode + " < int RenderMode = RM_" + mode +
             "; string VertexDecl = \"position0 float3\"; > { pass P0 { TextureFactor = 16; } }\n";
    return s;
}

// A phase of the opaque group whose pass begins show as texture factor 16.
std::string OpaquePhase(float key)
{
    // std::to_string writes six decimals, so 5.0f becomes 5.000000 in the annotation. The source
    // holds no phase name: a caller ties it to a phase by the file name it serves it under, as
    // PhaseFive.fx does for the phase Five.
    return "technique Phase < float PhasePriorityKey = " + std::to_string(key) +
           "; > { pass P0 < int PrimSort = PS_NONE; int PassBehavior = PB_OPAQUE; > { TextureFactor = 16; } }\n";
}

// Adds the effects these tests share to PhaseFixture's engine files and registers the engine's
// groups, mapper 0 being the opaque group and mapper 1 the translucent one. Sub-phase ids of the
// opaque group are handed out as effects with new phases load, so the order of Load calls in a
// test decides them.
class PhaseGroupTest : public PhaseFixture {
protected:
    void SetUp() override
    {
        PhaseFixture::SetUp();
        // Must precede every Load in the tests: an effect asks the manager for its phase id while
        // it loads, and without mappers nobody would take its phase.
        ASSERT_EQ(phases->RegisterEngineGroups(), 0);
        AddEffect("opaque.fx", ModeEffect("Opaque"));
        AddEffect("glass.fx", ModeEffect("Translucent"));
        AddEffect("PhaseFive.fx", OpaquePhase(5.0f));
        AddEffect("PhaseTwo.fx", OpaquePhase(2.0f));
        AddEffect("five.fx", ModeEffect("Five"));
        AddEffect("two.fx", ModeEffect("Two"));
        AddEffect("volume.fx", ModeEffect("Shadow"));
    }
    void TearDown() override
    {
        // Tests point this at a gfxDeviceOptions on their own stack, which is gone by the time
        // TearDown runs. It is cleared first so that the base teardown cannot reach it.
        gfxDeviceOptions::s_instance = nullptr;
        PhaseFixture::TearDown();
    }
    static const char* TechniqueName(const gfxDisplayListEntry* e) { return e->technique->name; }
};

// Queues one piece per case and reads the entry back from the list. The view's mode picks the
// technique, but the two sides of key 2.0 differ: in mode 5 the opaque effect uses its deferred
// technique while the translucent one falls back to TNORMAL, and in mode 1 the translucent piece
// is not queued at all.
TEST_F(PhaseGroupTest, RenderModeChoosesTheTechniqueAroundTheSplitKey)
{
    const effEffect opaque = Load("opaque.fx"), glass = Load("glass.fx");
    ASSERT_EQ(opaque.GetImpl()->GetPhaseId(), gfxPhaseManager::MakeId(0, 0));
    ASSERT_EQ(glass.GetImpl()->GetPhaseId(), gfxPhaseManager::MakeId(1, 0));
    struct Case {
        const effEffect* effect; // opaque 1.0, translucent 2.0 (the split key)
        int mode;
        const char* technique; // none: nothing queued
        bool keepsLights;
    } cases[] = {
        {&opaque, 0, "TNORMAL", true},
        {&opaque, 1, "TSHADOWMAP", false},
        {&opaque, 2, "TOVERDRAW", false},
        {&opaque, 5, "TDEFERREDLIGHTING", false},
        {&opaque, 3, nullptr, false}, // no technique for the mode
        {&glass, 0, "TNORMAL", true},
        {&glass, 1, nullptr, false},
        {&glass, 2, "TOVERDRAW", true},
        {&glass, 5, "TNORMAL", true}, // counts as 0 on this side
    };
    Triage lights;
    Piece piece("p");
    for (const Case& c : cases) {
        // A fresh view for each case keeps the list down to that case's entry, which the size
        // check and the index 0 below rely on.
        gfxView view;
        view.SetRenderMode(c.mode);
        gfxDisplayList& list = view.GetDisplayList();
        const int r = list.AddPiece(*c.effect, &piece, &lights, nullptr, nullptr, nullptr);
        const std::string what = std::string(c.effect == &opaque ? "opaque" : "glass") + " mode " +
                                 std::to_string(c.mode);
        if (!c.technique) {
            // A mode without a technique is no error: AddPiece returns 0 and leaves the list
            // empty.
            EXPECT_EQ(r, 0) << what;
            EXPECT_TRUE(list.GetEntries().empty()) << what;
            continue;
        }
        EXPECT_EQ(r, 1) << what; // the sub-phase took it
        ASSERT_EQ(list.GetEntries().size(), 1u) << what;
        EXPECT_STREQ(TechniqueName(list.GetEntries()[0]), c.technique) << what;
        // The opaque side drops the light triage in every mode but 0; the translucent side keeps
        // it for whatever it queues.
        EXPECT_EQ(list.GetEntries()[0]->lightTriage, c.keepsLights ? &lights : nullptr) << what;
    }
}

TEST_F(PhaseGroupTest, SubPhasesRenderByPriorityWhateverTheirIds)
{
    // Load order fixes the ids: Five gets 0 and Two gets 1, the reverse of their keys 5.0 and 2.0.
    // An order by id would therefore show up as p5 before p2.
    const effEffect five = Load("five.fx"), two = Load("two.fx"), glass = Load("glass.fx");
    gfxSubPhaseMap* map = gfxSubPhaseMap::GetOpaqueMap();
    ASSERT_EQ(gfxPhaseManager::SubPhaseOf(five.GetImpl()->GetPhaseId()), 0);
    ASSERT_EQ(gfxPhaseManager::SubPhaseOf(two.GetImpl()->GetPhaseId()), 1);
    // The recorder goes on the phase effect held by the descriptor, not on five.fx, so the log
    // shows when the phase's own pass begins and ends.
    Record(map->GetDescriptor(0)->effect, "five", 1);
    Record(map->GetDescriptor(1)->effect, "two", 1);
    gfxView view;
    gfxDisplayList& list = view.GetDisplayList();
    Piece p5("p5"), p2("p2"), pg("glass");
    list.AddPiece(five, &p5, nullptr, nullptr, nullptr, nullptr);
    list.AddPiece(two, &p2, nullptr, nullptr, nullptr, nullptr);
    list.AddPiece(glass, &pg, nullptr, nullptr, nullptr, nullptr);
    auto* group = static_cast<gfxPhaseGroupOpaque*>(list.GetGroup(gfxPhaseManager::MakeId(0, 0)));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->GetActiveSubPhases().size(), 2u);
    // Key 2.0 sorts before key 5.0, so the first active sub-phase is the one with id 1.
    EXPECT_EQ(group->GetActiveSubPhases()[0], group->GetSubPhase(1));
    list.EndAll();
    // Drops whatever was logged during submission, leaving just the render's order to compare.
    g_log.clear();
    EXPECT_EQ(list.Render(), 0);
    // Each sub-phase prepares its piece before its pass begins and ends the pass before the next
    // sub-phase starts. The glass piece comes last because its group lies behind the opaque one;
    // its phase effect has no recorder, so no pass lines surround it.
    EXPECT_EQ(g_log, (Log{"prep p2", "two.0", "draw p2", "two end", "prep p5", "five.0", "draw p5", "five end",
                          "prep glass", "draw glass"}));
}

// A map's clear deletes its descriptors while a view's display list keeps
// the group and its sub-phases: those draw nothing from then on, and an id
// the map hands out again gets a sub-phase of the new descriptor.
TEST_F(PhaseGroupTest, SubPhasesOutliveTheirMapsClear)
{
    const effEffect five = Load("five.fx"), two = Load("two.fx");
    gfxSubPhaseMap* map = gfxSubPhaseMap::GetOpaqueMap();
    ASSERT_EQ(gfxPhaseManager::SubPhaseOf(five.GetImpl()->GetPhaseId()), 0);
    ASSERT_EQ(gfxPhaseManager::SubPhaseOf(two.GetImpl()->GetPhaseId()), 1);
    gfxView view;
    gfxDisplayList& list = view.GetDisplayList();
    Piece p5("p5"), p2("p2");
    // Runs one whole frame and returns a copy of its log. Both pieces are submitted again each
    // time, and the optional hook runs after the submissions but before EndAll, the point at which
    // the map is cleared below.
    auto frame = [&](const std::function<void()>& beforeEnd) {
        list.BeginAll();
        list.AddPiece(five, &p5, nullptr, nullptr, nullptr, nullptr);
        list.AddPiece(two, &p2, nullptr, nullptr, nullptr, nullptr);
        if (beforeEnd)
            beforeEnd();
        list.EndAll();
        g_log.clear();
        EXPECT_EQ(list.Render(), 0);
        return g_log;
    };
    // No recorder is attached in this test, so only preparation and drawing show. Two still comes
    // first by its lower key.
    EXPECT_EQ(frame(nullptr), (Log{"prep p2", "draw p2", "prep p5", "draw p5"}));
    auto* group = static_cast<gfxPhaseGroupOpaque*>(list.GetGroup(gfxPhaseManager::MakeId(0, 0)));
    ASSERT_NE(group, nullptr);

    // Cleared between the submissions and their drawing.
    EXPECT_EQ(frame([&] { phases->ClearMappers(); }), Log{});
    EXPECT_TRUE(map->GetDescriptors().empty());
    // The sub-phase object survives in the group but has let go of its deleted descriptor. Its
    // sort key then reads 0 instead of the former 5.0.
    EXPECT_EQ(group->GetSubPhase(0)->GetDescriptor(), nullptr);
    EXPECT_EQ(group->GetSubPhase(0)->GetSortKey(), 0.0f);

    // "Five" again takes id 0; id 1 has no descriptor now.
    ASSERT_EQ(map->MapName("Five"), 0);
    // The effects are not reloaded and keep their old ids. Five's id 0 is valid again, so p5
    // draws, while Two's id 1 has no descriptor behind it and p2 is left out without an error.
    EXPECT_EQ(frame(nullptr), (Log{"prep p5", "draw p5"}));
    ASSERT_NE(group->GetSubPhase(0), nullptr);
    // The group must have replaced its old sub-phase: one that merely kept its place would still
    // report a null descriptor and key 0.
    EXPECT_EQ(group->GetSubPhase(0)->GetDescriptor(), map->GetDescriptor(0));
    EXPECT_FLOAT_EQ(group->GetSubPhase(0)->GetSortKey(), 5.0f);
}

// The two groups store the switch differently. Sub-phase -1 turns off the opaque group as a whole
// and leaves its sub-phases' own flags alone, whereas on the translucent side it goes to each
// sub-phase and the group itself stays enabled.
TEST_F(PhaseGroupTest, EnableOnTheOpaqueAndTheTranslucentGroup)
{
    const effEffect opaque = Load("opaque.fx"), glass = Load("glass.fx");
    gfxView view;
    gfxDisplayList& list = view.GetDisplayList();
    Piece po("o"), pg("g");
    list.AddPiece(opaque, &po, nullptr, nullptr, nullptr, nullptr);
    list.AddPiece(glass, &pg, nullptr, nullptr, nullptr, nullptr);
    auto* solid = static_cast<gfxPhaseGroupOpaque*>(list.GetGroup(gfxPhaseManager::MakeId(0, 0)));
    auto* clear = static_cast<gfxPhaseGroupTranslucent*>(list.GetGroup(gfxPhaseManager::MakeId(1, 0)));
    ASSERT_TRUE(solid && clear);

    // Sub-phase 0xFFFF: the whole opaque group; every translucent sub-phase.
    EXPECT_EQ(list.SetPhaseEnabled(gfxPhaseManager::MakeId(0, -1), false), 0);
    EXPECT_EQ(list.SetPhaseEnabled(gfxPhaseManager::MakeId(1, -1), false), 0);
    EXPECT_FALSE(solid->IsEnabled());
    EXPECT_TRUE(solid->GetSubPhase(0)->IsEnabled());
    EXPECT_TRUE(clear->IsEnabled());
    EXPECT_FALSE(clear->GetSubPhase(0)->IsEnabled());
    g_log.clear();
    EXPECT_EQ(list.Render(), 0);
    // Disabled pieces are not even prepared, since Piece logs its preparation as well as its draw.
    EXPECT_TRUE(g_log.empty());

    // One sub-phase at a time; ids without one.
    EXPECT_EQ(list.SetPhaseEnabled(gfxPhaseManager::MakeId(0, -1), true), 0);
    EXPECT_EQ(list.SetPhaseEnabled(gfxPhaseManager::MakeId(0, 0), false), 0);
    EXPECT_FALSE(solid->GetSubPhase(0)->IsEnabled());
    // The opaque group answers -1 for an id with no sub-phase. The translucent group below accepts
    // an empty place in its table with 0 and refuses only an id beyond it.
    EXPECT_EQ(list.SetPhaseEnabled(gfxPhaseManager::MakeId(0, 6), false), -1);
    EXPECT_EQ(list.SetPhaseEnabled(gfxPhaseManager::MakeId(1, 0), true), 0);
    EXPECT_TRUE(clear->GetSubPhase(0)->IsEnabled());
    EXPECT_EQ(list.SetPhaseEnabled(gfxPhaseManager::MakeId(1, 5), true), 0); // in the table, none there
    EXPECT_EQ(list.SetPhaseEnabled(gfxPhaseManager::MakeId(1, 16), true), -1); // past the table
}

TEST_F(PhaseGroupTest, VolumeShadowsAndTheShadowSteps)
{
    gfxDeviceOptions options;
    options.hardwareVertexProcessing = true;
    // The options must be in place before the first AddPiece, because the opaque group decides
    // about shadow volumes when it is created.
    gfxDeviceOptions::s_instance = &options;
    const effEffect opaque = Load("opaque.fx"), volume = Load("volume.fx");

    // The shadow-map mode makes no shadow volumes.
    {
        gfxView view;
        view.SetRenderMode(1);
        Piece p("p");
        view.GetDisplayList().AddPiece(opaque, &p, nullptr, nullptr, nullptr, nullptr);
        auto* g = static_cast<gfxPhaseGroupOpaque*>(view.GetDisplayList().GetGroup(0));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->GetShadowVolumes(), nullptr);
    }

    gfxView view;
    gfxDisplayList& list = view.GetDisplayList();
    Piece shadow("shadow"), lit("lit");
    Triage lights;
    list.AddPiece(volume, &shadow, nullptr, nullptr, nullptr, nullptr);
    auto* group = static_cast<gfxPhaseGroupOpaque*>(list.GetGroup(0));
    ASSERT_NE(group, nullptr);
    ASSERT_NE(group->GetShadowVolumes(), nullptr);
    // The flag stays set when the volumes could be made; ExpectVolumeShadowsOff checks the
    // opposite outcome, where creating the group clears it.
    EXPECT_TRUE(options.hardwareVertexProcessing);
    EXPECT_EQ(group->GetShadowSubPhaseId(), gfxPhaseManager::SubPhaseOf(volume.GetImpl()->GetPhaseId()));
    EXPECT_EQ(group->GetShadowedLightEffect().GetImpl()->GetDeviceEffect()->GetSlot(), 2);
    // Only a shadow piece arrived: nothing to draw.
    EXPECT_EQ(group->GetShadowVolumes()->GetEntries().size(), 1u);
    // Shadow entries do not count as pieces of the group, so a frame with casters alone renders
    // nothing, although one entry is queued.
    EXPECT_FALSE(group->HasPieces());
    LightManager manager;
    // Declared after the manager, so it is destroyed first and the current manager is reset to
    // null while the object still exists.
    CurrentLights current(&manager);
    effDeviceServices::Get().GetTargetCache().shadowPass = 1;
    g_log.clear();
    EXPECT_EQ(list.Render(), 0);
    EXPECT_TRUE(g_log.empty());

    // With a lit piece: the sub-phase, then the volumes (while the shadow
    // light is active), then the shadowed-light pass of every sub-phase.
    TechniqueOf(opaque)->lightPass[0] = 0;
    // Lets Triage turn a pass reference into its index; left null, it would log -1 in place of 0.
    lights.technique = TechniqueOf(opaque);
    // The caster is submitted again for this frame. An entry left over from the previous Render
    // would show as a second prep shadow in the expected log.
    list.AddPiece(volume, &shadow, nullptr, nullptr, nullptr, nullptr);
    list.AddPiece(opaque, &lit, &lights, nullptr, nullptr, nullptr);
    list.EndAll();
    g_log.clear();
    const int r = list.Render();
    // The target cache belongs to the shared device services, so the value is put back as soon as
    // the render is done.
    effDeviceServices::Get().GetTargetCache().shadowPass = 0;
    EXPECT_EQ(r, 0);
    // The triage has no scripted answers, so its one set-up returns kDraw and the lit piece draws.
    // The light manager is asked twice, once before the volumes and once before the shadowed-light
    // pass, which prepares and draws the lit piece a second time without asking the triage.
    EXPECT_EQ(g_log, (Log{"lights begin split", "lights fixed 0", "prep lit", "draw lit", "shadow light",
                          "prep shadow", "draw shadow", "shadow light", "prep lit", "draw lit"}));
}

TEST_F(PhaseGroupTest, SubPhaseIdsPastTheTableGrowIt)
{
    // Ten phases of the opaque group (room for eight), keys falling with
    // the id: they draw last id first.
    std::vector<effEffect> effects;
    gfxView view;
    gfxDisplayList& list = view.GetDisplayList();
    // Display list entries hold bare pointers to the pieces. Owning each through a unique_ptr
    // keeps its address fixed while this vector grows.
    std::vector<std::unique_ptr<Piece>> pieces;
    for (int i = 0; i < 10; ++i) {
        const std::string phase = "Many" + std::to_string(i);
        // Keys run from 20 for id 0 down to 11 for id 9. The phase file has to be served before
        // the effect that names it is loaded.
        AddEffect("Phase" + phase + ".fx", OpaquePhase(float(20 - i)));
        AddEffect(phase + ".fx", ModeEffect(phase.c_str()));
        effects.push_back(Load(phase + ".fx"));
        ASSERT_EQ(effects.back().GetImpl()->GetPhaseId(), gfxPhaseManager::MakeId(0, int16_t(i)));
        pieces.push_back(std::make_unique<Piece>("p" + std::to_string(i)));
        // The pieces with i = 8 and 9 are the ones past the initial eight places; they must be
        // accepted like the rest.
        EXPECT_EQ(list.AddPiece(effects.back(), pieces.back().get(), nullptr, nullptr, nullptr, nullptr), 1);
    }
    auto* group = static_cast<gfxPhaseGroupOpaque*>(list.GetGroup(0));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->GetActiveSubPhases().size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(group->GetActiveSubPhases()[size_t(i)], group->GetSubPhase(9 - i));
    g_log.clear();
    EXPECT_EQ(list.Render(), 0);
    Log draws;
    // rfind with position 0 matches at the start of the line only, which leaves out the
    // preparation lines.
    for (const std::string& line : g_log)
        if (line.rfind("draw", 0) == 0)
            draws.push_back(line);
    EXPECT_EQ(draws, (Log{"draw p9", "draw p8", "draw p7", "draw p6", "draw p5", "draw p4", "draw p3", "draw p2",
                          "draw p1", "draw p0"}));
}

// Without the effects volume shadows need, the opaque group draws without
// them and no later group tries again.
void ExpectVolumeShadowsOff(const effEffect& opaque, bool volumeReport)
{
    gfxDeviceOptions options;
    options.hardwareVertexProcessing = true;
    gfxDeviceOptions::s_instance = &options;
    // The capture has to exist before AddPiece, since the reports come while the group is being
    // created.
    mvtest::ReportCapture capture;
    gfxView view;
    Piece p("p");
    view.GetDisplayList().AddPiece(opaque, &p, nullptr, nullptr, nullptr, nullptr);
    auto* group = static_cast<gfxPhaseGroupOpaque*>(view.GetDisplayList().GetGroup(0));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetShadowVolumes(), nullptr);
    // Clearing the option is what stops later groups from trying again, as they consult the same
    // flag.
    EXPECT_FALSE(options.hardwareVertexProcessing);
    EXPECT_TRUE(capture.Saw("Add Shadowed Light Effect not present, volume shadows disabled."));
    // The shadowed-light report is expected in both cases, the shadow-phase report only when the
    // caller says the phase effect itself is unusable.
    EXPECT_EQ(capture.Saw("Shadow Volume Phase Effect not present, Shadows disabled."), volumeReport);
    gfxDeviceOptions::s_instance = nullptr;
}

TEST_F(PhaseGroupTest, AShadowPhaseThatIsNoVolumePhaseTurnsVolumeShadowsOff)
{
    // Serves an ordinary opaque phase under the shadow phase's file name. The file is found and
    // valid, so it is its kind, not its absence, that turns the volumes off.
    AddEffect("PhaseShadow.fx", OpaquePhase(1.5f));
    ExpectVolumeShadowsOff(Load("opaque.fx"), true);
}

TEST_F(PhaseGroupTest, NoShadowedLightEffectTurnsVolumeShadowsOff)
{
    resolver->files.erase("LumAddShadowedLight.fx");
    // The compiled form is served under a name of its own, so both entries have to go or the
    // effect could still be found.
    resolver->files.erase(effDeviceEffect::GetCompiledName(SP_2, assId("LumAddShadowedLight.fx")).GetNameText());
    ExpectVolumeShadowsOff(Load("opaque.fx"), false);
}

} // namespace

namespace {

class DevicePhases : public efftest::DeviceFixture {};

TEST_F(DevicePhases, TheDeviceRegistersTheEngineGroupsAndDropsThemAtShutdown)
{
    dev->AddRef(); // the engine device takes over one reference
    auto* device = new gfxDevice(dev, d3d);
    gfxDeviceHooks* hooks = device->GetComponents().hooks.get();
    ASSERT_NE(hooks, nullptr);
    // The first call creates the maps and returns 0; the repeat further down finds them present
    // and returns 1.
    EXPECT_EQ(hooks->CreateSubPhaseMaps(), 0);
    gfxPhaseManager* phases = gfxPhaseManager::Get();
    ASSERT_NE(phases, nullptr);
    EXPECT_EQ(phases->GetMapperCount(), 2u);
    EXPECT_NE(gfxSubPhaseMap::GetOpaqueMap(), nullptr);
    // The caller owns a group made by CreateGroup, hence the unique_ptr.
    const std::unique_ptr<gfxPhaseBase> first(phases->CreateGroup(0, nullptr));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetSortKey(), 1.0f); // the opaque group first
    EXPECT_EQ(hooks->CreateSubPhaseMaps(), 1);
    device->Shutdown();
    // Shutdown alone must clear both global pointers; they are checked before the device object is
    // deleted.
    EXPECT_EQ(gfxPhaseManager::Get(), nullptr);
    EXPECT_EQ(gfxSubPhaseMap::GetOpaqueMap(), nullptr);
    delete device;
}

} // namespace
