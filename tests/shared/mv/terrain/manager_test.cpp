/*
 * Drives the terrain manager from files to samples: each test writes a header and sometimes piece
 * files, or plugs in an asset resolver, then checks samples, cache order or the bytes left on
 * disk. A plain TerrainManagerBase only reads here, while a DirManager built with true also
 * creates flat pieces and stores edits. The slice resolver cuts one named piece short, and the
 * gated one holds its read until the test opens it. A resolver must be removed and deleted only
 * after the manager that used it has gone.
 */
#include "terrain_fixture.h"

#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assResolver.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

namespace {

using Morvane::TerrainManagerBase;
using Morvane::TerrainPiece;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using Morvane::TerrainSampleCompressed;
using namespace terraintest;

// What the cache charges for a 128 x 128 piece: 16 bytes a sample in memory, against 12 in the
// file, and a fixed 60, which makes 262204.
constexpr uint32_t kCost128 = 16 * 128 * 128 + 60;

class TerrainManagerTest : public TerrainDirTest {
protected:
    // Pieces of side `side`, `px` x `pz` of them, over min (10, 0, 20) at
    // spacing 2 and heights 0 to 4095 (one unit a level).
    void Header(int side, int px, int pz)
    {
        HeaderFields h;
        h.min[0] = 10;
        h.min[1] = 0;
        h.min[2] = 20;
        h.spacing = 2;
        // Samples lie on both edges, so n of them span n - 1 spacings: 4 pieces of 128 make 512
        // samples, and the last lies at 10 + 2 * 511 = 1032.
        h.max[0] = 10 + 2 * float(side * px - 1);
        h.max[1] = 4095;
        h.max[2] = 20 + 2 * float(side * pz - 1);
        h.pieceW = h.pieceH = side;
        h.piecesX = px;
        h.piecesZ = pz;
        WriteHeader(h);
    }
    // The ids of the loaded pieces, least recently used first.
    std::vector<int> CachedIds(TerrainManagerBase& m)
    {
        // The ids are worked back from where each piece lies, and they keep the order in which
        // ForEachCachedPiece visits the cache.
        struct Collect : TerrainManagerBase::PieceFunctor {
            TerrainManagerBase* m;
            std::vector<int> ids;
            bool operator()(TerrainPiece* piece) override
            {
                // Offset over spacing is a sample column, and that over the piece width is a piece
                // column. At 128 a side, a piece starting at x = 522 gives 512 / 2 = 256, then 256
                // / 128 = 2.
                const int px = int((piece->GetMin().x - m->GetMin().x) / m->GetSampleSpacing()) / m->GetPieceWidth();
                const int pz = int((piece->GetMin().z - m->GetMin().z) / m->GetSampleSpacing()) / m->GetPieceHeight();
                ids.push_back(pz * m->GetPiecesX() + px);
                return true;
            }
        } collect;
        collect.m = &m;
        m.ForEachCachedPiece(collect);
        return collect.ids;
    }
    // Reads the packed sample, changes the height alone and writes it back, so the flags and
    // layers stay as they were. It returns void because the ASSERT macros need that; a failed one
    // leaves this helper, not the test that called it.
    void SetHeight(TerrainManagerBase& m, TerrainPoint pt, uint32_t level)
    {
        TerrainPiece* piece = m.AcquirePieceWrite(m.GetPieceId(pt));
        ASSERT_NE(piece, nullptr);
        TerrainSampleCompressed c;
        ASSERT_TRUE(piece->GetSample(m.GetLocalPoint(pt), &c));
        c.SetHeight(level);
        piece->SetSample(m.GetLocalPoint(pt), c);
        m.ReleasePiece(piece);
    }
};

TEST_F(TerrainManagerTest, AddressingAndConversions)
{
    Header(128, 4, 2);
    TerrainManagerBase m;
    ASSERT_EQ(m.Initialize(Params()), 0);
    // Column 300 is 2 pieces of 128 and 44 samples over. Row 130 below falls in the second row of
    // pieces, so its id is 1 * 4 + 2 = 6.
    EXPECT_EQ(m.GetPieceId(TerrainPoint(300, 5)), 2);
    EXPECT_EQ(m.GetLocalPoint(TerrainPoint(300, 5)), TerrainPoint(44, 5));
    EXPECT_EQ(m.GetPieceId(TerrainPoint(300, 130)), 6);

    EXPECT_EQ(m.GetSampleFloor(matVector2(10, 20)), TerrainPoint(0, 0));
    // The far edge belongs to the range, since the last samples lie on it.
    EXPECT_TRUE(m.IsInRange(matVector2(m.GetMax().x, m.GetMax().z)));
    EXPECT_FALSE(m.IsInRange(matVector2(9.99f, 20)));
    // Sample 3 lies at x = 16; spacings of 2.
    EXPECT_EQ(m.GetSampleNearest(matVector2(16 + 0.49f * 2, 20)).x, 3);
    // The index is (x - 10) / 2: x = 16.98 gives 3.49 and goes down to 3, x = 17 gives 3.5 and
    // goes up to 4, and the floor of 3.99 stays 3.
    EXPECT_EQ(m.GetSampleNearest(matVector2(16 + 0.5f * 2, 20)).x, 4);
    EXPECT_EQ(m.GetSampleFloor(matVector2(16 + 0.99f * 2, 20)).x, 3);
    EXPECT_EQ(m.GetSampleWorldXZ(TerrainPoint(3, 1)).x, 16.0f);
    // The y of this vector carries world z: 20 + 2 * 1.
    EXPECT_EQ(m.GetSampleWorldXZ(TerrainPoint(3, 1)).y, 22.0f);

    // Only the height lies outside the range, so x and z must come back untouched.
    matVector3 above(20, 5000, 30);
    m.ClampToRange(above);
    EXPECT_EQ(above.x, 20.0f);
    EXPECT_EQ(above.y, 4095.0f);
    EXPECT_EQ(above.z, 30.0f);
}

TEST_F(TerrainManagerTest, InterpolatedSamplesAndNormals)
{
    Header(4, 2, 2);
    // No piece files exist yet; with true the manager makes flat ones as they are asked for.
    DirManager m(true);
    ASSERT_EQ(m.Initialize(Params()), 0);
    TerrainSample flat;
    ASSERT_TRUE(m.GetSample(TerrainPoint(2, 2), flat));
    matVector3 normal;
    ASSERT_TRUE(m.GetNormal(TerrainPoint(2, 2), normal));
    EXPECT_EQ(normal.x, 0.0f);
    EXPECT_EQ(normal.y, 1.0f);
    EXPECT_EQ(normal.z, 0.0f);

    // Heights 8 at (3, 4) and 16 at (4, 4): across the piece border.
    SetHeight(m, TerrainPoint(3, 4), 8);
    // Sample (3, 4) belongs to piece 2 and (4, 4) to piece 3, so interpolating between them has to
    // read from two pieces.
    SetHeight(m, TerrainPoint(4, 4), 16);
    TerrainSample s;
    ASSERT_TRUE(m.GetInterpolatedSample(16, 28, s));  // exactly at (3, 4)
    EXPECT_EQ(s.position.x, 16.0f);
    EXPECT_EQ(s.position.y, 8.0f);
    EXPECT_EQ(s.position.z, 28.0f);
    ASSERT_TRUE(m.GetInterpolatedSample(17, 28, s));  // half way to (4, 4)
    EXPECT_FLOAT_EQ(s.position.y, 12.0f);
    ASSERT_TRUE(m.GetInterpolatedSample(16.5f, 28.5f, s));  // u = v = 0.25
    // The row at z = 28 gives 0.75 * 8 + 0.25 * 16 = 10, the next row is still flat at 0, and 0.75
    // * 10 leaves 7.5.
    EXPECT_FLOAT_EQ(s.position.y, 0.75f * (0.75f * 8 + 0.25f * 16));
    // The last column has no right-hand neighbour.
    EXPECT_FALSE(m.GetInterpolatedSample(m.GetMax().x, 28, s));
    // The terrain starts at (10, 20), so the world origin lies outside it.
    EXPECT_FALSE(m.GetInterpolatedSample(0, 0, s));
}

TEST_F(TerrainManagerTest, LoneSampleHasNoNormal)
{
    Header(1, 1, 1);
    // This header is written second and so is the one in force. The first, with a single sample,
    // has its minimum and maximum equal in x and z.
    HeaderFields h;
    h.max[0] = h.max[1] = h.max[2] = 1;
    h.pieceW = h.pieceH = 1;
    WriteHeader(h);
    DirManager m(true);
    ASSERT_EQ(m.Initialize(Params()), 0);
    // The odd starting value shows that a refused call leaves its output alone.
    matVector3 normal(7, 7, 7);
    EXPECT_FALSE(m.GetNormal(TerrainPoint(0, 0), normal));
    EXPECT_EQ(normal.x, 7.0f);
}

TEST_F(TerrainManagerTest, CreatedPiecesAreFlatFilesOfVersion2)
{
    Header(4, 2, 1);
    {
        // The manager lives in a scope of its own, so it has been destroyed by the time the file
        // is read back.
        DirManager m(true);
        ASSERT_EQ(m.Initialize(Params()), 0);
        TerrainSample s;
        ASSERT_TRUE(m.GetSample(TerrainPoint(5, 1), s));
        EXPECT_EQ(s.position.y, 0.0f);
        EXPECT_TRUE(s.flags[0]);
        EXPECT_TRUE(s.flags[1]);
        EXPECT_FALSE(s.flags[2]);
        EXPECT_FALSE(s.flags[3]);
    }
    // The version is four bytes, lowest first. Each sample then opens with a two-byte word,
    // highest byte first: the height in its upper 12 bits and the flags in its lower 4, so 0x0003
    // is height 0 with flags 0 and 1 set.
    std::vector<uint8_t> expected = {2, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        expected.insert(expected.end(), {0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ReadBytes(std::string(kDir) + PieceName(0x2a, 1, 3)), expected);
}

TEST_F(TerrainManagerTest, PieceFilesOfEveryLength)
{
    Header(128, 2, 1);
    std::vector<uint8_t> file = {2, 0, 0, 0};
    file.resize(4 + 12 * 128 * 128, 0);
    file[4 + 1] = 0x10;  // sample 0 at level 1
    WriteBytes(std::string(kDir) + PieceName(0x2a, 0, 3), file);
    // One byte short of 4 + 12 * 16384 = 196612, which is enough for the piece to be refused.
    file.pop_back();
    WriteBytes(std::string(kDir) + PieceName(0x2a, 1, 3), file);
    TerrainManagerBase m;
    ASSERT_EQ(m.Initialize(Params()), 0);
    TerrainSample s;
    ASSERT_TRUE(m.GetSample(TerrainPoint(0, 0), s));
    EXPECT_EQ(s.position.y, 1.0f);
    EXPECT_FALSE(m.GetSample(TerrainPoint(128, 0), s));

    // Fewer than 4 bytes: no version, no piece, and tried again later.
    WriteBytes(std::string(kDir) + PieceName(0x2a, 1, 3), {2, 0, 0});
    EXPECT_FALSE(m.GetSample(TerrainPoint(128, 0), s));
    // The same manager loads the piece once the file is whole, so neither of the refusals above
    // was remembered. A piece with no file at all is treated otherwise, as
    // MissingPieceOfAReadOnlyTerrainIsAskedForOnce shows.
    file.push_back(0);
    WriteBytes(std::string(kDir) + PieceName(0x2a, 1, 3), file);
    EXPECT_TRUE(m.GetSample(TerrainPoint(128, 0), s));
}

// The first `size` bytes of a longer buffer: a read also fills the byte after
// the ones asked for when the buffer has it, as a reader's spare byte past a
// short file can hold anything.
class SliceFile : public stoFileMemory {
public:
    // The base is initialised before the member, so data() is taken before the move. Moving a
    // vector hands its buffer over, which keeps that pointer good; copying into m_backing instead
    // would leave the base pointing at the parameter's buffer.
    SliceFile(std::vector<uint8_t> backing, int size)
        : stoFileMemory(backing.data(), size), m_backing(std::move(backing)) {}
    // Writes one byte beyond count, so the caller's buffer needs room for it. Reading 3 bytes from
    // the start of a slice of size 3 also sets buffer[3] from the backing, and the four bytes then
    // look like version 2.
    int Read(void* buffer, uint32_t count) override
    {
        // The position is noted first, because the base read moves it on.
        const size_t at = size_t(Tell());
        const int result = stoFileMemory::Read(buffer, count);
        if (result == 0 && at + count < m_backing.size())
            static_cast<uint8_t*>(buffer)[count] = m_backing[at + count];
        return result;
    }

private:
    std::vector<uint8_t> m_backing;
};

class SliceBlock : public assBlock {
public:
    SliceBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, std::vector<uint8_t> bytes,
               int size)
        : assBlock(id, meta, context), m_bytes(std::move(bytes)), m_size(size) {}
    // The clone gets its own copy of the bytes and keeps the context of the current data, or null
    // when there is none.
    assBlock* Clone() override
    {
        return new SliceBlock(m_loadId, m_meta, m_current ? m_current->context : nullptr, m_bytes, m_size);
    }
    // Each call makes a new file with its own copy of the bytes, so it starts at position 0 and
    // does not depend on this block. It belongs to the caller until the matching release deletes
    // it. The memory version below works the same way, so both ways of loading see the short
    // length.
    int AcquireAssetData(stoFile** out) override
    {
        *out = new SliceFile(m_bytes, m_size);
        return 0;
    }
    void ReleaseAssetData(stoFile* stream) override { delete stream; }
    int AcquireAssetDataMemory(stoFileMemory** out) override
    {
        *out = new SliceFile(m_bytes, m_size);
        return 0;
    }
    void ReleaseAssetDataMemory(stoFileMemory* memory) override { delete memory; }

private:
    std::vector<uint8_t> m_bytes;
    int m_size;
};

// Serves one asset name as a slice of its bytes.
class SliceResolver : public assResolver {
public:
    SliceResolver(std::string name, std::vector<uint8_t> bytes, int size)
        : m_name(std::move(name)), m_bytes(std::move(bytes)), m_size(size) {}
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int) override
    {
        // Null declines the name, and other pieces are then found in the usual way.
        if (m_name != id.GetNameText())
            return nullptr;
        return new SliceBlock(id, meta, context, m_bytes, m_size);
    }

private:
    std::string m_name;
    std::vector<uint8_t> m_bytes;
    int m_size;
};

TEST_F(TerrainManagerTest, APieceFileTooShortForItsVersionIsRefusedWhateverFollowsIt)
{
    // A 4 x 4 piece: version 2, then 16 packed samples of 12 bytes. Each
    // short row's bytes are followed by ones that would make version 2, so
    // only the file's length can refuse it.
    std::vector<uint8_t> whole = {2, 0, 0, 0};
    whole.resize(4 + 12 * 16, 0);
    // The low byte of the first word: 0x0030 is level 3 with no flags.
    whole[4 + 1] = 0x30;  // sample 0 at level 3
    struct Row {
        int size;
        bool loads;
    };
    const Row rows[] = {{0, false}, {1, false}, {2, false}, {3, false}, {int(whole.size()), true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        Header(4, 1, 1);
        // A new resolver for each row, as the length is fixed when it is built. It goes only after
        // the inner scope has destroyed the manager.
        auto* resolver = new SliceResolver(PieceName(0x2a, 0, 3), whole, row.size);
        assets->AddResolver(resolver);
        {
            TerrainManagerBase m;
            ASSERT_EQ(m.Initialize(Params()), 0);
            TerrainPiece* piece = m.AcquirePieceRead(0);
            EXPECT_EQ(piece != nullptr, row.loads);
            TerrainSample s;
            if (piece) {
                // The sample is copied out while the piece is still held, so s can be checked
                // after the release.
                EXPECT_TRUE(piece->GetSample(TerrainPoint(0, 0), &s));
            }
            m.ReleasePiece(piece);
            if (row.loads) {
                EXPECT_EQ(s.position.y, 3.0f);
            }
        }
        assets->RemoveResolver(resolver);
        delete resolver;
    }
}

// One asset name whose read waits until the test opens the gate; its bytes,
// or a refusal when there are none.
struct GatedSource {
    // The name and bytes are filled in before the resolver is added and then left alone, so they
    // need no lock. The three atomics are what the loading thread and the test share while a read
    // is under way. The source must outlive the resolver and its blocks, which hold references to
    // it.
    std::string name;
    std::vector<uint8_t> bytes;
    std::atomic<bool> open{false};
    std::atomic<bool> waiting{false};
    std::atomic<int> reads{0};
};

class GatedBlock : public assBlock {
public:
    GatedBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, GatedSource& source)
        : assBlock(id, meta, context), m_source(source) {}
    assBlock* Clone() override
    {
        return new GatedBlock(m_loadId, m_meta, m_current ? m_current->context : nullptr, m_source);
    }
    // Counts the read and reports it before blocking, so a test that sees waiting knows the load
    // has begun and cannot finish. The gate is not closed again once open, and later reads pass
    // straight through.
    void ReadData(assContextBase* context) override
    {
        ++m_source.reads;
        m_source.waiting = true;
        while (!m_source.open.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        assBlock::ReadData(context);
    }
    // Empty bytes stand for a missing file: a null stream and -1. Otherwise the stream is laid
    // over the source's own bytes, with no copy made here.
    int AcquireAssetData(stoFile** out) override
    {
        *out = m_source.bytes.empty() ? nullptr
                                      : new stoFileMemory(m_source.bytes.data(), int(m_source.bytes.size()));
        return *out ? 0 : -1;
    }
    void ReleaseAssetData(stoFile* stream) override { delete stream; }
    int AcquireAssetDataMemory(stoFileMemory** out) override
    {
        *out = m_source.bytes.empty() ? nullptr
                                      : new stoFileMemory(m_source.bytes.data(), int(m_source.bytes.size()));
        return *out ? 0 : -1;
    }
    void ReleaseAssetDataMemory(stoFileMemory* memory) override { delete memory; }

private:
    GatedSource& m_source;
};

class GatedResolver : public assResolver {
public:
    explicit GatedResolver(GatedSource& source) : m_source(source) {}
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int) override
    {
        return m_source.name == id.GetNameText() ? new GatedBlock(id, meta, context, m_source) : nullptr;
    }

private:
    GatedSource& m_source;
};

// Up to 30 s for the condition: a sanitized build on a loaded machine.
template <class F>
bool Eventually(F&& f)
{
    // The condition is asked once more after the loop, so one that comes true in the last sleep
    // still counts. It can run again after having returned true, so it must not change its answer
    // or have side effects.
    for (int i = 0; i < 3000 && !f(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f();
}

// The height's low four bits are the upper half of a sample's second byte, so level 2 is stored as
// 0x20. Only levels 0 to 15 fit: 16 << 4 is 256, which the cast cuts to 0. The flags stay clear.
std::vector<uint8_t> FlatPieceBytes(int side, uint8_t level)
{
    std::vector<uint8_t> file = {2, 0, 0, 0};
    file.resize(4 + 12 * size_t(side) * size_t(side), 0);
    for (size_t i = 0; i < size_t(side) * size_t(side); ++i)
        file[4 + 12 * i + 1] = uint8_t(level << 4);
    return file;
}

TEST_F(TerrainManagerTest, ACachedPieceIsReadWhileAnotherThreadLoadsOne)
{
    // Piece 0 from its file at level 1; piece 1's read held at the gate.
    Header(4, 2, 1);
    WriteBytes(std::string(kDir) + PieceName(0x2a, 0, 3), FlatPieceBytes(4, 1));
    GatedSource source;
    source.name = PieceName(0x2a, 1, 3);
    source.bytes = FlatPieceBytes(4, 2);
    auto* resolver = new GatedResolver(source);
    assets->AddResolver(resolver);
    {
        TerrainManagerBase m;
        ASSERT_EQ(m.Initialize(Params()), 0);
        TerrainSample s;
        // Brings piece 0 into the cache before the other load begins.
        ASSERT_TRUE(m.GetSample(TerrainPoint(0, 0), s));
        std::thread loader([&] {
            TerrainSample far;
            EXPECT_TRUE(m.GetSample(TerrainPoint(4, 0), far));
            EXPECT_EQ(far.position.y, 2.0f);
        });
        // From here the loader is known to be inside the read of piece 1.
        EXPECT_TRUE(Eventually([&] { return source.waiting.load(); }));
        // The gate opens only after the cached read returns, or after 30 s.
        std::atomic<bool> read{false};
        // The read runs on its own thread so that a manager that blocks it makes the test fail
        // after the wait instead of hanging it.
        std::thread reader([&] {
            TerrainSample near;
            EXPECT_TRUE(m.GetSample(TerrainPoint(1, 1), near));
            EXPECT_EQ(near.position.y, 1.0f);
            read = true;
        });
        // Taken before the gate opens, since after that the read would finish either way. The gate
        // is opened whatever the result, or the joins below would not return.
        const bool readWhileLoading = Eventually([&] { return read.load(); });
        source.open = true;
        reader.join();
        loader.join();
        EXPECT_TRUE(readWhileLoading) << "the cached piece waited for another piece's load";
        // Piece 1 finished loading after piece 0 was last read, so it comes last.
        EXPECT_EQ(CachedIds(m), (std::vector<int>{0, 1}));
    }
    assets->RemoveResolver(resolver);
    delete resolver;
}

TEST_F(TerrainManagerTest, ThreadsAskingForAPieceBeingLoadedWaitForThatLoad)
{
    struct Row {
        const char* what;
        bool found;
    };
    const Row rows[] = {{"a piece that loads", true}, {"a piece that is missing", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Header(4, 2, 1);
        GatedSource source;
        source.name = PieceName(0x2a, 1, 3);
        if (row.found)
            source.bytes = FlatPieceBytes(4, 3);
        auto* resolver = new GatedResolver(source);
        assets->AddResolver(resolver);
        {
            TerrainManagerBase m;
            ASSERT_EQ(m.Initialize(Params()), 0);
            // Sized before the threads start, and each thread writes only its own element, so no
            // lock is needed.
            std::vector<TerrainPiece*> got(3, nullptr);
            std::atomic<int> asking{0};
            std::vector<std::thread> askers;
            for (size_t i = 0; i < got.size(); ++i) {
                askers.emplace_back([&, i] {
                    // Raised just before the call, so a count of 3 means the askers are at the
                    // call, not that they are already waiting in it. One that arrives after the
                    // load has ended must still get the same answer without a second read.
                    ++asking;
                    got[i] = m.AcquirePiece(1);
                });
                // The first holds the load at the gate before the others ask.
                if (i == 0) {
                    EXPECT_TRUE(Eventually([&] { return source.waiting.load(); }));
                }
            }
            EXPECT_TRUE(Eventually([&] { return asking.load() == 3; }));
            source.open = true;
            for (std::thread& t : askers)
                t.join();
            EXPECT_EQ(source.reads.load(), 1) << "the piece's file is read once";
            // The askers share one piece object, or all get null, but each holds a reference of
            // its own; hence one Release for each pointer further down.
            for (TerrainPiece* piece : got) {
                EXPECT_EQ(piece != nullptr, row.found);
                EXPECT_EQ(piece, got[0]);
            }
            TerrainSample s;
            EXPECT_EQ(m.GetSample(TerrainPoint(4, 0), s), row.found);
            if (row.found) {
                EXPECT_EQ(s.position.y, 3.0f);
            }
            EXPECT_EQ(source.reads.load(), 1) << "a missing piece is not asked for again";
            for (TerrainPiece* piece : got)
                if (piece)
                    piece->Release();
            EXPECT_EQ(CachedIds(m), row.found ? std::vector<int>{1} : std::vector<int>{});
        }
        assets->RemoveResolver(resolver);
        delete resolver;
    }
}

TEST_F(TerrainManagerTest, MissingPieceOfAReadOnlyTerrainIsAskedForOnce)
{
    // The plain manager does not create pieces, so the absent file must stay absent after the
    // failed read.
    Header(4, 2, 1);
    TerrainManagerBase m;
    ASSERT_EQ(m.Initialize(Params()), 0);
    TerrainSample s;
    EXPECT_FALSE(m.GetSample(TerrainPoint(0, 0), s));
    EXPECT_FALSE(stoFileUtils::FileExists((std::string(kDir) + PieceName(0x2a, 0, 3)).c_str()));
    // The file appearing later is not looked for again.
    std::vector<uint8_t> file = {2, 0, 0, 0};
    file.resize(4 + 12 * 16, 0);
    WriteBytes(std::string(kDir) + PieceName(0x2a, 0, 3), file);
    EXPECT_FALSE(m.GetSample(TerrainPoint(0, 0), s));
    EXPECT_EQ(m.AcquirePiece(0), nullptr);
}

TEST_F(TerrainManagerTest, CacheKeepsToItsLimitLeastRecentlyUsedFirst)
{
    Header(128, 8, 4);
    DirManager m(true);
    // The limit is in bytes. 31 pieces cost 8128324 and fit under 8388608; a 32nd would bring the
    // total to 8390528.
    ASSERT_EQ(m.Initialize(Params(8388608)), 0);
    for (int id = 0; id < 31; ++id)
        m.ReleasePiece(m.AcquirePieceRead(id));
    EXPECT_EQ(m.GetCacheSize(), 31 * kCost128);
    // The same id twice: the order stays.
    m.ReleasePiece(m.AcquirePieceRead(30));
    m.ReleasePiece(m.AcquirePieceRead(30));
    std::vector<int> ids = CachedIds(m);
    ASSERT_EQ(ids.size(), 31u);
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 30);
    // 1920 bytes over: the oldest unreferenced piece goes (0 is held).
    TerrainPiece* held = m.AcquirePiece(0);
    m.ReleasePiece(m.AcquirePieceRead(31));
    EXPECT_EQ(m.GetCacheSize(), 31 * kCost128);
    ids = CachedIds(m);
    // With 0 held, piece 1 is the oldest that may go, and dropping it alone brings the size back
    // to 31 pieces.
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).count(1), 0u);
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).count(0), 1u);
    EXPECT_EQ(ids.back(), 31);
    held->Release();
}

TEST_F(TerrainManagerTest, ACacheAtItsLimitEvictsNothing)
{
    Header(128, 8, 4);
    DirManager m(true);
    // The limit equals the cost of three pieces exactly, so this catches an eviction test that
    // compares with >= instead of >.
    ASSERT_EQ(m.Initialize(Params(3 * kCost128)), 0);
    for (int id = 0; id < 3; ++id)
        m.ReleasePiece(m.AcquirePieceRead(id));
    EXPECT_EQ(CachedIds(m).size(), 3u);
    EXPECT_EQ(m.GetCacheSize(), 3 * kCost128);
}

TEST_F(TerrainManagerTest, EvictedDirtyPieceReloadsUnchanged)
{
    Header(4, 2, 1);
    DirManager m(true);
    // Room for exactly one 4 x 4 piece, so touching either piece evicts the other and forces a
    // store and a reload.
    ASSERT_EQ(m.Initialize(Params(TerrainPiece::MemoryCost(4, 4))), 0);
    SetHeight(m, TerrainPoint(1, 2), 300);
    SetHeight(m, TerrainPoint(5, 3), 4095);  // piece 1 pushes piece 0 out
    ASSERT_EQ(CachedIds(m), std::vector<int>{1});
    // Piece 0 has left the cache but has not been flushed, so these bytes were written by the
    // eviction itself.
    const std::vector<uint8_t> stored = ReadBytes(std::string(kDir) + PieceName(0x2a, 0, 3));
    ASSERT_EQ(stored.size(), 4u + 12 * 16);
    // Sample 9: level 300 (0x12C) with flags 0 and 1: the word 0x12C3.
    EXPECT_EQ(stored[4 + 12 * 9], 0x12);
    EXPECT_EQ(stored[4 + 12 * 9 + 1], 0xC3);
    TerrainSample s;
    ASSERT_TRUE(m.GetSample(TerrainPoint(1, 2), s));
    EXPECT_EQ(s.position.y, 300.0f);
    // Reading piece 0 back has already pushed piece 1 out. The flush empties the cache, so the
    // next read must come from the stored file.
    m.FlushCache();
    ASSERT_TRUE(m.GetSample(TerrainPoint(5, 3), s));
    EXPECT_EQ(s.position.y, 4095.0f);
}

TEST_F(TerrainManagerTest, AFailedSaveKeepsTheStoredPiece)
{
    Header(16, 1, 1);
    DirManager m(true);
    ASSERT_EQ(m.Initialize(Params()), 0);
    // Makes the flat piece file before the limit is set, so there is a stored copy to keep. It
    // takes 4 + 12 * 256 = 3076 bytes, well over the limit below.
    m.ReleasePiece(m.AcquirePieceRead(0));
    const std::string path = std::string(kDir) + PieceName(0x2a, 0, 3);
    const std::vector<uint8_t> before = ReadBytes(path);
    SetHeight(m, TerrainPoint(3, 3), 99);
    // Writes stop past 1000 bytes of any file: the save fails part way.
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process; with it ignored, the write past the limit returns an
    // error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, since a process may raise that back to the hard one. It
    // covers each file the process writes, so it is lifted right after the flush.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    m.FlushCache();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(TerrainManagerTest, FlushWaitsForABorrower)
{
    Header(4, 1, 1);
    DirManager m(true);
    ASSERT_EQ(m.Initialize(Params()), 0);
    std::atomic<bool> holding{false}, released{false};
    std::thread borrower([&] {
        TerrainPiece* piece = m.AcquirePieceRead(0);
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set before the release, not after it: the flush may return as soon as the piece is let
        // go, and a later store could come too late for the check below.
        released = true;
        m.ReleasePiece(piece);
    });
    // The flush must not start until the piece is really borrowed, or it could finish first and
    // prove nothing.
    while (!holding)
        std::this_thread::yield();
    m.FlushCache();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(m.GetCacheSize(), 0u);
    borrower.join();
}

}  // namespace
