#pragma once
// The animation controller of one scene body: animations named by asset id
// on clocks it owns, a binder of its own on the body, pausing, per-body
// throttling of posing, animation-marker assets and marker listeners.
#include "client/mv/graphics/animationmarkersmaster.h"
#include "lumarc/animation/anmPriorityBlendController.h"
#include "lumarc/assets/assId.h"
#include "ostrel2/memory/utlBlockAllocator.h"
#include "ostrel2/util/utlRefCount.h"

#include <unordered_map>
#include <vector>

class gfxAnimBinder;
class gfxBody;
class matVector3;

namespace Morvane {

class AnimationBlender;
class AnimationMarkersBinding;
class SceneBody;

// Told of markers and of the blender's end; after OnBlenderDestroyed the
// listener must not use the blender.
class AnimationMarkerListener : public utlRefCount {
public:
    virtual void OnMarker(uint32_t markerType) = 0;
    virtual void OnBlenderDestroyed() = 0;
};

// A pointer to a blender that reads null once the blender is gone. Its
// count is never used to delete it.
class AnimationBlenderSmartPtr : public AnimationMarkerListener {
public:
    explicit AnimationBlenderSmartPtr(AnimationBlender* blender = nullptr);
    AnimationBlenderSmartPtr(const AnimationBlenderSmartPtr& other);
    AnimationBlenderSmartPtr& operator=(const AnimationBlenderSmartPtr&) = delete;
    ~AnimationBlenderSmartPtr() override;

    void OnFirstReference() override {}
    void OnLastRelease() override {}
    void OnMarker(uint32_t) override {}
    void OnBlenderDestroyed() override;

    AnimationBlender* Get() const { return m_blender; }

private:
    void Detach();
    AnimationBlender* m_blender;
};

class AnimationBlender : public anmPriorityBlendController, public utlBlockAllocator<AnimationBlender, 128, 16> {
public:
    using MarkerList = AnimationMarkersMaster::MarkerList;

    AnimationBlender();
    // Owners end a blender with DestroyLater, which a marker listener may
    // reach inside the blender's own update.
    ~AnimationBlender() override;

    // Leaves the animation manager and tells the listeners at once. Inside
    // the blender's own update it lets go of its body, its owner and its
    // animations and is deleted when that update returns; otherwise at once.
    void DestroyLater();

    // The animation wall time in seconds, shared by every blender.
    static float GetSharedTime() { return s_sharedTime; }
    static void SetSharedTime(float seconds) { s_sharedTime = seconds; }

    virtual void BindToBody(SceneBody* owner, gfxBody* body, float time);
    // Called once a frame by the animation manager.
    virtual void UpdateFrame();
    // The body's mesh changed: every animation is bound again.
    void SetBody(gfxBody* body);
    gfxBody* GetBody() const { return m_body; }
    SceneBody* GetOwner() const { return m_owner; }

    bool PlayAnimation(const assId& id, float fadeTime, float weight, float startTime, bool looping,
                       const assId& markers);
    // None when the asset cannot be bound.
    anmAnimClock* CreateAnimation(const assId& id);
    // A fade-out; the clock stays for a later PlayAnimation.
    void RemoveAnimation(const assId& id, float fadeTime);
    using anmPriorityBlendController::RemoveAnimation;
    float GetAnimationLength(const assId& id);
    bool IsAnimationLoaded(const assId& id);
    float GetAnimationTime(const assId& id);
    bool SetAnimationTime(const assId& id, float animationTime);
    bool SetAnimationSpeed(const assId& id, float speed);
    // The records of the markers asset bound to the animation; null while
    // the animation or the asset is still loading.
    const MarkerList* GetMarkers(const assId& id);
    anmAnimClock* FindClock(const assId& id) const;

    void Pause();
    void Resume();
    bool IsPaused() const { return m_paused; }
    void FreezeAtTime(float animationTime);
    void SetDirty() { m_dirty = true; }
    bool IsDirty() const { return m_dirty; }
    void SetForceUpdate(bool on);
    int GetForceUpdateCount() const { return m_forceUpdateCount; }
    float GetLastApplyTime() const { return m_lastApplyTime; }

    void SetTrackedBoneName(const char* name);
    void GetTrackedBoneTranslation(const assId& id, float wallTime, matVector3& out);

    // Takes the binding (deleted when the id has no clock).
    void SetMarkersBinding(const assId& id, AnimationMarkersBinding* binding);
    void AddMarkerListener(AnimationMarkerListener* listener);
    void RemoveMarkerListener(AnimationMarkerListener* listener);
    void FireMarker(uint32_t markerType);

private:
    void DestroyBinding(AnimationMarkersBinding* binding);
    // The base's update; false when the blender was ended during it (and
    // deleted, unless an outer update of it is still running).
    bool UpdateBase(float wallTime, bool apply);

    static float s_sharedTime;

    SceneBody* m_owner = nullptr;
    gfxBody* m_body = nullptr;
    int m_forceUpdateCount = 0;
    gfxAnimBinder* m_bodyBinder = nullptr;
    std::unordered_map<assId, anmAnimClock*, ::assIdHash> m_animations;
    bool m_paused = false;
    bool m_dirty = false;
    utlStringId m_trackedBoneName;
    std::vector<AnimationMarkersBinding*> m_markerBindings;
    float m_lastApplyTime = 0.0f;
    std::vector<AnimationMarkerListener*> m_listeners;
    int m_updateDepth = 0;
    bool m_destroyPending = false;
};

} // namespace Morvane
