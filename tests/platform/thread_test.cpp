/*
 * Lowers the priority inside a worker thread and checks that the nice value of the thread that
 * started it stays the same.
 */
#include <gtest/gtest.h>

#include <thread>

#include "halvue/platform/thread.h"

using namespace halvue::platform;

TEST(Thread, LoweringPriorityAffectsOnlyTheCallingThread) {
    const int mainBefore = CurrentThreadNice();
    int workerBefore = 0, workerAfter = 0, rc = -1;
    std::thread worker([&] {
        workerBefore = CurrentThreadNice();
        rc = LowerCurrentThreadPriority();
        workerAfter = CurrentThreadNice();
    });
    worker.join();
    ASSERT_EQ(rc, 0);
    // 19 is the highest nice value on Linux, so a larger sum would be clamped.
    if (workerBefore + kBelowNormalNiceIncrement <= 19) {
        EXPECT_EQ(workerAfter, workerBefore + kBelowNormalNiceIncrement);
    }
    EXPECT_EQ(CurrentThreadNice(), mainBefore);
}
