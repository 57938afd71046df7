#include "shared/mv/collision/gridwalker2d.h"
#include "shared/mv/terrain/terrainmanagerbase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Morvane {

namespace {

// How far inside the far x and z faces, in sample spacings, a segment from
// beyond them starts its walk.
constexpr float kFarFaceInset = 1e-4f;
// The refined hit's interval along the segment.
constexpr float kRefineInterval = 0.005f;
// From this |direction.y| on, a change of height no larger than the interval
// also ends the refinement.
constexpr float kSteepRefineSlope = 0.5f;

// Where the ray from start along u first meets the closed box: faces, edges
// and corners count, so a segment over a corner of the grid enters it.
bool EnterBox(const matVector3& lo, const matVector3& hi, const matVector3& start, const matVector3& u, float& t)
{
    const float o[3] = {start.x, start.y, start.z}, d[3] = {u.x, u.y, u.z};
    const float a[3] = {lo.x, lo.y, lo.z}, b[3] = {hi.x, hi.y, hi.z};
    float enter = 0.0f, leave = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        if (d[i] == 0.0f) {
            if (o[i] < a[i] || o[i] > b[i])
                return false;
            continue;
        }
        float t0 = (a[i] - o[i]) / d[i], t1 = (b[i] - o[i]) / d[i];
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
    }
    if (!(enter <= leave))
        return false;
    t = enter;
    return true;
}

}  // namespace

bool TerrainManagerBase::IntersectRay(const matVector3& start, matVector3& end, int edgesPerStep, bool keepHoles)
{
    if (!IsInitialized())
        return false;
    const matVector3 given = end;
    bool refine = false;
    if (edgesPerStep <= 0) {
        edgesPerStep = 1;
        refine = true;
    }
    const matVector3 d = end - start;
    const float length = d.Magnitude();
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    const matVector3 u = d * (1.0f / length);

    // A start outside the box walks from the box entry, so the walker's
    // coordinates are never left of or below the grid's origin.
    float tEntry = 0.0f;
    if (!IsInRange(start)) {
        if (!EnterBox(m_min, m_max, start, u, tEntry))
            return false;
        // An entry over the far x or z face lies on the last sample column or
        // row, which has no cell to read the ground in: start a hair inside.
        const float inset = m_spacing * kFarFaceInset;
        const matVector3 at = start + u * tEntry;
        if (at.x > m_max.x - inset && u.x < 0.0f)
            tEntry = std::max(tEntry, (m_max.x - inset - start.x) / u.x);
        if (at.z > m_max.z - inset && u.z < 0.0f)
            tEntry = std::max(tEntry, (m_max.z - inset - start.z) / u.z);
        if (!(tEntry <= length))
            return false;
    }
    const matVector3 entry = start + u * tEntry;
    GridWalker2D walker(entry.x, entry.z, GridWalker2D::Grid{m_spacing, m_spacing, m_min.x, m_min.z}, u.x, u.z);
    auto along = [&] { return tEntry + walker.t; };

    TerrainSample ground;
    if (!GetInterpolatedSample(walker.pointX + m_min.x, walker.pointY + m_min.z, ground))
        return false;
    const bool startAbove = ground.position.y <= entry.y;

    if (walker.stepX == 0 && walker.stepY == 0) {
        if (startAbove ? !(u.y < 0.0f) : !(u.y > 0.0f))
            return false;
        if ((ground.position - start).Magnitude() > length)
            return false;
        end = ground.position;
    } else {
        float prevT = along();
        float endT = -1.0f;
        for (;;) {
            prevT = along();
            for (int i = 0; i < edgesPerStep; ++i)
                walker.Step();
            if (along() > length) {
                // Past the end without an edge crossing: the ground may still
                // be crossed between the last edge and the segment's end.
                TerrainSample last;
                if (!GetInterpolatedSample(end.x, end.z, last) || (last.position.y <= end.y) == startAbove)
                    return false;
                endT = length;
                break;
            }
            const float t = along();
            const int32_t cx = walker.cellX, cy = walker.cellY;
            TerrainPoint p1, p2;
            switch (walker.side) {
            case 1: p1 = {cx, cy}; p2 = {cx, cy + 1}; break;
            case 2: p1 = {cx + 1, cy}; p2 = {cx + 1, cy + 1}; break;
            case 3: p1 = {cx, cy}; p2 = {cx + 1, cy}; break;
            case 4: p1 = {cx, cy + 1}; p2 = {cx + 1, cy + 1}; break;
            default: return false;
            }
            TerrainSample s1, s2;
            if (!GetSample(p1, s1) || !GetSample(p2, s2))
                return false;
            const float rayY = start.y + t * u.y;
            // The ground where the segment crosses the edge, not the edge's
            // middle: on a slope the middle can put the crossing an edge late.
            float f = walker.side <= 2 ? walker.pointY / m_spacing - float(cy) : walker.pointX / m_spacing - float(cx);
            f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
            const float edgeY = s1.position.y + f * (s2.position.y - s1.position.y);
            if ((edgeY <= rayY) != startAbove)
                break;
            if (rayY < m_min.y || rayY > m_max.y)
                return false;
        }
        const float t = endT >= 0.0f ? endT : along();
        end = start + u * t;
        if (refine) {
            // Halve until the interval is short. On a steep segment a small
            // change of height also ends it; on a level or shallow one the
            // height hardly changes while the interval is still long.
            const bool steep = std::fabs(u.y) >= kSteepRefineSlope;
            float lo = prevT, hi = t, previous = start.y + t * u.y, change = 1000.0f;
            while (hi - lo > kRefineInterval && (!steep || change > kRefineInterval)) {
                const float mid = (lo + hi) * 0.5f;
                const float midY = start.y + mid * u.y;
                TerrainSample at;
                if (!GetInterpolatedSample(start.x + mid * u.x, start.z + mid * u.z, at))
                    break;
                if ((at.position.y <= midY) == startAbove)
                    lo = mid;
                else
                    hi = mid;
                change = std::fabs(midY - previous);
                previous = midY;
            }
            end = start + u * ((lo + hi) * 0.5f);
        }
    }
    ClampToRange(end);
    if (!keepHoles) {
        TerrainSample nearest;
        if (GetSample(GetSampleNearest(matVector2(end.x, end.z)), nearest) && !nearest.flags[0]) {
            end = given;
            return false;
        }
    }
    return true;
}

}  // namespace Morvane
