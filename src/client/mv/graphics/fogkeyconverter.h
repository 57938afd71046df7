#pragma once
// Older stored fog keys hold one "Density" in place of the linear range; the
// sky-data reader installs this resolver for each stored fog key so such a
// key loads as StartDist 0 and the matching EndDist.
#include "client/mv/graphics/tinyxmlprowriter.h"

namespace Morvane {

class FogKeyFrameObjectConverter : public TinyXMLproReader::Resolver {
public:
    // A missing float "StartDist" or "EndDist" reads as 0.
    void ProcessMissingData(const char* name, TinyXMLproReader::PropertyData& data) override;
    // A float "Density" other than 0 sets both distances on the key. Every
    // stored property the key does not declare counts as handled (1).
    int ProcessUnloadedData(proObject* owner, const char* name, TinyXMLproReader::PropertyData& data) override;
};

} // namespace Morvane
