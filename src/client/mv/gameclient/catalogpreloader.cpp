#include "client/mv/gameclient/catalogpreloader.h"

#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assManager.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

#include <cstdio>

namespace Morvane {

namespace {

constexpr uint32_t kAnimationType = assFourCC('A', 'N', 'I', 'M');
constexpr uint64_t kAssetLogChannel = 0x10;

void LogFailure(const char* format, const assId& id)
{
    if (!ShouldLog(LEVEL_ERROR, kAssetLogChannel))
        return;
    char message[kLogMessageChars];
    std::snprintf(message, sizeof message, format, id.ToString().c_str());
    LogMessage(message, LEVEL_ERROR, __FILE__, __LINE__, __func__);
}

assPreloader* Preloader()
{
    assManager* manager = assManager::GetInstance();
    return manager ? manager->GetPreloader() : nullptr;
}

// Binds and loads the catalog; false (without a report) when it cannot be
// bound or its load fails.
bool BindCatalog(const assId& id, assPreloader::CatalogHandle& handle, assCatalog** catalog)
{
    *catalog = nullptr;
    const int bound = handle.Bind(id, nullptr, 3);
    if (bound < 0)
        return false;
    if (bound == 0) {
        assCatalogMaster* master = handle.Lock();
        const int status = handle.Base().Status();
        *catalog = master ? master->GetCatalog() : nullptr;
        handle.Unlock();
        if (status < 0)
            return false;
    }
    return true;
}

}  // namespace

AnimationPreloader& AnimationPreloader::Instance()
{
    static AnimationPreloader instance;
    return instance;
}

AnimationPreloader::~AnimationPreloader()
{
    // Releasing needs the asset manager; at exit after it has gone the
    // handles can only be abandoned.
    if (assManager::GetInstance())
        ReleaseAll();
}

int AnimationPreloader::Preload(const assId& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_handles.count(id))
        return 1;
    auto* handle = new Handle;
    if (handle->Bind(id, nullptr, 1) != 0) {
        delete handle;
        m_handles[id] = nullptr;
        return 1;
    }
    // Called on the preloader's worker: finishing an animation touches what
    // the main thread shares (its events), so the main thread's update
    // starts and finishes the load.
    assAsyncLoadManager::Instance().Queue(&handle->Base(), nullptr);
    m_handles[id] = handle;
    return 1;
}

void AnimationPreloader::ReleaseLocked(std::map<assId, Handle*>::iterator it)
{
    if (Handle* handle = it->second) {
        // Withdrawn whether or not the load has finished: the load manager
        // keeps a finished handle until its next update.
        assAsyncLoadManager::Instance().Remove(&handle->Base());
        handle->Release();
        delete handle;
    }
    m_handles.erase(it);
}

void AnimationPreloader::Release(const assId& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handles.find(id);
    if (it != m_handles.end())
        ReleaseLocked(it);
}

void AnimationPreloader::ReleaseAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_handles.empty())
        ReleaseLocked(m_handles.begin());
}

bool AnimationPreloader::Has(const assId& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handles.count(id) != 0;
}

AnimationPreloader::Handle* AnimationPreloader::Find(const assId& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handles.find(id);
    return it == m_handles.end() ? nullptr : it->second;
}

void ExcludePreloadTypes()
{
    if (assPreloader* preloader = Preloader()) {
        for (uint32_t type : {assFourCC('R', 'T', 'T', 'X'), assFourCC('N', 'C', 'T', 'X'), assFourCC('C', 'T', 'T', 'X'),
                              assFourCC('N', 'R', 'T', 'X')})
            preloader->ExcludeType(type);
    }
}

void RegisterAnimationPreloader()
{
    if (assPreloader* preloader = Preloader())
        preloader->SetTypeHandler(kAnimationType, &AnimationPreloader::Instance());
}

namespace {

// Binds the catalog and finds the preloader both catalog calls go through;
// null when either is missing.
assPreloader* BindForPreloader(const assId& id, assPreloader::CatalogHandle& handle, assCatalog** catalog)
{
    if (!BindCatalog(id, handle, catalog))
        return nullptr;
    assPreloader* preloader = Preloader();
    MV_REQUIRE(preloader);
    return preloader;
}

} // namespace

bool PreloadCatalog(const assId& id)
{
    assPreloader::CatalogHandle handle;
    assCatalog* catalog = nullptr;
    assPreloader* preloader = BindForPreloader(id, handle, &catalog);
    if (!preloader)
        return false;
    if (preloader->AddCatalog(handle) >= 0)
        return true;
    LogFailure("Failed to add catalog '%s' to preloader.", id);
    return false;
}

bool ReleaseCatalog(const assId& id)
{
    assPreloader::CatalogHandle handle;
    assCatalog* catalog = nullptr;
    assPreloader* preloader = BindForPreloader(id, handle, &catalog);
    if (!preloader)
        return false;
    if (catalog && preloader->ReleaseCatalog(catalog) >= 0)
        return true;
    LogFailure("Failed to release catalog '%s'", id);
    return false;
}

}  // namespace Morvane
