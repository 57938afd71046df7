/*
 * Holds one grid piece's compressed samples in an array borrowed from a process-wide pool.
 * Initialize sets the geometry, then InitSamples borrows the array and unpacks the data into it;
 * reads turn stored height levels into positions, writes quantize heights back and mark the piece
 * dirty, and PackSamples writes the records out in the order InitSamples reads them. The pool has
 * its own mutex, but no method here takes the piece's read/write lock, so threads sharing a piece
 * must take it around their calls.
 */
#include "shared/mv/terrain/terrainpiece.h"

#include "shared/mv/util/contract.h"

#include <cstdlib>
#include <list>
#include <mutex>
#include <new>

namespace Morvane {

namespace {

struct PoolEntry {
    void* buffer;
    size_t size;
    bool inUse;
};

// Every piece of a terrain has one size, so an evicted piece's array serves
// the next piece loaded without going back to the allocator.
struct SamplePool {
    // Guards the list and the inUse flag of each entry.
    std::mutex mutex;
    std::list<PoolEntry> entries;
};

SamplePool& Pool()
{
    // Never deleted, so a piece destroyed during static teardown can still return its array.
    static SamplePool* pool = new SamplePool();
    return *pool;
}

// Raised by each constructor and lowered by each destructor; the drop to 0 triggers the draining
// of the pool.
std::atomic<int> g_pieceCount{0};

}  // namespace

void* TerrainPiece::AcquireSampleBuffer(size_t bytes)
{
    SamplePool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    for (PoolEntry& entry : pool.entries) {
        // Only an exact size matches. A reused array still holds the previous owner's bytes, so
        // the caller has to initialise it.
        if (!entry.inUse && entry.size == bytes) {
            entry.inUse = true;
            return entry.buffer;
        }
    }
    // A request for 0 bytes allocates 1, so null always means failure; the entry still records
    // size 0 and so matches later requests for 0.
    void* buffer = std::malloc(bytes ? bytes : 1);
    if (!buffer)
        return nullptr;
    pool.entries.push_front(PoolEntry{buffer, bytes, true});
    return buffer;
}

// Only marks the entry free; the memory stays in the pool until the last piece is destroyed. Null,
// or a pointer the pool does not know, changes nothing.
void TerrainPiece::ReleaseSampleBuffer(void* buffer)
{
    if (!buffer)
        return;
    SamplePool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    for (PoolEntry& entry : pool.entries) {
        if (entry.buffer == buffer) {
            entry.inUse = false;
            return;
        }
    }
}

int TerrainPiece::GetPieceCount()
{
    return g_pieceCount.load(std::memory_order_acquire);
}

TerrainPiece::TerrainPiece()
{
    pthread_rwlock_init(&m_lock, nullptr);
    g_pieceCount.fetch_add(1, std::memory_order_acq_rel);
}

TerrainPiece::~TerrainPiece()
{
    MV_REQUIRE(ReferenceCountEqualsZero());
    // Comes before the count drops, so that the last piece's own array is already marked free when
    // the pool is drained.
    if (IsInitialized())
        Free();
    if (g_pieceCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        SamplePool& pool = Pool();
        std::lock_guard<std::mutex> guard(pool.mutex);
        // Checked again under the pool mutex: a piece made meanwhile may
        // already hold one of these buffers.
        if (g_pieceCount.load(std::memory_order_acquire) == 0) {
            for (auto it = pool.entries.begin(); it != pool.entries.end();) {
                // Acquire is a public static call, so a buffer can be held without any piece
                // alive; such a buffer is left alone.
                if (it->inUse) {
                    ++it;
                    continue;
                }
                std::free(it->buffer);
                it = pool.entries.erase(it);
            }
        }
    }
    pthread_rwlock_destroy(&m_lock);
}

bool TerrainPiece::Initialize(const InitParams& params, uint32_t version, const uint8_t* data, size_t dataSize)
{
    MV_REQUIRE(!IsInitialized());
    MV_REQUIRE(params.width > 0);
    MV_REQUIRE(params.height > 0);
    MV_REQUIRE(params.yStepSize > 0.0f);
    MV_REQUIRE(params.sampleFreq > 0.0f);
    // Tested again so that a bad call returns false even where MV_REQUIRE lets execution continue.
    // The negated comparisons also reject NaN.
    if (IsInitialized() || params.width <= 0 || params.height <= 0 || !(params.yStepSize > 0.0f) ||
        !(params.sampleFreq > 0.0f))
        return false;
    m_Width = params.width;
    m_Height = params.height;
    // The y bounds start inverted, so the first sample unpacked sets both. The far x and z lie on
    // the last sample, not one past it: origin.x 10, width 5 and spacing 2 give 10 + 4 * 2 = 18.
    m_min.Set(params.origin.x, 1e25f, params.origin.z);
    m_max.Set(params.origin.x + float(m_Width - 1) * params.sampleFreq, -1e25f,
              params.origin.z + float(m_Height - 1) * params.sampleFreq);
    m_yStepSize = params.yStepSize;
    m_yBase = params.yBase;
    m_sampleFreq = params.sampleFreq;
    m_dirty = false;
    // InitSamples can fail with the array already attached, and Free then returns it to the pool.
    if (!InitSamples(version, data, dataSize) && IsInitialized())
        Free();
    return IsInitialized();
}

bool TerrainPiece::InitSamples(uint32_t version, const uint8_t* data, size_t dataSize)
{
    MV_REQUIRE(!IsInitialized());
    if (IsInitialized() || m_Width <= 0 || m_Height <= 0)
        return false;
    const size_t count = size_t(m_Width) * size_t(m_Height);
    // Refused before anything is allocated: the data cannot hold the samples.
    if (version > 2 || dataSize / size_t(TerrainSampleCompressed::kNumBytesInPackedSample) < count)
        return false;
    void* buffer = AcquireSampleBuffer(count * sizeof(TerrainSampleCompressed));
    if (!buffer)
        return false;
    m_samples = static_cast<TerrainSampleCompressed*>(buffer);
    for (size_t i = 0; i < count; ++i)
        new (&m_samples[i]) TerrainSampleCompressed();
    for (size_t i = 0; i < count; ++i) {
        const int used = TerrainSampleCompressed::UnpackFromBuffer(version, m_samples[i], data, dataSize);
        if (used == 0)
            return false;
        data += used;
        dataSize -= size_t(used);
        // With base -100 and step 0.5, level 300 lies at y = 50.
        const float y = m_yBase + float(m_samples[i].GetHeight()) * m_yStepSize;
        if (y < m_min.y)
            m_min.y = y;
        if (y > m_max.y)
            m_max.y = y;
    }
    return true;
}

void TerrainPiece::Free()
{
    MV_REQUIRE(IsInitialized());
    if (!m_samples)
        return;
    ReleaseSampleBuffer(m_samples);
    m_samples = nullptr;
}

int32_t TerrainPiece::GetWidth() const
{
    MV_REQUIRE(IsInitialized());
    return m_Width;
}

int32_t TerrainPiece::GetHeight() const
{
    MV_REQUIRE(IsInitialized());
    return m_Height;
}

bool TerrainPiece::IsDirty() const
{
    MV_REQUIRE(IsInitialized());
    return m_dirty;
}

void TerrainPiece::ClearDirty()
{
    MV_REQUIRE(IsInitialized());
    m_dirty = false;
}

float TerrainPiece::GetYQuantization() const
{
    MV_REQUIRE(IsInitialized());
    return m_yStepSize;
}

// Row-major: with width 5, point (2, 3) is sample 17.
int TerrainPiece::ComputeSampleIndex(const TerrainPoint& pt) const
{
    MV_REQUIRE(IsSampleValid(pt));
    return pt.y * m_Width + pt.x;
}

// The index supplies only the height and the point only x and z, so both must name the same
// sample. An index out of range reads as level 0, which is the base height.
matVector3 TerrainPiece::GetSamplePosition(int sampleIndex, const TerrainPoint& pt) const
{
    MV_REQUIRE(sampleIndex>=0 && sampleIndex<m_Width*m_Height);
    MV_REQUIRE(IsSampleValid(pt));
    const uint32_t h = (IsInitialized() && sampleIndex >= 0 && sampleIndex < m_Width * m_Height)
                           ? m_samples[sampleIndex].GetHeight()
                           : 0;
    return matVector3(m_min.x + float(pt.x) * m_sampleFreq, m_yBase + float(h) * m_yStepSize,
                      m_min.z + float(pt.y) * m_sampleFreq);
}

bool TerrainPiece::GetSample(const TerrainPoint& pt, TerrainSample* out) const
{
    MV_REQUIRE(IsInitialized());
    if (!IsInitialized() || !IsSampleValid(pt))
        return false;
    // A null out makes the call a plain test of the point.
    if (out) {
        const int index = pt.y * m_Width + pt.x;
        *out = TerrainSample(GetSamplePosition(index, pt), m_samples[index]);
    }
    return true;
}

bool TerrainPiece::GetSample(const TerrainPoint& pt, TerrainSampleCompressed* out) const
{
    MV_REQUIRE(IsInitialized());
    if (!IsInitialized() || !IsSampleValid(pt))
        return false;
    if (out)
        *out = m_samples[pt.y * m_Width + pt.x];
    return true;
}

bool TerrainPiece::GetRecordAndPosition(const TerrainPoint& pt, TerrainSampleCompressed& record,
                                        matVector3& position) const
{
    MV_REQUIRE(IsInitialized());
    if (!IsInitialized() || !IsSampleValid(pt))
        return false;
    record = m_samples[pt.y * m_Width + pt.x];
    // As GetSamplePosition makes it.
    position = matVector3(m_min.x + float(pt.x) * m_sampleFreq, m_yBase + float(record.GetHeight()) * m_yStepSize,
                          m_min.z + float(pt.y) * m_sampleFreq);
    return true;
}

uint32_t TerrainPiece::QuantizeHeight(float y) const
{
    float q = (y - m_yBase) / m_yStepSize;
    // Catches NaN as well as heights below the base.
    if (!(q >= 0.0f))
        q = 0.0f;
    // Makes the cast round to nearest. With base 10 and step 0.5, y = 12.3 gives 4.6, then 5.1, so
    // level 5, which reads back as 12.5.
    q += 0.5f;
    // Compared as a float first: far heights would overflow the integer.
    if (q >= float(TerrainSampleCompressed::kMaxHeight))
        return TerrainSampleCompressed::kMaxHeight;
    return uint32_t(q);
}

bool TerrainPiece::SetSample(const TerrainPoint& pt, const TerrainSample& sample)
{
    MV_REQUIRE(IsInitialized());
    if (!IsInitialized() || !IsSampleValid(pt))
        return false;
    TerrainSampleCompressed& record = m_samples[pt.y * m_Width + pt.x];
    sample.ToCompressed(record);
    // Set after the conversion because the level depends on this piece's base and step.
    record.SetHeight(QuantizeHeight(sample.position.y));
    m_dirty = true;
    return true;
}

bool TerrainPiece::SetSample(const TerrainPoint& pt, const TerrainSampleCompressed& sample)
{
    MV_REQUIRE(IsInitialized());
    if (!IsInitialized() || !IsSampleValid(pt))
        return false;
    // The height level is copied unchanged, so it must already be in this piece's quantization.
    m_samples[pt.y * m_Width + pt.x] = sample;
    m_dirty = true;
    return true;
}

int TerrainPiece::PackSamples(uint8_t* buffer, size_t bufSize) const
{
    MV_REQUIRE(IsInitialized());
    if (!IsInitialized() || !buffer)
        return 0;
    const size_t count = size_t(m_Width) * size_t(m_Height);
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        const int n = m_samples[i].PackToBuffer(buffer + written, bufSize - written);
        // Records packed before the failure stay in the buffer, so its contents count only when
        // the result is nonzero.
        if (n == 0)
            return 0;
        written += size_t(n);
    }
    return int(written);
}

}  // namespace Morvane
