/*
 * Two bounded queues between a run's thread and a worker thread, one for frames coming in and one
 * for frames going out. Each side waits on a shared condition variable until the queue has room or
 * a frame, changes it under the mutex and then notifies the other. The slow decoding and encoding
 * happen outside the lock. Both destructors join their worker before the members it uses go away.
 */
#include "video/frame_threads.h"

#include <utility>

namespace skelvanto {

ReadAhead::ReadAhead(VideoReader& reader, long long count, std::size_t depth)
    : reader_(reader), count_(count), depth_(depth < 1 ? 1 : depth) {
    if (count_ > 0)
        thread_ = std::thread([this] { work(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ReadAhead::work() {
    const WorkerCpu::Ending ending(cpu_);
    for (long long read = 0; read < count_; ++read) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The worker is the only one that adds frames, so room seen here is still there at the
            // push.
            changed_.wait(lock, [this] { return stop_ || ready_.size() < depth_; });
            if (stop_)
                return;
        }
        cv::Mat frame;
        try {
            frame = reader_.read_next();
        } catch (...) {
            // A decoder that throws delivers no frame, like one that fails.
            frame = cv::Mat();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A failed read is queued too: next() counts on exactly count_ entries and would
            // otherwise wait for ever.
            ready_.push_back(std::move(frame));
        }
        changed_.notify_all();
    }
}

double ReadAhead::cpu_seconds() {
    return cpu_.seconds(thread_);
}

cv::Mat ReadAhead::next() {
    if (taken_ >= count_)
        return cv::Mat();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty(); });
    cv::Mat frame = std::move(ready_.front());
    ready_.pop_front();
    ++taken_;
    lock.unlock();
    changed_.notify_all();
    return frame;
}

WriteBehind::~WriteBehind() {
    try {
        finish();
    } catch (...) {
        // An abandoned run keeps what was written; the failure was or will be reported by the
        // run that saw it first.
    }
}

bool WriteBehind::open(const std::string& path, [[maybe_unused]] int api, int fourcc, double fps,
                       cv::Size size) {
    writer_.open(path, fourcc, fps, size);
    if (writer_.is_open())
        thread_ = std::thread([this] { work(); });
    return writer_.is_open();
}

void WriteBehind::work() {
    const WorkerCpu::Ending ending(cpu_);
    for (;;) {
        cv::Mat frame;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return done_ || !waiting_.empty(); });
            if (waiting_.empty())
                return;  // done, and every frame written
            // The frame stays queued while it is encoded and so counts towards depth_: at depth 3,
            // one in work and two waiting make write() block.
            frame = waiting_.front();
        }
        try {
            // After a failure the remaining frames are removed unwritten, so the queue still
            // empties and the join in stop_worker() returns.
            if (!failure_)
                writer_.write(frame);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting_.pop_front();
        }
        changed_.notify_all();
    }
}

void WriteBehind::write(const cv::Mat& frame) {
    if (!writer_.is_open())
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < depth_ || failure_; });
    if (failure_)
        std::rethrow_exception(failure_);
    waiting_.push_back(frame);
    lock.unlock();
    changed_.notify_all();
}

void WriteBehind::stop_worker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void WriteBehind::finish() {
    stop_worker();
    // Only after the join, as the worker may still be writing until then.
    writer_.release();
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken out, so that a second finish(), such as the destructor's, does not throw it again.
        failure = std::exchange(failure_, nullptr);
    }
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace skelvanto
