#include "video/video_reader.h"

#include "common/abandon.h"

namespace skelvanto {

VideoReader::VideoReader(const std::string& path) {
    // Only the FFmpeg backend is asked: it reads AVI and MP4 alike, and other backends would
    // report properties differently for the same file.
    capture_.open(path, cv::CAP_FFMPEG);
}

VideoReader::~VideoReader() {
    capture_.release();
}

cv::Mat VideoReader::read_next() {
    cv::Mat frame;
    if (!capture_.isOpened() || !capture_.read(frame))
        return cv::Mat();
    return frame;
}

void check_dropped_frame(const cv::Mat& frame, long long n, long long frame_count) {
    if (frame.empty() && n >= frame_count)
        throw Abandon("the frame cannot be read");
}

}  // namespace skelvanto
