// The effect factory's compiled-file choice and up-to-date test, macro
// signatures, the fallback effect; the profile macro lists and the shader
// library set.
#include "support/device_effect_fixture.h"

#include "lumarc/assets/assBase.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effShaderLibrary.h"
#include "lumarc/graphics/gfxPhaseManager.h"

#include <filesystem>
#include <fstream>

namespace {

// Its one technique is called Real, so a test can tell a true load from the fallback, whose
// technique is Fallback_Static.
const char kEffect[] = R"(
float4 gColor = float4(0.25, 0.5, 0.75, 1);
float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }
float4 PS() : COLOR { return gColor; }
technique Real < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// What a library needs to load: the switch that marks it as prepared for
// precompiling, and something shared.
const char kLibrary[] = R"(
float PrecompilingSupported = 1;
shared float4 gLibraryValue;
float4 LibraryPS() : COLOR { return gLibraryValue; }
// ps_2_0 keeps the keyword scan finding profile 2.
)";

// An effect's instances in the order the factory lists them.
std::vector<effEffectImpl*> Listed(const effEffectFactory::Entry& entry)
{
    std::vector<effEffectImpl*> listed;
    for (const auto& [order, instance] : entry.instances)
        listed.push_back(instance);
    return listed;
}

// Yields an empty string when the file cannot be opened, because the iterators are then at their
// end from the start; CompileFor checks for that. Binary mode keeps the compiled bytes as they
// are, where text mode would translate line ends on Windows.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Factory : public efftest::EffectFixture {
protected:
    // Compiles `name` (served from the resolver) for `profile` through the
    // build step and serves the compiled file under its compiled name.
    void CompileFor(const std::string& name, eShaderProfile profile)
    {
        // The factory stays on this profile after the call, so a test that wants to load under
        // another one has to set it afterwards. A failed ASSERT here leaves only this helper, and
        // the calling test runs on.
        factory->SetShaderProfile(profile);
        ASSERT_EQ(effDeviceEffect::CompileSourceAsset(assId(name)), 0) << name;
        // The compiled name joins the stem, the profile and a compiled extension: x.fx for SP_2
        // gives xSP_2.fxc, and Lighting.shl for SP_2a gives LightingSP_2a.shc. The build step
        // leaves a file of that name on disk; copying its bytes into the resolver's map is what
        // lets later loads find it.
        const std::string compiled = effDeviceEffect::GetCompiledName(profile, assId(name)).GetNameText();
        resolver->files[compiled] = ReadFile(compiled);
        ASSERT_FALSE(resolver->files[compiled].empty()) << compiled;
    }
    // Loads as an instance does: the device effect is held while used, and
    // its last release lets its asset go.
    struct Held {
        effDeviceEffect* effect = nullptr;
        // Balances the Acquire in Load. The pointer stays null when a load yields no effect, so
        // there may be nothing to release.
        ~Held()
        {
            if (effect)
                effect->Release();
        }
    };
    int Load(const char* name, Held& held)
    {
        // The result alone does not tell whether the real effect was loaded: a missing effect
        // gives 1 with the fallback, while a file that is found but cannot be used gives 0, also
        // with the fallback. Tests therefore look at the technique name as well.
        const int result = effEffectFactory::LoadDeviceEffect(assId(name), &held.effect);
        if (held.effect)
            held.effect->Acquire();
        return result;
    }
    std::string BoundName(effDeviceEffect::Handle& handle)
    {
        // The manager key names the file the handle really ended up with, which is how the tests
        // see which profile's file was chosen. A handle without a block gives an empty string.
        const assBlock* block = handle.Base().GetBlock();
        return block ? block->GetManagerKey().GetNameText() : "";
    }
};

TEST_F(Factory, BindCompiledStepsDownToTheNearestLowerProfile)
{
    resolver->files["x.fx"] = kEffect;
    CompileFor("x.fx", SP_2);
    CompileFor("x.fx", SP_1);
    struct Case {
        eShaderProfile profile;
        int result;
        const char* bound;
    };
    // Only the SP_2 and SP_1 files exist. SP_2b and SP_3 have none of their own and step down to
    // SP_2, not further to SP_1, while SP_1 does not step up. SP_NoShader has nothing to bind, so
    // the call fails and the handle stays empty.
    const Case cases[] = {
        {SP_2b, 0, "xSP_2.fxc"}, {SP_3, 0, "xSP_2.fxc"}, {SP_2, 0, "xSP_2.fxc"}, {SP_1, 0, "xSP_1.fxc"},
        {SP_NoShader, -1, ""},
    };
    for (const Case& c : cases) {
        factory->SetShaderProfile(c.profile);
        // Context and handle are made anew for each row, so a binding from the row before cannot
        // pass for the result of this one.
        effLoadContext context(assId("x.fx"), true);
        effDeviceEffect::Handle handle;
        EXPECT_EQ(factory->BindCompiled(context, handle), c.result) << c.profile;
        EXPECT_EQ(BoundName(handle), c.bound) << c.profile;
    }
}

// While someone else holds the compiled file's raw block it cannot be
// unloaded, so it cannot become a device effect: the bind fails until the
// holder lets go.
TEST_F(Factory, BindCompiledFailsWhileTheRawBlockIsHeld)
{
    resolver->files["x.fx"] = kEffect;
    CompileFor("x.fx", SP_2);
    // Binding the compiled name as a generic asset loads it as plain bytes; the lock then confirms
    // that the block is really resident before the bind is tried.
    assHandle<assBaseGeneric> held;
    ASSERT_GE(held.Bind(assId("xSP_2.fxc"), nullptr, assGetBlockNoFailure), 0);
    ASSERT_NE(held.Lock(), nullptr);
    effLoadContext context(assId("x.fx"), true);
    effDeviceEffect::Handle handle;
    EXPECT_EQ(factory->BindCompiled(context, handle), -1);
    EXPECT_EQ(BoundName(handle), "");
    held.Release();
    // The same context and handle serve the second try, so a failed bind has to leave both of them
    // fit for use.
    EXPECT_EQ(factory->BindCompiled(context, handle), 0);
    EXPECT_EQ(BoundName(handle), "xSP_2.fxc");
    ASSERT_NE(handle.Lock(), nullptr);
    EXPECT_FALSE(handle.Lock()->GetTechniques().empty());
}

TEST_F(Factory, UpToDateTable)
{
    const effEffectFactory::MacroList macros = {{"A", "B"}, {"C", "1"}};
    effEffectDependencies record;
    record.valid = true;
    record.macroSignature = effEffectFactory::GetMacroSignature(macros);
    // The stamps are file sizes in bytes: 10 and 20 match the strings `ten` and `twenty` served
    // below, and `eleven` is one byte too long for main.fx.
    record.stamps[assId("main.fx")] = 10;
    record.stamps[assId("inc.fxh")] = 20;
    const uint32_t cpfx = assFourCC('C', 'P', 'F', 'X');
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        effEffectFactory::MacroList macros;
        uint32_t tag, version;
        bool compiledOnly;
        bool upToDate;
    };
    const std::string ten(10, 'x'), twenty(20, 'y'), eleven(11, 'x');
    // Each row departs from the first one to show what decides. A file that cannot be found counts
    // as size 0 and does not make the record stale: in the third row the answer stays true even
    // though main.fx has 11 bytes against the recorded 10. With compiled files only, sizes and
    // macros are passed over, yet the version must still be 3.
    const Case cases[] = {
        {"unchanged", {{"main.fx", ten}, {"inc.fxh", twenty}}, macros, cpfx, 3, false, true},
        {"size changed", {{"main.fx", eleven}, {"inc.fxh", twenty}}, macros, cpfx, 3, false, false},
        {"include gone (size 0)", {{"main.fx", eleven}}, macros, cpfx, 3, false, true},
        {"definition changed", {{"main.fx", ten}, {"inc.fxh", twenty}}, {{"A", "B"}, {"C", "2"}}, cpfx, 3, false,
         false},
        {"macro added", {{"main.fx", ten}, {"inc.fxh", twenty}}, {{"A", "B"}, {"C", "1"}, {"D", "1"}}, cpfx, 3, false,
         false},
        {"prebuilding switch ignored", {{"main.fx", ten}, {"inc.fxh", twenty}},
         {{"A", "B"}, {"PREBUILDING_SHADERARRAYS", "1"}, {"C", "1"}}, cpfx, 3, false, true},
        {"compiled only", {{"main.fx", eleven}}, {}, cpfx, 3, true, true},
        {"compiled only, version 2", {}, {}, cpfx, 2, true, false},
        {"another tag", {{"main.fx", ten}, {"inc.fxh", twenty}}, macros, assFourCC('C', 'P', 'F', 'Y'), 3, false,
         false},
    };
    for (const Case& c : cases) {
        // The whole file map is replaced, so a file left out of a row is truly absent and nothing
        // carries over from the row before.
        resolver->files = c.files;
        effDeviceServices::Get().settings.CompiledEffectsOnly = c.compiledOnly;
        EXPECT_EQ(effEffectFactory::IsCompiledUpToDate(c.tag, c.version, record, c.macros), c.upToDate) << c.what;
    }
}

TEST(MacroSignature, PinnedValues)
{
    // djb2 over the text, then over the hash's decimal text, worked out apart
    // from the engine: "23042147483680230633" alone, and with "AB" "C1".
    EXPECT_EQ(effEffectFactory::GetMacroSignature(effEffectFactory::MacroList{}), 2790610288u);
    EXPECT_EQ(effEffectFactory::GetMacroSignature(effEffectFactory::MacroList{{"A", "B"}, {"C", "1"}}), 3460961347u);
    // The null name ends the list. PREBUILDING_SHADERARRAYS and the entry X with a null definition
    // add nothing to the hash, so four entries give the same value as A, B, C, 1 alone. A null
    // list, below, counts as an empty one.
    const D3DXMACRO list[] = {{"A", "B"}, {"PREBUILDING_SHADERARRAYS", "1"}, {"X", nullptr}, {"C", "1"},
                              {nullptr, nullptr}};
    EXPECT_EQ(effEffectFactory::GetMacroSignature(list), 3460961347u);
    EXPECT_EQ(effEffectFactory::GetMacroSignature(static_cast<const D3DXMACRO*>(nullptr)), 2790610288u);
}

TEST_F(Factory, MissingEffectBecomesTheFallbackWithTheInfoText)
{
    Held held;
    EXPECT_EQ(Load("missing.fx", held), 1);
    effDeviceEffect* effect = held.effect;
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(reports.Count("Effect " + assId("missing.fx").ToString() + " not found. Using default fallback"), 1);
    ASSERT_EQ(effect->GetTechniques().size(), 1u);
    EXPECT_STREQ(effect->GetTechniques()[0].name, "Fallback_Static");
    // The fallback carries the id that was asked for, not one of its own, so later lookups and
    // reports still name the missing effect.
    EXPECT_EQ(effect->GetAssetId(), assId("missing.fx"));
}

TEST_F(Factory, CompiledEffectIsFoundForItsSource)
{
    resolver->files["real.fx"] = kEffect;
    CompileFor("real.fx", SP_2);
    // Drops what the manager may still keep under the source's id after the build step, so that
    // Load has to look for the effect again.
    manager->UnloadAsset(assId("real.fx"));
    // No file was compiled for SP_2a, so this load also relies on the step down to SP_2.
    factory->SetShaderProfile(SP_2a);
    Held held;
    EXPECT_EQ(Load("real.fx", held), 0);
    effDeviceEffect* effect = held.effect;
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->GetTechniques().size(), 1u);
    EXPECT_STREQ(effect->GetTechniques()[0].name, "Real");
    EXPECT_EQ(reports.Count("Using default fallback"), 0);
}

TEST_F(Factory, CompiledEffectsOnlyNeverOffersTheSource)
{
    effDeviceServices::Get().settings.CompiledEffectsOnly = 1;
    resolver->files["src.fx"] = kEffect;
    Held held;
    // Zero here although the effect ends up as the fallback: the source file itself exists, unlike
    // in the missing case, which returns 1. Two separate errors are expected, one for the compiled
    // file that was not located and one for the load that failed on the source's bytes.
    EXPECT_EQ(Load("src.fx", held), 0);
    effDeviceEffect* effect = held.effect;
    EXPECT_EQ(reports.Count("Failed to locate compiled effect file (" + assId("src.fx").ToString() + ")"), 1);
    ASSERT_NE(effect, nullptr);
    // The source bytes are no compiled file: the load fails into the fallback.
    EXPECT_STREQ(effect->GetTechniques().at(0).name, "Fallback_Static");
    EXPECT_EQ(reports.Count("Error encountered loading Effect " + assId("src.fx").ToString()), 1);
}

TEST_F(Factory, DeviceEffectsRegisterOnFirstReference)
{
    // Made by hand and not through the asset manager, so the test must delete it itself; Release
    // gives back the reference but does not destroy the object. The factory's entry has to be gone
    // by the time the delete is done, or it would point at freed memory.
    auto* effect = new effDeviceEffect();
    ASSERT_EQ(effDeviceEffect::CreateFallback(effect), 0);
    effect->Acquire();
    ASSERT_EQ(factory->GetEntries().size(), 1u);
    EXPECT_EQ(factory->GetEntries()[0].effect, effect);
    effect->Release();
    delete effect;
    EXPECT_TRUE(factory->GetEntries().empty());
}

// ---- macro lists and progress text ----

TEST(ShaderMacros, ProfileListInOrderAndFrozen)
{
    // The lists are kept per profile across calls, so they are reset before the test, to drop
    // those built under other settings, and after it, so that the 26 and 40 used here do not reach
    // later tests.
    effDefaultCallbacks::ResetShaderMacros();
    effDeviceServices::Get().settings.MatrixArraySize = 26;
    const effDefaultCallbacks::MacroList& list = effDefaultCallbacks::GetShaderMacros(SP_3);
    // The groups add up as 4 minimum versions (0 to 3), 17 compile targets (4 to 20), 6
    // profile-dependent targets (21 to 26), 3 availability switches (27 to 29), 61 constants (30
    // to 90) and the array size last: 92. Adding a macro shifts every later index pinned below.
    ASSERT_EQ(list.size(), 92u);
    struct Pin {
        size_t at;
        const char* name;
        const char* definition;
    };
    const Pin pins[] = {
        {0, "USE_MAX_VS_VERSION", "vs_1_1"},    {3, "REQ_MIN_VER_PS_2_0", "ps_2_0"},
        {4, "COMPILE_VS_11", "compile vs_1_1"}, {20, "COMPILE_PS_3sw", "compile ps_3_sw"},
        {21, "COMPILE_VS_1x", "compile vs_1_1"}, {22, "COMPILE_VS_2x", "compile vs_2_a"},
        {24, "COMPILE_PS_1x", "compile ps_1_3"}, {25, "COMPILE_PS_2x", "compile ps_2_a"},
        {27, "V2x_SHADERS_AVAILABLE", "1"},     {28, "V2a_SHADERS_AVAILABLE", "1"},
        {29, "V3x_SHADERS_AVAILABLE", "1"},     {30, "RM_NORMAL", "0"},
        {51, "PF_SHADOWED", "32768"},           {67, "SLOTDESC_TYPE_POSITION", "0"},
        {86, "FMT_DXT1", "827611204"},          {90, "FMT_DXT5", "894720068"},
        {91, "MATRIX_ARRAY_SIZE", "26"},
    };
    for (const Pin& p : pins) {
        EXPECT_EQ(list[p.at].first, p.name) << p.at;
        EXPECT_EQ(list[p.at].second, p.definition) << p.at;
    }
    effDeviceServices::Get().settings.MatrixArraySize = 40;
    // The same address and the old value 26 show that the list is built on a profile's first
    // request and then handed out unchanged, whatever the setting becomes.
    EXPECT_EQ(&effDefaultCallbacks::GetShaderMacros(SP_3), &list);
    EXPECT_EQ(list.back().second, "26");
    // Another profile is built with the setting of its own first request.
    const auto& one = effDefaultCallbacks::GetShaderMacros(SP_1);
    // SP_1 has no availability switches, so it comes to 89 entries, three fewer than SP_3.
    EXPECT_EQ(one.size(), 4u + 17 + 6 + 61 + 1);
    EXPECT_EQ(one.back().second, "40");
    // SP_2b keeps the layout of SP_3 up to here but puts its own values in it: slot 25 compiles
    // for ps_2_b instead of ps_2_a, and slot 28 announces V2b instead of V2a.
    const auto& twoB = effDefaultCallbacks::GetShaderMacros(SP_2b);
    EXPECT_EQ(twoB[25].second, "compile ps_2_b");
    EXPECT_EQ(twoB[28].first, "V2b_SHADERS_AVAILABLE");
    effDefaultCallbacks::ResetShaderMacros();
    effDeviceServices::Get().settings.MatrixArraySize = 0;
}

TEST(ShaderMacros, ProgressTextAndTokens)
{
    effLoadingProgress progress;
    progress.index = 3;
    progress.total = 7;
    progress.stage = effLoadingProgress::Compiling;
    progress.name = "Lighting.shl";
    char text[64];
    // The return value counts the characters without the terminator: 10 for "-Compiling", 1 for
    // the blank, 9 for "(3 of 7):", 1 for the blank and 12 for the name make 33.
    EXPECT_EQ(effDefaultCallbacks::FormatProgress(progress, text, sizeof text), 33);
    EXPECT_STREQ(text, "-Compiling (3 of 7): Lighting.shl");
    progress.stage = effLoadingProgress::Error;
    effDefaultCallbacks::FormatProgress(progress, text, sizeof text);
    EXPECT_STREQ(text, "***ERRROR*** (3 of 7): Lighting.shl");
    char small[8];
    // When the text does not fit, it is cut and still terminated: 8 bytes hold 7 characters. The
    // result is the number written, not the length the full text would need.
    EXPECT_EQ(effDefaultCallbacks::FormatProgress(progress, small, sizeof small), 7);
    EXPECT_STREQ(small, "***ERRR");

    // The next significant character after the current one.
    const char* code = "first /* a ** comment */ second // line\n";
    // NextToken steps by single characters, not by words: from the f it goes to the i. From the t
    // at 4 it passes the blank and the whole block comment, whose inner ** must not end it, to the
    // s at 25. From the d at 30 only a line comment is left, which gives null, as does the end of
    // the text.
    EXPECT_EQ(effDefaultCallbacks::NextToken(code), code + 1);
    EXPECT_EQ(effDefaultCallbacks::NextToken(code + 4), code + 25);
    EXPECT_EQ(effDefaultCallbacks::NextToken(code + 30), nullptr);
    const char* last = "last";
    EXPECT_EQ(effDefaultCallbacks::NextToken(last + 3), nullptr);
    EXPECT_STREQ(effDefaultCallbacks::SkipBlanks(" \t x"), "x");
}

// ---- the library set ----

class Libraries : public Factory {
protected:
    void SetUp() override
    {
        // The base comes first because it provides the resolver that the last line fills. TearDown
        // goes the other way round, so the library set lets go of its files while the fixture is
        // still standing.
        Factory::SetUp();
        library = std::make_unique<effShaderLibrary>();
        library->SetEnabled(true);
        resolver->files["Lighting.shl"] = kLibrary;
    }
    void TearDown() override
    {
        library.reset();
        Factory::TearDown();
    }
    std::vector<std::string> Loaded()
    {
        std::vector<std::string> names;
        for (auto& l : library->GetLibraries())
            names.push_back(l.first.GetNameText());
        return names;
    }
    // The INFO banners and ERRORs of the library code, in order.
    std::vector<std::string> Log()
    {
        // Messages that are neither banners nor errors, such as the total time, are left out,
        // which lets the tests compare the whole sequence for equality.
        std::vector<std::string> lines;
        for (auto& r : reports.seen)
            if (r.second.find("****") != std::string::npos || r.first >= corLevelError)
                lines.push_back(r.second);
        return lines;
    }
    std::unique_ptr<effShaderLibrary> library;
};

// Log returns whole messages, so the leading newline and the exact rows of stars are part of the
// comparison. The loading banner is missing when AlwaysCompileEffects is set, since that phase is
// then skipped.
const char kSearching[] = "\n*********************** Searching for Shader Library Files ***********************";
const char kLoading[] = "\n*********************** Loading Compiled Shader Library Files ***********************";
const char kCompiling[] = "\n*********************** Compiling Shader Library Files ***********************";
const char kComplete[] = "\n*********************** Loading Shader Libs Complete ***********************";

TEST_F(Libraries, LoadAllTakesTheBestCompiledFileOnTheProfileChain)
{
    effDeviceServices::Get().settings.AlwaysCompileEffects = 1;
    CompileFor("Lighting.shl", SP_2);
    CompileFor("Lighting.shl", SP_2a);
    // Has to be off again before LoadAll, which otherwise skips the compiled files and goes
    // straight to compiling.
    effDeviceServices::Get().settings.AlwaysCompileEffects = 0;
    struct Case {
        eShaderProfile profile;
        const char* loaded;
    };
    // SP_2a is not a step on the way down from SP_2b or SP_3: both take the SP_2 file although a
    // compiled SP_2a file is there.
    const Case cases[] = {{SP_2a, "LightingSP_2a.shc"}, {SP_2b, "LightingSP_2.shc"}, {SP_3, "LightingSP_2.shc"}};
    for (const Case& c : cases) {
        library->Clear();
        reports.Clear();
        factory->SetShaderProfile(c.profile);
        EXPECT_EQ(library->LoadAll(), 0);
        EXPECT_EQ(Loaded(), std::vector<std::string>{c.loaded}) << c.profile;
        // The source had a compiled file: nothing is left to compile.
        EXPECT_EQ(Log(), (std::vector<std::string>{kSearching, kLoading, kCompiling, kComplete})) << c.profile;
        EXPECT_EQ(reports.Count("Total Time: "), 1);
    }
}

TEST_F(Libraries, LoadAllPhasesAndTheirTexts)
{
    struct Case {
        const char* what;
        bool outOfDate;
        bool sourcePresent;
        uint8_t always, compiledOnly;
        std::vector<std::string> log;
        int progressCalls;
    };
    const std::string failed = "Shader library failed to compile";
    const std::string noSource = "Compiled shader library failed to load and source not found";
    // LoadAll returns 0 in all these rows, and the failures show only in the log. The second and
    // third rows end with the same message for different reasons: in one the source is absent, in
    // the other it is present but may not be used. The last row has a current compiled file that
    // is ignored.
    const Case cases[] = {
        {"out of date, source present", true, true, 0, 0, {kSearching, kLoading, kCompiling, failed, kComplete}, 1},
        {"out of date, no source", true, false, 0, 0, {kSearching, kLoading, noSource, kCompiling, kComplete}, 0},
        {"compiled only", true, true, 0, 1, {kSearching, kLoading, noSource, kCompiling, kComplete}, 0},
        {"always compile", false, true, 1, 0, {kSearching, kCompiling, failed, kComplete}, 1},
    };
    effDeviceServices::Get().settings.AlwaysCompileEffects = 1;
    CompileFor("Lighting.shl", SP_2);
    effDeviceServices::Get().settings.AlwaysCompileEffects = 0;
    // A copy of the good file, because the rows overwrite the served entry with an outdated one
    // and the last row needs the good one back.
    const std::string current = resolver->files["LightingSP_2.shc"];
    // Counts the callback's calls.
    struct Counter : effShaderLoadingCallback {
        int* calls;
        explicit Counter(int* c) : calls(c) {}
        int OnProgress(const effLoadingProgress&) override { return ++*calls; }
    };
    for (const Case& c : cases) {
        library->Clear();
        reports.Clear();
        int calls = 0;
        // The counter writes through a pointer to this pass's local variable, so each pass has to
        // install its own before LoadAll can report, and the null after the loop removes the last
        // one.
        effEffectFactory::SetShaderLoadingCallback(new Counter(&calls));
        factory->SetShaderProfile(SP_2);
        // Out of date: a header of another version.
        resolver->files["LightingSP_2.shc"] = c.outOfDate ? efftest::CompiledFile("", 2) : current;
        if (!c.sourcePresent)
            resolver->files.erase("Lighting.shl");
        effDeviceServices::Get().settings.AlwaysCompileEffects = c.always;
        effDeviceServices::Get().settings.CompiledEffectsOnly = c.compiledOnly;
        EXPECT_EQ(library->LoadAll(), 0) << c.what;
        EXPECT_TRUE(Loaded().empty()) << c.what;
        EXPECT_EQ(Log(), c.log) << c.what;
        // A failed source compile still reports progress; the LoadingFile
        // notifications of the refused source load come on top.
        EXPECT_GE(calls, c.progressCalls) << c.what;
        // Puts back what a row without source has erased, so the next row starts with the source
        // in place.
        resolver->files["Lighting.shl"] = kLibrary;
    }
    effEffectFactory::SetShaderLoadingCallback(nullptr);
}

TEST_F(Libraries, DisabledLoadAllWritesNothing)
{
    library->SetEnabled(false);
    // Being switched off counts as success, and not even the searching banner is written.
    EXPECT_EQ(library->LoadAll(), 0);
    EXPECT_TRUE(reports.seen.empty());
}

TEST_F(Libraries, EnsureLoadedOnDemand)
{
    effDeviceServices::Get().settings.AlwaysCompileEffects = 1;
    CompileFor("Lighting.shl", SP_2);
    effDeviceServices::Get().settings.AlwaysCompileEffects = 0;
    EXPECT_EQ(library->EnsureLoaded(assId("LightingSP_2.shc")), 0);
    EXPECT_EQ(Loaded(), std::vector<std::string>{"LightingSP_2.shc"});
    reports.Clear();
    // A library that is already loaded is answered from the set: success with no message at all
    // shows that nothing was searched for, loaded or compiled again.
    EXPECT_EQ(library->EnsureLoaded(assId("LightingSP_2.shc")), 0);
    EXPECT_TRUE(reports.seen.empty());
    // Missing compiled file: one failed source attempt, or none with compiled files only.
    EXPECT_EQ(library->EnsureLoaded(assId("OtherSP_2.shc")), -1);
    EXPECT_EQ(reports.Count("Shader library failed to compile"), 1);
    reports.Clear();
    effDeviceServices::Get().settings.CompiledEffectsOnly = 1;
    EXPECT_EQ(library->EnsureLoaded(assId("OtherSP_2.shc")), -1);
    EXPECT_EQ(reports.AtLeast(corLevelWarning), 0);
}

TEST_F(Libraries, AnEffectDependingOnALibraryLoadsItFirst)
{
    effDeviceServices::Get().settings.AlwaysCompileEffects = 1;
    CompileFor("Lighting.shl", SP_2);
    // The technique takes LibraryPS from the include, so building this effect needs the library
    // source in the resolver and records the library as a dependency.
    resolver->files["lit.fx"] = std::string("#include \"Lighting.shl\"\n") +
                                "technique T < string VertexDecl = \"position0 float3\"; >"
                                " { pass P0 { PixelShader = compile ps_2_0 LibraryPS(); } }\n";
    CompileFor("lit.fx", SP_2);
    effDeviceServices::Get().settings.AlwaysCompileEffects = 0;
    manager->UnloadAsset(assId("lit.fx"));
    effLoadContext context(assId("lit.fx"), true);
    effDeviceEffect::Handle handle;
    EXPECT_EQ(factory->BindCompiled(context, handle), 0);
    EXPECT_EQ(Loaded(), std::vector<std::string>{"LightingSP_2.shc"});
    // A library that cannot be had makes the effect unusable.
    handle.Release();
    library->Clear();
    resolver->files.erase("LightingSP_2.shc");
    effDeviceServices::Get().settings.CompiledEffectsOnly = 1;
    EXPECT_EQ(factory->BindCompiled(context, handle), -1);
}

// A library's shader array reaches the effects that include it through the
// shared pool: they declare the array without programs (the library alone
// is built with PREBUILDING_SHADERARRAYS) and their passes pick from it.
TEST_F(Libraries, EffectsPickFromTheLibrarysSharedShaderArray)
{
    // The factors 1 and 0.5 make the two array elements different programs, so the passes can be
    // told apart by what they pick.
    resolver->files["Lighting.shl"] = R"(
float PrecompilingSupported = 1;
shared float gLightCount;
float4 LightVS(float3 p : POSITION, uniform float k) : POSITION { return float4(p * k, 1); }
#ifdef PREBUILDING_SHADERARRAYS
shared VertexShader gLightVS[2] = { compile vs_2_0 LightVS(1), compile vs_2_0 LightVS(0.5) };
#else
shared VertexShader gLightVS[2];
#endif
)";
    resolver->files["arr.fx"] = std::string("#include \"Lighting.shl\"\n") +
                                "float4 PS() : COLOR { return 1; }\n"
                                "technique T < string VertexDecl = \"position0 float3\"; >"
                                " { pass P0 { VertexShader = (gLightVS[gLightCount]); PixelShader = compile ps_2_0 PS(); } }\n";
    // The pool the global effect makes.
    ID3DXEffectPool* pool = nullptr;
    ASSERT_EQ(D3DXCreateEffectPool(&pool), D3D_OK);
    // Has to be in place before the library and the effect are loaded, because sharing works only
    // between effects created with the same pool.
    effDeviceServices::Get().effectPool = pool;
    effDeviceServices::Get().settings.AlwaysCompileEffects = 1;
    CompileFor("Lighting.shl", SP_2);
    CompileFor("arr.fx", SP_2);
    effDeviceServices::Get().settings.AlwaysCompileEffects = 0;
    manager->UnloadAsset(assId("arr.fx"));
    effLoadContext context(assId("arr.fx"), true);
    effDeviceEffect::Handle handle;
    ASSERT_EQ(factory->BindCompiled(context, handle), 0);
    EXPECT_EQ(Loaded(), std::vector<std::string>{"LightingSP_2.shc"});
    effDeviceEffect* device = handle.Lock();
    ASSERT_NE(device, nullptr);
    ID3DXEffect* fx = device->GetEffect();
    ASSERT_NE(fx, nullptr);
    D3DXHANDLE pass = fx->GetPass(fx->GetTechniqueByName("T"), 0);
    const DWORD* picked[2] = {};
    for (int k = 0; k < 2; ++k) {
        // gLightCount is the index in the pass's shader expression. GetPassDesc works the
        // expression out with the current value, so 0 and 1 must give two different, non-null
        // functions. Null would mean that the array from the library never reached this effect.
        ASSERT_EQ(fx->SetFloat("gLightCount", float(k)), D3D_OK);
        D3DXPASS_DESC d;
        ASSERT_EQ(fx->GetPassDesc(pass, &d), D3D_OK);
        picked[k] = d.pVertexShaderFunction;
        EXPECT_NE(picked[k], nullptr) << k;
    }
    EXPECT_NE(picked[0], picked[1]);
    // The order matters: the lock goes before the handle, and the effect and the library, which
    // share through the pool, go before the pool itself. The services' pointer is cleared before
    // the release so that it does not outlive the pool.
    handle.Unlock();
    handle.Release();
    library->Clear();
    effDeviceServices::Get().effectPool = nullptr;
    pool->Release();
}

} // namespace

namespace {

TEST_F(Factory, DefaultPhaseComesFromThePhaseManager)
{
    // Stands in for a phase group that takes just one name: 2 is its sub-phase for Opaque, and -1
    // means that it does not take the effect. An effect without a Phase string is turned down as
    // well.
    class TakesOpaque : public gfxPhaseManager::PhaseIDMapper {
    public:
        int16_t MapName(const char* name) override { return std::strcmp(name, "Opaque") == 0 ? 2 : -1; }
        int16_t MapEffect(ID3DXEffect* effect) override
        {
            const char* phase = nullptr;
            D3DXHANDLE h = effect->GetParameterByName(nullptr, "Phase");
            return h && SUCCEEDED(effect->GetString(h, &phase)) && std::strcmp(phase, "Opaque") == 0 ? 2 : -1;
        }
        void GetName(std::string& out, int16_t) override { out = "Opaque"; }
    };
    // Must exist, with its mappers added, before the effects are loaded, because loading is when
    // an effect gets its default phase. Both mappers would take Opaque; the first one added wins,
    // so the group is 0 and not 1.
    gfxPhaseManager phases;
    phases.AddMapper(new TakesOpaque);
    phases.AddMapper(new TakesOpaque);
    effDeviceEffect opaque, none;
    ASSERT_EQ(LoadSource(opaque, std::string("string Phase = \"Opaque\";\n") + kEffect), 0);
    EXPECT_EQ(opaque.GetDefaultPhaseGroup(), 0);
    EXPECT_EQ(opaque.GetDefaultSubPhase(), 2);
    ASSERT_EQ(LoadSource(none, std::string("string Phase = \"Sky\";\n") + kEffect), 0);
    // 0xFFFF in both values marks an effect that no mapper took.
    EXPECT_EQ(none.GetDefaultPhaseGroup(), 0xFFFF);
    EXPECT_EQ(none.GetDefaultSubPhase(), 0xFFFF);
    // An effect that no group takes leaves its phase name free for the groups.
    EXPECT_EQ(phases.GetPhaseID("Opaque"), gfxPhaseManager::MakeId(0, 2));
}

TEST_F(Factory, LeakReportNamesEachHeldInstanceOnce)
{
    resolver->files["leak.fx"] = kEffect;
    CompileFor("leak.fx", SP_2);
    manager->UnloadAsset(assId("leak.fx"));
    int result = 0;
    effEffectImpl* a = factory->CreateInstance(assId("leak.fx"), &result);
    ASSERT_NE(a, nullptr);
    effEffectImpl* b = factory->CloneInstance(a);
    ASSERT_NE(b, nullptr);
    a->Acquire();
    a->Acquire();
    b->Acquire();
    reports.Clear();
    factory->ReportLeaks();
    EXPECT_EQ(reports.Count("Effects (1) still allocated at shutdown!"), 1);
    // The number in each line is an instance's reference count, not a count of instances: `a` was
    // acquired twice and `b` once, which gives one line with 2 and one with 1. The 1 in the
    // headline counts device effects.
    EXPECT_EQ(reports.Count("\t2 Instances of effect :" + assId("leak.fx").ToString() + "\n"), 1);
    EXPECT_EQ(reports.Count("\t1 Instances of effect :" + assId("leak.fx").ToString() + "\n"), 1);
    // Reporting also empties the factory's list, so a second report is silent. The instances
    // themselves live on, and the releases below still have to balance the three acquires.
    EXPECT_TRUE(factory->GetEntries().empty());
    reports.Clear();
    factory->ReportLeaks();
    EXPECT_TRUE(reports.seen.empty());
    b->Release();
    a->Release();
    a->Release();
}

// An instance emptied by Clear no longer stands under its old device
// effect: the report names only the instances that still hold one, whether
// the emptied ones are still held or already gone.
TEST_F(Factory, ClearedInstancesLeaveTheLeakReport)
{
    resolver->files["leak.fx"] = kEffect;
    CompileFor("leak.fx", SP_2);
    manager->UnloadAsset(assId("leak.fx"));
    int result = 0;
    effEffectImpl* kept = factory->CreateInstance(assId("leak.fx"), &result);
    ASSERT_NE(kept, nullptr);
    effEffectImpl* held = factory->CloneInstance(kept);
    effEffectImpl* gone = factory->CloneInstance(kept);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(gone, nullptr);
    kept->Acquire();
    held->Acquire();
    gone->Acquire();
    held->Clear();
    gone->Clear();
    EXPECT_EQ(held->GetDeviceEffect(), nullptr);
    // This was its last reference. Having been cleared first, it must already be off the entry's
    // list, or the report would read an instance that is gone.
    gone->Release();
    ASSERT_EQ(factory->GetEntries().size(), 1u);
    EXPECT_EQ(Listed(factory->GetEntries()[0]), std::vector<effEffectImpl*>{kept});
    // An instance is not offered as its own match, so with the other two off the list there is
    // nothing left to share.
    EXPECT_EQ(factory->FindSharedInstance(kept), nullptr);
    reports.Clear();
    factory->ReportLeaks();
    EXPECT_EQ(reports.Count("Effects (1) still allocated at shutdown!"), 1);
    EXPECT_EQ(reports.Count("\t1 Instances of effect :" + assId("leak.fx").ToString() + "\n"), 1);
    // Just the headline and the one line for `kept`; `held` is still referenced but gets no line.
    EXPECT_EQ(reports.seen.size(), 2u);
    held->Release();
    kept->Release();
}

} // namespace

namespace {

TEST_F(Factory, AssetHandleOfAnotherObjectIsFatalAndLeftUnchanged)
{
    Held held;
    ASSERT_EQ(Load("missing.fx", held), 1);
    effDeviceEffect other;
    effDeviceEffect::Handle handle;
    effLoadContext context(assId("missing.fx"), true);
    // The bind finds the device effect already loaded under this id, so the handle refers to
    // held.effect, while `other` is a separate object that was never loaded.
    handle.Bind(assId("missing.fx"), &context);
    reports.Clear();
    effDeviceEffect::SetAssetHandle(handle, &other);
    // Pointers at full width: both objects named with every digit.
    char text[128];
    // The expected text is formatted with the same %p, so it follows the platform's way of writing
    // pointers.
    std::snprintf(text, sizeof text, "Setting asset handle for <%p> to an unrelated asset <%p>.",
                  static_cast<void*>(&other), static_cast<void*>(held.effect));
    EXPECT_EQ(reports.Count(text), 1);
    EXPECT_EQ(reports.AtLeast(corLevelFatal), 1);
    EXPECT_EQ(other.GetAssetId(), assId());
}

// Instances leave from the front, the back and the middle, and a second
// registration of one changes nothing: those left keep their registration
// order, and the oldest equal one is the one shared.
TEST_F(Factory, InstancesLeftKeepTheirRegistrationOrder)
{
    resolver->files["order.fx"] = kEffect;
    CompileFor("order.fx", SP_2);
    int result = 0;
    effEffectImpl* first = factory->CreateInstance(assId("order.fx"), &result);
    ASSERT_NE(first, nullptr);
    std::vector<effEffectImpl*> all{first};
    for (int i = 0; i < 5; ++i) {
        all.push_back(factory->CloneInstance(first));
        ASSERT_NE(all.back(), nullptr);
    }
    for (effEffectImpl* instance : all)
        instance->Acquire();
    ASSERT_EQ(factory->GetEntries().size(), 1u);
    // all[3] is on the list already; adding it again must neither duplicate it nor move it to the
    // end.
    factory->AddInstance(all[3]);
    ASSERT_EQ(Listed(factory->GetEntries()[0]), all);
    // Index 2 leaves from the middle, 5 from the back and 0 from the front, so 1, 3 and 4 remain.
    for (int gone : {2, 5, 0})
        all[gone]->Clear();
    EXPECT_EQ(Listed(factory->GetEntries()[0]), (std::vector<effEffectImpl*>{all[1], all[3], all[4]}));
    // The search starts at the oldest and passes over the instance asked about: all[4] gets
    // all[1], while all[1] itself gets the next one, all[3].
    EXPECT_EQ(factory->FindSharedInstance(all[4]), all[1]);
    EXPECT_EQ(factory->FindSharedInstance(all[1]), all[3]);
    // Gone once means gone: the instance registered twice is not left behind.
    all[3]->Clear();
    EXPECT_EQ(Listed(factory->GetEntries()[0]), (std::vector<effEffectImpl*>{all[1], all[4]}));
    // Clear takes an instance off the list but does not give up the reference taken above, so the
    // cleared ones need their release too.
    for (effEffectImpl* instance : all)
        instance->Release();
}

} // namespace
