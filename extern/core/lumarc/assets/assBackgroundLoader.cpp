/*
 * Serves read requests for asset blocks on one thread, highest priority first. A request sits in a
 * map keyed by block and context and in a priority queue of iterators into that map; both change
 * together under m_mutex, and each queued request holds one use of its block. The loop takes the
 * top request, runs the block's ReadData with the mutex released, wakes waiters, then serves the
 * block's other queued contexts. Once m_stop is set nothing new is queued, and pending requests
 * are dropped with their entries still marked queued.
 */
#include "lumarc/assets/assBackgroundLoader.h"

#include "lumarc/assets/assBlock.h"

#include <vector>

pthread_mutex_t* assGetWaitMutex()
{
    static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    return &mutex;
}

pthread_cond_t* assGetWaitCondition()
{
    static pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    return &condition;
}

// The mutex is held for the broadcast so that a waiter between its state check and its wait cannot
// miss it.
void assBroadcastWait()
{
    pthread_mutex_lock(assGetWaitMutex());
    pthread_cond_broadcast(assGetWaitCondition());
    pthread_mutex_unlock(assGetWaitMutex());
}

assBackgroundLoader::assBackgroundLoader() : mvx::Thread(false, "assBackgroundLoader"), m_stop(false)
{
    m_mutex.LazyInit();
    m_condition.Create();
}

assBackgroundLoader::~assBackgroundLoader()
{
    m_mutex.Lock();
    for (auto& [key, request] : m_requests)
        key.block->ReleaseUse();
    m_queue.clear();
    m_requests.clear();
    m_mutex.Unlock();
    m_condition.Destroy();
    m_mutex.Destroy();
}

// Takes a request out of both containers and gives back its block use. The last queue slot, the
// highest priority, is tried before a linear scan. The result can be null even with removed set,
// if the block no longer has the entry.
assBlockEntry* assBackgroundLoader::RemoveLocked(const Key& key, bool* removed)
{
    *removed = false;
    auto it = m_requests.find(key);
    if (it == m_requests.end())
        return nullptr;
    auto q = m_queue.end();
    if (!m_queue.empty() && std::prev(m_queue.end())->second == it)
        q = std::prev(m_queue.end());
    else {
        for (auto s = m_queue.begin(); s != m_queue.end(); ++s) {
            if (s->second == it) {
                q = s;
                break;
            }
        }
    }
    if (q != m_queue.end())
        m_queue.erase(q);
    // Copied out first, because the erase below frees the map node they are read from.
    assBlock* block = it->first.block;
    const assContextBase* context = it->first.context;
    m_requests.erase(it);
    block->ReleaseUse();
    *removed = true;
    return block->FindEntry(context);
}

// Null means nothing was queued, which Load answers by reading on its own thread. An entry already
// finished, being read or read comes back unchanged.
assBlockEntry* assBackgroundLoader::Request(assContextBase* context, int32_t priorityClass, float weight,
                                            pthread_cond_t* wakeCondition, pthread_mutex_t* wakeMutex,
                                            assBlock* block)
{
    if (m_stop.load(std::memory_order_acquire))
        return nullptr;
    thrMutexLock guard(m_mutex);
    // Checked again under the lock: Stop empties the containers under it, so a request added
    // afterwards would keep its block use.
    if (!block || m_stop.load(std::memory_order_acquire))
        return nullptr;
    assBlockEntry* current = block->GetCurrentEntry();
    if (current && assStateIsFinished(current->state.load(std::memory_order_acquire)))
        return nullptr;
    assBlockEntry* entry = block->FindEntry(context);
    if (!entry)
        return nullptr;
    const int32_t state = entry->state.load(std::memory_order_acquire);
    if (state < 0x8000 || (state >= assStateReading && state <= assStateReadDone))
        return entry;
    const Priority priority{priorityClass, weight};
    // Built from the entry's own context clone, not the caller's pointer, because keys compare by
    // address.
    const Key key{block, entry->context};
    bool removed = false;
    if (state == assStateQueued) {
        // An equal priority keeps the earlier request with its wake pair; this caller's pair is
        // not stored.
        if (Priority{entry->priorityClass, entry->priorityWeight} == priority)
            return entry;
    }
    RemoveLocked(key, &removed);
    auto [it, inserted] = m_requests.emplace(key, (struct Request){key, wakeCondition, wakeMutex});
    if (inserted)
        block->AddUse();
    // Equal priorities are inserted after one another, so the newest of them is taken first.
    m_queue.emplace(priority, it);
    entry->priorityClass = priorityClass;
    entry->priorityWeight = weight;
    entry->state.store(assStateQueued, std::memory_order_release);
    m_condition.Broadcast();
    return entry;
}

bool assBackgroundLoader::Cancel(assBlock* block, const assContextBase* context)
{
    thrMutexLock guard(m_mutex);
    bool removed = false;
    assBlockEntry* entry = RemoveLocked(Key{block, context}, &removed);
    if (removed && entry)
        entry->state.store(assStateIdle, std::memory_order_release);
    return removed;
}

bool assBackgroundLoader::Cancel(assBlock* block)
{
    assBlockEntry* current = block ? block->GetCurrentEntry() : nullptr;
    return Cancel(block, current ? current->context : nullptr);
}

// Moves only an entry still marked queued on to reading. If its state changed meanwhile, the
// request is dropped and its block use returned here.
bool assBackgroundLoader::TakeLocked(RequestMap::iterator it, struct Request* out)
{
    *out = it->second;
    // The block reference moves to the taken copy.
    for (auto q = m_queue.begin(); q != m_queue.end(); ++q) {
        if (q->second == it) {
            m_queue.erase(q);
            break;
        }
    }
    m_requests.erase(it);
    assBlockEntry* entry = out->key.block->FindEntry(out->key.context);
    int32_t expected = assStateQueued;
    if (entry && entry->state.compare_exchange_strong(expected, assStateReading, std::memory_order_acq_rel))
        return true;
    out->key.block->ReleaseUse();
    return false;
}

void assBackgroundLoader::Serve(const struct Request& request)
{
    request.key.block->ReadData(const_cast<assContextBase*>(request.key.context));
    // The reference goes before the wake-up, so a woken requester sees the
    // block's lock count without the loader's share.
    request.key.block->ReleaseUse();
    if (request.wakeCondition && request.wakeMutex) {
        pthread_mutex_lock(request.wakeMutex);
        pthread_cond_broadcast(request.wakeCondition);
        pthread_mutex_unlock(request.wakeMutex);
    }
    // Blocking loads that met a request queued by someone else wait on the
    // global pair too.
    assBroadcastWait();
}

void assBackgroundLoader::ThreadMain()
{
    for (;;) {
        m_mutex.Lock();
        while (m_requests.empty() && !m_stop.load(std::memory_order_acquire))
            m_condition.Wait(m_mutex);
        if (m_stop.load(std::memory_order_acquire)) {
            for (auto& [key, request] : m_requests)
                key.block->ReleaseUse();
            m_queue.clear();
            m_requests.clear();
            // Unlocked before the broadcast: Load holds the wait mutex while Request takes
            // m_mutex, so broadcasting under m_mutex could deadlock.
            m_mutex.Unlock();
            assBroadcastWait();
            return;
        }
        auto top = std::prev(m_queue.end());
        struct Request request;
        const bool keep = TakeLocked(top->second, &request);
        m_mutex.Unlock();
        assBlock* block = request.key.block;
        if (!keep)
            continue;
        Serve(request);

        // Every other queued context of the same block, at once.
        std::vector<Key> same;
        // The loader's use of the block is already gone, so only its address is compared. A null
        // context sorts lowest, which makes this the block's first key.
        m_mutex.Lock();
        for (auto it = m_requests.lower_bound(Key{block, nullptr}); it != m_requests.end() && it->first.block == block;
             ++it)
            same.push_back(it->first);
        m_mutex.Unlock();
        // Each key is looked up again, since it may have been cancelled while another was being
        // read.
        for (const Key& key : same) {
            m_mutex.Lock();
            auto it = m_requests.find(key);
            struct Request other;
            bool keepOther = false;
            bool found = it != m_requests.end();
            if (found)
                keepOther = TakeLocked(it, &other);
            m_mutex.Unlock();
            if (keepOther)
                Serve(other);
        }
    }
}

// Does not wait for a read in progress. The worker tests the flag under m_mutex, so it either sees
// the flag or is already waiting when the broadcast comes. Entries left queued are read by
// WaitForRead on the waiting thread.
void assBackgroundLoader::Stop()
{
    m_stop.store(true, std::memory_order_release);
    m_mutex.Lock();
    for (auto& [key, request] : m_requests)
        key.block->ReleaseUse();
    m_queue.clear();
    m_requests.clear();
    m_condition.Broadcast();
    m_mutex.Unlock();
    assBroadcastWait();
}
