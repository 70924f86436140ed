/*
 * Passes one job at a time to a worker thread and brings back how it ended. start stores the job
 * under the mutex, work runs it with the mutex released and records its outcome, and wait collects
 * that outcome. Both sides sleep on the same condition variable, each with its own predicate.
 */
#include "common/background_task.h"

#include <stdexcept>
#include <utility>

namespace skelvanto {

BackgroundTask::~BackgroundTask() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A job that ended but was never waited for gets through here on done_, and its exception
        // is dropped.
        changed_.wait(lock, [this] { return !running_ || done_; });
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void BackgroundTask::start(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stays true after the job has ended, until wait clears it.
        if (running_)
            throw std::logic_error("a background job is still running");
        job_ = std::move(job);
        running_ = true;
        done_ = false;
        failure_ = nullptr;
    }
    if (!thread_.joinable())
        thread_ = std::thread([this] { work(); });
    changed_.notify_all();
}

void BackgroundTask::wait() {
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!running_)
            return;
        changed_.wait(lock, [this] { return done_; });
        running_ = false;
        failure = std::exchange(failure_, nullptr);
    }
    // running_ is already cleared here, so start works again after a failed job.
    if (failure)
        std::rethrow_exception(failure);
}

void BackgroundTask::work() {
    const WorkerCpu::Ending ending(cpu_);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || (running_ && !done_ && job_); });
            if (stop_)
                return;
            job = std::exchange(job_, nullptr);
        }
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = failure;
            done_ = true;
        }
        changed_.notify_all();
    }
}

}  // namespace skelvanto
