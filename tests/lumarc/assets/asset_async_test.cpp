#include "asset_test_support.h"

#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assBackgroundLoader.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"

#include "ostrel2/thread/thrThreading.h"

#include <gtest/gtest.h>

#include <future>

namespace {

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
        journal.gateClosed = true;
        held.LoadWithPriority(1);
        ASSERT_TRUE(asstest::WaitFor([&] { return journal.inGate.load(); }));
        queued.LoadWithPriority(1);
        other.LoadWithPriority(1);
        ASSERT_TRUE(queued.IsPending());
        manager->GetBackgroundLoader()->Stop();
        journal.gateClosed = false;

        auto& async = assAsyncLoadManager::Instance();
        int runs = 0;
        auto done = std::async(std::launch::async, [&] {
            async.Add(&queued, new assAsyncLoadManager::Callback<Count>(Count{&runs}));
            async.Add(&other, new assAsyncLoadManager::Callback<Count>(Count{&runs}));
            async.Complete(&other);
            async.CompleteAll();
        });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(runs, 2);
        EXPECT_TRUE(queued.IsLoaded());
        EXPECT_TRUE(other.IsLoaded());
        auto* data = static_cast<assBaseGeneric*>(queued.Lock());
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->GetData()), size_t(data->GetLength())), "queued");
        queued.Unlock();
        for (assHandleBase* h : {&held, &queued, &other})
            h->Reset();
    }
    manager->DeleteResolvers();
    manager.reset();
}

}  // namespace
