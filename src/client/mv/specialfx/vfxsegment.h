#pragma once
// A run of shared anchor points from a start to an end; the inner points
// lie on the line between the ends and move with them.
#include "client/mv/specialfx/vfxpoint.h"

#include <boost/shared_ptr.hpp>

#include <vector>

namespace Morvane {

class VfxSegment {
public:
    using Ptr = boost::shared_ptr<VfxSegment>;

    VfxSegment(const VfxPoint::Ptr& start, const VfxPoint::Ptr& end);
    VfxSegment(const VfxSegment& other) = default;

    void SetEndPoints(const VfxPoint::Ptr& start, const VfxPoint::Ptr& end);
    // count - 1 inner points at equal fractions; nothing below 1 or with
    // fewer than two points.
    void Subdivide(int count);
    // The ends' positions now; the inner points are refreshed in order.
    void Update(matVector3& start, matVector3& end);

    const std::vector<VfxPoint::Ptr>& GetPoints() const { return m_points; }
    // Measured once, at the first update whose ends differ.
    float GetLength() const { return m_length; }

private:
    std::vector<VfxPoint::Ptr> m_points;
    float m_length = 0.0f;
};

}  // namespace Morvane
