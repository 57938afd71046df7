#pragma once
// Named moments of one animation (strikes, footsteps, sounds, script hooks),
// stored apart from the animation as an 'AMRK' chunk. Read on the loader
// thread, then only read from the main thread.
#include "lumarc/assets/assBase.h"

#include <cstdint>
#include <vector>

class stoChunkWriter;

namespace Morvane {

class AnimationMarkersMaster : public assSerializedBase {
public:
    struct Marker {
        uint32_t type; // stored as one byte
        int32_t time;  // milliseconds from the start of the animation
        bool operator==(const Marker& o) const { return type == o.type && time == o.time; }
    };
    using MarkerList = std::vector<Marker>;

    static constexpr uint32_t kTag = 0x414D524B; // 'AMRK'
    static constexpr uint32_t kVersion = 1;
    enum : uint32_t { kStart = 0, kStrike = 1, kScaleBegin = 25, kScaleEnd = 26, kPreStrike = 29 };

    AnimationMarkersMaster() : assSerializedBase(false) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const;

    const MarkerList& GetMarkers() const { return m_markers; }
    void SetMarkers(const MarkerList& markers) { m_markers = markers; }

    // "unknown" for a type without a name.
    static const char* GetMarkerTypeName(uint32_t type);

private:
    MarkerList m_markers;
};

} // namespace Morvane

template <>
struct assAssetTypeName<Morvane::AnimationMarkersMaster> {
    static const char* Get() { return "Morvane::AnimationMarkersMaster"; }
};
