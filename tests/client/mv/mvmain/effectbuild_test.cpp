// The effect build step: the bundled sources compiled for every profile they
// name into the output folder (old compiled files gone first), and sources
// that cannot be built or folders that cannot be used reported, with the
// process's search paths and effect switches left as they were.
#include "client/mv/mvmain/effectbuild.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"

#include "support/report_capture.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Finds the sources from the test data path by cutting its last 10 characters, the length of
// "tests/data": "/r/tests/data" becomes "/r/" and then "/r/data/effects". The value must therefore
// end in exactly that text, without a trailing slash.
std::string BundledEffects()
{
    // MV_TEST_DATA is <root>/tests/data, which need not exist.
    const char* data = std::getenv("MV_TEST_DATA");
    // With the variable unset the root becomes empty, and the result is data/effects below the
    // directory that is current at the time of the call.
    std::string root = data ? data : "tests/data";
    // The min keeps the subtraction from wrapping below zero when the value is shorter than the
    // suffix.
    root.erase(root.size() - std::min(root.size(), std::string("tests/data").size()));
    return fs::absolute(root + "data/effects").string();
}

// Returns bare file names, sorted by the set, so comparisons do not depend on directory order.
// Errors go to the error code instead of being thrown, and a missing folder gives an empty set.
std::set<std::string> Listing(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.insert(it->path().filename().string());
    return names;
}

void Write(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call reads it. The parent folder must already exist.
    std::ofstream(path, std::ios::binary) << text;
}

// A source that names the 2.0 profiles is built for SP_2, SP_2a and SP_2b:
// LumUIDefault.fx as LumUIDefaultSP_2.fxc and so on, a library (.shl) as
// .shc; one that also names a 3.0 profile for SP_3 besides.
TEST(EffectBuild, EveryBundledSourceIsCompiledForItsProfilesIntoTheOutputFolder)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    mvtest::ReportCapture reports;
    fs::create_directories("out");
    // The build must remove this one, as it has a compiled file's extension, and leave notes.txt
    // alone.
    Write("out/Gone.fxc", "an old compiled file");
    Write("out/notes.txt", "kept");
    assSearchPaths::Instance().Clear();
    // A pair that the build has no use for: finding it unchanged afterwards shows that the
    // process-wide list was restored and not merely emptied.
    assSearchPaths::Instance().AddPath("elsewhere", ".cfg");
    const auto pathsBefore = assSearchPaths::Instance().GetPairs();

    std::vector<std::string> failed;
    ASSERT_EQ(Morvane::BuildEffectFiles(BundledEffects(), "out", &failed), 0);
    EXPECT_TRUE(failed.empty());

    // The expected listing is worked out from the source texts themselves, so a newly bundled
    // effect needs no change here.
    std::set<std::string> expected = {"notes.txt"};
    int sources = 0;
    for (const std::string& name : Listing(BundledEffects())) {
        const fs::path p(name);
        const std::string ext = p.extension().string();
        if (ext != ".fx" && ext != ".shl")
            continue;
        ++sources;
        std::ifstream in(fs::path(BundledEffects()) / name);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Either shader kind at 3.0 is enough to add the fourth output.
        const bool three = text.find("vs_3_0") != std::string::npos || text.find("ps_3_0") != std::string::npos;
        // A source with only 2.0 profiles gives three names, and one that also mentions ps_3_0
        // gives four.
        for (const char* profile : {"SP_2", "SP_2a", "SP_2b", "SP_3"})
            if (three || std::string(profile) != "SP_3")
                expected.insert(p.stem().string() + profile + (ext == ".fx" ? ".fxc" : ".shc"));
    }
    // Guards against a wrong source path, with which the loop would check next to nothing.
    EXPECT_GE(sources, 12);
    EXPECT_TRUE(expected.count("LumGlobalEffectSP_2.fxc"));
    EXPECT_TRUE(expected.count("LightingSP_2.shc"));
    // Equality of the whole sets catches leftovers and surplus files as well as missing ones.
    EXPECT_EQ(Listing("out"), expected);
    EXPECT_GT(fs::file_size("out/LumGlobalEffectSP_2.fxc"), 0u);

    EXPECT_EQ(assSearchPaths::Instance().GetPairs(), pathsBefore);
    EXPECT_EQ(effDeviceServices::Get().settings.AlwaysCompileEffects, 0);
    EXPECT_EQ(effDeviceServices::Get().settings.shaderCacheFolder, ".");
    // The search paths are a singleton, so the pair added above would otherwise reach later tests.
    assSearchPaths::Instance().Clear();
}

// Names only a 2.0 profile, so it builds into exactly three files.
const char kGood[] = "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
                     "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n";

TEST(EffectBuild, SourcesThatCannotBeBuiltAndUnusableFoldersAreReported)
{
    // The result counts the sources that failed, each once however many profiles it has, or is -1
    // when a folder cannot be used; in that case the failed list stays empty.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> sources;  // none: no source folder
        bool outputIsFile;
        int result;
        std::vector<std::string> failed;
        const char* report;
    } cases[] = {
        {"one source does not compile",
         {{"Good.fx", kGood}, {"Broken.fx", "technique T { pass P { VertexShader = compile vs_2_0 Nothing(); } }"}},
         false,
         1,
         {"Broken.fx"},
         "Effect Broken.fx was not built"},
        {"a source naming no profile",
         {{"Good.fx", kGood}, {"Plain.fx", "technique T { pass P { } }\n"}},
         false,
         1,
         {"Plain.fx"},
         "Effect Plain.fx names no shader profile"},
        {"no source folder", {}, false, -1, {}, "Cannot read the effect folder"},
        {"a folder without sources", {{"Notes.txt", "text"}, {"Shared.fxh", "float4 x;"}}, false, -1, {},
         "No effect sources in"},
        {"the output is a file", {{"Good.fx", kGood}}, true, -1, {}, "Cannot make the compiled effect folder"},
    };
    // Every row gets a fresh folder, so output from one row cannot satisfy the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        mvtest::ReportCapture reports;
        if (!c.sources.empty()) {
            fs::create_directories("src");
            for (const auto& [name, text] : c.sources)
                Write("src/" + name, text);
        }
        // A plain file under the output's name keeps a folder from being made there.
        if (c.outputIsFile)
            Write("out", "a file");
        std::vector<std::string> failed;
        EXPECT_EQ(Morvane::BuildEffectFiles("src", "out", &failed), c.result);
        EXPECT_EQ(failed, c.failed);
        EXPECT_TRUE(reports.Saw(c.report));
        if (c.result == 1) {
            const std::set<std::string> built = {"GoodSP_2.fxc", "GoodSP_2a.fxc", "GoodSP_2b.fxc"};
            EXPECT_EQ(Listing("out"), built) << "the other sources are still built";
        }
    }
}

}  // namespace
