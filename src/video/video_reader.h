#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace skelvanto {

struct KeyframeDecoder;

// What a reader reports about its video, as OpenCV's FFmpeg reader reports it.
enum class VideoProperty { FrameCount, Fps, Width, Height };

// The one way the program reads frames: open, read forward from frame 1, release. It never
// seeks, so every frame is exactly the one a fresh read from the start delivers. Owned by the
// action that opens it; the destructor releases the file, also when the action is abandoned.
//
// The frames and properties are those of a cv::VideoCapture on the FFmpeg backend: the same
// stream, decoder, threads, loop of packets and conversion to 8-bit BGR (the decoder the keyframe
// reader uses), the picture turned as the stream's display matrix says. Reading through FFmpeg
// directly spares a run the loading of OpenCV's video and image file libraries.
class VideoReader {
  public:
    explicit VideoReader(const std::string& path);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    bool is_open() const { return decoder_ != nullptr; }

    // The next frame in file order; an empty Mat when the reader cannot deliver one (past the
    // end, unreadable data, or a file that did not open).
    cv::Mat read_next();

    // A property as OpenCV's reader reports it (0 when the file did not open).
    double property(VideoProperty which) const;

    void release();

  private:
    std::unique_ptr<KeyframeDecoder> decoder_;
    int rotation_ = 0;  // clockwise degrees the pictures are turned by: 0, 90, 180 or 270
};

// A dropped frame `n` (from 1) may be missing. Past the container's last frame, though, every
// later frame is missing too, and the frame a run needs can never come: throws Abandon when a
// missing frame's number is at or past `frame_count`.
void check_dropped_frame(const cv::Mat& frame, long long n, long long frame_count);

}  // namespace skelvanto
