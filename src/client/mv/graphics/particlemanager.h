#pragma once
// The client's one owner of live particle systems, addressed by small
// positive ids (0 names none). A system hangs either on a body of its caller
// (at the origin or at a connection point; the caller destroys it through
// the manager before that body goes) or on a host body of the manager's own,
// carried by a scene body in a world (placed freely, or on the ground under
// a surface body). The game client makes the manager before any particle
// asset is read (it makes the factories particle readers need), advances
// every system once a frame and deletes the manager at shutdown. Main
// thread only.
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <memory>
#include <vector>

class assId;
class gfxView;
class pfxFactoryRegistry;
class pfxParticleSystem;

namespace Morvane {

class CollisionManager;
class SceneBody;
class WorldSceneManager;

class ParticleSystemManager {
public:
    // Makes and fills the particle factories first.
    ParticleSystemManager();
    // Destroys every system (and host) it still holds, then the factories.
    virtual ~ParticleSystemManager();
    ParticleSystemManager(const ParticleSystemManager&) = delete;
    ParticleSystemManager& operator=(const ParticleSystemManager&) = delete;

    // Null while no manager exists.
    static ParticleSystemManager* GetInstance() { return s_instance; }

    // The ground trace of AddParticleToSurface asks it too; may be null.
    void SetCollisionManager(CollisionManager* collision) { m_collision = collision; }
    CollisionManager* GetCollisionManager() const { return m_collision; }
    // Kept for the game's main view; the systems need nothing of it.
    void SetMainSceneView(gfxView* view) { m_mainView = view; }
    gfxView* GetMainSceneView() const { return m_mainView; }

    // Every add takes an id, a failing one too, so ids are never given twice;
    // each answers the id, or 0 (reported) when nothing could be made.
    //
    // A system of the asset at a connection point of the body. visibleOnly:
    // advanced only in frames in which the scene body was drawn.
    virtual int AddParticleToCP(const assId& asset, SceneBody* owner, gfxBody* body, int cpId, bool visibleOnly);
    // The same at the body's origin.
    virtual int AddParticleToBody(const assId& asset, SceneBody* owner, gfxBody* body, bool visibleOnly);
    // A system on a host body of its own, placed in the world.
    virtual int AddParticleStatic(const assId& asset, WorldSceneManager* world, const matVector3& position,
                                  const matQuaternion& orientation);
    // A system on a host body at the surface body's position, turned onto the
    // ground normal found within 100 units below it (upright over nothing).
    virtual int AddParticleToSurface(const assId& asset, SceneBody* surfaceBody);

    bool HasParticleSystem(int id) const;
    // Emission off; the system stays until its last particle has died.
    // An unknown id does nothing.
    virtual void DisableParticleSystem(int id);
    void StopParticleSystem(int id) { DisableParticleSystem(id); }
    // Detaches and deletes the system (with its host); an unknown id does
    // nothing.
    virtual void DestroyParticleSystem(int id);
    // Moves an attached system onto another body at the same connection
    // points; hosted systems and unknown ids are left alone.
    void RebindParticleSystem(int id, const gfxBodySafePtr& body);
    void ReattachParticleSystem(int id, gfxBody* body) { RebindParticleSystem(id, gfxBodySafePtr(body)); }
    // Whether systems emit: given to every system at once and to every new
    // one. On at construction.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }

    // Once a frame, in creation order: moved hosts re-placed, systems
    // advanced (visible-only ones only in frames their scene body was
    // drawn in), those that have ended removed.
    void Update(float seconds);

    size_t GetNumEntries() const { return m_entries.size() - m_gone; }
    // Entries moved while the list was closed over its gaps: the work of
    // removals, for tests that check it stays linear.
    uint64_t GetEntriesMoved() const { return m_entriesMoved; }
    // The system of the id while it is held, else null.
    pfxParticleSystem* GetParticleSystem(int id) const;
    // The scene body carrying a hosted system, else null.
    SceneBody* GetHostSceneBody(int id) const;

private:
    struct ParticleEntry {
        int id = 0;
        // Attached: deleted here once detached (a body that goes, or lets
        // its children go, deletes it itself). Hosted: the host's child.
        pfxParticleSystem* system = nullptr;
        // The caller's scene body (attached) or the host's (hosted).
        utlRefHandle<SceneBody> sceneBody;
        utlRefHandle<SceneBody> surfaceBody;
        gfxBodySafePtr body;  // null once the body is gone
        bool visibleOnly = false;
        bool attached = true;
        // Destroyed: a gap in the list until the list is closed.
        bool gone = false;
        int32_t transformStamp = 0;
    };

    using Entries = std::vector<std::unique_ptr<ParticleEntry>>;

    int TakeId();
    // The bound, enabled system, or null (reported).
    std::unique_ptr<pfxParticleSystem> MakeSystem(const assId& asset, const char* function);
    int Attach(const assId& asset, SceneBody* owner, gfxBody* body, int socket, bool visibleOnly, const char* function);
    int Host(int id, std::unique_ptr<pfxParticleSystem> system, WorldSceneManager* world, const matVector3& position,
             const matQuaternion& orientation, SceneBody* surfaceBody);
    size_t Find(int id) const;
    // The entry's system while its body still holds it, else null.
    static pfxParticleSystem* HeldSystem(const ParticleEntry& entry);
    // The entry leaves at once; its place stays as a gap (ids stay sorted)
    // until the list is closed, after the walk or once gaps are half of it.
    void Destroy(size_t index);
    // Drops the gaps, keeping the order; never during a walk.
    void CloseGaps();

    std::unique_ptr<pfxFactoryRegistry> m_registry;
    Entries m_entries;  // in creation order, so in id order until ids wrap
    int m_nextId = 1;
    bool m_idsWrapped = false;
    bool m_enabled = true;
    CollisionManager* m_collision = nullptr;
    gfxView* m_mainView = nullptr;
    size_t m_gone = 0;  // gaps in m_entries
    uint64_t m_entriesMoved = 0;
    bool m_walking = false;

    static ParticleSystemManager* s_instance;
};

} // namespace Morvane
