#pragma once
// Samples of a rectangle, each with a packed normal, kept as one zlib block
// and unpacked on Lock into one of two process-wide scratch buffers, so many
// rectangles stay resident cheaply. At most two patches in the process are
// locked at once; a third Lock waits for one of them.
#include "shared/mv/terrain/terrainpatch.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Morvane {

class TerrainPatchRectCompressed : public TerrainPatch {
public:
    // One unpacked sample: the in-memory record, then the normal's three bytes.
    static constexpr size_t kEntrySize = 20;
    static constexpr size_t kNormalOffset = 16;

    TerrainPatchRectCompressed() = default;
    ~TerrainPatchRectCompressed() override;

    void SetExtents(const TerrainPoint& min, const TerrainPoint& max);
    // False, unlocked, when the block cannot be unpacked.
    bool Lock();
    void Unlock();
    bool IsLocked() const { return m_locked != nullptr; }

    // Needs a lock. The sample (when asked for) and the normal of a point.
    bool GetSample(const TerrainPoint& pt, TerrainSample* sample, matVector3& normal) const;
    // Needs a lock. The position and normal of a point, as GetSample gives
    // them, without building the rest of its sample.
    bool GetPosition(const TerrainPoint& pt, matVector3& position, matVector3& normal) const;
    // Needs a lock. The stored records of every point, row by row, without
    // building their samples: for walks that read only flags and slots.
    // False, and out empty, without a lock.
    bool CopyRecords(std::vector<TerrainSampleCompressed>& out) const;

    const matVector3& GetBoundsMin() const { return m_boundsMin; }
    const matVector3& GetBoundsMax() const { return m_boundsMax; }
    const TerrainPoint& GetMinExtent() const { return m_min; }
    const TerrainPoint& GetMaxExtent() const { return m_max; }
    bool IsValidSample(const TerrainPoint& pt) const
    {
        return pt.x >= m_min.x && pt.x <= m_max.x && pt.y >= m_min.y && pt.y <= m_max.y;
    }
    // Row-major index of local coordinates.
    int32_t ComputeSampleIndex(int32_t column, int32_t row) const { return row * m_width + column; }

    // A buffer of at least size bytes whose slot the caller holds until
    // UnlockStaticBuffer; null when it cannot be grown.
    static void* LockStaticBuffer(size_t size);
    // A pointer that names no slot changes nothing.
    static void UnlockStaticBuffer(void* buffer);

protected:
    bool OnInit(const TerrainManagerBase::ProtectedInterface& terrain) override;
    bool OnFree() override;

private:
    friend class TerrainPatchBlockAccess;  // tests damage the block
    void FreeBlock();
    // The unpacked entry of a point, null without a lock or outside.
    const uint8_t* Entry(const TerrainPoint& pt) const;
    matVector3 PositionOf(const TerrainPoint& pt, const TerrainSampleCompressed& record) const;

    TerrainPoint m_min{-1, -1};
    TerrainPoint m_max{-1, -1};
    uint8_t* m_block = nullptr;
    uint32_t m_blockSize = 0;
    uint8_t* m_locked = nullptr;
    int32_t m_count = 0;
    int32_t m_width = 0;
    float m_originX = 0.0f;
    float m_baseHeight = 0.0f;
    float m_originZ = 0.0f;
    float m_spacingX = 0.0f;
    float m_heightStep = 0.0f;
    float m_spacingZ = 0.0f;
    matVector3 m_boundsMin{0.0f, 0.0f, 0.0f};
    matVector3 m_boundsMax{0.0f, 0.0f, 0.0f};
};

}  // namespace Morvane
