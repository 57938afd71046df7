// The screenshot logger: which settings it takes, the fresh folder it makes
// (only ever below the working directory), the names of its captures, the
// back buffer it saves, on the software device (the colour the buffer is
// cleared to, read back from the bitmap), and the text and HTML reports of
// the statistics its collectors gather, byte for byte.
#include "client/mv/gameclient/screenshotlogger.h"

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxStatsMonitor.h"
#include "support/engine_device.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using Morvane::ScreenShotLogger;
namespace fs = std::filesystem;

TEST(ScreenShotLoggerSettings, OnlySoundSettingsInitialiseAndTheFolderIsAlwaysNewAndEmpty)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    const std::string here = fs::current_path().string();
    ScreenShotLogger logger;
    EXPECT_EQ(ScreenShotLogger::GetInstance(), &logger);
    EXPECT_FALSE(logger.IsInitialized());

    struct Row {
        const char* name;
        ScreenShotLogger::Settings settings;
        int result;
    };
    ScreenShotLogger::Settings noFolder, negative, noResults, dotted;
    noFolder.outputFolder.clear();
    negative.firstCaptureNumber = -1;
    noResults.resultsName.clear();
    dotted.resultsName = "Results.v2";
    const Row rows[] = {
        {"no folder", noFolder, -1},
        {"a negative first number", negative, -1},
        {"no results name", noResults, -1},
        {"a dot in the results name", dotted, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(logger.Initialize(row.settings), row.result);
        EXPECT_FALSE(logger.IsInitialized());
        EXPECT_FALSE(fs::exists("ScreenShots"));
    }

    // A folder of an earlier run loses what it held, with or without the
    // clearing asked for.
    for (bool clear : {true, false}) {
        SCOPED_TRACE(clear);
        fs::create_directories("Shots/old");
        std::ofstream("Shots/old/ScreenShot_1.bmp") << "old";
        ScreenShotLogger::Settings settings;
        settings.outputFolder = "Shots\\";
        settings.clearFolder = clear;
        ASSERT_EQ(logger.Initialize(settings), 0);
        EXPECT_TRUE(logger.IsInitialized());
        EXPECT_EQ(logger.GetSettings().outputFolder, here + "/Shots");
        EXPECT_TRUE(fs::is_directory("Shots"));
        EXPECT_TRUE(fs::is_empty("Shots"));
        EXPECT_EQ(logger.GetScreenShotName(), "ScreenShot_1");
    }
    EXPECT_EQ(logger.Shutdown(), 0);
    EXPECT_FALSE(logger.IsInitialized());
}

TEST(ScreenShotLoggerCapture, TheBackBufferIsSavedUnderTheNextNumber)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    {
        // Without a device nothing is saved and the number stays.
        ScreenShotLogger logger;
        ScreenShotLogger::Settings settings;
        settings.firstCaptureNumber = 5;
        ASSERT_EQ(logger.Initialize(settings), 0);
        EXPECT_EQ(logger.TakeScreenShot(), -1);
        EXPECT_EQ(logger.GetScreenShotName(), "ScreenShot_5");
        EXPECT_TRUE(fs::is_empty("ScreenShots"));
    }
    EXPECT_EQ(ScreenShotLogger::GetInstance(), nullptr);

    mvtest::EngineDevice engine;
    ASSERT_NE(engine.device, nullptr);
    ScreenShotLogger logger;
    ScreenShotLogger::Settings settings;
    settings.firstCaptureNumber = 5;
    ASSERT_EQ(logger.Initialize(settings), 0);
    IDirect3DDevice9* device = engine.device->GetD3DDevice();
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0), D3D_OK);
    // The first image's top left 8 x 4 pixels in another colour.
    const D3DRECT corner = {0, 0, 8, 4};
    ASSERT_EQ(device->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFCC0000u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(logger.TakeScreenShot(), 0);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(logger.TakeScreenShot(), 0);
    EXPECT_EQ(logger.GetScreenShotName(), "ScreenShot_7");

    struct Row {
        const char* file;
        unsigned char blue, green, red;
    };
    const Row rows[] = {{"ScreenShots/ScreenShot_5.bmp", 0x99, 0x66, 0x33},
                        {"ScreenShots/ScreenShot_6.bmp", 0x30, 0x20, 0x10}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        std::ifstream in(row.file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A bitmap of the back buffer's 32 x 32 pixels, bottom row first;
        // its first pixel the colour cleared.
        ASSERT_GT(bytes.size(), 54u);
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        const auto u32 = [&](std::size_t at) {
            return unsigned(static_cast<unsigned char>(bytes[at])) |
                   unsigned(static_cast<unsigned char>(bytes[at + 1])) << 8 |
                   unsigned(static_cast<unsigned char>(bytes[at + 2])) << 16 |
                   unsigned(static_cast<unsigned char>(bytes[at + 3])) << 24;
        };
        EXPECT_EQ(u32(18), 32u);
        EXPECT_EQ(u32(22), 32u);
        const std::size_t first = u32(10);
        ASSERT_GE(bytes.size(), first + 3);
        EXPECT_EQ(static_cast<unsigned char>(bytes[first]), row.blue);
        EXPECT_EQ(static_cast<unsigned char>(bytes[first + 1]), row.green);
        EXPECT_EQ(static_cast<unsigned char>(bytes[first + 2]), row.red);
    }
    {
        // Every pixel of the first image is the back buffer's.
        std::ifstream in("ScreenShots/ScreenShot_5.bmp", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 54u);
        const auto at = [&](std::size_t i) { return unsigned(static_cast<unsigned char>(bytes[i])); };
        const unsigned bits = at(28) | at(29) << 8;
        ASSERT_TRUE(bits == 24 || bits == 32) << bits;
        const std::size_t first = at(10) | at(11) << 8 | at(12) << 16 | at(13) << 24;
        const std::size_t stride = (32 * bits / 8 + 3) / 4 * 4;
        ASSERT_GE(bytes.size(), first + 32 * stride);
        int wrong = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const std::size_t p = first + std::size_t(31 - y) * stride + std::size_t(x) * bits / 8;
                const unsigned rgb = at(p + 2) << 16 | at(p + 1) << 8 | at(p);
                const unsigned want = x < 8 && y < 4 ? 0xCC0000u : 0x336699u;
                if (rgb != want && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << rgb << ", not " << want;
            }
        EXPECT_EQ(wrong, 0);
    }

    // An image that cannot be written (a folder holds its name): no
    // capture, the reports as they were and the number kept.
    fs::create_directory("ScreenShots/ScreenShot_7.bmp");
    const auto read = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string text = read("ScreenShots/Results.txt"), html = read("ScreenShots/Results.html");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(logger.TakeScreenShot(), -1);
    EXPECT_EQ(logger.GetScreenShotName(), "ScreenShot_7");
    EXPECT_EQ(logger.GetCaptures().size(), 2u);
    EXPECT_EQ(read("ScreenShots/Results.txt"), text);
    EXPECT_EQ(read("ScreenShots/Results.html"), html);
}

// A collector of the test's: fixed statistics.
class Fixed : public ScreenShotLogger::StatCollector {
public:
    explicit Fixed(ScreenShotLogger::Section values) : m_values(std::move(values)) {}
    void Collect(ScreenShotLogger::Section& section) override
    {
        for (const auto& [k, v] : m_values)
            section[k] = v;
    }

private:
    ScreenShotLogger::Section m_values;
};

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Two captures, numbered from 5, with the logger's own four collectors (no
// game client, scene, quality record or statistics monitor in this program:
// "Basic" has its frame rate 0, the device's 32 x 32 back buffer, the level
// name of no level and the image's name; "BSP" and "Lights" stay empty;
// "Renderer" says the monitor is off) and two of the test's, one empty and
// one with text the HTML must escape. Written out by hand from the format.
TEST(ScreenShotLoggerReport, TwoCapturesGiveTheTextAndHtmlReportsByteForByte)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    mvtest::EngineDevice engine;
    ASSERT_NE(engine.device, nullptr);
    ScreenShotLogger logger;
    ScreenShotLogger::Settings settings;
    settings.firstCaptureNumber = 5;
    ASSERT_EQ(logger.Initialize(settings), 0);
    ASSERT_NE(logger.GetCollector("Basic"), nullptr);
    ASSERT_NE(logger.GetCollector("BSP"), nullptr);
    ASSERT_NE(logger.GetCollector("Renderer"), nullptr);
    ASSERT_NE(logger.GetCollector("Lights"), nullptr);
    EXPECT_EQ(logger.AddCollector("Empty", new Fixed({})), 0);
    EXPECT_EQ(logger.AddCollector("Zed", new Fixed({{"long name", "\"q\""}, {"a", "x & <y>"}})), 0);
    auto* refused = new Fixed({});
    EXPECT_EQ(logger.AddCollector("Zed", refused), -1);
    delete refused;
    EXPECT_EQ(logger.AddCollector("Null", nullptr), -1);
    ASSERT_EQ(logger.TakeScreenShot(), 0);
    ASSERT_EQ(logger.TakeScreenShot(), 0);

    const auto text = [](const char* shot) {
        return std::string("[BSP]\n\n"
                           "[Basic]\n"
                           "FPS           = 0.000\n"
                           "Graphics Mode = Lowest\n"
                           "Resolution    = 32x32\n"
                           "Screen Shot   = ") +
               shot +
               "\n\n"
               "[Empty]\n\n"
               "[Lights]\n\n"
               "[Renderer]\n"
               "Render Stats = Not Available (gfxStatsMonitor not active)\n\n"
               "[Zed]\n"
               "a         = x & <y>\n"
               "long name = \"q\"\n\n"
               "\n################################################################\n";
    };
    EXPECT_EQ(Read("ScreenShots/Results.txt"), text("ScreenShot_5") + text("ScreenShot_6"));

    const auto html = [](int n, const char* shot) {
        return "<h3>Capture " + std::to_string(n) + " (0.000 FPS)</h3>\n<img src=\"" + shot +
               ".bmp\">\n"
               "<h4>BSP</h4>\n<table border=1 cellpadding=5>\n</table>\n"
               "<h4>Basic</h4>\n<table border=1 cellpadding=5>\n"
               "<tr> <td>FPS</td> <td>0.000</td> </tr>\n"
               "<tr> <td>Graphics Mode</td> <td>Lowest</td> </tr>\n"
               "<tr> <td>Resolution</td> <td>32x32</td> </tr>\n"
               "<tr> <td>Screen Shot</td> <td>" +
               shot +
               "</td> </tr>\n</table>\n"
               "<h4>Empty</h4>\n<table border=1 cellpadding=5>\n</table>\n"
               "<h4>Lights</h4>\n<table border=1 cellpadding=5>\n</table>\n"
               "<h4>Renderer</h4>\n<table border=1 cellpadding=5>\n"
               "<tr> <td>Render Stats</td> <td>Not Available (gfxStatsMonitor not active)</td> </tr>\n</table>\n"
               "<h4>Zed</h4>\n<table border=1 cellpadding=5>\n"
               "<tr> <td>a</td> <td>x &amp; &lt;y&gt;</td> </tr>\n"
               "<tr> <td>long name</td> <td>&quot;q&quot;</td> </tr>\n</table>\n";
    };
    EXPECT_EQ(Read("ScreenShots/Results.html"),
              "<html>\n<head>\n<title>Screen Shots with Metrics</title>\n</head>\n<body>\n" + html(1, "ScreenShot_5") +
                  html(2, "ScreenShot_6") + "</body>\n</html>\n");
    EXPECT_TRUE(fs::exists("ScreenShots/ScreenShot_5.bmp"));
    EXPECT_TRUE(fs::exists("ScreenShots/ScreenShot_6.bmp"));

    // Shutdown drops the collectors, keeps the captures.
    EXPECT_EQ(logger.Shutdown(), 0);
    EXPECT_EQ(logger.GetCollector("Zed"), nullptr);
    EXPECT_EQ(logger.GetCaptures().size(), 2u);
}

TEST(ScreenShotLoggerReport, FindValueLooksInOneSectionOrTheFirstNonEmptyOne)
{
    ScreenShotLogger::Capture capture;
    capture["A"]["FPS"] = "";
    capture["B"]["FPS"] = "30.000";
    capture["C"]["FPS"] = "60.000";
    EXPECT_EQ(ScreenShotLogger::FindValue(capture, nullptr, "FPS"), "30.000");
    EXPECT_EQ(ScreenShotLogger::FindValue(capture, "C", "FPS"), "60.000");
    EXPECT_EQ(ScreenShotLogger::FindValue(capture, "D", "FPS"), "");
    EXPECT_EQ(ScreenShotLogger::FindValue(capture, nullptr, "Screen Shot"), "");
}

// The folder is emptied or made anew: only a plain name below the working
// directory is taken. A sentinel beside the working directory and one in
// it survive every refusal.
TEST(ScreenShotLoggerSettings, FoldersOutsideTheWorkingDirectoryOrThroughALinkAreRefused)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    const fs::path top = fs::current_path();
    fs::create_directories("work/inner");
    fs::create_directories("elsewhere");
    std::ofstream("elsewhere/sentinel") << "keep";
    std::ofstream("work/inner/sentinel") << "keep";
    fs::create_directory_symlink(top / "elsewhere", "work/link");
    fs::current_path("work");
    ScreenShotLogger logger;
    const std::string absolute = (top / "elsewhere").string();
    for (const std::string& folder : std::vector<std::string>{"..", "../elsewhere", "inner/../..", "/tmp", absolute,
                                                               "link", "link/deeper", "\\elsewhere"}) {
        SCOPED_TRACE(folder);
        ScreenShotLogger::Settings settings;
        settings.outputFolder = folder;
        EXPECT_EQ(logger.Initialize(settings), -1);
        EXPECT_FALSE(logger.IsInitialized());
        EXPECT_EQ(Read((top / "elsewhere/sentinel").string()), "keep");
        EXPECT_EQ(Read("inner/sentinel"), "keep");
    }
    // A nested plain name is fine and stays inside.
    ScreenShotLogger::Settings nested;
    nested.outputFolder = "inner/shots";
    EXPECT_EQ(logger.Initialize(nested), 0);
    EXPECT_EQ(logger.GetSettings().outputFolder, (top / "work/inner/shots").string());
    EXPECT_EQ(Read("inner/sentinel"), "keep");
    fs::current_path(top);
}

TEST(ScreenShotLoggerSettings, AWorkingDirectoryLongerThanTheLimitFailsInitialize)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    const fs::path top = fs::current_path();
    fs::path deep = top;
    while (deep.string().size() <= ScreenShotLogger::kMaxWorkingDirectory)
        deep /= std::string(40, 'd');
    fs::create_directories(deep);
    fs::current_path(deep);
    ScreenShotLogger logger;
    EXPECT_EQ(logger.Initialize(ScreenShotLogger::Settings{}), -1);
    EXPECT_FALSE(fs::exists("ScreenShots"));
    fs::current_path(top);
}

// With a statistics monitor the "Renderer" section holds its counters:
// the totals are the sums over the four groups, "(Scene)" group 0 and
// "(UI)" group 1.
TEST(ScreenShotLoggerReport, TheRendererSectionReadsTheMonitorsCounters)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    mvtest::EngineDevice engine;
    ASSERT_NE(engine.device, nullptr);
    gfxStatsMonitor monitor;
    for (int g = 0; g < gfxStatsMonitor::kGroups; ++g) {
        monitor.SetCounter(g, gfxStatsMonitor::eTriangles, 100 * (g + 1));
        monitor.SetCounter(g, gfxStatsMonitor::eDrawCalls, g + 1);
        monitor.SetCounter(g, gfxStatsMonitor::eShaderChanges, 7);
    }
    ScreenShotLogger logger;
    ASSERT_EQ(logger.Initialize(ScreenShotLogger::Settings{}), 0);
    ASSERT_EQ(logger.TakeScreenShot(), 0);
    const ScreenShotLogger::Section& r = logger.GetCaptures().back().at("Renderer");
    EXPECT_EQ(r.count("Render Stats"), 0u);
    EXPECT_EQ(r.at("Triangles"), "1000");
    EXPECT_EQ(r.at("Triangles (Scene)"), "100");
    EXPECT_EQ(r.at("Triangles (UI)"), "200");
    EXPECT_EQ(r.at("Draw Calls"), "10");
    EXPECT_EQ(r.at("Shader Changes"), "28");
    EXPECT_EQ(r.at("Texture Working Set [MB] (UI)"), "0");
    EXPECT_EQ(r.size(), 14u);
    // Its longest name, "Texture Working Set [MB] (Scene)", sets the column.
    const std::string text = Read("ScreenShots/Results.txt");
    EXPECT_NE(text.find("Texture Working Set [MB] (Scene) = 0\n"), std::string::npos);
    EXPECT_NE(text.find("Triangles" + std::string(32 - 9, ' ') + " = 1000\n"), std::string::npos);
}

// The monitor's resource-manager query: kept when the device grants it,
// null when refused; gone before a reset and asked for again after it.
TEST(StatsMonitor, TheResourceQueryFollowsTheDevice)
{
    mvtest::EngineDevice engine;
    ASSERT_NE(engine.device, nullptr);
    {
        mvd3d9::InjectFailure(engine.d3d, mvd3d9::Failure::CreateQuery, 1);
        gfxStatsMonitor refused;
        EXPECT_EQ(refused.GetResourceQuery(), nullptr);
        EXPECT_EQ(gfxStatsMonitor::GetInstance(), &refused);
    }
    EXPECT_EQ(gfxStatsMonitor::GetInstance(), nullptr);
    gfxStatsMonitor monitor;
    const bool granted = monitor.GetResourceQuery() != nullptr;
    ASSERT_EQ(engine.device->ResetWithCurrentSettings(), 0);
    EXPECT_EQ(monitor.GetResourceQuery() != nullptr, granted) << "asked for again after the reset";
    mvd3d9::InjectFailure(engine.d3d, mvd3d9::Failure::CreateQuery, 1);
    ASSERT_EQ(engine.device->ResetWithCurrentSettings(), 0);
    EXPECT_EQ(monitor.GetResourceQuery(), nullptr) << "refused after this reset";
    mvd3d9::ClearFailures(engine.d3d);
}

}  // namespace
