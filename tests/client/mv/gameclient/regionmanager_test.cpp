// The region manager through its script object: the merge of the scripts'
// region tuples (first region wins a property, every region adds its sky),
// malformed lists, the region name queued on the game UI entity, the
// transition-sky switch and Reset, the environment map's reports, and
// wrappers outliving the manager.
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/regionmanagerclient.h"
#include "shared/mv/util/errorreport.h"

#include "support/game_reports.h"
#include "support/report_capture.h"

#include "script_fixture.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::EntityManager;
using Morvane::RegionManagerClient;

class RegionManagerTest : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        NewGlobals();
        StandInEntityManager();
        ASSERT_TRUE(EntityManager::Create());
        manager = std::make_unique<RegionManagerClient>();
        PyObject* object = manager->CreateScriptObject();
        ASSERT_NE(object, nullptr);
        PyDict_SetItemString(globals, "rm", object);
        Py_DECREF(object);
    }
    void TearDown() override
    {
        manager.reset();
        EntityManager::Destroy();
        RemoveStandInEntityManager();
        DropGlobals();
    }
    std::unique_ptr<RegionManagerClient> manager;
};

}  // namespace

TEST_F(RegionManagerTest, TheFirstRegionWinsEachPropertyAndEveryRegionAddsItsSky)
{
    mvtest::GameReports reports;
    // (id, flags, ambient, music, environment map, sky, name)
    EXPECT_EQ(Eval("rm.Transition(0, [(1, 0x1 | 0x8 | 0x10, 3, 7, 'north.dds', 'north.sky', 'North'),"
                   "                  (2, 0x1 | 0x2 | 0x4 | 0x8 | 0x10, 4, 9, 'south.dds', 'south.sky', 'South')])"),
              "None");
    const RegionManager::Region& target = manager->GetTargetRegion();
    EXPECT_EQ(target.flags, 0x1f);
    EXPECT_EQ(target.musicId, 7);
    EXPECT_EQ(target.displayName, "North");
    // The first region does not set these: the second one's values.
    EXPECT_EQ(target.environmentMap, "south.dds");
    EXPECT_EQ(target.ambientSoundId, 4);
    EXPECT_EQ(manager->GetSkyList(), (std::vector<std::string>{"north.sky", "south.sky"}));
    EXPECT_EQ(manager->GetCurrentRegion().flags, 0);
    EXPECT_EQ(Queued(), "[(12, 'DisplayRegionName', ('North',), 0)]");

    // The target becomes the current state; a region without the sky bit adds no sky.
    EXPECT_EQ(Eval("rm.Transition(5, [(3, 0x10, 0, 0, '', 'ignored.sky', 'Caf\\u00e9')])"), "None");
    EXPECT_EQ(manager->GetCurrentRegion().displayName, "North");
    EXPECT_EQ(manager->GetCurrentRegion().musicId, 7);
    EXPECT_EQ(manager->GetTargetRegion().flags, 0x10);
    EXPECT_EQ(manager->GetTargetRegion().musicId, 0);
    EXPECT_TRUE(manager->GetSkyList().empty());
    EXPECT_EQ(Queued(), "[(12, 'DisplayRegionName', ('Caf\xC3\xA9',), 0)]");

    // The same name again: nothing queued.
    EXPECT_EQ(Eval("rm.Transition(0, [(3, 0x10, 0, 0, '', '', 'Caf\\u00e9')])"), "None");
    EXPECT_EQ(Queued(), "[]");
}

TEST_F(RegionManagerTest, EmptyAndMalformedListsChangeNothing)
{
    Exec("rm.Transition(0, [(1, 0x18, 0, 7, '', 'a.sky', 'North')])");
    Queued();
    for (const char* list : {"[]", "[(1, 0x8, 0, 9, '', '', 'South', 'extra')]", "[(1, 0x8, 0, 9, '', '')]",
                             "[[1, 0x8, 0, 9, '', '', 'South']]", "[(1.5, 0x8, 0, 9, '', '', 'South')]",
                             "[(1, 0x8, 0, 9, 5, '', 'South')]", "[None, 7, 'x']", "((1, 0x8, 0, 9, '', '', 'S'),)",
                             "None"}) {
        EXPECT_EQ(Eval(std::string("rm.Transition(0, ") + list + ")"), "None") << list;
        EXPECT_EQ(manager->GetTargetRegion().musicId, 7) << list;
        EXPECT_EQ(manager->GetTargetRegion().displayName, "North") << list;
        EXPECT_EQ(manager->GetCurrentRegion().flags, 0) << list;
    }
    EXPECT_EQ(Queued(), "[]");
    // Malformed items are skipped, the good ones taken.
    EXPECT_EQ(Eval("rm.Transition(0, [(1, 2), (2, 0x8, 0, 9, '', '', '')])"), "None");
    EXPECT_EQ(manager->GetTargetRegion().musicId, 9);
    EXPECT_EQ(Eval("rm.Transition('x', [])"), "raised TypeError: 'str' object cannot be interpreted as an integer");
}

// Reading a number of a region tuple may run script code (its __index__)
// that empties the list: the tuple stays whole until it has been read.
TEST_F(RegionManagerTest, ARegionIsReadWholeWhileScriptCodeEmptiesTheList)
{
    Exec(mvtest::ListEmptyingScript("regions", 4) +
         "regions = [Held((Emptying(), 0x8 | 0x10, 0, 6, '', '', 'E' + 'ast'))]\n");
    EXPECT_EQ(Eval("rm.Transition(0, regions)"), "None");
    EXPECT_EQ(Eval("events"), "['list emptied', 'tuple freed']");
    EXPECT_EQ(manager->GetTargetRegion().musicId, 6);
    EXPECT_EQ(manager->GetTargetRegion().displayName, "East");
    EXPECT_EQ(Queued(), "[(12, 'DisplayRegionName', ('East',), 0)]");
}

TEST_F(RegionManagerTest, TheSkySwitchAndReset)
{
    EXPECT_TRUE(manager->GetTransitionSky());
    EXPECT_EQ(Eval("rm.SetTransSky(0)"), "None");
    EXPECT_FALSE(manager->GetTransitionSky());
    Exec("rm.Transition(0, [(1, 0x1 | 0x10, 0, 0, '', 'a.sky', 'North')])");
    EXPECT_TRUE(manager->GetAppliedLightsSky().empty());
    EXPECT_TRUE(manager->GetAppliedLayersSky().empty());
    EXPECT_EQ(manager->GetSkyList(), (std::vector<std::string>{"a.sky"}));
    Queued();

    // Reset: the switch on and every property cleared at once.
    EXPECT_EQ(Eval("rm.Reset()"), "None");
    EXPECT_TRUE(manager->GetTransitionSky());
    EXPECT_EQ(manager->GetTargetRegion().flags, 0);
    EXPECT_EQ(manager->GetTargetRegion().displayName, "");
    EXPECT_TRUE(manager->GetSkyList().empty());
    EXPECT_EQ(manager->GetCurrentRegion().displayName, "North");
    EXPECT_EQ(Queued(), "[(12, 'DisplayRegionName', ('',), 0)]");
}

// Without an effect system no texture loads: the map and then the default
// are reported; an unchanged map is not loaded again.
TEST_F(RegionManagerTest, EnvironmentMapsThatCannotBeLoadedAreReported)
{
    mvtest::ReportCapture engine;
    mvtest::GameReports reports;
    Exec("rm.Transition(0, [(1, 0x2, 0, 0, 'cave.dds', '', '')])");
    const std::vector<std::string> twice = {
        "3 Morvane::RegionManagerClient::TransitionEnvironmentMap: Couldn't initialize the texture stored for m_curRegion::m_EnvironmentMap",
        "3 Morvane::RegionManagerClient::TransitionEnvironmentMap: Couldn't initialize Env1.dds stored for m_curRegion::m_EnvironmentMap",
    };
    EXPECT_EQ(reports.Lines(), twice);
    reports.Clear();
    Exec("rm.Transition(0, [(2, 0x2, 0, 0, 'cave.dds', '', '')])");
    EXPECT_TRUE(reports.Empty());
    // No map after one: the default is loaded. The sky file, read first,
    // cannot be imported either.
    Exec("rm.Transition(0, [(3, 0x1, 0, 0, '', 'a.sky', '')])");
    std::vector<std::string> withSky = {
        "3 Morvane::RegionManagerClient::TransitionSky: RegionManagerClient::TransitionSky couldn't import sky file a.sky"};
    withSky.insert(withSky.end(), twice.begin(), twice.end());
    EXPECT_EQ(reports.Lines(), withSky);
}

TEST_F(RegionManagerTest, WithoutAnEntityManagerOrAManagerNothingBreaks)
{
    EntityManager::Destroy();
    EXPECT_EQ(Eval("rm.Transition(0, [(1, 0x10, 0, 0, '', '', 'North')])"), "None");
    EXPECT_EQ(manager->GetTargetRegion().displayName, "North");
    EXPECT_EQ(Queued(), "[]");

    EXPECT_EQ(RegionManagerClient::Get(), manager.get());
    manager.reset();
    EXPECT_EQ(RegionManagerClient::Get(), nullptr);
    EXPECT_EQ(Eval("rm.Reset()").rfind("raised RuntimeError", 0), 0u);
    EXPECT_EQ(Eval("rm.SetTransSky(1)").rfind("raised RuntimeError", 0), 0u);
}
