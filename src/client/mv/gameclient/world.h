#pragma once
// The game entities in the world: the bodies the scripts placed there, the
// ones still waiting for their geometry, their registration with the
// walkable-surface manager, the level's terrain and the spatial questions
// (bodies near a point, pick location). One instance, created at start-up
// and deleted at shutdown; the scripts reach it through "gameclient_world".
// Main thread only.
#include "lumarc/graphics/gfxBodyPredicate.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace Morvane {

class CollisionManager;
class EntityBody;
class MovementCollision;
class TerrainManagerClient;
class TribbleManager;
class WalkableSurfaceManager;
class WorldSceneManager;

// Pointers in the order of their addition, each at most once: adding,
// finding and removing one cost the same however many there are, so a
// level's bodies leave one by one in linear time.
class OrderedBodyList {
public:
    using List = std::list<EntityBody*>;
    // False when the body is listed already.
    bool PushBack(EntityBody* body);
    // False when the body is not listed.
    bool Remove(EntityBody* body);
    bool Contains(const EntityBody* body) const { return m_where.count(body) != 0; }
    EntityBody* Front() const { return m_items.front(); }
    void PopFront() { Remove(m_items.front()); }
    bool Empty() const { return m_items.empty(); }
    size_t Size() const { return m_items.size(); }
    void Clear();
    const List& Items() const { return m_items; }
    // Entries examined by Remove's searches (one a search): tests check it
    // stays the same however long the list is.
    uint64_t GetSearchSteps() const { return m_searchSteps; }

private:
    List m_items;
    std::unordered_map<const EntityBody*, List::iterator> m_where;
    uint64_t m_searchSteps = 0;
};

class World {
public:
    // AddToWorld's flag word.
    enum AddFlags : uint32_t { kNoCollision = 1, kNoWalkableSurfaces = 2 };
    // The piece cache of the level's terrain.
    static constexpr uint32_t kTerrainCacheBytes = 8388608;

    // Sets the process-wide pointer and, inside a running interpreter,
    // creates the module "gameclient_world".
    World();
    // Reports the bodies still in the world; the bodies belong to the entity
    // manager and are left as they are.
    ~World();

    static World* Get() { return s_instance; }

    // 1, or 0 when the walkable-surface manager refuses the body (which
    // stays flagged and listed). A body still loading waits in the loading
    // list and enters on a later UpdateLoadingBodies.
    int AddToWorld(EntityBody* body, uint32_t flags);
    // 1, or 0 when the body was not in the world.
    int RemoveFromWorld(EntityBody* body);
    // Moves the finished bodies at the front of the loading list into the
    // world; the first one still loading holds back those behind it.
    void UpdateLoadingBodies();
    // Appends the world's bodies within radius of point whose flag word
    // shares a bit with mask (0: any).
    void GetBodiesInRadius(const matVector3& point, float radius, uint32_t mask, std::vector<EntityBody*>& out) const;
    // Appends the world's bodies whose flag word shares a bit with mask (0:
    // any) that lie in the cone from origin along direction (range and half
    // angle) or within closeRadius of the origin whatever their direction.
    void GetBodiesInCone(const matVector3& origin, const matVector3& direction, float range, float halfAngle,
                         float closeRadius, uint32_t mask, std::vector<EntityBody*>& out) const;
    // The world's own pick filter: a scene body is picked when it is the
    // render body of one of the world's entity bodies and that body is
    // pickable.
    class PickFilter : public gfxBodyPredicate {
    public:
        explicit PickFilter(const World& world) : m_world(world) {}
        bool Accept(gfxBodyBase* body) override;

    private:
        const World& m_world;
    };

    // Where the ray from start along direction first meets the ground or a
    // scene body the filter accepts (the world's own filter without one),
    // within maxDistance; else start + direction * maxDistance.
    matVector3 GetPickLocation(const matVector3& start, const matVector3& direction, float maxDistance,
                               gfxBodyPredicate* filter = nullptr);
    // Offer the body to, or take it from, the collision manager; nothing for a
    // body out of the world or kept out of collision.
    void AddCollisionBody(EntityBody* body);
    void RemoveCollisionBody(EntityBody* body);
    bool HasCollisionBody(const EntityBody* body) const;
    // Has the game client drop its terrain display, deletes the foliage,
    // then frees the level's terrain data.
    void ClearLevel();
    // The level's foliage over the terrain manager, given to the scene
    // manager; nothing when it exists or the terrain holds no data.
    void CreateFoliage();
    TribbleManager* GetFoliageManager() const { return m_foliage; }
    // One static body with the new id from the plain geometry of the bodies
    // the entity manager holds for ids (in their order; the first gives the
    // placement, the pick byte and the mesh id), added to the world,
    // which keeps it until it goes. The bodies' plain pieces then leave them.
    // Null, with the reason in error, when an id has no engine body or a body
    // cannot be absorbed: nothing is made then and no body loses a piece.
    EntityBody* CombineObjects(uint64_t newId, const std::vector<uint64_t>& ids, std::string& error);
    const std::vector<EntityBody*>& GetCombinedBodies() const { return m_combined; }
    // The scene's current dimension; nothing without a scene or its container.
    void SetDimension(int dimension);
    // Drops every entry of a body that is being destroyed, its walkable
    // surfaces included.
    void Forget(EntityBody* body);

    const std::list<EntityBody*>& GetBodies() const { return m_bodies.Items(); }
    // Whether the body is one of the world's (compared, never reached through).
    bool HasBody(const EntityBody* body) const { return m_bodies.Contains(body); }
    const std::list<EntityBody*>& GetLoadingBodies() const { return m_loading.Items(); }
    TerrainManagerClient& GetTerrainManager() { return *m_terrain; }
    WalkableSurfaceManager& GetWalkableSurfaceManager() { return *m_walkableSurfaces; }
    CollisionManager& GetCollisionManager() { return *m_collision; }
    // The scene the render bodies of the world's bodies join; the game
    // client sets it while its scene exists (none: bodies stay out of any).
    // The render bodies leave the scene replaced: they are their entity
    // bodies', not to be destroyed with the scene's own.
    void SetSceneManager(WorldSceneManager* scene);
    WorldSceneManager* GetSceneManager() const { return m_scene; }

    // The process-wide terrain view distances (defaults 350 and 300): a
    // negative value restores the defaults, the fade start never exceeds the
    // far distance.
    static void SetTerrainVisSettings(float farDistance, float fadeStartDistance);

    World(const World&) = delete;
    World& operator=(const World&) = delete;

private:
    void DeleteFoliage();

    static World* s_instance;

    OrderedBodyList m_loading;
    // In the order of addition.
    OrderedBodyList m_bodies;
    // Made by CombineObjects, owned; deleted with the world.
    std::vector<EntityBody*> m_combined;
    CollisionManager* m_collision;
    WalkableSurfaceManager* m_walkableSurfaces;
    TerrainManagerClient* m_terrain;
    WorldSceneManager* m_scene = nullptr;
    // Its loader thread reads the terrain: deleted before the terrain is freed.
    TribbleManager* m_foliage = nullptr;
    // Movement's collision answers over these walkable surfaces, installed
    // while this world exists.
    MovementCollision* m_movementCollision;
};

// The module "gameclient_world" in sys.modules; false with the script error set.
bool CreateWorldModule();

}  // namespace Morvane
