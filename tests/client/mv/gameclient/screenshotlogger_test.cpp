// The screenshot logger: which settings it takes, the fresh folder it makes,
// the names of its captures and the back buffer it saves, on the software
// device (the colour the buffer is cleared to, read back from the bitmap).
#include "client/mv/gameclient/screenshotlogger.h"

#include "compat/d3d9/d3d9.h"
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
        EXPECT_EQ(logger.GetSettings().outputFolder, here + "\\Shots");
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
        // A bitmap of the back buffer's 32 x 32 pixels; its first pixel
        // (every pixel) the colour cleared.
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
}

}  // namespace
