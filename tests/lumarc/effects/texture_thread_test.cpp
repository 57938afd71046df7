// Texture assets requested asynchronously: the loader thread reads their
// bytes and makes their empty instances while the drawing thread makes and
// drops textures of its own; every device texture is then made on the
// drawing thread. Run under ThreadSanitizer too.
#include "support/effects_fixture.h"

#include "lumarc/graphics/Effects/effTextureFactory.h"

#include <thread>

namespace {

using F = effTextureFlags;

class TextureThreadTest : public efftest::AssetFixture {};

TEST_F(TextureThreadTest, AssetTexturesAreMadeOnTheDrawingThread)
{
    effTextureFactory factory;
    constexpr int kTextures = 16;
    auto name = [](int i) { return "async" + std::to_string(i) + ".dds"; };
    auto colour = [](int i) { return 0xFF000000u | uint32_t(i * 15) << 16 | uint32_t(255 - i * 15); };
    for (int i = 0; i < kTextures; ++i)
        resolver->files[name(i)] = efftest::SolidDds(8, 8, colour(i), 4);

    efftest::CountingCallback loaded;
    effTextureContext context;
    context.Callback = &loaded;
    std::vector<effTextureAssetHandle> requests(kTextures);
    for (int i = 0; i < kTextures; ++i) {
        ASSERT_EQ(requests[size_t(i)].Bind(assId(name(i)), &context), 0);
        requests[size_t(i)].Base().LoadWithPriority(1);
    }
    // Meanwhile the drawing thread makes and drops textures from the same pool.
    for (int i = 0; i < 200; ++i) {
        effTexture scratch;
        ASSERT_EQ(scratch.Create(4, 4, D3DFMT_A8R8G8B8, 0, F::Texture2D, D3DPOOL_MANAGED), 0);
    }
    for (int i = 0; i < kTextures; ++i) {
        effTexture t;
        ASSERT_GE(t.Load(&context, assId(name(i))), 0);
        uint32_t color = 0;
        ASSERT_TRUE(t->GetPixelColor(7, 7, &color));
        EXPECT_EQ(color, colour(i)) << name(i);
        EXPECT_EQ(t->GetLevelCount(), 4);
    }
    for (auto& request : requests)
        request.Release();
    std::lock_guard<std::mutex> guard(loaded.lock);
    EXPECT_EQ(loaded.calls, kTextures);
    for (const std::thread::id& id : loaded.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

} // namespace
