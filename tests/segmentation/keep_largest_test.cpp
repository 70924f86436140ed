// keep_largest must leave exactly what filling every contour smaller than the largest, one
// drawContours call per contour, leaves; its shortcut from the outer contours alone must either
// give that too or give up without touching the layer.

#include "segmentation/keep_largest.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/generated_layers.h"

namespace skelvanto {
namespace {

using test::for_each_layer;
using test::reference_keep_largest;
using test::same_layer;

cv::Mat layer_with(cv::Size size, const std::vector<cv::Rect>& rects) {
    cv::Mat layer = cv::Mat::zeros(size, CV_8U);
    for (const auto& rect : rects)
        cv::rectangle(layer, rect, cv::Scalar(255), cv::FILLED);
    return layer;
}

TEST(KeepLargest, MatchesOneFillPerContour) {
    for_each_layer([](const cv::Mat& layer, const std::string& where) {
        cv::Mat fast = layer.clone();
        keep_largest(fast);
        cv::Mat reference = layer.clone();
        reference_keep_largest(reference);
        EXPECT_TRUE(same_layer(fast, reference)) << where;
    });
}

// The shortcut on its own, so that the layers it takes are known to be compared: it must take a
// good share of them, and give up only on layers it leaves untouched.
TEST(KeepLargest, ShortcutMatchesOneFillPerContour) {
    int taken = 0, layers = 0;
    for_each_layer([&](const cv::Mat& layer, const std::string& where) {
        ++layers;
        cv::Mat fast = layer.clone();
        if (!keep_largest_object(fast)) {
            EXPECT_TRUE(same_layer(fast, layer)) << where << ", changed although given up";
            return;
        }
        ++taken;
        cv::Mat reference = layer.clone();
        reference_keep_largest(reference);
        EXPECT_TRUE(same_layer(fast, reference)) << where;
    });
    EXPECT_GT(taken, layers / 4);
}

// The detectors' own layers at a real frame size, which the shortcut is made for.
TEST(KeepLargest, DetectorLayersOfANoisyFrameMatchOneFillPerContour) {
    for (const auto& [name, layer] : test::noisy_frame_layers()) {
        cv::Mat fast = layer.clone();
        EXPECT_TRUE(keep_largest_object(fast)) << name << ": the shortcut should apply";
        fast = layer.clone();
        keep_largest(fast);
        cv::Mat reference = layer.clone();
        reference_keep_largest(reference);
        EXPECT_TRUE(same_layer(fast, reference)) << name;
    }
}

// Equal largest areas survive together; the strictly smaller ones are filled.
struct KeepCase {
    const char* name;
    std::vector<cv::Rect> squares;
    std::vector<cv::Rect> kept;
};

class KeepLargestSquares : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepLargestSquares, FillsEverythingSmallerThanTheLargest) {
    const KeepCase& c = GetParam();
    cv::Mat layer = layer_with(cv::Size(70, 40), c.squares);
    keep_largest(layer);
    EXPECT_TRUE(same_layer(layer, layer_with(layer.size(), c.kept)));
}

INSTANTIATE_TEST_SUITE_P(
    KeepLargest, KeepLargestSquares,
    ::testing::Values(KeepCase{"Tie",
                               {cv::Rect(2, 2, 10, 10), cv::Rect(20, 2, 10, 10),
                                cv::Rect(40, 2, 6, 6)},
                               {cv::Rect(2, 2, 10, 10), cv::Rect(20, 2, 10, 10)}},
                      KeepCase{"OnePixelLarger",
                               {cv::Rect(2, 2, 10, 10), cv::Rect(20, 2, 11, 11)},
                               {cv::Rect(20, 2, 11, 11)}},
                      KeepCase{"NoContours", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A hole is a contour of its own and smaller than its outline, so it is filled, and the fill
// covers the object pixels that trace it as well.
TEST(KeepLargest, FillsHolesWithTheirBorder) {
    cv::Mat layer = layer_with(cv::Size(40, 40), {cv::Rect(10, 10, 20, 20)});
    cv::rectangle(layer, cv::Rect(15, 15, 10, 10), cv::Scalar(0), cv::FILLED);

    keep_largest(layer);

    EXPECT_EQ(layer.at<uchar>(10, 10), 255);
    EXPECT_EQ(layer.at<uchar>(13, 20), 255);
    EXPECT_EQ(layer.at<uchar>(14, 20), 0);  // beside the hole
    EXPECT_EQ(layer.at<uchar>(20, 25), 0);  // beside the hole
    EXPECT_EQ(layer.at<uchar>(20, 20), 0);
}

}  // namespace
}  // namespace skelvanto
