/*
 * Keeps a table from asset id to block and reference count, asks the resolvers in turn to create
 * blocks, and frees blocks that are no longer used. Handles enter through BindBlock, AddRef and
 * Release. Releasing only stamps the time; Purge, Flush and UnloadAsset later take unused entries
 * out of the table under the manager lock and delete their blocks after leaving it. Shutdown stops
 * the preloader, then the loader thread, and only then flushes and reports what is still held.
 */
#include "lumarc/assets/assManager.h"

#include "lumarc/assets/assBackgroundLoader.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assPreloader.h"
#include "lumarc/assets/assResolver.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrKernelObject.h"

#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

std::atomic<assManager*> assManager::s_instance{nullptr};

namespace {
const char* const kSource = "assets/assManager";

// Whether an installed handler takes reports of this level (with none, a
// report would go to the console).
bool LogTakes(int level)
{
    const corErrorHandler::List& chain = corErrorHandler::GetHandlerList();
    for (int i = 0; i < chain.Count(); ++i)
        if (chain.At(i)->GetLevel() <= level)
            return true;
    return false;
}

class Copier : public stoSafeList<assResolver*>::EnumerateFunc {
public:
    bool operator()(assResolver** value) override
    {
        items.push_back(*value);
        // True keeps the enumeration going, so the whole list is copied.
        return true;
    }
    std::vector<assResolver*> items;
};

// The list is shared by all managers of the process; each pair names the manager that has to
// delete the block.
std::mutex g_orphanMutex;
std::vector<std::pair<const assManager*, assBlock*>> g_orphans;

// Unloaded blocks that were still locked (a loader thread's use can outlast
// its requester's wake-up), deleted by their manager's next flush or purge
// once their locks are gone.
void DeleteUnlockedOrphans(const assManager* manager)
{
    // Collected first and deleted outside the guard: freeing data runs object destructors, and one
    // that reached DeleteBlocks would lock this non-recursive mutex again.
    std::vector<assBlock*> doomed;
    {
        std::lock_guard<std::mutex> guard(g_orphanMutex);
        for (auto it = g_orphans.begin(); it != g_orphans.end();) {
            if (it->first == manager && it->second->GetLockCount() == 0) {
                doomed.push_back(it->second);
                it = g_orphans.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (assBlock* block : doomed) {
        block->FreeData();
        delete block;
    }
}
}  // namespace

assManager::assManager()
    : m_currentPolicy(nullptr), m_table(100), m_loader(nullptr), m_preloader(nullptr), m_lock(nullptr)
{
    s_instance.store(this, std::memory_order_release);
    m_lock = new thrKernelMutex();
    m_preloader.store(new assPreloader(this), std::memory_order_release);
    m_stringPolicy.Initialize();
    m_integerPolicy.Initialize();
    m_currentPolicy = &m_stringPolicy;
    auto* loader = new assBackgroundLoader();
    m_loader.store(loader, std::memory_order_release);
    // Started last, when the lock, the policies and both pointers are in place, because its thread
    // may use the manager at once.
    loader->Start(false, "assBackgroundLoader");
}

assManager::~assManager()
{
    // Runs while the lock and the table still exist, since stopping the threads and flushing need
    // both.
    Shutdown();
    {
        thrKernelMutexLock guard(m_lock);
        m_failures.clear();
        m_table.clear();
    }
    assResolver* resolver = nullptr;
    // The resolvers are only taken off the list, not deleted; they belong to the caller unless
    // DeleteResolvers was called.
    while (m_resolvers.PopFront(resolver)) {
    }
    delete m_lock;
    m_lock = nullptr;
    // A manager made later stays the instance.
    assManager* self = this;
    s_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

// Callers walk a copy, so the resolvers' own work, such as disk access, runs outside the
// enumeration. The copy owns nothing: a resolver must outlive any walk that began before its
// removal.
std::vector<assResolver*> assManager::CopyResolvers()
{
    Copier copier;
    m_resolvers.Enumerate(&copier);
    return copier.items;
}

assPolicy* assManager::GetCurrentPolicy()
{
    thrKernelMutexLock guard(m_lock);
    return m_currentPolicy;
}

assBlock* assManager::GetBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int flags)
{
    return Resolve(id, meta, context, flags, false);
}

assBlock* assManager::BindBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int flags)
{
    return Resolve(id, meta, context, flags, true);
}

// A block fits when either side has no meta interface or both have the same one. A typed request
// gives an untyped block its type, so call this under the manager lock, or two threads could give
// it different ones.
bool assManager::Accepts(assBlock* block, assHandleMetaInterface* meta)
{
    if (!block)
        return false;
    assHandleMetaInterface* own = block->GetMetaInterface();
    if (meta && own && own != meta)
        return false;
    if (meta && !own)
        block->SetMetaInterface(meta);
    return true;
}

void assManager::SelectOn(assBlock* block, assContextBase* context)
{
    thrMutexLock guard(block->GetMutex());
    block->SelectContext(context);
}

assBlock* assManager::Resolve(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int flags,
                              bool reference)
{
    // The manager lock is never held while a block mutex is taken: a failing
    // load asks for its failure callback (under the manager lock) while it
    // holds its block's mutex.
    assBlock* found = nullptr;
    {
        thrKernelMutexLock guard(m_lock);
        // Makes an empty entry for an unknown id. One that never gets a block stays until a Flush
        // finds its count at 0.
        Entry& entry = m_table[id];
        // Counted before the lock is left, so no purge or flush frees the
        // block between here and the caller.
        if (reference)
            ++entry.count;
        if (Accepts(entry.block, meta))
            found = entry.block;
    }
    if (found) {
        SelectOn(found, context);
        return found;
    }

    assBlock* block = nullptr;
    // The first resolver to give a block wins. The manager lock is not held here, so two threads
    // may create a block for the same id; the second look at the table settles that.
    for (assResolver* resolver : CopyResolvers()) {
        block = resolver->CreateBlock(id, meta, context, flags);
        if (block)
            break;
    }
    if (!block) {
        if (flags & assGetBlockNoFailure) {
            // Takes back the reference counted above, since the caller gets no block to release.
            if (reference)
                Release(id);
            return nullptr;
        }
        // Goes into the table like any other block, so later requests that it fits get it without
        // asking the resolvers again.
        block = new assBlockFailure(id, meta, context);
    }

    assBlock* existing = nullptr;
    {
        thrKernelMutexLock guard(m_lock);
        // Looked up afresh, since the table may have changed while the lock was open.
        Entry& entry = m_table[id];
        if (Accepts(entry.block, meta)) {
            existing = entry.block;  // another thread resolved the id first: its block wins
        } else {
            // The old block has another type, and handles may still point to it, so it is kept
            // beside the new one. If an id is bound first as type A and then as type B, B's block
            // becomes current and A's waits in displaced; one count covers both.
            if (entry.block)
                entry.displaced.push_back(entry.block);
            entry.block = block;
        }
    }
    if (!existing)
        return block;
    // This block never got into the table, so no other thread can know it.
    delete block;
    SelectOn(existing, context);
    return existing;
}

void assManager::AddRef(const assId& id)
{
    thrKernelMutexLock guard(m_lock);
    // Creates the entry if the id has none, so a count can exist without a block.
    ++m_table[id].count;
}

void assManager::Release(const assId& id)
{
    thrKernelMutexLock guard(m_lock);
    auto it = m_table.find(id);
    if (it == m_table.end())
        return;
    Entry& entry = it->second;
    // Nothing is freed here. The stamp at the last release is where the age for Purge and Flush
    // starts, and displaced blocks get it too because they share the count.
    if (--entry.count == 0) {
        if (entry.block)
            entry.block->StampLastUse();
        for (assBlock* old : entry.displaced)
            old->StampLastUse();
    }
}

// The entry must already be out of the table and the manager lock released, because freeing
// objects can call back into the manager.
void assManager::DeleteBlocks(Entry& entry)
{
    auto dispose = [this](assBlock* block) {
        if (block->GetLockCount() > 0) {
            // Left alive for its lockers, and deleted by a later flush.
            std::lock_guard<std::mutex> guard(g_orphanMutex);
            g_orphans.emplace_back(this, block);
            return;
        }
        block->FreeData();
        delete block;
    };
    if (entry.block) {
        dispose(entry.block);
        entry.block = nullptr;
    }
    for (assBlock* old : entry.displaced)
        dispose(old);
    entry.displaced.clear();
}

bool assManager::UnloadAsset(const assId& id)
{
    Entry removed;
    {
        thrKernelMutexLock guard(m_lock);
        auto it = m_table.find(id);
        // Only references stop an unload. Age is not looked at, and a block that is still locked
        // goes to the orphan list instead of being deleted.
        if (it == m_table.end() || it->second.count != 0)
            return false;
        removed = std::move(it->second);
        m_table.erase(it);
    }
    // Outside the table: freeing objects releases the handles they hold.
    DeleteBlocks(removed);
    ForgetAsset(id);
    return true;
}

// One locked block, current or displaced, keeps the whole entry. With a last use of 100 and a
// cutoff of 100, Flush (inclusive) removes the entry and Purge leaves it.
bool assManager::CanRemove(const Entry& entry, int64_t cutoff, bool inclusive) const
{
    if (entry.count != 0 || !entry.block || entry.block->GetLockCount() > 0)
        return false;
    for (assBlock* old : entry.displaced) {
        if (old->GetLockCount() > 0)
            return false;
    }
    const int64_t lastUse = entry.block->GetLastUse();
    return inclusive ? lastUse <= cutoff : lastUse < cutoff;
}

void assManager::Purge(float age)
{
    DeleteUnlockedOrphans(this);
    std::vector<std::pair<assId, Entry>> removed;
    {
        thrKernelMutexLock guard(m_lock);
        // The age is cut to whole units: 2.9 counts as 2.
        const int64_t cutoff = assNow() - int64_t(age);
        for (auto it = m_table.begin(); it != m_table.end();) {
            if (CanRemove(it->second, cutoff, false)) {
                removed.emplace_back(it->first, std::move(it->second));
                it = m_table.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Deleting a block releases the handles its objects hold, which re-enter
    // the table: done after the walk.
    for (auto& [id, entry] : removed) {
        DeleteBlocks(entry);
        ForgetAsset(id);
    }
}

void assManager::Flush(float age)
{
    DeleteUnlockedOrphans(this);
    // Deleting a block can drop the last reference to another, so passes repeat until one removes
    // nothing. With age 0, a block whose object holds the only handle to a second one goes in the
    // first pass and the second in the next; with a larger age the fresh stamp keeps the second.
    for (;;) {
        std::vector<assId> removed;
        std::vector<assBlock*> doomed;
        {
            thrKernelMutexLock guard(m_lock);
            const int64_t cutoff = assNow() - int64_t(age);
            for (auto it = m_table.begin(); it != m_table.end();) {
                Entry& entry = it->second;
                // Entries without blocks are dropped here but not added to removed, so they cause
                // no further pass.
                if (entry.count == 0 && !entry.block && entry.displaced.empty()) {
                    it = m_table.erase(it);
                } else if (CanRemove(entry, cutoff, true)) {
                    removed.push_back(it->first);
                    doomed.push_back(entry.block);
                    for (assBlock* old : entry.displaced)
                        doomed.push_back(old);
                    it = m_table.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Deleting a block releases the handles its objects hold, which
        // re-enter the manager: done outside the table walk.
        for (assBlock* block : doomed) {
            // CanRemove has seen a lock count of 0 for each of these, so they are deleted directly
            // and not by way of the orphan list.
            block->FreeData();
            delete block;
        }
        for (const assId& id : removed)
            ForgetAsset(id);
        if (removed.empty())
            break;
        // Every tear-down flushes: a log line for an installed log, never
        // console output.
        if (LogTakes(corLevelDebug))
            COR_REPORT(kSource, corLevelDebug, "Flushed %d assets", int(removed.size()));
    }
}

void assManager::ForgetAsset(const assId& id)
{
    // The table does not record which resolver made a block, so all of them are told.
    for (assResolver* resolver : CopyResolvers())
        resolver->Forget(id);
}

int assManager::AddResolver(assResolver* resolver)
{
    thrKernelMutexLock guard(m_lock);
    // Test and insertion share one lock, so two threads cannot both add the same resolver.
    if (m_resolvers.Contains(resolver))
        return COR_REPORT_AT(kSource, 754, corLevelError, "Adding duplicate resolver");
    m_resolvers.Add(resolver);
    return 0;
}

int assManager::RemoveResolver(assResolver* resolver)
{
    thrKernelMutexLock guard(m_lock);
    if (!m_resolvers.Remove(resolver))
        return COR_REPORT_AT(kSource, 772, corLevelError, "Removing resolver not found");
    return 0;
}

void assManager::DeleteResolvers()
{
    assResolver* resolver = nullptr;
    std::vector<assResolver*> all;
    // The list is emptied before the first delete, so a destructor that calls the manager does not
    // meet a resolver already deleted.
    while (m_resolvers.PopFront(resolver))
        all.push_back(resolver);
    for (assResolver* r : all)
        delete r;
}

uint32_t assManager::GetAssetTimestamp(const assId& id)
{
    for (assResolver* resolver : CopyResolvers()) {
        const uint32_t time = resolver->GetTimestamp(id);
        // 0 means the resolver does not know the asset, and the next one is asked.
        if (time)
            return time;
    }
    return 0;
}

uint32_t assManager::GetAssetSize(const assId& id)
{
    for (assResolver* resolver : CopyResolvers()) {
        const int64_t size = resolver->GetSize(id);
        // 0 and -1 both pass the question on. A size above 32 bits is reported as UINT32_MAX
        // instead of wrapping to a small number.
        if (size > 0)
            return size > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(size);
    }
    return 0;
}

void assManager::EnumerateAssets(uint32_t typeTag, std::vector<assId>& out)
{
    assPolicy* policy = GetCurrentPolicy();
    // Results are appended, so out keeps what it held, and an id known to two resolvers appears
    // twice.
    for (assResolver* resolver : CopyResolvers())
        resolver->Enumerate(policy, typeTag, out);
}

bool assManager::HasBlock(const assId& id)
{
    thrKernelMutexLock guard(m_lock);
    auto it = m_table.find(id);
    // A failure block counts too, while an entry made only by AddRef does not; HasEntry is true
    // for both.
    return it != m_table.end() && it->second.block;
}

bool assManager::HasEntry(const assId& id)
{
    thrKernelMutexLock guard(m_lock);
    return m_table.count(id) != 0;
}

int assManager::GetReferenceCount(const assId& id)
{
    thrKernelMutexLock guard(m_lock);
    auto it = m_table.find(id);
    return it == m_table.end() ? 0 : it->second.count;
}

void assManager::AddAlias(const assId& alias, assBlock* source)
{
    if (!source)
        return;
    source->GetMutex().Lock();
    assBlock* clone = source->Clone();
    // Unlocked before the manager lock is taken, so that the two are not held together.
    source->GetMutex().Unlock();
    // Handles count their references under this key, so it has to be the id the clone is stored
    // under.
    clone->SetManagerKey(alias);
    thrKernelMutexLock guard(m_lock);
    Entry& entry = m_table[alias];
    if (entry.block)
        entry.displaced.push_back(entry.block);
    entry.block = clone;
}

bool assManager::IsRedirected(const assId& id)
{
    thrKernelMutexLock guard(m_lock);
    auto it = m_table.find(id);
    // True when the block loads from an id other than the one it is filed under, as with an alias.
    return it != m_table.end() && it->second.block && it->second.block->GetLoadId() != id;
}

void assManager::RegisterMetaInterface(assHandleMetaInterface* meta, void* user, assFailureCallback callback)
{
    if (!callback)
        return;
    thrKernelMutexLock guard(m_lock);
    // Registering the same interface again replaces both callback and user; a null callback
    // changes nothing.
    m_failures[meta] = Failure{callback, user};
}

assFailureCallback assManager::UnregisterMetaInterface(assHandleMetaInterface* meta)
{
    thrKernelMutexLock guard(m_lock);
    auto it = m_failures.find(meta);
    if (it == m_failures.end())
        return nullptr;
    assFailureCallback callback = it->second.callback;
    m_failures.erase(it);
    return callback;
}

assBase* assManager::CallFailureCallback(assBlock* block, int reason)
{
    Failure failure{nullptr, nullptr};
    {
        thrKernelMutexLock guard(m_lock);
        auto it = m_failures.find(block->GetMetaInterface());
        if (it == m_failures.end())
            return nullptr;
        // Copied so that the callback runs without the manager lock and may use the manager
        // itself. It can therefore still be running just after UnregisterMetaInterface returns, so
        // user must stay valid until such a call is over.
        failure = it->second;
    }
    assBlockEntry* entry = block->GetCurrentEntry();
    return failure.callback(&block->GetLoadId(), entry ? entry->context : nullptr, reason, failure.user);
}

void assManager::ReportLeaks()
{
    StopPreloader();
    // Clears out what nobody holds, so the walk below reports only references and locks that are
    // still open; one entry can give both reports.
    Flush(0.0f);
    thrKernelMutexLock guard(m_lock);
    for (auto& [id, entry] : m_table) {
        if (entry.count > 0)
            COR_REPORT_AT(kSource, 729, corLevelWarning, "Couldn't flush %s: Proxy lock count %d", id.ToString().c_str(),
                          entry.count);
        if (entry.block && entry.block->GetLockCount() > 0)
            COR_REPORT_AT(kSource, 736, corLevelWarning, "Couldn't flush %s: Lock count %d", id.ToString().c_str(),
                          entry.block->GetLockCount());
    }
}

// The pointer is set to null before the object is deleted, so other threads stop finding it and a
// second call deletes null.
void assManager::StopPreloader()
{
    // Its records give their blocks back, which needs the loader still there.
    delete m_preloader.exchange(nullptr, std::memory_order_acq_rel);
}

void assManager::StopLoaders()
{
    StopPreloader();
    assBackgroundLoader* loader = m_loader.load(std::memory_order_acquire);
    if (!loader)
        return;
    loader->Stop();
    // The thread has to end before its object is deleted; m_loader stays set until then.
    loader->Join();
    m_loader.store(nullptr, std::memory_order_release);
    delete loader;
}

// Can run twice, as when a caller shuts down and the destructor follows: the second run finds both
// pointers null and flushes what is left.
void assManager::Shutdown()
{
    StopLoaders();
    Flush(0.0f);
    ReportLeaks();
}

void assManager::OnAsyncLoadingChanged(bool on)
{
    // After StopPreloader there is none, and the change is ignored.
    if (assPreloader* preloader = GetPreloader())
        preloader->SetPaused(!on);
}
