#pragma once
// The part of a game entity's body that the client and the servers share.
// So far only the type itself: the entity manager keeps bodies by this base,
// and a script EntityBody converts to it. Its state and behaviour come with
// the entities.

namespace Morvane {

class EntityBodyBase {
public:
    EntityBodyBase() = default;
    virtual ~EntityBodyBase();

    EntityBodyBase(const EntityBodyBase&) = delete;
    EntityBodyBase& operator=(const EntityBodyBase&) = delete;
};

}  // namespace Morvane
