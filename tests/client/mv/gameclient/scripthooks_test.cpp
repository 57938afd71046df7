// What the game client hands other subsystems: the camera-shake strength,
// the display mode the video options show, and the current map's terrain
// pack, which only a plain map name may pick.
#include "client/mv/gameclient/scripthooks.h"

#include "support/game_reports.h"
#include "support/report_capture.h"
#include "support/scratch.h"

#include "lumarc/assets/assId.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assPackEntryTable.h"
#include "lumarc/assets/assPackFileResolver.h"
#include "lumarc/graphics/gfxDeviceSettings.h"
#include "ostrel2/storage/stoPackOSFile.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The strength keeps the inner intensity up to and including the inner radius, falls linearly
// towards the outer intensity between the two radii, and drops to zero at the outer radius itself.
// At distance 10 the expected value is therefore 0.0 and not the outer intensity 0.2.
TEST(CameraShake, StrengthByDistance)
{
    // A comparison with NaN is false, so range checks alone could let it through into the formula.
    // Its row requires a plain 0.0, since a NaN result would fail EXPECT_NEAR.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float distance, innerRadius, innerIntensity, outerRadius, outerIntensity, expected;
    } rows[] = {
        // 1.0 + (0.2 - 1.0) * (5 - 2) / (10 - 2)
        {5.0f, 2.0f, 1.0f, 10.0f, 0.2f, 0.7f},
        {9.0f, 2.0f, 1.0f, 10.0f, 0.2f, 0.3f},  // 1.0 - 0.8 * 7 / 8
        {1.0f, 2.0f, 1.0f, 10.0f, 0.2f, 1.0f},
        {2.0f, 2.0f, 1.0f, 10.0f, 0.2f, 1.0f},
        {10.0f, 2.0f, 1.0f, 10.0f, 0.2f, 0.0f},
        {12.0f, 2.0f, 1.0f, 10.0f, 0.2f, 0.0f},
        {5.0f, 2.0f, 0.0f, 10.0f, 0.0f, 0.0f},
        {3.0f, 3.0f, 0.5f, 3.0f, 0.1f, 0.0f},   // no span: the outer radius decides first
        {nan, 2.0f, 1.0f, 10.0f, 0.2f, 0.0f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.distance);
        EXPECT_NEAR(Morvane::CameraShakeIntensity(r.distance, r.innerRadius, r.innerIntensity, r.outerRadius,
                                                  r.outerIntensity),
                    r.expected, 1e-6f);
    }
}

// A pending change wins with its own size and mode, whatever the windowed flag says. Without one,
// the flag picks the size pair from the settings: 1024x768 when windowed, 1600x900 when full
// screen.
TEST(DisplayModeQuery, PendingThenWindowedThenFullScreen)
{
    // The settings' sizes differ from each other and from the rows' pending ones, so a wrong
    // source shows up in the numbers.
    gfxDeviceSettings settings;
    settings.windowedWidth = 1024;
    settings.windowedHeight = 768;
    settings.fullScreenWidth = 1600;
    settings.fullScreenHeight = 900;
    const struct {
        Morvane::DisplayModeChange change;
        bool windowed;
        std::uint32_t width, height;
        bool fullScreen;
    } rows[] = {
        {{true, 1280, 720, true}, true, 1280, 720, true},
        {{true, 800, 600, false}, false, 800, 600, false},
        {{false, 1280, 720, true}, true, 1024, 768, false},
        {{false, 1280, 720, false}, false, 1600, 900, true},
    };
    for (const auto& r : rows) {
        std::uint32_t width = 0, height = 0;
        // Starts as the opposite of the expected value, so a query that leaves the output
        // unwritten fails the row.
        bool fullScreen = !r.fullScreen;
        Morvane::QueryDisplayMode(r.change, r.windowed, settings, width, height, fullScreen);
        EXPECT_EQ(width, r.width);
        EXPECT_EQ(height, r.height);
        EXPECT_EQ(fullScreen, r.fullScreen);
    }
}

// A pack holding one stored entry of the given name.
void WritePack(const std::string& path, const char* entryName)
{
    std::remove(path.c_str());
    assPackEntryTable table;
    stoPackOSFile pack(false);
    ASSERT_EQ(pack.Open(path.c_str(), table), 0);
    stoPackEntry entry;
    // The text must not be empty, because Mounted() takes a size of zero to mean that the asset is
    // absent.
    const std::string bytes = std::string("bytes of ") + entryName;
    ASSERT_EQ(pack.WriteEntry(entryName, bytes.data(), uint32_t(bytes.size()), entry), 0);
    // Filled in before Append, so that the table's entry carries the size; the index is written
    // from that table only afterwards.
    entry.originalSize = uint32_t(bytes.size());
    table.Append(entry.name, entry);
    ASSERT_EQ(pack.WriteIndex(table), 0);
    pack.Close();
}

// Two packs share one file name, in maps/Town and in maps, but hold differently named entries.
// Asking for both entries thus tells which pack is mounted.
class MapTerrainPackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        thrEnableThreading();
        manager = std::make_unique<assManager>();
        ASSERT_EQ(mkdir("maps", 0755), 0);
        ASSERT_EQ(mkdir("maps/Town", 0755), 0);
        // The file name carries the map's number as eight hex digits: map 26 is 0x1a, hence
        // t0000001a.
        WritePack("maps/Town/t0000001a_terrain.glm", "town.ter");
        WritePack("maps/t0000001a_terrain.glm", "plain.ter");
        app.SetItem("Paths", "Maps", "maps/");
    }
    void TearDown() override
    {
        // The resolvers go while the manager that holds them still exists.
        manager->DeleteResolvers();
        manager.reset();
    }
    // Which of the two packs the asset manager answers from.
    std::string Mounted()
    {
        const bool town = manager->GetAssetSize(assId("town.ter")) != 0;
        const bool plain = manager->GetAssetSize(assId("plain.ter")) != 0;
        // "both" would betray a last pack left mounted beside the new one.
        return town && plain ? "both" : town ? "town" : plain ? "plain" : "none";
    }

    mvtest::ReportCapture engineReports;
    std::unique_ptr<assManager> manager;
    Morvane::Config app;
    Morvane::MapTerrainPack pack;
};

TEST_F(MapTerrainPackTest, TheMapsFolderOfTheMapFirstThenTheMapsFolder)
{
    pack.Switch(26, "Town", app);
    ASSERT_NE(pack.GetResolver(), nullptr);
    EXPECT_EQ(pack.GetResolver()->GetPackManager().GetPacks().at(0)->GetPath(), "maps/Town/t0000001a_terrain.glm");
    EXPECT_EQ(Mounted(), "town");

    // The next map's pack replaces the last one's.
    pack.Switch(26, "Harbour", app);
    // Harbour has no folder under maps, so the switch falls back to the pack lying directly in
    // maps.
    ASSERT_NE(pack.GetResolver(), nullptr);
    EXPECT_EQ(pack.GetResolver()->GetPackManager().GetPacks().at(0)->GetPath(), "maps/t0000001a_terrain.glm");
    EXPECT_EQ(Mounted(), "plain");

    // No pack for the map: nothing is mounted.
    pack.Switch(27, "Town", app);
    // 27 is 0x1b, and neither folder has a t0000001b pack.
    EXPECT_EQ(pack.GetResolver(), nullptr);
    EXPECT_EQ(Mounted(), "none");

    // Without a maps folder the switch only drops the last pack.
    pack.Switch(26, "Town", app);
    // Mounts a pack again first; after the failed switch to 27 the "none" below would hold anyway.
    ASSERT_EQ(Mounted(), "town");
    Morvane::Config noMaps;
    noMaps.SetItem("Paths", "Maps", "");
    pack.Switch(26, "Town", noMaps);
    EXPECT_EQ(pack.GetResolver(), nullptr);
    EXPECT_EQ(Mounted(), "none");
}

TEST_F(MapTerrainPackTest, OnlyAPlainMapNameIsJoinedIntoThePath)
{
    // A name that climbs out would find maps/../maps/Town/... on disk.
    ASSERT_EQ(mkdir("maps/x", 0755), 0);
    // The folder maps/x lets x/../Town resolve to the real Town pack, so only the check of the
    // name can keep it from opening. Backslashes and a trailing slash are refused as well.
    for (const char* name : {"../maps/Town", "x/../Town", "x\\..\\Town", "..", "Town/", "\\Town"}) {
        SCOPED_TRACE(name);
        // Each round starts with Town mounted, which shows that a refused name also drops the last
        // pack.
        pack.Switch(26, "Town", app);
        ASSERT_EQ(Mounted(), "town");
        mvtest::GameReports reports;
        pack.Switch(26, name, app);
        EXPECT_EQ(pack.GetResolver(), nullptr);
        EXPECT_EQ(Mounted(), "none");
        EXPECT_EQ(reports.Lines(), std::vector<std::string>{"3 Morvane::GameClient::SetMapTerrainPack: Map name \"" +
                                                            std::string(name) +
                                                            "\" is not a plain name: no terrain pack opened"});
    }
    // A dot inside a name is fine. The empty name and "." count as plain too: joined to the path
    // they stay in the maps folder itself.
    for (const char* name : {"Town", "Town.Old", "", "."}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Morvane::IsPlainMapName(name));
    }
}

} // namespace
