#pragma once
// The record of one registered walkable surface and the key that names it.
#include "lumarc/physics/phyBoundingVolume.h"

#include <cstdint>
#include <string>

namespace Morvane {

struct WalkableSurfaceKey {
    std::uint64_t entityId = 0;
    std::string name = "<invalid>";
    std::uint32_t nameId = 0;

    // Equal by entity and name id; the text is not compared.
    bool operator==(const WalkableSurfaceKey& o) const { return entityId == o.entityId && nameId == o.nameId; }
};

struct WalkableSurfaceKeyHash {
    std::size_t operator()(const WalkableSurfaceKey& k) const
    {
        return std::size_t(std::uint32_t(k.entityId) ^ std::uint32_t(k.entityId >> 32) ^ k.nameId);
    }
};

struct WalkableSurface {
    WalkableSurface() = default;
    // Copies the bone's volume with its triangles, vertices and no-walk flag.
    explicit WalkableSurface(const phyBVWalkableSurface& source) : volume(source) {}

    // A private copy of the bone's volume, placed in world space.
    phyBVWalkableSurface volume;
    // Set by a "WSFlag" bone property: never blocks line of sight.
    bool noLineOfSight = false;
};

}  // namespace Morvane
