// The engine's sub-phase maps: how a phase effect's annotations read
// (PrimSort, PassBehavior, MinZ, MaxZ), which map takes a phase by its first
// pass, ids and names, the phase files under data/effects, and the failures
// (missing file tried once, no priority key, re-entry, a group that cannot
// initialise).
#include "phase_fixture.h"

#include "lumarc/graphics/gfxPhaseBase.h"
#include "lumarc/graphics/gfxSubPhaseLegacy.h"
#include "lumarc/graphics/gfxSubPhaseMap.h"

#include <gtest/gtest.h>

namespace {

using namespace phasetest;

// A phase effect whose passes carry the given annotation lists.
std::string PhaseSource(const std::vector<std::string>& passes, const char* key = "float PhasePriorityKey = 4.5;")
{
    std::string s = std::string("technique Phase < ") + key + " > {\n";
    for (size_t i = 0; i < passes.size(); ++i)
        s += "    pass P" + std::to_string(i) + " < " + passes[i] + " > { ZEnable = TRUE; }\n";
    return s + "}\n";
}

class SubPhaseMapTest : public PhaseFixture {
protected:
    void SetUp() override
    {
        PhaseFixture::SetUp();
        ASSERT_EQ(phases->RegisterEngineGroups(), 0);
        opaque = gfxSubPhaseMap::GetOpaqueMap();
        translucent = gfxSubPhaseMap::GetTranslucentMap();
        ASSERT_TRUE(opaque && translucent);
    }
    void Serve(const std::string& phase, const std::string& source) { AddEffect("Phase" + phase + ".fx", source); }

    gfxSubPhaseMap *opaque = nullptr, *translucent = nullptr;
};

TEST_F(SubPhaseMapTest, PassAnnotationsAndTheMapThatTakesThePhase)
{
    enum Taker { kOpaque, kTranslucent, kNeither };
    struct Case {
        const char* name;
        std::vector<std::string> passes;
        gfxPhasePassRecord want; // sort, behaviour, minZ, maxZ of the first pass
        Taker taker;
    } cases[] = {
        {"Sorted", {"int PrimSort = PS_BACKTOFRONT; int PassBehavior = PB_TRANSLUCENT; float MinZ = 0.25; float MaxZ = 0.75;"},
         {1, 1, 0.25f, 0.75f}, kTranslucent},
        // The behaviour counts only beside a sort mode.
        {"NoSort", {"int PassBehavior = PB_TRANSLUCENT;"}, {0, 0, 0.0f, 1.0f}, kOpaque},
        // Sort modes from 4 up are ignored; the behaviour beside one still reads.
        {"BigSort", {"int PrimSort = 7; int PassBehavior = PB_TRANSLUCENT;"}, {0, 1, 0.0f, 1.0f}, kTranslucent},
        {"BigBehaviour", {"int PrimSort = PS_NONE; int PassBehavior = 5;"}, {3, 0, 0.0f, 1.0f}, kOpaque},
        {"ZFill", {"int PrimSort = PS_FASTEST; int PassBehavior = PB_ZFILL; float MaxZ = 0.5;"}, {0, 2, 0.0f, 0.5f}, kOpaque},
        {"Volume", {"int PrimSort = PS_NONE; int PassBehavior = PB_SHADOWVOLUME;"}, {3, 3, 0.0f, 1.0f}, kOpaque},
        {"Quad", {"int PrimSort = PS_FASTEST; int PassBehavior = PB_SHADOWQUAD;"}, {0, 4, 0.0f, 1.0f}, kNeither},
        {"Bare", {""}, {0, 0, 0.0f, 1.0f}, kOpaque},
        // Only the first pass decides; later passes keep their own records.
        {"Second", {"int PrimSort = PS_FRONTTOBACK; int PassBehavior = PB_TRANSLUCENT;",
                    "int PrimSort = PS_FASTEST; int PassBehavior = PB_OPAQUE; float MinZ = 0.5;"},
         {2, 1, 0.0f, 1.0f}, kTranslucent},
    };
    for (const Case& c : cases)
        Serve(c.name, PhaseSource(c.passes));
    for (const Case& c : cases) {
        // Asking the map that refuses first keeps the phase for the other.
        gfxSubPhaseMap* takes = c.taker == kTranslucent ? translucent : opaque;
        gfxSubPhaseMap* refuses = c.taker == kTranslucent ? opaque : translucent;
        EXPECT_EQ(refuses->MapName(c.name), -1) << c.name;
        const int16_t id = takes->MapName(c.name);
        if (c.taker == kNeither) {
            EXPECT_EQ(id, -1) << c.name;
            continue;
        }
        ASSERT_GE(id, 0) << c.name;
        EXPECT_EQ(refuses->MapName(c.name), -1) << c.name;
        const gfxPhaseDescriptor* d = takes->GetDescriptor(id);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(d->name, c.name);
        EXPECT_EQ(d->subPhaseId, id);
        EXPECT_FLOAT_EQ(d->priorityKey, 4.5f) << c.name;
        ASSERT_EQ(d->passes.size(), c.passes.size()) << c.name;
        const gfxPhasePassRecord& p = d->passes[0];
        EXPECT_EQ(p.sortMode, c.want.sortMode) << c.name;
        EXPECT_EQ(p.passBehavior, c.want.passBehavior) << c.name;
        EXPECT_FLOAT_EQ(p.minZ, c.want.minZ) << c.name;
        EXPECT_FLOAT_EQ(p.maxZ, c.want.maxZ) << c.name;
        // Phase effects draw in their own active-effect slot.
        EXPECT_EQ(d->effect.GetImpl()->GetDeviceEffect()->GetSlot(), 1) << c.name;
    }
    const gfxPhaseDescriptor* second = translucent->GetDescriptor(translucent->MapName("Second"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->passes[1].sortMode, 0);
    EXPECT_EQ(second->passes[1].passBehavior, 0);
    EXPECT_FLOAT_EQ(second->passes[1].minZ, 0.5f);
}

TEST_F(SubPhaseMapTest, EnginePhasesIdsAndNames)
{
    // The engine's own phase files: "Opaque" is group 0 (its map registered
    // first), "Translucent" group 1; ids count per map in request order.
    EXPECT_EQ(phases->GetPhaseID("Opaque"), gfxPhaseManager::MakeId(0, 0));
    EXPECT_EQ(phases->GetPhaseID("Shadow"), gfxPhaseManager::MakeId(0, 1));
    EXPECT_EQ(phases->GetPhaseID("Translucent"), gfxPhaseManager::MakeId(1, 0));
    EXPECT_EQ(opaque->MapName("OPAQUE"), 0); // names compare without case
    EXPECT_EQ(opaque->GetDescriptor(1)->passes[0].passBehavior, gfxPB_SHADOWVOLUME);
    EXPECT_FLOAT_EQ(opaque->GetDescriptor(0)->priorityKey, 1.0f);
    EXPECT_FLOAT_EQ(opaque->GetDescriptor(1)->priorityKey, 1.5f);
    EXPECT_FLOAT_EQ(translucent->GetDescriptor(0)->priorityKey, 3.0f);
    EXPECT_EQ(translucent->GetDescriptor(0)->passes[0].sortMode, gfxPS_BACKTOFRONT);

    std::string name;
    phases->GetPhaseName(name, gfxPhaseManager::MakeId(0, 1));
    EXPECT_EQ(name, "Shadow");
    phases->GetPhaseName(name, gfxPhaseManager::MakeId(0, 7));
    EXPECT_EQ(name, "Opaque"); // no such sub-phase
    phases->GetPhaseName(name, gfxPhaseManager::MakeId(1, 0));
    EXPECT_EQ(name, "Translucent");

    // A second registration changes nothing.
    EXPECT_EQ(phases->RegisterEngineGroups(), 1);
    EXPECT_EQ(phases->GetMapperCount(), 2u);

    // Clearing a map forgets its phases: ids start again from 0.
    phases->ClearMappers();
    EXPECT_TRUE(opaque->GetDescriptors().empty());
    EXPECT_EQ(opaque->MapName("Shadow"), 0);
    EXPECT_EQ(opaque->MapName("Opaque"), 1);
}

TEST_F(SubPhaseMapTest, FailedLoadsAreRememberedMissingKeysAreReported)
{
    mvtest::ReportCapture capture;
    EXPECT_EQ(opaque->MapName("Nowhere"), -1);
    ASSERT_FALSE(capture.messages.empty()); // the load's own reports
    // Even once the file exists the name is not tried again.
    Serve("Nowhere", PhaseSource({""}));
    capture.messages.clear();
    EXPECT_EQ(opaque->MapName("Nowhere"), -1);
    EXPECT_EQ(translucent->MapName("Nowhere"), -1);
    EXPECT_TRUE(capture.messages.empty());

    Serve("NoKey", PhaseSource({""}, "int RenderMode = RM_NORMAL;"));
    EXPECT_EQ(opaque->MapName("NoKey"), -1);
    EXPECT_TRUE(capture.Saw("No PhasePriorityKey found for Phase Effect 'NoKey'"));
    EXPECT_TRUE(opaque->GetDescriptors().empty());
}

TEST_F(SubPhaseMapTest, APhaseEffectAskingForAPhaseWhileLoadingIsRefused)
{
    // Loading this phase effect asks for the effect's own "Phase" while the
    // opaque map is still loading it.
    Serve("Loops", "string Phase = \"Opaque\";\n" + PhaseSource({""}));
    mvtest::ReportCapture capture;
    EXPECT_EQ(opaque->MapName("Loops"), 0);
    EXPECT_TRUE(capture.Saw("Reentrant error loading Phase Effect"));
    EXPECT_EQ(opaque->MapName("Opaque"), 1); // afterwards the map loads again
}

class FailingGroup : public gfxPhaseBase {
public:
    using gfxPhaseBase::gfxPhaseBase;
    int Initialize() override { return -1; }
    float GetSortKey() override { return 0.0f; }
    void ResetPieceList() override {}
    int AddPieceInstance(gfxDisplayListEntry*) override { return 0; }
    int RenderPieceList() override { return 0; }
};

TEST_F(SubPhaseMapTest, AGroupThatCannotInitialiseIsReportedAndDropped)
{
    gfxSubPhaseMap map([](gfxView* view, gfxSubPhaseMap*) -> gfxPhaseBase* { return new FailingGroup(view); });
    mvtest::ReportCapture capture;
    EXPECT_EQ(map.CreateGroup(nullptr), nullptr);
    EXPECT_TRUE(capture.Saw("Failed to create a new phase object"));
    // A map takes nothing until told which behaviours it accepts.
    EXPECT_EQ(map.MapName("Opaque"), -1);
    map.SetAccepts(gfxPB_OPAQUE);
    map.SetAccepts(9); // ignored
    EXPECT_FALSE(map.Accepts(9));
    EXPECT_EQ(map.MapName("Opaque"), 0);
}

} // namespace
