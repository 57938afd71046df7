#pragma once
// Afterimage trails: while a body is registered, a copy of it is spawned at
// an interval as a scene body of its own, gliding from the pose of the
// previous spawn to the pose at its own and fading additively ("Additive"
// from 1 down to 0) over its lifetime: the copy's pieces whose effect reads
// "Additive" are drawn in the additive phase. The VFX manager owns it and
// steps the sources, then the afterimages, once a frame. Main thread only.
#include "client/mv/graphics/scenebody.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstddef>
#include <map>
#include <vector>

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
    gfxBody* body = nullptr;       // not owned; forgotten when it leaves the world
};

struct MotionBlurAfterimage {
    utlRefHandle<SceneBody> sceneBody;  // the copy's
    matTransform startPose;
    matTransform endPose;
    float startTime = 0.0f;
    float endTime = 0.0f;
    const gfxBodyBase* source = nullptr;  // only counted against, never read
};

class MotionBlurManager {
public:
    // Live afterimages of one source, at most; the oldest goes first.
    static constexpr size_t kMaxAfterimagesPerSource = 64;

    explicit MotionBlurManager(WorldSceneManager* world) : m_world(world) {}
    ~MotionBlurManager() { Clear(); }
    MotionBlurManager(const MotionBlurManager&) = delete;
    MotionBlurManager& operator=(const MotionBlurManager&) = delete;

    // Registering a registered body restarts it: the next update spawns.
    void AddBody(gfxBody* body, float duration, float interval, float afterimageLife, float scale);
    // The afterimages spawned already finish their fade.
    void RemoveBody(gfxBodyBase* body);
    const MotionBlurSource* FindSource(const gfxBodyBase* body) const;

    void UpdateSources(float time, float elapsed);
    void UpdateAfterimages(float time);
    void Update(float time, float elapsed)
    {
        UpdateSources(time, elapsed);
        UpdateAfterimages(time);
    }
    // Every afterimage's body ended, the sources forgotten.
    void Clear();

    WorldSceneManager* GetWorld() const { return m_world; }
    const std::vector<MotionBlurAfterimage>& GetAfterimages() const { return m_afterimages; }
    size_t GetNumSources() const { return m_sources.size(); }

private:
    bool UpdateSource(MotionBlurSource& source, float time, float elapsed);
    void Spawn(MotionBlurSource& source, float time);
    bool UpdateAfterimage(MotionBlurAfterimage& image, float time);

    WorldSceneManager* m_world;
    std::vector<MotionBlurAfterimage> m_afterimages;  // oldest first
    std::map<const gfxBodyBase*, MotionBlurSource> m_sources;
};

}  // namespace Morvane
