#pragma once
// An entity body over a skeleton and connection-point group of its own,
// placed by the skeleton's root as the client's body is, recording what the
// base asks of the derived body.
#include "shared/mv/game/entitybodybase.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matTransform.h"

#include <string>
#include <utility>
#include <vector>

namespace mvtest {

class FakeBody : public Morvane::EntityBodyBase {
public:
    explicit FakeBody(uint64_t id) : EntityBodyBase(nullptr, nullptr, nullptr, nullptr, id, 0)
    {
        SetEngineBody(&transform, &skeleton, &points, nullptr);
        points.Create();
    }
    bool HasCollisionVolume() const override { return skeleton.GetPrimaryVolume() != nullptr; }
    void SetPosition(const matVector3& p) override
    {
        transform.SetPosition(p);
        skeleton.Invalidate(phySkeletonDirtyPositions);
    }
    void SetOrientation(const matQuaternion& q) override
    {
        ++orientationSets;
        transform.SetOrientation(q);
        skeleton.Invalidate(phySkeletonDirtyAll);
    }
    void SetScale(float s) override
    {
        transform.SetUniformScale(s);
        skeleton.Invalidate(phySkeletonDirtyAll);
    }
    void PlaceCollisionAt(const matVector3& p) override
    {
        placements.push_back(p);
        SetPosition(p);
    }
    EntityBodyBase* FindContactEntity(uint64_t id) override
    {
        for (EntityBodyBase* b : known)
            if (b->GetEntityId() == id)
                return b;
        return nullptr;
    }
    void OnContactBegin(uint64_t id) override { notices.push_back({id, true}); }
    void OnContactEnd(uint64_t id) override { notices.push_back({id, false}); }
    int32_t ComputeAttachTransform(const phyCPDefinitionImpl*, phySkeleton*, const phyCPDefinitionImpl*) override
    {
        ++attachTransforms;
        return attachResult;
    }

    void AddPoint(int32_t id, const char* cpName)
    {
        phyCPDefinition point;
        point.Set(new phyCPDefinitionImpl);
        point->m_id = id;
        point->m_attributes = {{"cpName", cpName}};
        points->m_points.push_back(point);
    }
    // One bone carrying the volume (owned by the bone), offset from the root.
    void GiveVolume(phyBoundingVolume* volume, const matVector3& boneOffset)
    {
        skeleton.SetNumBones(1);
        skeleton.GetBone(0).m_position = boneOffset;
        skeleton.GetBone(0).SetBoundingVolume(volume);
        skeleton.UpdateBoundingRadii();
        skeleton.Invalidate(phySkeletonDirtyAll);
    }

    phySkeleton skeleton;
    matTransform& transform = skeleton.GetRootTransform();
    phyCPDefinitionGroup points;
    // The bodies FindContactEntity answers from, and the contact notices received.
    std::vector<EntityBodyBase*> known;
    std::vector<std::pair<uint64_t, bool>> notices;
    std::vector<matVector3> placements;
    int orientationSets = 0;
    int attachTransforms = 0;
    int32_t attachResult = 1;
};

}  // namespace mvtest
