// The packed erosions and dilations must give exactly OpenCV's pixels. These tests compare every
// pixel of both on generated two-valued layers: noise of several densities, blobs and rings,
// lines one pixel wide, shapes against the borders, all-zero and all-v layers, with the values
// 255, 180, 1 and 66, widths on either side of the 64-pixel words and sizes from a single pixel up
// to 1920 x 1080. Each runs once as the CPU allows and once with OpenCV's optimisations off, which
// selects the 128-bit row loops where the CPU would have the wide ones.

#include "segmentation/binary_morphology.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace skelvanto {
namespace {

cv::Mat ones(int size) {
    return cv::Mat::ones(size, size, CV_8U);
}

// A call of ours and the OpenCV calls it stands for.
struct Operation {
    std::string name;
    std::function<bool(cv::Mat&)> ours;
    std::function<void(cv::Mat&)> opencv;
};

std::vector<Operation> operations() {
    std::vector<Operation> list = {
        {"dilate2", [](cv::Mat& m) { return binary_dilate_rect(m, 5); },
         [](cv::Mat& m) { cv::dilate(m, m, cv::Mat(), cv::Point(-1, -1), 2); }},
        {"erode2", [](cv::Mat& m) { return binary_erode_rect(m, 5); },
         [](cv::Mat& m) { cv::erode(m, m, cv::Mat(), cv::Point(-1, -1), 2); }},
        {"open_then_close", [](cv::Mat& m) { return binary_open_then_close(m); },
         [](cv::Mat& m) {
             cv::erode(m, m, ones(5));
             cv::dilate(m, m, ones(9));
             cv::erode(m, m, ones(5));
         }},
        // Two erosions in a row and two dilations, steps that change nothing, and reaches that
        // take more than one pass.
        {"mixed sequence",
         [](cv::Mat& m) {
             const RectMorphStep steps[] = {{RectMorphOp::Dilate, 3}, {RectMorphOp::Erode, 11},
                                            {RectMorphOp::Erode, 3},  {RectMorphOp::Dilate, 1},
                                            {RectMorphOp::Dilate, 7}, {RectMorphOp::Dilate, 3},
                                            {RectMorphOp::Erode, 1}};
             return binary_rect_morphology(m, steps);
         },
         [](cv::Mat& m) {
             cv::dilate(m, m, ones(3));
             cv::erode(m, m, ones(11));
             cv::erode(m, m, ones(3));
             cv::dilate(m, m, ones(7));
             cv::dilate(m, m, ones(3));
         }},
    };
    // Packed inverted for the erosion, unpacked as it is after the dilation.
    list.push_back(
        {"opening",
         [](cv::Mat& m) {
             const RectMorphStep steps[] = {{RectMorphOp::Erode, 3}, {RectMorphOp::Dilate, 5}};
             return binary_rect_morphology(m, steps);
         },
         [](cv::Mat& m) {
             cv::erode(m, m, ones(3));
             cv::dilate(m, m, ones(5));
         }});
    for (const int k : {1, 3, 7, 9, 11, 19}) {
        list.push_back({"dilate " + std::to_string(k),
                        [k](cv::Mat& m) { return binary_dilate_rect(m, k); },
                        [k](cv::Mat& m) { cv::dilate(m, m, ones(k)); }});
        list.push_back({"erode " + std::to_string(k),
                        [k](cv::Mat& m) { return binary_erode_rect(m, k); },
                        [k](cv::Mat& m) { cv::erode(m, m, ones(k)); }});
    }
    return list;
}

enum Kind { Noise, Blobs, Lines, Borders, Holes, AllZero, AllValue, kKinds };

const char* kind_name(int kind) {
    static const char* const names[] = {"noise", "blobs",    "lines",    "borders",
                                        "holes", "all zero", "all value"};
    return names[kind];
}

// 1 where the layer will hold the value, 0 elsewhere.
cv::Mat generated_mask(cv::RNG& rng, int kind, cv::Size size) {
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    const int w = size.width, h = size.height;
    auto any_point = [&] {
        return cv::Point(rng.uniform(-w / 4, w + w / 4 + 1), rng.uniform(-h / 4, h + h / 4 + 1));
    };
    switch (kind) {
        case Noise: {
            const double densities[] = {0.03, 0.25, 0.5, 0.75, 0.97};
            cv::Mat u(size, CV_32F);
            rng.fill(u, cv::RNG::UNIFORM, 0.0, 1.0);
            mask = u < densities[rng.uniform(0, 5)];
            mask &= 1;
            break;
        }
        case Blobs:
        case Holes: {
            // Filled discs and rings of several widths, some partly outside; the holes are their
            // complement.
            const int count = rng.uniform(1, 8);
            for (int i = 0; i < count; ++i) {
                const int radius = rng.uniform(0, std::max(w, h) / 3 + 2);
                const int thickness = rng.uniform(0, 2) ? cv::FILLED : rng.uniform(1, 4);
                cv::circle(mask, any_point(), radius, cv::Scalar(1), thickness, cv::LINE_8);
            }
            if (kind == Holes)
                mask = 1 - mask;
            break;
        }
        case Lines: {
            const int count = rng.uniform(1, 10);
            for (int i = 0; i < count; ++i) {
                cv::line(mask, any_point(), any_point(), cv::Scalar(1), 1,
                         rng.uniform(0, 2) ? cv::LINE_8 : cv::LINE_4);
            }
            // A row and a column one pixel wide.
            cv::line(mask, {0, rng.uniform(0, h)}, {w - 1, rng.uniform(0, h)}, cv::Scalar(1));
            const int x = rng.uniform(0, w);
            cv::line(mask, {x, 0}, {x, h - 1}, cv::Scalar(1));
            break;
        }
        case Borders: {
            // Frames and bars along the edges, and sparse noise next to them.
            const int frame = rng.uniform(1, 4);
            cv::rectangle(mask, {0, 0}, {w - 1, h - 1}, cv::Scalar(1), frame);
            cv::rectangle(mask, {0, 0}, {rng.uniform(0, w), rng.uniform(0, h)}, cv::Scalar(1),
                          cv::FILLED);
            cv::rectangle(mask, {rng.uniform(0, w), rng.uniform(0, h)}, {w - 1, h - 1},
                          cv::Scalar(0), cv::FILLED);
            for (int i = 0; i < (w + h) / 2; ++i) {
                const int along = rng.uniform(0, std::max(w, h));
                const int depth = rng.uniform(0, 6);
                const cv::Point p[] = {
                    {along, depth}, {depth, along}, {w - 1 - depth, along}, {along, h - 1 - depth}};
                const cv::Point q = p[rng.uniform(0, 4)];
                if (q.x >= 0 && q.x < w && q.y >= 0 && q.y < h)
                    mask.at<uchar>(q) ^= 1;
            }
            break;
        }
        case AllValue:
            mask.setTo(1);
            break;
        default:  // AllZero
            break;
    }
    return mask;
}

cv::Mat two_valued(cv::RNG& rng, int kind, cv::Size size, uchar value) {
    return generated_mask(rng, kind, size) * value;
}

class BinaryMorphology : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        was_optimized_ = cv::useOptimized();
        cv::setUseOptimized(GetParam());
    }
    void TearDown() override { cv::setUseOptimized(was_optimized_); }

    // Runs every operation on a copy of `layer` both ways; false after a difference.
    bool same_as_opencv(const cv::Mat& layer, const std::string& what) {
        for (const Operation& op : operations_) {
            cv::Mat ours = layer.clone(), expected = layer.clone();
            op.opencv(expected);
            if (!op.ours(ours)) {
                ADD_FAILURE() << op.name << " refused " << what;
                return false;
            }
            const int differing = cv::countNonZero(ours != expected);
            if (differing != 0) {
                cv::Point first;
                cv::minMaxLoc(ours != expected, nullptr, nullptr, nullptr, &first);
                ADD_FAILURE() << op.name << " on " << what << ": " << differing
                              << " pixels differ, the first at (" << first.x << ", " << first.y
                              << ")";
                return false;
            }
        }
        return true;
    }

    const std::vector<Operation> operations_ = operations();

  private:
    bool was_optimized_ = true;
};

std::string describe(int n, int kind, cv::Size size, uchar value) {
    return "layer " + std::to_string(n) + " (" + kind_name(kind) + ", " +
           std::to_string(size.width) + " x " + std::to_string(size.height) + ", value " +
           std::to_string(value) + ")";
}

TEST_P(BinaryMorphology, EqualToOpenCvOnGeneratedLayers) {
    // Widths on either side of one and two words, single rows and columns, whole bytes of pixels
    // (the wide loops take layers of those) and a few odd shapes.
    const cv::Size sizes[] = {
        {1, 1},   {2, 1},    {1, 2},   {2, 2},   {1, 37},   {37, 1},  {1, 130},  {130, 1}, {3, 3},
        {8, 5},   {16, 1},   {8, 40},  {9, 9},   {63, 17},  {64, 12}, {65, 23},  {72, 30}, {127, 4},
        {128, 9}, {129, 31}, {136, 7}, {191, 2}, {192, 64}, {2, 70},  {200, 150}};
    const uchar values[] = {255, 180, 1, 66};
    cv::RNG rng(0xB17'5E7ULL);
    for (int n = 0; n < 420; ++n) {
        // Every kind once in each size of the list, then random sizes.
        const int kind = n % kKinds;
        const uchar value = values[n % std::size(values)];
        const int listed = n / kKinds;
        const cv::Size size = listed < static_cast<int>(std::size(sizes))
                                  ? sizes[listed]
                                  : cv::Size(rng.uniform(1, 260), rng.uniform(1, 90));
        const cv::Mat layer = two_valued(rng, kind, size, value);
        if (!same_as_opencv(layer, describe(n, kind, size, value)))
            return;
    }
}

TEST_P(BinaryMorphology, EqualToOpenCvOnFullFrames) {
    cv::RNG rng(640480);
    for (int kind = 0; kind < kKinds; ++kind) {
        const uchar value = kind % 2 ? 180 : 255;
        const cv::Mat layer = two_valued(rng, kind, {640, 480}, value);
        if (!same_as_opencv(layer, describe(kind, kind, layer.size(), value)))
            return;
    }
    const cv::Mat hd =
        two_valued(rng, Blobs, {1920, 1080}, 255) | two_valued(rng, Lines, {1920, 1080}, 255);
    same_as_opencv(hd, "1920 x 1080 blobs and lines");
}

// A window far wider than the layer covers all of it, the same as OpenCV's.
TEST_P(BinaryMorphology, WindowsWiderThanTheLayer) {
    cv::RNG rng(129);
    for (const cv::Size size : {cv::Size(70, 40), cv::Size(1, 50), cv::Size(200, 3)}) {
        for (const int k : {65, 129, 301}) {
            for (const int kind : {Noise, Blobs}) {
                const cv::Mat layer = two_valued(rng, kind, size, 255);
                cv::Mat dilated = layer.clone(), eroded = layer.clone();
                ASSERT_TRUE(binary_dilate_rect(dilated, k));
                ASSERT_TRUE(binary_erode_rect(eroded, k));
                cv::Mat expected_dilated, expected_eroded;
                cv::dilate(layer, expected_dilated, ones(k));
                cv::erode(layer, expected_eroded, ones(k));
                const std::string what = std::to_string(k) + " x " + std::to_string(k) + " on " +
                                         describe(0, kind, size, 255);
                EXPECT_EQ(cv::countNonZero(dilated != expected_dilated), 0) << "dilate " << what;
                EXPECT_EQ(cv::countNonZero(eroded != expected_eroded), 0) << "erode " << what;
            }
        }
    }
}

// A layer with more than two values, or whose two values are not 0 and another, is refused by
// every call and left as it was. The value is taken from the first nonzero pixel, so the stray
// pixels lie before and after that one, in the same row or run of rows, and among the pixels
// after a row's last full word or byte. The narrow layer goes through the 128-bit loops, the wide
// one through the wide loops where the CPU has them.
TEST_P(BinaryMorphology, RefusesMoreThanTwoValues) {
    cv::Mat narrow(40, 150, CV_8UC1, cv::Scalar(0));
    cv::circle(narrow, {75, 20}, 15, cv::Scalar(255), cv::FILLED);  // rows 5 to 35
    cv::Mat wide(120, 640, CV_8UC1, cv::Scalar(0));
    cv::circle(wide, {320, 90}, 20, cv::Scalar(180), cv::FILLED);  // rows 70 to 110
    const cv::Mat grey(30, 72, CV_8UC1, cv::Scalar(180));
    struct Case {
        const char* name;
        cv::Mat base;
        std::vector<std::pair<cv::Point, uchar>> pixels;
    };
    const Case cases[] = {
        {"a third value inside", narrow, {{{75, 20}, 180}}},
        {"a third value with the same top bit", narrow, {{{75, 30}, 128}}},
        {"a third value in the last pixel", narrow, {{{149, 39}, 1}}},
        {"a third value in a row's last, partial word", narrow, {{{130, 7}, 254}}},
        {"a third value in a row's last six pixels", narrow, {{{147, 33}, 9}}},
        {"two values in the first row that holds any", narrow, {{{3, 0}, 180}, {{100, 0}, 255}}},
        {"a value alone at the end of the first row", narrow, {{{149, 0}, 7}}},
        {"two values, both in the one row holding any",
         cv::Mat(40, 150, CV_8UC1, cv::Scalar(0)),
         {{{3, 10}, 180}, {{100, 10}, 255}}},
        {"a value in the first row, another in a narrow layer",
         cv::Mat(11, 3, CV_8UC1, cv::Scalar(0)),
         {{{0, 0}, 180}, {{2, 10}, 9}}},
        {"wide: a third value next to the first pixel", wide, {{{320, 71}, 255}}},
        {"wide: a third value further down", wide, {{{320, 100}, 1}}},
        {"wide: a third value in the last pixel", wide, {{{639, 119}, 181}}},
        {"wide: another value before the first", wide, {{{5, 2}, 255}}},
        {"wide: two values at the start of the first row holding any", wide, {{{0, 70}, 66}}},
        {"two values and no 0", grey, {{{69, 29}, 255}}},
    };
    const std::vector<Operation> calls = {operations_.begin(), operations_.begin() + 4};
    for (const Case& c : cases) {
        cv::Mat layer = c.base.clone();
        for (const auto& [point, value] : c.pixels)
            layer.at<uchar>(point) = value;
        const cv::Mat before = layer.clone();
        for (const Operation& op : calls) {
            EXPECT_FALSE(op.ours(layer)) << op.name << ": " << c.name;
            EXPECT_EQ(cv::norm(layer, before, cv::NORM_INF), 0) << op.name << ": " << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothRowLoops, BinaryMorphology, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AsTheCpuAllows" : "OptimizationsOff";
                         });

// Layers and sizes the functions leave to OpenCV.
TEST(BinaryMorphologyRefuses, OtherLayersAndSizes) {
    cv::RNG rng(3);
    cv::Mat larger = two_valued(rng, Noise, {90, 60}, 255);
    const cv::Mat layers[] = {cv::Mat(20, 20, CV_16UC1, cv::Scalar(0)),
                              cv::Mat(20, 20, CV_8UC3, cv::Scalar(0)),
                              larger(cv::Rect(5, 5, 70, 40)), larger.rowRange(10, 50)};
    for (const cv::Mat& m : layers) {
        cv::Mat layer = m;  // a region stays a region
        const cv::Mat before = layer.clone();
        EXPECT_FALSE(binary_dilate_rect(layer, 3));
        EXPECT_FALSE(binary_erode_rect(layer, 3));
        EXPECT_FALSE(binary_open_then_close(layer));
        EXPECT_EQ(cv::norm(layer, before, cv::NORM_INF), 0);
    }
    cv::Mat empty;
    EXPECT_FALSE(binary_open_then_close(empty));
    EXPECT_TRUE(empty.empty());

    // A bad size anywhere in a sequence stops it before the first step.
    const cv::Mat layer = two_valued(rng, Blobs, {100, 50}, 255);
    for (const int bad : {4, 0, -3}) {
        cv::Mat m = layer.clone();
        const RectMorphStep steps[] = {{RectMorphOp::Dilate, 3}, {RectMorphOp::Erode, bad}};
        EXPECT_FALSE(binary_dilate_rect(m, bad)) << bad;
        EXPECT_FALSE(binary_erode_rect(m, bad)) << bad;
        EXPECT_FALSE(binary_rect_morphology(m, steps)) << bad;
        EXPECT_EQ(cv::norm(m, layer, cv::NORM_INF), 0) << bad;
    }
}

}  // namespace
}  // namespace skelvanto
