// The texture factory: "_low" probes and redirects, device loss and reset,
// the shutdown report, and who owns an instance after its last handle.
#include "support/effects_fixture.h"

#include "compat/win32/debugoutput.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace {

using F = effTextureFlags;

// Fixture for the tests that need a live factory together with the asset resolver and manager of
// its base class.
class TextureFactoryTest : public efftest::AssetFixture {
protected:
    void SetUp() override
    {
        AssetFixture::SetUp();
        // The factory is made only after the base set-up and dropped before the base tear-down, so
        // its whole life falls inside that of the base fixture.
        factory = std::make_unique<effTextureFactory>();
    }
    void TearDown() override
    {
        factory.reset();
        AssetFixture::TearDown();
    }
    std::unique_ptr<effTextureFactory> factory;
};

// The suffix goes before the last dot and the result ends in ".dds". So "a.b.dds" keeps its inner
// dot, a name without an extension gains one, and the integer id 42 is spelled out as
// "42_low.dds".
TEST(TextureFactoryNames, LowVariants)
{
    struct Case {
        assId id;
        const char* low;
    } cases[] = {
        {assId("rock.dds"), "rock_low.dds"},
        {assId("trees/oak.dds"), "trees/oak_low.dds"},
        {assId("a.b.dds"), "a.b_low.dds"},
        {assId("sky"), "sky_low.dds"},
        {assId::FromInteger(42), "42_low.dds"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(effTextureFactory::LowId(c.id), assId(c.low)) << c.low;
    // An empty id stays empty; it must not turn into the name of a bare suffix.
    EXPECT_EQ(effTextureFactory::LowId(assId()), assId::Empty());
}

// Each file has its own size and colour, so the width alone tells which one was read: 2 is the low
// variant, 4 the full texture, and 8 the alias target used at the end.
TEST_F(TextureFactoryTest, PrefersLowVariantsAndRedirectsForGood)
{
    resolver->files["trees/oak.dds"] = efftest::SolidDds(4, 4, 0xFFFF0000);
    resolver->files["trees/oak_low.dds"] = efftest::SolidDds(2, 2, 0xFF0000FF);
    resolver->files["sky.dds"] = efftest::SolidDds(4, 4, 0xFF00FF00);
    factory->SetUseLowTextures(true);

    effTexture oak;
    EXPECT_GE(oak.Load(nullptr, assId("trees/oak.dds")), 0);
    ASSERT_TRUE(oak.IsValid());
    EXPECT_EQ(oak->GetWidth(), 2);
    uint32_t color = 0;
    ASSERT_TRUE(oak->GetPixelColor(0, 0, &color));
    EXPECT_EQ(color, 0xFF0000FFu);
    // The redirection is kept by the asset manager under the original id, which is why it can
    // outlast the factory setting that caused it.
    EXPECT_TRUE(manager->IsRedirected(assId("trees/oak.dds")));

    effTexture sky;
    EXPECT_GE(sky.Load(nullptr, assId("sky.dds")), 0);
    EXPECT_EQ(sky->GetWidth(), 4) << "no low variant: the texture itself";
    EXPECT_FALSE(manager->IsRedirected(assId("sky.dds")));

    // The redirection stays when low textures are turned off again.
    factory->SetUseLowTextures(false);
    // Dropping the handle first makes the next load go through the id again while low textures are
    // off. Width 2 then shows that the manager's redirection decides, not the setting.
    oak.Reset();
    effTexture again;
    EXPECT_GE(again.Load(nullptr, assId("trees/oak.dds")), 0);
    EXPECT_EQ(again->GetWidth(), 2);

    // An id redirected already is not probed again: it keeps its target.
    resolver->files["rock.dds"] = efftest::SolidDds(4, 4, 0xFF101010);
    resolver->files["rock_low.dds"] = efftest::SolidDds(2, 2, 0xFF202020);
    resolver->files["moss.dds"] = efftest::SolidDds(8, 8, 0xFF303030);
    effTextureAssetHandle moss;
    ASSERT_EQ(moss.Bind(assId("moss.dds")), 0);
    // This redirects rock.dds to the block of moss.dds before any low texture is looked for. A new
    // probe would find rock_low.dds and give width 2, and an ignored alias would give 4; only the
    // alias gives 8.
    manager->AddAlias(assId("rock.dds"), moss.Base().GetBlock());
    moss.Release();
    factory->SetUseLowTextures(true);
    effTexture rock;
    EXPECT_GE(rock.Load(nullptr, assId("rock.dds")), 0);
    EXPECT_EQ(rock->GetWidth(), 8);
}

// Covers three kinds of texture: one made in the default pool and filled by a callback, one in the
// managed pool, and one loaded from an asset into the default pool. The managed one must keep the
// same device object throughout.
TEST_F(TextureFactoryTest, DeviceResetRebuildsOnlyDefaultPoolTextures)
{
    efftest::CountingCallback filled;
    effTexture target;
    ASSERT_EQ(target.Create(16, 16, D3DFMT_A8R8G8B8, 0, F::Texture2D | F::Renderable, D3DPOOL_DEFAULT, &filled), 0);
    effTexture managed;
    ASSERT_EQ(managed.Create(8, 8, D3DFMT_A8R8G8B8, 0, F::Texture2D, D3DPOOL_MANAGED), 0);
    resolver->files["wall.dds"] = efftest::SolidDds(4, 4, 0xFF405060);
    effTextureContext context;
    context.Flags = F::Texture2D;
    context.Pool = D3DPOOL_DEFAULT;
    effTexture wall;
    ASSERT_GE(wall.Load(&context, assId("wall.dds")), 0);
    // Only the address is remembered for comparison; no reference is taken.
    IDirect3DBaseTexture9* kept = managed->GetDeviceTexture();

    // The order matters. Direct3D 9 refuses Reset while default-pool resources exist, so
    // OnLostDevice has to release them first, and ReCreateAll can only build new ones once Reset
    // has succeeded.
    mvd3d9::ForceDeviceLost(dev);
    factory->OnLostDevice();
    EXPECT_EQ(target->GetDeviceTexture(), nullptr);
    EXPECT_EQ(target->GetSurface(), nullptr);
    EXPECT_EQ(wall->GetDeviceTexture(), nullptr);
    EXPECT_EQ(managed->GetDeviceTexture(), kept);
    ASSERT_EQ(dev->Reset(&params), D3D_OK) << "no default-pool object is left";

    EXPECT_EQ(factory->ReCreateAll(), 0);
    ASSERT_NE(target->GetDeviceTexture(), nullptr);
    EXPECT_NE(target->GetSurface(), nullptr);
    EXPECT_EQ(target->GetWidth(), 16);
    // One call comes from Create and the second from ReCreateAll.
    EXPECT_EQ(filled.calls, 2) << "the code that fills it runs again";
    ASSERT_NE(wall->GetDeviceTexture(), nullptr) << "read again from its asset";
    EXPECT_EQ(wall->GetWidth(), 4);
    EXPECT_EQ(wall->GetPool(), D3DPOOL_DEFAULT);
    EXPECT_EQ(managed->GetDeviceTexture(), kept);
}

// Callbacks that run while the factory rebuilds may make textures and free
// others: every default-pool texture still alive is rebuilt exactly once.
TEST_F(TextureFactoryTest, ReCreateAllWhileCallbacksMakeAndFreeTextures)
{
    struct Acting : effTextureCallback {
        int Call(effTextureImpl*) override
        {
            // The first call belongs to Create and the second to the rebuild, so the action runs
            // only inside ReCreateAll.
            if (++calls == 2 && act)
                act();
            return 0;
        }
        int calls = 0;
        std::function<void()> act;
    };
    constexpr int kCount = 24;
    // The textures are given raw pointers to these callbacks. Separate heap objects keep their
    // addresses while the vector grows, and being declared first they are destroyed after the
    // textures.
    std::vector<std::unique_ptr<Acting>> callbacks;
    // A deque leaves the handles already in it where they are when another is added at the end.
    std::deque<effTexture> made;
    std::vector<effTexture> textures(kCount);
    for (int i = 0; i < kCount; ++i) {
        callbacks.push_back(std::make_unique<Acting>());
        // Each rebuild makes more textures, so the live set grows as it is walked.
        callbacks.back()->act = [&made, &textures, i] {
            // These textures get no callback, so making them does not set off further actions. The
            // deque ends with 96 textures, or with 92 if texture 1 is freed before its own
            // rebuild.
            for (int k = 0; k < 4; ++k) {
                made.emplace_back();
                EXPECT_EQ(made.back().Create(8, 8, D3DFMT_A8R8G8B8, 0, F::Texture2D | F::Renderable, D3DPOOL_DEFAULT),
                          0);
            }
            // Frees another tracked texture in the middle of the walk, which must cope whether or
            // not texture 1 has been rebuilt by then.
            if (i == 0)
                textures[1].Reset();
        };
        ASSERT_EQ(textures[size_t(i)].Create(8, 8, D3DFMT_A8R8G8B8, 0, F::Texture2D | F::Renderable, D3DPOOL_DEFAULT,
                                             callbacks.back().get()),
                  0);
    }
    mvd3d9::ForceDeviceLost(dev);
    factory->OnLostDevice();
    ASSERT_EQ(dev->Reset(&params), D3D_OK);
    EXPECT_EQ(factory->ReCreateAll(), 0);
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        if (i == 1) {
            EXPECT_FALSE(textures[1].IsValid());
            continue;
        }
        EXPECT_NE(textures[size_t(i)]->GetDeviceTexture(), nullptr);
        // Two calls mean created once and rebuilt once; a texture visited twice would show 3 and a
        // skipped one 1.
        EXPECT_EQ(callbacks[size_t(i)]->calls, 2);
    }
    for (const effTexture& t : made)
        EXPECT_NE(t->GetDeviceTexture(), nullptr);
}

// The user pointer must be a std::string that outlives the time the sink is installed; each piece
// of text is appended to it.
void CollectDebug(const char* text, void* user) { *static_cast<std::string*>(user) += text; }

TEST_F(TextureFactoryTest, ShutdownReportCountsAndStopsTracking)
{
    std::vector<effTexture> textures(3);
    for (effTexture& t : textures)
        ASSERT_EQ(t.Create(4, 4, D3DFMT_A8R8G8B8, 0, F::Texture2D, D3DPOOL_MANAGED), 0);
    EXPECT_EQ(factory->GetLiveCount(), 3u);

    std::string debug;
    // The sink is swapped only around the dump, so the string holds nothing but its output.
    DebugOutputSink old = SetDebugOutputSink(CollectDebug, &debug);
    factory->DumpLiveTextures();
    SetDebugOutputSink(old, nullptr);
    EXPECT_EQ(reports.Count("The following Textures are currently alive:"), 1);
    EXPECT_NE(debug.find("Texture still allocated \t1 instances (4x4)\tF='"), std::string::npos) << debug;

    // The report also empties the live list and ends tracking, although the three handles still
    // hold their textures.
    factory->ReportUnreleased();
    EXPECT_EQ(reports.Count("TextureFactory has 3 unreleased instances"), 1);
    EXPECT_EQ(factory->GetLiveCount(), 0u);
    EXPECT_FALSE(factory->IsTracking());
    // Destroying an instance that has already left the list must leave the count at 0.
    textures[0].Reset();
    EXPECT_EQ(factory->GetLiveCount(), 0u);

    // A later texture still enters; once destroyed it never stays behind.
    effTexture late;
    ASSERT_EQ(late.Create(4, 4, D3DFMT_A8R8G8B8, 0, F::Texture2D, D3DPOOL_MANAGED), 0);
    EXPECT_EQ(factory->GetLiveCount(), 1u);
    late.Reset();
    EXPECT_EQ(factory->GetLiveCount(), 0u);
    // Walks the live list once more; an entry left behind by the destroyed texture would be
    // visited here.
    factory->OnLostDevice();
}

TEST_F(TextureFactoryTest, LastReleaseDeletesCodeTexturesAndKeepsAssetTextures)
{
    effTexture code;
    ASSERT_EQ(code.Create(4, 4, D3DFMT_A8R8G8B8, 0, F::Texture2D, D3DPOOL_MANAGED), 0);
    IDirect3DBaseTexture9* device = code->GetDeviceTexture();
    // The extra reference keeps the device texture alive past the instance. Release returns the
    // references that remain, so 0 means that the instance gave up its own.
    device->AddRef();
    code.Reset();
    EXPECT_EQ(device->Release(), 0u) << "the instance went and gave back its texture";

    resolver->files["kept.dds"] = efftest::SolidDds(4, 4, 0xFF808080);
    effTexture asset;
    ASSERT_GE(asset.Load(nullptr, assId("kept.dds")), 0);
    effTextureImpl* instance = asset.Get();
    EXPECT_TRUE(instance->HasAsset());
    EXPECT_EQ(instance->GetAssetId(), assId("kept.dds"));
    EXPECT_TRUE(factory->IsLive(instance));
    device = instance->GetDeviceTexture();
    device->AddRef();
    asset.Reset();
    // Here a reference remains after the test gives back its own, because the instance outlives
    // its last handle. That is also why the raw pointer can still be read below, now without an
    // asset and off the live list.
    EXPECT_GT(device->Release(), 0u) << "owned by its asset block";
    EXPECT_FALSE(instance->HasAsset());
    EXPECT_FALSE(factory->IsLive(instance));

    effTexture again;
    ASSERT_GE(again.Load(nullptr, assId("kept.dds")), 0);
    // Loading the same id again brings back the same instance instead of building a second one.
    EXPECT_EQ(again.Get(), instance);
}

} // namespace

namespace {

// The size limit scales loaded textures down with their aspect, again on
// every change; textures made in code keep their size.
TEST_F(TextureFactoryTest, TheSizeLimitAppliesToLoadedTexturesAgainOnEachChange)
{
    resolver->files["wide.dds"] = efftest::SolidDds(64, 16, 0xFF102030);
    resolver->files["small.dds"] = efftest::SolidDds(8, 8, 0xFF102030);
    effTextureContext context;
    context.Flags = F::Texture2D;
    effTexture wide, small, code;
    ASSERT_GE(wide.Load(&context, assId("wide.dds")), 0);
    ASSERT_GE(small.Load(&context, assId("small.dds")), 0);
    ASSERT_EQ(code.Create(64, 64, D3DFMT_A8R8G8B8, 0, F::Texture2D, D3DPOOL_MANAGED), 0);
    struct Step {
        int limit;
        // For the 64x16 file, limit 32 halves both sides to 32x8 and limit 4 divides them by 16,
        // giving 4x1. Zero or a negative value means no limit. Going from 16 back to 64x16 shows
        // that sizes derive from the file, not from the last reduced size.
        int wideWidth, wideHeight;
    } steps[] = {{32, 32, 8}, {16, 16, 4}, {0, 64, 16}, {4, 4, 1}, {-3, 64, 16}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.limit);
        factory->SetMaxTextureSize(s.limit);
        EXPECT_EQ(factory->GetMaxTextureSize(), s.limit < 0 ? 0 : s.limit);
        EXPECT_EQ(wide->GetWidth(), s.wideWidth);
        EXPECT_EQ(wide->GetHeight(), s.wideHeight);
        // The 8x8 file shrinks only when a positive limit is below 8, so of these steps only limit
        // 4 changes it.
        const int smallSide = s.limit > 0 && s.limit < 8 ? s.limit : 8;
        EXPECT_EQ(small->GetWidth(), smallSide);
        EXPECT_EQ(code->GetWidth(), 64);
    }
    // A texture loaded under a limit is read at the limit.
    factory->SetMaxTextureSize(16);
    resolver->files["late.dds"] = efftest::SolidDds(32, 32, 0xFF102030);
    effTexture late;
    ASSERT_GE(late.Load(&context, assId("late.dds")), 0);
    EXPECT_EQ(late->GetWidth(), 16);
}

} // namespace
