#pragma once
// The spatial object of an entity body: a cube around the entity's position
// with the half edge of its primary bone's bounding radius.
#include "shared/mv/spatial/spatialobject.h"

namespace Morvane {

class EntityBodyBase;

class SpatialObjectEntity : public iSpatialObject {
public:
    // Takes the owner's spatial-object slot; flag0 sets flag bit 0.
    SpatialObjectEntity(EntityBodyBase* owner, bool flag0);
    // Gives the slot back before leaving the partition.
    ~SpatialObjectEntity() override;

    SpatialObjectType GetTypeTag() const override { return SOENTITY; }
    SpatialKey& BuildKey(SpatialKey& out) override;
    virtual EntityBodyBase* GetEntity() const { return m_owner; }

private:
    EntityBodyBase* m_owner;
};

}  // namespace Morvane
