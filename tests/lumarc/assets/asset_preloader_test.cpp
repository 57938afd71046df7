/*
 * Drives the asset preloader against a real asset manager whose files live in memory, so tests can
 * count reads, created objects and references. A test builds catalogs of asset ids, hands one to
 * the preloader, waits for its job to reach state 3 and then checks what was loaded, held and
 * released. Loading happens on another thread, so results are polled for or read under a mutex.
 * The fixture keeps the manager, the journal and the locked catalog handles, and must take them
 * down in a fixed order. The last test builds its own manager for each combination of settings it
 * tries.
 */
#include "support/asset_test_support.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assPreloader.h"

#include "ostrel2/thread/thrThreading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace {

using asstest::CatalogChunk;
using asstest::WaitFor;

// Type codes the preloader matches against an id: with a handler set for kAnim alone, pre_b.anm is
// the one id of one.ctl that reaches it.
constexpr uint32_t kGeo = assFourCC('G', 'B', 'O', 'D');
constexpr uint32_t kAnim = assFourCC('A', 'N', 'I', 'M');

// Records the ids handed to it; takes them when asked to.
class Recorder : public assPreloader::PreloadFunc {
public:
    // Called by the preloader's worker, hence the mutex. Returning 1 takes the asset over, and the
    // preloader then creates no object for it; returning 0 leaves the loading to the preloader.
    int Preload(const assId& id) override
    {
        std::lock_guard<std::mutex> guard(lock);
        preloaded.push_back(id);
        return take ? 1 : 0;
    }
    void Release(const assId& id) override
    {
        std::lock_guard<std::mutex> guard(lock);
        released.push_back(id);
    }
    // Returns a copy made under the mutex, so the caller can compare it while the worker may still
    // be appending.
    std::vector<assId> Preloaded()
    {
        std::lock_guard<std::mutex> guard(lock);
        return preloaded;
    }
    std::vector<assId> Released()
    {
        std::lock_guard<std::mutex> guard(lock);
        return released;
    }
    std::mutex lock;
    std::vector<assId> preloaded, released;
    // Set before the recorder is registered as a handler, so the worker sees one value throughout.
    bool take = false;
};

class AssetPreloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        manager = std::make_unique<assManager>();
        // Handed to the manager below and deleted through DeleteResolvers, so the fixture must not
        // delete it.
        resolver = new asstest::BytesResolver(&journal);
        resolver->files = {{"pre_a.geo", "a"},       {"pre_b.anm", "b"},         {"pre_c.geo", "c"},
                           {"pre_fx.fx", "fx"},      {"pre_lib.shl", "lib"},     {"pre_inc.fxi", "inc"},
                           {"pre_gone.geo", "<missing>"}};
        AddCatalog("one.ctl", {"pre_c.geo", "pre_a.geo", "pre_b.anm", "pre_fx.fx", "pre_lib.shl", "pre_inc.fxi"});
        AddCatalog("two.ctl", {"pre_a.geo"});
        // Two ways to fail: pre_gone.geo is in the map but marked missing, pre_nowhere.geo has no
        // entry in it.
        AddCatalog("failing.ctl", {"pre_gone.geo", "pre_nowhere.geo"});
        manager->AddResolver(resolver);
        preloader = manager->GetPreloader();
        ASSERT_NE(preloader, nullptr);
    }
    void TearDown() override
    {
        // A test may stop early with the gate shut or the switch off. A loader still held at the
        // gate would keep the shutdown waiting, and the switch outlives the manager, so it would
        // carry over into the next test.
        journal.gateClosed = false;
        assSetAsyncLoading(true);
        ShutDown();
    }
    void ShutDown()
    {
        // Tests that shut down themselves have already reset the manager, so the call from
        // TearDown ends here.
        if (!manager)
            return;
        // The handles are given up while the manager they were bound through still exists.
        catalogs.clear();
        // The loaders end (after the read in flight) before the resolvers
        // they read through are deleted.
        manager->StopLoaders();
        manager->DeleteResolvers();
        manager.reset();
    }
    void AddCatalog(const std::string& name, const std::vector<std::string>& ids)
    {
        CatalogChunk chunk;
        for (const std::string& id : ids)
            chunk.counts.emplace_back(assId(id), 1);
        resolver->files[name] = chunk.Bytes();
    }
    // Binds and locks the catalog on first use and returns the same handle afterwards, still
    // locked. Tests call it early to get the catalog read before they shut the gate or turn the
    // switch off. The reference stays valid until ShutDown clears the map, as map nodes do not
    // move.
    assPreloader::CatalogHandle& Catalog(const std::string& name)
    {
        auto& handle = catalogs[name];
        if (!handle.Base().IsBound()) {
            // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value.
            EXPECT_EQ(handle.Bind(assId(name)), 0);
            EXPECT_NE(handle.Lock(), nullptr) << name;
        }
        return handle;
    }
    // The catalog pointer is the key by which the preloader finds a job.
    assCatalog* CatalogOf(const std::string& name) { return Catalog(name).Get()->GetCatalog(); }
    bool Finished(const std::string& name)
    {
        assCatalog* catalog = CatalogOf(name);
        // State 3 is a finished job, whether or not its assets loaded; the tests also meet 1 for a
        // queued job and -1 for none.
        return WaitFor([&] { return preloader->GetJobState(catalog) == 3; });
    }
    // Reads the state of an asset's entry in the preload context. Returns -100 if the manager has
    // no block for the id and -200 if the block has no such entry, which is what remains after the
    // last release.
    int32_t PreloadState(const char* name)
    {
        assBlock* block = manager->HasBlock(assId(name)) ? manager->GetBlock(assId(name), nullptr, nullptr, 1) : nullptr;
        if (!block)
            return -100;
        // Held over both the lookup and the read, so the entry pointer is not used outside the
        // mutex.
        block->GetMutex().Lock();
        assBlockEntry* entry = block->FindEntry(&assGetPreloadContext());
        const int32_t state = entry ? entry->state.load() : -200;
        block->GetMutex().Unlock();
        return state;
    }

    // Declared ahead of the manager so that it is destroyed later: the resolver keeps a pointer to
    // it.
    asstest::Journal journal;
    std::unique_ptr<assManager> manager;
    // This and the preloader pointer are valid only until ShutDown.
    asstest::BytesResolver* resolver = nullptr;
    assPreloader* preloader = nullptr;
    std::map<std::string, assPreloader::CatalogHandle> catalogs;
};

TEST_F(AssetPreloaderTest, PreloadsListedAssetsInIdOrderOnceAndHoldsThemUntilReleased)
{
    Recorder recorder;
    preloader->SetTypeHandler(kGeo, &recorder);
    preloader->SetTypeHandler(kAnim, &recorder);

    ASSERT_EQ(preloader->AddCatalog(Catalog("one.ctl")), 0);
    ASSERT_TRUE(Finished("one.ctl"));
    // Effects, shader libraries and include files are never preloaded.
    std::vector<assId> expected = {assId("pre_c.geo"), assId("pre_a.geo"), assId("pre_b.anm")};
    // Sorted by the order of assId itself, since the catalog lists its ids in a different sequence
    // from the one expected.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recorder.Preloaded(), expected);
    for (const char* excluded : {"pre_fx.fx", "pre_lib.shl", "pre_inc.fxi"}) {
        EXPECT_EQ(preloader->GetReferenceCount(assId(excluded)), 0) << excluded;
        EXPECT_EQ(journal.Created(excluded), 0) << excluded;
    }
    // The handler declined: the data was read into memory in the preload context.
    EXPECT_EQ(PreloadState("pre_a.geo"), int32_t(assStateInMemory));
    EXPECT_EQ(journal.Fetches("pre_a.geo"), 1);
    EXPECT_EQ(manager->GetReferenceCount(assId("pre_a.geo")), 1);

    // A second catalog listing the same asset loads nothing more.
    ASSERT_EQ(preloader->AddCatalog(Catalog("two.ctl")), 0);
    ASSERT_TRUE(Finished("two.ctl"));
    // One reference per job: 1 from one.ctl and 1 from two.ctl make 2, while the fetches stay at 1
    // and the handler calls at 3.
    EXPECT_EQ(preloader->GetReferenceCount(assId("pre_a.geo")), 2);
    EXPECT_EQ(journal.Fetches("pre_a.geo"), 1);
    EXPECT_EQ(recorder.Preloaded().size(), 3u);

    // Added twice, released once: still preloaded.
    ASSERT_EQ(preloader->AddCatalog(Catalog("one.ctl")), 0);
    // Adding the same catalog again raises its count from 1 to 2 instead of referencing its assets
    // again. The first release brings it back to 1 and pre_c.geo keeps its reference; the second
    // ends the job.
    EXPECT_EQ(CatalogOf("one.ctl")->GetPreloadCount(), 2);
    ASSERT_EQ(preloader->ReleaseCatalog(CatalogOf("one.ctl")), 0);
    EXPECT_EQ(preloader->GetReferenceCount(assId("pre_c.geo")), 1);
    ASSERT_EQ(preloader->ReleaseCatalog(CatalogOf("one.ctl")), 0);
    EXPECT_EQ(preloader->GetJobState(CatalogOf("one.ctl")), -1);
    EXPECT_EQ(preloader->GetReferenceCount(assId("pre_c.geo")), 0);
    EXPECT_EQ(manager->GetReferenceCount(assId("pre_c.geo")), 0);
    EXPECT_EQ(PreloadState("pre_c.geo"), -200);  // the preload entry is gone
    // The asset of the other catalog stays until that one goes too.
    EXPECT_EQ(preloader->GetReferenceCount(assId("pre_a.geo")), 1);
    EXPECT_EQ(manager->GetReferenceCount(assId("pre_a.geo")), 1);
    // With the job gone a further release is refused, and pre_a.geo keeps the reference two.ctl
    // has on it.
    EXPECT_EQ(preloader->ReleaseCatalog(CatalogOf("one.ctl")), -1);
    ASSERT_EQ(preloader->ReleaseCatalog(CatalogOf("two.ctl")), 0);
    EXPECT_EQ(manager->GetReferenceCount(assId("pre_a.geo")), 0);
    // Declined ids are released through the handler as well, and pre_a.geo counts once although
    // two catalogs held it.
    EXPECT_EQ(recorder.Released().size(), 3u);
    EXPECT_EQ(preloader->ReleaseCatalog(nullptr), -1);

    assPreloader::CatalogHandle unbound;
    EXPECT_EQ(preloader->AddCatalog(unbound), -1);
    // The recorder is local and dies before TearDown runs, so the preloader must not keep a
    // pointer to it.
    preloader->SetTypeHandler(kGeo, nullptr);
    preloader->SetTypeHandler(kAnim, nullptr);
}

TEST_F(AssetPreloaderTest, AHandlerTakesItsTypeAndFailedLoadsStillFinish)
{
    Recorder recorder;
    recorder.take = true;
    // No handler is set for kGeo, so the .geo assets of the same catalog are loaded by the
    // preloader itself.
    preloader->SetTypeHandler(kAnim, &recorder);
    ASSERT_EQ(preloader->AddCatalog(Catalog("one.ctl")), 0);
    ASSERT_TRUE(Finished("one.ctl"));
    EXPECT_EQ(recorder.Preloaded(), std::vector<assId>{assId("pre_b.anm")});
    EXPECT_EQ(journal.Created("pre_b.anm"), 0);
    // A taken asset is still counted, which is what later gets it released through the handler.
    EXPECT_EQ(preloader->GetReferenceCount(assId("pre_b.anm")), 1);

    asstest::Capture quiet;
    ASSERT_EQ(preloader->AddCatalog(Catalog("failing.ctl")), 0);
    // Both listed assets fail, yet the job reaches its finished state instead of waiting for them.
    ASSERT_TRUE(Finished("failing.ctl"));
    EXPECT_LT(PreloadState("pre_gone.geo"), 0);
    EXPECT_LT(PreloadState("pre_nowhere.geo"), 0);

    // Ends both jobs without naming their catalogs, and gives back the references on assets that
    // failed to load.
    preloader->ReleaseAll();
    EXPECT_EQ(recorder.Released(), std::vector<assId>{assId("pre_b.anm")});
    EXPECT_EQ(preloader->GetJobState(CatalogOf("one.ctl")), -1);
    EXPECT_EQ(manager->GetReferenceCount(assId("pre_gone.geo")), 0);
    preloader->SetTypeHandler(kAnim, nullptr);
}

// A job releases only the records it referenced: an id it skipped (its
// type excluded by then) stays with the job that holds it.
TEST_F(AssetPreloaderTest, ReleasingAJobLeavesRecordsItNeverReferenced)
{
    ASSERT_EQ(preloader->AddCatalog(Catalog("two.ctl")), 0);
    ASSERT_TRUE(Finished("two.ctl"));
    EXPECT_EQ(preloader->GetReferenceCount(assId("pre_a.geo")), 1);
    // Applies to jobs run from here on; the reference two.ctl already holds on pre_a.geo stays. Of
    // one.ctl, just pre_b.anm is now referenced.
    preloader->ExcludeType(kGeo);
    EXPECT_TRUE(preloader->IsTypeExcluded(kGeo));
    ASSERT_EQ(preloader->AddCatalog(Catalog("one.ctl")), 0);
    ASSERT_TRUE(Finished("one.ctl"));
    EXPECT_EQ(preloader->GetReferenceCount(assId("pre_a.geo")), 1);
    EXPECT_EQ(preloader->GetReferenceCount(assId("pre_b.anm")), 1);
    // If this release went by the catalog's list, pre_a.geo would drop from 1 to 0 and lose data
    // that two.ctl still holds.
    ASSERT_EQ(preloader->ReleaseCatalog(CatalogOf("one.ctl")), 0);
    EXPECT_EQ(preloader->GetReferenceCount(assId("pre_a.geo")), 1);
    EXPECT_EQ(manager->GetReferenceCount(assId("pre_a.geo")), 1);
    EXPECT_EQ(PreloadState("pre_a.geo"), int32_t(assStateInMemory));
    EXPECT_EQ(preloader->GetReferenceCount(assId("pre_b.anm")), 0);
}

TEST_F(AssetPreloaderTest, PausedWhileAsynchronousLoadingIsOff)
{
    // Both catalogs are read while the switch is on; the later calls return the same handles
    // without loading.
    Catalog("one.ctl");
    Catalog("two.ctl");
    // The call returns the previous setting: true here, false when the switch is turned on again
    // below.
    EXPECT_TRUE(assSetAsyncLoading(false));
    ASSERT_EQ(preloader->AddCatalog(Catalog("one.ctl")), 0);
    ASSERT_EQ(preloader->AddCatalog(Catalog("two.ctl")), 0);
    // Gives the worker time to start the job if the switch failed to hold it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(preloader->GetJobState(CatalogOf("one.ctl")), 1);
    // Released while still queued: no asset was touched.
    ASSERT_EQ(preloader->ReleaseCatalog(CatalogOf("one.ctl")), 0);
    EXPECT_EQ(journal.Created("pre_c.geo"), 0);
    EXPECT_EQ(preloader->GetReferenceCount(assId("pre_c.geo")), 0);

    // Back on: the queued job runs.
    EXPECT_FALSE(assSetAsyncLoading(true));
    ASSERT_TRUE(Finished("two.ctl"));
    EXPECT_EQ(preloader->GetReferenceCount(assId("pre_a.geo")), 1);
    // pre_c.geo is listed in one.ctl alone, so a zero here shows that the released job did not run
    // later.
    EXPECT_EQ(journal.Created("pre_c.geo"), 0);
}

TEST_F(AssetPreloaderTest, ShutdownWithAReadInFlightAndJobsQueuedEnds)
{
    // Loaded before the gate shuts, so that the reads of the catalogs themselves are over by then.
    Catalog("one.ctl");
    Catalog("two.ctl");
    journal.gateClosed = true;
    ASSERT_EQ(preloader->AddCatalog(Catalog("one.ctl")), 0);
    // Once the loader sits in the gate, the job added next is certain to queue behind a read in
    // flight.
    ASSERT_TRUE(WaitFor([&] { return journal.inGate.load(); }));
    ASSERT_EQ(preloader->AddCatalog(Catalog("two.ctl")), 0);
    // Shutting down gives the blocks back, which waits for the read the
    // loader is in; it ends as soon as that read does.
    auto done = std::async(std::launch::async, [this] { ShutDown(); });
    // Must stay non-fatal: leaving the test here would destroy the future, whose destructor waits
    // for the shutdown, while the gate is still shut.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    journal.gateClosed = false;
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(AssetPreloaderTest, ShutdownWhilePausedWithJobsQueuedEnds)
{
    Catalog("one.ctl");
    assSetAsyncLoading(false);
    ASSERT_EQ(preloader->AddCatalog(Catalog("one.ctl")), 0);
    // The second add leaves the catalog with two preloads and no release to match them, and the
    // shutdown has to end regardless.
    ASSERT_EQ(preloader->AddCatalog(Catalog("one.ctl")), 0);
    auto done = std::async(std::launch::async, [this] { ShutDown(); });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Reads its bytes on the loader thread.
class ThreadedBytes : public assBaseGeneric {
public:
    ThreadedBytes() { m_loaderThread = true; }
};

// Turns asynchronous loading off from the preloader's own thread, at the
// asset it is handed, and declines it: the worker goes on to that asset's
// request with the switch off.
class SwitchOff : public assPreloader::PreloadFunc {
public:
    int Preload(const assId&) override
    {
        assSetAsyncLoading(false);
        return 0;
    }
};

// Asynchronous loading switched off around a preload job: with the block
// already loaded or not, its type reading on the loader thread or not, and
// the switch turned off before the job, while the worker is at the asset, or
// after the job. Every step ends, and a later Lock on this thread loads.
TEST(AssetPreloaderSwitch, TurningAsynchronousLoadingOffNeverHangsAJob)
{
    thrEnableThreading();
    enum When { kBefore, kDuring, kAfter };
    const char* const whenNames[] = {"before", "during", "after"};
    // Two by two by three settings, twelve runs, each with a manager, resolver and journal of its
    // own.
    for (bool loaded : {false, true}) {
        for (bool threaded : {false, true}) {
            for (When when : {kBefore, kDuring, kAfter}) {
                const std::string what = std::string(loaded ? "loaded" : "fresh") +
                                         (threaded ? ", loader-thread read, " : ", main-thread read, ") +
                                         "switched off " + whenNames[when];
                SCOPED_TRACE(what);
                // A failed ASSERT leaves only this lambda, so the loop goes on and the switch is
                // still restored after it.
                asstest::EndsInTime(what.c_str(), [&] {
                    asstest::Journal journal;
                    auto manager = std::make_unique<assManager>();
                    auto* resolver = new asstest::BytesResolver(&journal);
                    CatalogChunk chunk;
                    chunk.counts.emplace_back(assId("switch.geo"), 1);
                    resolver->files = {{"switch.geo", "switch data"}, {"switch.ctl", chunk.Bytes()}};
                    manager->AddResolver(resolver);
                    assPreloader* preloader = manager->GetPreloader();
                    SwitchOff switchOff;
                    if (when == kDuring)
                        preloader->SetTypeHandler(kGeo, &switchOff);

                    // The cast gives both arms of the conditional a common type, as the two
                    // instances are of different classes.
                    assHandleMetaInterface* meta =
                        threaded ? static_cast<assHandleMetaInterface*>(&assHandleMetaInterfaceT<ThreadedBytes>::Instance())
                                 : &assHandleMetaInterfaceT<assBaseGeneric>::Instance();
                    assHandleBase asset;
                    ASSERT_EQ(asset.Bind(assId("switch.geo"), meta, nullptr, 0), 0);
                    // Lock and Unlock leave the data loaded before the job starts; otherwise the
                    // block is bound but has not been read.
                    if (loaded) {
                        ASSERT_NE(asset.Lock(), nullptr);
                        asset.Unlock();
                    }
                    assPreloader::CatalogHandle catalog;
                    ASSERT_EQ(catalog.Bind(assId("switch.ctl")), 0);
                    ASSERT_NE(catalog.Lock(), nullptr);
                    assCatalog* listed = catalog.Get()->GetCatalog();

                    if (when == kBefore) {
                        EXPECT_TRUE(assSetAsyncLoading(false));
                    }
                    ASSERT_EQ(preloader->AddCatalog(catalog), 0);
                    assBlock* block = asset.GetBlock();
                    if (when == kDuring) {
                        // The preload entry appears when the worker gets to its request, which is
                        // after the handler has turned the switch off.
                        ASSERT_TRUE(WaitFor([&] { return block->FindEntry(&assGetPreloadContext()) != nullptr; }));
                        // Free once the worker is done with the block's request.
                        block->GetMutex().Lock();
                        EXPECT_FALSE(assIsAsyncLoading());
                        // Idle, not in memory: with the switch off the request was left without a
                        // load.
                        EXPECT_EQ(block->FindEntry(&assGetPreloadContext())->state.load(), int32_t(assStateIdle));
                        block->GetMutex().Unlock();
                    }
                    if (when == kAfter) {
                        ASSERT_TRUE(WaitFor([&] { return preloader->GetJobState(listed) == 3; }));
                        EXPECT_TRUE(assSetAsyncLoading(false));
                    }

                    // Must load on this thread in all three cases, as the switch is off by now in
                    // each of them.
                    auto* object = static_cast<assBaseGeneric*>(asset.Lock());
                    ASSERT_NE(object, nullptr);
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(object->GetData()), size_t(object->GetLength())),
                              "switch data");
                    asset.Unlock();

                    EXPECT_FALSE(assSetAsyncLoading(true));
                    // A job held back by the switch can run now that it is on again; one that had
                    // finished passes at once.
                    EXPECT_TRUE(WaitFor([&] { return preloader->GetJobState(listed) == 3; }));
                    EXPECT_EQ(preloader->ReleaseCatalog(listed), 0);
                    // The handler is local to this lambda, so it is withdrawn before it goes out
                    // of scope.
                    preloader->SetTypeHandler(kGeo, nullptr);
                    // Both handles let go of their blocks before the resolvers and the manager go.
                    asset.Reset();
                    catalog.Release();
                    manager->DeleteResolvers();
                    manager.reset();
                });
                // Repeated outside the lambda for a run that ended early, so the next one starts
                // with the switch on.
                assSetAsyncLoading(true);
            }
        }
    }
}

}  // namespace
