#pragma once
// Asset blocks: the data source behind one id, one entry per load context,
// one shared memory copy, lock counting and the synchronous and background
// load steps.
#include "lumarc/assets/assBase.h"
#include "ostrel2/thread/thrMutex.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

class stoFile;
class stoFileMemory;

enum assEntryState : int32_t {
    assStateQueued = 0x8000,
    assStateReading = 0x8001,
    assStateInMemory = 0x8002,
    assStateReadDone = 0x8003,
    assStateIdle = 0x8004,
};

inline bool assStateIsFinished(int32_t state) { return state < 0x8000; }
inline bool assStateIsPending(int32_t state) { return state >= 0x8000 && state <= 0x8003; }

// Seconds; tests may replace the clock.
int64_t assNow();
void assSetClock(int64_t (*clock)());

// The process-wide asynchronous-loading switch (initially on); answers the
// previous value and pauses or resumes the preloader on a change.
bool assSetAsyncLoading(bool on);
bool assIsAsyncLoading();

struct assBlockEntry {
    assContextBase* context = nullptr;
    assBase* object = nullptr;
    // Read by waiting loops on other threads.
    std::atomic<int32_t> state{assStateIdle};
    // A failure stored by the loader thread whose fallback object the
    // finishing thread has not made yet.
    std::atomic<bool> fallbackDue{false};
    int32_t priorityClass = 1;
    float priorityWeight = 0.0f;
};

class assBlock {
public:
    assBlock(const assId& loadId, assHandleMetaInterface* meta, assContextBase* context);
    virtual ~assBlock();

    virtual bool IsFailure() const { return false; }
    virtual assBase* Load();
    virtual assBlock* Clone() = 0;
    virtual void ReadData(assContextBase* context);
    virtual int AcquireAssetData(stoFile** outStream) = 0;
    virtual void ReleaseAssetData(stoFile* stream) = 0;
    virtual int AcquireAssetDataMemory(stoFileMemory** outMemory) = 0;
    virtual void ReleaseAssetDataMemory(stoFileMemory* memory) = 0;

    void SelectContext(assContextBase* context);
    assBlockEntry* FindEntry(const assContextBase* context);
    // Removes the entry of the context with its object and context clone,
    // once no loader request and no read is in flight for it. Callers hold
    // the block mutex.
    void DropEntry(const assContextBase* context);
    void CreateObject(assBlockEntry* entry);
    void RequestAsync(int priorityClass);
    bool CancelAsync();
    assBase* Lock();
    assBase* LockNoLoad();
    int Unlock();
    void FreeData();
    stoFileMemory* AcquireMemory(const assContextBase* context);
    stoFileMemory* PeekMemory(const assContextBase* context);
    // locked: the entry whose load-table lock the caller holds, if any.
    void ReleaseMemory(const assContextBase* context, stoFileMemory* memory, const assBlockEntry* locked = nullptr);
    bool IsReadyToFinish();
    // True while Load still has work for the current entry: nothing loaded
    // yet, or a failure the loader thread left without its fallback.
    bool NeedsLoad() const;

    const assId& GetLoadId() const { return m_loadId; }
    const assId& GetManagerKey() const { return m_managerKey; }
    void SetManagerKey(const assId& key) { m_managerKey = key; }
    assHandleMetaInterface* GetMetaInterface() const { return m_meta.load(std::memory_order_acquire); }
    void SetMetaInterface(assHandleMetaInterface* meta) { m_meta.store(meta, std::memory_order_release); }
    assBlockEntry* GetCurrentEntry() const { return m_current; }
    int32_t GetLockCount() const { return m_lockCount.load(std::memory_order_acquire); }
    // Raised and lowered by the background loader for the requests it holds.
    void AddUse() { m_lockCount.fetch_add(1, std::memory_order_acq_rel); }
    void ReleaseUse();
    int64_t GetLastUse() const { return m_lastUse.load(std::memory_order_acquire); }
    void StampLastUse() { m_lastUse.store(assNow(), std::memory_order_release); }
    bool HasMemoryCopy();
    int GetMemoryUses();
    int GetEntryCount();

    thrRecursiveMutex& GetMutex() { return m_mutex; }

    assBlock(const assBlock&) = delete;
    assBlock& operator=(const assBlock&) = delete;

protected:
    // Reads the entry now on this thread (the loader could not take it).
    void ReadHere(assBlockEntry* entry);
    // Waits under the block mutex until the entry's data is read or failed.
    void WaitForRead(assBlockEntry* entry, bool requested);
    assBase* FinishEntry(assBlockEntry* entry);

    assId m_loadId;
    assId m_managerKey;
    std::list<assBlockEntry> m_entries;
    assBlockEntry* m_current;
    // Set by the first typed bind while the loader may create objects.
    std::atomic<assHandleMetaInterface*> m_meta;
    std::atomic<int32_t> m_lockCount;
    stoFileMemory* m_memory;
    int32_t m_memoryUses;
    thrRecursiveMutex m_mutex;
    std::atomic<int64_t> m_lastUse;
};

class assOSFileBlock : public assBlock {
public:
    assOSFileBlock(assHandleMetaInterface* meta, const assId& id, const std::string& path, assContextBase* context);
    assBlock* Clone() override;
    int AcquireAssetData(stoFile** outStream) override;
    void ReleaseAssetData(stoFile* stream) override;
    int AcquireAssetDataMemory(stoFileMemory** outMemory) override;
    void ReleaseAssetDataMemory(stoFileMemory* memory) override;
    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
};

class assPackManager;

// Data in a pack-file entry, read through the pack manager that holds it.
class assPackFileBlock : public assBlock {
public:
    assPackFileBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, assPackManager* packs);
    assBlock* Clone() override;
    int AcquireAssetData(stoFile** outStream) override;
    void ReleaseAssetData(stoFile* stream) override;
    int AcquireAssetDataMemory(stoFileMemory** outMemory) override;
    void ReleaseAssetDataMemory(stoFileMemory* memory) override;
    assPackManager* GetPackManager() const { return m_packs; }

private:
    assPackManager* m_packs;
};

// The "proxy asset block" for an id no resolver provides.
class assBlockFailure : public assBlock {
public:
    assBlockFailure(const assId& id, assHandleMetaInterface* meta, assContextBase* context)
        : assBlock(id, meta, context) {}
    bool IsFailure() const override { return true; }
    assBase* Load() override;
    assBlock* Clone() override;
    void ReadData(assContextBase* context) override;
    int AcquireAssetData(stoFile** outStream) override;
    void ReleaseAssetData(stoFile* stream) override;
    int AcquireAssetDataMemory(stoFileMemory** outMemory) override;
    void ReleaseAssetDataMemory(stoFileMemory* memory) override;
};
