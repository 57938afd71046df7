#pragma once
// Drives every animation blender of the client once a frame. Owners
// register a blender right after making it and unregister it before
// deleting it; a blender unregistered during a pass is not updated after.
#include <list>
#include <vector>

namespace Morvane {

class AnimationBlender;

class AnimationManager {
public:
    AnimationManager();
    virtual ~AnimationManager();
    AnimationManager(const AnimationManager&) = delete;
    AnimationManager& operator=(const AnimationManager&) = delete;

    // Null before construction and after destruction.
    static AnimationManager* GetInstance() { return s_instance; }

    // No test for duplicates: a blender registered twice updates twice.
    void Register(AnimationBlender* blender);
    // Every occurrence.
    void Unregister(AnimationBlender* blender);
    // UpdateFrame on every blender in registration order; wallTime is what
    // the caller has just written into the blenders' shared time.
    void Update(float wallTime);

    const std::list<AnimationBlender*>& GetBlenders() const { return m_blenders; }

private:
    static AnimationManager* s_instance;
    std::list<AnimationBlender*> m_blenders;
    // While a pass runs: the blenders unregistered since it began, which it
    // then skips (they may be deleted already).
    std::vector<AnimationBlender*> m_removedInPass;
    int m_passDepth = 0;
};

} // namespace Morvane
