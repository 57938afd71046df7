// morvane-zonegen as the build runs it: a child process writing a data
// folder; the same seed gives the same bytes, another seed other bytes, and
// a bad command line or an unwritable folder ends it with status 1, a
// message and no zone.
#include "support/scratch.h"
#include "zone_program.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Pack(const std::string& data)
{
    return ReadText(data + "/maps/start/t00000001_terrain.glm");
}

std::string Vis(const std::string& data)
{
    return ReadText(data + "/maps/start/start.vis");
}

std::string Bodies(const std::string& data)
{
    return ReadText(data + "/maps/start/start_bodies.txt");
}

TEST(ZoneGenProgram, TheSameSeedGivesTheSameBytesAndAnotherSeedOthers)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    // The pack, the visibility file, the body table, the water's table and
    // the lights file alone (the work folder is gone), for every user to read.
    const auto holdsTheZoneAlone = [](const std::string& folder) {
        SCOPED_TRACE(folder);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder + "/maps/start"))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"lights.xml", "start.vis", "start_bodies.txt", "start_water.txt",
                                                  "t00000001_terrain.glm"}));
        for (const char* name :
             {"t00000001_terrain.glm", "start.vis", "start_bodies.txt", "start_water.txt", "lights.xml"})
            EXPECT_EQ(fs::status(folder + "/maps/start/" + name).permissions(), fs::perms(0644)) << name;
    };
    // The default seed is 1; its zone is the one the program's cases share.
    const std::string d = zonetest::DefaultZone();
    holdsTheZoneAlone(d);
    const std::string zone = Pack(d);
    // 16 pieces of 128 x 128 samples of 12 bytes make most of it.
    EXPECT_GT(zone.size(), 16u * 128 * 128 * 12);

    // Another seed: other hills, and the bodies stand elsewhere, so the
    // tree differs.
    zonetest::Outcome run = zonetest::Start({"--seed", "8", "e"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    holdsTheZoneAlone("e");
    EXPECT_NE(Pack("e"), zone);
    EXPECT_NE(Vis("e"), Vis(d));
    EXPECT_NE(Bodies("e"), Bodies(d));

    // Seed 1 named, over the folder that holds the other zone: that zone is
    // replaced whole, by the same bytes as the default's.
    run = zonetest::Start({"--seed", "1", "e"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    holdsTheZoneAlone("e");
    EXPECT_EQ(Pack("e"), zone);
    EXPECT_EQ(Vis("e"), Vis(d));
    EXPECT_EQ(Bodies("e"), Bodies(d));
}

// The lights file the program writes names every light and its id (the
// modifiers and the client find lights by it) and their render mode (both
// paths, but for the spot light, which has no legacy path): the two
// lanterns by the spawn (the houses' lanterns hang on the houses) and the
// spot light. The sun and the sky's ambient are the sky description's, not the
// file's.
TEST(ZoneGenProgram, TheLightsFileHoldsEveryLightsNameIdAndRenderMode)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    TiXmlDocument document(zonetest::DefaultZone() + "/maps/start/lights.xml");
    ASSERT_TRUE(document.LoadFile());
    TiXmlElement* lights = document.FirstChildElement("LightRoot")->FirstChildElement("Lights");
    ASSERT_NE(lights, nullptr);
    const char* const types[] = {"1279873108", "1279873108", "1279873108", "1279873108", "1279873872"};
    const char* const names[] = {"Lantern1", "Lantern2", "DeferredLantern1", "DeferredLantern2", "SquareSpot"};
    const char* const modes[] = {"0", "0", "1", "1", "1"};
    int n = 0;
    for (TiXmlElement* light = lights->FirstChildElement("Light"); light;
         light = light->NextSiblingElement("Light"), ++n) {
        ASSERT_LT(n, 5);
        SCOPED_TRACE(names[n]);
        EXPECT_STREQ(light->Attribute("Type"), types[n]);
        std::map<std::string, std::string> values;
        for (TiXmlElement* p = light->FirstChildElement("PropertyObject")->FirstChildElement("property"); p;
             p = p->NextSiblingElement("property"))
            values[p->Attribute("name")] = p->Attribute("value") ? p->Attribute("value") : "";
        EXPECT_EQ(values["Name"], names[n]);
        EXPECT_EQ(values["ID"], std::to_string(n + 1));
        EXPECT_EQ(values["RenderMode"], modes[n]);
    }
    EXPECT_EQ(n, 5);
}

TEST(ZoneGenProgram, ABadCommandLineOrFolderEndsWithAMessageAndNoZone)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    {
        std::ofstream file("plain-file");
        file << "not a folder";
    }
    const std::string usage = "usage: morvane-zonegen [--seed N] <data folder>\n";
    const std::string badSeed = "morvane-zonegen: --seed takes a number from 0 to 4294967295\n";
    struct Row {
        std::vector<std::string> args;
        std::string err;  // the whole of standard error, or its start
        bool start;
    };
    const Row rows[] = {
        {{}, usage, false},
        {{"--seed"}, badSeed, false},
        {{"--seed", "x", "out"}, badSeed, false},
        {{"--seed", "-1", "out"}, badSeed, false},
        {{"--seed", "4294967296", "out"}, badSeed, false},
        {{"--seed", "12x", "out"}, badSeed, false},
        {{"--frobnicate", "out"}, usage, false},
        {{"out", "other"}, usage, false},
        {{"plain-file"}, "morvane-zonegen: cannot make the folder plain-file/maps/start/zonegen.work/", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        const zonetest::Outcome run = zonetest::Start(row.args);
        EXPECT_EQ(run.status, 1);
        if (row.start) {
            EXPECT_EQ(run.err.substr(0, row.err.size()), row.err) << run.err;
        } else {
            EXPECT_EQ(run.err, row.err);
        }
        EXPECT_FALSE(fs::exists("out"));
        EXPECT_FALSE(fs::exists("other"));
    }
}

}  // namespace
