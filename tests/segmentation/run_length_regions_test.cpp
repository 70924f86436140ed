// The regions joined from row runs must be cv::connectedComponents' regions, 4- and 8-connected,
// of the non-zero pixels and of the pixels of one value, each named by its first run in raster
// order; mark_region must mark the one region through its seed.

#include "segmentation/run_length_regions.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/generated_layers.h"

namespace skelvanto {
namespace {

struct Mode {
    bool same_value;
    uchar value;
    bool eight_connected;
};

std::string describe(const Mode& mode) {
    return std::string(mode.same_value ? "pixels of " + std::to_string(mode.value) : "non-zero") +
           (mode.eight_connected ? ", 8-connected" : ", 4-connected");
}

// Per pixel: 1 + the region of the run holding it, 0 where no run does.
cv::Mat region_image(const RunRegions& regions, cv::Size size) {
    cv::Mat image = cv::Mat::zeros(size, CV_32S);
    for (int y = 0; y < size.height; ++y) {
        for (size_t i = regions.row_start[y]; i < regions.row_start[y + 1]; ++i) {
            for (int x = regions.runs[i].first; x <= regions.runs[i].last; ++x)
                image.at<int>(y, x) = regions.region[i] + 1;
        }
    }
    return image;
}

::testing::AssertionResult same_regions(const cv::Mat& layer, const Mode& mode) {
    RunRegions regions;
    regions.find(layer, mode.same_value, mode.value, mode.eight_connected);
    const cv::Mat ours = region_image(regions, layer.size());
    const cv::Mat in_set = mode.same_value ? layer == mode.value : layer != 0;
    cv::Mat labels;
    cv::connectedComponents(in_set, labels, mode.eight_connected ? 8 : 4, CV_32S);
    // Equal up to the names: each of our regions is one label and each label one of our regions.
    std::map<int, int> label_of, region_of;
    for (int y = 0; y < layer.rows; ++y) {
        for (int x = 0; x < layer.cols; ++x) {
            const int region = ours.at<int>(y, x), label = labels.at<int>(y, x);
            if ((region == 0) != (label == 0) ||
                (region != 0 && (label_of.try_emplace(region, label).first->second != label ||
                                 region_of.try_emplace(label, region).first->second != region))) {
                return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is in region "
                                                     << region - 1 << " and has label " << label;
            }
        }
    }
    // A region is named by its first run: no run before it, and the run itself in the region.
    for (size_t i = 0; i < regions.runs.size(); ++i) {
        const size_t first = static_cast<size_t>(regions.region[i]);
        if (first > i || regions.region[first] != static_cast<int>(first))
            return ::testing::AssertionFailure() << "run " << i << " is named " << first;
    }
    return ::testing::AssertionSuccess();
}

TEST(RunLengthRegions, AreConnectedComponentsRegions) {
    test::for_each_layer([](const cv::Mat& layer, const std::string& where) {
        uchar foreground = 0;
        for (auto it = layer.begin<uchar>(); it != layer.end<uchar>() && foreground == 0; ++it)
            foreground = *it;
        for (const bool eight : {false, true}) {
            for (const Mode mode :
                 {Mode{false, 0, eight}, Mode{true, 0, eight}, Mode{true, foreground, eight}}) {
                EXPECT_TRUE(same_regions(layer, mode)) << where << ", " << describe(mode);
            }
        }
    });
}

// The combined layer of the pipeline holds three values; the regions of one of them must not
// take in pixels of the other non-zero value.
TEST(RunLengthRegions, PixelsOfOneValueAmongOthers) {
    cv::RNG rng(0x7e9105);
    for (int n = 0; n < 200; ++n) {
        cv::Mat layer(rng.uniform(1, 60), rng.uniform(1, 90), CV_8U);
        rng.fill(layer, cv::RNG::UNIFORM, 0, 3);
        layer *= 90;  // 0, 90 and 180
        for (const uchar value : {uchar{0}, uchar{90}, uchar{180}}) {
            for (const bool eight : {false, true}) {
                const Mode mode{true, value, eight};
                EXPECT_TRUE(same_regions(layer, mode))
                    << "layer " << n << ", " << layer.cols << " x " << layer.rows << ", "
                    << describe(mode);
            }
        }
        if (HasFailure())
            return;
    }
}

// The region through the seed, as a flood fill from it finds it; a seed outside every region
// marks nothing.
TEST(RunLengthRegions, MarkRegionMarksTheSeedsRegion) {
    cv::RNG rng(0x5eedf100);
    for (int n = 0; n < 300; ++n) {
        cv::Mat layer(rng.uniform(1, 50), rng.uniform(1, 70), CV_8U);
        cv::Mat noise(layer.size(), CV_8U);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 100);
        layer = (noise < rng.uniform(20, 80)) & 255;
        const cv::Point seed(rng.uniform(0, layer.cols), rng.uniform(0, layer.rows));
        for (const bool eight : {false, true}) {
            for (const bool same_value : {false, true}) {
                const uchar value = same_value ? layer.at<uchar>(seed) : 0;
                cv::Mat marks;
                mark_region(layer, seed, same_value, value, eight, marks);

                cv::Mat expected = cv::Mat::zeros(layer.size(), CV_8U);
                if (same_value || layer.at<uchar>(seed) != 0) {
                    cv::Mat flooded = layer.clone();
                    cv::Mat mask = cv::Mat::zeros(layer.rows + 2, layer.cols + 2, CV_8U);
                    cv::floodFill(flooded, mask, seed, cv::Scalar(0), nullptr, cv::Scalar(0),
                                  cv::Scalar(0), (eight ? 8 : 4) | cv::FLOODFILL_MASK_ONLY);
                    expected = mask(cv::Rect(1, 1, layer.cols, layer.rows)).clone();
                }
                ASSERT_EQ(cv::countNonZero(marks != expected), 0)
                    << "layer " << n << ", seed " << seed << (eight ? ", 8" : ", 4") << "-connected"
                    << (same_value ? ", its value" : ", non-zero");
            }
        }
    }
}

}  // namespace
}  // namespace skelvanto
