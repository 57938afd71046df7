#include "lumarc/assets/assAsyncLoadManager.h"

#include "lumarc/assets/assBackgroundLoader.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"

#include <sched.h>
#include <unistd.h>

assAsyncLoadManager& assAsyncLoadManager::Instance()
{
    static assAsyncLoadManager instance;
    return instance;
}

void assAsyncLoadManager::Run(BaseCallback* callback)
{
    if (callback)
        callback->Invoke();
    delete callback;
}

namespace {
// A request left queued by a loader that stopped never becomes ready: such a
// load is finished on this thread instead of being waited for.
bool LoaderGone()
{
    assManager* manager = assManager::GetInstance();
    assBackgroundLoader* loader = manager ? manager->GetBackgroundLoader() : nullptr;
    return !loader || loader->IsStopped();
}
}  // namespace

bool assAsyncLoadManager::TryComplete(assHandleBase* handle)
{
    if (handle->IsLoaded())
        return true;
    if (handle->IsPending() && !LoaderGone())
        return false;
    handle->Load();
    return true;
}

int assAsyncLoadManager::Add(assHandleBase* handle, BaseCallback* callback)
{
    if (!handle || !handle->IsBound()) {
        delete callback;
        return -1;
    }
    thrMutexLock guard(m_lock);
    handle->LoadWithPriority(1);
    if (TryComplete(handle)) {
        Run(callback);
        return 0;
    }
    m_items.push_back(Item{handle, callback});
    return 0;
}

int assAsyncLoadManager::Queue(assHandleBase* handle, BaseCallback* callback)
{
    if (!handle || !handle->IsBound()) {
        delete callback;
        return -1;
    }
    // Nothing of the load here: with loading synchronous, even a request
    // would finish the asset on this thread.
    thrMutexLock guard(m_lock);
    m_items.push_back(Item{handle, callback, false});
    return 0;
}

void assAsyncLoadManager::Update()
{
    thrMutexLock guard(m_lock);
    // Callbacks may add or remove items: each completed item is unlinked
    // before its callback runs, and the walk restarts from a cursor that a
    // removal cannot invalidate (a marker node of our own).
    auto marker = m_items.insert(m_items.begin(), Item{nullptr, nullptr, true});
    while (std::next(marker) != m_items.end()) {
        auto it = std::next(marker);
        if (!it->handle) {  // another walk's marker
            m_items.splice(std::next(it), m_items, marker);
            continue;
        }
        if (!it->started) {
            it->started = true;
            it->handle->LoadWithPriority(1);
        }
        if (!TryComplete(it->handle)) {
            m_items.splice(std::next(it), m_items, marker);
            continue;
        }
        BaseCallback* callback = it->callback;
        m_items.erase(it);
        Run(callback);
    }
    m_items.erase(marker);
}

void assAsyncLoadManager::CompleteAll()
{
    // IsEmpty, not the list's size: a callback inside Update that completes
    // everything sees that walk's cursor in the list, which never goes away.
    while (!IsEmpty()) {
        Update();
        usleep(10 * 1000);
    }
}

bool assAsyncLoadManager::Complete(assHandleBase* handle)
{
    thrMutexLock guard(m_lock);
    auto it = m_items.begin();
    while (it != m_items.end() && (it->handle != handle || !handle))
        ++it;
    if (it == m_items.end())
        return false;
    handle->LoadWithPriority(3);
    for (;;) {
        if (handle->IsLoaded())
            break;
        if (handle->IsPending() && !LoaderGone()) {
            sched_yield();
            continue;
        }
        handle->Load();
        break;
    }
    BaseCallback* callback = it->callback;
    m_items.erase(it);
    Run(callback);
    return true;
}

bool assAsyncLoadManager::Remove(assHandleBase* handle)
{
    thrMutexLock guard(m_lock);
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->handle == handle && handle) {
            handle->CancelAsync();
            delete it->callback;
            m_items.erase(it);
            return true;
        }
    }
    return false;
}

bool assAsyncLoadManager::IsEmpty()
{
    thrMutexLock guard(m_lock);
    for (const Item& item : m_items)
        if (item.handle)
            return false;
    return true;
}
