#pragma once
// The process-wide registry of assets: ids to blocks, reference counts,
// resolvers, failure callbacks, purge and flush, and the loader thread.
#include "lumarc/assets/assId.h"
#include "ostrel2/storage/stoSafeList.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

class assBackgroundLoader;
class assBase;
class assPreloader;
class assBlock;
class assContextBase;
class assHandleMetaInterface;
class assResolver;
class thrKernelMutex;

// (load id, current context or null, reason: 2 load failed, 1 failure block, user value).
using assFailureCallback = assBase* (*)(const assId* loadId, assContextBase* context, int reason, void* user);

enum {
    assGetBlockNoFailure = 1,
    assGetBlockPacksOnly = 2 | 4,
};

// Lock order, outermost first:
//   1. the preloader's catalog mutex, then its queue and wait mutexes;
//   2. a block's mutex (recursive), then the background loader's mutex,
//      then the keyed table locks of that block (Load, Lock, RequestAsync);
//   3. the manager lock (m_lock), taken last: a failing load asks for its
//      failure callback while it holds its block's mutex.
// So the manager lock is never held while a block mutex, the loader's mutex
// or a resolver is waited for; purge and flush read a block's lock count and
// last use (atomics) under it, and free blocks only after leaving it.
class assManager {
public:
    assManager();
    ~assManager();

    static assManager* GetInstance() { return s_instance.load(std::memory_order_acquire); }

    // The id's block with the context selected, or null. The block is not
    // referenced: it stays valid only while something else holds the id.
    assBlock* GetBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int flags);
    // GetBlock that also counts one reference to the id, taken in the same
    // critical section that finds the block (the caller owes one Release).
    assBlock* BindBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int flags);
    void AddRef(const assId& id);
    void Release(const assId& id);
    bool UnloadAsset(const assId& id);
    void Purge(float age);
    void Flush(float age);
    void ForgetAsset(const assId& id);
    int AddResolver(assResolver* resolver);
    int RemoveResolver(assResolver* resolver);
    void DeleteResolvers();
    uint32_t GetAssetTimestamp(const assId& id);
    // The size the first resolver that knows the asset reports; 0 when none does.
    uint32_t GetAssetSize(const assId& id);
    void EnumerateAssets(uint32_t typeTag, std::vector<assId>& out);
    bool HasBlock(const assId& id);
    // The alias shares the source of the handle's block through a clone.
    void AddAlias(const assId& alias, assBlock* source);
    // True when the id resolves to another asset's block (an alias).
    bool IsRedirected(const assId& id);
    void RegisterMetaInterface(assHandleMetaInterface* meta, void* user, assFailureCallback callback);
    assFailureCallback UnregisterMetaInterface(assHandleMetaInterface* meta);
    assBase* CallFailureCallback(assBlock* block, int reason);
    void ReportLeaks();
    void StopLoaders();
    void Shutdown();

    assBackgroundLoader* GetBackgroundLoader() const { return m_loader.load(std::memory_order_acquire); }
    assPreloader* GetPreloader() const { return m_preloader.load(std::memory_order_acquire); }
    assPolicy* GetCurrentPolicy();
    assStringPolicy& GetStringPolicy() { return m_stringPolicy; }
    // Pauses (off) or resumes (on) the preloader.
    void OnAsyncLoadingChanged(bool on);

    // For tests and diagnostics.
    int GetReferenceCount(const assId& id);
    bool HasEntry(const assId& id);

    assManager(const assManager&) = delete;
    assManager& operator=(const assManager&) = delete;

private:
    struct Entry {
        assBlock* block = nullptr;
        int32_t count = 0;
        // Blocks of another asset type that this id's block replaced; freed
        // with the entry, so they are neither leaked nor stamped wrongly.
        std::vector<assBlock*> displaced;
    };
    struct Failure {
        assFailureCallback callback;
        void* user;
    };
    using Table = std::unordered_map<assId, Entry, assIdHash>;

    assBlock* Resolve(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int flags,
                      bool reference);
    // A block serves the caller's type when either has none or both agree;
    // an untyped block takes the caller's type. Under the manager lock.
    static bool Accepts(assBlock* block, assHandleMetaInterface* meta);
    static void SelectOn(assBlock* block, assContextBase* context);
    bool CanRemove(const Entry& entry, int64_t cutoff, bool inclusive) const;
    void DeleteBlocks(Entry& entry);
    std::vector<assResolver*> CopyResolvers();
    void StopPreloader();

    static std::atomic<assManager*> s_instance;

    assStringPolicy m_stringPolicy;
    assIntegerPolicy m_integerPolicy;
    assPolicy* m_currentPolicy;
    Table m_table;
    stoSafeList<assResolver*> m_resolvers;
    std::map<assHandleMetaInterface*, Failure> m_failures;
    std::atomic<assBackgroundLoader*> m_loader;
    std::atomic<assPreloader*> m_preloader;
    thrKernelMutex* m_lock;
};
