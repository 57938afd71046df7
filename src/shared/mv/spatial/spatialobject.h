#pragma once
// Spatial objects (anything found by place) and the partition interface that
// files them. A partition never owns its objects; an object is in at most one.
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <vector>

namespace Morvane {

// Bounds of a spatial object; partitions place by min/max and use centre and
// radius for nearest searches, split heuristics and plausibility checks.
struct SpatialKey {
    matVector3 min{0.0f, 0.0f, 0.0f};
    matVector3 max{0.0f, 0.0f, 0.0f};
    matVector3 centre{0.0f, 0.0f, 0.0f};
    float radius = -1.0f;

    SpatialKey() = default;
    // centre = midpoint, radius = |max - centre|.
    SpatialKey(const matVector3& lo, const matVector3& hi);
};

// Point-by-point box builder; starts inverted so the first point sets it.
struct BoundsAccumulator {
    matVector3 max;
    matVector3 min;

    BoundsAccumulator() { Reset(); }
    void Reset();
    // Components that are not numbers change nothing.
    void Add(const matVector3& point);
    void Inflate(const matVector3& v);
};

constexpr std::uint32_t MakeSpatialTag(char a, char b, char c, char d)
{
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

enum SpatialObjectType : std::uint32_t {
    SOENTITY = MakeSpatialTag('S', 'O', 'E', 'N'),
    SODUMMY = MakeSpatialTag('S', 'O', 'D', 'M'),
    SOWALKABLESURFACE = MakeSpatialTag('S', 'O', 'W', 'S'),
    SOLIGHT = MakeSpatialTag('S', 'O', 'L', 'T'),
    SOSCENEBODY = MakeSpatialTag('S', 'O', 'S', 'B'),
};

enum SpatialPartitionType : std::uint32_t {
    SPAB = MakeSpatialTag('S', 'P', 'A', 'B'),
    SPBU = MakeSpatialTag('S', 'P', 'B', 'U'),
};

class iSpatialPartition;

class iSpatialObject {
public:
    iSpatialObject() = default;
    // Leaves the partition that still holds it.
    virtual ~iSpatialObject();
    iSpatialObject(const iSpatialObject&) = delete;
    iSpatialObject& operator=(const iSpatialObject&) = delete;

    virtual SpatialObjectType GetTypeTag() const = 0;
    virtual bool TestFlag(unsigned bit) const;
    virtual void SetFlag(unsigned bit);
    virtual void ClearFlag(unsigned bit);
    // Computes the current key from the owner into out and answers out.
    virtual SpatialKey& BuildKey(SpatialKey& out) = 0;

    iSpatialPartition* GetSpatialPartition() const { return m_partition; }
    bool IsInSpatialPartition() const { return m_partition != nullptr; }
    // For the partitions and the add/remove protocol only.
    void SetSpatialPartition(iSpatialPartition* pObj);
    void SetSpatialPartitionData(std::uintptr_t data);
    std::uintptr_t GetSpatialPartitionData() const { return m_partitionData; }

    // Rebuilds the key; a filed object is re-filed by its partition.
    void UpdateKey();
    const SpatialKey& GetKey() const { return m_key; }
    // Partitions store the key they file the object under.
    void StoreKey(const SpatialKey& key) { m_key = key; }

private:
    iSpatialPartition* m_partition = nullptr;
    // Pointer-sized: the bucket grid keeps a pointer here.
    std::uintptr_t m_partitionData = 0;
    SpatialKey m_key;
    std::uint32_t m_flags = 0;
};

// A box without an owner.
class SpatialObjectDummy : public iSpatialObject {
public:
    explicit SpatialObjectDummy(const SpatialKey& key);
    SpatialObjectType GetTypeTag() const override { return SODUMMY; }
    SpatialKey& BuildKey(SpatialKey& out) override;

private:
    SpatialKey m_stored;
};

class iSpatialPartition {
public:
    iSpatialPartition() = default;
    virtual ~iSpatialPartition();
    iSpatialPartition(const iSpatialPartition&) = delete;
    iSpatialPartition& operator=(const iSpatialPartition&) = delete;

    virtual SpatialPartitionType GetTypeTag() const = 0;
    virtual bool ContainsObject(const iSpatialObject* object) const = 0;
    virtual bool UpdateObject(iSpatialObject* object, const SpatialKey& newKey) = 0;
    // Appends objects in or near the box; never clears out.
    virtual void Query(const matVector3& maxCorner, const matVector3& minCorner,
                       std::vector<iSpatialObject*>& out) = 0;

protected:
    virtual bool DoAddObject(iSpatialObject* object) = 0;
    virtual bool DoRemoveObject(iSpatialObject* object) = 0;

public:
    virtual void Clear() = 0;

    bool AddObject(iSpatialObject* thisObject);
    bool RemoveObject(iSpatialObject* thisObject);
    int GetNumObjects() const { return m_numObjects; }

protected:
    int m_numObjects = 0;
};

}  // namespace Morvane
