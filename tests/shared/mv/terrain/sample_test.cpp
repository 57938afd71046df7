/*
 * Pins down the packed form of a terrain sample and the arithmetic behind its layers. Pack turns a
 * compressed sample into its 12 bytes, which the tests compare with hand-written bytes or feed
 * back through UnpackFromBuffer. The two layer tables start from known slots, make one call and
 * compare every slot afterwards, so a change in the wrong slot shows up too. Heights, opacities
 * and weights are stored in coarse steps, which is why many expected values are rounded ones.
 */
#include "shared/mv/terrain/terrainpiece.h"
#include "shared/mv/terrain/terrainsample.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Morvane::TerrainPiece;
using Morvane::TerrainSample;
using Morvane::TerrainSampleCompressed;

struct Slot {
    uint8_t channel, opacity;
};

// Fills the texture slots from index 0 and leaves the rest as the default constructor made them. A
// sample has four slots, so the list must not be longer.
TerrainSample WithSlots(std::initializer_list<Slot> slots)
{
    TerrainSample s;
    int i = 0;
    for (const Slot& slot : slots) {
        s.textureLayers[i].SetChannelID(slot.channel);
        s.textureLayers[i].SetOpacityByte(slot.opacity);
        ++i;
    }
    return s;
}

std::vector<uint8_t> Pack(const TerrainSampleCompressed& s)
{
    // The filler 0xEE differs from the zeros most expectations contain, so a byte that
    // PackToBuffer leaves unwritten makes the comparison fail.
    std::vector<uint8_t> b(12, 0xEE);
    EXPECT_EQ(s.PackToBuffer(b.data(), b.size()), 12);
    return b;
}

TEST(TerrainSampleTest, PackedBytesFollowTheFileTable)
{
    TerrainSampleCompressed full;
    // 4095 is the largest height in 12 bits. Shifted above the four flag bits it gives 0xFFF0, and
    // the flags make it 0xFFFF.
    full.SetHeight(4095);
    for (int i = 0; i < 4; ++i)
        full.SetFlag(i, true);
    EXPECT_EQ(Pack(full), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    TerrainSampleCompressed none;
    for (int i = 0; i < 4; ++i)
        none.SetFlag(i, false);
    EXPECT_EQ(Pack(none), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Height 0x123 with flags 0 and 3: the word 0x1239, high byte first;
    // texture bytes as they are; game slots (5, 0.5) and (63, 1.0).
    TerrainSampleCompressed mix;
    mix.SetHeight(0x123);
    mix.SetFlag(0, true);
    mix.SetFlag(1, false);
    mix.SetFlag(2, false);
    mix.SetFlag(3, true);
    mix.GetTextureLayer(0).SetChannelID(7);
    mix.GetTextureLayer(0).SetOpacityByte(200);
    mix.GetTextureLayer(3).SetChannelID(255);
    mix.GetTextureLayer(3).SetOpacityByte(1);
    mix.GetGameLayer(0).SetChannelID(5);
    mix.GetGameLayer(0).SetWeight(0.5f);
    mix.GetGameLayer(1).SetChannelID(63);
    mix.GetGameLayer(1).SetWeight(1.0f);
    // A packed game byte has the channel in the upper six bits and the weight code, weight * 4 -
    // 1, in the lower two. Channel 5 at 0.5 is 5 << 2 | 1 = 0x15, and 63 at 1.0 is 63 << 2 | 3 =
    // 0xFF. GetRaw uses the other order, channel | code << 6.
    EXPECT_EQ(Pack(mix), (std::vector<uint8_t>{0x12, 0x39, 7, 200, 0, 0, 0, 0, 255, 1, 0x15, 0xFF}));

    uint8_t small[11] = {};
    // One byte too few: the call reports 0 bytes and must not have begun writing, hence the look
    // at the first byte.
    EXPECT_EQ(mix.PackToBuffer(small, sizeof small), 0);
    EXPECT_EQ(small[0], 0);
}

TEST(TerrainSampleTest, UnpackByVersion)
{
    // Flags 0-3 all set in the word, game bytes 0x03 and 0xFF.
    const uint8_t bytes[12] = {0x12, 0x3F, 1, 2, 3, 4, 5, 6, 7, 8, 0x03, 0xFF};
    TerrainSampleCompressed v2;
    EXPECT_EQ(TerrainSampleCompressed::UnpackFromBuffer(2, v2, bytes, 12), 12);
    EXPECT_EQ(v2.GetHeight(), 0x123u);
    EXPECT_EQ(v2.GetFlags(), 0xFu);
    EXPECT_EQ(v2.GetTextureLayer(2).GetChannelID(), 5);
    EXPECT_EQ(v2.GetTextureLayer(2).GetOpacityByte(), 6);
    // Byte 0x03 is channel 0 with weight code 3. Channel 0 means an empty slot, so the weight is
    // dropped and the slot packs again as 0x00, not as 0x03.
    EXPECT_TRUE(v2.GetGameLayer(0).IsEmpty());
    EXPECT_EQ(v2.GetGameLayer(0).GetRaw(), 0);
    EXPECT_EQ(v2.GetGameLayer(1).GetChannelID(), 63);
    EXPECT_EQ(v2.GetGameLayer(1).GetWeight(), 1.0f);
    EXPECT_EQ(Pack(v2)[11], 0xFF);
    EXPECT_EQ(Pack(v2)[10], 0x00);

    // Version 1 reads flags 0 and 1 only; 2 and 3 stay as they were.
    TerrainSampleCompressed v1;
    v1.SetFlag(2, false);
    v1.SetFlag(3, true);
    // Flag i is bit i of the word, so 0x0C carries flags 2 and 3. Flag 2 was cleared beforehand
    // and must stay clear although its bit is set here.
    const uint8_t low[12] = {0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(TerrainSampleCompressed::UnpackFromBuffer(1, v1, low, 12), 12);
    EXPECT_FALSE(v1.GetFlag(0));
    EXPECT_FALSE(v1.GetFlag(1));
    EXPECT_FALSE(v1.GetFlag(2));
    EXPECT_TRUE(v1.GetFlag(3));

    // An unknown version or a short buffer reads nothing.
    TerrainSampleCompressed before;
    before.SetHeight(77);
    TerrainSampleCompressed after = before;
    EXPECT_EQ(TerrainSampleCompressed::UnpackFromBuffer(3, after, bytes, 12), 0);
    EXPECT_EQ(TerrainSampleCompressed::UnpackFromBuffer(2, after, bytes, 11), 0);
    EXPECT_TRUE(after == before);
}

TEST(TerrainSampleTest, SlotSetters)
{
    Morvane::Terrain::GameLayerInfo game;
    game.SetChannelID(5);
    // Weights are rounded to quarters: 0.1 * 4 = 0.4 goes to 0, which empties the slot and loses
    // the channel as well. That is why the channel is set again before the next weight, where
    // 0.125 * 4 = 0.5 rounds up to one quarter.
    game.SetWeight(0.1f);
    EXPECT_TRUE(game.IsEmpty());
    EXPECT_EQ(game.GetRaw(), 0);
    game.SetChannelID(5);
    game.SetWeight(0.125f);
    EXPECT_EQ(game.GetChannelID(), 5);
    EXPECT_EQ(game.GetWeight(), 0.25f);

    Morvane::Terrain::TextureLayerInfo tex;
    // 0.5 * 255 = 127.5 is rounded up to 128, so the opacity read back is slightly above the one
    // that was set.
    tex.SetOpacity(0.5f);
    EXPECT_EQ(tex.GetOpacityByte(), 128);
    EXPECT_FLOAT_EQ(tex.GetOpacity(), 128.0f / 255.0f);
}

TEST(TerrainSampleTest, RandomSamplesRoundTripThroughVersion2)
{
    // The fixed seed repeats the same samples on every run, so the n printed by a failure leads
    // back to the same sample.
    std::mt19937 random(7);
    for (int n = 0; n < 2000; ++n) {
        TerrainSampleCompressed s;
        s.SetHeight(random() % 4096);
        for (int i = 0; i < 4; ++i)
            s.SetFlag(i, random() & 1);
        for (int i = 0; i < 4; ++i) {
            s.GetTextureLayer(i).SetChannelID(uint8_t(random()));
            s.GetTextureLayer(i).SetOpacityByte(uint8_t(random()));
        }
        for (int i = 0; i < 2; ++i) {
            // An empty slot is one byte: 0.
            s.GetGameLayer(i).SetChannelID(random() % 64);
            // A channel without a weight already counts as 0.25, so only channel 0 is empty here.
            // It gets no weight because unpacking drops one, and the comparison could then fail.
            // The drawn weights 0.25, 0.5, 0.75 and 1 are exactly the storable ones.
            if (!s.GetGameLayer(i).IsEmpty())
                s.GetGameLayer(i).SetWeight(float(random() % 4 + 1) * 0.25f);
        }
        const std::vector<uint8_t> bytes = Pack(s);
        TerrainSampleCompressed back;
        ASSERT_EQ(TerrainSampleCompressed::UnpackFromBuffer(2, back, bytes.data(), bytes.size()), 12);
        ASSERT_TRUE(back == s) << n;
    }
}

TEST(TerrainSampleTest, QuantizeHeightClampsToTheLevels)
{
    // Base 10, step 0.5: levels are 10, 10.5, 11, ...
    TerrainPiece piece;
    TerrainPiece::InitParams params;
    // A single sample needs just the 12 zero bytes below; the height levels come from yBase and
    // yStepSize, not from the data.
    params.width = params.height = 1;
    params.yStepSize = 0.5f;
    params.yBase = 10.0f;
    params.sampleFreq = 1.0f;
    const uint8_t data[12] = {};
    ASSERT_TRUE(piece.Initialize(params, 2, data, sizeof data));
    // Heights outside the range go to the nearest end, even one as large as 1e30. Inside it the
    // nearest level wins: 0.74 / 0.5 = 1.48 gives 1, and 0.76 / 0.5 = 1.52 gives 2.
    EXPECT_EQ(piece.QuantizeHeight(5.0f), 0u);
    EXPECT_EQ(piece.QuantizeHeight(1e30f), 4095u);
    EXPECT_EQ(piece.QuantizeHeight(10.74f), 1u);
    EXPECT_EQ(piece.QuantizeHeight(10.76f), 2u);
    EXPECT_EQ(piece.QuantizeHeight(10.0f + 4095 * 0.5f), 4095u);
}

// Higher channels cover lower ones, so a full sample is judged by what each layer still shows, not
// by its stored opacity. Opacities are bytes: 102 is 0.4, and adding 0.2 gives 0.6, byte 153.
// Subtracting more than is present clears the channel along with the opacity.
TEST(TerrainSampleTest, AddTextureLayerTable)
{
    const auto kAdd = TerrainSample::kAdd, kSub = TerrainSample::kSubtract;
    struct Case {
        const char* what;
        TerrainSample before;
        uint8_t channel;
        float opacity;
        int op;
        // True when a layer with some opacity is lost, whether an old one is displaced or the new
        // one is dropped. Taking over a slot with opacity 0 returns false, even if that slot still
        // names a channel.
        bool result;
        std::vector<Slot> after;
    } cases[] = {
        {"adds to a present channel", WithSlots({{3, 102}}), 3, 0.2f, kAdd, false, {{3, 153}, {0, 0}, {0, 0}, {0, 0}}},
        {"subtracting an absent channel", WithSlots({{3, 102}}), 4, 0.2f, kSub, false, {{3, 102}, {0, 0}, {0, 0}, {0, 0}}},
        {"subtracting more than present", WithSlots({{3, 102}}), 3, 0.5f, kSub, false, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"the last empty slot", WithSlots({{3, 255}, {0, 0}, {5, 100}, {0, 0}}), 4, 0.5f, kAdd, false,
         {{3, 255}, {0, 0}, {5, 100}, {4, 128}}},
        {"the last zero slot", WithSlots({{3, 255}, {6, 0}, {5, 100}, {7, 0}}), 4, 0.5f, kAdd, false,
         {{3, 255}, {6, 0}, {5, 100}, {4, 128}}},
        // Channel 2 shows nothing under channel 3: it is the weakest.
        {"the weakest slot", WithSlots({{2, 255}, {3, 255}, {4, 255}, {5, 51}}), 9, 1.0f, kAdd, true,
         {{9, 255}, {3, 255}, {4, 255}, {5, 51}}},
        // No slot is weaker than the new layer: the smallest channel below it
        // goes, and what it showed (0.12354) less what the new one shows
        // (0.02529) is added to channel 4's visible 0.11181: 0.21006, byte 54.
        {"no candidate", WithSlots({{3, 255}, {4, 128}, {6, 128}, {7, 128}}), 5, 0.1f, kAdd, true,
         {{5, 26}, {4, 54}, {6, 128}, {7, 128}}},
        {"dropped under opaque layers", WithSlots({{5, 255}, {6, 255}, {7, 255}, {8, 255}}), 3, 1.0f, kAdd, true,
         {{5, 255}, {6, 255}, {7, 255}, {8, 255}}},
    };
    for (auto& c : cases) {
        TerrainSample s = c.before;
        EXPECT_EQ(s.AddTextureLayer(c.channel, c.opacity, c.op), c.result) << c.what;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(s.textureLayers[i].GetChannelID(), c.after[i].channel) << c.what << " slot " << i;
            EXPECT_EQ(s.textureLayers[i].GetOpacityByte(), c.after[i].opacity) << c.what << " slot " << i;
        }
    }
}

// A weight is (code + 1) / 4, so 5 | 1 << 6 is channel 5 at 0.5; adding 0.25 gives 0.75, code 2.
// With both slots taken, the smallest channel below the new one gives way, and if there is none
// the new layer is dropped. Both outcomes return true.
TEST(TerrainSampleTest, AddGameLayerTable)
{
    const auto kAdd = TerrainSample::kAdd, kSub = TerrainSample::kSubtract, kRep = TerrainSample::kReplace;
    // Raw bytes: channel | code << 6.
    struct Case {
        const char* what;
        uint8_t before[2];
        uint8_t channel;
        float weight;
        int op;
        bool result;
        uint8_t after[2];
    } cases[] = {
        {"adds to a present channel", {5 | 1 << 6, 0}, 5, 0.25f, kAdd, false, {5 | 2 << 6, 0}},
        {"replaces a present channel", {5 | 3 << 6, 0}, 5, 0.25f, kRep, false, {5, 0}},
        {"subtracting an absent channel", {5 | 1 << 6, 0}, 6, 0.25f, kSub, false, {5 | 1 << 6, 0}},
        {"subtracting more than present", {5 | 1 << 6, 0}, 5, 0.75f, kSub, false, {0, 0}},
        {"the empty slot", {5 | 1 << 6, 0}, 9, 1.0f, kAdd, false, {5 | 1 << 6, 9 | 3 << 6}},
        {"a weight below a quarter empties", {5 | 1 << 6, 0}, 9, 0.1f, kAdd, false, {5 | 1 << 6, 0}},
        {"the smallest channel below", {5 | 1 << 6, 3}, 9, 0.5f, kAdd, true, {5 | 1 << 6, 9 | 1 << 6}},
        {"no channel below", {10 | 1 << 6, 12 | 1 << 6}, 9, 0.5f, kAdd, true, {10 | 1 << 6, 12 | 1 << 6}},
    };
    for (auto& c : cases) {
        TerrainSample s;
        // SetRaw puts the exact bytes of the row in place, without the rounding and emptying that
        // SetWeight does.
        s.gameLayers[0].SetRaw(c.before[0]);
        s.gameLayers[1].SetRaw(c.before[1]);
        EXPECT_EQ(s.AddGameLayer(c.channel, c.weight, c.op), c.result) << c.what;
        EXPECT_EQ(s.gameLayers[0].GetRaw(), c.after[0]) << c.what;
        EXPECT_EQ(s.gameLayers[1].GetRaw(), c.after[1]) << c.what;
    }
}

TEST(TerrainSampleTest, VisibleOpacityAndScaling)
{
    TerrainSample s = WithSlots({{3, 100}, {5, 255}, {7, 102}});
    // Only channels above the given one reduce it. Nothing lies above 7, and its own stored 0.4
    // does not count against it; channel 3 lies under the opaque channel 5 and shows nothing.
    EXPECT_EQ(s.ComputeVisibleOpacity(7, 0.4f), 0.4f);
    EXPECT_EQ(s.ComputeVisibleOpacity(3, 0.6f), 0.0f);
    // Under channel 7 only: 0.5 * (1 - 0.4).
    EXPECT_NEAR(s.ComputeVisibleOpacity(6, 0.5f), 0.3f, 1e-6);
    // Starts at -1 so that the 0 below proves the failed lookup wrote to it.
    float opacity = -1;
    EXPECT_FALSE(s.GetTextureLayerOpacity(9, opacity));
    EXPECT_EQ(opacity, 0.0f);

    // Floored at 0.01 (byte 3), capped at 1; empty and zero slots untouched.
    TerrainSample low = WithSlots({{3, 102}, {4, 255}, {5, 0}, {0, 200}});
    // 0.4 * 0.01 = 0.004 is lifted to 0.01, and 0.01 * 255 = 2.55 is stored as 3. The slot {5, 0}
    // is not lifted, and {0, 200} keeps its byte because channel 0 is empty.
    low.ScaleTextureLayers(0.01f);
    const uint8_t lowBytes[4] = {3, 3, 0, 200};
    TerrainSample high = WithSlots({{3, 102}, {4, 255}, {5, 0}, {0, 200}});
    high.ScaleTextureLayers(3.0f);
    const uint8_t highBytes[4] = {255, 255, 0, 200};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(low.textureLayers[i].GetOpacityByte(), lowBytes[i]) << i;
        EXPECT_EQ(high.textureLayers[i].GetOpacityByte(), highBytes[i]) << i;
    }
}

}  // namespace
