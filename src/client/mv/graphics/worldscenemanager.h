#pragma once
// The game's scene: every scene body of the world, and the frame counter
// against which bodies record when they were last found visible.
#include <cstdint>

namespace Morvane {

class SceneBody;

class WorldSceneManager {
public:
    WorldSceneManager();
    virtual ~WorldSceneManager();
    WorldSceneManager(const WorldSceneManager&) = delete;
    WorldSceneManager& operator=(const WorldSceneManager&) = delete;

    // The body joins the world (its lights go to their light manager).
    void AddBody(SceneBody* pBody);
    // Whether the world had the body; it leaves the world either way.
    bool RemoveBody(SceneBody* pBody);

    // Advanced once per submission; a body was visible in the latest frame
    // when its visibility stamp equals it.
    int GetFrameCounter() const { return m_frameCounter; }

protected:
    bool m_bEnumeratingBodies = false;
    int m_frameCounter = 1;
};

} // namespace Morvane
