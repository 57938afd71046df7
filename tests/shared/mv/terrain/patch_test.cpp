/*
 * Checks the two kinds of terrain patch against the terrain they were cut from. A plain patch
 * keeps editable samples; a compressed one keeps a zlib block that Lock unpacks into one of two
 * shared scratch buffers and Unlock gives back. Unpacked entries are 20 bytes, the 16-byte sample
 * record followed by the normal's bytes, and can be read only between those two calls. The fixture
 * builds the terrain, and InitializePatch clamps a patch's extents to it and fills the patch.
 */
#include "terrain_fixture.h"

#include "shared/mv/terrain/terrainpatchrect.h"
#include "shared/mv/terrain/terrainpatchrectcompressed.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace Morvane {
// Reaches the compressed block so that tests can damage it.
class TerrainPatchBlockAccess {
public:
    static uint8_t* Block(TerrainPatchRectCompressed& p) { return p.m_block; }
    // A reference, so a test can shorten the block and later restore its size.
    static uint32_t& Size(TerrainPatchRectCompressed& p) { return p.m_blockSize; }
    // The unpacked entries, which tests may look at only while the patch holds its lock.
    static const uint8_t* Locked(const TerrainPatchRectCompressed& p) { return p.m_locked; }
};
}  // namespace Morvane

namespace {

using Morvane::TerrainPatchBlockAccess;
using Morvane::TerrainPatchRect;
using Morvane::TerrainPatchRectCompressed;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using Morvane::TerrainSampleCompressed;
using namespace terraintest;

// 16 x 16 samples at spacing 1 in 8 x 8 pieces over heights 0 to 40.95
// (0.01 a level), flat at height 0 until shaped.
class TerrainPatchTest : public TerrainDirTest {
protected:
    void SetUp() override
    {
        // The header must be on disk before Initialize reads it. Two pieces of 8 make 16 samples a
        // side, so the far edge is at 15, and 40.95 over 4095 steps is 0.01.
        TerrainDirTest::SetUp();
        HeaderFields h;
        h.max[0] = h.max[2] = 15;
        h.max[1] = 40.95f;
        h.pieceW = h.pieceH = 8;
        h.piecesX = h.piecesZ = 2;
        WriteHeader(h);
        m = std::make_unique<DirManager>(true);
        ASSERT_EQ(m->Initialize(Params()), 0);
    }
    void Write(TerrainPoint pt, const TerrainSample& s)
    {
        // Sample (9, 3) goes to piece 1 at local (1, 3). A failed ASSERT leaves only this helper.
        Morvane::TerrainPiece* piece = m->AcquirePieceWrite(m->GetPieceId(pt));
        ASSERT_NE(piece, nullptr);
        piece->SetSample(m->GetLocalPoint(pt), s);
        m->ReleasePiece(piece);
    }
    // Heights and slots that neither repeat nor follow a pattern.
    void Scramble(unsigned seed)
    {
        // A fixed seed gives the same terrain on each run, so a failure can be repeated.
        std::mt19937 rng(seed);
        for (int z = 0; z < 16; ++z) {
            for (int x = 0; x < 16; ++x) {
                TerrainSample s;
                // Read first so that x and z keep their grid values; only the rest is replaced.
                ASSERT_TRUE(m->GetSample(TerrainPoint(x, z), s));
                // Multiples of 0.01 fall on stored levels, so packing a height does not move it to
                // another one.
                s.position.y = float(rng() % 4096) * 0.01f;
                for (int f = 0; f < 4; ++f)
                    s.flags[f] = rng() & 1;
                for (auto& t : s.textureLayers) {
                    t.SetChannelID(uint8_t(rng()));
                    t.SetOpacityByte(uint8_t(rng()));
                }
                for (auto& g : s.gameLayers)
                    g.SetRaw(uint8_t(rng()));
                Write(TerrainPoint(x, z), s);
            }
        }
    }
    std::unique_ptr<DirManager> m;
};

// The height tolerance is a hundredth of a level, enough for float rounding but too little to let
// a neighbouring level pass. Flags and layers must match exactly.
void ExpectSameSample(const TerrainSample& a, const TerrainSample& b)
{
    EXPECT_NEAR(a.position.x, b.position.x, 1e-5f);
    EXPECT_NEAR(a.position.y, b.position.y, 1e-4f);
    EXPECT_NEAR(a.position.z, b.position.z, 1e-5f);
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(a.flags[f], b.flags[f]) << f;
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(a.textureLayers[t] == b.textureLayers[t]) << t;
    for (int g = 0; g < 2; ++g)
        EXPECT_TRUE(a.gameLayers[g] == b.gameLayers[g]) << g;
}

// Whether the patch's Lock returns within the time given.
bool LocksWithin(TerrainPatchRectCompressed& patch, std::chrono::milliseconds wait, std::atomic<bool>& done,
                 std::thread& locker)
{
    locker = std::thread([&] {
        patch.Lock();
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!done.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done.load();
}

TEST_F(TerrainPatchTest, RectanglesAreClampedToTheSampleGrid)
{
    const struct Case {
        TerrainPoint min, max, clampedMin, clampedMax;
    } cases[] = {
        {{-5, -3}, {2, 1}, {0, 0}, {2, 1}},
        {{14, 12}, {40, 99}, {14, 12}, {15, 15}},
        {{-1, -1}, {16, 16}, {0, 0}, {15, 15}},
        {{3, 4}, {3, 4}, {3, 4}, {3, 4}},
    };
    for (const Case& c : cases) {
        TerrainPatchRect rect;
        rect.SetExtents(c.min, c.max);
        ASSERT_TRUE(m->InitializePatch(&rect));
        EXPECT_TRUE(rect.GetMinExtent() == c.clampedMin);
        EXPECT_TRUE(rect.GetMaxExtent() == c.clampedMax);
        // Both corners belong to the rectangle, hence the + 1: (14, 12) to (15, 15) is 2 x 4 = 8
        // samples, and index 7 is the corner (15, 15).
        const int w = c.clampedMax.x - c.clampedMin.x + 1, h = c.clampedMax.y - c.clampedMin.y + 1;
        EXPECT_EQ(rect.GetNumSamples(), w * h);
        // Row by row: the last sample is the maximum corner.
        TerrainSample last;
        ASSERT_TRUE(rect.GetDirtySample(rect.GetNumSamples() - 1, last));
        // With a spacing of 1, sample indices and world positions are the same numbers.
        EXPECT_EQ(last.position.x, float(c.clampedMax.x));
        EXPECT_EQ(last.position.z, float(c.clampedMax.y));
        rect.Free();

        TerrainPatchRectCompressed packed;
        packed.SetExtents(c.min, c.max);
        ASSERT_TRUE(m->InitializePatch(&packed));
        EXPECT_TRUE(packed.GetMinExtent() == c.clampedMin);
        EXPECT_TRUE(packed.GetMaxExtent() == c.clampedMax);
        EXPECT_EQ(packed.GetBoundsMin().x, float(c.clampedMin.x));
        EXPECT_EQ(packed.GetBoundsMax().z, float(c.clampedMax.y));
        packed.Free();
    }
}

TEST_F(TerrainPatchTest, EveryEditOffersAllSamples)
{
    TerrainPatchRect other;
    // The same 3 x 2 shape as the patch it is copied into below, though at another place.
    other.SetExtents(TerrainPoint(0, 0), TerrainPoint(2, 1));
    other.SetNormalsWanted(true);
    ASSERT_TRUE(m->InitializePatch(&other));
    const struct Case {
        const char* what;
        void (*edit)(TerrainPatchRect&, const TerrainPatchRect&);
    } cases[] = {
        {"ModifySample", [](TerrainPatchRect& p, const TerrainPatchRect&) { p.ModifySample(TerrainPoint(5, 4)); }},
        {"SetLowestHeight", [](TerrainPatchRect& p, const TerrainPatchRect&) { p.SetLowestHeight(2.0f); }},
        {"CopySamples", [](TerrainPatchRect& p, const TerrainPatchRect& o) { p.CopySamples(o); }},
        {"MarkModified", [](TerrainPatchRect& p, const TerrainPatchRect&) { p.MarkModified(); }},
    };
    for (const Case& c : cases) {
        TerrainPatchRect patch;
        patch.SetExtents(TerrainPoint(4, 4), TerrainPoint(6, 5));
        ASSERT_TRUE(m->InitializePatch(&patch));
        EXPECT_EQ(patch.GetNumDirtySamples(), 0) << c.what;
        c.edit(patch, other);
        // Edits are not tracked by sample: changing (5, 4) alone still offers the whole 3 x 2
        // patch.
        EXPECT_EQ(patch.GetNumDirtySamples(), 6) << c.what;
        patch.Free();
        EXPECT_FALSE(patch.IsInitialized());
    }
    // A compressed patch never has any.
    TerrainPatchRectCompressed packed;
    packed.SetExtents(TerrainPoint(0, 0), TerrainPoint(3, 3));
    ASSERT_TRUE(m->InitializePatch(&packed));
    EXPECT_EQ(packed.GetNumDirtySamples(), 0);
}

TEST_F(TerrainPatchTest, EditsOfAPlainPatch)
{
    for (int x = 0; x < 3; ++x) {
        TerrainSample s;
        ASSERT_TRUE(m->GetSample(TerrainPoint(x, 0), s));
        s.position.y = 5.0f + float(x);
        // A game slot is filled so that its absence after CopySamples can be seen.
        s.gameLayers[0].SetChannelID(7);
        Write(TerrainPoint(x, 0), s);
    }
    TerrainPatchRect patch;
    patch.SetExtents(TerrainPoint(0, 0), TerrainPoint(2, 0));
    patch.SetNormalsWanted(true);
    ASSERT_TRUE(m->InitializePatch(&patch));
    ASSERT_TRUE(patch.HasNormals());
    EXPECT_NEAR(patch.GetSample(TerrainPoint(1, 0))->position.y, 6.0f, 1e-4f);
    // Outside the rectangle: no sample.
    EXPECT_EQ(patch.GetSample(TerrainPoint(3, 0)), nullptr);
    EXPECT_EQ(patch.ModifySample(TerrainPoint(0, 1)), nullptr);

    patch.SetLowestHeight(1.0f);
    // The whole patch moves by one offset: the lowest height, 5, becomes 1, and so 7 becomes 3.
    EXPECT_NEAR(patch.GetSample(TerrainPoint(0, 0))->position.y, 1.0f, 1e-4f);
    EXPECT_NEAR(patch.GetSample(TerrainPoint(2, 0))->position.y, 3.0f, 1e-4f);

    // CopySamples keeps this patch's x and z and drops the game slots.
    TerrainPatchRect target;
    target.SetExtents(TerrainPoint(10, 10), TerrainPoint(12, 10));
    ASSERT_TRUE(m->InitializePatch(&target));
    target.CopySamples(patch);
    // Samples are matched by their place in the rectangle, so (2, 0) of the source lands on (12,
    // 10).
    const TerrainSample* copied = target.GetSample(TerrainPoint(12, 10));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->position.x, 12.0f);
    EXPECT_EQ(copied->position.z, 10.0f);
    EXPECT_NEAR(copied->position.y, 3.0f, 1e-4f);
    EXPECT_TRUE(copied->gameLayers[0].IsEmpty());
    // The target never asked for normals; it has them because the source did.
    EXPECT_TRUE(target.HasNormals());

    target.ClearSamples();
    EXPECT_FALSE(target.HasSamples());
    EXPECT_FALSE(target.HasNormals());
    EXPECT_EQ(target.GetNumDirtySamples(), 0);
}

TEST_F(TerrainPatchTest, CompressedPatchReadsBackTheTerrain)
{
    Scramble(7);
    TerrainPatchRectCompressed packed;
    packed.SetExtents(TerrainPoint(5, 3), TerrainPoint(12, 11));  // across all four pieces
    ASSERT_TRUE(m->InitializePatch(&packed));
    // The block has to be unpacked before GetSample can read from it.
    ASSERT_TRUE(packed.Lock());
    float lowest = 1e9f, highest = -1e9f;
    for (int z = 3; z <= 11; ++z) {
        for (int x = 5; x <= 12; ++x) {
            TerrainSample want, got;
            ASSERT_TRUE(m->GetSample(TerrainPoint(x, z), want));
            matVector3 normal;
            ASSERT_TRUE(packed.GetSample(TerrainPoint(x, z), &got, normal));
            ExpectSameSample(got, want);
            // Each component is cut to a byte, a step of 1 / 127.5 or about 0.008, so the length
            // comes back only close to 1.
            EXPECT_NEAR(normal.Magnitude(), 1.0f, 0.02f);
            lowest = std::min(lowest, want.position.y);
            highest = std::max(highest, want.position.y);
        }
    }
    EXPECT_NEAR(packed.GetBoundsMin().y, lowest, 1e-4f);
    EXPECT_NEAR(packed.GetBoundsMax().y, highest, 1e-4f);
    EXPECT_EQ(packed.GetBoundsMin().x, 5.0f);
    EXPECT_EQ(packed.GetBoundsMax().x, 12.0f);
    packed.Unlock();
    EXPECT_FALSE(packed.IsLocked());
}

// The packed byte of a normal component: (n + 1) * 127.5, cut to 0..255.
int PackedNormal(float n)
{
    // Writing the test as !(v > 0) sends a NaN to 0 as well, so it does not reach the int
    // conversion, which is undefined for it. The cast cuts rather than rounds: 0 packs to 127, 1
    // to 255 and -1 to 0.
    const float v = (n + 1.0f) * 127.5f;
    return !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : int(v);
}

TEST_F(TerrainPatchTest, CompressedEntriesHoldTheRecordsAndTheNormalsOfTheirNeighbours)
{
    Scramble(5);
    // Inside, across all four pieces; at the grid's corners, where the rim
    // lies partly outside; one sample; the whole terrain.
    const struct Row {
        const char* what;
        TerrainPoint min, max;
    } rows[] = {
        {"across the pieces", TerrainPoint(5, 3), TerrainPoint(12, 11)},
        {"at the first corner", TerrainPoint(0, 0), TerrainPoint(3, 2)},
        {"the last sample alone", TerrainPoint(15, 15), TerrainPoint(15, 15)},
        {"the whole terrain", TerrainPoint(0, 0), TerrainPoint(15, 15)},
    };
    // The order matters: float sums depend on the order of their terms, and the bytes are compared
    // exactly.
    static const int kOffsets[8][2] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TerrainPatchRectCompressed packed;
        packed.SetExtents(row.min, row.max);
        ASSERT_TRUE(m->InitializePatch(&packed));
        ASSERT_TRUE(packed.Lock());
        const uint8_t* bytes = TerrainPatchBlockAccess::Locked(packed);
        std::vector<TerrainSampleCompressed> records;
        ASSERT_TRUE(packed.CopyRecords(records));
        const int width = row.max.x - row.min.x + 1;
        ASSERT_EQ(records.size(), size_t(width) * size_t(row.max.y - row.min.y + 1));
        matVector3 lowest(1e9f, 1e9f, 1e9f), highest(-1e9f, -1e9f, -1e9f);
        for (int z = row.min.y; z <= row.max.y; ++z) {
            for (int x = row.min.x; x <= row.max.x; ++x) {
                SCOPED_TRACE(testing::Message() << "(" << x << ", " << z << ")");
                // Entries run row by row from the minimum corner: (6, 4) in the patch from (5, 3)
                // to (12, 11) is 1 * 8 + 1 = 9, so its bytes start at 180.
                const size_t i = size_t(z - row.min.y) * size_t(width) + size_t(x - row.min.x);
                TerrainSampleCompressed record;
                ASSERT_TRUE(m->GetSample(TerrainPoint(x, z), record));
                // The record sits unchanged at the front of the entry, and the normal takes bytes
                // 16 to 18.
                EXPECT_EQ(std::memcmp(bytes + i * 20, &record, sizeof record), 0);
                EXPECT_TRUE(records[i] == record);
                // Each neighbour on the grid adds its unit term
                // (-dx dy, dx^2 + dz^2, -dy dz), in the order of the offsets;
                // the sum's direction is the normal, packed to the byte.
                TerrainSample centre;
                ASSERT_TRUE(m->GetSample(TerrainPoint(x, z), centre));
                matVector3 sum(0.0f, 0.0f, 0.0f);
                for (const auto& o : kOffsets) {
                    TerrainSample s;
                    // Neighbours come from the terrain, not from the patch, so samples on the
                    // patch's rim use heights outside it. Only those beyond the grid are left out:
                    // (15, 15) has three.
                    if (!m->IsValidSample(TerrainPoint(x + o[0], z + o[1])) ||
                        !m->GetSample(TerrainPoint(x + o[0], z + o[1]), s))
                        continue;
                    const matVector3 d = s.position - centre.position;
                    // This vector is at right angles to d and points upwards. For a neighbour one
                    // step along x and one unit higher, d = (1, 1, 0) gives (-1, 1, 0): ground
                    // rising towards +x leans the normal towards -x. Each term is made unit length
                    // first, so steep or diagonal neighbours weigh no more than others.
                    matVector3 term(-d.x * d.y, d.x * d.x + d.z * d.z, -d.y * d.z);
                    if (term.MagnitudeSquared() > 0.0f)
                        sum += term.Normalize();
                }
                // Each term has a positive y, so a sum of zero there means that no neighbour was
                // found, and the normal then points straight up.
                const matVector3 want = sum.y != 0.0f ? sum.Normalize() : matVector3(0.0f, 1.0f, 0.0f);
                EXPECT_EQ(bytes[i * 20 + 16], PackedNormal(want.x));
                EXPECT_EQ(bytes[i * 20 + 17], PackedNormal(want.y));
                EXPECT_EQ(bytes[i * 20 + 18], PackedNormal(want.z));
                // The position and normal alone are the sample's.
                TerrainSample got;
                matVector3 normal, alone;
                matVector3 position(9.0f, 9.0f, 9.0f);
                ASSERT_TRUE(packed.GetSample(TerrainPoint(x, z), &got, normal));
                ASSERT_TRUE(packed.GetPosition(TerrainPoint(x, z), position, alone));
                EXPECT_EQ(position.x, got.position.x);
                EXPECT_EQ(position.y, got.position.y);
                EXPECT_EQ(position.z, got.position.z);
                EXPECT_EQ(alone.x, normal.x);
                EXPECT_EQ(alone.y, normal.y);
                EXPECT_EQ(alone.z, normal.z);
                EXPECT_NEAR(position.y, centre.position.y, 1e-4f);
                lowest.Set(std::min(lowest.x, centre.position.x), std::min(lowest.y, centre.position.y),
                           std::min(lowest.z, centre.position.z));
                highest.Set(std::max(highest.x, centre.position.x), std::max(highest.y, centre.position.y),
                            std::max(highest.z, centre.position.z));
            }
        }
        // Compared exactly: the bounds must be the unpacked positions' own extremes, with no
        // margin added.
        EXPECT_EQ(packed.GetBoundsMin().x, lowest.x);
        EXPECT_EQ(packed.GetBoundsMin().y, lowest.y);
        EXPECT_EQ(packed.GetBoundsMin().z, lowest.z);
        EXPECT_EQ(packed.GetBoundsMax().x, highest.x);
        EXPECT_EQ(packed.GetBoundsMax().y, highest.y);
        EXPECT_EQ(packed.GetBoundsMax().z, highest.z);
        packed.Unlock();
        // Without a lock nothing is read.
        matVector3 position, normal;
        // The vector still holds the entries copied above, so finding it empty shows that a
        // refused copy also clears its output.
        EXPECT_FALSE(packed.CopyRecords(records));
        EXPECT_TRUE(records.empty());
        EXPECT_FALSE(packed.GetPosition(row.min, position, normal));
    }
}

TEST_F(TerrainPatchTest, FlatGroundPacksTheUpNormal)
{
    TerrainPatchRectCompressed packed;
    packed.SetExtents(TerrainPoint(0, 0), TerrainPoint(3, 2));  // corner and border samples too
    ASSERT_TRUE(m->InitializePatch(&packed));
    ASSERT_TRUE(packed.Lock());
    const uint8_t* bytes = TerrainPatchBlockAccess::Locked(packed);
    for (int i = 0; i < 12; ++i) {
        const uint8_t* n = bytes + i * 20 + 16;
        // A level 0 gives (0 + 1) * 127.5 = 127.5, cut to 127, so it unpacks as slightly below
        // zero. Border samples have fewer neighbours, but flat ones still add up to straight up.
        EXPECT_EQ(n[0], 127) << i;
        EXPECT_EQ(n[1], 255) << i;
        EXPECT_EQ(n[2], 127) << i;
    }
    // 127 / 127.5 - 1 and 255 / 127.5 - 1; a null sample still gets its normal.
    matVector3 normal(9.0f, 9.0f, 9.0f);
    ASSERT_TRUE(packed.GetSample(TerrainPoint(3, 2), nullptr, normal));
    EXPECT_NEAR(normal.x, -0.0039216f, 1e-6f);
    EXPECT_NEAR(normal.y, 1.0f, 1e-6f);
    EXPECT_NEAR(normal.z, -0.0039216f, 1e-6f);
    packed.Unlock();
}

TEST_F(TerrainPatchTest, IncompressibleSamplesStillCompress)
{
    Scramble(11);
    // One or two entries of scrambled bytes come out larger than they went in.
    for (int w = 0; w < 2; ++w) {
        TerrainPatchRectCompressed packed;
        packed.SetExtents(TerrainPoint(7, 7), TerrainPoint(7 + w, 7));
        // The packing buffer has to be larger than the input here: zlib adds a header and a
        // checksum even to the 20 bytes of a single entry.
        ASSERT_TRUE(m->InitializePatch(&packed)) << w;
        ASSERT_TRUE(packed.Lock());
        TerrainSample want, got;
        matVector3 normal;
        // Reads the last entry of the patch, the one that would suffer first from output cut
        // short.
        ASSERT_TRUE(m->GetSample(TerrainPoint(7 + w, 7), want));
        ASSERT_TRUE(packed.GetSample(TerrainPoint(7 + w, 7), &got, normal));
        ExpectSameSample(got, want);
        packed.Unlock();
    }
}

// The block a patch keeps is zlib's one-shot compress2 at level 1 of its
// unpacked entries, byte for byte, for patch after patch on one thread (each
// packing on a state the one before left) and for patches packed on several
// threads at once.
TEST_F(TerrainPatchTest, CompressedBlockIsTheOneShotDeflateOfItsEntries)
{
    // Scrambled samples make the block depend on each entry, so state left over from an earlier
    // patch would show in the bytes.
    Scramble(9);
    const struct Row {
        const char* what;
        TerrainPoint min, max;
    } rows[] = {
        {"the whole terrain", TerrainPoint(0, 0), TerrainPoint(15, 15)},
        {"one sample", TerrainPoint(7, 7), TerrainPoint(7, 7)},
        {"across the pieces", TerrainPoint(5, 3), TerrainPoint(12, 11)},
        {"a row", TerrainPoint(0, 9), TerrainPoint(15, 9)},
        {"the whole terrain again", TerrainPoint(0, 0), TerrainPoint(15, 15)},
    };
    // Unpacks the patch, compresses the entries afresh and compares the result with the stored
    // block. An ASSERT that fails in here leaves the lambda, not the test.
    const auto expectOneShot = [](TerrainPatchRectCompressed& packed, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(packed.Lock());
        const TerrainPoint& lo = packed.GetMinExtent();
        const TerrainPoint& hi = packed.GetMaxExtent();
        const size_t bytes = size_t(hi.x - lo.x + 1) * size_t(hi.y - lo.y + 1) * TerrainPatchRectCompressed::kEntrySize;
        // compressBound gives the largest size the output can take. size goes into compress2 as
        // the room available and comes out as the length written.
        std::vector<uint8_t> want(compressBound(uLong(bytes)));
        uLongf size = uLongf(want.size());
        // This must come before Unlock, which gives up the buffer the entries are read from.
        ASSERT_EQ(compress2(want.data(), &size, TerrainPatchBlockAccess::Locked(packed), uLong(bytes), 1), Z_OK);
        packed.Unlock();
        ASSERT_EQ(TerrainPatchBlockAccess::Size(packed), uint32_t(size));
        EXPECT_EQ(std::memcmp(TerrainPatchBlockAccess::Block(packed), want.data(), size), 0);
    };
    // The rows go from large to small and back, and the first is repeated at the end, so a packing
    // state not fully reset in between would give a different block.
    for (const Row& row : rows) {
        TerrainPatchRectCompressed packed;
        packed.SetExtents(row.min, row.max);
        ASSERT_TRUE(m->InitializePatch(&packed)) << row.what;
        expectOneShot(packed, row.what);
    }
    // Every row on a thread of its own, all at once.
    constexpr size_t kRows = sizeof rows / sizeof rows[0];
    // Each thread fills its own patch, and they share only the manager and the counter.
    TerrainPatchRectCompressed packed[kRows];
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kRows; ++i) {
        packed[i].SetExtents(rows[i].min, rows[i].max);
        threads.emplace_back([&, i] {
            if (m->InitializePatch(&packed[i]))
                ++made;
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Checked after the joins, once no thread is touching the patches. The comparisons then run
    // one by one, as only two patches can be locked at a time.
    ASSERT_EQ(made.load(), int(kRows));
    for (size_t i = 0; i < kRows; ++i)
        expectOneShot(packed[i], rows[i].what);
}

TEST_F(TerrainPatchTest, DamagedBlockLeavesThePatchUnlocked)
{
    Scramble(3);
    const struct Case {
        const char* what;
        void (*damage)(TerrainPatchRectCompressed&);
    } cases[] = {
        {"bad header", [](TerrainPatchRectCompressed& p) { TerrainPatchBlockAccess::Block(p)[0] ^= 0xFF; }},
        {"bad checksum",
         [](TerrainPatchRectCompressed& p) {
             // The stream ends with its checksum, so the entries themselves still unpack properly
             // and only the final comparison can refuse them.
             TerrainPatchBlockAccess::Block(p)[TerrainPatchBlockAccess::Size(p) - 1] ^= 0x5A;
         }},
        {"truncated", [](TerrainPatchRectCompressed& p) { TerrainPatchBlockAccess::Size(p) /= 2; }},
        {"empty", [](TerrainPatchRectCompressed& p) { TerrainPatchBlockAccess::Size(p) = 0; }},
    };
    // Two sound patches, made once, that serve to count the free scratch buffers after each failed
    // lock.
    TerrainPatchRectCompressed good[2];
    for (auto& g : good) {
        g.SetExtents(TerrainPoint(0, 0), TerrainPoint(15, 15));
        ASSERT_TRUE(m->InitializePatch(&g));
    }
    for (const Case& c : cases) {
        TerrainPatchRectCompressed patch;
        patch.SetExtents(TerrainPoint(0, 0), TerrainPoint(15, 15));
        ASSERT_TRUE(m->InitializePatch(&patch));
        // Kept so that the patch can be given its real size again before it is freed.
        const uint32_t size = TerrainPatchBlockAccess::Size(patch);
        c.damage(patch);
        EXPECT_FALSE(patch.Lock()) << c.what;
        EXPECT_FALSE(patch.IsLocked()) << c.what;
        matVector3 normal;
        EXPECT_FALSE(patch.GetSample(TerrainPoint(0, 0), nullptr, normal));
        TerrainPatchBlockAccess::Size(patch) = size;
        // The failed lock gave its scratch slot back: both slots can be had.
        ASSERT_TRUE(good[0].Lock());
        std::atomic<bool> done{false};
        std::thread locker;
        // With good[0] holding one buffer, this succeeds only if the other is free; had the failed
        // lock kept it, the wait would run out.
        EXPECT_TRUE(LocksWithin(good[1], std::chrono::milliseconds(5000), done, locker)) << c.what;
        // Unlocked before the join, so a locker still waiting gets this buffer, and the test fails
        // instead of hanging.
        good[0].Unlock();
        locker.join();
        good[1].Unlock();
        patch.Free();
    }
}

TEST_F(TerrainPatchTest, AThirdLockWaitsForAScratchBuffer)
{
    TerrainPatchRectCompressed patches[3];
    for (auto& p : patches) {
        p.SetExtents(TerrainPoint(0, 0), TerrainPoint(7, 7));
        ASSERT_TRUE(m->InitializePatch(&p));
    }
    ASSERT_TRUE(patches[0].Lock());
    ASSERT_TRUE(patches[1].Lock());
    std::atomic<bool> done{false};
    std::thread locker;
    // Both buffers are taken, so the third Lock must still be waiting when the 50 ms are over.
    EXPECT_FALSE(LocksWithin(patches[2], std::chrono::milliseconds(50), done, locker));
    // A pointer never handed out frees no slot.
    int stranger = 0;
    TerrainPatchRectCompressed::UnlockStaticBuffer(&stranger);
    // Gives a wrongly woken locker time to set done before it is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    // Lets the waiting thread go on. Without it the join would not return.
    patches[0].Unlock();
    locker.join();
    EXPECT_TRUE(patches[2].IsLocked());
    matVector3 normal;
    EXPECT_TRUE(patches[2].GetSample(TerrainPoint(7, 7), nullptr, normal));
    patches[1].Unlock();
    patches[2].Unlock();
}

TEST_F(TerrainPatchTest, InitializePatchRefusesAnInitialisedPatch)
{
    TerrainPatchRect patch;
    patch.SetExtents(TerrainPoint(0, 0), TerrainPoint(1, 1));
    ASSERT_TRUE(m->InitializePatch(&patch));
    // Marks the patch, so that filling it a second time would show: a freshly initialised patch
    // has no dirty samples, while this one offers its 2 x 2.
    patch.ModifySample(TerrainPoint(1, 1))->position.y = 9.0f;
    EXPECT_FALSE(m->InitializePatch(&patch));
    // Still the edited patch.
    EXPECT_EQ(patch.GetNumDirtySamples(), 4);
    EXPECT_FALSE(m->InitializePatch(nullptr));
}

}  // namespace
