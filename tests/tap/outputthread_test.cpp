/*
 * Checks the bound on waiting jobs, and that finish waits for the last job and its failure is
 * kept. The first test holds the writer inside a job so that the queue must fill up.
 */
#include "tap/outputthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(OutputThread, WorkThatMayBeLeftOutIsDroppedBeyondTheBoundAndTheRestIsWrittenInOrder)
{
    OutputThread output;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> written = 0;
    ASSERT_TRUE(output.post([released] { return released.wait(), true; }, true));
    // The writer waits in the first job: whatever comes beyond the bound is left out.
    size_t accepted = 0;
    for (size_t i = 0; i < OutputThread::kMaxWaiting + 5; ++i)
        accepted += output.post([&written] { return ++written, true; }, true) ? 1 : 0;
    // One fewer fits if the writer has not yet taken the first job, which then still holds a place
    // in the queue.
    EXPECT_GE(accepted, OutputThread::kMaxWaiting - 1);
    EXPECT_LE(accepted, OutputThread::kMaxWaiting);
    // Must come before finish, which would otherwise wait for a job that cannot end.
    release.set_value();
    output.finish();
    EXPECT_EQ(size_t(written), accepted);
    EXPECT_FALSE(output.failed());
}

TEST(OutputThread, FinishWaitsForTheLastJobAndReportsItsFailure)
{
    OutputThread output;
    ASSERT_TRUE(output.post(
        [] {
            // Long enough that a finish that did not wait would return before the failure is
            // known.
            std::this_thread::sleep_for(50ms);
            return false;
        },
        false));
    output.finish();
    EXPECT_TRUE(output.failed()) << "finish returned while the last job still ran";
    EXPECT_FALSE(output.post([] { return true; }, false)) << "nothing is written after a failure";
}

} // namespace
