// Visual-quality presets, feature switches and their change brackets, the
// hardware detection on configured reference-device profiles, the first-start
// recommendation and the frame-rate adaptation.
#include "support/asset_test_support.h"
#include "support/quality_machine.h"
#include "client/mv/gameclient/graphicsstartup.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/visualquality.h"
#include "compat/d3d9/refdevice.h"
#include "compat/ddraw/ddraw.h"
#include "compat/win32/memstatus.h"
#include "compat/win32/messagebox.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceComponents.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/gfxAdapter.h"
#include "lumarc/graphics/gfxBufferedView.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceSettings.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using Morvane::VisualQuality;

namespace {

using mvtest::Machine;

// The record's own first detection happens before the test's adapter is
// given; detection then runs again with it, as start-up does.
TEST(VisualQualityPresets, EachLevelWritesItsBitsAndFactors)
{
    // A preset's bits mostly turn something off, which is why Ultra lists none and Low lists
    // eight. Bits absent from a row's set must read false after SetLevel, so a preset that merely
    // added its own bits to the old ones would fail here.
    struct Row {
        int level;
        int shaderLOD;
        std::vector<unsigned> set; // every other bit of 0-16 except 10 and 8 is clear
        float view, flora, floraShare, terrain;
    } rows[] = {
        {0, 9, {0, 1, 6, 7, 11, 12, 14, 15}, 0.2f, 0.0f, 0.33f, 0.0f},
        {1, 100, {12, 14, 15}, 1.0f, 0.8f, 0.866f, 0.85f},
        {2, 100, {1, 14, 15, 16}, 1.0f, 0.8f, 0.866f, 0.85f},
        {3, 100, {14}, 1.0f, 0.8f, 0.866f, 0.85f},
        {4, 100, {}, 1.0f, 1.0f, 1.0f, 1.0f},
        {5, 100, {13}, 1.0f, 1.0f, 1.0f, 1.0f},
    };
    Machine m;
    auto q = m.Quality();
    const unsigned checked[] = {0, 1, 6, 7, 11, 12, 13, 14, 15, 16};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.level);
        // From Custom each time, so every bit of the row is written from a known state.
        q->SetLevel(VisualQuality::Custom);
        // Even levels start with the checked bits on and odd levels with them off. Ultra (4)
        // therefore has to clear bits it does not want, and Normal (1) has to set 12, 14 and 15
        // itself; neither could pass by leaving old values in place.
        for (unsigned b : checked)
            q->SetFeature(b, r.level % 2 == 0); // alternate starting states
        // SetLevel returns the level it applied, which can be lower than the one asked for. The
        // default machine reports unknown video memory, which counts as enough, so even 5 is
        // granted here; a step down would make the rest of the row meaningless, hence the ASSERT.
        ASSERT_EQ(q->SetLevel(r.level), r.level);
        EXPECT_EQ(q->GetLevel(), r.level);
        EXPECT_EQ(q->GetThrottleLevel(), r.level);
        EXPECT_EQ(q->GetShaderLOD(), r.shaderLOD);
        for (unsigned b : checked) {
            bool want = std::find(r.set.begin(), r.set.end(), b) != r.set.end();
            // Bit 16 keeps its starting value at these two levels: on for level 0, whose loop
            // began with the bits on, and off for level 1. The sets in the table leave it out for
            // that reason, so the expectation is replaced here.
            if (b == 16 && r.level <= 1)
                want = r.level % 2 == 0; // Low and Normal leave the specular switch alone
            EXPECT_EQ(q->GetFeature(b), want) << "bit " << b;
        }
        // The loop leaves bit 10 alone because it reads true at each level; a later test shows
        // that even Custom refuses to clear it.
        EXPECT_TRUE(q->GetFeature(10));
        EXPECT_FLOAT_EQ(q->GetViewDistance(), r.view);
        EXPECT_FLOAT_EQ(q->GetFloraDensity(), r.flora);
        EXPECT_NEAR(q->GetFloraPercentage(), r.floraShare, 1e-6);
        EXPECT_FLOAT_EQ(q->GetTerrainQuality(), r.terrain);
    }
}

// Pins down the state before a preset is chosen, then that asking for the level already in force
// costs nothing. Callers may repeat SetLevel without paying for a device reset.
TEST(VisualQualityPresets, ConstructionStateAndTheCurrentLevelAgainResetsNothing)
{
    Machine m;
    auto q = m.Quality();
    EXPECT_EQ(VisualQuality::GetSingleton(), q.get());
    EXPECT_EQ(q->GetLevel(), VisualQuality::Custom);
    EXPECT_EQ(q->GetShaderLOD(), 90);
    EXPECT_EQ(q->GetThrottleLevel(), 2);
    EXPECT_TRUE(q->GetFeature(10));
    EXPECT_TRUE(q->GetFeature(8));
    EXPECT_FALSE(q->GetFeature(7));
    q->SetLevel(3);
    // Leaving Custom for VeryHigh must have reset the device at least once. The exact number is
    // left open with GE, while the repeated call below must add none at all.
    const uint64_t resets = m.Resets();
    EXPECT_GE(resets, 1u);
    EXPECT_EQ(q->SetLevel(3), 3);
    EXPECT_EQ(m.Resets(), resets);
    // The handle owns the record, and destroying the record clears the singleton pointer. Code
    // that calls GetSingleton after this point gets null rather than a dangling address.
    q.reset();
    EXPECT_EQ(VisualQuality::GetSingleton(), nullptr);
}

TEST(VisualQualityPresets, UnsupportedLevelsStepDown)
{
    mvd3d9::AdapterFeatures noBlend;
    noBlend.blendA8R8G8B8 = false; // no deferred lighting
    // Both 64-bit formats have to go: with just one of them missing the card still counts as
    // having 64-bit targets, as the half-float row of the detection test shows.
    mvd3d9::AdapterFeatures no64;
    no64.blendA16B16G16R16 = false;
    no64.blendA16B16G16R16F = false;
    // Each row asks for level 5 and lists what is granted. About 256 MB of video memory or missing
    // 64-bit targets cost one step, to 4. Missing deferred lighting goes straight down to 1, past
    // levels 2 to 4. A video figure of 0 means unknown and does not hold the level back.
    struct Case {
        const char* name;
        mvd3d9::AdapterFeatures features;
        uint64_t video;
        int applied;
    } cases[] = {
        {"deferred, non-power-of-two, 256 MB", {}, 262000000, 4},
        {"no deferred lighting", noBlend, 0, 1},
        {"512 MB without 64-bit targets", no64, 512000000, 4},
        {"unknown video memory is enough", {}, 0, 5},
        {"512 MB with everything", {}, 512000000, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(c.features, c.video);
        auto q = m.Quality();
        // The returned level and the stored one must agree, so a caller can show the user the
        // result without asking again.
        EXPECT_EQ(q->SetLevel(5), c.applied);
        EXPECT_EQ(q->GetLevel(), c.applied);
    }
}

TEST(VisualQualityFeatures, CustomOnlyBitsReflectionsAndRange)
{
    Machine m;
    auto q = m.Quality();
    q->SetLevel(3);
    ASSERT_TRUE(q->GetFeature(14));
    q->SetFeature(14, false);
    EXPECT_TRUE(q->GetFeature(14)) << "VeryHigh keeps its shadows switch";
    // Level 6 is Custom, the one level at which bit 14 accepts a write. The same call that was
    // ignored under level 3 now succeeds.
    q->SetLevel(6);
    q->SetFeature(14, false);
    EXPECT_FALSE(q->GetFeature(14));
    q->SetFeature(10, false);
    EXPECT_TRUE(q->GetFeature(10));
    // Out of range: reported, ignored, read as false.
    q->SetFeature(33, true);
    EXPECT_FALSE(q->GetFeature(33));
    // Bit 32 is the last valid one and stores its value as usual, which makes 33 above the first
    // index out of range. The pair guards the bounds check against being off by one.
    q->SetFeature(32, true);
    EXPECT_TRUE(q->GetFeature(32));
    EXPECT_FALSE(q->IsReflectionEnabled());
    EXPECT_TRUE(q->IsRefractionEnabled());
    // Refraction is worked out on each call instead of being stored: setting bit 31 suspends it
    // and clearing the bit brings it back, with no other switch touched.
    q->SetFeature(31, true);
    EXPECT_FALSE(q->IsRefractionEnabled()) << "a debug view is on";
    q->SetFeature(31, false);
    EXPECT_TRUE(q->IsRefractionEnabled());
    // Scalars.
    q->SetViewDistance(1.7f);
    // The view distance is clamped to 0 to 1, so 1.7 becomes exactly 1 and -0.3 becomes exactly 0.
    // The bounds are stored as they are, which is why plain equality is enough.
    EXPECT_EQ(q->GetViewDistance(), 1.0f);
    q->SetViewDistance(-0.3f);
    EXPECT_EQ(q->GetViewDistance(), 0.0f);
    // Under a preset the two IfCustom setters drop their value without an error: 0.1 is passed to
    // both, and Normal's 0.85 and 0.8 remain.
    q->SetLevel(1);
    q->SetTerrainQualityIfCustom(0.1f);
    q->SetFloraDensityIfCustom(0.1f);
    EXPECT_FLOAT_EQ(q->GetTerrainQuality(), 0.85f);
    EXPECT_FLOAT_EQ(q->GetFloraDensity(), 0.8f);
}

// Stands in for a file source and counts Forget calls. The asset manager makes that call when it
// drops an asset, so the count shows from outside whether the cache was flushed. The override does
// not pass the call on to its base.
class ForgetCounter : public asstest::BytesResolver {
public:
    using BytesResolver::BytesResolver;
    void Forget(const assId&) override { ++forgets; }
    int forgets = 0;
};

// Expensive work, a device reset and an asset flush, is collected while a bracket is open and done
// once when the outermost one closes. The switches themselves take effect at once.
TEST(VisualQualityFeatures, NestedBracketsPayOnceAtTheOuterEnd)
{
    Machine m;
    asstest::Journal journal;
    assManager assets;
    // The raw pointer is kept so the test can read the counter. It stays usable until
    // DeleteResolvers on the last line, so nothing may look at the count after that.
    auto* resolver = new ForgetCounter(&journal);
    resolver->files["stone.tga"] = "stone";
    assets.AddResolver(resolver);
    // Loading one asset and releasing it leaves something in the cache for the flush to drop.
    // Without it Forget would have nothing to be called for, and the count would stay 0 whether or
    // not a flush took place.
    ASSERT_NE(assets.BindBlock(assId("stone.tga"), nullptr, nullptr, 0), nullptr);
    assets.Release(assId("stone.tga")); // unreferenced: the flush takes it
    {
        // The inner scope destroys the record before the resolvers are deleted, so no flush caused
        // by the record can reach a deleted resolver.
        auto q = m.Quality();
        q->SetLevel(6);
        effTextureFactory* textures = effTextureFactory::GetInstance();
        ASSERT_NE(textures, nullptr);
        // Taken after the switch to Custom, so a reset caused by SetLevel is not counted against
        // the bracket.
        const uint64_t resets = m.Resets();
        q->BeginChanges();
        q->BeginChanges();
        q->SetFeature(7, true);
        q->SetFeature(12, true);
        q->SetFeature(13, true);
        // The texture factory already has the new setting although both brackets are still open;
        // what is postponed is the reset and the flush, not the switch.
        EXPECT_TRUE(textures->GetUseLowTextures());
        // EndChanges returns the depth that is left. The inner end gives 1 and does no work; the
        // next gives 0 and pays for the three switches together with one reset and one flush.
        EXPECT_EQ(q->EndChanges(), 1);
        EXPECT_EQ(m.Resets(), resets);
        EXPECT_EQ(resolver->forgets, 0);
        EXPECT_EQ(q->EndChanges(), 0);
        EXPECT_EQ(m.Resets(), resets + 1);
        EXPECT_EQ(resolver->forgets, 1);
        // An unmatched end is reported and leaves the depth alone.
        EXPECT_EQ(q->EndChanges(), 0);
        EXPECT_EQ(m.Resets(), resets + 1);
        // With no bracket open a single switch reaches the texture factory at once, and clearing
        // bit 7 undoes the low-texture setting made above.
        q->SetFeature(7, false);
        EXPECT_FALSE(textures->GetUseLowTextures());
    }
    assets.DeleteResolvers();
}

TEST(VisualQualityNames, ParseAndName)
{
    Machine m;
    auto q = m.Quality();
    // Short forms and full names are accepted in any mixture of case shown here, but the whole
    // word has to match: "low" is 0, while "lowest" and "very high" with its space are refused.
    struct {
        const char* text;
        bool ok;
        int level;
    } parses[] = {{"VH", true, 3},      {"low", true, 0},  {"Med", true, 1},  {"hi", true, 2},
                  {"MAXIMUM", true, 5}, {"u", true, 4},    {"c", true, 6},    {"lowest", false, 6},
                  {"", false, 6},       {"very high", false, 6}};
    for (const auto& p : parses) {
        // Since -9 is no level, finding 6 afterwards shows that a failed parse writes Custom
        // instead of leaving the output alone. A caller must therefore test the return value: "c"
        // also gives 6, but with true.
        int32_t level = -9;
        EXPECT_EQ(q->ParseLevel(p.text, level), p.ok) << p.text;
        EXPECT_EQ(level, p.level) << p.text;
    }
    int32_t level = 0;
    EXPECT_FALSE(q->ParseLevel(nullptr, level));
    EXPECT_STREQ(VisualQuality::GetLevelName(4), "Ultra");
    EXPECT_STREQ(VisualQuality::GetLevelName(6), "Custom");
    // Numbers outside 0 to 6 are named "Lowest" on either side of the range. That name is no way
    // back to a level, because ParseLevel refuses the word.
    EXPECT_STREQ(VisualQuality::GetLevelName(7), "Lowest");
    EXPECT_STREQ(VisualQuality::GetLevelName(-1), "Lowest");
}

TEST(VisualQualityStartup, ModeSwitchesAndTheTextureMemoryRule)
{
    std::vector<std::string> boxes;
    // The lambda captures nothing, so it can be passed as a plain handler; the vector reaches it
    // through the user pointer. Answering IDOK at once lets start-up go on without a real box.
    auto handler = [](const MessageBoxRequest& box, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(box.text);
        return IDOK;
    };
    // The handler is shared by the whole process, so the previous one is kept and put back at the
    // end. Otherwise later boxes would write to a vector that no longer exists.
    MessageBoxHandler previous = SetMessageBoxHandler(handler, &boxes);
    {
        Machine m; // 2 GB, unknown video memory
        auto q = m.Quality();
        Morvane::Config user;
        // The short form is accepted on input and the configuration is rewritten with the full
        // name, so "vh" comes back as "VeryHigh" below.
        user.SetItem("Graphics", "Mode", "vh");
        user.SetItem("Graphics", "Flora", "false");
        user.SetItem("Graphics", "DynamicShadows", "false");
        user.SetItem("Graphics", "StaticShadows", "false");
        user.SetItem("Graphics", "64BitLighting", "true");
        Morvane::ApplyGraphicsConfiguration(*q, user, nullptr);
        EXPECT_EQ(q->GetLevel(), 3);
        EXPECT_EQ(user.GetItemAsString("Graphics", "Mode", ""), "VeryHigh");
        // A configuration value of false becomes a set bit, since these bits disable things. Bit 0
        // gets through although a preset is active, unlike bit 15 two lines on.
        EXPECT_TRUE(q->GetFeature(0));
        // This would hold without the DynamicShadows entry as well, because VeryHigh sets bit 14
        // itself. The check on bit 15 is the one that shows a custom-only entry being ignored.
        EXPECT_TRUE(q->GetFeature(14));
        EXPECT_FALSE(q->GetFeature(15)) << "a custom-only switch under a preset stays as the preset has it";
        EXPECT_FALSE(q->GetFeature(13)) << "64-bit lighting is custom-only too";
        // With 2 GB of system memory the texture rule does not apply: bit 7 stays clear and no box
        // appears. The cases below repeat the run with 600 MB.
        EXPECT_FALSE(q->GetFeature(7));
        EXPECT_TRUE(boxes.empty());
    }
    // An unknown mode falls back to Normal and is written back as such, so the bad word does not
    // survive in the configuration. The key column tries two spellings of the same 64-bit entry.
    struct Case {
        const char* mode;
        const char* key;
        int level;
        const char* written;
    } cases[] = {{"bogus", "64bitLighting", 1, "Normal"},
                 {"c", "64bitLighting", 6, "Custom"},
                 {"Custom", "64BitLighting", 6, "Custom"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Machine m({}, 0, 600ull << 20);
        auto q = m.Quality();
        Morvane::Config user;
        user.SetItem("Graphics", "Mode", c.mode);
        user.SetItem("Graphics", c.key, "true");
        user.SetItem("Graphics", "DynamicShadows", "false");
        // The vector is shared by the cases, so it is emptied before the call under test; the
        // count of one below then belongs to this case alone.
        boxes.clear();
        Morvane::ApplyGraphicsConfiguration(*q, user, nullptr);
        EXPECT_EQ(q->GetLevel(), c.level);
        EXPECT_EQ(user.GetItemAsString("Graphics", "Mode", ""), c.written);
        // A preset writes its own texture switch after the rule; the stored
        // "Low" is what the options apply later.
        EXPECT_EQ(q->GetFeature(7), c.level == 6);
        EXPECT_EQ(user.GetItemAsString("Graphics", "TextureQuality", ""), "Low");
        // ASSERT, because the next line indexes the first box and must not run on an empty vector.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("256MB of video RAM"), std::string::npos);
        // Both checks need Custom. At Normal the 64-bit entry is ignored, as it was under VeryHigh
        // above, so there would be no sign of whether its key had been found.
        if (c.level == 6) {
            EXPECT_TRUE(q->GetFeature(13)) << "found under either spelling";
            EXPECT_TRUE(q->GetFeature(14));
        }
    }
    SetMessageBoxHandler(previous, nullptr);
}

// ---- detection -------------------------------------------------------------------------

TEST(VisualQualityDetection, ProfilesGiveTheMinimumSpecificationAndSupport)
{
    // Every row starts from a profile with everything available and takes something away. Missing
    // the minimum and lacking deferred lighting are separate results: pixel shader 2.0 meets the
    // minimum without deferred lighting, while a card limited to power-of-two textures fails it
    // with deferred lighting intact. Wide targets also depend on deferred lighting, so three
    // simultaneous targets give false there although the formats themselves are present.
    struct Case {
        const char* name;
        void (*set)(mvd3d9::AdapterFeatures&);
        const char* failure; // null: meets the minimum
        bool deferred, wide, nonPow2, software;
    } cases[] = {
        {"everything", [](mvd3d9::AdapterFeatures&) {}, nullptr, true, true, true, false},
        {"power-of-two only", [](mvd3d9::AdapterFeatures& f) { f.pow2TexturesOnly = true; },
         "MIN SPEC FAILURE: Video card does not support non power of two textures", true, true, false, false},
        {"conditional non-power-of-two",
         [](mvd3d9::AdapterFeatures& f) { f.pow2TexturesOnly = f.nonPow2Conditional = true; }, nullptr, true, true,
         true, false},
        {"vertex shader 1.1", [](mvd3d9::AdapterFeatures& f) { f.vertexShaders = mvd3d9::ShaderProfile::v1_1; },
         "MIN SPEC FAILURE: Video card does not support vertex shader 2.0", true, true, true, false},
        {"pixel shader 2.0", [](mvd3d9::AdapterFeatures& f) { f.pixelShaders = mvd3d9::ShaderProfile::v2_0; },
         nullptr, false, false, true, false},
        {"pixel shader 1.4", [](mvd3d9::AdapterFeatures& f) { f.pixelShaders = mvd3d9::ShaderProfile::v1_1; },
         "MIN SPEC FAILURE: Video card does not support pixel shader 2.0", false, false, true, false},
        {"three targets", [](mvd3d9::AdapterFeatures& f) { f.simultaneousRenderTargets = 3; }, nullptr, false, false,
         true, false},
        {"no blending with several targets", [](mvd3d9::AdapterFeatures& f) { f.mrtPostPixelShaderBlending = false; },
         nullptr, false, false, true, false},
        {"only the half-float 64-bit target",
         [](mvd3d9::AdapterFeatures& f) { f.blendA16B16G16R16 = false; }, nullptr, true, true, true, false},
        {"no 64-bit targets",
         [](mvd3d9::AdapterFeatures& f) { f.blendA16B16G16R16 = f.blendA16B16G16R16F = false; }, nullptr, true,
         false, true, false},
        {"software vertex processing", [](mvd3d9::AdapterFeatures& f) { f.hardwareVertexProcessing = false; },
         "MIN SPEC FAILURE: Video card does not support vertex shader 2.0", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh profile for each row keeps one row's restriction from leaking into the next.
        mvd3d9::AdapterFeatures f;
        c.set(f);
        Machine m(f);
        auto q = m.Quality();
        EXPECT_TRUE(q->AreSpecsValidated());
        EXPECT_EQ(q->MeetsMinimumSpecification(), c.failure == nullptr);
        if (c.failure) {
            // The verdict alone would not tell which requirement failed, so the log must name it.
            // Software vertex processing is reported with the vertex shader 2.0 message, even
            // though that row leaves the shader version as it was.
            EXPECT_TRUE(m.Logged(Morvane::LEVEL_ERROR, c.failure));
        }
        EXPECT_EQ(q->IsDeferredLightingSupported(), c.deferred);
        EXPECT_EQ(q->Is64bitRenderTargetsSupported(), c.wide);
        EXPECT_EQ(q->IsNonPow2TextureSupported(), c.nonPow2);
        EXPECT_EQ(q->IsSoftwareVertexProcessing(), c.software);
        // Compared with c.software rather than just expected, so the warning must also be absent
        // on the profiles that process vertices in hardware.
        EXPECT_EQ(m.Logged(Morvane::LEVEL_WARNING, "Video card is using software vertex processing; use Low Quality "
                                                   "rendering for best performance."),
                  c.software);
        EXPECT_TRUE(q->IsOcclusionQuerySupported());
    }
}

TEST(VisualQualityDetection, MemoryFiguresAndTheirThresholds)
{
    // Video memory is reported in coarse steps, not as bytes divided by 2^20: 262000000 bytes are
    // about 250 MB and read as 256, and 67000000 are about 64 MB and read as 128. System memory is
    // exact: 450ull << 20 reads as 450.
    struct Case {
        uint64_t video;
        uint64_t system;
        uint32_t videoMB, systemMB;
        bool meets;
    } cases[] = {
        {262000000, 2048ull << 20, 256, 2048, true}, {134000000, 2048ull << 20, 128, 2048, true},
        {67000000, 2048ull << 20, 128, 2048, true},  {0, 450ull << 20, 0, 450, true},
        {0, 449ull << 20, 0, 449, false},            {20000000, 1024ull << 20, 0, 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.video);
        SCOPED_TRACE(c.system);
        Machine m({}, c.video, c.system);
        auto q = m.Quality();
        EXPECT_EQ(q->GetVideoMemoryMB(), c.videoMB);
        EXPECT_EQ(q->GetSystemMemoryMB(), c.systemMB);
        EXPECT_EQ(q->MeetsMinimumSpecification(), c.meets);
        // The limit in force is 450 MB, below the 512 named in the message: 450 passes and 449
        // fails. Code that searches the log has to use the text as it stands.
        EXPECT_EQ(m.Logged(Morvane::LEVEL_ERROR, "MIN SPEC FAILURE: System memory less than 512MB"), c.systemMB < 450);
        // A reading of 0 MB has two meanings, so the byte count decides. Zero bytes means unknown
        // and passes; 20000000 bytes also reads as 0 MB but is a known shortage and fails.
        EXPECT_EQ(m.Logged(Morvane::LEVEL_ERROR, "MIN SPEC FAILURE: Video card does not have 128MB of video memory"),
                  c.video != 0 && c.videoMB < 128);
    }
}

TEST(VisualQualityDetection, ValidationRunsOnce)
{
    Machine m({}, 0, 449ull << 20);
    auto q = m.Quality();
    ASSERT_FALSE(q->MeetsMinimumSpecification());
    // More memory is reported and detection runs again, yet both the verdict and the 449 MB figure
    // stay. The first validation is kept for the life of the record, so a changed machine needs a
    // new one.
    mvcompat::SetPhysicalMemoryBytes(2048ull << 20);
    q->DetectCapabilities();
    EXPECT_FALSE(q->MeetsMinimumSpecification());
    EXPECT_EQ(q->GetSystemMemoryMB(), 449u);
}

TEST(VisualQualityDetection, GraphicsCardClasses)
{
    mvd3d9::AdapterFeatures noDeferred;
    noDeferred.blendA8R8G8B8 = false;
    // The class, 0 to 5, comes from the description text together with detected abilities. The
    // same text with 768000000 bytes gives 5 and with 262000000 gives 4, and one text falls from 5
    // to 0 without deferred lighting. Names that match nothing known give 0.
    struct Case {
        const char* text;
        bool deferred;
        uint64_t video;
        int cls;
    } cases[] = {
        {"NVIDIA GeForce 7600 GS", true, 0, 2},
        {"NVIDIA GeForce FX 5200", true, 0, 0},
        {"ATI Radeon X1300", true, 0, 0},
        {"ATI Radeon X850 XT", false, 0, 1},
        {"ATI Radeon 9800 PRO", true, 0, 1},
        {"NVIDIA GeForce 8800 GTX", true, 768000000, 5},
        {"NVIDIA GeForce 8800 GTX", true, 262000000, 4},
        {"NVidia GeForce 6800", true, 0, 1},
        {"NVIDIA Quadro", true, 0, 0},
        {"ATI Radeon X1650", true, 0, 1},
        {"ATI Radeon X1800", true, 0, 3},
        {"ATI Radeon X1950", true, 0, 5},
        {"ATI Radeon HD", true, 0, 5},
        {"ATI Radeon HD", false, 0, 0},
        {"ATI Mobility", true, 0, 0},
        {"Software Reference Device", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Machine m(c.deferred ? mvd3d9::AdapterFeatures{} : noDeferred, c.video);
        auto q = m.Quality();
        // Checks that the profile really produced the row's condition; otherwise a wrong class
        // could be blamed on the text matching.
        ASSERT_EQ(q->IsDeferredLightingSupported(), c.deferred);
        EXPECT_EQ(q->ClassifyGraphicsCard(c.text), c.cls);
    }
}

TEST(VisualQualityDetection, RecommendedLevelAndResolution)
{
    // The desktop's shape picks the resolution, not the order or size of the modes. The 1680 by
    // 1050 desktop gets 1280 by 720 although a larger mode is listed, and the 1280 by 1024 one
    // gets 1024 by 768 although 1280 by 720 comes first. With no mode large enough the answer is
    // 1024 by 768 even though the list does not contain it.
    struct Case {
        const char* name;
        std::vector<D3DDISPLAYMODE> modes;
        D3DDISPLAYMODE desktop;
        uint64_t system;
        int level;
        uint32_t width, height;
    } cases[] = {
        {"wide desktop",
         {{800, 600, 60, D3DFMT_X8R8G8B8}, {1280, 720, 60, D3DFMT_X8R8G8B8}, {1680, 1050, 60, D3DFMT_X8R8G8B8}},
         {1680, 1050, 60, D3DFMT_X8R8G8B8},
         2048ull << 20,
         2,
         1280,
         720},
        {"square desktop",
         {{1280, 720, 60, D3DFMT_X8R8G8B8}, {1024, 768, 60, D3DFMT_X8R8G8B8}},
         {1280, 1024, 60, D3DFMT_X8R8G8B8},
         2048ull << 20,
         2,
         1024,
         768},
        {"nothing large enough, little memory",
         {{800, 600, 60, D3DFMT_X8R8G8B8}},
         {800, 600, 60, D3DFMT_X8R8G8B8},
         640ull << 20,
         0,
         1024,
         768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mvd3d9::AdapterFeatures f;
        // This text is class 2 in the test above, which matches the recommended level 2. With 640
        // MB of system memory the same card is advised 0.
        f.description = "NVIDIA GeForce 7600 GS";
        Machine m(f, 0, c.system, c.modes, c.desktop);
        auto q = m.Quality();
        // None of the starting values is a possible answer, so each of the three outputs must
        // really be written.
        int32_t level = -1;
        uint32_t w = 0, h = 0;
        q->GetRecommendedSettings(level, w, h);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    // Without an adapter: the fixed resolution.
    Machine m;
    auto q = m.Quality();
    // A record can lose its adapter after detection. The call must still fill in a resolution,
    // because the caller has no other source for one; the level is not checked here.
    q->SetCurrentAdapter(nullptr);
    int32_t level = -1;
    uint32_t w = 0, h = 0;
    q->GetRecommendedSettings(level, w, h);
    EXPECT_EQ(w, 1024u);
    EXPECT_EQ(h, 768u);
}

TEST(VisualQualityDetection, AccumulationFormats)
{
    // Lists the order of preference. A2R10G10B10 wins wherever it can blend; then, with the 64-bit
    // switch on, half float comes before 16-bit integer, and A8R8G8B8 is last. With the switch off
    // both 64-bit formats are passed over, so the final row ends at A8R8G8B8 although they are
    // available. Each multiplier and its reciprocal multiply to 1, for example 50 and 0.02.
    struct Case {
        bool wide;
        bool a2r10, f16, i16, a8;
        int format;
        float multiplier, reciprocal;
    } cases[] = {
        {true, true, true, true, true, VisualQuality::kA2R10G10B10, 5.0f, 0.2f},
        {true, false, true, true, true, VisualQuality::kA16B16G16R16F, 1.0f, 1.0f},
        {true, false, false, true, true, VisualQuality::kA16B16G16R16, 50.0f, 0.02f},
        {true, false, false, false, true, VisualQuality::kA8R8G8B8, 5.0f, 0.2f},
        {false, true, true, true, true, VisualQuality::kA2R10G10B10, 5.0f, 0.2f},
        {false, false, true, true, true, VisualQuality::kA8R8G8B8, 5.0f, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wide << c.a2r10 << c.f16 << c.i16);
        mvd3d9::AdapterFeatures f;
        f.blendA2R10G10B10 = c.a2r10;
        f.blendA16B16G16R16F = c.f16;
        f.blendA16B16G16R16 = c.i16;
        f.blendA8R8G8B8 = c.a8;
        Machine m(f);
        auto q = m.Quality();
        // Bit 13 is custom-only, so under a preset the next line would be ignored and the wide
        // rows would test the narrow order.
        q->SetLevel(6);
        q->SetFeature(13, c.wide);
        EXPECT_EQ(q->GetBestAccumulationRenderTargetFormat(), c.format);
        float mul = 0, rec = 0;
        q->GetLightMultipliers(mul, rec);
        EXPECT_FLOAT_EQ(mul, c.multiplier);
        EXPECT_FLOAT_EQ(rec, c.reciprocal);
    }
    // Without deferred lighting: the requirement is reported and no format answers.
    mvd3d9::AdapterFeatures none;
    none.blendA8R8G8B8 = none.blendA2R10G10B10 = none.blendA16B16G16R16 = none.blendA16B16G16R16F = false;
    Machine m(none);
    auto q = m.Quality();
    EXPECT_EQ(q->GetBestAccumulationRenderTargetFormat(), VisualQuality::kFormatNone);
    EXPECT_EQ(q->GetSupported4Channel64bitRenderTargetFormat(), VisualQuality::kFormatNone);
    // A second machine lacks just the 16-bit integer format. Half float then answers for the
    // 64-bit target, and kFormatNone is left for cards with neither.
    Machine half([] {
        mvd3d9::AdapterFeatures f;
        f.blendA16B16G16R16 = false;
        return f;
    }());
    EXPECT_EQ(half.Quality()->GetSupported4Channel64bitRenderTargetFormat(), VisualQuality::kA16B16G16R16F);
}

TEST(VisualQualityScaling, FrameRateMovesBothScalesOutsideTheBand)
{
    VisualQuality q; // no device: nothing detected
    // Bit 8 is on from construction and holds both scales at 1, as the end of this test shows. It
    // has to be cleared before the frame rate can move anything.
    q.SetFeature(8, false);
    // Rates of 19 and 21 leave the scales alone; outside that band they move by a fixed 0.005 per
    // call, however far off the rate is. The limit is tested before the step, not after: 0.003
    // still steps down to -0.002, and only then does it stop. Users of the scale must accept
    // values slightly outside 0 to 1.
    struct Case {
        float start, fps, after;
    } cases[] = {
        {0.5f, 19.0f, 0.5f},    {0.5f, 21.0f, 0.5f},   {0.5f, 18.4f, 0.495f}, {0.5f, 21.6f, 0.505f},
        {0.003f, 10.0f, -0.002f}, {-0.002f, 10.0f, -0.002f}, {0.998f, 60.0f, 1.003f}, {1.003f, 60.0f, 1.003f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " at " << c.fps);
        q.SetViewDistanceScale(c.start);
        q.SetFadeDistanceScale(c.start);
        q.UpdateRealTimeScaling(c.fps);
        EXPECT_NEAR(q.GetViewDistanceScale(), c.after, 1e-6);
        EXPECT_NEAR(q.GetFadeDistanceScale(), c.after, 1e-6);
    }
    // Setting the bit again puts both scales at 1 in a single update, with no gradual climb from
    // 0.2.
    q.SetFeature(8, true);
    q.SetViewDistanceScale(0.2f);
    q.UpdateRealTimeScaling(60.0f);
    EXPECT_EQ(q.GetViewDistanceScale(), 1.0f);
    EXPECT_EQ(q.GetFadeDistanceScale(), 1.0f);
}

TEST(VisualQualityScaling, AnimationUpdateIntervals)
{
    const float relevance[] = {0.5f, 1, 2, 4, 5, 8, 10, 12};
    // The values fall from a to e, so a later letter means more frequent updates. The shorthand
    // keeps the table narrow enough to compare levels column by column.
    const float a = 0.2f, b = 0.1f, c = 0.066666f, d = 0.05f, e = 0.01666f;
    // One row per throttle level, one column per relevance. Higher relevance never lengthens the
    // interval: at level 0 it goes from 0.2 at relevance 0.5 to 0.01666 at 12, and level 4 reaches
    // 0.01666 already at 2. Levels 1 and 2 share the same figures.
    const float rows[5][8] = {
        {a, b, b, c, c, d, d, e}, {b, b, c, c, d, d, e, e}, {b, b, c, c, d, d, e, e},
        {c, c, d, e, e, e, e, e}, {b, c, e, e, e, e, e, e},
    };
    Machine m;
    auto q = m.Quality();
    for (int level = 0; level <= 4; ++level) {
        q->SetLevel(level);
        ASSERT_EQ(q->GetThrottleLevel(), level);
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(q->GetAnimationUpdateInterval(relevance[i]), rows[level][i])
                << "level " << level << " relevance " << relevance[i];
    }
}

// ---- terrain visualiser settings ---------------------------------------------------------

class RecordingVisualizer : public Morvane::TerrainVisualizer {
public:
    // The tag is what tells a molder from other visualisers. The test below builds one object with
    // kMolderTag and one with 0, and hands neither to the quality record: constructing them is
    // enough for SetLevel to reach them.
    explicit RecordingVisualizer(uint32_t tag) : m_tag(tag) {}
    uint32_t GetTypeTag() const override { return m_tag; }
    void OnSettingsChanged() override { ++changes; }
    // Keeps each hand-over in order, so a test can count them as well as read the latest.
    void SetMolderSettings(const Morvane::TerrainMolderSettings& s) override { molder.push_back(s); }
    int changes = 0;
    std::vector<Morvane::TerrainMolderSettings> molder;

private:
    uint32_t m_tag;
};

TEST(VisualQualityTerrain, LowShortensTheTerrainAndCoarsensTheMolder)
{
    // Distances and molder settings are global, so they are given known values first and put back
    // further down. Without that the result would depend on which tests ran before.
    Morvane::TerrainVisualizer::SetGlobalDistances(350.0f, 300.0f);
    Morvane::TerrainVisualizer::SetGlobalMolderSettings({});
    Machine m;
    auto q = m.Quality();
    RecordingVisualizer plain(0), molder(Morvane::TerrainVisualizer::kMolderTag);
    q->SetLevel(1);
    // Normal leaves the distances at 350 and 300, so no change is announced, but the molder
    // settings are handed over regardless. The next level therefore expects the second molder
    // entry and the first distance change.
    EXPECT_EQ(plain.changes, 0) << "unchanged distances are not handed over";
    EXPECT_EQ(molder.molder.size(), 1u);
    q->SetLevel(0);
    EXPECT_EQ(plain.GetFarDistance(), 160.0f);
    EXPECT_EQ(plain.GetFadeStartDistance(), 125.0f);
    EXPECT_EQ(plain.changes, 1);
    ASSERT_EQ(molder.molder.size(), 2u);
    const Morvane::TerrainMolderSettings& s = molder.molder.back();
    EXPECT_EQ(s.stepCount, 3);
    // The same figures as preset 1 in the table below: three steps at 1, 3, 5 and 6. The array is
    // copied into a vector so that one comparison covers all four.
    EXPECT_EQ(std::vector<int>(s.stepDistances, s.stepDistances + 4), (std::vector<int>{1, 3, 5, 6}));
    EXPECT_EQ(s.flag, 1);
    Morvane::TerrainVisualizer::SetGlobalDistances(350.0f, 300.0f);
    Morvane::TerrainVisualizer::SetGlobalMolderSettings({});

    // The far distance comes first and the fade start second. A fade start beyond the far distance
    // is pulled back to it, so 100 and 200 give a fade start of 100.
    Morvane::SettingsTerrainVisualizerFunc f;
    f.SetDistances(100.0f, 200.0f);
    EXPECT_EQ(f.GetFadeStartDistance(), 100.0f);
    // A negative far distance asks for the defaults. Both values are then replaced, 350 and 300,
    // and the 50 passed for the fade start is dropped.
    f.SetDistances(-1.0f, 50.0f);
    EXPECT_EQ(f.GetFarDistance(), 350.0f);
    EXPECT_EQ(f.GetFadeStartDistance(), 300.0f);
    // Each row holds the step count followed by the four distances. Fewer steps go with larger
    // distances, from four steps at 0 to 3 down to none at 6 to 20; the distances are filled in
    // even when the count is 0.
    const int presets[5][5] = {{4, 0, 1, 2, 3}, {3, 1, 3, 5, 6}, {2, 2, 4, 6, 12}, {1, 4, 8, 12, 16}, {0, 6, 10, 16, 20}};
    for (int p = 0; p < 5; ++p) {
        // The second argument is passed through as the flag; 7 is used because it matches no step
        // count in the table.
        const auto preset = Morvane::SettingsTerrainVisualizerFunc::MolderPreset(p, 7);
        EXPECT_EQ(preset.stepCount, presets[p][0]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(preset.stepDistances[i], presets[p][i + 1]);
        EXPECT_EQ(preset.flag, 7);
    }
}

} // namespace

namespace {

TEST(VisualQualityStartup, BelowTheMinimumTheUserIsAsked)
{
    // Carries data both ways: the test sets the answer the box will give, and the handler records
    // the texts that were shown.
    struct Answer {
        int answer;
        std::vector<std::string> boxes;
    } state{IDNO, {}};
    // The answer is read when the box opens, so changing state.answer between two calls changes
    // the user's choice without installing the handler again.
    auto handler = [](const MessageBoxRequest& box, void* user) {
        auto* s = static_cast<Answer*>(user);
        s->boxes.push_back(box.text);
        return s->answer;
    };
    MessageBoxHandler previous = SetMessageBoxHandler(handler, &state);
    {
        Machine m({}, 0, 449ull << 20);
        auto q = m.Quality();
        EXPECT_FALSE(Morvane::CheckMinimumHardware(*q, nullptr));
        ASSERT_EQ(state.boxes.size(), 1u);
        EXPECT_NE(state.boxes[0].find("does not meet the minimum hardware specifications"), std::string::npos);
        // Answering no stops the start; answering yes lets it go on although the hardware is still
        // below the minimum. The verdict itself does not change, only the return value.
        state.answer = IDYES;
        EXPECT_TRUE(Morvane::CheckMinimumHardware(*q, nullptr));
    }
    state.boxes.clear();
    {
        Machine m;
        // On a machine that meets the minimum the check passes without asking, so the remembered
        // answer plays no part.
        auto q = m.Quality();
        EXPECT_TRUE(Morvane::CheckMinimumHardware(*q, nullptr));
        EXPECT_TRUE(state.boxes.empty());
    }
    SetMessageBoxHandler(previous, nullptr);
}

} // namespace

// ---- per-view quality ----------------------------------------------------------------------

namespace {

using Morvane::GraphicsUtil;

// The pass a view holds: 'A' antialiasing, 'D' a debug display, '-' none.
char PassOf(const gfxView& view)
{
    // Passes are recognised by address, because GraphicsUtil hands out one shared object for each
    // kind. An event that is neither of them gives '?', which matches no row and so fails the
    // comparison.
    const gfxView::ViewEvent* e = view.GetPostRenderEvent();
    if (!e)
        return '-';
    if (e == GraphicsUtil::GetAntiAliasPass())
        return 'A';
    return e == GraphicsUtil::GetDisplayDebugPass() ? 'D' : '?';
}

int HeldTargets(const gfxView& view)
{
    int n = 0;
    for (int i = 0; i < 4; ++i)
        n += view.GetRenderTarget(i).IsValid() ? 1 : 0;
    return n;
}

TEST(VisualQualityViews, OverdrawAndComplexityBitsChooseTheModeAndTheDisplay)
{
    // Bit 1 removes antialiasing, 29 and 30 select mode 2, and 31 selects mode 3 ahead of both. A
    // debug display takes the place of antialiasing, but bit 30 alone brings no display, so that
    // row keeps 'A'.
    struct Row {
        std::vector<unsigned> bits;
        int mode;
        char pass;
        int display; // of a debug display
    } rows[] = {
        {{}, 0, 'A', 0},      {{1}, 0, '-', 0},        {{29}, 2, 'D', 0},     {{30}, 2, 'A', 0},
        {{1, 30}, 2, '-', 0}, {{31}, 3, 'D', 1},       {{29, 31}, 3, 'D', 1}, {{29, 30}, 2, 'D', 0},
        {{1, 30, 31}, 3, 'D', 1},
    };
    Machine m;
    auto q = m.Quality();
    q->SetFeature(VisualQuality::DisableDeferredLighting, true); // the plain modes alone
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.bits));
        // The record is shared by the rows, so all four bits are written each time, including
        // those that have to go off.
        for (unsigned b : {1u, 29u, 30u, 31u})
            q->SetFeature(b, std::find(r.bits.begin(), r.bits.end(), b) != r.bits.end());
        gfxView view;
        view.SetSize(64, 48);
        view.SetRenderMode(5); // a stale mode is replaced
        q->UpdateViewSettings(&view);
        EXPECT_EQ(view.GetRenderMode(), r.mode);
        EXPECT_EQ(PassOf(view), r.pass);
        // The display mode lives on the shared pass object and keeps its last value, so it says
        // something about this view only when the view holds that pass.
        if (r.pass == 'D') {
            EXPECT_EQ(GraphicsUtil::GetDisplayDebugPass()->m_displayMode, r.display);
        }
        EXPECT_FALSE(q->IsDeferredLightingActive());
    }
    // The technique detail follows the shader level, never below 1.
    gfxView view;
    q->SetShaderLOD(0);
    q->UpdateViewSettings(&view);
    EXPECT_EQ(view.GetLODDistance(), 1.0f);
    q->SetShaderLOD(100);
    q->UpdateViewSettings(&view);
    EXPECT_EQ(view.GetLODDistance(), 100.0f);
}

TEST(VisualQualityViews, DeferredLightingOnlyWhereEverythingAllowsIt)
{
    // The first row meets all the conditions and the others break one each. Shader level 90 is the
    // constructed value and 9 is what Low uses, so Low gets no deferred lighting even on a card
    // that supports it.
    struct Row {
        const char* name;
        bool supported;
        bool bit12;
        int shaderLOD;
        int width, height;
        bool buffered;
        unsigned debugBit; // 29 or 31, 0 none
        int mode;
    } rows[] = {
        {"everything allows it", true, false, 90, 64, 48, false, 0, 5},
        {"not supported", false, false, 90, 64, 48, false, 0, 0},
        {"switched off", true, true, 90, 64, 48, false, 0, 0},
        {"shader level 9", true, false, 9, 64, 48, false, 0, 0},
        {"no size", true, false, 90, 0, 0, false, 0, 0},
        {"buffered view", true, false, 90, 64, 48, true, 0, 0},
        {"overdraw", true, false, 90, 64, 48, false, 29, 2},
        {"complexity", true, false, 90, 64, 48, false, 31, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        mvd3d9::AdapterFeatures f;
        f.blendA8R8G8B8 = r.supported;
        Machine m(f);
        auto q = m.Quality();
        ASSERT_EQ(q->IsDeferredLightingSupported(), r.supported);
        std::unique_ptr<gfxView> view = r.buffered ? std::make_unique<gfxBufferedView>(false)
                                                   : std::make_unique<gfxView>();
        // The first update runs with nothing in the way, so a G-buffer exists unless the card or
        // the kind of view rules it out. Without it the second update would have nothing to give
        // up, and the target count of 0 would prove little.
        view->SetSize(64, 48);
        q->UpdateViewSettings(view.get());
        const bool primed = r.supported && !r.buffered;
        // Slot 1 is tested rather than 0 because a buffered view has its own output among the
        // targets, which the count of 1 below allows for.
        ASSERT_EQ(view->GetRenderTarget(1).IsValid(), primed);
        // Now the row's condition: a G-buffer made in the last frame goes when it holds.
        q->SetFeature(VisualQuality::DisableDeferredLighting, r.bit12);
        q->SetShaderLOD(r.shaderLOD);
        view->SetSize(r.width, r.height);
        // Here 0 means no debug bit, but it is also a valid feature number; without the test the
        // plain rows would switch feature 0 on.
        if (r.debugBit)
            q->SetFeature(r.debugBit, true);
        q->UpdateViewSettings(view.get());
        EXPECT_EQ(view->GetRenderMode(), r.mode);
        EXPECT_EQ(q->IsDeferredLightingActive(), r.mode == 5);
        EXPECT_EQ(q->AreDeferredLightingOptionsChangeable(), r.mode == 5); // at Custom
        EXPECT_EQ(HeldTargets(*view), r.mode == 5 ? 4 : r.buffered ? 1 : 0); // a buffered view keeps its output
        // The split key follows the first update, not the second: once deferred lighting has been
        // used it stays at 1.75, even in the rows where the second update leaves mode 5.
        EXPECT_EQ(view->GetDisplayList().GetSplitKey(), primed ? 1.75f : 2.0f);
        view.reset();
    }
}

TEST(VisualQualityViews, TheFirstBufferViewInItsOrderIsDisplayed)
{
    // Each expected display is the winning bit less 17. With all nine bits on the answer is 5, so
    // bit 22 comes before 20 and 21; after that the lower number wins, as with 21 and 23, which
    // give 4.
    struct Row {
        std::vector<unsigned> bits;
        int display;
    } rows[] = {
        {{20, 21, 22, 23, 24, 25, 26, 27, 28}, 5}, {{20, 21}, 3}, {{21, 23}, 4}, {{23, 24, 25}, 6},
        {{25, 26}, 8},  {{26, 27}, 9}, {{27, 28}, 10}, {{28}, 11},
    };
    Machine m;
    auto q = m.Quality();
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.bits));
        for (unsigned b = 20; b <= 28; ++b)
            q->SetFeature(b, std::find(r.bits.begin(), r.bits.end(), b) != r.bits.end());
        gfxView view;
        view.SetSize(32, 32);
        q->UpdateViewSettings(&view);
        // Buffer views need deferred lighting to be running, since they show its targets. A
        // failure here means the setup is wrong, not the order of the displays.
        ASSERT_EQ(view.GetRenderMode(), 5);
        ASSERT_EQ(PassOf(view), 'D'); // in place of the antialiasing
        EXPECT_EQ(GraphicsUtil::GetDisplayDebugPass()->m_displayMode, r.display);
    }
}

TEST(VisualQualityViews, GBufferFormatsFollowThe64BitSwitchAndTheCard)
{
    // Slot 1 has a format of its own: R32F normally and G32R32F with wide targets, whichever
    // 64-bit format the other slots use. When no 64-bit format is available the switch is
    // overruled, and the last row matches the first.
    struct Row {
        const char* name;
        bool blend16, blend16F;
        bool wide; // bit 13
        D3DFORMAT formats[4];
    } rows[] = {
        {"32-bit", true, true, false, {D3DFMT_A8R8G8B8, D3DFMT_R32F, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8}},
        {"64-bit", true, true, true,
         {D3DFMT_A16B16G16R16, D3DFMT_G32R32F, D3DFMT_A16B16G16R16, D3DFMT_A16B16G16R16}},
        {"64-bit, half floats only", false, true, true,
         {D3DFMT_A16B16G16R16F, D3DFMT_G32R32F, D3DFMT_A16B16G16R16F, D3DFMT_A16B16G16R16F}},
        {"64-bit asked, none there", false, false, true,
         {D3DFMT_A8R8G8B8, D3DFMT_R32F, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        mvd3d9::AdapterFeatures f;
        f.blendA16B16G16R16 = r.blend16;
        f.blendA16B16G16R16F = r.blend16F;
        Machine m(f);
        auto q = m.Quality();
        q->SetFeature(VisualQuality::Enable64bitLighting, r.wide);
        gfxView view;
        view.SetSize(40, 24);
        // A slot 0 that is also the output target is rebuilt.
        effTexture output;
        // The texture already has the size and format wanted for slot 0, so its second use as the
        // output target is the one thing left that can cause a rebuild.
        ASSERT_EQ(output.Create(40, 24, r.formats[0], 1,
                                effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                                D3DPOOL_DEFAULT),
                  0);
        view.SetRenderTarget(output, 0);
        view.SetRenderTarget(output, gfxView::kDepthTargetIndex);
        // Messages from the setup are dropped, so the empty log expected below speaks for the
        // update alone.
        m.log.clear();
        q->UpdateViewSettings(&view);
        ASSERT_EQ(view.GetRenderMode(), 5);
        EXPECT_NE(view.GetRenderTarget(0).Get(), output.Get());
        effTextureImpl* held[4];
        for (int i = 0; i < 4; ++i) {
            // Raw addresses are enough because the view goes on holding the textures. The second
            // update must return the same four; new addresses would mean a G-buffer rebuilt every
            // frame.
            held[i] = view.GetRenderTarget(i).Get();
            ASSERT_NE(held[i], nullptr);
            EXPECT_EQ(held[i]->GetFormat(), r.formats[i]) << i;
            EXPECT_EQ(held[i]->GetWidth(), 40);
            EXPECT_EQ(held[i]->GetHeight(), 24);
            EXPECT_EQ(held[i]->GetLevelCount(), 1);
        }
        // The message is evaluated just when the expectation fails, so front() is not called on an
        // empty log.
        EXPECT_TRUE(m.log.empty()) << m.log.front().second;
        // The next frame keeps them.
        q->UpdateViewSettings(&view);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(view.GetRenderTarget(i).Get(), held[i]);
        view.ReleaseRenderTargets(-1);
    }
}

TEST(VisualQualityViews, AFailedGBufferTurnsDeferredLightingOffAtCustomOnly)
{
    // The two levels differ in who may write bit 12. At Custom the failure switches it on and
    // deferred lighting stays off; a preset refuses the write, so nothing is remembered.
    for (int level : {int(VisualQuality::Custom), int(VisualQuality::High)}) {
        SCOPED_TRACE(level);
        Machine m;
        auto q = m.Quality();
        q->SetLevel(level);
        ASSERT_FALSE(q->GetFeature(VisualQuality::DisableDeferredLighting));
        gfxView view;
        view.SetSize(32, 32);
        // Counted after SetLevel, so the preset's own reset is left out and the difference below
        // comes from the failure.
        const uint64_t resets = m.Resets();
        mvd3d9::InjectFailure(m.d3d, mvd3d9::Failure::CreateDefaultPoolTexture, 8);
        q->UpdateViewSettings(&view);
        mvd3d9::ClearFailures(m.d3d);
        EXPECT_EQ(view.GetRenderMode(), 0);
        // No target may remain after a failed creation, so a partly built G-buffer is given up as
        // a whole.
        EXPECT_EQ(HeldTargets(view), 0);
        EXPECT_FALSE(q->IsDeferredLightingActive());
        const bool custom = level == VisualQuality::Custom;
        EXPECT_EQ(q->GetFeature(VisualQuality::DisableDeferredLighting), custom);
        EXPECT_EQ(m.Resets(), resets + (custom ? 1 : 0));
        // Elsewhere the next frame tries again.
        q->UpdateViewSettings(&view);
        // The injected failure is gone by now. High succeeds on this second try and reaches mode
        // 5, while Custom stays at 0 because its switch was turned off.
        EXPECT_EQ(view.GetRenderMode(), custom ? 0 : 5);
        view.ReleaseRenderTargets(-1);
    }
}

TEST(VisualQualityCommands, WordsAfterThePrefix)
{
    constexpr int kSame = -1;
    // The before bits are set on top of the level, and changes lists the sole differences
    // expected. "ab" and a bare "dl_" act as an empty word and clear the buffer view. At level 4
    // the shadow, specular, 64-bit and on/off words do nothing, while antialiasing and the debug
    // displays still respond. "dl_showresult" clears bit 22 but leaves 29 and 31 on.
    struct Row {
        int level;
        std::vector<unsigned> before; // set before the command
        const char* command;
        std::vector<std::pair<unsigned, bool>> changes;
        int levelAfter;
    } rows[] = {
        {6, {21, 29}, "ab", {{21, false}}, kSame},
        {6, {28}, "dl_", {{28, false}}, kSame},
        {6, {21}, "dl_showdepth", {{21, false}, {22, true}}, kSame},
        {6, {}, "dl_SHOWDIFFUSE", {{20, true}}, kSame},
        {6, {}, "dl_showlight", {{28, true}}, kSame},
        {6, {22, 29, 31}, "dl_showresult", {{22, false}}, kSame},
        {6, {23}, "dl_flush", {{23, false}}, kSame},
        {4, {}, "dl_shadowoff", {}, kSame},
        {6, {}, "dl_shadowoff", {{14, true}}, kSame},
        {6, {14}, "dl_shadowon", {{14, false}}, kSame},
        {6, {}, "dl_specoff", {{16, true}}, kSame},
        {4, {}, "dl_specoff", {}, kSame},
        {6, {}, "dl_off", {{12, true}}, kSame},
        {6, {12}, "dl_ON", {{12, false}}, kSame},
        {4, {}, "dl_off", {}, kSame},
        {6, {}, "dl_fsaa", {{1, true}}, kSame},
        {4, {1}, "dl_fsaa", {{1, false}}, kSame},
        {6, {}, "dl_fsaaoff", {{1, true}}, kSame},
        {6, {1}, "dl_fsaaon", {{1, false}}, kSame},
        {6, {}, "dl_64", {{13, true}}, kSame},
        {6, {13}, "dl_32", {{13, false}}, kSame},
        {4, {}, "dl_64", {}, kSame},
        {6, {}, "dl_overdraw", {{29, true}}, kSame},
        {6, {29}, "dl_overdraw", {{29, false}}, kSame},
        {6, {}, "dl_overdrawexpert", {{30, true}}, kSame},
        {4, {}, "dl_complexity", {{31, true}}, kSame},
        {6, {}, "dl_MIP2", {}, kSame},
        {6, {}, "dl_nonsense", {}, kSame},
        {6, {}, "dl_ultra", {}, 4},
        {6, {}, "dl_VH", {}, 3},
        {4, {}, "dl_custom", {}, 6},
    };
    Machine m;
    auto q = m.Quality();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.command);
        // Custom comes first because several of these bits refuse writes under a preset. One
        // record serves all the rows, so leftovers from the last command have to be cleared before
        // the row's level is applied.
        q->SetLevel(VisualQuality::Custom);
        for (unsigned b : {1u, 12u, 13u, 14u, 16u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u, 29u, 30u, 31u})
            q->SetFeature(b, false);
        q->SetLevel(r.level);
        ASSERT_EQ(q->GetLevel(), r.level);
        for (unsigned b : r.before)
            q->SetFeature(b, true);
        // The snapshot includes what the preset itself switched on, so rows need to list the
        // command's effect and nothing else.
        bool before[VisualQuality::FeatureCount];
        for (unsigned b = 0; b < VisualQuality::FeatureCount; ++b)
            before[b] = q->GetFeature(b);
        const uint64_t resets = m.Resets();
        q->ParseDLCommand(r.command);
        // A level word rewrites many bits, which the preset test already covers, so just the new
        // level is checked here.
        if (r.levelAfter != kSame) {
            EXPECT_EQ(q->GetLevel(), r.levelAfter);
            continue;
        }
        EXPECT_EQ(q->GetLevel(), r.level);
        bool device = false;
        for (unsigned b = 0; b < VisualQuality::FeatureCount; ++b) {
            bool want = before[b];
            for (const auto& [bit, on] : r.changes)
                if (bit == b) {
                    want = on;
                    // Among the commands in this table, the ones that change bit 12 or 13 cost a
                    // device reset. Any other change must leave the count as it was, and so must a
                    // command that was ignored.
                    device = device || b == 12 || b == 13;
                }
            EXPECT_EQ(q->GetFeature(b), want) << "bit " << b;
        }
        EXPECT_EQ(m.Resets(), resets + (device ? 1 : 0));
    }
    q->ParseDLCommand(nullptr); // an empty word
}

TEST(VisualQualityCommands, LowerCaseMipWordsLimitTheTextureSize)
{
    Machine m;
    auto q = m.Quality();
    effTextureFactory* textures = effTextureFactory::GetInstance();
    ASSERT_NE(textures, nullptr);
    // The steps build on each other, since the limit stays in the texture factory. The digits 1 to
    // 4 give 2048 halved that many times, so 3 gives 256; another ending lifts the limit to 0.
    // Unlike the other words, these match lower case alone: "dl_Mip3" leaves the 128 set by the
    // step before it.
    const struct {
        const char* command;
        int limit;
    } steps[] = {{"dl_MIP2", 0},  {"dl_mip2", 512}, {"dl_mip1", 1024}, {"dl_mipmap", 0}, {"dl_mip4", 128},
                 {"dl_Mip3", 128}, {"dl_mip3", 256}, {"dl_mip5", 0},    {"dl_mip3", 256}, {"dl_mip", 0}};
    for (const auto& s : steps) {
        q->ParseDLCommand(s.command);
        EXPECT_EQ(textures->GetMaxTextureSize(), s.limit) << s.command;
        EXPECT_EQ(q->GetLevel(), VisualQuality::Custom) << s.command;
    }
}

} // namespace
