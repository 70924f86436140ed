// Writes the demo video that the README's start command offers: a dark, slightly irregular
// object crossing a bright, noisy microscope-like background along a gentle curve.
//
//   make_sample_video OUTPUT.avi [frames] [width] [height] [fps]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.avi [frames] [width] [height] [fps]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const int frames = argc > 2 ? std::atoi(argv[2]) : 150;
    const int width = argc > 3 ? std::atoi(argv[3]) : 640;
    const int height = argc > 4 ? std::atoi(argv[4]) : 480;
    const double fps = argc > 5 ? std::atof(argv[5]) : 30.0;
    if (frames < 1 || width < 16 || height < 16 || fps <= 0) {
        std::fprintf(stderr, "frames, size and fps must be positive\n");
        return 2;
    }

    cv::VideoWriter writer(out, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), fps,
                           cv::Size(width, height));
    if (!writer.isOpened()) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }

    cv::RNG rng(20261215);
    // A fixed, gently uneven illumination, as under a microscope lamp.
    cv::Mat background(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = (x - width / 2.0) / width;
            const double dy = (y - height / 2.0) / height;
            const int v = static_cast<int>(225 - 40 * (dx * dx + dy * dy));
            background.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v + 2, v - 3);
        }
    }

    const double scale = std::hypot(width, height) / 800.0;
    const int radius = std::max(4, static_cast<int>(18 * scale));
    for (int i = 0; i < frames; ++i) {
        cv::Mat frame = background.clone();
        const double s = frames > 1 ? static_cast<double>(i) / (frames - 1) : 0.0;
        const int cx = static_cast<int>(width * (0.15 + 0.7 * s));
        const int cy = static_cast<int>(height * (0.5 + 0.25 * std::sin(s * 2 * M_PI)));
        cv::ellipse(frame, {cx, cy}, {radius + radius / 3, radius}, 25.0 + 90.0 * s, 0, 360,
                    cv::Scalar(40, 45, 50), cv::FILLED, cv::LINE_AA);
        // Signed camera noise, saturated back into 8 bits.
        cv::Mat noise(height, width, CV_16SC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, 6);
        cv::Mat wide;
        frame.convertTo(wide, CV_16SC3);
        wide += noise;
        wide.convertTo(frame, CV_8UC3);
        writer.write(frame);
    }
    writer.release();
    std::printf("%s: %d frames, %dx%d, %.2f fps\n", out.c_str(), frames, width, height, fps);
    return 0;
}
