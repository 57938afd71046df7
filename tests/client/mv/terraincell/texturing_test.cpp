// A cell's texturing: the most used channels and their thresholds, samples
// outside the terrain, neighbouring channels of one texture merged, missing
// textures, pending layer changes, the alpha transform, the walkable
// overlay's texels and the highlight colours.
#include "cell_fixture.h"

#include "client/mv/graphics/terraingeopiece.h"
#include "client/mv/terrain/terraincelltexturing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using celltest::Layer;
using celltest::Paint;
using Morvane::TerrainCellTexturing;
using Morvane::TerrainSample;

// Paints a terrain sample by sample, locks one cell of it as `patch` and checks what the texturing
// code derives from that patch: the channel list, the layers with their alpha texels and textures,
// the cell's transform and the walkable texels. A test must build the terrain and lock a cell
// before it touches `patch` or makes a TerrainCellTexturing, which is constructed on the terrain.
// The static functions read the patch alone, while BuildLayers and SetupTextureLayers also go
// through the terrain's layer table and the object's texture cache.
class CellTexturing : public celltest::CellFixture {
protected:
    void SetUp() override
    {
        CellFixture::SetUp();
        // "default.dds" is the texture a layer falls back to when its own cannot be found, so it
        // has to be there as well. All five are the same grey: the tests here compare handles and
        // counts, not colours.
        for (const char* name : {"one.dds", "two.dds", "three.dds", "four.dds", "default.dds"})
            resolver->files[name] = efftest::SolidDds(2, 2, 0xFF808080u);
        // Registered under the name the geo piece class gives, with a small source text, so the
        // tests that build a piece do not need the engine's own effect.
        AddEffect(Morvane::TerrainGeoPiece::kEffectName, bodytest::kEffect);
    }
    // Five layers (channels 1 to 5): the fourth and fifth draw one texture.
    void Make(const celltest::SampleFn& fill)
    {
        // A layer's channel is its index plus one. The third name carries a folder, and the fifth
        // differs from the fourth in letter case and by a scale of 1.005, so merging channels 4
        // and 5 shows that neither difference keeps them apart.
        MakeTerrain(fill, {Layer("one.dds"), Layer("two.dds"), Layer("tex/three.dds"), Layer("four.dds"),
                           Layer("FOUR.dds", 1.005f)});
        // A cell of 31 steps has 32 samples a side, which is where the 32 x 32 texels and the 1024
        // counted samples of the tests come from.
        LockCell(0, 0, 31);
    }
    // Runs the channel search on the locked patch without asking for weights; the number of
    // channels found goes to `count` when one is given.
    std::vector<int> Channels(int* count = nullptr)
    {
        uint8_t channels[32];
        const int n = TerrainCellTexturing::FindMostUsedChannels(channels, &patch, nullptr);
        if (count)
            *count = n;
        // All 32 entries are handed back and not just the first n, so a comparison also proves
        // that the search wrote zeros behind the last channel. The array starts uninitialised, so
        // a skipped entry could show up as rubbish.
        return std::vector<int>(channels, channels + 32);
    }
    // Pads the expected channels with zeros to the 32 entries that Channels returns.
    static std::vector<int> List(std::vector<int> head)
    {
        head.resize(32, 0);
        return head;
    }
};

TEST_F(CellTexturing, ACellAllOfOneChannelGivesOneFullLayer)
{
    Make([](int, int, TerrainSample& s) { Paint(s, 0, 3, 255); });
    int n = 0;
    EXPECT_EQ(Channels(&n), List({3}));
    EXPECT_EQ(n, 1);
    std::vector<std::pair<uint8_t, float>> weights;
    uint8_t channels[32];
    TerrainCellTexturing::FindMostUsedChannels(channels, &patch, &weights);
    // The weight is the channel's visible share of the counted samples: one channel at 255
    // everywhere gives a single entry of 1.
    ASSERT_EQ(weights.size(), 1u);
    EXPECT_FLOAT_EQ(weights[0].second, 1.0f);

    TerrainCellTexturing texturing(terrain.get());
    const std::vector<TerrainCellTexturing::Layer> layers = texturing.BuildLayers(&patch);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].alpha, std::vector<uint16_t>(32 * 32, 0x1FF)); // {255, 1}
    EXPECT_FLOAT_EQ(layers[0].matrix._33, -1.0f);
    // "tex/three.dds" is cached by its file name.
    EXPECT_EQ(texturing.GetCacheSize(), 1u);
    // Compared by pointer: the layer has to hold the very texture the cache gives out for channel
    // 3, not a second load of the same file.
    EXPECT_EQ(layers[0].texture.Get(), texturing.GetLayerTexture(3).Get());
    Morvane::TerrainGeoPiece piece(32);
    EXPECT_TRUE(texturing.SetupTextureLayers(&piece, &patch));
    EXPECT_EQ(piece.GetNumLayers(), 1);
    EXPECT_EQ(piece.GetNumAlphaTextures(), 1);
}

TEST_F(CellTexturing, ChannelsAboveNearlyAllOrBelowAlmostNoneOfTheCell)
{
    // 1024 counted samples: 0.05 % is 0.512 of a full sample.
    const struct {
        const char* what;
        celltest::SampleFn fill;
        std::vector<int> channels;
    } cases[] = {
        {"channel 2 on one sample at 131 (0.514) is kept",
         [](int x, int z, TerrainSample& s) {
             // The kept and dropped cases differ by one step of opacity on a single sample: 131 /
             // 255 = 0.514 is above the limit of 0.512, 130 / 255 = 0.510 is below it.
             Paint(s, 0, 1, 255);
             if (x == 3 && z == 3)
                 Paint(s, 1, 2, 131);
         },
         {1, 2}},
        {"at 130 (0.510) it is dropped",
         [](int x, int z, TerrainSample& s) {
             Paint(s, 0, 1, 255);
             if (x == 3 && z == 3)
                 Paint(s, 1, 2, 130);
         },
         {1}},
        {"channel 4 covering 1023.6 samples hides channel 1",
         [](int x, int z, TerrainSample& s) {
             Paint(s, 0, 1, 255);
             // 1023 full samples and one of 153 / 255 = 0.6 make 1023.6 of 1024, or 99.96 %.
             // Channel 1 shows through by only 0.4 of a sample, although it is painted at 255
             // everywhere.
             Paint(s, 1, 4, x == 0 && z == 0 ? 153 : 255);
         },
         {4}},
        {"lower channels count only what stays visible",
         [](int x, int, TerrainSample& s) {
             Paint(s, 0, 1, 255);
             // Channel 2 hides channel 1 in the left 512 samples, so channel 1 counts for the
             // right 512 only. Half the cell is still far above the limit and both stay.
             Paint(s, 1, 2, x < 16 ? 255 : 0);
         },
         {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new terrain and a new lock, so no paint is left over from the case
        // before.
        Make(c.fill);
        EXPECT_EQ(Channels(), List(c.channels));
    }
}

TEST_F(CellTexturing, SamplesWithoutFlagZeroAreNotCountedAndHaveHighByteZero)
{
    Make([](int x, int, TerrainSample& s) {
        s.flags[0] = x < 16;
        Paint(s, 0, 2, 255);
        // Channel 5 is at full opacity over half the cell, far past the lower limit, so it would
        // join the list if samples without flag 0 were counted.
        if (x >= 16)
            Paint(s, 1, 5, 255); // only where nothing is counted
    });
    int n = 0;
    EXPECT_EQ(Channels(&n), List({2}));
    TerrainCellTexturing texturing(terrain.get());
    const std::vector<TerrainCellTexturing::Layer> layers = texturing.BuildLayers(&patch);
    ASSERT_EQ(layers.size(), 1u);
    // Texels are stored row by row, index z * 32 + x. This is x = 3 in row 5, where flag 0 is on:
    // 0x100 plus the opacity 255.
    EXPECT_EQ(layers[0].alpha[5 * 32 + 3], 0x1FF);
    // At x = 20 flag 0 is off. Only the high byte drops to zero; the opacity of channel 2 is still
    // written to the low byte.
    EXPECT_EQ(layers[0].alpha[5 * 32 + 20], 0x0FF);
}

TEST_F(CellTexturing, NeighbouringChannelsOfOneTextureFormOneLayerOfTheirSaturatedSum)
{
    Make([](int x, int, TerrainSample& s) {
        Paint(s, 0, 1, 255);
        Paint(s, 1, 4, x < 16 ? 200 : 50);
        Paint(s, 2, 5, x < 16 ? 100 : 60);
    });
    // The search lists the channels before any merging. Channel 1 stays although two others lie
    // over it: where x < 16 it shows by (1 - 200 / 255) * (1 - 100 / 255) = 0.13.
    EXPECT_EQ(Channels(), List({1, 4, 5}));
    TerrainCellTexturing texturing(terrain.get());
    uint8_t channels[32], reps[32];
    TerrainCellTexturing::FindMostUsedChannels(channels, &patch, nullptr);
    // Returns the number of layers after merging. `reps` runs parallel to `channels` and gives for
    // each entry the first channel of its group, so 5 is represented by 4 and the unused entries
    // stay 0.
    EXPECT_EQ(texturing.CollapseChannels(channels, reps), 2);
    EXPECT_EQ(std::vector<int>(reps, reps + 4), (std::vector<int>{1, 4, 4, 0}));
    const std::vector<TerrainCellTexturing::Layer> layers = texturing.BuildLayers(&patch);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[1].alpha[3], 0x100 | 255); // 200 + 100 saturates
    // Where x >= 16 the two opacities add up without reaching the limit: 50 + 60 = 110.
    EXPECT_EQ(layers[1].alpha[20], 0x100 | 110);
    EXPECT_FLOAT_EQ(layers[1].matrix._11, 1.0f); // the first channel's scale
    // The layer below keeps its painted 255 here, although little of it shows: BuildLayers stores
    // the paint, and visibility only decides which channels are listed.
    EXPECT_EQ(layers[0].alpha[3], 0x100 | 255);
}

TEST_F(CellTexturing, EachSampleOfALayerHoldsItsOwnFlagAndChannels)
{
    // Paint that differs from sample to sample, so that a sample read in
    // the wrong place or a pass that reads stale paint shows: channels 1 to
    // 3 everywhere in patterns of their own, 4 and 5 (one texture) in two
    // slots, flag 0 off in a checker of 3 x 5 blocks.
    const auto opacity = [](int x, int z, int k) { return uint8_t((37 * x + 11 * z + 53 * k) % 256); };
    // Worked for sample (0, 0): slot 0 holds channel 1 at 0, slot 1 channel 4 at 53, slot 2
    // channel 5 at 106 and slot 3 channel 1 again at 159. Flag 0 is on, so layer 0 must hold
    // 0x100, from slot 0 and not slot 3, and layer 3 must hold 0x100 + 53 + 106.
    Make([&](int x, int z, TerrainSample& s) {
        s.flags[0] = ((x / 3) + (z / 5)) % 2 == 0;
        Paint(s, 0, uint8_t(1 + (x + z) % 3), opacity(x, z, 0));
        Paint(s, 1, 4, opacity(x, z, 1));
        Paint(s, 2, 5, opacity(x, z, 2));
        Paint(s, 3, uint8_t(1 + (x * z) % 3), opacity(x, z, 3));
    });
    TerrainCellTexturing texturing(terrain.get());
    const std::vector<TerrainCellTexturing::Layer> layers = texturing.BuildLayers(&patch);
    // Channels 1, 2 and 3 each a layer, 4 and 5 one layer of their sum.
    ASSERT_EQ(layers.size(), 4u);
    // Which channels feed which layer. Layers come in ascending order of their channels, with the
    // merged pair last.
    const struct Row {
        size_t layer;
        std::vector<uint8_t> channels;
    } rows[] = {{0, {1}}, {1, {2}}, {2, {3}}, {3, {4, 5}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "layer " << row.layer);
        ASSERT_EQ(layers[row.layer].alpha.size(), 32u * 32u);
        int wrong = 0;
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) {
                // A slot's opacity when it holds the channel; the first slot
                // of a channel counts (slots 0 and 3 may hold the same one).
                int sum = 0;
                for (uint8_t channel : row.channels) {
                    // Has to repeat the channels painted into the four slots above; a change to
                    // the paint must be made here too.
                    const uint8_t slots[4] = {uint8_t(1 + (x + z) % 3), 4, 5, uint8_t(1 + (x * z) % 3)};
                    for (int k = 0; k < 4; ++k)
                        if (slots[k] == channel) {
                            sum += opacity(x, z, k);
                            break;
                        }
                }
                const bool counted = ((x / 3) + (z / 5)) % 2 == 0;
                const uint16_t want = uint16_t((counted ? 0x100 : 0) | std::min(sum, 255));
                // Every mismatch is counted, but only the first three of a layer are printed, so a
                // shifted read does not flood the log with 1024 lines.
                if (layers[row.layer].alpha[size_t(z) * 32 + size_t(x)] != want && ++wrong <= 3)
                    ADD_FAILURE() << "sample (" << x << ", " << z << "): " << layers[row.layer].alpha[size_t(z) * 32 + size_t(x)]
                                  << " for " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(CellTexturing, AMissingTextureFallsBackToTheDefaultAndIsReportedOnce)
{
    // The record of reported names outlives one TerrainCellTexturing, so the name must be one that
    // no other test here loads. The report gives it without its folder.
    MakeTerrain([](int, int, TerrainSample& s) { Paint(s, 0, 1, 255); }, {Layer("dir\\missing_once.dds")});
    LockCell(0, 0, 31);
    TerrainCellTexturing texturing(terrain.get());
    const effTexture first = texturing.GetLayerTexture(1);
    ASSERT_TRUE(first.IsValid());
    EXPECT_EQ(reports.Count("Texture Not Found: missing_once.dds"), 1);
    EXPECT_EQ(texturing.GetCacheSize(), 1u); // "default.dds" only
    // Another cell, another visualiser: the name is not reported again.
    TerrainCellTexturing other(terrain.get());
    // Both objects end up with the same default texture, so it is shared beyond the cache of a
    // single object.
    EXPECT_EQ(other.GetLayerTexture(1).Get(), first.Get());
    EXPECT_EQ(reports.Count("Texture Not Found: missing_once.dds"), 1);
    // Channel 0 and channels of no layer have no texture.
    EXPECT_FALSE(texturing.GetLayerTexture(0).IsValid());
    EXPECT_FALSE(texturing.GetLayerTexture(9).IsValid());
}

TEST_F(CellTexturing, PendingLayerChangesGiveEmptyLayersUntilTheyAreApplied)
{
    Make([](int, int, TerrainSample& s) {
        Paint(s, 0, 1, 255);
        Paint(s, 1, 2, 128);
    });
    TerrainCellTexturing texturing(terrain.get());
    Morvane::TerrainGeoPiece piece(32);
    ASSERT_TRUE(texturing.SetupTextureLayers(&piece, &patch));
    EXPECT_EQ(piece.GetNumLayers(), 2);
    // Adding a layer only queues the change; until ApplyChanges runs, the layer table answers with
    // empty layers, even for the channels that existed before.
    terrain->AddTextureLayer(Layer("six.dds"));
    ASSERT_TRUE(terrain->HasPendingTextureLayerChanges());
    EXPECT_EQ(texturing.GetTextureLayer(1).GetChannelID(), 0);
    const std::vector<TerrainCellTexturing::Layer> layers = texturing.BuildLayers(&patch);
    // The channels come from the samples, which have not changed, so there are still two layers;
    // only their textures are missing.
    ASSERT_EQ(layers.size(), 2u);
    for (const auto& l : layers)
        EXPECT_FALSE(l.texture.IsValid());
    EXPECT_FALSE(texturing.SetupTextureLayers(&piece, &patch));
    // A failed set-up also clears the two layers the piece had, so it does not go on showing
    // textures of an outdated table.
    EXPECT_EQ(piece.GetNumLayers(), 0);
    terrain->ApplyChanges(1, nullptr);
    EXPECT_TRUE(texturing.SetupTextureLayers(&piece, &patch));
    EXPECT_EQ(piece.GetNumLayers(), 2);
}

TEST_F(CellTexturing, TheAlphaTransformMapsTheCellOntoTheUnitSquare)
{
    Make(nullptr);
    // Replaces the lock on cell (0, 0) by the next cell along x, so that the transform needs an
    // offset as well as a scale.
    LockCell(31, 0, 31);
    TerrainCellTexturing texturing(terrain.get());
    const matMatrix4x4 m = texturing.CellTransform(&patch);
    // Multiplies the point as a row vector with w = 1, so the offset sits in the fourth row of the
    // matrix.
    const auto map = [&](float x, float y, float z) {
        return std::vector<float>{x * m._11 + y * m._21 + z * m._31 + m._41, x * m._12 + y * m._22 + z * m._32 + m._42,
                                  x * m._13 + y * m._23 + z * m._33 + m._43};
    };
    EXPECT_EQ(map(31, 5, 0), (std::vector<float>{0, 0, 5}));
    // The far corner: (62 - 31) / 31 = 1 and 31 / 31 = 1. The height is passed through unscaled as
    // the third component.
    EXPECT_EQ(map(62, 2, 31), (std::vector<float>{1, 1, 2}));
    Morvane::TerrainGeoPiece piece(32);
    texturing.InitEffect(&patch, &piece);
    EXPECT_TRUE(piece.GetAlphaMatrix() == m);
}

TEST_F(CellTexturing, WalkableTexelsAndHighlightColours)
{
    Make([](int x, int z, TerrainSample& s) { s.flags[1] = (x + z) % 3 != 0; });
    effTexture texture;
    ASSERT_TRUE(TerrainCellTexturing::BuildWalkableTexture(texture, &patch, 32));
    ASSERT_TRUE(texture.IsValid());
    EXPECT_EQ(texture->GetFormat(), D3DFMT_A8R8G8B8);
    auto* bits = static_cast<const uint8_t*>(texture->Lock(0, 0));
    ASSERT_NE(bits, nullptr);
    // Rows are stepped by the texture's pitch in bytes, which may be larger than the 32 * 4 bytes
    // of the texels.
    const size_t pitch = size_t(texture->GetPitch());
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i) {
            uint32_t texel = 0;
            std::memcpy(&texel, bits + size_t(j) * pitch + size_t(i) * 4, 4);
            // Flag 1 off gives the tinted texel, flag 1 on a fully transparent one: sample (0, 0)
            // is tinted, (1, 0) is clear.
            ASSERT_EQ(texel, (i + j) % 3 != 0 ? 0x00000000u : 0x15800080u) << i << "," << j;
        }
    texture->Unlock();
    // Made once: a rebuild keeps the texture.
    effTextureImpl* made = texture.Get();
    ASSERT_TRUE(TerrainCellTexturing::BuildWalkableTexture(texture, &patch, 32));
    EXPECT_EQ(texture.Get(), made);
    // A texture that cannot be made leaves the handle empty.
    effTexture none;
    // Makes the next texture creation fail. An empty handle is used because the one above already
    // has its texture and would not create another.
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateOtherPoolTexture, 1);
    EXPECT_FALSE(TerrainCellTexturing::BuildWalkableTexture(none, &patch, 32));
    EXPECT_FALSE(none.IsValid());

    // The counts stand on both sides of each change of colour: grey up to 6 layers, yellow from 7,
    // red from 10 and magenta from 13.
    const struct {
        int layers;
        float rgba[4];
    } colours[] = {{0, {0.5f, 0.5f, 0.5f, 0.2f}},  {6, {0.5f, 0.5f, 0.5f, 0.2f}}, {7, {1, 1, 0, 0.2f}},
                   {9, {1, 1, 0, 0.2f}},           {10, {1, 0, 0, 0.2f}},         {12, {1, 0, 0, 0.2f}},
                   {13, {1, 0, 1, 0.2f}}};
    for (const auto& c : colours) {
        const float* got = TerrainCellTexturing::HighlightColor(c.layers);
        EXPECT_EQ(std::vector<float>(got, got + 4), std::vector<float>(c.rgba, c.rgba + 4)) << c.layers;
    }
}

} // namespace
