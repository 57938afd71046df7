/*
 * Loads one asset in as many forms as it has load contexts, each form an entry with its own state,
 * object and context clone. An entry goes from idle, perhaps through queued, to reading, then to
 * in-memory or read-done, and FinishEntry turns that into a final code, negative for failure. Raw
 * bytes come through the Acquire and Release hooks of the file and pack blocks and can be kept as
 * one counted copy that entries share. Callers are serialised by m_mutex; keyed locks guard what
 * the loader thread also touches, since it runs ReadData without m_mutex.
 */
#include "lumarc/assets/assBlock.h"

#include "lumarc/assets/assBackgroundLoader.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assPackFileResolver.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileOSFile.h"

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <vector>

namespace {

std::atomic<int64_t (*)()> g_clock{nullptr};
std::atomic<bool> g_asyncLoading{true};

// Six lendable mutexes chosen by key; a key whose slots are all lent waits
// for one to come free.
class KeyedLockTable {
public:
    // The use is counted under m_guard before the mutex is taken, so a slot someone waits for is
    // not lent to another key. With key X held (uses 1), a second thread makes it 2 and blocks;
    // the first unlock brings it to 1 and the slot stays with X until the second brings it to 0.
    // The mutexes are not recursive: a thread must not lock a key it already holds in the same
    // table.
    void Lock(const void* key)
    {
        Slot* slot;
        {
            std::unique_lock<std::mutex> guard(m_guard);
            for (;;) {
                slot = Find(key);
                if (slot)
                    break;
                m_free.wait(guard);
            }
            if (slot->uses == 0)
                pthread_mutex_init(&slot->mutex, nullptr);
            slot->key = key;
            ++slot->uses;
        }
        pthread_mutex_lock(&slot->mutex);
    }
    void Unlock(const void* key)
    {
        std::lock_guard<std::mutex> guard(m_guard);
        for (Slot& slot : m_slots) {
            if (slot.key == key && slot.uses > 0) {
                pthread_mutex_unlock(&slot.mutex);
                if (--slot.uses == 0) {
                    // A slot lent to another key is another lock: a mutex
                    // kept across lendings would tie unrelated keys' lock
                    // orders together for the thread checker.
                    pthread_mutex_destroy(&slot.mutex);
                    slot.key = nullptr;
                    m_free.notify_all();
                }
                return;
            }
        }
    }

private:
    struct Slot {
        const void* key = nullptr;
        pthread_mutex_t mutex;
        int uses = 0;
    };
    // All slots are searched for the key before a free one is returned. Stopping at the first free
    // slot could give two holders of one key different mutexes.
    Slot* Find(const void* key)
    {
        Slot* freeSlot = nullptr;
        for (Slot& slot : m_slots) {
            if (slot.uses > 0 && slot.key == key)
                return &slot;
            if (!freeSlot && slot.uses == 0)
                freeSlot = &slot;
        }
        return freeSlot;
    }
    std::mutex m_guard;
    std::condition_variable m_free;
    Slot m_slots[6];
};

// Each table guards one kind of data: the entry list, object creation, the load step and the
// memory copy. The load table is keyed by entry, the others by block. They are never deleted, so
// they can still be used while statics are destroyed at exit.
KeyedLockTable& EntriesTable()
{
    static KeyedLockTable* table = new KeyedLockTable();
    return *table;
}
KeyedLockTable& ObjectsTable()
{
    static KeyedLockTable* table = new KeyedLockTable();
    return *table;
}
KeyedLockTable& LoadTable()
{
    static KeyedLockTable* table = new KeyedLockTable();
    return *table;
}
KeyedLockTable& MemoryTable()
{
    static KeyedLockTable* table = new KeyedLockTable();
    return *table;
}

class KeyedGuard {
public:
    KeyedGuard(KeyedLockTable& table, const void* key) : m_table(table), m_key(key) { m_table.Lock(m_key); }
    ~KeyedGuard() { m_table.Unlock(m_key); }

private:
    KeyedLockTable& m_table;
    const void* m_key;
};

const char* const kBlockSource = "assets/assBlock";

}  // namespace

// Seconds from the system unless assSetClock has installed another clock; setting null brings the
// system time back.
int64_t assNow()
{
    int64_t (*clock)() = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : int64_t(time(nullptr));
}

void assSetClock(int64_t (*clock)()) { g_clock.store(clock, std::memory_order_release); }

bool assIsAsyncLoading() { return g_asyncLoading.load(std::memory_order_acquire); }

// The manager is told only when the value really changes. The previous value is returned so that a
// caller can restore it.
bool assSetAsyncLoading(bool on)
{
    const bool previous = g_asyncLoading.exchange(on, std::memory_order_acq_rel);
    if (previous != on && assManager::GetInstance())
        assManager::GetInstance()->OnAsyncLoadingChanged(on);
    return previous;
}

// A null context leaves the block without a current entry, and Load then returns null until
// SelectContext is called.
assBlock::assBlock(const assId& loadId, assHandleMetaInterface* meta, assContextBase* context)
    : m_loadId(loadId), m_managerKey(loadId), m_current(nullptr), m_meta(meta), m_lockCount(0),
      m_memory(nullptr), m_memoryUses(0), m_lastUse(assNow())
{
    if (context)
        SelectContext(context);
}

// FreeData locks m_mutex itself, so the mutex has to be destroyed after it.
assBlock::~assBlock()
{
    FreeData();
    m_mutex.Destroy();
}

// Stops at zero instead of going negative, and unlike Unlock leaves the last-use time alone.
void assBlock::ReleaseUse()
{
    int32_t count = m_lockCount.load(std::memory_order_acquire);
    while (count > 0 && !m_lockCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
}

// Makes the entry for this context current, adding an idle one with its own clone if none matches,
// so the caller keeps its context. Pointers to entries are held while others are added or erased,
// so m_entries has to be a container that leaves its elements in place.
void assBlock::SelectContext(assContextBase* context)
{
    if (m_current && (m_current->context == context || assContextsMatch(m_current->context, context)))
        return;
    KeyedGuard guard(EntriesTable(), this);
    for (assBlockEntry& entry : m_entries) {
        if (assContextsMatch(entry.context, context)) {
            m_current = &entry;
            return;
        }
    }
    m_entries.emplace_back();
    m_entries.back().context = context ? context->Clone() : nullptr;
    m_current = &m_entries.back();
}

// The entries lock is released on return, so the pointer is good only until DropEntry or FreeData
// removes the entry. Must not be called with the entries lock held, which is not recursive.
assBlockEntry* assBlock::FindEntry(const assContextBase* context)
{
    KeyedGuard guard(EntriesTable(), this);
    for (assBlockEntry& entry : m_entries) {
        if (entry.context == context || assContextsMatch(entry.context, context))
            return &entry;
    }
    return nullptr;
}

// Withdraws any queued request, waits out a running read, then unlinks the entry. Dropping the
// current entry leaves the block without one until the next SelectContext.
void assBlock::DropEntry(const assContextBase* context)
{
    thrMutexLock guard(m_mutex);
    assBlockEntry* entry = FindEntry(context);
    if (!entry)
        return;
    assBackgroundLoader* loader = assManager::GetInstance() ? assManager::GetInstance()->GetBackgroundLoader() : nullptr;
    if (loader)
        loader->Cancel(this, entry->context);
    // A read in flight still uses the entry; it ends in a bounded time.
    while (entry->state.load(std::memory_order_acquire) == assStateReading) {
        if (loader)
            loader->Cancel(this, entry->context);
        sched_yield();
    }
    if (m_current == entry)
        m_current = nullptr;
    // Object and clone are deleted only after the entry has left the list, so no walk over the
    // entries meets freed pointers and no destructor runs under the entries lock.
    assBase* object = nullptr;
    assContextBase* clone = nullptr;
    {
        KeyedGuard entries(EntriesTable(), this);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (&*it == entry) {
                object = it->object;
                clone = it->context;
                m_entries.erase(it);
                break;
            }
        }
    }
    delete object;
    delete clone;
}

int assBlock::GetEntryCount()
{
    KeyedGuard guard(EntriesTable(), this);
    return int(m_entries.size());
}

// Both the loader thread and LockNoLoad can get here for the same entry; the lock and the null
// check make sure only one instance is created.
void assBlock::CreateObject(assBlockEntry* entry)
{
    if (!entry)
        return;
    KeyedGuard guard(ObjectsTable(), this);
    assHandleMetaInterface* meta = GetMetaInterface();
    if (!entry->object && meta)
        entry->object = meta->CreateInstance();
}

// With asynchronous loading off any current entry counts as ready, because Load will then do the
// whole work on the calling thread.
bool assBlock::IsReadyToFinish()
{
    if (!m_current)
        return false;
    if (!assIsAsyncLoading())
        return true;
    const int32_t state = m_current->state.load(std::memory_order_acquire);
    return state == assStateInMemory || state == assStateReadDone || state < 0;
}

// ReadData ignores entries that are idle or queued, so the state is moved to reading first. If
// another thread changed it in between, the exchange fails and ReadData decides by the state it
// finds.
void assBlock::ReadHere(assBlockEntry* entry)
{
    int32_t expected = entry->state.load(std::memory_order_acquire);
    if (expected == assStateIdle || expected == assStateQueued)
        entry->state.compare_exchange_strong(expected, assStateReading, std::memory_order_acq_rel);
    ReadData(entry->context);
}

static bool ReadFinished(int32_t state)
{
    return state == assStateInMemory || state == assStateReadDone || state < 0;
}

// Idle after a request means the request is gone (cancelled, or a preload
// the block no longer needs): nothing will ever come to wait for.
static bool WaitOver(int32_t state)
{
    return ReadFinished(state) || state == assStateIdle;
}

// With requested false the wait is given up as soon as asynchronous loading is off, so that Load
// can take the request back; with true it lasts until the read is over.
void assBlock::WaitForRead(assBlockEntry* entry, bool requested)
{
    // Timed waits that re-check the state: a request queued earlier without a
    // wake pair, or a loader that stopped, never leaves this thread asleep.
    pthread_mutex_t* mutex = assGetWaitMutex();
    pthread_cond_t* condition = assGetWaitCondition();
    pthread_mutex_lock(mutex);
    while (!WaitOver(entry->state.load(std::memory_order_acquire))) {
        if (!requested && !assIsAsyncLoading())
            break;
        assBackgroundLoader* loader = assManager::GetInstance() ? assManager::GetInstance()->GetBackgroundLoader()
                                                                  : nullptr;
        const int32_t state = entry->state.load(std::memory_order_acquire);
        if ((!loader || loader->IsStopped()) && state == assStateQueued) {
            // The wait mutex is shared by all blocks and needed for the loader's broadcast, so it
            // is not held during a read.
            pthread_mutex_unlock(mutex);
            ReadHere(entry);
            pthread_mutex_lock(mutex);
            continue;
        }
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += 20 * 1000 * 1000;
        // The nanosecond field must stay below one second or the timed wait is rejected: 990000000
        // plus 20 ms gives 1010000000, which becomes 10000000 with one second carried.
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_nsec -= 1000000000;
            ++deadline.tv_sec;
        }
        pthread_cond_timedwait(condition, mutex, &deadline);
    }
    pthread_mutex_unlock(mutex);
}

// Completes a read on the calling thread. In-memory bytes go through the object's Read, whose 0
// becomes read-done, and Finish then gives the final code. If Read returns -5, Finish is skipped,
// the entry ends at -5 and its object is replaced by whatever the manager's failure callback
// supplies.
assBase* assBlock::FinishEntry(assBlockEntry* entry)
{
    if (!entry->object || entry->state.load(std::memory_order_acquire) == assStateIdle)
        return nullptr;
    bool failed = false;
    {
        KeyedGuard guard(LoadTable(), entry);
        // Read again under the load lock, since the loader may have changed it after the check
        // above.
        int32_t state = entry->state.load(std::memory_order_acquire);
        if (state == assStateInMemory) {
            stoFileMemory* memory = PeekMemory(entry->context);
            if (memory) {
                const int result = entry->object->Read(memory, m_loadId, entry->context);
                state = result == 0 ? int32_t(assStateReadDone) : result;
                ReleaseMemory(entry->context, memory, entry);
                // PeekMemory counted one use and the read step another.
                ReleaseMemory(entry->context, memory, entry);
            } else {
                state = -1;
            }
        }
        if (state == assStateReadDone)
            state = entry->object->Finish(entry->context);
        entry->state.store(state, std::memory_order_release);
        failed = state < 0;
    }
    if (failed) {
        // Cleared so that the fallback is asked for once; later locks return the same object
        // although the state stays negative.
        entry->fallbackDue.store(false, std::memory_order_release);
        delete entry->object;
        entry->object = nullptr;
        entry->object = assManager::GetInstance() ? assManager::GetInstance()->CallFailureCallback(this, 2) : nullptr;
    }
    return entry->object;
}

// Brings the current entry to its final state, holding m_mutex all the while, so other callers of
// this block wait. A settled entry returns its object at once, and a failed one whose fallback is
// still due goes straight to FinishEntry. An unrequested entry is queued or read here, and a
// pending one is waited for.
assBase* assBlock::Load()
{
    thrMutexLock guard(m_mutex);
    assBlockEntry* entry = m_current;
    if (!entry)
        return nullptr;
    int32_t state = entry->state.load(std::memory_order_acquire);
    if (assStateIsFinished(state) && !entry->fallbackDue.load(std::memory_order_acquire))
        return entry->object;
    if (assStateIsFinished(state))
        return FinishEntry(entry);
    if (!assStateIsPending(state)) {
        assBackgroundLoader* loader = assManager::GetInstance() ? assManager::GetInstance()->GetBackgroundLoader()
                                                                  : nullptr;
        assBlockEntry* queued = nullptr;
        if (loader && assIsAsyncLoading()) {
            // Lock order is wait mutex, then the loader's own mutex. The loader therefore releases
            // its mutex before it broadcasts.
            pthread_mutex_lock(assGetWaitMutex());
            queued = loader->Request(entry->context, 3, 0.0f, assGetWaitCondition(), assGetWaitMutex(), this);
            pthread_mutex_unlock(assGetWaitMutex());
        }
        // Nothing was queued: no loader, a stopped one, or asynchronous loading off.
        if (!queued)
            ReadHere(entry);
        WaitForRead(entry, true);
    } else {
        WaitForRead(entry, false);
        state = entry->state.load(std::memory_order_acquire);
        if (!ReadFinished(state) && !assIsAsyncLoading()) {
            // Synchronous loading: take the request back and read here (a
            // request the loader took is waited for; idle needs nothing).
            assBackgroundLoader* loader = assManager::GetInstance() ? assManager::GetInstance()->GetBackgroundLoader()
                                                                      : nullptr;
            const bool cancelled = loader && loader->Cancel(this, entry->context);
            if (cancelled || entry->state.load() == assStateQueued)
                ReadHere(entry);
            WaitForRead(entry, true);
        }
    }
    return FinishEntry(entry);
}

// Does the read step, on the loader thread or on the caller's through ReadHere, holding the
// entry's load lock throughout. An object that reads on the loader thread is parsed here and ends
// read-done; for others only the bytes are fetched, and FinishEntry parses them later.
void assBlock::ReadData(assContextBase* context)
{
    assBlockEntry* entry = FindEntry(context);
    if (!entry)
        return;
    KeyedGuard guard(LoadTable(), entry);
    int32_t state = entry->state.load(std::memory_order_acquire);
    // An entry set back to idle by CancelAsync before the lock was taken stops here.
    if (state < assStateReading || state > assStateReadDone)
        return;
    // Preloading only warms the block up, so once another entry is finished the preload goes back
    // to idle without reading.
    if (assIsPreloadContext(entry->context)) {
        KeyedGuard entries(EntriesTable(), this);
        for (assBlockEntry& other : m_entries) {
            if (assStateIsFinished(other.state.load(std::memory_order_acquire))) {
                entry->state.store(assStateIdle, std::memory_order_release);
                return;
            }
        }
    }
    CreateObject(entry);
    bool acquired = false;
    if (entry->object && entry->object->ReadsOnLoaderThread()) {
        stoFileMemory* memory = PeekMemory(entry->context);
        stoFile* stream = memory;
        // The stream decides, not just the code: a pack block returns 0 with a null stream when
        // the file is not found.
        if (!memory && AcquireAssetData(&stream) < 0)
            stream = nullptr;
        if (stream) {
            acquired = true;
            const int result = entry->object->Read(stream, m_loadId, entry->context);
            if (memory)
                ReleaseMemory(entry->context, memory, entry);
            else
                ReleaseAssetData(stream);
            state = result == 0 ? int32_t(assStateReadDone) : result;
        }
    } else if (AcquireMemory(entry->context)) {
        acquired = true;
        state = assStateInMemory;
    }
    if (!acquired) {
        COR_REPORT_AT(kBlockSource, 752, corLevelWarning, "Could not acquire data stream for %s.",
                      m_loadId.ToString().c_str());
        state = -1;
    }
    StampLastUse();
    // Stored before the state: a thread that saw the negative state without this flag would take
    // the failure as settled and never ask for the fallback.
    entry->fallbackDue.store(state < 0, std::memory_order_release);
    entry->state.store(state, std::memory_order_release);
}

// Queues the current entry without waiting. Entries that are finished, or read and only waiting
// for FinishEntry, need no request.
void assBlock::RequestAsync(int priorityClass)
{
    thrMutexLock guard(m_mutex);
    if (!m_current)
        return;
    const int32_t state = m_current->state.load(std::memory_order_acquire);
    if (state < 0x8000)
        return;
    if (!assIsAsyncLoading()) {
        // Preloading is background work: with the switch off it waits for
        // the switch, the entry left idle (its job counts it done).
        if (!assIsPreloadContext(m_current->context))
            Load();
        return;
    }
    if (IsReadyToFinish())
        return;
    // With the bytes already in memory the given class is replaced by 2, so a request made with 1
    // moves ahead of others in class 1.
    if (!assIsPreloadContext(m_current->context) && HasMemoryCopy())
        priorityClass = 2;
    assBackgroundLoader* loader = assManager::GetInstance() ? assManager::GetInstance()->GetBackgroundLoader() : nullptr;
    // No wake pair is given because nobody waits here; a later blocking Load is woken through the
    // global pair.
    if (loader)
        loader->Request(m_current->context, priorityClass, 0.0f, nullptr, nullptr, this);
}

// True when the pending load was withdrawn and the entry is idle again; false when nothing was
// pending or the read had already completed.
bool assBlock::CancelAsync()
{
    thrMutexLock guard(m_mutex);
    assBlockEntry* entry = m_current;
    if (!entry || !assStateIsPending(entry->state.load(std::memory_order_acquire)))
        return false;
    assBackgroundLoader* loader = assManager::GetInstance() ? assManager::GetInstance()->GetBackgroundLoader() : nullptr;
    if (loader && loader->Cancel(this, entry->context)) {
        entry->state.store(assStateIdle, std::memory_order_release);
        return true;
    }
    {
        // ReadData holds this lock for its whole run. Either it has not started, and finds the
        // entry idle and returns, or it has ended, and the exchange fails because the state has
        // moved on.
        KeyedGuard load(LoadTable(), entry);
        int32_t expected = assStateReading;
        entry->state.compare_exchange_strong(expected, assStateIdle, std::memory_order_acq_rel);
    }
    int yields = 0;
    for (;;) {
        const int32_t state = entry->state.load(std::memory_order_acquire);
        if (!(state == assStateQueued || state == assStateReading || state > assStateIdle))
            break;
        // Passes 1 to 101 yield; the next one reports the entry and forces it to idle, so the
        // caller is never held here for good.
        if (++yields > 101) {
            COR_REPORT_AT(kBlockSource, 506, corLevelError, "Inf Loop Detected: CancelAsync(), state = %x, asset = %s",
                          unsigned(state), m_loadId.ToString().c_str());
            ReleaseMemory(entry->context, m_memory);
            if (loader)
                loader->Cancel(this, entry->context);
            entry->state.store(assStateIdle, std::memory_order_release);
            break;
        }
        sched_yield();
    }
    // A read that completed before it could be withdrawn is finished, not thrown away. Preload
    // entries are left as they are.
    if (IsReadyToFinish() && entry->state.load() != assStateIdle) {
        if (!assIsPreloadContext(entry->context))
            Load();
        return false;
    }
    return true;
}

// Counts a lock only when there is an object, so a null result must not be paired with Unlock.
// Load takes m_mutex again, which therefore has to be recursive.
assBase* assBlock::Lock()
{
    thrMutexLock guard(m_mutex);
    assBase* object = nullptr;
    if (NeedsLoad()) {
        object = Load();
    } else {
        // NeedsLoad is true without a current entry, so m_current is set here.
        object = m_current->object;
    }
    if (object)
        m_lockCount.fetch_add(1, std::memory_order_acq_rel);
    return object;
}

// Codes from 0x8000 up are not final yet. A failed entry is final, but still needs a Load while
// its fallback is due.
bool assBlock::NeedsLoad() const
{
    return !m_current || m_current->state.load(std::memory_order_acquire) >= 0x8000 ||
           m_current->fallbackDue.load(std::memory_order_acquire);
}

// Hands out the object in whatever state it is, creating it if needed, so it may not have been
// read yet. It counts as a lock and needs its Unlock.
assBase* assBlock::LockNoLoad()
{
    thrMutexLock guard(m_mutex);
    if (!m_current)
        return nullptr;
    CreateObject(m_current);
    assBase* object = m_current->object;
    if (object)
        m_lockCount.fetch_add(1, std::memory_order_acq_rel);
    return object;
}

// Returns -1 without a lock to release. The last-use time is stamped only by the call that drops
// the final lock: going from 2 to 1 leaves it, from 1 to 0 sets it.
int assBlock::Unlock()
{
    int32_t count = m_lockCount.load(std::memory_order_acquire);
    do {
        if (count <= 0)
            return -1;
    } while (!m_lockCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    if (count == 1 && m_loadId != assId::Empty())
        StampLastUse();
    return 0;
}

// Deletes every entry and the memory copy whatever the lock count, so pointers given out by Lock
// are invalid afterwards. The block can be used again after a new SelectContext.
void assBlock::FreeData()
{
    thrMutexLock guard(m_mutex);
    if (!m_current && !m_memory && m_entries.empty())
        return;
    m_current = nullptr;
    {
        KeyedGuard entries(EntriesTable(), this);
        for (assBlockEntry& entry : m_entries) {
            delete entry.object;
            delete entry.context;
        }
        m_entries.clear();
    }
    KeyedGuard memory(MemoryTable(), this);
    if (m_memory) {
        ReleaseAssetDataMemory(m_memory);
        m_memory = nullptr;
        m_memoryUses = 0;
    }
}

bool assBlock::HasMemoryCopy()
{
    KeyedGuard guard(MemoryTable(), this);
    return m_memory != nullptr;
}

int assBlock::GetMemoryUses()
{
    KeyedGuard guard(MemoryTable(), this);
    return m_memoryUses;
}

// Fetches the copy if there is none and counts a use, except for the preload context, whose bytes
// stay with no use until a real load takes them. For an ordinary load ReadData makes the count 1
// and FinishEntry's PeekMemory 2; its two releases bring it to 0 and free the copy.
stoFileMemory* assBlock::AcquireMemory(const assContextBase* context)
{
    KeyedGuard guard(MemoryTable(), this);
    if (!m_memory) {
        stoFileMemory* memory = nullptr;
        if (AcquireAssetDataMemory(&memory) < 0 || !memory)
            return nullptr;
        m_memory = memory;
    }
    if (!assIsPreloadContext(context))
        ++m_memoryUses;
    m_memory->Rewind();
    return m_memory;
}

// Counts a use like AcquireMemory but never fetches, so null means no copy is held. A result has
// to be given back with ReleaseMemory.
stoFileMemory* assBlock::PeekMemory(const assContextBase* context)
{
    KeyedGuard guard(MemoryTable(), this);
    if (!m_memory)
        return nullptr;
    if (!assIsPreloadContext(context))
        ++m_memoryUses;
    m_memory->Rewind();
    return m_memory;
}

// Gives back one use and frees the copy when none is left. The locked argument names the entry
// whose load lock the caller already holds, if any.
void assBlock::ReleaseMemory(const assContextBase* context, stoFileMemory* memory, const assBlockEntry* locked)
{
    MemoryTable().Lock(this);
    // A pointer that is no longer the block's copy is ignored, so a late release cannot lower the
    // count of a newer one.
    if (!memory || memory != m_memory) {
        MemoryTable().Unlock(this);
        return;
    }
    if (!assIsPreloadContext(context) && m_memoryUses > 0)
        --m_memoryUses;
    if (m_memoryUses > 0) {
        MemoryTable().Unlock(this);
        return;
    }
    // Released before any load lock is taken: ReadData takes the load lock first and the memory
    // lock inside it, and the opposite order could deadlock.
    MemoryTable().Unlock(this);
    assBackgroundLoader* loader = assManager::GetInstance() ? assManager::GetInstance()->GetBackgroundLoader() : nullptr;
    if (!loader || !loader->Cancel(this, &assGetPreloadContext())) {
        // The caller finishing the preload entry itself holds its load lock
        // and sets its state: it is not ours to touch.
        assBlockEntry* preload = FindEntry(&assGetPreloadContext());
        if (preload && preload != locked && preload->state.load() >= 0x8000) {
            KeyedGuard load(LoadTable(), preload);
            preload->state.store(assStateIdle, std::memory_order_release);
        }
    }
    KeyedGuard guard(MemoryTable(), this);
    // Checked again because another thread may have begun to use the copy while the lock was
    // released.
    if (m_memory && m_memoryUses <= 0) {
        ReleaseAssetDataMemory(m_memory);
        m_memory = nullptr;
    }
}

// File blocks.

assOSFileBlock::assOSFileBlock(assHandleMetaInterface* meta, const assId& id, const std::string& path,
                               assContextBase* context)
    : assBlock(id, meta, context), m_path(path) {}

// The new block has the same id, path and current context, but nothing loaded and no locks; the
// constructor clones the context.
assBlock* assOSFileBlock::Clone()
{
    return new assOSFileBlock(m_meta, m_loadId, m_path, m_current ? m_current->context : nullptr);
}

// On success the caller owns an open stream and returns it through ReleaseAssetData, which deletes
// it.
int assOSFileBlock::AcquireAssetData(stoFile** outStream)
{
    *outStream = nullptr;
    auto* file = new stoFileOSFile();
    const int result = file->Open(m_path.c_str(), 1);
    if (result < 0) {
        COR_REPORT_AT("assets/assOSFileBlock", 36, corLevelFatal, "Could not open file %s.", m_path.c_str());
        delete file;
        return result;
    }
    *outStream = file;
    return 0;
}

void assOSFileBlock::ReleaseAssetData(stoFile* stream) { delete stream; }

int assOSFileBlock::AcquireAssetDataMemory(stoFileMemory** outMemory)
{
    *outMemory = nullptr;
    stoFileOSFile file;
    if (file.Open(m_path.c_str(), 1) < 0) {
        COR_REPORT_AT("assets/assOSFileBlock", 65, corLevelFatal, "Could not open file %s.", m_path.c_str());
        return -1;
    }
    const int length = file.GetLength();
    if (length < 0)
        return -1;
    // An empty file still succeeds: the copy gets room for one byte and both the read and the
    // write are skipped.
    auto* memory = new stoFileMemory(length > 0 ? length : 1);
    if (!memory)
        return -1;
    std::vector<uint8_t> bytes(size_t(length) + 1);
    if (length > 0 && file.Read(bytes.data(), uint32_t(length)) < 0) {
        delete memory;
        return -1;
    }
    if (length > 0 && memory->Write(bytes.data(), uint32_t(length)) < 0) {
        delete memory;
        return -1;
    }
    // Writing left the position at the end, and readers start from the beginning.
    memory->Rewind();
    *outMemory = memory;
    return 0;
}

void assOSFileBlock::ReleaseAssetDataMemory(stoFileMemory* memory) { delete memory; }

// Pack-file blocks.

assPackFileBlock::assPackFileBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context,
                                   assPackManager* packs)
    : assBlock(id, meta, context), m_packs(packs) {}

assBlock* assPackFileBlock::Clone()
{
    return new assPackFileBlock(m_loadId, m_meta, m_current ? m_current->context : nullptr, m_packs);
}

// Returns 0 even when the pack manager or the file is missing; callers have to test the stream for
// null.
int assPackFileBlock::AcquireAssetData(stoFile** outStream)
{
    const utlStringId name = assPackEntryName(m_loadId);
    *outStream = m_packs && name.IsValid() ? m_packs->OpenFile(name, false) : nullptr;
    return 0;
}

void assPackFileBlock::ReleaseAssetData(stoFile* stream) { delete stream; }

int assPackFileBlock::AcquireAssetDataMemory(stoFileMemory** outMemory)
{
    *outMemory = nullptr;
    const utlStringId name = assPackEntryName(m_loadId);
    stoFile* file = m_packs && name.IsValid() ? m_packs->OpenFile(name, true) : nullptr;
    if (!file) {
        COR_REPORT_AT("assets/assPackFileBlock", 52, corLevelInfo, "File '%s' not found in pack files.",
                      m_loadId.GetNameText());
        return -1;
    }
    // A stored entry whose copy failed comes back as a view, not as memory.
    *outMemory = dynamic_cast<stoFileMemory*>(file);
    // Only a real memory file can be kept as the block's copy; anything else is closed and counted
    // as a failure.
    if (!*outMemory) {
        delete file;
        return -1;
    }
    return 0;
}

void assPackFileBlock::ReleaseAssetDataMemory(stoFileMemory* memory) { delete memory; }

// The failure block.

assBase* assBlockFailure::Load()
{
    thrMutexLock guard(m_mutex);
    if (!m_current)
        return nullptr;
    // A settled result is returned as it is, so the failure callback is not asked again on each
    // lock.
    if (assStateIsFinished(m_current->state.load(std::memory_order_acquire)) &&
        !m_current->fallbackDue.load(std::memory_order_acquire))
        return m_current->object;
    m_current->fallbackDue.store(false, std::memory_order_release);
    delete m_current->object;
    m_current->object = assManager::GetInstance() ? assManager::GetInstance()->CallFailureCallback(this, 1) : nullptr;
    // 1 lies in the loaded range. With -1 and the flag cleared the entry counts as settled, and
    // later locks return null.
    m_current->state.store(m_current->object ? 1 : -1, std::memory_order_release);
    return m_current->object;
}

assBlock* assBlockFailure::Clone()
{
    return new assBlockFailure(m_loadId, m_meta, m_current ? m_current->context : nullptr);
}

// There is nothing to read, so the entry is marked failed with its fallback due, and the next Load
// asks the callback. The flag goes first for the same reason as in the base class.
void assBlockFailure::ReadData(assContextBase* context)
{
    assBlockEntry* entry = FindEntry(context);
    if (entry) {
        entry->fallbackDue.store(true, std::memory_order_release);
        entry->state.store(-1, std::memory_order_release);
    }
}

// Load and ReadData above never ask for bytes, so reaching this or the three hooks below is
// reported as an error.
int assBlockFailure::AcquireAssetData(stoFile** outStream)
{
    *outStream = nullptr;
    COR_REPORT_AT("assets/assManager", 62, corLevelFatal, "AcquireAssetData() called for proxy asset block");
    return -1;
}

void assBlockFailure::ReleaseAssetData(stoFile*)
{
    COR_REPORT_AT("assets/assManager", 67, corLevelFatal, "ReleaseAssetData() called for proxy asset block");
}

int assBlockFailure::AcquireAssetDataMemory(stoFileMemory** outMemory)
{
    *outMemory = nullptr;
    COR_REPORT_AT("assets/assManager", 72, corLevelFatal, "AcquireAssetDataMemory() called for proxy asset block");
    return -1;
}

void assBlockFailure::ReleaseAssetDataMemory(stoFileMemory*)
{
    COR_REPORT_AT("assets/assManager", 77, corLevelFatal, "ReleaseAssetDataMemory() called for proxy asset block");
}
