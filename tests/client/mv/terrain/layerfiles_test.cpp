/*
 * Writes small texture-layer and tribble-set tables byte by byte into the test directory, opens
 * them through a TerrainManagerClient and compares what the manager holds, asks and writes back.
 * Bytes builds both the input files and the expected output, so a save is checked to the last
 * byte. The tests put the tables in place before Open, because Initialize reads them. Where older
 * data leads to questions, a Prompt collects them in order and gives the answer that decides
 * whether the data is converted.
 */
#include "shared/mv/terrain/terrain_fixture.h"

#include "client/mv/terrain/terrainmanagerclient.h"
#include "shared/mv/util/log.h"

#include <algorithm>
#include <cstdio>

namespace {

using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;
namespace Terrain = Morvane::Terrain;
using namespace terraintest;

// Little-endian fields and zero-ended strings, as the files hold them.
struct Bytes {
    // Every call appends here and returns the object, so a chain reads in the same order as the
    // file. The chain holds counts as plain words, which lets a test state a count that does not
    // match what follows.
    std::vector<uint8_t> b;
    Bytes& u32(uint32_t v)
    {
        PutU32(b, v);
        return *this;
    }
    Bytes& f32(float v)
    {
        PutF32(b, v);
        return *this;
    }
    Bytes& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    // The ending zero is added by hand, since the range from begin to end of a std::string leaves
    // it out. An empty string is therefore one zero byte.
    Bytes& str(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
};

// Joins title, text and style with bars, so that one string comparison covers all three and the
// vector's order gives the order of the questions. The tests use answer 0 to accept and 1 to
// decline.
struct Prompt : TerrainManagerClient::MessagePromptCallback {
    std::vector<std::string> shown;
    int answer = 0;
    int ShowMessage(const char* title, const char* text, int style) override
    {
        shown.push_back(std::string(title) + "|" + text + "|" + std::to_string(style));
        return answer;
    }
};

const std::string kOlder =
    "Note|The terrain layer data is in an older format.\n\nWould you like to optimize layer information now?|2";

// The tables are named after the terrain ID in eight hex digits: the 0x2a given in Open leads to
// t0000002a. Changing one without the other leaves the manager without its files.
class LayerFilesTest : public TerrainDirTest {
protected:
    void SetUp() override
    {
        TerrainDirTest::SetUp();
        HeaderFields h;
        h.max[0] = h.max[2] = 3;
        h.max[1] = 100;
        WriteHeader(h);
    }
    void Tex(const Bytes& bytes) { WriteBytes(std::string(kDir) + "t0000002a_texlayers.tab", bytes.b); }
    void Sets(const Bytes& bytes) { WriteBytes(std::string(kDir) + "t0000002a_tribbleset.tab", bytes.b); }
    // Opens a manager on whatever tables are in the directory by then. The expected value is
    // Initialize's result code, and anything but 0 must also leave the manager uninitialised.
    // These are EXPECTs, so the manager is returned either way. The prompt is passed as a raw
    // pointer, so callers declare it before the manager and it outlives it.
    std::unique_ptr<TerrainManagerClient> Open(int expected = 0, Prompt* prompt = nullptr)
    {
        auto m = std::make_unique<TerrainManagerClient>(true);
        m->SetOutputDirectory(kDir);
        TerrainManagerClient::InitParams params;
        params.cacheLimit = 1 << 20;
        params.terrainId = 0x2a;
        params.terrainNumber = 3;
        params.messagePromptCB = prompt;
        EXPECT_EQ(m->Initialize(params), expected);
        EXPECT_EQ(m->IsInitialized(), expected == 0);
        return m;
    }
};

TEST_F(LayerFilesTest, TextureLayerVersionsReadAndWriteBackAsVersion3)
{
    // Version 1 has a word on each side of the scale (7 and 9 here) and no set names. Version 2
    // keeps both words and adds a count with names. Version 3 drops the two words.
    const Bytes v1 = Bytes().u32(1).u32(2).str("a").str("a.dds").u32(7).f32(2).u32(9).str("b").str("b.dds").u32(0)
                         .f32(0.5f).u32(0);
    const Bytes v2 = Bytes().u32(2).u32(1).str("a").str("a.dds").u32(7).f32(2).u32(9).u32(2).str("grass").str("rocks");
    const Bytes v3 = Bytes().u32(3).u32(1).str("a").str("a.dds").f32(2).u32(1).str("grass");
    struct Case {
        const char* what;
        Bytes file;
        int layers;
        int sets;
    } cases[] = {{"version 1", v1, 2, 0}, {"version 2", v2, 1, 2}, {"version 3", v3, 1, 1}};
    for (const Case& c : cases) {
        Tex(c.file);
        auto m = Open();
        // Fatal, because the lines below take layer 0 by reference.
        ASSERT_EQ(m->GetNumTextureLayers(), c.layers) << c.what;
        const Terrain::TextureLayer& a = m->GetTextureLayer(0);
        // Channel IDs start at 1 for the first layer; channel 0 is left for samples without one.
        EXPECT_EQ(a.GetChannelID(), 1) << c.what;
        EXPECT_EQ(a.GetName(), "a");
        EXPECT_EQ(a.GetTextureName(), "a.dds");
        EXPECT_EQ(a.GetScale(), 2.0f);
        EXPECT_EQ(a.GetNumTribbleSets(), c.sets) << c.what;
        // The cases stand in version order, so the place in the array plus one is the version.
        // This needs c to be a reference into the array, not a copy.
        EXPECT_EQ(m->GetTexLayerVersion(), uint32_t(&c - cases + 1));
    }
    // Written back in the version-3 layout.
    Tex(v2);
    auto m = Open();
    // The scale and sets are left unset, to show which defaults reach the file.
    m->AddTextureLayer([] {
        Terrain::TextureLayer layer;
        layer.SetName("n");
        layer.SetTextureName("n.dds");
        return layer;
    }());
    m->ApplyChanges(1, nullptr);
    ASSERT_TRUE(m->TextureLayersChanged());
    ASSERT_TRUE(m->SaveLayerData());
    // A successful save clears the flag; a failed one keeps it, as the last test of this fixture
    // shows.
    EXPECT_FALSE(m->TextureLayersChanged());
    // The 7 and 9 of the version 2 record are gone, its two set names are kept, and the new layer
    // ends the list with scale 1 and no sets.
    const Bytes expected = Bytes().u32(3).u32(2).str("a").str("a.dds").f32(2).u32(2).str("grass").str("rocks")
                               .str("n").str("n.dds").f32(1).u32(0);
    EXPECT_EQ(ReadBytes(std::string(kDir) + "t0000002a_texlayers.tab"), expected.b);
}

TEST_F(LayerFilesTest, RuleVersionsReadWithDefaultsAndWriteBackAsVersion5)
{
    Tex(Bytes().u32(3).u32(0));
    // Appends one rule in the layout of the given version. The fields up to the slope limits are
    // common to all five; the later ones depend on the version, so the order of these steps is the
    // file's order.
    auto rule = [](Bytes& b, int version) {
        b.str("tuft.geo").f32(2).f32(40).u32(3).u32(0).f32(-5).f32(50).f32(0.1f).f32(0.9f);
        if (version >= 2)
            b.f32(0.5f).f32(1.5f);
        // The first word holds flags, with bit 0 set, which TestFlag(0) reads back below. The
        // second is the seed.
        b.u32(1).u32(77);
        // Version 3 alone stores the shadow setting as a whole word; from version 4 it is one
        // byte. Reading the wrong width would shift the sway values after it.
        if (version == 3)
            b.u32(0);
        if (version >= 4)
            b.u8(0);
        if (version >= 5)
            b.f32(10).f32(2);
    };
    Bytes sets;
    sets.u32(1).u32(5);
    for (int v = 1; v <= 5; ++v) {
        // The rule version stands in each set, after its name, so one file can mix all five.
        sets.str("set" + std::to_string(v)).u32(uint32_t(v)).u32(1);
        rule(sets, v);
    }
    Sets(sets);
    auto m = Open();
    ASSERT_EQ(m->GetNumTribbleSets(), 5);
    for (int v = 1; v <= 5; ++v) {
        Terrain::TribbleSet set;
        m->GetTribbleSet(v - 1, set);
        ASSERT_EQ(set.GetLayers().size(), 1u);
        const Terrain::TribbleLayer& r = set.GetLayers()[0];
        SCOPED_TRACE(v);
        EXPECT_EQ(r.GetName(), "tuft.geo");
        EXPECT_EQ(r.GetDensity(), 2.0f);
        EXPECT_EQ(r.GetRange(), 40.0f);
        EXPECT_EQ(r.GetAlignment(), 3);
        EXPECT_EQ(r.GetRotation(), 0);
        EXPECT_EQ(r.GetAltitudeHigh(), 50.0f);
        EXPECT_EQ(r.GetSlopeHigh(), 0.9f);
        // A version 1 rule has no scale range and gets 1 to 1.
        EXPECT_EQ(r.GetScaleMin(), v >= 2 ? 0.5f : 1.0f);
        EXPECT_EQ(r.GetScaleMax(), v >= 2 ? 1.5f : 1.0f);
        EXPECT_TRUE(r.TestFlag(0));
        EXPECT_EQ(r.GetSeed(), 77);
        // Rules older than version 3 say nothing of shadows and get them; the later ones here
        // store 0.
        EXPECT_EQ(r.GetShadows(), v < 3);
        // Only version 5 stores sway; older rules get rate 25 and amplitude 1.
        EXPECT_EQ(r.GetSwayRate(), v >= 5 ? 10.0f : 25.0f);
        EXPECT_EQ(r.GetSwayAmplitude(), v >= 5 ? 2.0f : 1.0f);
    }
    Terrain::TribbleSet extra;
    extra.SetName("zz");
    // The extra set makes a change to apply and save, and lands after the five that were read.
    m->AddTribbleSet(extra);
    m->ApplyChanges(2, nullptr);
    ASSERT_TRUE(m->SaveLayerData());
    const std::vector<uint8_t> written = ReadBytes(std::string(kDir) + "t0000002a_tribbleset.tab");
    // The version-1 rule comes back in the version-5 layout with its defaults.
    Bytes first;
    // The count is now 6. Set 1 is marked version 5 and its rule gains scales 1 and 1, a shadow
    // byte of 1, sway rate 25 and amplitude 1.
    first.u32(1).u32(6).str("set1").u32(5).u32(1).str("tuft.geo").f32(2).f32(40).u32(3).u32(0).f32(-5).f32(50)
        .f32(0.1f).f32(0.9f).f32(1).f32(1).u32(1).u32(77).u8(1).f32(25).f32(1);
    // Keeps the iterator range below inside the written bytes.
    ASSERT_GE(written.size(), first.b.size());
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + long(first.b.size())), first.b);
    Bytes last;
    last.str("zz").u32(5).u32(0);
    EXPECT_EQ(std::vector<uint8_t>(written.end() - long(last.b.size()), written.end()), last.b);
}

// Keeps the text of every log line while it lives.
class LogLines : public Morvane::LogBase {
public:
    // Keeps only the pointer, so the vector must outlive the installed sink.
    explicit LogLines(std::vector<std::string>* out) : m_out(out) {}
    void Write(const Morvane::LogRecord& r) override { m_out->push_back(r.message); }

private:
    std::vector<std::string>* m_out;
};

TEST_F(LayerFilesTest, ASetNamedAgainInALayerIsHeldOnceAndWrittenBackOnce)
{
    std::vector<std::string> logged;
    Morvane::UninstallLogSink();
    Morvane::SetLogLevel(0);
    Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
    Morvane::InstallLogSink(new LogLines(&logged));
    // Layer a names grass three times, which makes two repeats, and layer b names it twice, which
    // makes one. Grass in both layers is no repeat, since the check is made within a layer.
    Tex(Bytes().u32(3).u32(2).str("a").str("a.dds").f32(1).u32(5).str("grass").str("rocks").str("grass").str("grass")
            .str("moss").str("b").str("b.dds").f32(1).u32(2).str("grass").str("grass"));
    auto m = Open();
    // Taken out before the later edits, so that the lines counted below come from the read alone.
    Morvane::UninstallLogSink();
    ASSERT_EQ(m->GetNumTextureLayers(), 2);
    const struct Row {
        int layer;
        std::vector<std::string> sets;
    } rows[] = {{0, {"grass", "rocks", "moss"}}, {1, {"grass"}}};
    for (const Row& row : rows) {
        const Terrain::TextureLayer& layer = m->GetTextureLayer(row.layer);
        std::vector<std::string> held;
        for (int i = 0; i < layer.GetNumTribbleSets(); ++i)
            held.push_back(layer.GetTribbleSet(i));
        EXPECT_EQ(held, row.sets) << row.layer;
    }
    // Each repeat is reported as the contract's breach.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) {
                                return line.find("MV_REQUIRE(GetTribbleSetIndex(name)==-1)") != std::string::npos;
                            }),
              3);
    m->AddTextureLayer([] {
        Terrain::TextureLayer layer;
        layer.SetName("n");
        layer.SetTextureName("n.dds");
        return layer;
    }());
    m->ApplyChanges(1, nullptr);
    ASSERT_TRUE(m->SaveLayerData());
    // The counts are those of the names held, 3 and 1, not the 5 and 2 the file gave.
    const Bytes expected = Bytes().u32(3).u32(3).str("a").str("a.dds").f32(1).u32(3).str("grass").str("rocks")
                               .str("moss").str("b").str("b.dds").f32(1).u32(1).str("grass").str("n").str("n.dds")
                               .f32(1).u32(0);
    EXPECT_EQ(ReadBytes(std::string(kDir) + "t0000002a_texlayers.tab"), expected.b);
}

TEST_F(LayerFilesTest, ManySetNamesAreAllReadInTheirOrder)
{
    // Far more names than a hand-made layer holds: each is read once and
    // kept where the file put it. What the read costs as the count grows is
    // measured by bench_terrain_layer_files.
    constexpr int kNames = 32000;
    auto name = [](int i) {
        char text[16];
        // Five digits with leading zeros hold any index below 32000, and with the letter and the
        // end fit in the 16 bytes.
        std::snprintf(text, sizeof text, "s%05d", i);
        return std::string(text);
    };
    Bytes tex;
    tex.u32(3).u32(1).str("a").str("a.dds").f32(1).u32(uint32_t(kNames));
    for (int i = 0; i < kNames; ++i)
        tex.str(name(i));
    Tex(tex);
    auto m = Open();
    const Terrain::TextureLayer& layer = m->GetTextureLayer(0);
    ASSERT_EQ(layer.GetNumTribbleSets(), kNames);
    for (int i : {0, 1, kNames / 2, kNames - 1})
        EXPECT_EQ(layer.GetTribbleSet(i), name(i)) << i;
}

// The reader's check for a set name read twice compares each name once,
// however many the layer holds: N and 8N names (one repeated) cost one
// step a name.
TEST_F(LayerFilesTest, CheckingSetNamesCostsOneStepANameAtAnyCount)
{
    for (const int n : {500, 4000}) {
        SCOPED_TRACE(n);
        Bytes tex;
        // The count takes in the repeat, so 500 names make 501 entries, of which 500 are held.
        tex.u32(3).u32(1).str("a").str("a.dds").f32(1).u32(uint32_t(n + 1));
        for (int i = 0; i < n; ++i)
            tex.str("s" + std::to_string(i));
        tex.str("s0");
        Tex(tex);
        auto m = Open();
        ASSERT_EQ(m->GetTextureLayer(0).GetNumTribbleSets(), n);
        // For 500 names that is 501 steps. Comparing each name with all those before it would take
        // about 125,000, and 64 times as many at 4000.
        EXPECT_EQ(m->GetSetNameSteps(), uint64_t(n) + 1);
    }
}

TEST_F(LayerFilesTest, DamagedFilesAreRefused)
{
    Bytes many;
    // Every record here is complete, so the count alone gets the file refused.
    many.u32(3).u32(255);
    for (int i = 0; i < 255; ++i)
        many.str("a").str("b").f32(1).u32(0);
    // An empty sets member means that no tribble file is written. A texture table with a bad
    // version, or too short for one, gives 3; one with bad contents gives 6. Trouble in the
    // tribble file gives 3 in each case. Counts far beyond the bytes present must be refused as
    // well.
    struct Case {
        const char* what;
        Bytes tex;
        Bytes sets;
        int result;
    } cases[] = {
        {"unknown texture version", Bytes().u32(4).u32(0), {}, 3},
        {"truncated texture record", Bytes().u32(3).u32(1).str("a").str("a.dds").f32(1), {}, 6},
        {"string without its end", Bytes().u32(3).u32(1).str("a").u8('x').u8('y'), {}, 6},
        {"layer count beyond the bytes", Bytes().u32(3).u32(1000000).str("a").str("b").f32(1).u32(0), {}, 6},
        {"set names beyond the bytes", Bytes().u32(3).u32(1).str("a").str("b").f32(1).u32(4000000000u), {}, 6},
        {"255 layers", many, {}, 6},
        {"version word cut short", Bytes().u8(3), {}, 3},
        {"tribble file version 2", Bytes().u32(3).u32(0), Bytes().u32(2).u32(0), 3},
        {"rule version 6", Bytes().u32(3).u32(0), Bytes().u32(1).u32(1).str("s").u32(6).u32(0), 3},
        {"rule count beyond the bytes", Bytes().u32(3).u32(0), Bytes().u32(1).u32(1).str("s").u32(5).u32(99), 3},
        {"truncated rule", Bytes().u32(3).u32(0),
         // Long enough for a rule by its count, but it ends before the seed.
         Bytes().u32(1).u32(1).str("s").u32(1).u32(1).str("gggggg").f32(1).f32(1).u32(0).u32(0).f32(0).f32(1)
             .f32(0).f32(1).u32(0),
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tex(c.tex);
        // The last case may have left a tribble file, which would otherwise be read along with
        // this case's textures. That there may be none to remove does not matter.
        std::remove((std::string(kDir) + "t0000002a_tribbleset.tab").c_str());
        if (!c.sets.b.empty())
            Sets(c.sets);
        auto m = Open(c.result);
    }
}

TEST_F(LayerFilesTest, OlderDataIsOptimisedOnRequest)
{
    // Layers 2, 3 and 4 share one texture (letter case and scales within
    // 0.01 aside); sample 0 holds channels 3, 4 and 5 at 100 each.
    Bytes tex;
    tex.u32(2).u32(5);
    const char* names[5][2] = {{"a", "a.dds"}, {"b", "b.dds"}, {"c", "rock.dds"}, {"d", "ROCK.dds"}, {"e", "Rock.DDS"}};
    const float scales[5] = {1, 1, 1, 1.005f, 1};
    for (int i = 0; i < 5; ++i)
        tex.str(names[i][0]).str(names[i][1]).u32(0).f32(scales[i]).u32(0).u32(0);
    Tex(tex);
    Bytes piece;
    // After the leading word each sample takes 12 bytes: two first, then four pairs of channel and
    // opacity, then two more. The 16 samples thus fill 192 bytes.
    piece.u32(2).u8(0x00).u8(0x03).u8(3).u8(100).u8(4).u8(100).u8(5).u8(100).u8(0).u8(0).u8(0).u8(0);
    for (int i = 1; i < 16; ++i)
        piece.u8(0).u8(3).u32(0).u32(0).u8(0).u8(0);
    WriteBytes(std::string(kDir) + PieceName(0x2a, 0, 3), piece.b);

    // Its default answer of 0 accepts the offer.
    Prompt prompt;
    auto m = Open(0, &prompt);
    const std::vector<std::string> expected = {
        kOlder,
        "Note|The new format does not support texture rotation.  All layer\nrotation information will be lost.|0",
        "Optimize Layers|2 texture layer(s) are redundant and will be removed.\n\nAny references to these layers will "
        "be adjusted to\nreference the correct layer; no data loss will occur.|0",
    };
    EXPECT_EQ(prompt.shown, expected);
    // Five layers less the two copies, d and e; the first of the three, c, is the one kept.
    ASSERT_EQ(m->GetNumTextureLayers(), 3);
    EXPECT_EQ(m->GetTextureLayer(2).GetName(), "c");
    EXPECT_TRUE(m->TextureLayersChanged());
    TerrainSample s;
    ASSERT_TRUE(m->GetSample(TerrainPoint(0, 0), s));
    // Channels 4 and 5 now mean channel 3, so the three slots become one. Their opacities add up
    // to 300, which is held at 255, and the freed slots are cleared.
    EXPECT_EQ(s.textureLayers[0].GetChannelID(), 3);
    EXPECT_EQ(s.textureLayers[0].GetOpacityByte(), 255);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(s.textureLayers[i].GetChannelID(), 0) << i;

    // Declined: nothing more is asked or changed.
    Prompt no;
    no.answer = 1;
    m.reset();
    // Written again so that the second open starts from the same version 2 table, whatever the
    // first manager did.
    Tex(tex);
    auto kept = Open(0, &no);
    EXPECT_EQ(no.shown, std::vector<std::string>{kOlder});
    EXPECT_EQ(kept->GetNumTextureLayers(), 5);
}

TEST_F(LayerFilesTest, NoTextureFileAndNoRedundantLayers)
{
    Prompt prompt;
    auto m = Open(0, &prompt);
    EXPECT_EQ(prompt.shown,
              (std::vector<std::string>{kOlder, "Note|Optimization of this version of data is unsupported|0"}));
    m.reset();
    // Both layers use a.dds, but their scales differ by 0.2, far more than the 0.01 allowed for a
    // match.
    Tex(Bytes().u32(1).u32(2).str("a").str("a.dds").u32(0).f32(1).u32(0).str("b").str("a.dds").u32(0).f32(1.2f).u32(0));
    Prompt again;
    auto n = Open(0, &again);
    // The offer, the rotation note and the outcome; fatal, since the third is read next.
    ASSERT_EQ(again.shown.size(), 3u);
    EXPECT_EQ(again.shown[2], "Optimize Layers|No redundant texture layers found.|0");
}

TEST_F(LayerFilesTest, AFailedSaveKeepsTheChangedFlag)
{
    Tex(Bytes().u32(3).u32(0));
    auto m = Open();
    m->AddTextureLayer(Terrain::TextureLayer());
    m->ApplyChanges(1, nullptr);
    // A directory that does not exist makes the write fail, and the layer must stay marked as
    // changed so that a later save can still store it.
    m->SetOutputDirectory("terrain_data/absent/");
    EXPECT_FALSE(m->SaveLayerData());
    EXPECT_TRUE(m->TextureLayersChanged());
    m->SetOutputDirectory(kDir);
    EXPECT_TRUE(m->SaveLayerData());
    EXPECT_FALSE(m->TextureLayersChanged());
    // The retry writes the default layer whole: two empty strings, scale 1 and no sets.
    EXPECT_EQ(ReadBytes(std::string(kDir) + "t0000002a_texlayers.tab"),
              Bytes().u32(3).u32(1).str("").str("").f32(1).u32(0).b);
}

}  // namespace
