/*
 * Preloads catalogs on one worker thread and holds references to their assets until release.
 * AddCatalog queues a job; the worker takes it through Process, which counts a shared record per
 * asset id and requests the load, then keeps the job in a waiting list until IsFinished agrees.
 * ReleaseCatalog pulls the job back from the worker with Withdraw and returns its counted
 * references through ReleaseId. Records are shared between jobs, so an id listed by two catalogs
 * is requested once. m_catalogMutex is the outer lock, held while Withdraw and ReleaseId take the
 * queue, wait, record, handler and block locks.
 */
#include "lumarc/assets/assPreloader.h"

#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"

#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int kPassSleepUs = 10 * 1000;
constexpr int kWaitSleepUs = 1000;
// A pause or resume waits at most this long for the worker's next pass.
constexpr int kPauseWaitMs = 2000;

// Set on the worker thread, so a pause asked from there does not wait on itself.
thread_local bool t_onWorker = false;

enum { kJobQueued = 1, kJobPreloading = 2, kJobFinished = 3 };

// The background part of a preload is over: data read, failed, idle (the
// loader found the asset already loaded) or finished by some other path.
bool PreloadDone(int32_t state)
{
    return state < 0x8000 || state == assStateInMemory || state == assStateReadDone || state == assStateIdle;
}

}  // namespace

assPreloader::assPreloaderThread::assPreloaderThread(assPreloader* owner)
    : mvx::Thread(false, "assPreloaderThread"), m_owner(owner)
{
    m_queueMutex.LazyInit();
    m_waitMutex.LazyInit();
    const bool paused = !assIsAsyncLoading();
    m_pauseRequested.store(paused, std::memory_order_release);
    m_paused.store(paused, std::memory_order_release);
}

// A pass takes at most one job from the queue and checks only the first waiting job, so a job
// behind an unfinished one keeps the preloading state even when its own loads are done.
void assPreloader::assPreloaderThread::ThreadMain()
{
    t_onWorker = true;
    while (!m_stop.load(std::memory_order_acquire)) {
        if (!m_paused.load(std::memory_order_acquire) && assIsAsyncLoading()) {
            Job* job = nullptr;
            {
                thrMutexLock guard(m_queueMutex);
                // Cleared under the queue mutex, before a job is named as processing. Withdraw
                // sets the flag under the same mutex and only for the named job, so a skip meant
                // for this job cannot be lost.
                m_skip.store(false, std::memory_order_release);
                if (!m_queue.empty()) {
                    job = m_queue.front();
                    m_queue.pop_front();
                    // Noted under the queue mutex, so a release that no
                    // longer finds the job queued knows to wait for it.
                    m_processing.store(job, std::memory_order_release);
                }
            }
            if (job) {
                m_owner->Process(job);
                // Listing the job as waiting and clearing m_processing happen under one lock.
                // Withdraw waits for m_processing to clear and then takes this mutex, so it finds
                // the job in the list and removes it. A job skipped before Process began still has
                // the queued state and is not listed.
                thrMutexLock guard(m_waitMutex);
                if (job->state.load(std::memory_order_acquire) == kJobPreloading)
                    m_waiting.push_back(job);
                m_processing.store(nullptr, std::memory_order_release);
            }
            if (!m_skip.load(std::memory_order_acquire)) {
                Job* check = nullptr;
                {
                    thrMutexLock guard(m_waitMutex);
                    if (!m_waiting.empty()) {
                        check = m_waiting.front();
                        m_checking.store(check, std::memory_order_release);
                    }
                }
                if (check) {
                    // Runs without the wait mutex, since it takes block locks. m_checking names
                    // the job meanwhile, which keeps Withdraw from returning and the job from
                    // being deleted.
                    const bool finished = m_owner->IsFinished(check);
                    thrMutexLock guard(m_waitMutex);
                    if (finished) {
                        check->state.store(kJobFinished, std::memory_order_release);
                        m_waiting.remove(check);
                    }
                    m_checking.store(nullptr, std::memory_order_release);
                }
            }
        }
        // Taken over between passes, so once m_paused reads true no job is being processed or
        // checked.
        m_paused.store(m_pauseRequested.load(std::memory_order_acquire), std::memory_order_release);
        usleep(kPassSleepUs);
    }
    m_paused.store(m_pauseRequested.load(std::memory_order_acquire), std::memory_order_release);
}

assPreloader::assPreloader(assManager* manager) : m_manager(manager), m_thread(nullptr)
{
    m_catalogMutex.LazyInit();
    m_recordMutex.LazyInit();
    m_excludedMutex.LazyInit();
    m_handlerMutex.LazyInit();
    for (uint32_t type : {assFourCC('E', 'F', 'C', 'T'), assFourCC('E', 'F', 'C', 'C'), assFourCC('S', 'H', 'L', 'B'),
                          assFourCC('S', 'H', 'L', 'C'), assFourCC('I', 'N', 'C', 'L')})
        m_excluded.insert(type);
    // Started last: the worker relies on the mutexes, the excluded types and m_thread itself.
    m_thread = new assPreloaderThread(this);
    m_thread->Start(true, "assPreloaderThread");
}

assPreloader::~assPreloader()
{
    ReleaseAll();
    m_thread->RequestStop();
    m_thread->Join();
    delete m_thread;
    m_thread = nullptr;
    {
        thrMutexLock guard(m_recordMutex);
        for (auto& [id, record] : m_records)
            delete record;
        m_records.clear();
        for (Record* record : m_freeRecords)
            delete record;
        m_freeRecords.clear();
    }
    m_catalogMutex.Destroy();
    m_recordMutex.Destroy();
    m_excludedMutex.Destroy();
    m_handlerMutex.Destroy();
}

int assPreloader::AddCatalog(const CatalogHandle& handle)
{
    // The job's own copy of the handle keeps the catalog locked while it lives.
    Job* job = new Job(handle);
    assCatalogMaster* master = job->handle.Get();
    assCatalog* catalog = master ? master->GetCatalog() : nullptr;
    if (!catalog) {
        delete job;
        return -1;
    }
    job->catalog = catalog;
    {
        thrMutexLock guard(m_catalogMutex);
        // Only the first add queues a job; later ones just raise the count. Added twice, a catalog
        // goes from 0 to 1 to 2, has one job, and needs two ReleaseCatalog calls before its assets
        // are let go.
        if (catalog->GetPreloadCount() <= 0 && !m_catalogs.count(catalog)) {
            m_catalogs[catalog] = job;
            {
                // Push and state change share the queue mutex, so the worker cannot pop the job
                // and mark it preloading before the queued state is written.
                thrMutexLock queue(m_thread->m_queueMutex);
                m_thread->m_queue.push_back(job);
                job->state.store(kJobQueued, std::memory_order_release);
            }
            job = nullptr;
        }
        catalog->SetPreloadCount(catalog->GetPreloadCount() + 1);
    }
    delete job;  // the catalog already had one
    return 0;
}

void assPreloader::Withdraw(Job* job)
{
    bool processing = false;
    {
        thrMutexLock guard(m_thread->m_queueMutex);
        bool queued = false;
        for (auto it = m_thread->m_queue.begin(); it != m_thread->m_queue.end(); ++it) {
            if (*it == job) {
                m_thread->m_queue.erase(it);
                queued = true;
                break;
            }
        }
        if (!queued && m_thread->m_processing.load(std::memory_order_acquire) == job) {
            m_thread->m_skip.store(true, std::memory_order_release);
            processing = true;
        }
    }
    // The worker cuts a skipped job short; it never waits on us.
    while (processing && m_thread->m_processing.load(std::memory_order_acquire) == job)
        usleep(kWaitSleepUs);
    // m_checking is read with this mutex held, and the worker picks a job to check under the same
    // mutex. After the loop the job is therefore not in use, and once removed it cannot be picked
    // again.
    m_thread->m_waitMutex.Lock();
    while (m_thread->m_checking.load(std::memory_order_acquire) == job) {
        m_thread->m_waitMutex.Unlock();
        usleep(kWaitSleepUs);
        m_thread->m_waitMutex.Lock();
    }
    m_thread->m_waiting.remove(job);
    m_thread->m_waitMutex.Unlock();
}

int assPreloader::ReleaseCatalog(assCatalog* catalog)
{
    if (!catalog)
        return -1;
    Job* job = nullptr;
    {
        thrMutexLock guard(m_catalogMutex);
        if (catalog->GetPreloadCount() <= 0)
            return -1;
        catalog->SetPreloadCount(catalog->GetPreloadCount() - 1);
        if (catalog->GetPreloadCount() == 0) {
            auto it = m_catalogs.find(catalog);
            if (it != m_catalogs.end()) {
                job = it->second;
                // Must come before the releases: the worker appends to job->referenced without a
                // lock, so the list is stable only once the worker has let the job go. Waiting
                // with m_catalogMutex held works because ThreadMain, Process and IsFinished do not
                // take it.
                Withdraw(job);
                for (auto id = job->referenced.rbegin(); id != job->referenced.rend(); ++id)
                    ReleaseId(*id);
                m_catalogs.erase(it);
            }
        }
    }
    // Dropping the job's handle re-enters the manager: outside our locks.
    delete job;
    return 0;
}

void assPreloader::ReleaseAll()
{
    for (;;) {
        assCatalog* catalog = nullptr;
        {
            thrMutexLock guard(m_catalogMutex);
            if (m_catalogs.empty())
                return;
            catalog = m_catalogs.begin()->first;
            if (catalog->GetPreloadCount() <= 0)
                catalog->SetPreloadCount(1);  // never loop on a count gone wrong
        }
        ReleaseCatalog(catalog);
    }
}

void assPreloader::ExcludeType(uint32_t type)
{
    thrMutexLock guard(m_excludedMutex);
    m_excluded.insert(type);
}

bool assPreloader::IsTypeExcluded(uint32_t type)
{
    thrMutexLock guard(m_excludedMutex);
    return m_excluded.count(type) != 0;
}

void assPreloader::SetTypeHandler(uint32_t type, PreloadFunc* handler)
{
    // Handlers are called with this mutex held, so once a replacement returns, no other thread is
    // still inside the old handler.
    thrMutexLock guard(m_handlerMutex);
    if (handler)
        m_handlers[type] = handler;
    else
        m_handlers.erase(type);
}

void assPreloader::SetPaused(bool paused)
{
    m_thread->m_pauseRequested.store(paused, std::memory_order_release);
    // The worker itself, or a worker that no longer runs, takes the state at
    // its next pass (or never): nothing to wait for.
    if (!m_thread->IsRunning() || t_onWorker)
        return;
    // Running out of time only ends the wait. The request stands and is taken over at the end of
    // the worker's pass, so returning does not prove that the worker has paused.
    for (int waited = 0; waited < kPauseWaitMs && m_thread->m_paused.load(std::memory_order_acquire) != paused;
         ++waited)
        usleep(kWaitSleepUs);
}

void assPreloader::Process(Job* job)
{
    if (m_thread->m_skip.load(std::memory_order_acquire))
        return;
    job->state.store(kJobPreloading, std::memory_order_release);
    job->ids.clear();
    job->catalog->GetAllIds(job->ids);
    assPreloadContext* preload = &assGetPreloadContext();
    for (const assId& id : job->ids) {
        if (m_thread->m_skip.load(std::memory_order_acquire) || m_thread->m_stop.load(std::memory_order_acquire))
            break;
        uint32_t type = 0;
        m_manager->GetStringPolicy().GetType(id, &type);
        if (IsTypeExcluded(type))
            continue;
        Record* record = nullptr;
        {
            thrMutexLock guard(m_recordMutex);
            Record*& slot = m_records[id];
            if (!slot) {
                if (!m_freeRecords.empty()) {
                    slot = m_freeRecords.back();
                    m_freeRecords.pop_back();
                } else {
                    slot = new Record();
                }
                *slot = Record();
            }
            // Counted and noted together, so a job cut short gives back exactly what it took. An
            // id already held by another job reaches count 2 and is not requested again; a
            // duplicate within one catalog is noted twice and released twice.
            ++slot->count;
            job->referenced.push_back(id);
            if (slot->count != 1)
                continue;
            slot->type = type;
            record = slot;
        }
        {
            // An asset its handler took has no block here: IsFinished passes over it, and
            // ReleaseId tells the handler when the last reference goes.
            thrMutexLock guard(m_handlerMutex);
            auto it = m_handlers.find(type);
            if (it != m_handlers.end() && it->second->Preload(id) != 0)
                continue;
        }
        // The record is this job's alone until the worker is done with it.
        assBlock* block = nullptr;
        {
            thrMutexLock guard(m_recordMutex);
            block = record->block;
        }
        if (!block) {
            block = m_manager->BindBlock(id, nullptr, preload, 0);
            if (!block)
                continue;
            thrMutexLock guard(m_recordMutex);
            record->block = block;
        }
        thrMutexLock guard(block->GetMutex());
        block->SelectContext(preload);
        block->RequestAsync(0);
    }
}

// Ids without a block, taken by a handler or not bound, do not hold the job back. The walk runs
// from the last reference to the first and stops at the first pending load. With asynchronous
// loading off, having an entry is enough.
bool assPreloader::IsFinished(Job* job)
{
    assPreloadContext* preload = &assGetPreloadContext();
    for (auto id = job->referenced.rbegin(); id != job->referenced.rend(); ++id) {
        assBlock* block = nullptr;
        {
            thrMutexLock guard(m_recordMutex);
            auto it = m_records.find(*id);
            if (it != m_records.end())
                block = it->second->block;
        }
        if (!block)
            continue;
        thrMutexLock guard(block->GetMutex());
        block->SelectContext(preload);
        assBlockEntry* entry = block->GetCurrentEntry();
        if (!entry)
            return false;
        if (assIsAsyncLoading() && !PreloadDone(entry->state.load(std::memory_order_acquire)))
            return false;
    }
    return true;
}

// Gives back one reference. A count of 2 drops to 1 and nothing else happens; at 0 the record is
// copied, reset and kept for reuse. The block is dropped through the copy, so m_recordMutex is not
// held across block, manager or handler calls.
void assPreloader::ReleaseId(const assId& id)
{
    Record released;
    {
        thrMutexLock guard(m_recordMutex);
        auto it = m_records.find(id);
        if (it == m_records.end())
            return;
        Record* record = it->second;
        if (--record->count > 0)
            return;
        released = *record;
        m_records.erase(it);
        *record = Record();
        m_freeRecords.push_back(record);
    }
    if (released.block) {
        {
            thrMutexLock guard(released.block->GetMutex());
            released.block->DropEntry(&assGetPreloadContext());
        }
        m_manager->Release(released.block->GetManagerKey());
    }
    thrMutexLock guard(m_handlerMutex);
    auto it = m_handlers.find(released.type);
    if (it != m_handlers.end())
        it->second->Release(id);
}

int assPreloader::GetReferenceCount(const assId& id)
{
    thrMutexLock guard(m_recordMutex);
    auto it = m_records.find(id);
    return it == m_records.end() ? 0 : it->second->count;
}

int assPreloader::GetJobState(assCatalog* catalog)
{
    // ReleaseCatalog erases the job under this mutex before deleting it, so a job found here stays
    // valid while its state is read.
    thrMutexLock guard(m_catalogMutex);
    auto it = m_catalogs.find(catalog);
    return it == m_catalogs.end() ? -1 : it->second->state.load(std::memory_order_acquire);
}
