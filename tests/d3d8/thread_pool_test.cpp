// The worker pool: every job of a run runs once and is done when Run returns, across runs that
// follow at once (workers still watching) and after pauses (workers asleep), and a pool ends
// whatever its workers are doing.
#include "thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using bwd3d::ThreadPool;

// Runs `jobs` jobs that each count themselves; true when each ran exactly once by the time
// Run returned.
bool EachOnce(ThreadPool& pool, int jobs, std::vector<std::atomic<int>>& counts) {
    for (int i = 0; i < jobs; ++i)
        counts[size_t(i)].store(0, std::memory_order_relaxed);
    pool.Run(jobs, [&](int j) { counts[size_t(j)].fetch_add(1, std::memory_order_relaxed); });
    for (int i = 0; i < jobs; ++i)
        if (counts[size_t(i)].load(std::memory_order_relaxed) != 1) return false;
    return true;
}

TEST(D3d8ThreadPool, EveryJobRunsOnceBeforeRunReturns) {
    std::vector<std::atomic<int>> counts(4096);
    for (int threads : {1, 2, 3, 8, 16}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.Threads(), threads);
        for (int jobs : {0, 1, 2, 3, 7, 15, 16, 17, 64, 1000, 4096})
            EXPECT_TRUE(EachOnce(pool, jobs, counts)) << threads << " threads, " << jobs << " jobs";
    }
}

// Runs straight after one another, where a worker woken for one may arrive during the next,
// mixed with pauses longer than workers watch for work (2 ms), so that they sleep and are woken.
TEST(D3d8ThreadPool, RunsBackToBackAndAfterSleeping) {
    std::vector<std::atomic<int>> counts(64);
    for (int threads : {2, 4, 15}) {
        ThreadPool pool(threads);
        int failed = 0;
        for (int run = 0; run < 3000; ++run) {
            if (run % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int jobs = 2 + run % 31;
            failed += !EachOnce(pool, jobs, counts);
        }
        EXPECT_EQ(failed, 0) << threads << " threads";
    }
}

// Jobs of very different lengths: the caller waits for the slow ones (and sleeps doing so).
TEST(D3d8ThreadPool, WaitsForTheSlowestJob) {
    ThreadPool pool(4);
    std::atomic<int> done{0};
    for (int run = 0; run < 20; ++run) {
        done.store(0);
        pool.Run(8, [&](int j) {
            if (j == 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            done.fetch_add(1);
        });
        EXPECT_EQ(done.load(), 8) << "run " << run;
    }
}

// A pool ends with its workers asleep, watching, or never given a run.
TEST(D3d8ThreadPool, EndsWhateverItsWorkersDo) {
    std::vector<std::atomic<int>> counts(32);
    for (int i = 0; i < 50; ++i) {
        ThreadPool pool(1 + i % 9);
        if (i % 3 == 1) {
            EXPECT_TRUE(EachOnce(pool, 32, counts));
        }
        if (i % 3 == 2) {
            EXPECT_TRUE(EachOnce(pool, 32, counts));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

} // namespace
