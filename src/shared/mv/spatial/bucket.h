#pragma once
// Bucket-grid partition: n x n cells over the x-z rectangle of its objects.
// Adds only queue an object; placement (and, when an object falls outside the
// rectangle, a rebuild around all objects) waits for the next query.
#include "shared/mv/spatial/spatialobject.h"

#include <cstdint>
#include <list>
#include <vector>

namespace Morvane {

class SpatialPartitionBucket : public iSpatialPartition {
public:
    explicit SpatialPartitionBucket(int n);
    ~SpatialPartitionBucket() override;

    SpatialPartitionType GetTypeTag() const override { return SPBU; }
    bool ContainsObject(const iSpatialObject* object) const override;
    bool UpdateObject(iSpatialObject* object, const SpatialKey& newKey) override;
    void Query(const matVector3& maxCorner, const matVector3& minCorner, std::vector<iSpatialObject*>& out) override;
    void Clear() override;
    virtual void ProcessPending();

    void ResizeBuckets();
    void GetBounds(matVector3& outMin, matVector3& outMax) const;
    iSpatialObject* FindNearestObject(const matVector3& point);

    const matVector3& GetGridMin() const { return m_gridMin; }
    const matVector3& GetGridMax() const { return m_gridMax; }
    int GetCellsPerSide() const { return m_n; }
    bool IsDirty() const { return m_dirty; }
    // Objects waiting for placement; placed objects are resident.
    std::size_t GetNumPending() const { return m_pending.size(); }
    std::size_t GetNumResident() const { return m_resident.size(); }
    // Resizes so far (the grid is rebuilt only when an object falls outside).
    unsigned GetResizeCount() const { return m_resizes; }

protected:
    bool DoAddObject(iSpatialObject* object) override;
    bool DoRemoveObject(iSpatialObject* object) override;

private:
    using ObjectList = std::list<iSpatialObject*>;
    // The partition data of a filed object: its cells and where it is listed.
    struct Placement {
        iSpatialObject* object = nullptr;
        std::vector<std::int32_t> cells;
        enum State { kNone, kPending, kResident } state = kNone;
        ObjectList::iterator where;
        std::uint32_t stamp = 0;
        bool reported = false;
        std::list<Placement*>::iterator record;
    };

    static Placement* PlacementOf(const iSpatialObject* object);
    void CellsOf(const matVector3& a, const matVector3& b, std::vector<std::int32_t>& out) const;
    bool Fits(const SpatialKey& k) const;
    static bool IsImplausible(const SpatialKey& k);
    void ReportImplausible(Placement& p);
    void Place(Placement& p);
    void ResetCells();

    ObjectList m_resident;
    matVector3 m_gridMax;
    matVector3 m_gridMin;
    int m_n;
    std::vector<std::vector<iSpatialObject*>> m_cells;
    bool m_dirty = true;
    ObjectList m_pending;
    float m_cellX = 0.0f;
    float m_cellZ = 0.0f;
    float m_invCellX = 0.0f;
    float m_invCellZ = 0.0f;
    std::vector<std::int32_t> m_scratch;
    std::list<Placement*> m_records;
    std::uint32_t m_stamp = 0;
    unsigned m_resizes = 0;
};

}  // namespace Morvane
