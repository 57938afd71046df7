#pragma once
// Loads ahead of need, in the background, every asset a catalog lists, and
// keeps those assets referenced until the catalog is released. A worker
// thread turns each added catalog into a job, queues a low-priority load of
// every listed asset in the preload context and watches the job until the
// background part of every load has finished.
#include "lumarc/assets/assCatalog.h"
#include "lumarc/assets/assHandle.h"
#include "ostrel2/thread/thrMutex.h"
#include "shared/mv/thread/mvxthread.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

class assBlock;
class assManager;

class assPreloader {
public:
    // Takes over the preloading of one asset type.
    class PreloadFunc {
    public:
        virtual ~PreloadFunc() = default;
        // Non-zero when it took the asset.
        virtual int Preload(const assId& id) { return 0; }
        virtual void Release(const assId& id) {}
    };

    using CatalogHandle = assHandle<assCatalogMaster>;

    explicit assPreloader(assManager* manager);
    ~assPreloader();

    // -1 when the handle holds no catalog.
    int AddCatalog(const CatalogHandle& handle);
    // -1 for no catalog or one not added.
    int ReleaseCatalog(assCatalog* catalog);
    void ReleaseAll();
    void ExcludeType(uint32_t type);
    bool IsTypeExcluded(uint32_t type);
    // Not owned; null removes the type's handler.
    void SetTypeHandler(uint32_t type, PreloadFunc* handler);
    // Waits (a bounded time) until the worker has taken the state over.
    void SetPaused(bool paused);

    // Diagnostics: the references the preloader holds for an id (0 without a
    // record), and the state of a catalog's job (-1 without one: 0 new,
    // 1 queued, 2 preloading or waiting, 3 finished).
    int GetReferenceCount(const assId& id);
    int GetJobState(assCatalog* catalog);

    assPreloader(const assPreloader&) = delete;
    assPreloader& operator=(const assPreloader&) = delete;

private:
    struct Job {
        explicit Job(const CatalogHandle& catalogHandle) : handle(catalogHandle) {}
        CatalogHandle handle;
        assCatalog* catalog = nullptr;
        std::atomic<int> state{0};
        std::vector<assId> ids;
        // The ids this job holds a record reference for, in order: a job cut
        // short or listing excluded types releases only these.
        std::vector<assId> referenced;
    };
    struct Record {
        int count = 0;
        uint32_t type = 0;
        assBlock* block = nullptr;
    };

    class assPreloaderThread : public mvx::Thread {
    public:
        explicit assPreloaderThread(assPreloader* owner);
        void RequestStop() { m_stop.store(true, std::memory_order_release); }

        assPreloader* m_owner;
        thrMutex m_queueMutex;
        std::list<Job*> m_queue;
        thrMutex m_waitMutex;
        std::list<Job*> m_waiting;
        std::atomic<Job*> m_processing{nullptr};
        std::atomic<Job*> m_checking{nullptr};
        std::atomic<bool> m_stop{false};
        std::atomic<bool> m_skip{false};
        std::atomic<bool> m_pauseRequested{false};
        std::atomic<bool> m_paused{false};

    protected:
        void ThreadMain() override;
    };

    void Process(Job* job);
    bool IsFinished(Job* job);
    // Takes the job out of the worker's lists, waiting while it works on it.
    void Withdraw(Job* job);
    void ReleaseId(const assId& id);
    PreloadFunc* FindHandler(uint32_t type);

    assManager* m_manager;
    thrMutex m_catalogMutex;
    std::map<assCatalog*, Job*> m_catalogs;
    thrMutex m_recordMutex;
    std::map<assId, Record*> m_records;
    std::vector<Record*> m_freeRecords;
    thrMutex m_excludedMutex;
    std::set<uint32_t> m_excluded;
    thrMutex m_handlerMutex;
    std::map<uint32_t, PreloadFunc*> m_handlers;
    assPreloaderThread* m_thread;
};
