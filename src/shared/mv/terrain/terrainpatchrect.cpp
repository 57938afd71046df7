/*
 * Keeps a rectangle of terrain samples as plain records, with optional normals in a parallel
 * array. Initialize reaches OnInit, which clamps the extents, sizes the arrays and has the manager
 * fill them row by row, the order the index lookups rely on; extents and the wish for normals are
 * therefore set beforehand. An edit sets one flag for the whole patch, after which the
 * dirty-sample calls offer all samples.
 */
#include "shared/mv/terrain/terrainpatchrect.h"

#include "shared/mv/util/contract.h"

#include <vector>

namespace Morvane {

TerrainPatchRect::~TerrainPatchRect()
{
    // Freed here because OnFree no longer reaches this class once the base destructor runs, and
    // that one requires an uninitialised patch.
    if (IsInitialized())
        Free();
}

void TerrainPatchRect::SetExtents(const TerrainPoint& minimum, const TerrainPoint& maximum)
{
    const struct {
        int32_t x, z;
    } min{minimum.x, minimum.y}, max{maximum.x, maximum.y};
    MV_REQUIRE((min.x <= max.x) && (min.z <= max.z));
    m_min = minimum;
    m_max = maximum;
}

bool TerrainPatchRect::Contains(const TerrainPoint& pt) const
{
    // The extents alone do not prove that samples exist: with the default extents, point (-1, -1)
    // passes the first test and gets index 0, which the empty array then rejects.
    return IsValidSample(pt) && size_t(ComputeSampleIndex(pt)) < m_samples.size();
}

const TerrainSample* TerrainPatchRect::GetSample(const TerrainPoint& pt) const
{
    MV_REQUIRE(IsValidSample(pt));
    MV_REQUIRE(HasSamples());
    return Contains(pt) ? &m_samples[size_t(ComputeSampleIndex(pt))] : nullptr;
}

const matVector3* TerrainPatchRect::GetNormal(const TerrainPoint& pt) const
{
    MV_REQUIRE(IsValidSample(pt));
    MV_REQUIRE(HasNormals());
    if (!Contains(pt) || m_normals.size() != m_samples.size())
        return nullptr;
    return &m_normals[size_t(ComputeSampleIndex(pt))];
}

TerrainSample* TerrainPatchRect::ModifySample(const TerrainPoint& pt)
{
    MV_REQUIRE(IsValidSample(pt));
    MV_REQUIRE(HasSamples());
    if (!Contains(pt))
        return nullptr;
    // Set when the pointer is handed out, whether or not the caller then writes through it.
    m_modified = true;
    return &m_samples[size_t(ComputeSampleIndex(pt))];
}

void TerrainPatchRect::ClearSamples()
{
    m_samples.clear();
    m_normals.clear();
    MV_ENSURE(!HasSamples());
    MV_ENSURE(!HasNormals());
}

void TerrainPatchRect::SetLowestHeight(float h)
{
    if (m_samples.empty())
        return;
    float lowest = m_samples[0].position.y;
    for (const TerrainSample& s : m_samples)
        lowest = s.position.y < lowest ? s.position.y : lowest;
    // Differences in height are kept: heights 2 and 5 with h = 10 become 10 and 13.
    for (TerrainSample& s : m_samples)
        s.position.y = h + (s.position.y - lowest);
    m_modified = true;
}

void TerrainPatchRect::CopySamples(const TerrainPatchRect& other)
{
    // Samples are paired by index, not by grid point, so both patches need the same width and
    // height for the copy to keep its shape.
    m_samples.resize(other.m_samples.size());
    for (size_t i = 0; i < m_samples.size(); ++i) {
        TerrainSample& mine = m_samples[i];
        const TerrainSample& theirs = other.m_samples[i];
        mine.position.y = theirs.position.y;
        for (int f = 0; f < 4; ++f)
            mine.flags[f] = theirs.flags[f];
        for (int t = 0; t < TerrainSampleCompressed::kMaxTextureLayers; ++t)
            mine.textureLayers[t] = theirs.textureLayers[t];
        for (auto& game : mine.gameLayers)
            game.Clear();
    }
    m_normals = other.m_normals;
    m_normalsWanted = other.HasNormals();
    m_modified = true;
}

int32_t TerrainPatchRect::GetNumDirtySamples() const
{
    return HasSamples() && m_modified ? int32_t(m_samples.size()) : 0;
}

bool TerrainPatchRect::GetDirtySample(int32_t index, TerrainSample& out) const
{
    MV_REQUIRE(HasSamples());
    MV_REQUIRE(index >= 0 && index < int32_t(m_samples.size()));
    if (index < 0 || size_t(index) >= m_samples.size())
        return false;
    out = m_samples[size_t(index)];
    return true;
}

bool TerrainPatchRect::OnInit(const TerrainManagerBase::ProtectedInterface& terrain)
{
    terrain.ClampToRange(m_min);
    terrain.ClampToRange(m_max);
    if (m_min.x > m_max.x || m_min.y > m_max.y)
        return false;
    // Both corners are included: x 3..5 and y 0..1 give 3 * 2 = 6 samples.
    const size_t count = size_t(m_max.x - m_min.x + 1) * size_t(m_max.y - m_min.y + 1);
    m_samples.assign(count, TerrainSample());
    m_normals.clear();
    // Straight up is what remains where ReadRect cannot make a normal.
    if (m_normalsWanted)
        m_normals.assign(count, matVector3(0.0f, 1.0f, 0.0f));
    // Samples fresh from the terrain leave nothing to write back.
    m_modified = false;
    const float spacing = terrain.GetSampleSpacing();
    const matVector3& origin = terrain.GetMin();
    std::vector<uint8_t> read(count, 0);
    terrain.ReadRect(m_min, m_max, m_samples.data(), read.data(), m_normalsWanted ? m_normals.data() : nullptr);
    size_t i = 0;
    for (int32_t z = m_min.y; z <= m_max.y; ++z) {
        for (int32_t x = m_min.x; x <= m_max.x; ++x, ++i) {
            // A sample whose piece cannot be read keeps its own place, so
            // writing the patch back never lands it elsewhere.
            if (!read[i])
                m_samples[i].position.Set(origin.x + float(x) * spacing, origin.y, origin.z + float(z) * spacing);
        }
    }
    MV_ENSURE(HasSamples());
    return true;
}

bool TerrainPatchRect::OnFree()
{
    if (HasSamples())
        ClearSamples();
    // True lets Free mark the patch uninitialised.
    return true;
}

}  // namespace Morvane
