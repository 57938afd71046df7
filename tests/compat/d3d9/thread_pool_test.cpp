// The raster threads' pool: every piece of a job is drawn once, whoever
// draws it, and a worker number is never in use on two threads at once (the
// rasterizer keeps each worker's scratch by it).
#include "compat/d3d9/raster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

void Busy(std::chrono::microseconds t) {
    const auto end = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < end) {
    }
}

struct Case {
    const char* name;
    size_t pieces;
    unsigned n;     // threads asked for
    int pieceUs;    // work of each piece
    bool meet;      // piece 1 waits until a worker other than the caller has drawn a piece
    double shareUs = mvd3d9::ThreadPool::kHelperShareUs;
    bool more = false; // said to be followed by another job: workers spin between rounds
};

TEST(ThreadPoolTest, EveryPieceIsDrawnOnceByOneWorkerOfThoseAskedFor) {
    const Case cases[] = {
        {"no pieces", 0, 8, 0, false},
        {"one piece", 1, 8, 0, false},
        {"many pieces of nothing", 500, 8, 0, false},
        {"more threads asked than the pool has", 40, 20, 50, false},
        {"fewer threads asked than the pool has", 40, 3, 50, false},
        {"the caller alone", 30, 1, 20, false},
        // Long pieces: the caller wakes workers and cannot finish alone.
        {"long pieces", 24, 8, 600, true},
        // Jobs of bands: a helper for each wake's cost, started after a shorter look.
        {"bands of nothing", 500, 8, 0, false, mvd3d9::ThreadPool::kBandShareUs},
        {"short bands", 48, 8, 5, false, mvd3d9::ThreadPool::kBandShareUs},
        {"long bands", 24, 8, 60, true, mvd3d9::ThreadPool::kBandShareUs},
        // Jobs in a row: workers still spinning from the last take the next.
        {"short bands in a row", 48, 8, 5, false, mvd3d9::ThreadPool::kBandShareUs, true},
        {"long bands in a row", 24, 8, 60, true, mvd3d9::ThreadPool::kBandShareUs, true},
        {"fewer threads in a row", 40, 3, 50, false, mvd3d9::ThreadPool::kBandShareUs, true},
    };
    mvd3d9::ThreadPool pool(8);
    ASSERT_EQ(pool.Size(), 8u);
    for (const Case& c : cases)
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(c.name);
            std::vector<std::atomic<int>> drawn(c.pieces);
            std::unique_ptr<std::atomic<bool>[]> busy(new std::atomic<bool>[pool.Size()]);
            for (unsigned w = 0; w < pool.Size(); ++w) busy[w] = false;
            std::atomic<unsigned> highest{0};
            std::atomic<bool> shared{false}, helped{false}, waited{true};
            pool.Run(c.pieces, c.n, [&](unsigned worker, size_t piece) {
                if (worker >= pool.Size()) {
                    highest = worker;
                    return;
                }
                if (busy[worker].exchange(true)) shared = true;
                unsigned seen = highest.load();
                while (worker > seen && !highest.compare_exchange_weak(seen, worker)) {
                }
                if (worker != 0) helped = true;
                ++drawn[piece];
                Busy(std::chrono::microseconds(c.pieceUs));
                if (c.meet && piece == 1) {
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (!helped && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
                    waited = helped.load();
                }
                busy[worker] = false;
            }, c.shareUs, c.more);
            for (size_t p = 0; p < c.pieces; ++p) ASSERT_EQ(drawn[p].load(), 1) << "piece " << p;
            EXPECT_FALSE(shared);
            EXPECT_LT(highest.load(), std::max(1u, std::min(c.n, pool.Size())));
            EXPECT_TRUE(waited) << "no worker took a piece while the caller waited on one";
        }
}

// Workers wait for a job spinning only after one said another follows, and
// even then fall asleep when none comes: an idle device burns no core.
TEST(ThreadPoolTest, WorkersSpinOnlyAfterAJobSaidToBeFollowedAndThenSleep) {
    mvd3d9::ThreadPool pool(8);
    const unsigned workers = pool.Size() - 1;
    auto allAsleep = [&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pool.Asleep() != workers && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pool.Asleep() == workers;
    };
    // Long pieces, the second held until a worker has drawn one: helpers join.
    auto job = [&](bool more) {
        std::atomic<bool> helped{false};
        pool.Run(16, 8, [&](unsigned worker, size_t piece) {
            if (worker != 0) helped = true;
            Busy(std::chrono::microseconds(600));
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (piece == 1 && !helped && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        }, mvd3d9::ThreadPool::kHelperShareUs, more);
        return helped.load();
    };
    ASSERT_TRUE(allAsleep());
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(job(false));
    ASSERT_TRUE(allAsleep());
    EXPECT_EQ(pool.Spins(), 0u) << "a worker spun after jobs that nothing was said to follow";
    ASSERT_TRUE(job(true));
    ASSERT_TRUE(allAsleep()) << "workers still spin with no job coming";
    EXPECT_GE(pool.Spins(), 1u) << "no helper waited awake for the job said to follow";
    const uint64_t spins = pool.Spins();
    ASSERT_TRUE(job(false));
    ASSERT_TRUE(allAsleep());
    EXPECT_EQ(pool.Spins(), spins) << "the job after the one said to follow left workers spinning";
}

} // namespace
