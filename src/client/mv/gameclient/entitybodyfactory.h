#pragma once
// Makes the scripts' entity bodies, whose geometry loads in the background:
// a body defers the calls made on it until its load callbacks have placed
// it again, given it its collision shape and level-of-detail handler. Also
// the process-wide table of the collision shapes scripts register for meshes
// that carry none.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class assHandleBase;

namespace Morvane {

class EntityBody;
struct CollisionSpecification;

class EntityBodyFactory {
public:
    // Publishes itself; one at a time.
    EntityBodyFactory();
    ~EntityBodyFactory();
    static EntityBodyFactory* Get();

    // A new body (the caller's) bound to the mesh, deferring until its
    // geometry and any level-of-detail mesh have loaded; null for an empty
    // mesh name or a mesh that cannot be bound.
    EntityBody* CreateBody(uint64_t entityId, const std::string& meshName, const std::string& lodMeshName,
                           float lodDistance, int32_t value);
    // 1 registered; 0 for a mesh id already registered (the first stays).
    int32_t RegisterCollisionData(const std::string& meshId, int32_t kind, float x, float y, float z);
    const CollisionSpecification* FindCollisionData(const std::string& meshId) const;
    // Gives the body's first bone the mesh's registered shape unless the
    // geometry brings its own; -1 without an engine body or a valid shape.
    int32_t InitCollisionSpecification(EntityBody& body, const std::string& meshId, bool force);

    // The asset handle of the body's level-of-detail load in flight, or null.
    static assHandleBase* FindPendingLOD(const EntityBody* body);
    // Drops the body's load callbacks unrun (its own geometry's and its
    // level-of-detail mesh's), so no completion reaches a freed body.
    static void CancelLoads(EntityBody& body);

    EntityBodyFactory(const EntityBodyFactory&) = delete;
    EntityBodyFactory& operator=(const EntityBodyFactory&) = delete;

private:
    std::unordered_map<std::string, std::unique_ptr<CollisionSpecification>> m_collisionData;
};

// Registers "CreateBody" and "RegisterCollisionData" in the module being
// defined.
void DefineEntityBodyFactoryFunctions();

}  // namespace Morvane
