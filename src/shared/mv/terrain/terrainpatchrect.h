#pragma once
// Samples of a rectangle kept as plain records, optionally with a normal
// each. An edited patch offers all of its samples for writing back.
#include "shared/mv/terrain/terrainpatch.h"

#include <vector>

namespace Morvane {

class TerrainPatchRect : public TerrainPatch {
public:
    TerrainPatchRect() = default;
    ~TerrainPatchRect() override;

    // Inclusive global sample points; clamped to the grid when initialised.
    void SetExtents(const TerrainPoint& min, const TerrainPoint& max);
    void SetNormalsWanted(bool wanted) { m_normalsWanted = wanted; }
    void MarkModified() { m_modified = true; }
    const TerrainPoint& GetMinExtent() const { return m_min; }
    const TerrainPoint& GetMaxExtent() const { return m_max; }
    int32_t GetNumSamples() const { return int32_t(m_samples.size()); }
    bool HasSamples() const { return !m_samples.empty(); }
    bool HasNormals() const { return !m_normals.empty(); }
    bool IsValidSample(const TerrainPoint& pt) const
    {
        return pt.x >= m_min.x && pt.x <= m_max.x && pt.y >= m_min.y && pt.y <= m_max.y;
    }
    int32_t ComputeSampleIndex(const TerrainPoint& pt) const
    {
        return (pt.y - m_min.y) * (m_max.x - m_min.x + 1) + (pt.x - m_min.x);
    }

    // Null for a point outside the patch or a patch without them.
    const TerrainSample* GetSample(const TerrainPoint& pt) const;
    const matVector3* GetNormal(const TerrainPoint& pt) const;
    TerrainSample* ModifySample(const TerrainPoint& pt);

    void ClearSamples();
    // Shifts every height so that the lowest becomes h.
    void SetLowestHeight(float h);
    // Other's heights, flags, texture slots and normals on this patch's x and z;
    // the game slots are left empty.
    void CopySamples(const TerrainPatchRect& other);

    int32_t GetNumDirtySamples() const override;
    bool GetDirtySample(int32_t index, TerrainSample& out) const override;

protected:
    bool OnInit(const TerrainManagerBase::ProtectedInterface& terrain) override;
    bool OnFree() override;

private:
    bool Contains(const TerrainPoint& pt) const;

    TerrainPoint m_min{-1, -1};
    TerrainPoint m_max{-1, -1};
    std::vector<TerrainSample> m_samples;
    std::vector<matVector3> m_normals;
    bool m_normalsWanted = false;
    bool m_modified = false;
};

}  // namespace Morvane
