#include "velk/frame/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using velk::WorkerPool;

// Jobs that fan out and wait for their own jobs finish even on a single worker: the waiting
// job runs the queued ones itself instead of holding the only thread.
TEST(WorkerPool, NestedFanOutFinishesOnOneWorker) {
    WorkerPool pool(1);
    std::atomic<int> leaves{0};
    std::atomic<bool> outerDone{false};
    pool.Submit([&] {
        std::vector<std::atomic<bool>> done(8);
        for (auto& d : done)
            pool.Submit([&] {
                ++leaves;
                d = true;
            });
        pool.RunUntil([&] {
            for (auto& d : done)
                if (!d) return false;
            return true;
        });
        outerDone = true;
    });
    pool.RunUntil([&] { return outerDone.load(); });
    EXPECT_EQ(leaves.load(), 8);
    EXPECT_EQ(pool.threadCount(), 1u);
}

TEST(WorkerPool, RunsEveryJobBeforeItGoes) {
    std::atomic<int> ran{0};
    {
        WorkerPool pool(3);
        for (int i = 0; i < 100; ++i) pool.Submit([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
}
