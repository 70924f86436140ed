#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "common/worker_cpu.h"
#include "video/video_reader.h"
#include "video/video_writer.h"

// Decoding ahead of a run and encoding behind it, each on a thread of its own, so that a run's
// own thread only segments, tracks and draws. Both keep the file order of the frames. Neither
// touches anything but its reader or writer: widgets stay with the thread that runs the run.
namespace skelvanto {

// Reads the first `count` frames of an opened reader on a worker thread, at most `depth` frames
// ahead of the consumer. Frames come out in file order, an empty Mat where the reader could not
// deliver one, exactly as reading them one after another would give them. No frame after the
// `count`-th is ever read. The destructor stops the thread, also when the run is abandoned.
class ReadAhead {
  public:
    ReadAhead(VideoReader& reader, long long count, std::size_t depth = 3);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next frame; waits for the worker when it is behind. Past the `count`-th frame: empty.
    cv::Mat next();

    // The CPU time the worker has spent decoding so far, all of it once it has ended.
    double cpu_seconds();

  private:
    void work();

    VideoReader& reader_;
    const long long count_;
    const std::size_t depth_;
    long long taken_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<cv::Mat> ready_;
    bool stop_ = false;
    WorkerCpu cpu_;
    std::thread thread_;
};

// A video writer whose frames are encoded on a worker thread, at most `depth` frames behind the
// producer, in the order they were given. `finish` (and the destructor) writes every frame given
// so far and then releases the file, so that an abandoned run leaves a complete video of the
// frames it wrote.
class WriteBehind {
  public:
    explicit WriteBehind(std::size_t depth = 3) : depth_(depth) {}
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Opens the file as VideoFileWriter::open does; true when it is open. `api` names the writer
    // as cv::VideoWriter does; every file is written through FFmpeg (cv::CAP_FFMPEG).
    bool open(const std::string& path, int api, int fourcc, double fps, cv::Size size);
    bool is_open() const { return writer_.is_open(); }

    // Hands a frame to the worker. The caller must not change the frame's pixels afterwards.
    // Throws cv::Exception when the worker has failed on an earlier frame.
    void write(const cv::Mat& frame);

    // Writes what is waiting, stops the worker and releases the file. Throws cv::Exception when
    // the worker failed on a frame (the file is released all the same).
    void finish();

    // The CPU time the worker has spent encoding so far, all of it once it has ended.
    double cpu_seconds() { return cpu_.seconds(thread_); }

  private:
    void work();
    void stop_worker();

    const std::size_t depth_;
    VideoFileWriter writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<cv::Mat> waiting_;
    bool done_ = false;
    std::exception_ptr failure_;
    WorkerCpu cpu_;
    std::thread thread_;
};

}  // namespace skelvanto
