/*
 * Runs asynchronous asset loads against in-memory files: items go into the shared
 * assAsyncLoadManager, the background loader reads their bytes, and a later Update, Complete or
 * CompleteAll finishes the load and runs the callback. A gate in the journal holds the loader
 * inside one read, so a case decides when the loads queued behind it may go on. Log and Probe
 * record how often a callback ran, on which thread, and whether it was deleted. The last case
 * drives handles directly and checks the fallback object and status of failed loads. Handles are
 * reset before the resolvers and the manager go.
 */
#include "support/asset_test_support.h"

#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assBackgroundLoader.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"

#include "ostrel2/thread/thrThreading.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The count is reached through a pointer, so whichever copy of Count gets invoked, the increment
// lands in the test's own variable.
struct Count {
    int* runs;
    void operator()() { ++*runs; }
};

// Requests still queued when the loader stops never become ready: callbacks
// of such loads run anyway, with the data read on the calling thread.
TEST(AssetAsyncCallbacks, LoadsLeftQueuedByAStoppedLoaderStillComplete)
{
    thrEnableThreading();
    asstest::Journal journal;
    auto manager = std::make_unique<assManager>();
    auto* resolver = new asstest::BytesResolver(&journal);
    resolver->files = {{"held.bin", "held"}, {"queued.bin", "queued"}, {"other.bin", "other"}};
    manager->AddResolver(resolver);
    using Meta = assHandleMetaInterfaceT<assBaseGeneric>;
    {
        assHandleBase held, queued, other;
        ASSERT_EQ(held.Bind(assId("held.bin"), &Meta::Instance(), nullptr, 0), 0);
        ASSERT_EQ(queued.Bind(assId("queued.bin"), &Meta::Instance(), nullptr, 0), 0);
        ASSERT_EQ(other.Bind(assId("other.bin"), &Meta::Instance(), nullptr, 0), 0);
        // Closed before the load is asked for, so the loader stops inside held's read. Once inGate
        // is seen, the two requests below can do no more than queue behind it.
        journal.gateClosed = true;
        held.LoadWithPriority(1);
        ASSERT_TRUE(asstest::WaitFor([&] { return journal.inGate.load(); }));
        queued.LoadWithPriority(1);
        other.LoadWithPriority(1);
        ASSERT_TRUE(queued.IsPending());
        // Stop comes while the gate still holds the loader: opened first, the loader could go on
        // to read queued and other. It also means Stop must return without waiting for the read in
        // progress, since the gate opens on the next line.
        manager->GetBackgroundLoader()->Stop();
        journal.gateClosed = false;

        auto& async = assAsyncLoadManager::Instance();
        // A plain int is enough: both callbacks run on the one async thread, and the future
        // becoming ready orders their increments before the check below.
        int runs = 0;
        auto done = std::async(std::launch::async, [&] {
            async.Add(&queued, new assAsyncLoadManager::Callback<Count>(Count{&runs}));
            async.Add(&other, new assAsyncLoadManager::Callback<Count>(Count{&runs}));
            // Takes the item added second, so completion does not depend on list order;
            // CompleteAll then finds queued alone. One run from each call gives the 2 expected
            // below.
            async.Complete(&other);
            async.CompleteAll();
        });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(runs, 2);
        EXPECT_TRUE(queued.IsLoaded());
        EXPECT_TRUE(other.IsLoaded());
        auto* data = static_cast<assBaseGeneric*>(queued.Lock());
        ASSERT_NE(data, nullptr);
        // Built from pointer and length, as the bytes need not end in a zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->GetData()), size_t(data->GetLength())), "queued");
        queued.Unlock();
        for (assHandleBase* h : {&held, &queued, &other})
            h->Reset();
    }
    manager->DeleteResolvers();
    manager.reset();
}

// What one callback went through.
struct Log {
    // Atomic because a case may check the counts while a worker thread is still inside Complete or
    // CompleteAll.
    std::atomic<int> runs{0};
    std::atomic<int> deleted{0};
    // Not atomic: read it only after runs has been seen to change or the updating call has
    // returned.
    std::thread::id thread;
};

// Callback that reports to a Log. Whoever receives it through Add or Queue must delete it, also
// when it is dropped without running; the Log has to outlive it.
class Probe : public assAsyncLoadManager::BaseCallback {
public:
    explicit Probe(Log* log, std::function<void()> then = {}) : m_log(log), m_then(std::move(then)) {}
    // Counted in the Log because the probe itself is gone by the time a test looks.
    ~Probe() override { ++m_log->deleted; }
    void Invoke() override
    {
        // Stored before runs goes up, so a thread that sees the new count also sees the matching
        // thread id.
        m_log->thread = std::this_thread::get_id();
        ++m_log->runs;
        // The follow-up runs last, so anything it triggers already finds this callback counted as
        // run.
        if (m_then)
            m_then();
    }

private:
    Log* m_log;
    std::function<void()> m_then;
};

// Every case holds the loader inside the read of a blocker, so a load it asks
// for stays queued until the case opens the gate.
class AssetAsyncTest : public ::testing::Test {
protected:
    using Meta = assHandleMetaInterfaceT<assBaseGeneric>;
    void SetUp() override
    {
        thrEnableThreading();
        manager = std::make_unique<assManager>();
        auto* resolver = new asstest::BytesResolver(&journal);
        resolver->files = {{"blocker.bin", "blocker"}, {"one.bin", "one"}, {"two.bin", "two"}};
        manager->AddResolver(resolver);
        ASSERT_EQ(blocker.Bind(assId("blocker.bin"), &Meta::Instance(), nullptr, 0), 0);
        ASSERT_EQ(one.Bind(assId("one.bin"), &Meta::Instance(), nullptr, 0), 0);
        ASSERT_EQ(two.Bind(assId("two.bin"), &Meta::Instance(), nullptr, 0), 0);
        // The gate must close before the blocker's load is asked for; otherwise the loader could
        // pass straight through the read and the wait for inGate would time out.
        journal.gateClosed = true;
        blocker.LoadWithPriority(3);
        ASSERT_TRUE(asstest::WaitFor([&] { return journal.inGate.load(); }));
    }
    void TearDown() override
    {
        // Opened first: in a case that never opened it, the Load calls below would wait for a
        // loader still held in the blocker's read.
        journal.gateClosed = false;
        // The list is one shared instance, so an item left here would leak into the next case with
        // a dangling handle.
        EXPECT_TRUE(async.IsEmpty());
        for (assHandleBase* h : {&blocker, &one, &two}) {
            // Brings the handle to a finished state whatever the case left behind (queued,
            // cancelled or read but not finished), so that Reset leaves no load under way.
            h->Load();
            h->Reset();
        }
        manager->DeleteResolvers();
        manager.reset();
    }
    // Lets the loader go on and waits until it has read the handle's data.
    void ReadInBackground(assHandleBase& handle)
    {
        // The gate stays open afterwards, so from here on the loader also works through whatever
        // else is queued.
        journal.gateClosed = false;
        ASSERT_TRUE(asstest::WaitFor([&] { return !handle.IsPending(); }));
    }
    // Copies the bytes out while the lock is held. A load that gave no object shows as the text
    // "<null>" in a failed comparison instead of a crash.
    static std::string Text(assHandleBase& handle)
    {
        auto* data = static_cast<assBaseGeneric*>(handle.Lock());
        std::string text = data ? std::string(reinterpret_cast<const char*>(data->GetData()), size_t(data->GetLength()))
                                : "<null>";
        handle.Unlock();
        return text;
    }

    asstest::Journal journal;
    std::unique_ptr<assManager> manager;
    // These members are destroyed after TearDown has already deleted the manager, which is why
    // TearDown resets them by hand.
    assHandleBase blocker, one, two;
    assAsyncLoadManager& async = assAsyncLoadManager::Instance();
};

TEST_F(AssetAsyncTest, AnUnboundHandleDropsTheCallbackUnrun)
{
    Log log;
    assHandleBase unbound;
    // A refused Add still takes ownership: it answers -1 and deletes the probe, so a caller must
    // not delete it again.
    EXPECT_EQ(async.Add(&unbound, new Probe(&log)), -1);
    EXPECT_EQ(log.runs, 0);
    EXPECT_EQ(log.deleted, 1);
    // A null callback means nothing to run.
    EXPECT_EQ(async.Add(&unbound, nullptr), -1);
    EXPECT_FALSE(async.Complete(&unbound));
    EXPECT_FALSE(async.Remove(&unbound));
}

TEST_F(AssetAsyncTest, AnAssetAlreadyLoadedIsCalledBackInsideAdd)
{
    journal.gateClosed = false;
    // Load blocks until the asset is there, so the gate has to be open before it is called.
    ASSERT_NE(one.Load(), nullptr);
    Log log;
    EXPECT_EQ(async.Add(&one, new Probe(&log)), 0);
    EXPECT_EQ(log.runs, 1);
    EXPECT_EQ(log.deleted, 1);
    EXPECT_TRUE(async.IsEmpty());
}

TEST_F(AssetAsyncTest, AnItemReadByTheLoaderIsCalledBackOnTheNextUpdate)
{
    Log log, quiet;
    EXPECT_EQ(async.Add(&one, new Probe(&log)), 0);
    // On a bound handle a null callback is a valid request to load and nothing more; the Update
    // below finishes two as well.
    EXPECT_EQ(async.Add(&two, nullptr), 0);
    EXPECT_TRUE(one.IsPending());
    // With the gate closed nothing has been read, so this Update runs no callback and keeps both
    // items.
    async.Update();
    EXPECT_EQ(log.runs, 0);
    EXPECT_FALSE(async.IsEmpty());
    ReadInBackground(one);
    ReadInBackground(two);
    EXPECT_FALSE(one.IsLoaded());  // read, not yet finished
    async.Update();
    EXPECT_EQ(log.runs, 1);
    EXPECT_EQ(log.thread, std::this_thread::get_id());
    EXPECT_TRUE(one.IsLoaded());
    EXPECT_TRUE(two.IsLoaded());
    EXPECT_TRUE(async.IsEmpty());
    EXPECT_EQ(Text(one), "one");
}

TEST_F(AssetAsyncTest, RemovingAPendingItemCancelsItsLoadUnrun)
{
    Log log;
    ASSERT_EQ(async.Add(&one, new Probe(&log)), 0);
    EXPECT_TRUE(async.Remove(&one));
    EXPECT_EQ(log.runs, 0);
    EXPECT_EQ(log.deleted, 1);
    // Remove also withdraws the load request: the entry is back at idle, as if nothing had been
    // asked for.
    EXPECT_EQ(one.GetBlock()->GetCurrentEntry()->state.load(), int32_t(assStateIdle));
    EXPECT_FALSE(async.Remove(&one));
    EXPECT_FALSE(async.Complete(&one));
    // Lets the loader run and updates once more, to check that nothing of the cancelled item comes
    // back.
    ReadInBackground(blocker);
    async.Update();
    EXPECT_EQ(log.runs, 0);
    EXPECT_FALSE(one.IsLoaded());
}

// Queued from another thread, an item's load is neither asked for nor
// finished there: the next Update starts it, a later one finishes it and
// runs the callback on the updating thread. A queued item removed before
// that never loads.
TEST_F(AssetAsyncTest, AQueuedItemStartsAndFinishesOnTheUpdatingThread)
{
    Log log, dropped;
    assHandleBase unbound;
    EXPECT_EQ(async.Queue(&unbound, new Probe(&dropped)), -1);
    EXPECT_EQ(dropped.deleted, 1);
    std::thread other([&] {
        EXPECT_EQ(async.Queue(&one, new Probe(&log)), 0);
        EXPECT_EQ(async.Queue(&two, new Probe(&dropped)), 0);
    });
    // After the join both items are surely in the list, so the idle state below shows that Queue
    // itself asks for no load.
    other.join();
    EXPECT_FALSE(one.IsPending());
    EXPECT_EQ(one.GetBlock()->GetCurrentEntry()->state.load(), int32_t(assStateIdle));
    // Taken out before the first Update. The dropped log serves two probes: the one refused for
    // the unbound handle and this one, and neither may run.
    EXPECT_TRUE(async.Remove(&two));
    // First Update: the load is asked for, but the closed gate keeps it pending, so no callback
    // can run yet.
    async.Update();
    EXPECT_TRUE(one.IsPending());
    EXPECT_EQ(log.runs, 0);
    ReadInBackground(one);
    EXPECT_FALSE(one.IsLoaded());
    async.Update();
    EXPECT_EQ(log.runs, 1);
    EXPECT_EQ(log.thread, std::this_thread::get_id());
    EXPECT_TRUE(one.IsLoaded());
    EXPECT_EQ(Text(one), "one");
    EXPECT_EQ(dropped.runs, 0);
    EXPECT_FALSE(two.IsLoaded());
    EXPECT_TRUE(async.IsEmpty());
}

// Complete waits for a load the loader holds, then finishes it and runs the
// callback on the calling thread; the other items stay.
TEST_F(AssetAsyncTest, CompleteFinishesOneItemOnTheCallingThread)
{
    Log first, second;
    ASSERT_EQ(async.Add(&one, new Probe(&first)), 0);
    ASSERT_EQ(async.Add(&two, new Probe(&second)), 0);
    std::thread::id caller;
    auto completed = std::async(std::launch::async, [&] {
        caller = std::this_thread::get_id();
        return async.Complete(&one);
    });
    // Still waiting after 30 ms shows that Complete blocks while the loader is held. A slow
    // machine cannot make this check fail, since a thread that has not started also times out.
    EXPECT_EQ(completed.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    EXPECT_EQ(first.runs, 0);
    journal.gateClosed = false;
    ASSERT_EQ(completed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(completed.get());
    EXPECT_EQ(first.runs, 1);
    // The probe's thread id must be that of the async thread, not of the loader or of the test.
    EXPECT_EQ(first.thread, caller);
    EXPECT_TRUE(one.IsLoaded());
    EXPECT_EQ(second.runs, 0);
    // two stays in the list even if the loader has read it by now; the CompleteAll below finishes
    // it on this thread.
    EXPECT_FALSE(async.IsEmpty());
    async.CompleteAll();
    EXPECT_EQ(second.runs, 1);
}

TEST_F(AssetAsyncTest, CompleteAllReturnsOnlyOnceTheListIsEmpty)
{
    Log first, second;
    ASSERT_EQ(async.Add(&one, new Probe(&first)), 0);
    ASSERT_EQ(async.Add(&two, new Probe(&second)), 0);
    auto all = std::async(std::launch::async, [&] { async.CompleteAll(); });
    EXPECT_EQ(all.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    // Neither callback may run before its data is read, even though CompleteAll is already
    // waiting.
    EXPECT_EQ(first.runs + second.runs, 0);
    journal.gateClosed = false;
    ASSERT_EQ(all.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(second.runs, 1);
    EXPECT_TRUE(async.IsEmpty());
}

// Callbacks run under the list's lock and may change the list: one removes an
// item and adds another, one completes everything left from inside Update.
TEST_F(AssetAsyncTest, CallbacksChangeTheListFromInsideUpdate)
{
    Log removed, added, outer;
    // Update calls back one, whose action removes two (its first probe is deleted unrun), adds two
    // again and completes everything. That CompleteAll runs while one's own callback has not
    // returned, so it must neither wait for one nor run it a second time.
    ASSERT_EQ(async.Add(&one, new Probe(&outer, [&] {
                  EXPECT_TRUE(async.Remove(&two));
                  EXPECT_EQ(async.Add(&two, new Probe(&added)), 0);
                  async.CompleteAll();
              })),
              0);
    ASSERT_EQ(async.Add(&two, new Probe(&removed)), 0);
    ReadInBackground(one);
    // Run under a time limit, because a list that waited for itself here would hang.
    asstest::EndsInTime("CompleteAll inside Update", [&] { async.Update(); });
    EXPECT_EQ(outer.runs, 1);
    EXPECT_EQ(removed.runs, 0);
    EXPECT_EQ(removed.deleted, 1);
    EXPECT_EQ(added.runs, 1);
    EXPECT_TRUE(async.IsEmpty());
}

// An asset read on the loader thread whose read fails part-way.
class HalfRead : public assBase {
public:
    HalfRead() : assBase(true) {}
    // An unusual value, so that Status further down can be seen to carry Read's own result.
    int Read(stoFile*, const assId&, assContextBase*) override { return -7; }
};

// A separate type, so dynamic_cast tells the fallback from a HalfRead that failed.
class Substitute : public assBase {
public:
    int Read(stoFile*, const assId&, assContextBase*) override { return 0; }
};

// Guards g_reasons, because the failure callback can run on the loader thread while the test
// thread clears or reads the list.
std::mutex g_reasonsLock;
std::vector<int> g_reasons;

// Failure callback for HalfRead. It makes a new object on every call, so equal pointers later mean
// that it was called once and the result was kept.
assBase* RecordSubstitute(const assId*, assContextBase*, int reason, void*)
{
    std::lock_guard<std::mutex> guard(g_reasonsLock);
    g_reasons.push_back(reason);
    return new Substitute();
}

// A failed asynchronous load ends as a synchronous one does: the caller gets
// the type's fallback object, made once, and the state tells why.
TEST(AssetAsyncFailures, LoadsThatFailOnTheLoaderThreadGetTheFallback)
{
    thrEnableThreading();
    asstest::Journal journal;
    auto manager = std::make_unique<assManager>();
    auto* resolver = new asstest::BytesResolver(&journal);
    resolver->files = {{"broken.bin", "some bytes"}};
    manager->AddResolver(resolver);
    using Meta = assHandleMetaInterfaceT<HalfRead>;
    manager->RegisterMetaInterface(&Meta::Instance(), nullptr, &RecordSubstitute);
    struct Case {
        const char* id;
        int bound;   // Bind's answer: 1 for an id no resolver serves
        int reason;  // 2 read failed, 1 no source
        int status;
        bool lockFirst;  // Lock finishes the load, else Load does
    };
    // Both kinds of failure are met once through Lock and once through Load, since either may be
    // the first call to ask for the object.
    const Case cases[] = {
        {"broken.bin", 0, 2, -7, true},
        {"broken.bin", 0, 2, -7, false},
        {"absent.bin", 1, 1, 1, true},
        {"absent.bin", 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.lockFirst ? " lock" : " load"));
        {
            std::lock_guard<std::mutex> guard(g_reasonsLock);
            g_reasons.clear();
        }
        assHandleBase handle;
        ASSERT_EQ(handle.Bind(assId(c.id), &Meta::Instance(), nullptr, 0), c.bound);
        handle.LoadWithPriority(1);
        // This thread has called neither Lock nor Load yet, so a failed load must reach its
        // finished state without one.
        ASSERT_TRUE(asstest::WaitFor([&] { return handle.IsLoaded(); }));
        assBase* object = c.lockFirst ? handle.Lock() : handle.Load();
        EXPECT_NE(dynamic_cast<Substitute*>(object), nullptr);
        if (!c.lockFirst) {
            // Load takes no lock, so this is the one lock of the load-first cases. Either way the
            // single Unlock below evens it out.
            EXPECT_EQ(handle.Lock(), object);
        }
        EXPECT_EQ(handle.Load(), object);
        EXPECT_EQ(handle.Status(), c.status);
        {
            std::lock_guard<std::mutex> guard(g_reasonsLock);
            // Exactly one element: the repeated Lock and Load calls did not make a second
            // fallback.
            EXPECT_EQ(g_reasons, std::vector<int>{c.reason});
        }
        handle.Unlock();
        handle.Reset();
        // Drops the finished block, so the next case with the same id goes through a failing load
        // of its own.
        manager->Flush(0.0f);
    }
    manager->UnregisterMetaInterface(&Meta::Instance());
    manager->DeleteResolvers();
    manager.reset();
}

}  // namespace
