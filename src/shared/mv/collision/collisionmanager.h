#pragma once
// Walkable-surface bone lookups: which bones of a skeleton carry walkable
// surfaces, and their names and marks from the entity body's bone properties.
#include "shared/mv/game/entitybodybase.h"

#include <cstdint>
#include <string>
#include <vector>

class phyBoundingVolume;
class phySkeleton;

namespace Morvane {

struct WalkableSurfaceBone {
    phySkeleton* skeleton = nullptr;
    std::int32_t boneIndex = 0;
    std::string name;
    phyBoundingVolume* volume = nullptr;  // not owned
};

// The bone's first "WSName" value (the key matched exactly), or null.
const std::string* GetBoneSurfaceName(const EntityBodyBase::BonePropertyTable& table, std::int32_t boneIndex);
// Whether the bone has a "WSFlag" pair, whatever its value.
bool HasBoneSurfaceFlag(const EntityBodyBase::BonePropertyTable& table, std::int32_t boneIndex);
bool HasWalkableSurfaceBone(const phySkeleton& skeleton);
// Appends one record per walkable-surface bone in skeleton order (an empty
// name when the bone has none); answers how many were appended.
int CollectWalkableSurfaceBones(phySkeleton& skeleton, const EntityBodyBase::BonePropertyTable& table,
                                std::vector<WalkableSurfaceBone>& out);

}  // namespace Morvane
