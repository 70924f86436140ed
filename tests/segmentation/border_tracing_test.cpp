// trace_outer_border must give, for every outer border, the very point list cv::findContours
// gives, from the same first point on.

#include "segmentation/border_tracing.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/generated_layers.h"

namespace skelvanto {
namespace {

// Checks the border tracer against OpenCV on generated layers and thresholded noise, feeding it
// the first point of each contour found, so lists compare element by element.
void expect_traced(const cv::Mat& layer, const std::string& where) {
    std::vector<std::vector<cv::Point>> outer;
    // RETR_EXTERNAL leaves out hole borders and objects nested in holes.
    cv::findContours(layer, outer, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const auto& contour : outer) {
        EXPECT_EQ(trace_outer_border(layer, contour.front()), contour)
            << where << ", border from " << contour.front();
    }
}

TEST(BorderTracing, OuterBordersAreFindContoursOwn) {
    test::for_each_layer(expect_traced);
    cv::Mat grey(480, 640, CV_8U);
    cv::RNG rng(0x5eed'c0f1'12ULL);
    rng.fill(grey, cv::RNG::NORMAL, 170, 40);
    cv::Mat web;
    // Inverted: a pixel at or below its 11 x 11 mean minus 3 becomes 255, so with mean 170, 167 is
    // set and 168 is not.
    cv::adaptiveThreshold(grey, web, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 11, 3);
    expect_traced(web, "adaptive layer of noise");
    cv::dilate(web, web, cv::Mat(), cv::Point(-1, -1), 2);
    expect_traced(web, "dilated adaptive layer of noise");
}

}  // namespace
}  // namespace skelvanto
