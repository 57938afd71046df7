#pragma once
// The client's owner of live particle systems, addressed by small positive
// ids (0 names none). Systems hang on bodies of their callers, who destroy
// them through the manager before those bodies go.
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <memory>
#include <vector>

class assId;
class pfxFactoryRegistry;
class pfxParticleSystem;

namespace Morvane {

class SceneBody;

class ParticleSystemManager {
public:
    // Also makes the particle factories that particle assets are read with.
    ParticleSystemManager();
    // Destroys every system it still holds.
    virtual ~ParticleSystemManager();
    ParticleSystemManager(const ParticleSystemManager&) = delete;
    ParticleSystemManager& operator=(const ParticleSystemManager&) = delete;

    // Null while no manager exists.
    static ParticleSystemManager* GetInstance() { return s_instance; }

    // A system of the asset at a connection point of the body: its id, or 0
    // (reported) when it could not be made or the body lacks the point.
    virtual int AddParticleToCP(const assId& asset, SceneBody* owner, gfxBody* body, int cpId, bool visibleOnly);
    // The same at the body's origin.
    virtual int AddParticleToBody(const assId& asset, SceneBody* owner, gfxBody* body, bool visibleOnly);
    // Switches the system's emission off; it stays attached and registered.
    // An unknown id does nothing.
    virtual void DisableParticleSystem(int id);
    // Detaches and deletes the system; an unknown id does nothing.
    virtual void DestroyParticleSystem(int id);

private:
    struct ParticleEntry {
        int id = 0;
        // Deleted here once detached; a body that goes, or lets its children
        // go, deletes it itself.
        pfxParticleSystem* system = nullptr;
        utlRefHandle<SceneBody> sceneBody;
        gfxBodySafePtr body;  // null once the body is gone
        bool visibleOnly = false;
    };

    using Entries = std::vector<std::unique_ptr<ParticleEntry>>;

    int Add(const assId& asset, SceneBody* owner, gfxBody* body, int socket, bool visibleOnly, const char* function);
    Entries::iterator Find(int id);
    // The entry's system while its body still holds it, else null.
    static pfxParticleSystem* HeldSystem(const ParticleEntry& entry);
    void Destroy(Entries::iterator it);

    std::unique_ptr<pfxFactoryRegistry> m_registry;
    Entries m_entries;
    int m_nextId = 1;

    static ParticleSystemManager* s_instance;
};

} // namespace Morvane
