#pragma once
// The client's owner of live particle systems, addressed by small positive
// ids (0 names none).
#include <cstdint>

class assId;
class gfxBody;

namespace Morvane {

class SceneBody;

class ParticleSystemManager {
public:
    ParticleSystemManager();
    virtual ~ParticleSystemManager();
    ParticleSystemManager(const ParticleSystemManager&) = delete;
    ParticleSystemManager& operator=(const ParticleSystemManager&) = delete;

    // Null while no manager exists.
    static ParticleSystemManager* GetInstance() { return s_instance; }

    // A system of the asset at a connection point of the body: its id, or 0
    // (logged) when it could not be made.
    virtual int AddParticleToCP(const assId& asset, SceneBody* owner, gfxBody* body, int cpId, bool attached);
    // The same on the body itself.
    virtual int AddParticleToBody(const assId& asset, SceneBody* owner, gfxBody* body, bool attached);
    // Switches the system off; it stays attached and registered.
    virtual void DisableParticleSystem(int id);
    // An id that is not registered does nothing.
    virtual void DestroyParticleSystem(int id);

private:
    static ParticleSystemManager* s_instance;
};

} // namespace Morvane
