#pragma once
// One square piece of the terrain grid: its compressed samples row by row,
// where it lies, an atomic reference count and a read/write lock. Pieces are
// made, loaded, saved and evicted only by the terrain manager.
#include "ostrel2/math/matVector3.h"
#include "shared/mv/terrain/terrainsample.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Morvane {

class TerrainPiece {
public:
    struct InitParams {
        int32_t width = -1;
        int32_t height = -1;
        matVector3 origin{0.0f, 0.0f, 0.0f};
        float yStepSize = 0.0f;
        float yBase = 0.0f;
        float sampleFreq = 0.0f;
    };

    TerrainPiece();
    ~TerrainPiece();

    bool Initialize(const InitParams& params, uint32_t version, const uint8_t* data, size_t dataSize);
    bool InitSamples(uint32_t version, const uint8_t* data, size_t dataSize);
    void Free();
    bool IsInitialized() const { return m_samples != nullptr; }

    void AddRef() { m_refs.fetch_add(1, std::memory_order_acq_rel); }
    void Release() { m_refs.fetch_sub(1, std::memory_order_acq_rel); }
    bool ReferenceCountEqualsZero() const { return m_refs.load(std::memory_order_acquire) == 0; }
    void LockRead() { pthread_rwlock_rdlock(&m_lock); }
    void LockWrite() { pthread_rwlock_wrlock(&m_lock); }
    void Unlock() { pthread_rwlock_unlock(&m_lock); }

    int32_t GetWidth() const;
    int32_t GetHeight() const;
    bool IsDirty() const;
    void ClearDirty();
    float GetYQuantization() const;
    const matVector3& GetMin() const { return m_min; }
    const matVector3& GetMax() const { return m_max; }
    float GetYBase() const { return m_yBase; }

    bool IsSampleValid(const TerrainPoint& pt) const
    {
        return pt.x >= 0 && pt.x < m_Width && pt.y >= 0 && pt.y < m_Height;
    }
    int ComputeSampleIndex(const TerrainPoint& pt) const;
    matVector3 GetSamplePosition(int index, const TerrainPoint& pt) const;
    bool GetSample(const TerrainPoint& pt, TerrainSample* out) const;
    bool GetSample(const TerrainPoint& pt, TerrainSampleCompressed* out) const;
    // The stored record and the position of a sample, the point checked
    // once: a patch's set-up asks for both of every sample it reads. False,
    // with both left as they were, for a point outside the piece.
    bool GetRecordAndPosition(const TerrainPoint& pt, TerrainSampleCompressed& record, matVector3& position) const;
    bool SetSample(const TerrainPoint& pt, const TerrainSample& sample);
    bool SetSample(const TerrainPoint& pt, const TerrainSampleCompressed& sample);
    // Every stored record in turn, row by row, for f (TerrainPoint,
    // TerrainSampleCompressed&) to change in place, answering whether it did;
    // any change makes the piece dirty. For walks over every sample, without
    // a checked read and write of each. False, visiting nothing, when the
    // piece is not initialised.
    template <class F>
    bool RewriteRecords(F&& f)
    {
        if (!IsInitialized())
            return false;
        bool changed = false;
        TerrainSampleCompressed* record = m_samples;
        for (int32_t z = 0; z < m_Height; ++z)
            for (int32_t x = 0; x < m_Width; ++x, ++record)
                changed = f(TerrainPoint(x, z), *record) || changed;
        m_dirty = m_dirty || changed;
        return true;
    }
    // Levels 0 to 4095 of this piece's quantization.
    uint32_t QuantizeHeight(float y) const;
    // Total bytes written, or 0 as soon as a sample does not fit.
    int PackSamples(uint8_t* buffer, size_t bufSize) const;

    // Cache accounting: 16 bytes a sample and 60 for the piece.
    static uint32_t MemoryCost(int32_t width, int32_t height) { return 16u * uint32_t(width) * uint32_t(height) + 60u; }
    // Pieces alive in the process (the sample-buffer pool drains at 0).
    static int GetPieceCount();

    TerrainPiece(const TerrainPiece&) = delete;
    TerrainPiece& operator=(const TerrainPiece&) = delete;

    // The process-wide pool of sample arrays, reused by size.
    static void* AcquireSampleBuffer(size_t bytes);
    static void ReleaseSampleBuffer(void* buffer);

private:
    TerrainSampleCompressed* m_samples = nullptr;
    int32_t m_Width = -1;
    int32_t m_Height = -1;
    matVector3 m_min{0.0f, 0.0f, 0.0f};
    matVector3 m_max{0.0f, 0.0f, 0.0f};
    float m_yStepSize = 0.0f;
    float m_yBase = 0.0f;
    float m_sampleFreq = 0.0f;
    std::atomic<int32_t> m_refs{0};
    bool m_dirty = false;
    pthread_rwlock_t m_lock;
};

}  // namespace Morvane
