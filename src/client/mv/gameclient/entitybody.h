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

    uint64_t GetEntityId() const { return m_entityId; }
    // The engine body (may be null).
    gfxBody* GetGfxBody() const { return m_body; }

    EntityBody(const EntityBody&) = delete;
    EntityBody& operator=(const EntityBody&) = delete;

private:
    uint64_t m_entityId;
    gfxBody* m_body;
};

}  // namespace Morvane
