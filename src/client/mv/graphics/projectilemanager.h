#pragma once
// The client's visual projectiles: a mesh body of its own that flies in a
// given time from a start point to a target point (which may follow a body),
// on an optional vertical arc and turned along its path, with an optional
// particle trail, a launch animation followed by a looping flight
// animation, and a zombie phase after arrival in which the body is hidden
// while its trail dies out. Observers are told of the phases; marker
// listeners (special-effect packages) hear marker 14 on arrival. The game
// client makes it over the world scene, as a listener of that scene, steps
// it once a frame after the special effects and deletes it at shutdown.
// Main thread only.
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/vfxpoint.h"
#include "lumarc/assets/assId.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Morvane {

class SceneBody;

class ProjectileManager : public WorldSceneManager::Listener {
public:
    // The marker listeners hear on arrival ("ProjectileArrived").
    static constexpr uint32_t kArrivedMarker = 14;

    struct Projectile;
    class ProjectileObserver {
    public:
        virtual ~ProjectileObserver() = default;
        virtual void OnLaunchStarted(const Projectile&) {}
        virtual void OnLaunchFinished(const Projectile&) {}
        virtual void OnFlightStarted(const Projectile&) {}
        virtual void OnFlightFinished(const Projectile&) {}
        virtual void OnArrived(const Projectile&) {}
        virtual void OnDestroyed(const Projectile&) {}
    };

    struct Projectile {
        uint32_t id = 0;
        bool arrived = false;
        // Its own, held to the projectile's end; `gone` once that body has
        // left the world (the projectile then ends at the next update).
        utlRefHandle<SceneBody> sceneBody;
        bool gone = false;
        uint32_t flightTimeLeft = 0;  // ms; 0 once arrived
        uint32_t totalTimeLeft = 0;   // ms, flight and zombie phase
        float arc = 0.0f;
        assId launchAnimation;  // empty once removed
        assId flightAnimation;  // empty once started
        uint32_t launchTimeLeft = 0;
        VfxPoint target;
        int particleId = 0;  // the trail, 0 for none
        bool paused = false;
        std::vector<utlRefHandle<AnimationMarkerListener>> markerListeners;
        std::vector<ProjectileObserver*> observers;  // not owned
    };

    explicit ProjectileManager(WorldSceneManager* scene);
    // Removes every projectile, each observer told.
    virtual ~ProjectileManager();
    ProjectileManager(const ProjectileManager&) = delete;
    ProjectileManager& operator=(const ProjectileManager&) = delete;

    static ProjectileManager* GetInstance() { return s_instance; }

    // From the first point to the last in `lifetime` ms: the id, or 0
    // (reported) for a negative time, a body asset that does not bind or no
    // points. A refused creation uses no id. The manager sets no bound on
    // how many fly; the projectile event, which makes them from package
    // content, does.
    uint32_t CreateProjectile(int32_t zombieLifetime, const assId& body, const assId& particle, const assId& launch,
                              const assId& flight, int32_t lifetime, float arc,
                              const std::vector<VfxPoint::Ptr>& points);
    // Once a frame, with the frame's milliseconds.
    void Update(uint32_t elapsed);
    const Projectile* FindProjectile(uint32_t id) const;
    size_t GetNumProjectiles() const { return m_projectiles.size(); }
    std::vector<uint32_t> GetIds() const
    {
        std::vector<uint32_t> ids;
        for (const auto& entry : m_projectiles)
            ids.push_back(entry.first);
        return ids;
    }

    // Unknown ids are ignored; nothing checks for duplicates.
    void AddObserver(ProjectileObserver* observer, uint32_t id);
    // Its first place with every projectile.
    void RemoveObserver(ProjectileObserver* observer);
    void AddMarkerListener(AnimationMarkerListener* listener, uint32_t id);

    void OnBodyRemoved(SceneBody* body) override;
    void OnBodyReplaced(SceneBody* body, gfxBody* oldBody, gfxBody* newBody) override;

private:
    void RemoveProjectile(uint32_t id);
    // Each observer still listed with the projectile, in order; the
    // projectile may go while they are told.
    template <class Notice>
    void Tell(uint32_t id, Notice notice);

    WorldSceneManager* m_scene;
    std::map<uint32_t, Projectile> m_projectiles;

    static uint32_t s_lastId;
    static ProjectileManager* s_instance;
};

} // namespace Morvane
