/*
 * Drives assManager, its blocks and its background loader against files held in a map, and checks
 * loading, reference and lock counts, freeing by age, priorities, cancelling, stopping and races
 * between threads. Bind asks the manager, which has MapResolver make a MemoryBlock; Lock or Load
 * then gets the bytes read, normally on the loader thread, and finished into an asset object. The
 * journal logs the reads and its gate can hold the loader inside one. g_time stands in for the
 * clock, so ages are exact. A reference or a lock keeps a block alive.
 */
#include "support/asset_test_support.h"

#include "lumarc/assets/assBackgroundLoader.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assResolver.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Moves only when a test sets it, and counts in the same unit as the ages given to Purge and
// Flush: 2000 to 2300 is an age of 300.
std::atomic<int64_t> g_time{1000};
int64_t TestClock() { return g_time.load(); }

using asstest::Capture;

// Shared record of what the loader thread read, and a gate that holds it.
struct Journal {
    // Guards reads alone; the other fields are atomics that tests poll while the loader runs.
    std::mutex lock;
    std::vector<std::string> reads;
    std::atomic<int> memoryFetches{0};
    std::atomic<bool> gateClosed{false};
    std::atomic<bool> inGate{false};
    void Record(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(lock);
        reads.push_back(what);
    }
    // Returns a copy, so a test can compare it while the loader goes on recording.
    std::vector<std::string> Reads()
    {
        std::lock_guard<std::mutex> guard(lock);
        return reads;
    }
};
// How blocks find the journal of the running test. TearDown sets it back to null after the manager
// is gone, and blocks then skip the recording.
Journal* g_journal = nullptr;

// Block whose file content is a string. It overrides the read itself, to log and hold it, and both
// ways of getting at the data, as a stream and as a copy in memory.
class MemoryBlock : public assBlock {
public:
    MemoryBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, std::string data)
        : assBlock(id, meta, context), m_data(std::move(data)) {}
    assBlock* Clone() override
    {
        // The copy takes over id, type and data, and the context of the current entry, or none if
        // no entry is current.
        return new MemoryBlock(m_loadId, m_meta, m_current ? m_current->context : nullptr, m_data);
    }
    // Records before the base class reads, so the journal shows the order in which requests were
    // taken up, including reads that then fail or find nothing to fetch.
    void ReadData(assContextBase* context) override
    {
        if (g_journal) {
            // Raised before the gate is tested: a test that has closed the gate and then sees
            // inGate knows the loader is held here.
            g_journal->inGate = true;
            while (g_journal->gateClosed.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            g_journal->inGate = false;
            const auto* sc = dynamic_cast<const assStringContext*>(context);
            // A text context is added after a slash, as in "a.txt/1", so reads of one block for
            // different contexts can be told apart.
            g_journal->Record(std::string(m_loadId.GetNameText()) + (sc ? "/" + sc->GetText() : ""));
        }
        assBlock::ReadData(context);
    }
    int AcquireAssetData(stoFile** out) override
    {
        *out = new stoFileMemory(m_data.data(), int(m_data.size()));
        return 0;
    }
    void ReleaseAssetData(stoFile* stream) override { delete stream; }
    // Counts every fetch, failed ones too, which is how tests see that two contexts share one copy
    // and that a preload of loaded data fetches nothing.
    int AcquireAssetDataMemory(stoFileMemory** out) override
    {
        if (g_journal)
            ++g_journal->memoryFetches;
        // This content stands for data that cannot be fetched: the id resolves and binds with 0,
        // and the failure shows at the load.
        if (m_data == "<missing>") {
            *out = nullptr;
            return -1;
        }
        *out = asstest::MemoryCopy(m_data);
        return 0;
    }
    void ReleaseAssetDataMemory(stoFileMemory* memory) override { delete memory; }

private:
    std::string m_data;
};

class MapResolver : public assResolver {
public:
    // Serves the ids listed in files. Null means not found, and the bind then ends at a failure
    // block or, with flag 1, at no block.
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int) override
    {
        if (onCreate)
            onCreate(id);
        // The map compares exactly and the id gives its first interned spelling, so the keys must
        // be written in that spelling.
        auto it = files.find(id.GetNameText());
        if (it == files.end())
            return nullptr;
        ++created;
        return new MemoryBlock(id, meta, context, it->second);
    }
    // Kept so that a test can check that the resolver is told when a block is freed.
    void Forget(const assId& id) override { forgotten.push_back(id); }
    std::map<std::string, std::string> files;
    std::vector<assId> forgotten;
    int created = 0;
    // Runs first in every CreateBlock; set before other threads bind.
    std::function<void(const assId&)> onCreate;
};

// A context whose copy the test holds up while the gate is closed.
std::atomic<bool> g_cloneGate{false};
// Clone raises it and nothing in Clone lowers it, so a test must clear it before closing the gate.
std::atomic<bool> g_inClone{false};
class SlowContext : public assStringContext {
public:
    using assStringContext::assStringContext;
    // Announces itself first and then waits, so a test can act at the moment a bind is in the
    // middle of copying its context.
    assContextBase* Clone() const override
    {
        g_inClone = true;
        while (g_cloneGate.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return new SlowContext(GetText());
    }
};

// Reads on the thread that finishes the load.
class TextAsset : public assBase {
public:
    int Read(stoFile* stream, const assId&, assContextBase*) override
    {
        const int length = stream->GetLength();
        text.resize(size_t(length));
        // An empty file gives an empty text and 0 without asking the stream for zero bytes.
        return length ? stream->Read(text.data(), uint32_t(length)) : 0;
    }
    // Fails on the content "bad" after a successful read, so -5 in a status can come from Finish
    // alone.
    int Finish(assContextBase*) override { return text == "bad" ? -5 : 0; }
    std::string text;
};

// Reads on the loader thread.
class ThreadedAsset : public TextAsset {
public:
    // Set in the constructor, so the flag is there before the first read of the object.
    ThreadedAsset() { m_loaderThread = true; }
};

// Has a type of its own so that dynamic_cast can tell a fallback from a normal TextAsset.
class Fallback : public TextAsset {};

// Holds a handle of another asset, dropped when the block frees it.
class HolderAsset : public TextAsset {
public:
    // Binds b.txt as part of its own load, so b.txt has one reference for as long as this object
    // lives. A bind that ends at a failure block answers 1 and fails this load too.
    int Finish(assContextBase*) override { return inner.Bind(assId("b.txt")) == 0 ? 0 : -1; }
    assHandle<TextAsset> inner;
};

class AssetManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        // Clock and journal are in place before the manager is made, so no block gets a stamp from
        // the real clock or goes unrecorded.
        assSetClock(&TestClock);
        g_time = 1000;
        g_journal = &journal;
        manager = std::make_unique<assManager>();
        // The manager owns it from AddResolver on and deletes it in DeleteResolvers; the raw
        // pointer lets tests change its files and hooks.
        resolver = new MapResolver();
        resolver->files = {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}, {"bad.txt", "bad"},
                           {"missing.txt", "<missing>"}};
        manager->AddResolver(resolver);
    }
    void TearDown() override
    {
        // A loader still held in a read would keep the manager from shutting down, so the gate
        // opens first.
        journal.gateClosed = false;
        manager->DeleteResolvers();
        manager.reset();
        // Cleared after the manager is gone, because a read on the loader thread may use the
        // journal until then.
        g_journal = nullptr;
        assSetClock(nullptr);
        // A process-wide setting that one case turns off; put back here even if that case ends
        // early.
        assSetAsyncLoading(true);
    }
    using TextHandle = assHandle<TextAsset>;

    Journal journal;
    std::unique_ptr<assManager> manager;
    MapResolver* resolver = nullptr;
};

TEST_F(AssetManagerTest, LockLoadsThroughTheLoaderAndUnlockPairs)
{
    for (bool threaded : {false, true}) {
        assHandleBase handle;
        assHandleMetaInterface* meta = threaded ? static_cast<assHandleMetaInterface*>(&assHandleMetaInterfaceT<ThreadedAsset>::Instance())
                                                : &assHandleMetaInterfaceT<TextAsset>::Instance();
        ASSERT_EQ(handle.Bind(assId("a.txt"), meta, nullptr, 0), 0);
        EXPECT_EQ(manager->GetReferenceCount(assId("a.txt")), 1);
        auto* asset = static_cast<TextAsset*>(handle.Lock());
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->text, "alpha");
        EXPECT_TRUE(handle.IsLoaded());
        EXPECT_EQ(handle.Status(), 0);
        EXPECT_EQ(handle.Unlock(), 0);
        // Moves the clock so that a stamp made by the refused Unlock below would show as 5000.
        g_time = 5000;
        EXPECT_EQ(handle.Unlock(), -1);  // already 0: no new stamp
        EXPECT_NE(handle.GetBlock()->GetLastUse(), 5000);
        EXPECT_EQ(handle.Reset(), 0);
        EXPECT_EQ(handle.Reset(), -1);
        // Frees the block, so that the second round binds the same id with the other type to a new
        // one.
        manager->Flush(0.0f);
        g_time = 1000;
    }
}

TEST_F(AssetManagerTest, FailureBlocksAndFallbackObjects)
{
    Capture capture;
    // No resolver: the same failure block twice, or null with flag 1.
    assHandleBase first, second, none;
    // 1 means bound, but to a failure block; -1 below means not bound at all.
    EXPECT_EQ(first.Bind(assId("nowhere.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 1);
    EXPECT_EQ(second.Bind(assId("nowhere.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 1);
    EXPECT_EQ(first.GetBlock(), second.GetBlock());
    EXPECT_EQ(none.Bind(assId("elsewhere.txt"), TextHandle::GetMetaInterface(), nullptr, 1), -1);
    EXPECT_EQ(manager->GetBlock(assId("elsewhere.txt"), nullptr, nullptr, 1), nullptr);

    // Without a failure callback: null object and -1; with one, the fallback and 1.
    EXPECT_EQ(first.Lock(), nullptr);
    EXPECT_EQ(first.Status(), -1);
    first.Reset();
    second.Reset();
    // Drops the failure block that has already loaded to null. Binding the id again then makes a
    // new one, whose load asks the callback registered below.
    manager->Flush(0.0f);

    static Fallback fallbackSeen;
    // Static because the callback is a plain function pointer and its lambda can capture nothing;
    // cleared first, as a static outlives one run of the test.
    static std::vector<int> reasons;
    reasons.clear();
    manager->RegisterMetaInterface(TextHandle::GetMetaInterface(), nullptr,
                                   [](const assId*, assContextBase*, int reason, void*) -> assBase* {
                                       reasons.push_back(reason);
                                       return new Fallback();
                                   });
    assHandleBase failed, badData, unreadable;
    ASSERT_EQ(failed.Bind(assId("nowhere.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 1);
    EXPECT_NE(dynamic_cast<Fallback*>(failed.Lock()), nullptr);
    EXPECT_EQ(failed.Status(), 1);
    // A failing Finish keeps its negative state and gets the fallback; no retry.
    ASSERT_EQ(badData.Bind(assId("bad.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 0);
    EXPECT_NE(dynamic_cast<Fallback*>(badData.Lock()), nullptr);
    // The status stays that of the failed Finish even though Lock handed out a usable fallback
    // object.
    EXPECT_EQ(badData.Status(), -5);
    EXPECT_EQ(badData.Status(), -5);
    // Data that cannot be fetched.
    ASSERT_EQ(unreadable.Bind(assId("missing.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 0);
    EXPECT_NE(dynamic_cast<Fallback*>(unreadable.Lock()), nullptr);
    EXPECT_EQ(unreadable.Status(), -1);
    EXPECT_TRUE(capture.Saw("Could not acquire data stream for assId[STR: missing.txt]."));
    // One call for each failed load, in the order of the Lock calls: 1 for the id without a
    // source, then 2 for the failed Finish and 2 for the data that could not be fetched.
    EXPECT_EQ(reasons, (std::vector<int>{1, 2, 2}));
    for (assHandleBase* h : {&failed, &badData, &unreadable}) {
        h->Unlock();
        h->Reset();
    }
    EXPECT_NE(manager->UnregisterMetaInterface(TextHandle::GetMetaInterface()), nullptr);
    // The first call hands back what was registered; the second finds nothing left.
    EXPECT_EQ(manager->UnregisterMetaInterface(TextHandle::GetMetaInterface()), nullptr);
}

TEST_F(AssetManagerTest, PurgeIsStrictFlushIsInclusive)
{
    TextHandle handle;
    ASSERT_EQ(handle.Bind(assId("a.txt")), 0);
    ASSERT_NE(handle.Lock(), nullptr);
    g_time = 2000;
    handle.Release();  // last unlock and reference at T = 2000
    const assId id("a.txt");

    // The block was last used at 2000. With an age of 300, Purge removes what was used before now
    // - 300: that limit is 1999, then 2000, which is equal and still survives, and then 2001,
    // which is past it.
    const struct {
        int64_t now;
        bool survives;
    } purges[] = {{2299, true}, {2300, true}, {2301, false}};
    for (const auto& p : purges) {
        g_time = p.now;
        manager->Purge(300.0f);
        EXPECT_EQ(manager->HasBlock(id), p.survives) << p.now;
    }
    EXPECT_FALSE(resolver->forgotten.empty());
    EXPECT_EQ(resolver->forgotten.back(), id);

    // Flush removes at exactly now - age.
    ASSERT_EQ(handle.Bind(id), 0);
    handle.Release();
    // The block was last used at this very time, so its age is exactly 0. Flush takes it, where
    // Purge would keep it.
    manager->Flush(float(0.0));
    EXPECT_FALSE(manager->HasEntry(id));

    // Neither touches an id held by a reference or a lock.
    TextHandle held;
    ASSERT_EQ(held.Bind(id), 0);
    // Far beyond the purge age, so that the reference alone keeps the block.
    g_time = 100000;
    manager->Purge(300.0f);
    manager->Flush(0.0f);
    EXPECT_TRUE(manager->HasBlock(id));
    // A referenced asset cannot be unloaded on request either.
    EXPECT_FALSE(manager->UnloadAsset(id));
    ASSERT_NE(held.Lock(), nullptr);
    assBlock* block = held.Base().GetBlock();
    assHandleBase extra;
    // Assign takes a reference of its own on the same block, which makes two.
    extra.Assign(held.Base());
    EXPECT_EQ(manager->GetReferenceCount(id), 2);
    // Reset gives up the reference but not the lock taken above, so after both resets the lock is
    // all that holds the block.
    held.Base().Reset();
    extra.Reset();
    manager->Flush(0.0f);
    EXPECT_TRUE(manager->HasBlock(id));  // still locked
    // The raw pointer is still good because of that lock. Unlock answers with the count left, 0,
    // and the next Flush may free the block.
    EXPECT_EQ(block->Unlock(), 0);
    manager->Flush(0.0f);
    EXPECT_FALSE(manager->HasEntry(id));
}

// Tear-down flushes every time: what it removed is a line for an installed
// log and never reaches the console.
TEST_F(AssetManagerTest, FlushLogsItsRemovalsAndWritesNothingToTheConsole)
{
    // Leaves the asset loaded but with neither lock nor reference, so a Flush with age 0 removes
    // it.
    const auto loadAndDrop = [](const char* name) {
        TextHandle handle;
        ASSERT_EQ(handle.Bind(assId(name)), 0);
        ASSERT_NE(handle.Lock(), nullptr);
        handle.Release();
    };
    for (bool logged : {false, true}) {
        loadAndDrop("a.txt");
        loadAndDrop("b.txt");
        // Installed after the loads, so it collects the line of the Flush alone. The first round
        // has no log at all, where the line must vanish and not fall back to the console.
        std::unique_ptr<Capture> capture(logged ? new Capture : nullptr);
        testing::internal::CaptureStderr();
        manager->Flush(0.0f);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << logged;
        EXPECT_FALSE(manager->HasEntry(assId("a.txt")));
        EXPECT_FALSE(manager->HasEntry(assId("b.txt")));
        if (capture) {
            EXPECT_EQ(capture->Messages(), std::vector<std::string>{"Flushed 2 assets"});
        }
    }
}

TEST_F(AssetManagerTest, AddRefOfUnresolvedIdThenFlushErasesIt)
{
    const assId id("never.txt");
    // Makes an entry that counts the reference but has no block, as nothing has been bound. Such
    // an entry survives a Flush until the count is back to 0.
    manager->AddRef(id);
    EXPECT_TRUE(manager->HasEntry(id));
    EXPECT_FALSE(manager->HasBlock(id));
    manager->Flush(0.0f);
    EXPECT_TRUE(manager->HasEntry(id));
    manager->Release(id);
    manager->Flush(0.0f);
    EXPECT_FALSE(manager->HasEntry(id));
}

TEST_F(AssetManagerTest, ResolverListReportsDuplicatesAndMissing)
{
    Capture capture;
    // SetUp has added this resolver already. A second listing would make DeleteResolvers delete it
    // twice.
    manager->AddResolver(resolver);
    // Lives on the stack and was never added, so the manager must not touch it beyond reporting
    // it.
    MapResolver stranger;
    manager->RemoveResolver(&stranger);
    EXPECT_TRUE(capture.Saw("Adding duplicate resolver"));
    EXPECT_TRUE(capture.Saw("Removing resolver not found"));
}

TEST_F(AssetManagerTest, AnotherTypeForTheSameIdKeepsTheOldBlockUntilFreed)
{
    // The displaced block stays alive for its handle and is freed with the
    // entry (the leak checker of the sanitizer build sees any loss).
    assHandle<TextAsset> text;
    assHandle<ThreadedAsset> threaded;
    ASSERT_EQ(text.Bind(assId("b.txt")), 0);
    ASSERT_NE(text.Lock(), nullptr);
    ASSERT_EQ(threaded.Bind(assId("b.txt")), 0);
    EXPECT_NE(text.Base().GetBlock(), threaded.Base().GetBlock());
    ASSERT_NE(threaded.Lock(), nullptr);
    // The first type's object can still be read after the second type has loaded into a block of
    // its own.
    EXPECT_EQ(text.Get()->text, "beta");
    // References are counted by id and not by block, so the handles of both blocks add up.
    EXPECT_EQ(manager->GetReferenceCount(assId("b.txt")), 2);
    text.Release();
    threaded.Release();
    manager->Flush(0.0f);
    EXPECT_FALSE(manager->HasEntry(assId("b.txt")));
}

TEST_F(AssetManagerTest, TwoContextsShareOneMemoryCopy)
{
    assStringContext red("red"), blue("blue");
    assHandleBase first, second, again;
    ASSERT_EQ(first.Bind(assId("c.txt"), TextHandle::GetMetaInterface(), &red, 0), 0);
    ASSERT_EQ(second.Bind(assId("c.txt"), TextHandle::GetMetaInterface(), &blue, 0), 0);
    ASSERT_EQ(again.Bind(assId("c.txt"), TextHandle::GetMetaInterface(), &red, 0), 0);
    assBlock* block = first.GetBlock();
    EXPECT_EQ(block, second.GetBlock());
    // Three binds but two different contexts: the second "red" finds the entry made by the first.
    EXPECT_EQ(block->GetEntryCount(), 2);
    EXPECT_EQ(again.GetContext(), first.GetContext());  // the entry's own clone
    EXPECT_NE(first.GetContext(), &red);

    // Two contexts read, each counts one use of the one copy.
    first.LoadWithPriority(1);
    second.LoadWithPriority(1);
    while (first.IsPending() || second.IsPending())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(journal.memoryFetches.load(), 1);
    EXPECT_EQ(block->GetMemoryUses(), 2);
    // Finishing an entry gives back its use of the copy: 2 becomes 1 here and 0 at the second
    // Lock, which drops the copy.
    auto* a = static_cast<TextAsset*>(first.Lock());
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(block->HasMemoryCopy());  // the second user still holds it
    auto* b = static_cast<TextAsset*>(second.Lock());
    ASSERT_NE(b, nullptr);
    // The bytes are shared, the objects are not: each context gets an asset of its own.
    EXPECT_NE(a, b);
    EXPECT_EQ(b->text, "gamma");
    EXPECT_FALSE(block->HasMemoryCopy());
    for (assHandleBase* h : {&first, &second}) {
        h->Unlock();
        h->Reset();
    }
    again.Reset();
}

TEST_F(AssetManagerTest, LoaderServesHighestPriorityNewestFirstAndBatchesABlock)
{
    // With the loader held, all requests below are in the queue before the first is chosen, so the
    // order checked at the end comes from the priorities and not from timing.
    journal.gateClosed = true;
    assHandleBase blocker;
    ASSERT_EQ(blocker.Bind(assId("bad.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 0);
    blocker.LoadWithPriority(3);
    while (!journal.inGate.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    assStringContext one("1"), two("2");
    assHandleBase lowA1, highB, equalC1, equalC2, lowA2;
    lowA1.Bind(assId("a.txt"), TextHandle::GetMetaInterface(), &one, 0);
    lowA2.Bind(assId("a.txt"), TextHandle::GetMetaInterface(), &two, 0);
    highB.Bind(assId("b.txt"), TextHandle::GetMetaInterface(), nullptr, 0);
    equalC1.Bind(assId("c.txt"), TextHandle::GetMetaInterface(), &one, 0);
    equalC2.Bind(assId("c.txt"), TextHandle::GetMetaInterface(), &two, 0);
    lowA1.LoadWithPriority(2);   // a/1 first of class 2 ...
    equalC1.LoadWithPriority(1);
    highB.LoadWithPriority(1);
    highB.LoadWithPriority(1);   // same priority: queued once
    // Lowest class, yet read right after c/1, because a request for the same block goes along with
    // the one being served.
    equalC2.LoadWithPriority(0);
    // Also class 0, but it goes along with a/1 and so is read before c/1, which is of class 1.
    lowA2.LoadWithPriority(0);
    // The same request again with another priority re-queues it.
    highB.LoadWithPriority(2);   // b now class 2, newest: ahead of a/1
    journal.gateClosed = false;

    for (assHandleBase* h : {&blocker, &lowA1, &lowA2, &highB, &equalC1, &equalC2})
        while (h->IsPending())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // b (class 2, newest), a/1 (class 2) with a/2 batched right after it,
    // then c/1 (class 1) with c/2.
    EXPECT_EQ(journal.Reads(), (std::vector<std::string>{"bad.txt", "b.txt", "a.txt/1", "a.txt/2", "c.txt/1",
                                                         "c.txt/2"}));
    for (assHandleBase* h : {&blocker, &lowA1, &lowA2, &highB, &equalC1, &equalC2}) {
        // Finishes the data that the loader has read before the handle lets go of it.
        h->Load();
        h->Reset();
    }
}

TEST_F(AssetManagerTest, CancelOutcomes)
{
    journal.gateClosed = true;
    assHandleBase blocker, queued, read;
    blocker.Bind(assId("bad.txt"), TextHandle::GetMetaInterface(), nullptr, 0);
    blocker.LoadWithPriority(3);
    while (!journal.inGate.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(queued.Bind(assId("a.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 0);
    // Answers true only when a waiting request was really taken back; false here for nothing to
    // cancel, and false below for data already read.
    EXPECT_FALSE(queued.CancelAsync());  // nothing queued yet
    queued.LoadWithPriority(1);
    EXPECT_TRUE(queued.IsPending());
    EXPECT_TRUE(queued.CancelAsync());
    // The request leaves no trace in the entry, so the asset could be asked for again.
    EXPECT_EQ(queued.GetBlock()->GetCurrentEntry()->state.load(), assStateIdle);
    journal.gateClosed = false;

    ASSERT_EQ(read.Bind(assId("b.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 0);
    read.LoadWithPriority(1);
    while (read.IsPending())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Data already read: cancelling finishes the load instead.
    EXPECT_FALSE(read.CancelAsync());
    EXPECT_TRUE(read.IsLoaded());
    // a.txt is missing from the list: the cancelled request was not read once the gate opened.
    EXPECT_EQ(journal.Reads(), (std::vector<std::string>{"bad.txt", "b.txt"}));
    blocker.Load();
    for (assHandleBase* h : {&blocker, &queued, &read})
        h->Reset();
}

TEST_F(AssetManagerTest, BlockingLoadMeetsARequestQueuedAtEqualPriority)
{
    // A request of class 3 without a wake pair is already queued when the
    // blocking load asks with the same priority: it must still return.
    journal.gateClosed = true;
    assHandleBase blocker, handle;
    blocker.Bind(assId("bad.txt"), TextHandle::GetMetaInterface(), nullptr, 0);
    blocker.LoadWithPriority(3);
    while (!journal.inGate.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(handle.Bind(assId("a.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 0);
    // Puts the request in the queue with the class that the blocking load uses, but with nobody
    // waiting on it.
    handle.LoadWithPriority(3);
    // Lock below blocks this thread until the loader goes on, so another thread must open the
    // gate. The delay gives Lock time to reach its wait first.
    std::thread opener([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g_journal->gateClosed = false;
    });
    auto* asset = static_cast<TextAsset*>(handle.Lock());
    opener.join();
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->text, "alpha");
    handle.Unlock();
    blocker.Load();
    handle.Reset();
    blocker.Reset();
}

TEST_F(AssetManagerTest, StopWhileALoadWaitsAndLoadsAfterStop)
{
    journal.gateClosed = true;
    assHandleBase blocker, waiting, later;
    blocker.Bind(assId("bad.txt"), TextHandle::GetMetaInterface(), nullptr, 0);
    blocker.LoadWithPriority(3);
    while (!journal.inGate.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(waiting.Bind(assId("a.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 0);
    // The waiting thread holds the block mutex: watch the state directly.
    assBlockEntry* entry = waiting.GetBlock()->GetCurrentEntry();
    // Atomic, while text is a plain string that is read only after the join.
    std::atomic<bool> done{false};
    std::string text;
    std::thread loader([&] {
        auto* asset = static_cast<TextAsset*>(waiting.Lock());
        text = asset ? asset->text : "<null>";
        done = true;
    });
    // Leaves the loop once the other thread's Lock has put its request in the queue, where the
    // held loader cannot take it.
    while (entry->state.load() != assStateQueued)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopped before the gate opens, so the queued request is not served. The waiting thread has
    // to be woken and read the data itself, which the text "alpha" confirms.
    manager->GetBackgroundLoader()->Stop();
    journal.gateClosed = false;
    loader.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(text, "alpha");
    waiting.Unlock();

    // After Stop no request is accepted, and a blocking load reads here.
    ASSERT_EQ(later.Bind(assId("c.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 0);
    EXPECT_EQ(manager->GetBackgroundLoader()->Request(later.GetContext(), 1, 0.0f, nullptr, nullptr,
                                                      later.GetBlock()),
              nullptr);
    auto* asset = static_cast<TextAsset*>(later.Lock());
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->text, "gamma");
    later.Unlock();
    for (assHandleBase* h : {&blocker, &waiting, &later})
        h->Reset();
}

TEST_F(AssetManagerTest, PreloadOfAnAlreadyLoadedBlockGoesIdleWithoutReading)
{
    assHandleBase loaded, preload;
    ASSERT_EQ(loaded.Bind(assId("a.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 0);
    ASSERT_NE(loaded.Lock(), nullptr);
    // Taken after the first load, so any further fetch would come from the preload.
    const int fetches = journal.memoryFetches.load();
    // The preload context is one more context to the block and gets an entry of its own beside the
    // loaded one.
    ASSERT_EQ(preload.Bind(assId("a.txt"), TextHandle::GetMetaInterface(), &assGetPreloadContext(), 0), 0);
    EXPECT_TRUE(assIsPreloadContext(preload.GetContext()));
    assBlockEntry* entry = preload.GetBlock()->FindEntry(preload.GetContext());
    ASSERT_NE(entry, nullptr);
    preload.LoadWithPriority(1);
    // The Lock above caused the first read and the preload causes the second. It is recorded
    // before the block does any work, so the loop below still has to wait for the entry to go
    // idle.
    while (journal.Reads().size() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (entry->state.load() != assStateIdle)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(journal.memoryFetches.load(), fetches);
    loaded.Unlock();
    loaded.Reset();
    preload.Reset();
}

TEST_F(AssetManagerTest, FreeingABlockReleasesTheHandlesItsObjectHolds)
{
    const assId outer("a.txt"), inner("b.txt");
    for (bool purge : {true, false}) {
        {
            // The scope ends with the holder's lock and reference both dropped, which leaves the
            // outer asset free to go.
            assHandle<HolderAsset> holder;
            ASSERT_EQ(holder.Bind(outer), 0);
            ASSERT_NE(holder.Lock(), nullptr);
            EXPECT_EQ(manager->GetReferenceCount(inner), 1);
        }
        // Makes both assets older than the 300 given to Purge, whose single pass then frees the
        // outer one. That drops the last reference to the inner one, which still has its entry
        // until the Flush.
        g_time += 1000;
        if (purge) {
            manager->Purge(300.0f);
            EXPECT_FALSE(manager->HasEntry(outer));
            EXPECT_EQ(manager->GetReferenceCount(inner), 0);
            EXPECT_TRUE(manager->HasEntry(inner));
            manager->Flush(0.0f);
        } else {
            manager->Flush(0.0f);  // a second pass frees what the first released
        }
        EXPECT_FALSE(manager->HasEntry(outer));
        EXPECT_FALSE(manager->HasEntry(inner));
    }
}

// Two threads bind one id no resolver provides. The second finds the first's
// failure block only after its resolvers have answered, while the first is
// loading that failure block, whose fallback binds another asset.
TEST_F(AssetManagerTest, TwoThreadsBindOneUnknownIdWhileItsFailureBlockLoads)
{
    // Tells the threads apart inside the resolver: the second thread alone sets its copy, so the
    // hook holds that one and lets the first pass.
    static thread_local bool held = false;
    std::atomic<bool> gate{true}, inResolver{false}, resolved{false};
    const assId unknown("unknown.txt");
    // Captures the locals of this test by reference, so it has to be cleared before the test
    // returns.
    resolver->onCreate = [&](const assId& id) {
        if (!held || id != unknown)
            return;
        inResolver = true;
        while (gate.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        resolved = true;
    };
    // Static for the same reason as elsewhere: the registered callback is a function pointer and
    // cannot capture.
    static std::function<void()> onFallback;
    // Runs inside the first thread's load of the failure block. It lets the second thread out of
    // the resolver, gives it time to meet that block, and then binds a.txt. If the second thread
    // waited for the block while holding a lock that this Bind needs, neither could go on.
    onFallback = [&] {
        gate = false;
        ASSERT_TRUE(asstest::WaitFor([&] { return resolved.load(); }));
        // Time for the second thread to reach the block the first one stored.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TextHandle inner;
        EXPECT_EQ(inner.Bind(assId("a.txt")), 0);
    };
    manager->RegisterMetaInterface(TextHandle::GetMetaInterface(), nullptr,
                                   [](const assId*, assContextBase*, int, void*) -> assBase* {
                                       onFallback();
                                       return new Fallback();
                                   });
    asstest::EndsInTime("two binds of one unknown id", [&] {
        assBlock* secondBlock = nullptr;
        std::thread second([&] {
            held = true;
            assHandleBase handle;
            EXPECT_EQ(handle.Bind(unknown, TextHandle::GetMetaInterface(), nullptr, 0), 1);
            secondBlock = handle.GetBlock();
            handle.Reset();
        });
        // The second thread must already be inside the resolver, so that it has looked for a block
        // and found none before the first thread stores one.
        ASSERT_TRUE(asstest::WaitFor([&] { return inResolver.load(); }));
        assHandleBase first;
        EXPECT_EQ(first.Bind(unknown, TextHandle::GetMetaInterface(), nullptr, 0), 1);
        EXPECT_NE(dynamic_cast<Fallback*>(first.Lock()), nullptr);
        second.join();
        // The first block stored wins; the second thread's own was dropped.
        EXPECT_EQ(secondBlock, first.GetBlock());
        first.Unlock();
        first.Reset();
    });
    manager->UnregisterMetaInterface(TextHandle::GetMetaInterface());
    // Cleared with the fallback hook, because both refer to locals that end with this function.
    resolver->onCreate = nullptr;
    onFallback = nullptr;
}

// A bind that has found an unreferenced block is held up while it copies its
// context; a Flush(0) meanwhile must not free the block it hands out.
TEST_F(AssetManagerTest, FlushNeverFreesTheBlockABindIsHandingOut)
{
    const assId id("a.txt");
    {
        // Leaves a loaded block with no reference and no lock, which a Flush with age 0 may take.
        TextHandle warm;
        ASSERT_EQ(warm.Bind(id), 0);
        ASSERT_NE(warm.Lock(), nullptr);
    }
    ASSERT_TRUE(manager->HasBlock(id));
    ASSERT_EQ(manager->GetReferenceCount(id), 0);
    asstest::EndsInTime("a flush during a bind", [&] {
        // Lowered before the gate closes, so that a true value below comes from this bind.
        g_inClone = false;
        g_cloneGate = true;
        // Differs from the context of the first bind, so the block needs a new entry and copies
        // this context, which is where the bind is held.
        SlowContext slow("slow");
        assHandleBase handle;
        std::string text;
        std::thread binder([&] {
            ASSERT_EQ(handle.Bind(id, TextHandle::GetMetaInterface(), &slow, 0), 0);
            auto* asset = static_cast<TextAsset*>(handle.Lock());
            text = asset ? asset->text : "<null>";
            handle.Unlock();
        });
        ASSERT_TRUE(asstest::WaitFor([] { return g_inClone.load(); }));
        auto flushed = std::async(std::launch::async, [&] { manager->Flush(0.0f); });
        // A flush that took the entry out waits for the block's mutex, which
        // the copying bind holds: let the bind go on in either case.
        asstest::WaitFor([&] {
            // Two outcomes are fine: the flush has returned and left the block alone, or it has
            // taken the entry out and is waiting.
            return flushed.wait_for(std::chrono::seconds(0)) == std::future_status::ready || !manager->HasEntry(id);
        });
        g_cloneGate = false;
        binder.join();
        flushed.wait();
        EXPECT_EQ(text, "alpha");
        EXPECT_TRUE(manager->HasBlock(id));
        // Exactly the reference of the binding handle: it was neither lost to the flush nor
        // counted twice.
        EXPECT_EQ(manager->GetReferenceCount(id), 1);
        // The manager still leads from this id to the block the handle got, not to a replacement
        // for it.
        EXPECT_EQ(manager->GetBlock(id, nullptr, nullptr, 1), handle.GetBlock());
        handle.Reset();
    });
    // An assertion that fails inside the lambda leaves the lambda alone, so the gate is opened
    // here whatever happened.
    g_cloneGate = false;
}

TEST_F(AssetManagerTest, AsyncLoadingOffLoadsAtOnce)
{
    assSetAsyncLoading(false);
    assHandleBase handle;
    ASSERT_EQ(handle.Bind(assId("a.txt"), TextHandle::GetMetaInterface(), nullptr, 0), 0);
    // Returns with the load finished, without a Lock or Load and without waiting for the loader.
    handle.LoadWithPriority(1);
    EXPECT_TRUE(handle.IsLoaded());
    // Returns the setting that was in force before, here false, and turns asynchronous loading
    // back on.
    EXPECT_EQ(assSetAsyncLoading(true), false);
    handle.Reset();
}

TEST_F(AssetManagerTest, LockOrReportAndRebind)
{
    Capture capture;
    TextHandle text;
    ASSERT_EQ(text.Bind(assId("a.txt")), 0);
    ASSERT_EQ(text.LockOrReport(), 0);
    ASSERT_NE(text.Get(), nullptr);
    EXPECT_EQ(text.Get()->text, "alpha");
    // Bound again and locked again, holding one reference as before.
    EXPECT_EQ(text.Rebind(), 0);
    ASSERT_NE(text.Get(), nullptr);
    EXPECT_EQ(text.Get()->text, "alpha");
    EXPECT_EQ(manager->GetReferenceCount(assId("a.txt")), 1);
    // Unlocked first: the lock count stays one.
    text.Unlock();
    // -1 means the count was already 0, so Rebind had taken one lock and not a second on top of
    // the old one.
    EXPECT_EQ(text.Base().Unlock(), -1);
    // Rebind locks the asset even when the handle was not locked before.
    EXPECT_EQ(text.Rebind(), 0);
    EXPECT_NE(text.Get(), nullptr);
    text.Release();
    EXPECT_EQ(manager->GetReferenceCount(assId("a.txt")), 0);

    // Nothing to lock behind a failure block; nothing to bind again when unbound.
    TextHandle nowhere, unbound;
    ASSERT_EQ(nowhere.Bind(assId("nowhere.txt")), 1);
    // The failure block has no object and no callback is registered, so there is nothing to lock;
    // the handle stays bound and must still be released.
    EXPECT_EQ(nowhere.LockOrReport(), -1);
    EXPECT_TRUE(capture.Saw("Could not lock asset assId[STR: nowhere.txt]."));
    EXPECT_EQ(unbound.Rebind(), -1);
    EXPECT_FALSE(unbound.Base().IsBound());
    nowhere.Release();
    manager->Flush(0.0f);
}

// Counts its live objects: what a block still holds.
class CountedAsset : public TextAsset {
public:
    // Counting here and in the destructor shows when a block really frees its object, which the
    // manager's entry cannot tell.
    CountedAsset() { ++alive; }
    ~CountedAsset() override { --alive; }
    static inline int alive = 0;
};

TEST_F(AssetManagerTest, AnAssetUnloadedWhileLockedGoesWithTheNextFlush)
{
    // A lock without a reference, as a loader thread holds one while its
    // requester has already been woken and let go: on the entry's own block,
    // and on one that a binding of another type displaced.
    for (const bool displaced : {false, true}) {
        SCOPED_TRACE(displaced ? "displaced block" : "entry's block");
        assHandle<CountedAsset> handle;
        ASSERT_EQ(handle.Bind(assId("a.txt")), 0);
        ASSERT_NE(handle.Lock(), nullptr);
        // Kept because the handle gives up its reference below while its lock stays; the lock is
        // later taken off through this pointer.
        assBlock* block = handle.Base().GetBlock();
        assHandle<TextAsset> other;
        if (displaced) {
            // Binding the id as another type puts a new block in the entry, so the locked one is
            // now the displaced one.
            ASSERT_EQ(other.Bind(assId("a.txt")), 0);
            ASSERT_NE(other.Base().GetBlock(), block);
            other.Release();
        }
        handle.Base().Reset();
        // Unlike a reference, a lock does not stop UnloadAsset: the entry goes at once, while the
        // locked block is set aside.
        EXPECT_TRUE(manager->UnloadAsset(assId("a.txt")));
        EXPECT_FALSE(manager->HasEntry(assId("a.txt")));
        EXPECT_EQ(CountedAsset::alive, 1);  // its locker still reads it
        manager->Flush(0.0f);
        EXPECT_EQ(CountedAsset::alive, 1);
        EXPECT_EQ(block->Unlock(), 0);
        // With the lock gone, this Flush finds the block that was set aside and deletes it with
        // its object, though the id has had no entry since the unload.
        manager->Flush(0.0f);
        EXPECT_EQ(CountedAsset::alive, 0);
    }
    // A new binding reads the id afresh.
    assHandle<CountedAsset> again;
    ASSERT_EQ(again.Bind(assId("a.txt")), 0);
    ASSERT_NE(again.Lock(), nullptr);
    EXPECT_NE(again.Base().GetBlock(), nullptr);
    again.Release();
    manager->Flush(0.0f);
    // The object made by the new binding is freed as well, so none is left from either round.
    EXPECT_EQ(CountedAsset::alive, 0);
}

}  // namespace
