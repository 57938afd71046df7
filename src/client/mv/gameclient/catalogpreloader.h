#pragma once
// Catalog preloading for the game client, and the preloader's handler of
// animation assets: each preloaded animation stays bound to a typed handle,
// so that the animation itself (not only its data) is loaded and held.
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assPreloader.h"

#include <map>
#include <mutex>

class anmAnimMaster;

namespace Morvane {

class AnimationPreloader : public assPreloader::PreloadFunc {
public:
    using Handle = assHandle<anmAnimMaster>;

    // The process's one instance.
    static AnimationPreloader& Instance();

    ~AnimationPreloader() override;
    // Binds the animation once and queues its load for the main thread's
    // update, which finishes it; always 1 (taken).
    int Preload(const assId& id) override;
    void Release(const assId& id) override;
    // Releases every handle; the client's shutdown calls it while the asset
    // manager still runs, so that nothing is left for the exit.
    void ReleaseAll();

    // Whether the id has a record, and its handle (null when binding failed).
    bool Has(const assId& id);
    Handle* Find(const assId& id);

private:
    void ReleaseLocked(std::map<assId, Handle*>::iterator it);

    std::map<assId, Handle*> m_handles;
    std::mutex m_mutex;
};

// The texture types the preloader leaves alone.
void ExcludePreloadTypes();
// Makes the instance the preloader's handler of animation assets.
void RegisterAnimationPreloader();

// True when the catalog was handed to the preloader / taken back from it.
bool PreloadCatalog(const assId& catalog);
bool ReleaseCatalog(const assId& catalog);

}  // namespace Morvane
