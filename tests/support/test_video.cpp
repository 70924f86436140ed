#include "support/test_video.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace skelvanto::test {

void moving_disc(cv::Mat& frame, int index) {
    const int radius = std::max(2, frame.rows / 8);
    const int x = radius + 2 + index * 2;
    cv::circle(frame, {x % frame.cols, frame.rows / 2}, radius, cv::Scalar(30, 30, 30), cv::FILLED);
}

std::filesystem::path write_test_video(const std::filesystem::path& path, const TestVideoSpec& spec,
                                       const FramePainter& paint) {
    const auto& f = spec.fourcc;
    cv::VideoWriter writer(path.string(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc(f[0], f[1], f[2], f[3]), spec.fps,
                           cv::Size(spec.width, spec.height));
    EXPECT_TRUE(writer.isOpened()) << "cannot write test video " << path;
    for (int i = 0; i < spec.frames; ++i) {
        cv::Mat frame(spec.height, spec.width, CV_8UC3, cv::Scalar(255, 255, 255));
        paint(frame, i);
        writer.write(frame);
    }
    writer.release();
    return path;
}

}  // namespace skelvanto::test
