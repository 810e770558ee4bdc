/*
 * Follows background jobs out to a shared worker pool and back to the main thread. The work runs
 * on a pool thread or on a thread that helps while it waits; the continuation is then queued until
 * the frame loop steps, and the job counts as in flight until it has run. A reset waits for the
 * work but discards the continuation.
 */
#include "velk/frame/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "velk/frame/WorkerPool.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

using Fixture = testing::EngineFixture;

TEST_F(Fixture, BackgroundJobsShareThePoolAndCountUntilTheirContinuationRan) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0}, widest{0}, done{0}, back{0};
    constexpr int kJobs = 400;
    for (int i = 0; i < kJobs; ++i) {
        Dispatcher::RunInBackground(
            [&] {
                const int now = ++running;
                // Raises widest to now without a lock. A failed exchange reloads seen with the
                // current value, so the loop ends once the stored maximum is at least now.
                for (int seen = widest.load();
                     now > seen && !widest.compare_exchange_weak(seen, now);) {
                }
                {
                    std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                // Keeps the job open for a moment so that jobs on different threads can overlap.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --running;
                ++done;
            },
            [&] { ++back; });
    }
    EXPECT_GT(Dispatcher::BackgroundInFlight(), 0u);
    // done rises inside the job, before its continuation is queued, so this wait alone does not
    // prove that all continuations are pending.
    WorkerPool::Shared().RunUntil([&] { return done.load() == kJobs; });
    // No thread per job: the pool's threads (and this one, which helped while it waited).
    const size_t cores = WorkerPool::Shared().threadCount();
    EXPECT_LE(cores, std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_LE(threads.size(), cores + 1);
    EXPECT_LE(static_cast<size_t>(widest.load()), cores + 1);
    // The work is done; the continuations still count until the main thread has run them.
    while (Dispatcher::PendingCount() < static_cast<size_t>(kJobs)) std::this_thread::yield();
    EXPECT_EQ(Dispatcher::BackgroundInFlight(), static_cast<size_t>(kJobs));
    EXPECT_EQ(back.load(), 0);
    loop().Step();
    EXPECT_EQ(back.load(), kJobs);
    EXPECT_EQ(Dispatcher::BackgroundInFlight(), 0u);
}

TEST_F(Fixture, ResetWaitsForTheWorkAndDropsTheContinuations) {
    std::atomic<bool> finished{false};
    // A plain bool will do because the continuation belongs to the main thread; finished is set by
    // the job on another thread and is therefore atomic.
    bool back = false;
    Dispatcher::RunInBackground(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        },
        [&] { back = true; });
    Dispatcher::Reset();
    EXPECT_TRUE(finished);
    EXPECT_EQ(Dispatcher::BackgroundInFlight(), 0u);
    loop().Step();
    EXPECT_FALSE(back);
}

}  // namespace
}  // namespace velk
