/*
 * Keeps a row of points evenly spaced between two ends that may move. Subdivide sets how many
 * there are, and Update then asks the ends for their positions and lays the inner points on the
 * line between them. The points are shared, so whoever else holds one sees it move.
 */
#include "client/mv/specialfx/vfxsegment.h"

#include "shared/mv/util/contract.h"

#include <cmath>

namespace Morvane {

namespace {

matVector3 Lerp(const matVector3& a, const matVector3& b, float t)
{
    return matVector3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
}

}  // namespace

VfxSegment::VfxSegment(const VfxPoint::Ptr& start, const VfxPoint::Ptr& end) : m_points{start, end} {}

void VfxSegment::SetEndPoints(const VfxPoint::Ptr& start, const VfxPoint::Ptr& end)
{
    // Drops any inner points, so Subdivide has to be called again to get them back.
    m_points.resize(2);
    m_points[0] = start;
    m_points[1] = end;
    m_length = 0.0f;
}

void VfxSegment::Subdivide(int count)
{
    if (m_points.size() < 2 || count < 1)
        return;
    const VfxPoint::Ptr start = m_points.front();
    const VfxPoint::Ptr end = m_points.back();
    const matVector3 p0 = start ? start->UpdatePosition() : matVector3(0.0f, 0.0f, 0.0f);
    const matVector3 p1 = end ? end->UpdatePosition() : matVector3(0.0f, 0.0f, 0.0f);
    m_points.resize(size_t(count) + 1);
    m_points[0] = start;
    m_points[size_t(count)] = end;
    const float step = 1.0f / float(count);
    // A count of 4 gives five points, the inner ones at 0.25, 0.5 and 0.75.
    for (int i = 1; i < count; ++i)
        m_points[size_t(i)] = boost::shared_ptr<VfxPoint>(new VfxPoint(Lerp(p0, p1, float(i) * step)));
}

void VfxSegment::Update(matVector3& start, matVector3& end)
{
    MV_CHECK_TEXT("MV_INVARIANT", m_points.size() > 1, "mySize > 1");
    const size_t n = m_points.size();
    if (n < 2 || !m_points.front() || !m_points.back())
        return;
    const float step = 1.0f / float(n - 1);
    start = m_points.front()->UpdatePosition();
    end = m_points.back()->UpdatePosition();
    float t = step;
    for (size_t i = 1; i + 1 < n; ++i) {
        if (VfxPoint* inner = m_points[i].get()) {
            inner->SetFixedPosition(Lerp(start, end, t));
            // SetFixedPosition has set the current position already; this adds the range check.
            inner->UpdatePosition();
        }
        t += step;
    }
    // Zero means not measured yet, so later stretching leaves the length alone until SetEndPoints
    // clears it.
    if (m_length == 0.0f) {
        const float dx = end.x - start.x, dy = end.y - start.y, dz = end.z - start.z;
        m_length = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
}

}  // namespace Morvane
