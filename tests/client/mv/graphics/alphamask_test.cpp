// The terrain's alpha-texture pool on the reference device: the A8, A8L8,
// A4R4G4B4 fallback on adapters that refuse formats, the pool kept for an
// unchanged size and rebuilt for a new one, textures taken and given back,
// and the pool dropped with the device.
#include "support/body_fixture.h"
#include "support/report_capture.h"
#include "client/mv/graphics/terraingeopiececlient.h"
#include "compat/d3d9/refdevice.h"

#include <gtest/gtest.h>

namespace {

using Morvane::AlphaMaskMgr;

class AlphaMaskTest : public bodytest::BodyFixture {
protected:
    void Refuse(std::vector<D3DFORMAT> formats)
    {
        mvd3d9::AdapterFeatures features;
        features.refusedTextureFormats = std::move(formats);
        mvd3d9::SetAdapterFeatures(d3d, features);
    }
    void TearDown() override
    {
        Refuse({});
        BodyFixture::TearDown();
    }
    mvtest::ReportCapture reports;
};

TEST_F(AlphaMaskTest, TexturesFallBackToTheFirstFormatTheDeviceMakes)
{
    const struct {
        std::vector<D3DFORMAT> refused;
        D3DFORMAT format;
        size_t made;
    } cases[] = {{{}, D3DFMT_A8, 3},
                 {{D3DFMT_A8}, D3DFMT_A8L8, 3},
                 {{D3DFMT_A8, D3DFMT_A8L8}, D3DFMT_A4R4G4B4, 3},
                 {{D3DFMT_A8, D3DFMT_A8L8, D3DFMT_A4R4G4B4}, D3DFMT_A4R4G4B4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused.size());
        Refuse(c.refused);
        AlphaMaskMgr pool;
        pool.Configure(3, 701, 5);
        EXPECT_EQ(pool.GetFormat(), c.format);
        ASSERT_EQ(pool.GetFreeCount(), c.made);
        EXPECT_TRUE(pool.IsRegistered());
        for (size_t i = 0; i < c.made; ++i) {
            effTexture t = pool.TakeTexture();
            ASSERT_TRUE(t.IsValid());
            EXPECT_EQ(t->GetWidth(), 701);
            EXPECT_EQ(t->GetHeight(), 5);
            EXPECT_EQ(t->GetFormat(), c.format);
        }
        // None left, and none can be made when every format is refused.
        EXPECT_EQ(pool.TakeTexture().IsValid(), c.made != 0);
        pool.OnDestroyDevice();
    }
}

TEST_F(AlphaMaskTest, PoolIsKeptForItsSizeAndRebuiltForAnother)
{
    AlphaMaskMgr pool;
    pool.Configure(2, 64, 32);
    ASSERT_EQ(pool.GetFreeCount(), 2u);
    effTexture a = pool.TakeTexture();
    effTextureImpl* kept = pool.TakeTexture().Get();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    // An empty pool makes one more on demand.
    effTexture b = pool.TakeTexture();
    ASSERT_TRUE(b.IsValid());
    pool.ReturnTexture(a);
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(pool.GetFreeCount(), 1u);
    // The same size changes nothing.
    pool.Configure(5, 64, 32);
    EXPECT_EQ(pool.GetFreeCount(), 1u);
    // Another size drops the pool; an old texture given back is not kept.
    pool.Configure(2, 32, 32);
    EXPECT_EQ(pool.GetFreeCount(), 2u);
    pool.ReturnTexture(b);
    EXPECT_EQ(pool.GetFreeCount(), 2u);
    EXPECT_EQ(pool.TakeTexture()->GetWidth(), 32);
    // The device's end drops the pool and the registration.
    pool.OnDestroyDevice();
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    EXPECT_FALSE(pool.IsRegistered());
    EXPECT_EQ(pool.GetWidth(), 0);
    pool.Configure(1, 32, 32);
    EXPECT_EQ(pool.GetFreeCount(), 1u);
    EXPECT_TRUE(pool.IsRegistered());
    pool.OnDestroyDevice();
}

}  // namespace
