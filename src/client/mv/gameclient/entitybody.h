#pragma once
// The client's body of a game entity: what the player sees of it. So far
// only its binding to the engine body is here (the body the skeleton
// display shows); the entity state, animation, attachments and the rest of
// its script surface come with the entities.
#include "shared/mv/game/entitybodybase.h"

#include <cstdint>

class gfxBody;

namespace Morvane {

class EntityBody : public EntityBodyBase {
public:
    // Takes the engine body (usually still loading), which goes with this
    // body. The value belongs to the entity state, not here yet.
    EntityBody(uint64_t entityId, gfxBody* body, int32_t value);
    ~EntityBody() override;

    // Placement goes to the engine body's root transform.
    bool HasCollisionVolume() const override;
    void SetPosition(const matVector3& position) override;
    void SetOrientation(const matQuaternion& orientation) override;
    void SetScale(float scale) override;
    // The collision skeleton is the engine body's: its root is moved, and the
    // collision world puts it back when its sweep is done.
    void PlaceCollisionAt(const matVector3& position) override { SetPosition(position); }
    int32_t ComputeAttachTransform(const phyCPDefinitionImpl* plug, phySkeleton* parentSkeleton,
                                   const phyCPDefinitionImpl* socket) override;

    // The engine body (may be null).
    gfxBody* GetGfxBody() const { return m_body; }

    EntityBody(const EntityBody&) = delete;
    EntityBody& operator=(const EntityBody&) = delete;

private:
    gfxBody* m_body;
};

}  // namespace Morvane
