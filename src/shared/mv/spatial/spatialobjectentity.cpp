/*
 * Ties a spatial object to an entity body and derives its key from the body's position and primary
 * bone. The constructor takes the owner's slot and builds the first key; filing in a partition is
 * left to the caller.
 */
#include "shared/mv/spatial/spatialobjectentity.h"

#include "lumarc/physics/phySkeleton.h"
#include "shared/mv/game/entitybodybase.h"

namespace Morvane {

SpatialObjectEntity::SpatialObjectEntity(EntityBodyBase* owner, bool flag0) : m_owner(owner)
{
    if (m_owner)
        m_owner->SetSpatialObject(this);
    if (flag0)
        SetFlag(0);
    UpdateKey();
}

SpatialObjectEntity::~SpatialObjectEntity()
{
    // The slot may name another object by now, which must not be cleared.
    if (m_owner && m_owner->GetSpatialObject() == this)
        m_owner->SetSpatialObject(nullptr);
}

SpatialKey& SpatialObjectEntity::BuildKey(SpatialKey& out)
{
    const matVector3 c = m_owner ? m_owner->GetPosition() : matVector3(0.0f, 0.0f, 0.0f);
    float r = 0.0f;
    const phySkeleton* skeleton = m_owner ? m_owner->GetSkeleton() : nullptr;
    if (skeleton) {
        const int index = skeleton->GetPrimaryBoneIndex();
        // Without a valid primary bone r stays 0 and the key shrinks to a point.
        if (index >= 0 && index < skeleton->GetNumBones()) {
            const phyBone& bone = skeleton->GetBone(index);
            const float scale = bone.GetSharedDataHandle().IsValid() ? bone.GetSharedDataHandle()->m_defaultScale.x
                                                                     : 1.0f;
            r = bone.m_radius * scale;
        }
    }
    out.centre = c;
    out.min.Set(c.x - r, c.y - r, c.z - r);
    out.max.Set(c.x + r, c.y + r, c.z + r);
    // The half edge, not the half diagonal that SpatialKey's two-corner constructor would give.
    out.radius = r;
    return out;
}

}  // namespace Morvane
