#pragma once

#include <mutex>
#include <thread>

#include "common/cpu_clock.h"

namespace skelvanto {

// The CPU time of a worker thread, readable from another thread while the worker runs and after
// it has ended. The worker holds an Ending for as long as it works; the owner asks seconds() with
// the worker's std::thread.
class WorkerCpu {
  public:
    class Ending {
      public:
        explicit Ending(WorkerCpu& cpu) : cpu_(cpu) {}
        ~Ending() {
            std::lock_guard<std::mutex> lock(cpu_.mutex_);
            cpu_.seconds_ = thread_cpu_seconds();
            cpu_.ended_ = true;
        }
        Ending(const Ending&) = delete;
        Ending& operator=(const Ending&) = delete;

      private:
        WorkerCpu& cpu_;
    };

    // 0 for a worker that was never started.
    double seconds(std::thread& worker) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Not ended: the thread is still there to be asked.
        if (ended_ || !worker.joinable())
            return seconds_;
        return thread_cpu_seconds(worker.native_handle());
    }

  private:
    std::mutex mutex_;
    double seconds_ = 0;
    bool ended_ = false;
};

}  // namespace skelvanto
