#pragma once
// The special-effect manager: the packages that have products, their frame
// time, and the news of scene bodies leaving the world or changing their
// gfxBody. Its construction registers the event kinds, so no package can be
// read before one exists. The game client's single instance.
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "ostrel2/util/utlRefCount.h"
#include "ostrel2/util/utlSingleton.h"

#include <vector>

class gfxBody;
class gfxBodyBase;

namespace Morvane {

class SfxManager final : public Singleton<SfxManager>, public WorldSceneManager::Listener {
public:
    SfxManager();
    // Deletes every listed package's products first, then lets go of them:
    // a package a script still holds outlives the manager with nothing
    // left that reaches it.
    ~SfxManager();
    SfxManager(const SfxManager&) = delete;
    SfxManager& operator=(const SfxManager&) = delete;

    // The event kinds, in the order of the kinds' table.
    static void RegisterEventCreators();

    void Update(int32_t delta_ms);
    // A package listed already stays listed once.
    void Register(SfxPackage* package);

    void OnBodyRemoved(SceneBody* body) override;
    void OnBodyReplaced(SceneBody* body, gfxBody* oldBody, gfxBody* newBody) override
    {
        OnGfxBodyReplaced(body, oldBody, newBody);
    }
    // Every listed package is told of the body, then of the bodies attached
    // to it, depth first.
    void OnGfxBodyRemoved(gfxBodyBase* body);
    void OnGfxBodyReplaced(SceneBody* body, gfxBody* oldBody, gfxBody* newBody);

    const std::vector<utlRefHandle<SfxPackage>>& GetPackages() const { return m_packages; }

private:
    std::vector<utlRefHandle<SfxPackage>> m_packages;
};

}  // namespace Morvane
