// Compiled names, profiles, reading compiled effect files and compiling
// sources into them.
#include "support/device_effect_fixture.h"

#include "lumarc/graphics/Effects/effTypes.h"

#include <filesystem>
#include <fstream>

namespace {

using efftest::CompiledBlob;
using efftest::CompiledFile;

// A small effect that still covers the usual parts: a matrix bound by its World semantic, a value
// with a default, both shader stages and the VertexDecl annotation. The load tests compile it once
// and then wrap or damage the bytes.
const char kPlainEffect[] = R"(
float4x3 gWorld : World;
float4 gColor = float4(1, 0, 0, 1);
float4 VS(float3 p : POSITION) : POSITION { return float4(mul(float4(p, 1), gWorld), 1); }
float4 PS() : COLOR { return gColor; }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// A compiled name is the base name, the profile name and a changed extension: "LumDiffMap.fx" with
// SP_2a gives "LumDiffMap" + "SP_2a" + ".fxc", and ".shl" becomes ".shc". A name with another
// extension or none keeps its whole text and gains ".fxc" without a profile. An integer id counts
// as a source, so 42 becomes "42SP_1.fxc". The empty id stays empty.
TEST(CompiledNames, FromSourceAndProfile)
{
    struct Case {
        assId id;
        eShaderProfile profile;
        const char* compiled;
    };
    const Case cases[] = {
        {assId("LumDiffMap.fx"), SP_2a, "LumDiffMapSP_2a.fxc"},
        {assId("shaders/LumDiffMap.fx"), SP_3, "shaders/LumDiffMapSP_3.fxc"},
        {assId("Lighting.shl"), SP_2b, "LightingSP_2b.shc"},
        {assId::FromInteger(42), SP_1, "42SP_1.fxc"},
        {assId("x.hlsl"), SP_3, "x.hlsl.fxc"},
        {assId("noextension"), SP_2, "noextension.fxc"},
        // The extension compare is exact: an upper-case one is another extension.
        {assId("Upper.FX"), SP_2, "Upper.FX.fxc"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(effDeviceEffect::GetCompiledName(c.profile, c.id).GetNameText(), c.compiled) << c.compiled;
    EXPECT_EQ(effDeviceEffect::GetCompiledName(SP_2, assId()), assId());
}

// The reverse of the test above. "WSP_1SP_2.fxc" loses its extension, then the trailing "SP_2",
// which leaves "WSP_1" and so "WSP_1.fx". Names compiled without a profile, such as "x.hlsl.fxc",
// cannot be split and give the empty id.
TEST(CompiledNames, SplitBackToSourceAndProfile)
{
    struct Case {
        const char* compiled;
        const char* source; // "" for the empty id
        eShaderProfile profile;
    };
    const Case cases[] = {
        {"LumDiffMapSP_2a.fxc", "LumDiffMap.fx", SP_2a},
        {"LumDiffMapSP_2.fxc", "LumDiffMap.fx", SP_2},
        {"LumDiffMapSP_2b.fxc", "LumDiffMap.fx", SP_2b},
        {"LumDiffMapSP_3.fxc", "LumDiffMap.fx", SP_3},
        {"LightingSP_1.shc", "Lighting.shl", SP_1},
        // A base name holding a profile name splits before the extension only.
        {"WSP_1SP_2.fxc", "WSP_1.fx", SP_2},
        {"x.hlsl.fxc", "", SP_NoShader},
        {"plain.fxc", "", SP_NoShader},
    };
    for (const Case& c : cases) {
        assId source;
        // Starting from SP_3 shows that a failed split writes SP_NoShader to the output instead of
        // leaving the caller's value.
        eShaderProfile profile = SP_3;
        effTypes::SplitCompiledName(assId(c.compiled), source, profile);
        EXPECT_STREQ(source.GetNameText(), c.source) << c.compiled;
        EXPECT_EQ(profile, c.profile) << c.compiled;
    }
    assId source;
    // A compiled name also hands back its source name through the second argument. A plain source
    // name and an integer id are both turned down.
    EXPECT_TRUE(effDeviceEffect::IsCompiledName(assId("LightingSP_2a.shc"), source));
    EXPECT_STREQ(source.GetNameText(), "Lighting.shl");
    EXPECT_FALSE(effDeviceEffect::IsCompiledName(assId("Lighting.shl"), source));
    EXPECT_FALSE(effDeviceEffect::IsCompiledName(assId::FromInteger(7), source));
}

// SP_2a and SP_2b both step down to SP_2, not to each other. SP_NoShader lowers to itself, so a
// loop that walks down the chain has to stop there or it will not end.
TEST(ShaderProfiles, NamesAndLowerChain)
{
    EXPECT_EQ(effTypes::GetLowerShaderProfile(SP_3), SP_2);
    EXPECT_EQ(effTypes::GetLowerShaderProfile(SP_2), SP_1);
    EXPECT_EQ(effTypes::GetLowerShaderProfile(SP_1), SP_NoShader);
    EXPECT_EQ(effTypes::GetLowerShaderProfile(SP_NoShader), SP_NoShader);
    EXPECT_EQ(effTypes::GetLowerShaderProfile(SP_2a), SP_2);
    EXPECT_EQ(effTypes::GetLowerShaderProfile(SP_2b), SP_2);
    // The array is indexed by the enum value, so its order has to follow eShaderProfile and it
    // needs SP_Count entries.
    const char* names[] = {"SP_NoShader", "SP_1", "SP_2", "SP_2a", "SP_2b", "SP_3"};
    for (int p = 0; p < SP_Count; ++p)
        EXPECT_STREQ(effTypes::GetShaderProfileName(eShaderProfile(p)), names[p]);
    // The values 9 and -1 lie outside the enum. Each falls back to SP_NoShader and reports once,
    // through two different functions, which makes the count of two.
    efftest::Reports reports;
    EXPECT_STREQ(effTypes::GetShaderProfileName(eShaderProfile(9)), "SP_NoShader");
    EXPECT_EQ(effTypes::GetLowerShaderProfile(eShaderProfile(-1)), SP_NoShader);
    EXPECT_EQ(reports.Count("enum value not found for eShaderProfile"), 2);
}

class DeviceEffectLoad : public efftest::EffectFixture {};

TEST_F(DeviceEffectLoad, CompiledFileLoadsAndWrongVersionsAreRefusedSilently)
{
    const std::string blob = CompiledBlob(kPlainEffect);
    struct Case {
        const char* what;
        std::string file;
        bool compiledContext;
        int result;
    };
    // The numbers after the blob are the versions of CPFX, PFXD and BIFX, with 3, 2, 3 as the
    // accepted set, and each version row changes one of them. In the last argument, one byte more
    // than the blob tests the exact limit, while 0xFFFFFFF0 would wrap in 32 bits once 16 or more
    // is added, so a check written as a sum could let it pass.
    const Case cases[] = {
        {"valid", CompiledFile(blob), true, 0},
        {"PFXD version 1", CompiledFile(blob, 3, 1, 3), true, -1},
        {"BIFX version 2", CompiledFile(blob, 3, 2, 2), true, -1},
        {"CPFX version 2", CompiledFile(blob, 2, 2, 3), true, -1},
        {"source context", CompiledFile(blob), false, -1},
        {"byte count past the chunk", CompiledFile(blob, 3, 2, 3, 0, uint32_t(blob.size()) + 1), true, -1},
        {"huge byte count", CompiledFile(blob, 3, 2, 3, 0, 0xFFFFFFF0u), true, -1},
        {"cut short", CompiledFile(blob).substr(0, 40), true, -1},
    };
    for (const Case& c : cases) {
        // Clearing per row lets the check for no warnings judge that row alone; a refused file has
        // to be as quiet as a loaded one.
        reports.Clear();
        effDeviceEffect effect;
        stoFileMemory memory(c.file.data(), int(c.file.size()));
        effLoadContext context(assId("plain.fx"), c.compiledContext);
        EXPECT_EQ(effect.Load(&memory, assId("plain.fx"), &context), c.result) << c.what;
        EXPECT_EQ(effect.GetEffect() != nullptr, c.result == 0) << c.what;
        EXPECT_EQ(reports.AtLeast(corLevelWarning), 0) << c.what;
    }
    effDeviceEffect effect;
    // These are the bare effect bytes without the chunks CompiledFile puts around them, loaded
    // with a null context. The load returns -1.
    stoFileMemory memory(blob.data(), int(blob.size()));
    EXPECT_EQ(effect.Load(&memory, assId("plain.fx"), nullptr), -1);
}

TEST_F(DeviceEffectLoad, DamagedEffectBytesWarnWithTheId)
{
    std::string blob = CompiledBlob(kPlainEffect);
    // The blob is halved before it is wrapped, so the chunks are built around the short bytes and
    // the failure comes from the effect data itself. Unlike a version mismatch, this is reported,
    // once, with the asset id.
    blob.resize(blob.size() / 2);
    const std::string file = CompiledFile(blob);
    effDeviceEffect effect;
    stoFileMemory memory(file.data(), int(file.size()));
    effLoadContext context(assId("broken.fx"), true);
    EXPECT_EQ(effect.Load(&memory, assId("broken.fx"), &context), -1);
    EXPECT_EQ(reports.Count(assId("broken.fx").ToString()), 1);
}

// The fallback is built without an effect file, yet it fills the same technique lists as a loaded
// effect, with one World transform and a declaration of a single element.
TEST_F(DeviceEffectLoad, FallbackDrawsInTheNormalStaticList)
{
    effDeviceEffect effect;
    ASSERT_EQ(effDeviceEffect::CreateFallback(&effect), 0);
    const auto& list = effect.GetTechniqueList(RM_NORMAL, TM_STATIC, TEM_ONE);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0]->name, "Fallback_Static");
    ASSERT_EQ(list[0]->transformCount, 1);
    EXPECT_EQ(list[0]->transforms[0].kind, TK_World);
    // The shared view-projection and the world binding stay out of the table.
    EXPECT_EQ(effect.GetParameterCount(), 0);
    EXPECT_EQ(list[0]->vertexDecl.GetElementCount(), 1);
    // Creating the fallback does not select its technique; a caller has to set one before drawing.
    EXPECT_EQ(effect.GetCurrentTechnique(), nullptr);
}

// The profiles to build come from searching the text and its includes for profile keywords. ps_3_0
// gives one file, while ps_2_0 gives three: SP_2, SP_2a and SP_2b. The search ignores case and
// does not skip comments, so "// PS_3_0 later" in an include is enough to add SP_3. Without a
// keyword Compile succeeds and writes no file.
TEST_F(DeviceEffectLoad, CompileWritesOneFilePerProfileFoundByKeywords)
{
    effDeviceServices::Get().settings.AlwaysCompileEffects = 1;
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::vector<std::string> written;
    };
    const std::string ps3 = "float4 PS() : COLOR { return 1; }\n"
                            "technique T < string VertexDecl = \"position0 float3\"; >"
                            " { pass P { PixelShader = compile ps_3_0 PS(); } }\n";
    const std::string ps2 = "float4 PS() : COLOR { return 1; }\n"
                            "technique T < string VertexDecl = \"position0 float3\"; >"
                            " { pass P { PixelShader = compile ps_2_0 PS(); } }\n";
    // The second row cuts ps2 at the word "technique": the pixel program moves into b.fxh and the
    // technique stays in b.fx. The compile works only if the include is resolved.
    const Case cases[] = {
        {"ps_3 only", {{"a.fx", ps3}}, {"aSP_3.fxc"}},
        {"ps_2 through an include",
         {{"b.fx", "#include \"b.fxh\"\n" + ps2.substr(ps2.find("technique"))}, {"b.fxh", ps2.substr(0, ps2.find("technique"))}},
         {"bSP_2.fxc", "bSP_2a.fxc", "bSP_2b.fxc"}},
        {"keyword only in an include", {{"c.fx", "#include \"c.fxh\"\n" + ps2}, {"c.fxh", "// PS_3_0 later\n"}},
         {"cSP_2.fxc", "cSP_2a.fxc", "cSP_2b.fxc", "cSP_3.fxc"}},
        {"no profile keyword", {{"d.fx", "technique T { pass P {} }"}}, {}},
    };
    for (const Case& c : cases) {
        // A fresh folder per row means that the directory listing below holds that row's output
        // alone.
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        resolver->files = c.files;
        // The map is sorted, and "b.fx" comes before "b.fxh" because it is a prefix of it, so the
        // first entry is the main source. A new row has to keep its main file first in that order.
        const std::string name = c.files.begin()->first;
        const std::string& text = c.files.begin()->second;
        stoFileMemory source(text.data(), int(text.size()));
        stoFileMemory output(256);
        EXPECT_EQ(effDeviceEffect::Compile(&source, assId(name), &output, nullptr), 0) << c.what;
        std::vector<std::string> written;
        for (auto& entry : std::filesystem::directory_iterator("."))
            written.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted, and the expected lists
        // have to be written in sorted order too.
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.written) << c.what;
        manager->UnloadAsset(assId(name));
    }
}

// The main file names b.fxh twice and the header names itself once more, yet the recorded
// dependencies hold two entries, one for each distinct file.
TEST_F(DeviceEffectLoad, IncludesAreRecordedOnceAndCyclesEnd)
{
    effDeviceServices::Get().settings.AlwaysCompileEffects = 1;
    // b.fxh includes itself and a.fxh again; the scan and the compile both end.
    const std::string header = "#ifndef B_FXH\n#define B_FXH\n#include \"b.fxh\"\n"
                               "float4 PS() : COLOR { return 1; }\n#endif\n";
    const std::string main = "#include \"b.fxh\"\n#include \"b.fxh\"\n"
                             "technique T < string VertexDecl = \"position0 float3\"; >"
                             " { pass P { PixelShader = compile ps_3_0 PS(); } }\n";
    resolver->files = {{"a.fx", main}, {"b.fxh", header}};
    stoFileMemory source(main.data(), int(main.size()));
    stoFileMemory output(256);
    ASSERT_EQ(effDeviceEffect::Compile(&source, assId("a.fx"), &output, nullptr), 0);
    // Compile leaves the stream where its writing stopped, so it is rewound before reading. The
    // dependencies are read from the first chunk.
    output.Rewind();
    stoChunkReader reader(&output);
    ASSERT_TRUE(reader.IsValid());
    ASSERT_EQ(reader.BeginChunk(), 0);
    effEffectDependencies dependencies;
    ASSERT_EQ(dependencies.Read(reader), 0);
    ASSERT_EQ(dependencies.stamps.size(), 2u);
    // The expected stamp is the length of each text in bytes, so a stamp taken from the wrong file
    // would show, the two lengths being different.
    EXPECT_EQ(dependencies.stamps[assId("a.fx")], uint32_t(main.size()));
    EXPECT_EQ(dependencies.stamps[assId("b.fxh")], uint32_t(header.size()));
    EXPECT_TRUE(std::filesystem::exists("aSP_3.fxc"));

    // The file on disk is what the output holds, and it loads.
    std::ifstream in("aSP_3.fxc", std::ios::binary);
    const std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, efftest::MemoryBytes(output));
    effDeviceEffect effect;
    stoFileMemory memory(onDisk.data(), int(onDisk.size()));
    effLoadContext context(assId("a.fx"), true);
    EXPECT_EQ(effect.Load(&memory, assId("a.fx"), &context), 0);
}

// The text holds ps_2_0, so a compile is attempted and then fails on the undefined name. The
// result is -1, one report with the asset id, an untouched folder and a progress stage that stays
// at Error.
TEST_F(DeviceEffectLoad, FailedCompileWritesNothingAndEndsAtTheErrorStage)
{
    effDeviceServices::Get().settings.AlwaysCompileEffects = 1;
    const std::string broken = "float4 PS() : COLOR { return undefined_name; }\n"
                               "technique T { pass P { PixelShader = compile ps_2_0 PS(); } }\n";
    resolver->files = {{"bad.fx", broken}};
    stoFileMemory source(broken.data(), int(broken.size()));
    stoFileMemory output(256);
    EXPECT_EQ(effDeviceEffect::Compile(&source, assId("bad.fx"), &output, nullptr), -1);
    EXPECT_TRUE(std::filesystem::is_empty("."));
    EXPECT_EQ(effEffectFactory::GetProgress().stage, effLoadingProgress::Error);
    EXPECT_EQ(reports.Count("failed to compile the effect: " + assId("bad.fx").ToString()), 1);
}

// A name that would lead out of the cache folder stops only the write to disk: Compile still
// returns 0. The report comes once per effect, although ps_2_0 stands for three profiles.
TEST_F(DeviceEffectLoad, CompiledNamesNeverLeaveThePrecompiledDirectory)
{
    const std::string text = "float4 PS() : COLOR { return 1; }\n"
                             "technique T < string VertexDecl = \"position0 float3\"; >"
                             " { pass P { PixelShader = compile ps_2_0 PS(); } }\n";
    // The cache lies two levels down so that a stray file is still found by the scan below.
    // "../escape.fx" would land in "cache" and "../../escape.fx" in the working folder itself.
    std::filesystem::create_directories("cache/sub");
    effDeviceServices::Get().settings.shaderCacheFolder = "cache/sub";
    const char* names[] = {"../escape.fx", "../../escape.fx", "/tmp/escape.fx", "a/../../escape.fx",
                           "..\\escape.fx"};
    for (const char* name : names) {
        resolver->files = {{name, text}};
        stoFileMemory source(text.data(), int(text.size()));
        stoFileMemory output(256);
        reports.Clear();
        EXPECT_EQ(effDeviceEffect::Compile(&source, assId(name), &output, nullptr), 0) << name;
        EXPECT_EQ(reports.Count("leaves the precompiled effect directory"), 1) << name;
    }
    std::vector<std::string> everything;
    for (auto& entry : std::filesystem::recursive_directory_iterator("."))
        if (entry.is_regular_file())
            everything.push_back(entry.path().string());
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty vector.
    EXPECT_TRUE(everything.empty()) << everything.front();
    // The settings are shared by the whole process, so the folder is put back for the tests that
    // follow.
    effDeviceServices::Get().settings.shaderCacheFolder = ".";
}

} // namespace
