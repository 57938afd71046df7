#pragma once
// What the physics-body fuzz targets share.
#include "lumarc/physics/phyBody.h"

#include <string>
#include <utility>
#include <vector>

namespace mvfuzz {

// Text chunks can put zero bytes into a body's strings, which binary strings
// cannot carry: only bodies without them must write in binary and read back.
inline bool BodyHoldsZeroByteStrings(const phyBody& body)
{
    const auto zero = [](const std::vector<std::pair<std::string, std::string>>& pairs) {
        for (const auto& pair : pairs) {
            if (pair.first.find('\0') != std::string::npos || pair.second.find('\0') != std::string::npos)
                return true;
        }
        return false;
    };
    for (const phyBodyRecord& record : body.GetRecords())
        if (zero(record.m_pairs))
            return true;
    if (body.GetConnectionPoints().IsValid()) {
        for (const phyCPDefinition& point : body.GetConnectionPoints()->m_points)
            if (point.IsValid() && zero(point->m_attributes))
                return true;
    }
    return false;
}

} // namespace mvfuzz
