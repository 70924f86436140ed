#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "common/worker_cpu.h"

namespace skelvanto {

// One job at a time on a worker thread of its own, so that the thread that starts it can go on
// with other work and collect it later. The thread is started with the first job and kept for
// the next ones. The destructor waits for a job still running, so everything the job refers to
// must outlive the task.
class BackgroundTask {
  public:
    BackgroundTask() = default;
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Starts `job`; a job started earlier must have been waited for.
    void start(std::function<void()> job);
    // Waits for the job started last, then throws again what it threw. Returns at once when no
    // job was started since the last wait.
    void wait();

    // The CPU time the worker has spent on jobs so far; 0 before the first job.
    double cpu_seconds() { return cpu_.seconds(thread_); }

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool running_ = false;  // a job was started and not yet waited for
    bool done_ = false;     // the running job has ended
    bool stop_ = false;
    std::exception_ptr failure_;
    WorkerCpu cpu_;
    std::thread thread_;
};

}  // namespace skelvanto
