/*
 * Draws synthetic grey pictures whose shape, noise and slope come from the caller's generator, so
 * the same generator state gives the same picture.
 */
#include "support/generated_images.h"

#include <opencv2/imgproc.hpp>

namespace skelvanto::test {

cv::Mat blob_frame(cv::RNG& rng, cv::Size size, cv::Point centre, int radius, int disc,
                   double noise_sigma) {
    cv::Mat base(size, CV_8UC1, cv::Scalar(200));
    cv::circle(base, centre, radius, cv::Scalar(disc), cv::FILLED, cv::LINE_AA);
    cv::Mat noise(size, CV_16SC1);
    rng.fill(noise, cv::RNG::NORMAL, 0, noise_sigma);
    cv::Mat wide;
    // Signed 16 bits hold negative noise and sums above 255; only the conversion back to 8 bits
    // clips them.
    base.convertTo(wide, CV_16SC1);
    wide += noise;
    cv::Mat image;
    wide.convertTo(image, CV_8UC1);
    cv::GaussianBlur(image, image, cv::Size(3, 3), 0);
    return image;
}

cv::Mat ramp_image(cv::RNG& rng, cv::Size size) {
    cv::Mat image(size, CV_8UC1);
    const double a = rng.uniform(-3.0, 3.0), b = rng.uniform(-3.0, 3.0);
    const int step = rng.uniform(2, 9);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // The integer divisions number squares of step pixels; those with an odd sum are 30
            // brighter.
            const double v = 128 + a * x + b * y + ((x / step + y / step) % 2) * 30;
            image.at<uchar>(y, x) = cv::saturate_cast<uchar>(v);
        }
    }
    return image;
}

}  // namespace skelvanto::test
