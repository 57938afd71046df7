/*
 * Drives the client terrain manager through its public calls on small terrains written to disk,
 * then reads back samples, layer lists and observer calls. Edits to texture layers and foliage
 * sets are queued, and ApplyChanges puts the chosen group into effect; for texture layers it also
 * rewrites the channel numbers held in the samples. Sample writes and patches mark rectangles
 * dirty, and the watching observers hear of these when the manager notifies them. Helpers in the
 * fixture open a manager, fill its layer list and convert a sample's four texture slots to plain
 * pairs, so expected results can be written as tables.
 */
#include "shared/mv/terrain/terrain_fixture.h"

#include "client/mv/terrain/terrainmanagerclient.h"
#include "shared/mv/terrain/terrainpatchrect.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

namespace {

using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using Morvane::TerrainSampleCompressed;
namespace Terrain = Morvane::Terrain;
using namespace terraintest;
using Rect = TerrainManagerClient::Rect;

// One texture slot of a sample as plain numbers. The channel is the layer's list index plus one,
// and channel 0 marks an empty slot.
struct Slot {
    uint8_t channel, opacity;
    bool operator==(const Slot& o) const { return channel == o.channel && opacity == o.opacity; }
};
using Slots = std::vector<Slot>;

std::string Name(const char* stem, int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%d", stem, n);
    return text;
}

// The same string becomes both layer name and texture name, so a test can identify the layer
// through either getter.
Terrain::TextureLayer Layer(const std::string& texture, float scale = 1.0f)
{
    Terrain::TextureLayer layer;
    layer.SetName(texture);
    layer.SetTextureName(texture);
    layer.SetScale(scale);
    return layer;
}

// Copies the rectangle and flags out of each change in order of arrival, so they can be checked
// after the notifying call has returned.
struct Recorder : TerrainManagerClient::Observer {
    struct Call {
        Rect rect;
        uint32_t flags;
    };
    std::vector<Call> calls;
    void OnTerrainChanged(TerrainManagerClient*, const TerrainManagerClient::Watch&,
                          const TerrainManagerClient::Change& change) override
    {
        calls.push_back({change.rect, change.flags});
    }
};

// The reports count covers ReportProgress calls alone, while texts gathers the wording from both
// callbacks. A null text is skipped because a std::string cannot be built from one.
struct Progress : TerrainManagerClient::ProgressCallback {
    std::vector<std::string> texts;
    int reports = 0;
    void ReportProgress(float, const char* text) override
    {
        ++reports;
        if (text)
            texts.push_back(text);
    }
    void ShowStatus(const char* text) override { texts.push_back(text); }
};

struct Prompt : TerrainManagerClient::MessagePromptCallback {
    std::vector<std::string> shown;
    int ShowMessage(const char* title, const char* text, int style) override
    {
        shown.push_back(std::string(title) + "|" + text + "|" + std::to_string(style));
        return 0;
    }
};

class ClientTerrainTest : public TerrainDirTest {
protected:
    // 4 x 4-sample pieces, 2 x 2 of them, heights 0 to 100.
    void SetUp() override
    {
        TerrainDirTest::SetUp();
        // A maximum of 7 on x and z gives sample points 0 to 7, that is two pieces of four samples
        // along each axis. Points with a coordinate of 4 or more therefore fall in a different
        // piece from (0, 0).
        HeaderFields h;
        h.max[0] = h.max[2] = 7;
        h.max[1] = 100;
        h.piecesX = h.piecesZ = 2;
        WriteHeader(h);
    }
    // Builds a new manager over the same directory at each call, so pieces saved by an earlier
    // manager are visible to the next. The cache limit and terrain numbers given by the caller are
    // overwritten. A failed Initialize is reported with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    std::unique_ptr<TerrainManagerClient> Open(TerrainManagerClient::InitParams params = {})
    {
        auto m = std::make_unique<TerrainManagerClient>(true);
        m->SetOutputDirectory("terrain_data");
        params.cacheLimit = 8388608;
        params.terrainId = 0x2a;
        params.terrainNumber = 3;
        EXPECT_EQ(m->Initialize(params), 0);
        return m;
    }
    void AddLayers(TerrainManagerClient& m, int n)
    {
        // The layer count stays put while additions are merely queued, so adding i to it gives
        // consecutive names: an empty manager gets tex0, then tex1. Applying inside the loop would
        // advance both terms and skip names.
        for (int i = 0; i < n; ++i)
            m.AddTextureLayer(Layer(Name("tex", m.GetNumTextureLayers() + i)));
        m.ApplyChanges(1, nullptr);
    }
    // Reads the sample first so that its position, flags and game layers are written back
    // unchanged. Slots beyond the given list are zeroed, so a short list fully defines the four
    // slots. A failed ASSERT here leaves this helper, not the calling test.
    static void PutSlots(TerrainManagerClient& m, TerrainPoint pt, const Slots& slots)
    {
        TerrainSample s;
        ASSERT_TRUE(m.GetSample(pt, s));
        for (int i = 0; i < 4; ++i) {
            s.textureLayers[i].SetChannelID(i < int(slots.size()) ? slots[i].channel : 0);
            s.textureLayers[i].SetOpacityByte(i < int(slots.size()) ? slots[i].opacity : 0);
        }
        m.SetSample(pt, s);
    }
    // Returns the slots in stored order with the empty ones included, so an expected list must
    // spell out four entries.
    static Slots GetSlots(TerrainManagerClient& m, TerrainPoint pt)
    {
        TerrainSample s;
        EXPECT_TRUE(m.GetSample(pt, s));
        Slots out;
        for (const auto& slot : s.textureLayers)
            out.push_back({slot.GetChannelID(), slot.GetOpacityByte()});
        return out;
    }
    // Checks the numbering rule that slots depend on: the layer at index i has channel i + 1.
    // After an insertion or removal the later layers must be renumbered, and the samples along
    // with them.
    static void ExpectChannels(TerrainManagerClient& m)
    {
        for (int i = 0; i < m.GetNumTextureLayers(); ++i)
            ASSERT_EQ(m.GetTextureLayer(i).GetChannelID(), i + 1) << i;
    }
};

TEST_F(ClientTerrainTest, WorkedExamplesOfTheSampleCommands)
{
    // Commands take indices from 0 while slots hold channels from 1. Inserting at index 1 thus
    // turns channels 2 and 3 into 3 and 4, and removing index 1 empties the slot of channel 2 and
    // lowers 3 to 2. Collapsing index 2 merges channel 3 into 2 with opacity 128 + 64 = 192, and
    // channel 4 drops to 3.
    const Slots start = {{1, 255}, {2, 128}, {3, 64}, {0, 0}};
    struct Case {
        const char* what;
        void (*queue)(TerrainManagerClient&);
        Slots before, after;
    } cases[] = {
        {"insert at 1", [](TerrainManagerClient& m) { m.InsertTextureLayer(1, Layer("new")); }, start,
         {{1, 255}, {3, 128}, {4, 64}, {0, 0}}},
        {"remove 1", [](TerrainManagerClient& m) { m.RemoveTextureLayer(1); }, start,
         {{1, 255}, {0, 0}, {2, 64}, {0, 0}}},
        {"move 1 down", [](TerrainManagerClient& m) { m.MoveTextureLayerDown(1); }, start,
         {{1, 255}, {3, 128}, {2, 64}, {0, 0}}},
        {"move 2 up", [](TerrainManagerClient& m) { m.MoveTextureLayerUp(2); }, start,
         {{1, 255}, {3, 128}, {2, 64}, {0, 0}}},
        {"collapse 2", [](TerrainManagerClient& m) { m.CollapseTextureLayer(2); },
         {{1, 255}, {2, 128}, {3, 64}, {4, 32}}, {{1, 255}, {2, 192}, {0, 0}, {3, 32}}},
        // The bottom layer has nothing below: it goes as a removal does.
        {"collapse 0", [](TerrainManagerClient& m) { m.CollapseTextureLayer(0); }, start,
         {{0, 0}, {1, 128}, {2, 64}, {0, 0}}},
    };
    for (const Case& c : cases) {
        auto m = Open();
        AddLayers(*m, 5);
        // All four slots are written, so nothing an earlier case left at this sample can affect
        // the result.
        PutSlots(*m, TerrainPoint(5, 6), c.before);
        c.queue(*m);
        m->ApplyChanges(1, nullptr);
        EXPECT_EQ(GetSlots(*m, TerrainPoint(5, 6)), c.after) << c.what;
        ExpectChannels(*m);
    }
}

TEST_F(ClientTerrainTest, ChangesAppliedTogetherEqualChangesAppliedInTurn)
{
    const Slots start = {{1, 255}, {4, 128}, {5, 64}, {6, 10}};
    auto together = Open();
    AddLayers(*together, 6);
    PutSlots(*together, TerrainPoint(1, 1), start);
    together->RemoveTextureLayer(3);
    together->InsertTextureLayer(0, Layer("front"));
    together->ApplyChanges(1, nullptr);
    const Slots joint = GetSlots(*together, TerrainPoint(1, 1));
    // The manager goes before its piece file is deleted, so it cannot write the file back
    // afterwards.
    together.reset();

    // Without the stored piece the second run does not start from samples the first one rewrote.
    std::remove((std::string(kDir) + PieceName(0x2a, 0, 3)).c_str());
    auto apart = Open();
    AddLayers(*apart, 6);
    PutSlots(*apart, TerrainPoint(1, 1), start);
    apart->RemoveTextureLayer(3);
    apart->ApplyChanges(1, nullptr);
    apart->InsertTextureLayer(0, Layer("front"));
    apart->ApplyChanges(1, nullptr);
    EXPECT_EQ(GetSlots(*apart, TerrainPoint(1, 1)), joint);
    // Removing index 3 empties channel 4 and turns 5 and 6 into 4 and 5. The insertion at the
    // front then raises 1, 4 and 5 to 2, 5 and 6. Opacities stay with their slots, and the emptied
    // slot drops its 128.
    EXPECT_EQ(joint, (Slots{{2, 255}, {0, 0}, {5, 64}, {6, 10}}));
}

// Several changes applied at once: each sees the slots as the ones before
// it left them, emptied slots keep no opacity, and slots of channels no
// change names keep theirs (worked out by hand from the per-change rules,
// with six layers to start).
TEST_F(ClientTerrainTest, BatchesOfChangesRewriteEverySlotInTurn)
{
    struct Case {
        const char* what;
        void (*queue)(TerrainManagerClient&);
        Slots before, after;
    } cases[] = {
        // remove 0: 1 goes, 2..6 -> 1..5; then move 1 down swaps 2 and 3.
        {"remove then move",
         [](TerrainManagerClient& m) {
             // Later indices refer to the list as the earlier queued commands leave it. Index 1 in
             // the move is the layer that had index 2 before this removal.
             m.RemoveTextureLayer(0);
             m.MoveTextureLayerDown(1);
         },
         {{1, 200}, {2, 150}, {3, 100}, {4, 50}}, {{0, 0}, {1, 150}, {3, 100}, {2, 50}}},
        // insert at 0: 1..6 -> 2..7; remove 2 (channel 3, once 2): it empties.
        {"insert then remove",
         [](TerrainManagerClient& m) {
             m.InsertTextureLayer(0, Layer("front"));
             m.RemoveTextureLayer(2);
         },
         {{1, 9}, {2, 8}, {6, 7}, {0, 0}}, {{2, 9}, {0, 0}, {6, 7}, {0, 0}}},
        // every layer removed from the front: all slots empty.
        {"all removed",
         [](TerrainManagerClient& m) {
             // Index 0 is right on each pass, because the removal before it has moved the next
             // layer to the front.
             for (int i = 0; i < 6; ++i)
                 m.RemoveTextureLayer(0);
         },
         {{6, 1}, {5, 2}, {4, 3}, {1, 4}}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        // remove 5: no slot holds 6; move 3 up swaps 3 and 4; remove 4
        // empties the slot of 5. Channels 1 and 2 are left alone.
        {"above only",
         [](TerrainManagerClient& m) {
             m.RemoveTextureLayer(5);
             // The removal of index 5 leaves five layers, so channel 4 becomes 3 by this swap and
             // index 4 is then the last layer.
             m.MoveTextureLayerUp(3);
             m.RemoveTextureLayer(4);
         },
         {{1, 30}, {2, 40}, {4, 50}, {5, 60}}, {{1, 30}, {2, 40}, {3, 50}, {0, 0}}},
        // a collapse among them: remove 0 (3, 4, 6 -> 2, 3, 5), then
        // collapse 2 merges channel 3 into 2, adding its opacity, and 5 -> 4.
        {"remove then collapse",
         [](TerrainManagerClient& m) {
             m.RemoveTextureLayer(0);
             // Index 2 was index 3 before the removal. The sum 100 + 60 = 160 lands in the slot
             // that already held the lower channel, and the other slot is emptied rather than
             // closed up.
             m.CollapseTextureLayer(2);
         },
         {{1, 10}, {3, 100}, {4, 60}, {6, 20}}, {{0, 0}, {2, 160}, {0, 0}, {4, 20}}},
    };
    for (const Case& c : cases) {
        auto m = Open();
        AddLayers(*m, 6);
        PutSlots(*m, TerrainPoint(5, 6), c.before);
        // A sample in another piece with nothing in its slots: renumbering must leave channel 0
        // alone and not treat it as a layer.
        PutSlots(*m, TerrainPoint(0, 0), {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
        c.queue(*m);
        m->ApplyChanges(1, nullptr);
        EXPECT_EQ(GetSlots(*m, TerrainPoint(5, 6)), c.after) << c.what;
        EXPECT_EQ(GetSlots(*m, TerrainPoint(0, 0)), (Slots{{0, 0}, {0, 0}, {0, 0}, {0, 0}})) << c.what;
        ExpectChannels(*m);
    }
}

TEST_F(ClientTerrainTest, RandomChangesKeepEverySampleOnItsTexture)
{
    // A fixed seed makes the run repeatable. The standard defines the output of mt19937, and plain
    // remainders are taken from it, so no library-specific distribution enters.
    std::mt19937 random(11);
    auto m = Open();
    AddLayers(*m, 8);
    // Each layer's identity is its texture name; each sample holds up to
    // four distinct layers.
    int nextName = 100;
    // Mirrors the manager's layer list: names[i] is the texture expected at index i, and is edited
    // alongside the queued commands.
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i)
        names.push_back(m->GetTextureLayer(i).GetTextureName());
    // Maps sample number p, at x = p % 8 and z = p / 8, to the textures it should hold. The 64
    // numbers cover the whole 8 x 8 grid.
    std::map<int, std::set<std::string>> expected;
    for (int p = 0; p < 64; ++p) {
        Slots slots;
        std::set<std::string> held;
        for (int k = 0; k < 4; ++k) {
            const uint8_t ch = uint8_t(1 + random() % 8);
            // A channel drawn twice is skipped, so a sample starts with one to four slots in use.
            // Keeping them distinct lets a set describe the sample; opacity runs from 1 to 255.
            if (held.insert(names[ch - 1]).second)
                slots.push_back({ch, uint8_t(1 + random() % 255)});
        }
        PutSlots(*m, TerrainPoint(p % 8, p / 8), slots);
        expected[p] = held;
    }
    for (int round = 0; round < 40; ++round) {
        // One to three commands are queued before a single ApplyChanges, so later ones in a batch
        // must work on the list the earlier ones will produce.
        const int batch = 1 + int(random() % 3);
        for (int b = 0; b < batch; ++b) {
            const int n = int(names.size());
            const int kind = int(random() % 7);
            // The test for an empty list avoids a remainder by zero.
            const int i = n ? int(random() % n) : 0;
            // Numbers from 100 up cannot clash with the starting names tex0 to tex7, and a number
            // is used up even when the chosen command needs no name.
            const std::string fresh = Name("tex", nextName++);
            // Carries a change of texture into the expected sets: holders of the old name get the
            // new one, or lose it when the new name is empty. If a sample already holds the new
            // name the set keeps one entry, which is what a collapse of two held layers should
            // leave.
            auto rename = [&](const std::string& from, const std::string& to) {
                for (auto& [p, held] : expected)
                    if (held.erase(from) && !to.empty())
                        held.insert(to);
            };
            if (kind == 0 && n < 12) {
                m->AddTextureLayer(Layer(fresh));
                names.push_back(fresh);
            } else if (kind == 1 && n) {
                m->SetTextureLayer(i, Layer(fresh));
                // The old name is still needed here, so the sets are updated before the list entry
                // is overwritten.
                rename(names[i], fresh);
                names[i] = fresh;
            } else if (kind == 2 && n < 12) {
                m->InsertTextureLayer(i, Layer(fresh));
                names.insert(names.begin() + i, fresh);
            } else if (kind == 3 && i + 1 < n) {
                m->MoveTextureLayerDown(i);
                std::swap(names[i], names[i + 1]);
            } else if (kind == 4 && i > 0) {
                m->MoveTextureLayerUp(i);
                std::swap(names[i - 1], names[i]);
            } else if (kind == 5 && n > 1) {
                m->RemoveTextureLayer(i);
                rename(names[i], "");
                names.erase(names.begin() + i);
            } else if (kind == 6 && i > 0) {
                m->CollapseTextureLayer(i);
                // A sample holding just the upper layer ends up on the lower one. The sets must be
                // updated before the erase, which shifts the later indices.
                rename(names[i], names[i - 1]);
                names.erase(names.begin() + i);
            }
        }
        m->ApplyChanges(1, nullptr);
        // A fatal check, because the loop below indexes the manager by the size of the mirrored
        // list.
        ASSERT_EQ(m->GetNumTextureLayers(), int(names.size()));
        ExpectChannels(*m);
        for (int i = 0; i < int(names.size()); ++i)
            ASSERT_EQ(m->GetTextureLayer(i).GetTextureName(), names[i]) << round;
        for (auto& [p, held] : expected) {
            std::set<std::string> got;
            for (const Slot& slot : GetSlots(*m, TerrainPoint(p % 8, p / 8))) {
                if (slot.channel == 0)
                    continue;
                // Bounds the channel before it is used as an index into names.
                ASSERT_LE(slot.channel, names.size());
                got.insert(names[slot.channel - 1]);
            }
            ASSERT_EQ(got, held) << "round " << round << " sample " << p;
        }
    }
}

TEST_F(ClientTerrainTest, UntouchedPiecesStayCleanAndReplacedLayersMarkTheirArea)
{
    auto m = Open();
    AddLayers(*m, 5);
    PutSlots(*m, TerrainPoint(1, 1), {{1, 255}, {2, 100}});
    PutSlots(*m, TerrainPoint(6, 6), {{4, 255}});
    m->FlushCache();  // saved: every piece clean
    // Delivers the changes made by the setup before any watch exists, so the recorder starts with
    // nothing pending.
    m->NotifyObservers(nullptr, true);
    Recorder watcher;
    m->SetWatch(&watcher, Rect::Make(0, 0, 7, 7), true);

    // Channels 1 and 2 lie below the removed 5: nothing is rewritten.
    m->RemoveTextureLayer(4);
    // No separate notification follows, so what the recorder holds next is what ApplyChanges
    // itself delivered.
    m->ApplyChanges(1, nullptr);
    EXPECT_TRUE(watcher.calls.empty());

    // Replacing layer index 3 touches the piece holding channel 4 only.
    m->SetTextureLayer(3, Layer("other"));
    m->ApplyChanges(1, nullptr);
    ASSERT_EQ(watcher.calls.size(), 1u);
    // The area is the whole piece around (6, 6), not the single sample. The piece holding channels
    // 1 and 2 is left out.
    EXPECT_EQ(watcher.calls[0].rect, Rect::Make(4, 4, 7, 7));
    EXPECT_EQ(watcher.calls[0].flags, 0x02u);
    // Replacing a layer keeps its channel, so the slot is unchanged although its area is reported
    // as changed.
    EXPECT_EQ(GetSlots(*m, TerrainPoint(6, 6))[0], (Slot{4, 255}));
}

TEST_F(ClientTerrainTest, FullListsAndBadIndicesChangeNothing)
{
    auto m = Open();
    // Channels 1 to 255 are then all taken, with 0 reserved for an empty slot. The next addition
    // is dropped.
    for (int i = 0; i < 255; ++i)
        m->AddTextureLayer(Layer(Name("t", i)));
    m->AddTextureLayer(Layer("one too many"));
    m->ApplyChanges(1, nullptr);
    ASSERT_EQ(m->GetNumTextureLayers(), 255);
    ExpectChannels(*m);
    // The highest and lowest channels sit in one sample, so an unwanted shift in either direction
    // would show up.
    PutSlots(*m, TerrainPoint(2, 2), {{255, 200}, {1, 100}});
    m->InsertTextureLayer(0, Layer("front"));
    // Commands that cannot be carried out are ignored: an index past the end, the last layer moved
    // down, the first moved up and a negative index. The insertion before them fails because the
    // list is full.
    m->RemoveTextureLayer(300);
    m->MoveTextureLayerDown(254);
    m->MoveTextureLayerUp(0);
    m->SetTextureLayer(-1, Layer("x"));
    m->ApplyChanges(1, nullptr);
    EXPECT_EQ(m->GetNumTextureLayers(), 255);
    EXPECT_EQ(m->GetTextureLayer(0).GetTextureName(), "t0");
    EXPECT_EQ(GetSlots(*m, TerrainPoint(2, 2)), (Slots{{255, 200}, {1, 100}, {0, 0}, {0, 0}}));
}

TEST_F(ClientTerrainTest, LookupsAndFoliageSets)
{
    auto m = Open();
    AddLayers(*m, 3);
    // Channel 0 belongs to no layer and 4 is one past the three in use; both give -1.
    EXPECT_EQ(m->GetTextureLayerIndexByChannel(0), -1);
    EXPECT_EQ(m->GetTextureLayerIndexByChannel(4), -1);
    EXPECT_EQ(m->GetTextureLayerIndexByChannel(1), 0);
    // Texture layer names match without regard to case, unlike the foliage set names further down.
    EXPECT_EQ(m->GetTextureLayerIndexByName("TEX1"), 1);
    EXPECT_EQ(m->GetTextureLayerIndexByName("nothing"), -1);

    Terrain::TribbleSet grass;
    grass.SetName("grass");
    Terrain::TribbleLayer rule;
    rule.SetName("tuft.geo");
    grass.AddLayer(rule);
    m->AddTribbleSet(grass);
    // The argument selects what is applied: 1 for texture layers, 2 for foliage sets.
    m->ApplyChanges(2, nullptr);
    Terrain::TribbleSet other;
    other.SetName("grass");
    m->AddTribbleSet(other);  // the name exists: kept as it was
    m->RemoveTribbleSet("unknown");
    m->InsertTextureLayer(0, Layer("queued"));
    m->ApplyChanges(2, nullptr);
    // The queued insertion has to survive an ApplyChanges that selected foliage sets alone.
    EXPECT_TRUE(m->HasPendingTextureLayerChanges());
    EXPECT_FALSE(m->HasPendingTribbleSetChanges());
    ASSERT_EQ(m->GetNumTribbleSets(), 1);
    Terrain::TribbleSet got;
    m->GetTribbleSetByName(got, "grass");
    EXPECT_EQ(got.GetLayers().size(), 1u);
    // The set still holds the result of the lookup above, which shows that a failed lookup clears
    // its output rather than leaving old data in it.
    m->GetTribbleSetByName(got, "Grass");  // exact names only
    EXPECT_TRUE(got.GetName().empty());
    EXPECT_TRUE(got.GetLayers().empty());
    // Setting a set whose name exists replaces its contents, where adding it did not. The layer is
    // gone afterwards and the set stays at index 0.
    m->SetTribbleSet(other);
    m->ApplyChanges(2, nullptr);
    m->GetTribbleSet(0, got);
    EXPECT_TRUE(got.GetLayers().empty());
    EXPECT_EQ(m->FindTribbleSet("grass"), 0);
}

TEST_F(ClientTerrainTest, ChangeTracking)
{
    auto m = Open();
    Recorder once, each;
    // With the last argument false an observer hears just the first change that overlaps its watch
    // in a notification; with true it hears both changes made below.
    m->SetWatch(&once, Rect::Make(0, 0, 10, 10), false);
    m->SetWatch(&each, Rect::Make(0, 0, 10, 10), true);
    m->MarkDirty(Rect::Make(5, 5, 20, 20), 1);
    m->MarkDirty(Rect::Make(0, 0, 2, 2), 2);
    Progress progress;
    m->NotifyObservers(&progress, true);
    ASSERT_EQ(once.calls.size(), 1u);
    // The reported rectangle is the overlap of change and watch: 5 to 20 cut by 0 to 10 gives 5 to
    // 10.
    EXPECT_EQ(once.calls[0].rect, Rect::Make(5, 5, 10, 10));
    EXPECT_EQ(once.calls[0].flags, 1u);
    ASSERT_EQ(each.calls.size(), 2u);
    EXPECT_EQ(each.calls[1].rect, Rect::Make(0, 0, 2, 2));
    EXPECT_EQ(each.calls[1].flags, 2u);
    EXPECT_EQ(progress.reports, 3);
    EXPECT_EQ(progress.texts.back(), "Notifying Observers of Changes");

    // Nothing dirty: nobody hears, nothing is reported.
    Progress quiet;
    m->NotifyObservers(&quiet, true);
    EXPECT_EQ(quiet.reports, 0);
    EXPECT_EQ(once.calls.size(), 1u);

    // Touching at a corner overlaps; a second watch replaces the first.
    m->SetWatch(&once, Rect::Make(20, 20, 30, 30), false);
    // Rectangles include their end points, so 10 to 20 and 20 to 30 share the point 20. The change
    // also touches the former watch at (10, 10), so the single new call shows that the former
    // watch is gone.
    m->MarkDirty(Rect::Make(10, 10, 20, 20), 4);
    m->NotifyObservers(nullptr, true);
    ASSERT_EQ(once.calls.size(), 2u);
    EXPECT_EQ(once.calls[1].rect, Rect::Make(20, 20, 20, 20));

    // The whole grid for an area beyond the terrain; one point for a sample.
    each.calls.clear();
    // The watch reaches far beyond the terrain, so the cut to 0 to 7 seen below must come from the
    // terrain and not from the watch.
    m->SetWatch(&each, Rect::Make(-100, -100, 100, 100), true);
    m->MarkDirtyArea(matVector2(-50, -50), matVector2(50, 50), 0x08);
    TerrainSample s;
    ASSERT_TRUE(m->GetSample(TerrainPoint(3, 2), s));
    // Writing a sample back unaltered still marks its point dirty, with flags 127.
    m->SetSample(TerrainPoint(3, 2), s);
    // Update notifies the observers too, without a separate NotifyObservers call.
    m->Update();
    ASSERT_EQ(each.calls.size(), 2u);
    EXPECT_EQ(each.calls[0].rect, Rect::Make(0, 0, 7, 7));
    EXPECT_EQ(each.calls[0].flags, 0x08u);
    EXPECT_EQ(each.calls[1].rect, Rect::Make(3, 2, 3, 2));
    EXPECT_EQ(each.calls[1].flags, 127u);

    // A destroyed observer leaves every manager.
    auto second = Open();
    {
        // The recorder dies at the end of this block. It keeps the managers that watch for it in
        // m_managers, so that both can be told to drop their pointers.
        Recorder gone;
        m->SetWatch(&gone, Rect::Make(0, 0, 1, 1), false);
        second->SetWatch(&gone, Rect::Make(0, 0, 1, 1), false);
        EXPECT_EQ(gone.m_managers.size(), 2u);
    }
    // Both changes cover the area the dead recorder watched; a watch left behind would be called
    // through a dangling pointer.
    m->MarkDirty(Rect::Make(0, 0, 1, 1), 1);
    second->MarkDirty(Rect::Make(0, 0, 1, 1), 1);
    m->NotifyObservers(nullptr, true);
    second->NotifyObservers(nullptr, true);
    m->RemoveWatch(&once);
    m->RemoveWatch(&each);
    EXPECT_TRUE(once.m_managers.empty());
}

// A plain patch that says when it is deleted.
struct CountedPatch : Morvane::TerrainPatchRect {
    // The counter is held by reference and must outlive the patch, including one the manager
    // deletes when it is freed.
    explicit CountedPatch(int& deleted) : m_deleted(deleted) {}
    ~CountedPatch() override { ++m_deleted; }
    int& m_deleted;
};

TEST_F(ClientTerrainTest, ApplyPatchWritesTheSelectedParts)
{
    auto m = Open();
    Recorder rec;
    m->SetWatch(&rec, Rect::Make(0, 0, 7, 7), true);
    // A rectangle across all four pieces, given a new height, slots and flags.
    auto edited = [&](Morvane::TerrainPatchRect& patch) {
        // The manager pointer is captured by reference, so the lambda works on whichever manager
        // the current case has opened.
        patch.SetExtents(TerrainPoint(2, 3), TerrainPoint(5, 4));
        ASSERT_TRUE(m->InitializePatch(&patch));
        for (int z = 3; z <= 4; ++z) {
            for (int x = 2; x <= 5; ++x) {
                TerrainSample* s = patch.ModifySample(TerrainPoint(x, z));
                ASSERT_NE(s, nullptr);
                // Height, texture, game layer and flags are all edited, so what reaches the
                // terrain depends on the flags passed to ApplyPatch alone.
                s->position.y = 40.0f;
                s->textureLayers[0].SetChannelID(9);
                s->textureLayers[0].SetOpacityByte(99);
                s->gameLayers[1].SetChannelID(5);
                s->flags[0] = false;  // flat ground has flags 0 and 1 set, 2 and 3 clear
                s->flags[1] = true;
                s->flags[2] = true;
                s->flags[3] = true;
            }
        }
    };
    const struct Case {
        // The bits select parts of a sample: 0x01 height, 0x02 texture slots, 0x04 game layers,
        // and 0x08 upwards the flags. With 0x18 the patch's cleared flag 0 first clears flags 0, 1
        // and 2, then its flag 1 sets flag 1 again; the reverse order would leave flag 1 clear.
        uint32_t flags;
        bool height, texture, game;
        bool f[4];
    } cases[] = {
        {0x01, true, false, false, {true, true, false, false}},
        {0x02, false, true, false, {true, true, false, false}},
        {0x04, false, false, true, {true, true, false, false}},
        {0x08, false, false, false, {false, false, false, false}},  // flag 0 into flags 0, 1, 2
        {0x18, false, false, false, {false, true, false, false}},   // then flag 1 its own
        {0x60, false, false, false, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        // Every case on untouched ground: the pieces written so far go.
        m.reset();
        // The manager is already gone here, so it cannot write a piece back after the files are
        // removed.
        for (const auto& entry : std::filesystem::directory_iterator(kDir))
            if (entry.path().extension() == ".tpc")
                std::filesystem::remove(entry.path());
        m = Open();
        rec.calls.clear();
        // The new manager knows nothing of the recorder, so the watch has to be set again for each
        // case.
        m->SetWatch(&rec, Rect::Make(0, 0, 7, 7), true);
        Morvane::TerrainPatchRect patch;
        edited(patch);
        m->ApplyPatch(&patch, c.flags);
        m->NotifyObservers(nullptr, true);
        // The patch crosses four pieces but is reported as one change with its own extents.
        ASSERT_EQ(rec.calls.size(), 1u) << c.flags;
        EXPECT_EQ(rec.calls[0].rect, Rect::Make(2, 3, 5, 4)) << c.flags;
        EXPECT_EQ(rec.calls[0].flags, c.flags);
        // Opposite corners of the rectangle, which lie in different pieces.
        for (TerrainPoint pt : {TerrainPoint(2, 3), TerrainPoint(5, 4)}) {
            TerrainSample s;
            ASSERT_TRUE(m->GetSample(pt, s));
            EXPECT_NEAR(s.position.y, c.height ? 40.0f : 0.0f, 0.03f) << c.flags;
            EXPECT_EQ(s.textureLayers[0].GetChannelID(), c.texture ? 9 : 0) << c.flags;
            EXPECT_EQ(s.gameLayers[1].GetChannelID(), c.game ? 5 : 0) << c.flags;
            for (int f = 0; f < 4; ++f)
                EXPECT_EQ(s.flags[f], c.f[f]) << c.flags << " flag " << f;
        }
        // Outside the rectangle nothing changed.
        TerrainSample outside;
        // The nearest sample to the right of the rectangle, in the same piece as (5, 4), so
        // rewriting that piece must not spill over.
        ASSERT_TRUE(m->GetSample(TerrainPoint(6, 4), outside));
        EXPECT_EQ(outside.position.y, 0.0f);
        patch.Free();
        m->RemoveWatch(&rec);
    }
}

TEST_F(ClientTerrainTest, PatchesThatChangeNothingMarkNothing)
{
    auto m = Open();
    Recorder rec;
    m->SetWatch(&rec, Rect::Make(0, 0, 7, 7), true);
    Morvane::TerrainPatchRect untouched;
    untouched.SetExtents(TerrainPoint(0, 0), TerrainPoint(7, 7));
    ASSERT_TRUE(m->InitializePatch(&untouched));
    // All parts are selected, yet no sample was edited, so nothing may be marked dirty.
    m->ApplyPatch(&untouched, 127);
    // Samples moved outside the terrain box, above its heights included, are skipped.
    Morvane::TerrainPatchRect outside;
    outside.SetExtents(TerrainPoint(0, 0), TerrainPoint(1, 0));
    ASSERT_TRUE(m->InitializePatch(&outside));
    outside.ModifySample(TerrainPoint(0, 0))->position.x = -3.0f;
    // The terrain's heights end at 100, so 101 lies just outside. The sample is skipped as a
    // whole, not clamped to the limit.
    outside.ModifySample(TerrainPoint(1, 0))->position.y = 101.0f;
    m->ApplyPatch(&outside, 127);
    m->NotifyObservers(nullptr, true);
    EXPECT_TRUE(rec.calls.empty());
    TerrainSample s;
    ASSERT_TRUE(m->GetSample(TerrainPoint(1, 0), s));
    EXPECT_EQ(s.position.y, 0.0f);
}

TEST_F(ClientTerrainTest, QueuedPatchesAreAppliedByUpdateAndOwnedByTheManager)
{
    // Declared outside the block so that it is still alive when the manager deletes its queued
    // patches.
    int deleted = 0;
    {
        auto m = Open();
        Recorder rec;
        m->SetWatch(&rec, Rect::Make(0, 0, 7, 7), true);
        for (int i = 0; i < 2; ++i) {
            // Allocated with new because QueuePatch hands ownership to the manager; the test must
            // not delete the patch itself.
            auto* patch = new CountedPatch(deleted);
            patch->SetExtents(TerrainPoint(i, i), TerrainPoint(i, i));
            ASSERT_TRUE(m->InitializePatch(patch));
            patch->ModifySample(TerrainPoint(i, i))->position.y = 10.0f * float(i + 1);
            m->QueuePatch(patch, 0x01);
        }
        TerrainSample s;
        ASSERT_TRUE(m->GetSample(TerrainPoint(1, 1), s));
        EXPECT_EQ(s.position.y, 0.0f);  // not before Update
        // Applies both patches in the order queued, deletes them and notifies the observers. The
        // neighbouring points are reported as two calls, not merged into one.
        m->Update();
        EXPECT_EQ(deleted, 2);
        ASSERT_TRUE(m->GetSample(TerrainPoint(1, 1), s));
        EXPECT_NEAR(s.position.y, 20.0f, 0.03f);
        ASSERT_EQ(rec.calls.size(), 2u);
        EXPECT_EQ(rec.calls[1].rect, Rect::Make(1, 1, 1, 1));

        // Still queued when the terrain goes: deleted, never written.
        auto* late = new CountedPatch(deleted);
        late->SetExtents(TerrainPoint(4, 4), TerrainPoint(4, 4));
        ASSERT_TRUE(m->InitializePatch(late));
        late->ModifySample(TerrainPoint(4, 4))->position.y = 50.0f;
        m->QueuePatch(late, 0x01);
        // Free deletes a waiting patch without applying it, which raises the count from 2 to 3.
        m->Free();
        EXPECT_EQ(deleted, 3);
        m->RemoveWatch(&rec);
    }
    // A new manager can know the samples just from what was saved, so this tells the applied patch
    // from the discarded one.
    auto again = Open();
    TerrainSample s;
    ASSERT_TRUE(again->GetSample(TerrainPoint(4, 4), s));
    EXPECT_EQ(s.position.y, 0.0f);
    ASSERT_TRUE(again->GetSample(TerrainPoint(1, 1), s));
    EXPECT_NEAR(s.position.y, 20.0f, 0.03f);  // the applied one was saved
}

// A level's terrain is freed and the next one loaded into the same manager:
// nothing of the first (layers, queued edits, watches) reaches the second,
// and the first's saved layers come back with it.
TEST_F(ClientTerrainTest, FreedAndLoadedAgainWithAnotherTerrain)
{
    // The second terrain differs in size, piece size and height range, so dimensions carried over
    // from the first would show: it has 16 samples a side instead of 8.
    HeaderFields other;
    other.max[0] = other.max[2] = 15;
    other.max[1] = 40.95f;
    other.pieceW = other.pieceH = 8;
    other.piecesX = other.piecesZ = 2;
    WriteHeader(other, 0x2b, 3);

    // Built directly rather than through Open, because the same object has to go through Free and
    // Initialize repeatedly.
    TerrainManagerClient m(true);
    m.SetOutputDirectory("terrain_data");
    TerrainManagerClient::InitParams params;
    params.cacheLimit = 8388608;
    params.terrainId = 0x2a;
    params.terrainNumber = 3;
    ASSERT_EQ(m.Initialize(params), 0);
    AddLayers(m, 2);
    // Saves the two applied layers. The one queued next comes after the save and must be lost with
    // Free.
    ASSERT_TRUE(m.SaveLayerData());
    m.AddTextureLayer(Layer("queued"));
    Recorder rec;
    m.SetWatch(&rec, Rect::Make(0, 0, 7, 7), true);
    auto* patch = new Morvane::TerrainPatchRect;
    patch->SetExtents(TerrainPoint(0, 0), TerrainPoint(1, 1));
    ASSERT_TRUE(m.InitializePatch(patch));
    patch->ModifySample(TerrainPoint(1, 1))->position.y = 30.0f;
    m.QueuePatch(patch, 0x01);
    m.Free();
    EXPECT_FALSE(m.IsInitialized());
    // Free detaches from the observer's side as well, so the recorder keeps no pointer to a
    // manager that no longer watches for it.
    EXPECT_TRUE(rec.m_managers.empty());

    params.terrainId = 0x2b;
    ASSERT_EQ(m.Initialize(params), 0);
    EXPECT_EQ(m.GetTerrainId(), 0x2bu);
    EXPECT_EQ(m.GetSamplesX(), 16);
    EXPECT_EQ(m.GetNumTextureLayers(), 0);
    EXPECT_FALSE(m.HasPendingTextureLayerChanges());
    // Gives a patch left in the queue the chance to be applied. Its point (1, 1) exists in this
    // terrain too, so a leftover would raise the height to 30 and call the recorder.
    m.Update();
    TerrainSample s;
    ASSERT_TRUE(m.GetSample(TerrainPoint(1, 1), s));
    EXPECT_EQ(s.position.y, 0.0f);
    EXPECT_TRUE(rec.calls.empty());
    m.Free();

    params.terrainId = 0x2a;
    ASSERT_EQ(m.Initialize(params), 0);
    EXPECT_EQ(m.GetSamplesX(), 8);
    // Two layers, not three: the saved list returns, while the queued addition and the queued
    // height of 30 are gone.
    ASSERT_EQ(m.GetNumTextureLayers(), 2);
    EXPECT_EQ(m.GetTextureLayer(1).GetName(), "tex1");
    ASSERT_TRUE(m.GetSample(TerrainPoint(1, 1), s));
    EXPECT_EQ(s.position.y, 0.0f);
}

}  // namespace
