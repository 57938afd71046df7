#pragma once
// The owner of the client's procedural visual effects. Of its sub-managers
// only the motion-blur sources are here: the bodies registered for an
// afterimage trail with their settings. One instance, the game client's.
#include "ostrel2/math/matTransform.h"

#include <map>

class gfxBody;
class gfxBodyBase;

namespace Morvane {

class WorldSceneManager;

// A body registered for afterimages and how it spawns them.
struct MotionBlurSource {
    matTransform pose;             // at registration, then at the last spawn
    bool unlimited = false;        // the duration was 0 or less
    float remainingTime = 0.0f;    // seconds of spawning left
    float interval = 0.0f;         // seconds between spawns
    float afterimageLife = 0.0f;   // seconds
    float scale = 1.0f;            // on the body's uniform scale at the end pose
    float lastSpawn = 0.0f;        // frame time; 0 means never
};

class MotionBlurManager {
public:
    explicit MotionBlurManager(WorldSceneManager* world) : m_world(world) {}
    // Registering a registered body restarts it.
    void AddBody(gfxBody* body, float duration, float interval, float afterimageLife, float scale);
    void RemoveBody(gfxBodyBase* body);
    const MotionBlurSource* FindSource(const gfxBodyBase* body) const;
    void Clear() { m_sources.clear(); }
    WorldSceneManager* GetWorld() const { return m_world; }

private:
    WorldSceneManager* m_world;
    std::map<const gfxBodyBase*, MotionBlurSource> m_sources;
};

class VfxManager {
public:
    // Publishes itself; one at a time.
    explicit VfxManager(WorldSceneManager* world);
    ~VfxManager();
    VfxManager(const VfxManager&) = delete;
    VfxManager& operator=(const VfxManager&) = delete;

    // Null while no manager exists.
    static VfxManager* Get() { return s_instance; }

    void MotionBlur(gfxBody* body, float duration, float interval, float afterimageLife, float scale);
    void StopMotionBlur(gfxBody* body);
    // Forgets the body and, recursively, the bodies attached to it.
    void RemoveBodyReferences(gfxBodyBase* body);
    MotionBlurManager& GetMotionBlurManager() { return m_motionBlur; }
    WorldSceneManager* GetWorld() const { return m_world; }

private:
    static VfxManager* s_instance;
    WorldSceneManager* m_world;
    MotionBlurManager m_motionBlur;
};

}  // namespace Morvane
