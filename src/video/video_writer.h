#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace skelvanto {

struct EncoderState;

// A video file written with FFmpeg's own libraries the way OpenCV's FFmpeg writer writes it for a
// FourCC and a container named by the file's extension: the same encoder settings (bit rate from
// the frame size and rate, a keyframe every 12 frames, qmin 3, the rate as a fraction), the same
// BGR to YUV conversion and packets in the order the encoder gives them, so that a file written
// here holds the bytes cv::VideoWriter would have written. 8-bit colour frames only.
// cv::CAP_FFMPEG, the writer of cv::VideoWriter this one writes as.
inline constexpr int kFfmpegWriter = 1900;

class VideoFileWriter {
  public:
    VideoFileWriter();
    ~VideoFileWriter();
    VideoFileWriter(const VideoFileWriter&) = delete;
    VideoFileWriter& operator=(const VideoFileWriter&) = delete;

    // As cv::VideoWriter::open on the FFmpeg backend: false when the container, the FourCC, the
    // rate or the size is refused or the file cannot be made. Odd sides lose their last column
    // or row.
    bool open(const std::string& path, int fourcc, double fps, cv::Size size);
    bool is_open() const { return state_ != nullptr; }

    // Encodes a frame of the opened size, BGR with 8 bits a channel (another depth throws
    // cv::Exception); a frame of another size or channel count is passed over, as OpenCV's
    // writer passes it over.
    void write(const cv::Mat& frame);

    // Encodes what the encoder holds back, writes the file's index and closes it.
    void release();

    static int fourcc(char c1, char c2, char c3, char c4) {
        return (c1 & 255) + ((c2 & 255) << 8) + ((c3 & 255) << 16) + ((c4 & 255) << 24);
    }

  private:
    std::unique_ptr<EncoderState> state_;
};

}  // namespace skelvanto
