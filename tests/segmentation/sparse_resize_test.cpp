// sparse_grey_resize must give exactly what OpenCV's linear resize followed by a grey-to-BGR
// conversion gives, on layers that are mostly 0 (which it resizes itself) and on the others
// (which it hands to OpenCV), shrunk and enlarged, into regions of a larger picture.

#include "segmentation/sparse_resize.h"

#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace skelvanto {
namespace {

cv::Mat opencv_tile(const cv::Mat& layer, cv::Size size) {
    cv::Mat grey, tile;
    cv::resize(layer, grey, size, 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(grey, tile, cv::COLOR_GRAY2BGR);
    return tile;
}

// A layer of 0 with a few filled shapes of `value` in a band of rows, or (dense) noise.
cv::Mat generated_layer(cv::RNG& rng, cv::Size size, bool dense) {
    cv::Mat layer = cv::Mat::zeros(size, CV_8UC1);
    if (dense) {
        rng.fill(layer, cv::RNG::UNIFORM, 0, 256);
        return layer;
    }
    const int shapes = rng.uniform(0, 4);
    const int value = rng.uniform(0, 3) == 0 ? rng.uniform(1, 256) : 255;
    for (int i = 0; i < shapes; ++i) {
        const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height / 3 + 1));
        const cv::Size axes(rng.uniform(1, size.width / 4 + 2),
                            rng.uniform(1, size.height / 8 + 2));
        cv::ellipse(layer, centre, axes, rng.uniform(0, 180), 0, 360, cv::Scalar(value),
                    cv::FILLED);
    }
    if (rng.uniform(0, 2) == 0)
        layer.row(size.height - 1).setTo(value);  // the last row, where rows are clamped
    return layer;
}

TEST(SparseGreyResize, SameTilesAsOpenCv) {
    cv::RNG rng(0x7113);
    const cv::Size fixed[][2] = {
        {{640, 480}, {480, 360}},  // live picture of a 640 x 480 video
        {{1920, 1080}, {480, 270}},
        {{640, 480}, {393, 295}},  // preview tiles that do not divide evenly
        {{300, 200}, {480, 320}},  // a crop, enlarged
        {{640, 480}, {320, 240}},  // an exact halving, which OpenCV averages
        {{1, 1}, {7, 5}},
        {{5, 1}, {3, 4}},
    };
    for (int i = 0; i < 300; ++i) {
        cv::Size from, to;
        if (i < static_cast<int>(std::size(fixed))) {
            from = fixed[i][0];
            to = fixed[i][1];
        } else {
            from = {rng.uniform(1, 400), rng.uniform(1, 300)};
            to = {rng.uniform(1, 500), rng.uniform(1, 400)};
        }
        const bool dense = i % 5 == 4;
        const cv::Mat layer = generated_layer(rng, from, dense);
        // Into a region of a larger picture, whose other pixels must stay.
        cv::Mat picture(to.height + 3, to.width + 5, CV_8UC3, cv::Scalar(7, 8, 9));
        const cv::Rect where(2, 1, to.width, to.height);
        cv::Mat tile = picture(where);
        SparseResizeState state;
        sparse_grey_resize(layer, tile, state);
        const std::string what = std::to_string(from.width) + "x" + std::to_string(from.height) +
                                 " into " + std::to_string(to.width) + "x" +
                                 std::to_string(to.height) + (dense ? ", dense" : "");
        ASSERT_EQ(cv::norm(tile, opencv_tile(layer, to), cv::NORM_INF), 0) << what;
        cv::Mat outside = picture.clone();
        outside(where).setTo(cv::Scalar(7, 8, 9));
        ASSERT_EQ(
            cv::norm(outside, cv::Mat(picture.size(), CV_8UC3, cv::Scalar(7, 8, 9)), cv::NORM_INF),
            0)
            << what << ": pixels outside the tile changed";
        // Again with the state of the call before, as a run reuses it for every tile.
        const cv::Mat other = generated_layer(rng, from, false);
        sparse_grey_resize(other, tile, state);
        ASSERT_EQ(cv::norm(tile, opencv_tile(other, to), cv::NORM_INF), 0) << what << ", again";
    }
}

}  // namespace
}  // namespace skelvanto
