// canny_edges must give exactly cv::Canny's edges. These tests compare every pixel of both on
// generated images: noise of every strength, images with few grey levels (equal magnitudes, where
// the strict and non-strict comparisons of the suppression decide), smooth ramps, sizes down to a
// single pixel, and thresholds that are fractional, negative, equal or given in reverse order.

#include "segmentation/edge_detection.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/generated_images.h"

namespace skelvanto {
namespace {

void expect_same_edges(const cv::Mat& image, double t1, double t2, const std::string& what) {
    cv::Mat expected, actual;
    cv::Canny(image, expected, t1, t2);
    canny_edges(image, actual, t1, t2);
    ASSERT_EQ(actual.size(), expected.size()) << what;
    ASSERT_EQ(actual.type(), CV_8UC1) << what;
    const int differing = cv::countNonZero(actual != expected);
    EXPECT_EQ(differing, 0) << what << ", thresholds " << t1 << " and " << t2 << ", "
                            << cv::countNonZero(expected) << " edge pixels expected";
}

// An image of the given kind from `rng`.
cv::Mat generated(cv::RNG& rng, int kind, cv::Size size) {
    cv::Mat image(size, CV_8UC1);
    switch (kind) {
        case 0:  // plain noise over every level
            rng.fill(image, cv::RNG::UNIFORM, 0, 256);
            break;
        case 1: {  // few levels: many equal magnitudes
            rng.fill(image, cv::RNG::UNIFORM, 0, 3);
            image *= 40;
            break;
        }
        case 2:  // a blurred noisy frame, as the pipeline gives it
            image = test::blob_frame(rng, size, {size.width / 2, size.height / 2},
                                     std::max(1, size.width / 5), 40, 6);
            break;
        default:  // smooth ramps and steps in random directions
            image = test::ramp_image(rng, size);
            break;
    }
    return image;
}

TEST(CannyEdges, EqualToOpenCvOnGeneratedImages) {
    cv::RNG rng(0xCA77'1EDULL);
    const double thresholds[][2] = {{10, 30},   {30, 10},   {0, 0},       {10.5, 29.7},
                                    {-5, 40},   {55, 55},   {100, 300},   {1, 2},
                                    {200, 900}, {-1, -0.5}, {0.99, 1.01}, {12.5, 20.5}};
    for (int n = 0; n < 400; ++n) {
        const int kind = n % 4;
        const cv::Size size(rng.uniform(1, 70), rng.uniform(1, 50));
        const cv::Mat image = generated(rng, kind, size);
        const auto& t = thresholds[n % std::size(thresholds)];
        expect_same_edges(image, t[0], t[1],
                          "image " + std::to_string(n) + " of kind " + std::to_string(kind) + ", " +
                              std::to_string(size.width) + " x " + std::to_string(size.height));
        if (HasFailure())
            return;
    }
}

TEST(CannyEdges, EqualToOpenCvOnFullFrames) {
    cv::RNG rng(20261215);
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(1920, 1080)}) {
        const cv::Mat image = generated(rng, 2, size);
        for (const auto& t : {std::pair{10.0, 30.0}, std::pair{4.0, 12.0}, std::pair{9.5, 30.5},
                              std::pair{30.0, 10.0}}) {
            expect_same_edges(
                image, t.first, t.second,
                "noisy frame " + std::to_string(size.width) + " x " + std::to_string(size.height));
        }
    }
}

TEST(CannyEdges, ThresholdsItCannotHandleGoToOpenCv) {
    cv::RNG rng(7);
    const cv::Mat image = generated(rng, 0, cv::Size(40, 30));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    expect_same_edges(image, 1e12, 3e12, "huge thresholds");
    expect_same_edges(image, -1e12, 30, "hugely negative threshold");
    expect_same_edges(image, 10, std::numeric_limits<double>::infinity(), "infinite threshold");
    // OpenCV's answer for NaN is its own; the point is that both give the same.
    expect_same_edges(image, nan, 30, "NaN threshold");
}

// OpenCV's Sobel reads the pixels around a region of a larger image instead of repeating its
// border ones.
TEST(CannyEdges, RegionOfALargerImageAsOpenCvReadsIt) {
    cv::RNG rng(11);
    const cv::Mat big = generated(rng, 2, cv::Size(120, 90));
    const cv::Mat roi = big(cv::Rect(13, 7, 71, 55));
    expect_same_edges(roi, 10, 30, "region of a larger image");
}

}  // namespace
}  // namespace skelvanto
