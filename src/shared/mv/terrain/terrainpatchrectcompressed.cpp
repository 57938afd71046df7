#include "shared/mv/terrain/terrainpatchrectcompressed.h"

#include "shared/mv/util/contract.h"
#include "shared/mv/util/log.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace Morvane {

namespace {

constexpr uint64_t kErrorLogChannel = 0x1;
constexpr float kFloatMax = 3.4028235e38f;
// Blocks larger than this are not made: the unpacked size must fit zlib's lengths.
constexpr int64_t kMaxUnpackedBytes = int64_t(1) << 30;

static_assert(std::is_trivially_copyable<TerrainSampleCompressed>::value, "samples are copied as bytes");
static_assert(sizeof(TerrainSampleCompressed) <= TerrainPatchRectCompressed::kNormalOffset, "record fits its entry");

// A slot is taken with an atomic flag rather than a lazily made mutex: it
// must exclude even while threading is off, and may be given back by any thread.
struct ScratchSlot {
    std::atomic<bool> taken{false};
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
};
ScratchSlot g_slots[2];
std::mutex g_slotGuard;  // slot choice, growth and release

uint8_t EncodeNormal(float n)
{
    const float v = (n + 1.0f) * 127.5f;
    if (!(v > 0.0f))
        return 0;
    return v >= 255.0f ? 255 : uint8_t(v);
}

// The vector (x, y, z) divided by its length, into out, with the operations
// of matVector3's Normalize in their order (so to the bit), but without its
// calls and in plain floats: it runs nine times for every sample of a patch.
void UnitTo(float x, float y, float z, matVector3& out)
{
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0f) {
        out.Set(0.0f, 0.0f, 0.0f);
        return;
    }
    const float inverse = 1.0f / length;
    out.Set(x * inverse, y * inverse, z * inverse);
}

// A patch's working arrays, kept by each thread for its next patch: a cell
// of 31 steps needs about 90 KB of them (one of 127 steps 1.4 MB), which it
// would otherwise take from the allocator and fault in page by page every
// time. Arrays past kKeptScratchBytes in all are given back after the patch
// that needed them.
struct SetUpScratch {
    std::vector<uint8_t> entries;
    std::vector<uint8_t> readable;
    std::vector<matVector3> positions;
    std::vector<matVector3> edges[4];

    size_t Bytes() const
    {
        size_t bytes = entries.capacity() + readable.capacity() + positions.capacity() * sizeof(matVector3);
        for (const std::vector<matVector3>& e : edges)
            bytes += e.capacity() * sizeof(matVector3);
        return bytes;
    }
    void Release() { *this = SetUpScratch(); }
};
constexpr size_t kKeptScratchBytes = size_t(4) << 20;

// count vectors all +0, cleared in one go rather than one at a time: a
// patch's set-up needs five of them for each sample of its rim.
matVector3* ZeroVectors(std::vector<matVector3>& vectors, size_t count)
{
    if (vectors.size() < count)
        vectors.resize(count);
    std::memset(static_cast<void*>(vectors.data()), 0, count * sizeof(matVector3));
    return vectors.data();
}

uint8_t* ZeroBytes(std::vector<uint8_t>& bytes, size_t count)
{
    if (bytes.size() < count)
        bytes.resize(count);
    std::memset(bytes.data(), 0, count);
    return bytes.data();
}

// A deflate state is about half a megabyte to set up and tear down, more than
// a patch's whole packing: idle ones are kept for the next patch, on any
// thread. Reset, a kept state packs to the same bytes as a new one.
constexpr int kDeflateLevel = 1;
// The idle states kept; a patch that finds none makes one.
constexpr size_t kMaxIdleDeflaters = 4;
std::mutex g_deflateGuard;

std::vector<z_stream*>& IdleDeflaters()
{
    static auto* idle = new std::vector<z_stream*>();  // kept past exit: threads may still pack
    return *idle;
}

z_stream* TakeDeflater()
{
    {
        std::lock_guard<std::mutex> guard(g_deflateGuard);
        if (!IdleDeflaters().empty()) {
            z_stream* stream = IdleDeflaters().back();
            IdleDeflaters().pop_back();
            return stream;
        }
    }
    auto* stream = new z_stream();
    if (deflateInit(stream, kDeflateLevel) != Z_OK) {
        delete stream;
        return nullptr;
    }
    return stream;
}

void GiveBackDeflater(z_stream* stream)
{
    if (deflateReset(stream) == Z_OK) {
        std::lock_guard<std::mutex> guard(g_deflateGuard);
        if (IdleDeflaters().size() < kMaxIdleDeflaters) {
            IdleDeflaters().push_back(stream);
            return;
        }
    }
    deflateEnd(stream);
    delete stream;
}

// compress2 at kDeflateLevel into out (outSize in, the packed size out), on
// a kept state.
bool Deflate(uint8_t* out, uLongf& outSize, const uint8_t* in, uLong inSize)
{
    z_stream* stream = TakeDeflater();
    if (!stream)
        return false;
    stream->next_in = const_cast<Bytef*>(in);
    stream->avail_in = uInt(inSize);
    stream->next_out = out;
    stream->avail_out = uInt(outSize);
    const bool done = deflate(stream, Z_FINISH) == Z_STREAM_END;
    outSize = stream->total_out;
    GiveBackDeflater(stream);
    return done;
}

void LogError(const char* text, const char* function)
{
    if (ShouldLog(LEVEL_ERROR, kErrorLogChannel))
        LogMessage(text, LEVEL_ERROR, "terrain/terrainpatchrectcompressed", 0, function);
}

}  // namespace

void* TerrainPatchRectCompressed::LockStaticBuffer(size_t size)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(g_slotGuard);
            for (ScratchSlot& slot : g_slots) {
                bool expected = false;
                if (!slot.taken.compare_exchange_strong(expected, true, std::memory_order_acquire))
                    continue;
                if (slot.capacity < size) {
                    void* grown = std::realloc(slot.buffer, size);
                    if (!grown) {
                        slot.taken.store(false, std::memory_order_release);
                        return nullptr;
                    }
                    slot.buffer = static_cast<uint8_t*>(grown);
                    slot.capacity = size;
                }
                return slot.buffer;
            }
        }
        std::this_thread::sleep_for(std::chrono::nanoseconds(0));
    }
}

void TerrainPatchRectCompressed::UnlockStaticBuffer(void* buffer)
{
    if (!buffer)
        return;
    std::lock_guard<std::mutex> guard(g_slotGuard);
    for (ScratchSlot& slot : g_slots) {
        if (slot.buffer == buffer && slot.taken.load(std::memory_order_relaxed)) {
            slot.taken.store(false, std::memory_order_release);
            return;
        }
    }
}

TerrainPatchRectCompressed::~TerrainPatchRectCompressed()
{
    if (IsLocked())
        Unlock();
    if (IsInitialized())
        Free();
    FreeBlock();
}

void TerrainPatchRectCompressed::SetExtents(const TerrainPoint& minimum, const TerrainPoint& maximum)
{
    const struct {
        int32_t x, z;
    } min{minimum.x, minimum.y}, max{maximum.x, maximum.y};
    MV_REQUIRE((min.x <= max.x) && (min.z <= max.z));
    m_min = minimum;
    m_max = maximum;
}

void TerrainPatchRectCompressed::FreeBlock()
{
    std::free(m_block);
    m_block = nullptr;
    m_blockSize = 0;
}

bool TerrainPatchRectCompressed::OnInit(const TerrainManagerBase::ProtectedInterface& terrain)
{
    MV_REQUIRE(!IsLocked());
    if (IsLocked())
        return false;
    FreeBlock();
    terrain.ClampToRange(m_min);
    terrain.ClampToRange(m_max);
    if (m_min.x > m_max.x || m_min.y > m_max.y)
        return false;
    const int32_t width = m_max.x - m_min.x + 1;
    const int32_t height = m_max.y - m_min.y + 1;
    const int64_t count = int64_t(width) * height;
    if (count * int64_t(kEntrySize) > kMaxUnpackedBytes)
        return false;
    m_width = width;
    m_count = int32_t(count);

    const float spacing = terrain.GetSampleSpacing();
    const matVector3& origin = terrain.GetMin();
    m_originX = float(m_min.x) * spacing + origin.x;
    m_baseHeight = origin.y;
    m_originZ = float(m_min.y) * spacing + origin.z;
    m_spacingX = m_spacingZ = spacing;
    m_heightStep = terrain.GetYQuantization(m_min);

    static thread_local SetUpScratch scratch;
    struct GiveBackLarge {
        SetUpScratch& scratch;
        ~GiveBackLarge()
        {
            if (scratch.Bytes() > kKeptScratchBytes)
                scratch.Release();
        }
    } giveBack{scratch};
    const size_t bytes = size_t(count) * kEntrySize;
    uint8_t* const entries = ZeroBytes(scratch.entries, bytes);
    const TerrainSampleCompressed empty;
    for (size_t i = 0; i < size_t(count); ++i)
        std::memcpy(&entries[i * kEntrySize], &empty, sizeof empty);
    m_boundsMin.Set(kFloatMax, kFloatMax, kFloatMax);
    m_boundsMax.Set(-kFloatMax, -kFloatMax, -kFloatMax);

    // The records of the rectangle and the positions of it and its
    // one-sample rim, read a piece at a time.
    const int32_t x0 = m_min.x - 1, z0 = m_min.y - 1;
    const int32_t rimWidth = width + 2, rimHeight = height + 2;
    const size_t rimCount = size_t(rimWidth) * size_t(rimHeight);
    matVector3* const positions = ZeroVectors(scratch.positions, rimCount);
    uint8_t* const readable = ZeroBytes(scratch.readable, rimCount);
    const TerrainPoint rimLo(std::max(x0, 0), std::max(z0, 0));
    const TerrainPoint rimHi(std::min(m_max.x + 1, terrain.GetSamplesX() - 1),
                             std::min(m_max.y + 1, terrain.GetSamplesZ() - 1));
    terrain.VisitSamples(rimLo, rimHi, [&](const TerrainPiece* piece, const TerrainPoint& pt) {
        const TerrainPoint local = terrain.GetLocalPoint(pt);
        TerrainSampleCompressed record;
        const size_t k = size_t(pt.y - z0) * size_t(rimWidth) + size_t(pt.x - x0);
        if (!piece || !piece->GetRecordAndPosition(local, record, positions[k]))
            return true;
        readable[k] = 1;
        if (IsValidSample(pt)) {
            const size_t at = size_t(pt.y - m_min.y) * size_t(width) + size_t(pt.x - m_min.x);
            std::memcpy(&entries[at * kEntrySize], &record, sizeof record);
        }
        return true;
    });
    // A point's normal sums the unit terms of the edges to its eight
    // neighbours. An edge's term is the same from either end (the
    // difference only changes sign, and the term is even in it), so each
    // edge's is made once, for the four edges that leave a rim point east,
    // north-east, north and north-west, and both ends add the same value in
    // their own order.
    //
    // An edge that is not used (an end unread, or a term of no length) keeps
    // a zero term, and every point adds all eight: the sum starts at +0 and
    // so is never -0, for which adding +0 is the only change, so adding the
    // zero terms leaves it to the bit as skipping them would.
    enum { kEast, kNorthEast, kNorth, kNorthWest, kDirections };
    static const int kSteps[kDirections][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}};
    matVector3* edges[kDirections];
    for (int e = 0; e < kDirections; ++e) {
        edges[e] = ZeroVectors(scratch.edges[e], rimCount);
        const int32_t sx = kSteps[e][0], sz = kSteps[e][1];
        for (int32_t r = 0; r + sz < rimHeight; ++r)
            for (int32_t c = std::max(0, -sx); c + std::max(0, sx) < rimWidth; ++c) {
                const size_t k = size_t(r) * size_t(rimWidth) + size_t(c);
                const size_t n = size_t(r + sz) * size_t(rimWidth) + size_t(c + sx);
                if (!(readable[k] & readable[n]))
                    continue;
                // In plain floats, as matVector3's difference and magnitude
                // make them (so to the bit): in the sanitized build a vector
                // whose address is taken lives in memory.
                const float dx = positions[n].x - positions[k].x, dy = positions[n].y - positions[k].y,
                            dz = positions[n].z - positions[k].z;
                const float tx = -dx * dy, ty = dx * dx + dz * dz, tz = -dy * dz;
                if (tx * tx + ty * ty + tz * tz > 0.0f)
                    UnitTo(tx, ty, tz, edges[e][k]);
            }
    }
    const ptrdiff_t row = rimWidth;
    size_t i = 0;
    for (int32_t r = 1; r <= height; ++r) {
        for (int32_t c = 1; c <= width; ++c, ++i) {
            const size_t k = size_t(r) * size_t(rimWidth) + size_t(c);
            matVector3 normal(0.0f, 1.0f, 0.0f);
            if (readable[k]) {
                const matVector3& centre = positions[k];
                m_boundsMin.Set(std::min(m_boundsMin.x, centre.x), std::min(m_boundsMin.y, centre.y),
                                std::min(m_boundsMin.z, centre.z));
                m_boundsMax.Set(std::max(m_boundsMax.x, centre.x), std::max(m_boundsMax.y, centre.y),
                                std::max(m_boundsMax.z, centre.z));
                // The neighbours in the order their terms are added: west,
                // north-west, north, north-east, east, south-east, south,
                // south-west; each the edge that leaves the point, or the one
                // that leaves the neighbour towards it.
                const ptrdiff_t at = ptrdiff_t(k);
                const matVector3* terms[8] = {&edges[kEast][size_t(at - 1)],
                                              &edges[kNorthWest][size_t(at)],
                                              &edges[kNorth][size_t(at)],
                                              &edges[kNorthEast][size_t(at)],
                                              &edges[kEast][size_t(at)],
                                              &edges[kNorthWest][size_t(at + 1 - row)],
                                              &edges[kNorth][size_t(at - row)],
                                              &edges[kNorthEast][size_t(at - 1 - row)]};
                float sx = 0.0f, sy = 0.0f, sz = 0.0f;
                for (const matVector3* t : terms) {
                    sx += t->x;
                    sy += t->y;
                    sz += t->z;
                }
                if (sy != 0.0f)
                    UnitTo(sx, sy, sz, normal);
            }
            uint8_t* at = &entries[i * kEntrySize + kNormalOffset];
            at[0] = EncodeNormal(normal.x);
            at[1] = EncodeNormal(normal.y);
            at[2] = EncodeNormal(normal.z);
        }
    }

    // Sized by compressBound: samples that do not shrink still fit.
    uLongf packedSize = compressBound(uLong(bytes));
    m_block = static_cast<uint8_t*>(std::malloc(packedSize));
    bool result = m_block != nullptr;
    if (result && !Deflate(m_block, packedSize, entries, uLong(bytes)))
        result = false;
    if (!result) {
        LogError("Terrain patch compression failure.", __func__);
        FreeBlock();
    } else {
        if (void* shrunk = std::realloc(m_block, packedSize ? packedSize : 1))
            m_block = static_cast<uint8_t*>(shrunk);
        m_blockSize = uint32_t(packedSize);
    }
    MV_ENSURE(!IsLocked());
    return result;
}

bool TerrainPatchRectCompressed::OnFree()
{
    MV_REQUIRE(!IsLocked());
    if (IsLocked())
        Unlock();
    FreeBlock();
    return true;
}

bool TerrainPatchRectCompressed::Lock()
{
    MV_REQUIRE(!IsLocked() && IsInitialized());
    if (IsLocked() || !IsInitialized() || !m_block)
        return false;
    const size_t bytes = size_t(m_count) * kEntrySize;
    auto* buffer = static_cast<uint8_t*>(LockStaticBuffer(bytes));
    if (!buffer)
        return false;
    enum { ER_Success = Z_OK };
    uLongf unpacked = uLongf(bytes);
    int result = uncompress(buffer, &unpacked, m_block, m_blockSize);
    // A block that unpacks short is as damaged as one zlib refuses.
    if (result == Z_OK && unpacked != bytes)
        result = Z_DATA_ERROR;
    if (result != ER_Success) {
        if (result == Z_BUF_ERROR)
            std::fputs("Error: uncompress buffer not large enough.\n", stdout);
        else if (result == Z_MEM_ERROR)
            std::fputs("Error: Not enough memory.\n", stdout);
        else if (result == Z_DATA_ERROR)
            std::fputs("Error: compressed data is bad!.\n", stdout);
        MV_ENSURE(result == ER_Success);
        // Nothing of another patch's scratch bytes is handed out as samples.
        UnlockStaticBuffer(buffer);
        return false;
    }
    m_locked = buffer;
    return true;
}

void TerrainPatchRectCompressed::Unlock()
{
    if (!m_locked)
        return;
    uint8_t* buffer = m_locked;
    m_locked = nullptr;
    UnlockStaticBuffer(buffer);
}

const uint8_t* TerrainPatchRectCompressed::Entry(const TerrainPoint& pt) const
{
    // Asked for every vertex of a cell: each test once.
    const bool inside = IsValidSample(pt), locked = IsLocked();
    MV_CHECK_TEXT("MV_REQUIRE", inside, "IsValidSample(pt)");
    MV_CHECK_TEXT("MV_REQUIRE", locked, "IsLocked()");
    if (!inside || !locked)
        return nullptr;
    const int32_t index = ComputeSampleIndex(pt.x - m_min.x, pt.y - m_min.y);
    if (index < 0 || index >= m_count)
        return nullptr;
    return m_locked + size_t(index) * kEntrySize;
}

matVector3 TerrainPatchRectCompressed::PositionOf(const TerrainPoint& pt, const TerrainSampleCompressed& record) const
{
    return matVector3(m_originX + float(pt.x - m_min.x) * m_spacingX,
                      float(record.GetHeight() & 0xFFF) * m_heightStep + m_baseHeight,
                      m_originZ + float(pt.y - m_min.y) * m_spacingZ);
}

namespace {

void DecodeNormal(const uint8_t* entry, matVector3& normal)
{
    const uint8_t* n = entry + TerrainPatchRectCompressed::kNormalOffset;
    normal.Set(float(n[0]) / 127.5f - 1.0f, float(n[1]) / 127.5f - 1.0f, float(n[2]) / 127.5f - 1.0f);
}

}  // namespace

bool TerrainPatchRectCompressed::GetSample(const TerrainPoint& pt, TerrainSample* sample, matVector3& normal) const
{
    const uint8_t* entry = Entry(pt);
    if (!entry)
        return false;
    if (sample) {
        TerrainSampleCompressed record;
        std::memcpy(&record, entry, sizeof record);
        *sample = TerrainSample(PositionOf(pt, record), record);
    }
    DecodeNormal(entry, normal);
    return true;
}

bool TerrainPatchRectCompressed::GetPosition(const TerrainPoint& pt, matVector3& position, matVector3& normal) const
{
    const uint8_t* entry = Entry(pt);
    if (!entry)
        return false;
    TerrainSampleCompressed record;
    std::memcpy(&record, entry, sizeof record);
    position = PositionOf(pt, record);
    DecodeNormal(entry, normal);
    return true;
}

bool TerrainPatchRectCompressed::CopyRecords(std::vector<TerrainSampleCompressed>& out) const
{
    out.clear();
    MV_REQUIRE(IsLocked());
    if (!IsLocked())
        return false;
    out.resize(size_t(m_count));
    for (size_t i = 0; i < out.size(); ++i)
        std::memcpy(&out[i], m_locked + i * kEntrySize, sizeof out[i]);
    return true;
}

}  // namespace Morvane
