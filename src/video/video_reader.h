#pragma once

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace skelvanto {

// The one way the program reads frames: open, read forward from frame 1, release. It never
// seeks, so every frame is exactly the one a fresh read from the start delivers. Owned by the
// action that opens it; the destructor releases the file, also when the action is abandoned.
class VideoReader {
  public:
    explicit VideoReader(const std::string& path);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    bool is_open() const { return capture_.isOpened(); }

    // The next frame in file order; an empty Mat when the reader cannot deliver one (past the
    // end, unreadable data, or a file that did not open).
    cv::Mat read_next();

    // A container property as the backend reports it (0 when the file did not open).
    double property(int cv_prop_id) const { return capture_.get(cv_prop_id); }

    void release() { capture_.release(); }

  private:
    cv::VideoCapture capture_;
};

// A dropped frame `n` (from 1) may be missing. Past the container's last frame, though, every
// later frame is missing too, and the frame a run needs can never come: throws Abandon when a
// missing frame's number is at or past `frame_count`.
void check_dropped_frame(const cv::Mat& frame, long long n, long long frame_count);

}  // namespace skelvanto
