/*
 * Exercises a task object that runs one job at a time on another thread: start hands the job over,
 * and wait blocks until it ends and rethrows what it threw. A job must be waited for before the
 * next start.
 */
#include "common/background_task.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace skelvanto {
namespace {

TEST(BackgroundTask, RunsEachJobOnAnotherThreadUntilWaitedFor) {
    BackgroundTask task;
    task.wait();  // nothing started: returns at once
    for (int round = 0; round < 3; ++round) {
        std::thread::id ran_on;
        int value = 0;
        task.start([&] {
            // The delay makes a wait that returns early show: value would still be 0, not round +
            // 1.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ran_on = std::this_thread::get_id();
            value = round + 1;
        });
        task.wait();
        EXPECT_EQ(value, round + 1);
        EXPECT_NE(ran_on, std::this_thread::get_id());
    }
}

TEST(BackgroundTask, WaitThrowsWhatTheJobThrewOnce) {
    BackgroundTask task;
    task.start([] { throw std::runtime_error("picture failed"); });
    EXPECT_THROW(task.wait(), std::runtime_error);
    task.wait();  // the failure was reported; nothing is running
    bool ran = false;
    task.start([&] { ran = true; });
    EXPECT_NO_THROW(task.wait());
    EXPECT_TRUE(ran);
}

TEST(BackgroundTask, SecondStartBeforeWaitIsRefused) {
    BackgroundTask task;
    task.start([] {});
    // Refused even if the empty first job has already ended, since only wait clears the way.
    EXPECT_THROW(task.start([] {}), std::logic_error);
    task.wait();
}

TEST(BackgroundTask, DestructorWaitsForTheRunningJob) {
    // Declared outside the block, so it outlives the task whose job writes it.
    std::atomic<bool> finished{false};
    {
        BackgroundTask task;
        task.start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace skelvanto
