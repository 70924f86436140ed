/*
 * Renders a synthetic clip frame by frame and encodes it as XVID through OpenCV's FFmpeg backend.
 * The background is computed once; each frame then gets a fresh copy, the ellipse at its place on
 * the path, and new noise. Position and angle depend only on the frame's share of the whole run,
 * so a longer clip moves more slowly along the same curve.
 */
#include "sample_video.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace skelvanto::tools {

bool write_sample_video(const std::string& path, int frames, int width, int height, double fps) {
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), fps,
                           cv::Size(width, height));
    if (!writer.isOpened())
        return false;

    // The fixed seed repeats the same noise sequence on every call.
    cv::RNG rng(20261215);
    // A fixed, gently uneven illumination, as under a microscope lamp.
    cv::Mat background(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = (x - width / 2.0) / width;
            const double dy = (y - height / 2.0) / height;
            // Brightness falls from 225 at the centre to 205 in the corner, where dx and dy are
            // both -0.5.
            const int v = static_cast<int>(225 - 40 * (dx * dx + dy * dy));
            background.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v + 2, v - 3);
        }
    }

    const double scale = std::hypot(width, height) / 800.0;
    const int radius = std::max(4, static_cast<int>(18 * scale));
    cv::Mat frame, noise(height, width, CV_16SC3), wide;
    for (int i = 0; i < frames; ++i) {
        background.copyTo(frame);
        // A single frame stays at the start, which avoids dividing by zero.
        const double s = frames > 1 ? static_cast<double>(i) / (frames - 1) : 0.0;
        const int cx = static_cast<int>(width * (0.15 + 0.7 * s));
        const int cy = static_cast<int>(height * (0.5 + 0.25 * std::sin(s * 2 * M_PI)));
        cv::ellipse(frame, {cx, cy}, {radius + radius / 3, radius}, 25.0 + 90.0 * s, 0, 360,
                    cv::Scalar(40, 45, 50), cv::FILLED, cv::LINE_AA);
        // Signed camera noise, saturated back into 8 bits.
        rng.fill(noise, cv::RNG::NORMAL, 0, 6);
        frame.convertTo(wide, CV_16SC3);
        wide += noise;
        wide.convertTo(frame, CV_8UC3);
        writer.write(frame);
    }
    writer.release();
    return true;
}

}  // namespace skelvanto::tools
