#include "shared/mv/collision/collisionmanager.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"

namespace Morvane {

namespace {

const std::string* FindPair(const EntityBodyBase::BonePropertyTable& table, std::int32_t boneIndex,
                            const char* key)
{
    const auto it = table.find(boneIndex);
    if (it == table.end())
        return nullptr;
    for (const auto& pair : it->second)
        if (pair.first == key)
            return &pair.second;
    return nullptr;
}

bool IsWalkableSurface(const phyBoundingVolume* v)
{
    return v && v->GetType() == phyBVTypes::WalkableSurface;
}

}  // namespace

const std::string* GetBoneSurfaceName(const EntityBodyBase::BonePropertyTable& table, std::int32_t boneIndex)
{
    return FindPair(table, boneIndex, "WSName");
}

bool HasBoneSurfaceFlag(const EntityBodyBase::BonePropertyTable& table, std::int32_t boneIndex)
{
    return FindPair(table, boneIndex, "WSFlag") != nullptr;
}

bool HasWalkableSurfaceBone(const phySkeleton& skeleton)
{
    for (int i = 0; i < skeleton.GetNumBones(); ++i)
        if (IsWalkableSurface(skeleton.GetBone(i).GetBoundingVolume()))
            return true;
    return false;
}

int CollectWalkableSurfaceBones(phySkeleton& skeleton, const EntityBodyBase::BonePropertyTable& table,
                                std::vector<WalkableSurfaceBone>& out)
{
    int n = 0;
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        phyBoundingVolume* v = skeleton.GetBone(i).GetBoundingVolume();
        if (!IsWalkableSurface(v))
            continue;
        const std::string* name = GetBoneSurfaceName(table, i);
        out.push_back({&skeleton, i, name ? *name : std::string(), v});
        ++n;
    }
    return n;
}

}  // namespace Morvane
