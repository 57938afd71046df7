/*
 * Checks how a terrain visualizer limits its distances, reports changes, joins and leaves the
 * registry, and compares texture layers. The last test makes two graphics devices in turn and
 * follows which observer list holds the visualizer and the alpha mask manager. That manager is a
 * shared instance, so the test unhooks it before the devices are gone.
 */
#include "client/mv/terrain/terrainvisualizer.h"
#include "client/mv/graphics/terraingeopiececlient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "lumarc/graphics/gfxDevice.h"
#include "shared/mv/terrain/terrainfirst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Morvane::TerrainVisualizer;

struct Counting : TerrainVisualizer {
    std::vector<int> flags;
    int settings = 0;
    void OnFlagChanged(int bit) override { flags.push_back(bit); }
    void OnSettingsChanged() override { ++settings; }
};

TEST(TerrainVisualizerTest, ViewDistancesFlagsAndSettings)
{
    const struct {
        float far, fade, wantFar, wantFade;
    } cases[] = {{200, 500, 200, 200}, {-1, 100, 350, 300}, {0, 0, 0, 0}, {400, 100, 400, 100}};
    for (const auto& c : cases) {
        Counting v;
        v.SetDistances(c.far, c.fade);
        EXPECT_EQ(v.GetFarDistance(), c.wantFar) << c.far << " " << c.fade;
        EXPECT_EQ(v.GetFadeStartDistance(), c.wantFade) << c.far << " " << c.fade;
    }
    Counting v;
    v.SetFlag(true, 2);
    v.SetFlag(true, 2);
    v.SetFlag(false, 2);
    // Three calls but two reports: setting a flag that is already set is silent.
    EXPECT_EQ(v.flags, (std::vector<int>{2, 2}));
    EXPECT_FALSE(v.TestFlag(2));
    // These equal the values a new visualizer starts with, so no change is reported.
    v.SetSettings(350, 300);
    EXPECT_EQ(v.settings, 0);
    v.SetSettings(100, 400);
    EXPECT_EQ(v.settings, 1);
    // The fade start stays at 400 although the other value is 100: SetSettings doesn't apply the
    // limit that SetDistances does.
    EXPECT_EQ(v.GetFadeStartDistance(), 400.0f);
}

TEST(TerrainVisualizerTest, RegistryForgetsADestroyedVisualizer)
{
    struct Collect : TerrainVisualizer::Callback {
        std::vector<TerrainVisualizer*> seen;
        void operator()(TerrainVisualizer& v) override { seen.push_back(&v); }
    };
    Counting kept;
    {
        Counting gone;
        Collect both;
        TerrainVisualizer::ForEach(both);
        // An exact match, in order of construction, so a visualizer left alive by another test
        // would break it.
        EXPECT_EQ(both.seen, (std::vector<TerrainVisualizer*>{&kept, &gone}));
    }
    Collect one;
    TerrainVisualizer::ForEach(one);
    EXPECT_EQ(one.seen, std::vector<TerrainVisualizer*>{&kept});
}

TEST(TerrainVisualizerTest, SameLayerTable)
{
    auto layer = [](uint8_t channel, const char* texture, float scale) {
        Morvane::Terrain::TextureLayer l;
        l.SetChannelID(channel);
        l.SetTextureName(texture);
        l.SetScale(scale);
        return l;
    };
    const struct {
        const char* what;
        Morvane::Terrain::TextureLayer a, b;
        // Only this pair passes: channels one apart, names equal but for case, scales 0.005 apart.
        // Each later row breaks one condition; channel 0 fails even beside channel 1.
        bool same;
    } cases[] = {
        {"neighbours, one texture in two cases", layer(3, "Rock.dds", 1.0f), layer(4, "ROCK.DDS", 1.005f), true},
        {"channels two apart", layer(3, "rock.dds", 1.0f), layer(5, "rock.dds", 1.0f), false},
        {"empty texture names", layer(3, "", 1.0f), layer(4, "", 1.0f), false},
        {"scales apart", layer(3, "rock.dds", 1.0f), layer(4, "rock.dds", 1.2f), false},
        {"no channel", layer(0, "rock.dds", 1.0f), layer(1, "rock.dds", 1.0f), false},
        {"other texture", layer(3, "rock.dds", 1.0f), layer(4, "sand.dds", 1.0f), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerrainVisualizer::IsSameLayer(c.a, c.b), c.same) << c.what;
}

bool Holds(const gfxDevice& device, const gfxDevice::Observer* observer)
{
    const auto& all = device.GetObservers();
    return std::find(all.begin(), all.end(), observer) != all.end();
}

TEST(TerrainVisualizerTest, DeviceObserversLeaveTheDeviceTheyJoinedWhicheverIsCurrent)
{
    gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
    auto* first = new gfxDevice(nullptr, nullptr);
    // A copy, not a reference, since the device's own list changes below and is compared with this
    // state.
    const std::vector<gfxDevice::Observer*> before = first->GetObservers();
    // Both join the device current when they are made.
    auto* visualizer = new Morvane::TerrainVisualizerClient;
    Morvane::AlphaMaskMgr& masks = Morvane::AlphaMaskMgr::Instance();
    masks.Configure(0, 8, 8);
    ASSERT_TRUE(Holds(*first, &masks));
    ASSERT_NE(first->GetObservers(), before);
    // A second device becomes current; each leaves the first all the same.
    auto* second = new gfxDevice(nullptr, nullptr);
    gfxDevice::SetComponentMaker(nullptr);
    delete visualizer;
    // Configuring again moves the manager from the first device to the second, which is now
    // current.
    masks.Configure(0, 16, 16);
    EXPECT_EQ(first->GetObservers(), before);
    EXPECT_TRUE(Holds(*second, &masks));
    // Zero sizes unregister the manager, and this has to happen while the second device still
    // exists.
    masks.Configure(0, 0, 0);
    delete second;
    EXPECT_FALSE(masks.IsRegistered());
    delete first;
}

}  // namespace
