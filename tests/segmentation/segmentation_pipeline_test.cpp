#include "segmentation/segmentation_pipeline.h"

#include <algorithm>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "common/abandon.h"

namespace skelvanto {
namespace {

// Frames are drawn here: dark objects on a bright background, as under the microscope.
constexpr int kBright = 200;
constexpr int kDark = 40;

cv::Mat blank_frame(int width, int height, int value = kBright) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(value));
}

void paint(cv::Mat& image, const cv::Rect& rect, int value) {
    cv::rectangle(image, rect, cv::Scalar::all(value), cv::FILLED);
}

// A single-channel image of `size` that holds `value` on `rects` and 0 elsewhere.
cv::Mat layer_with(cv::Size size, const std::vector<cv::Rect>& rects, int value) {
    cv::Mat layer = cv::Mat::zeros(size, CV_8U);
    for (const auto& rect : rects)
        paint(layer, rect, value);
    return layer;
}

::testing::AssertionResult same_image(const cv::Mat& actual, const cv::Mat& expected) {
    if (actual.size() != expected.size() || actual.type() != expected.type()) {
        return ::testing::AssertionFailure() << "size or type differs";
    }
    const int differing = cv::countNonZero(actual != expected);
    if (differing != 0)
        return ::testing::AssertionFailure() << differing << " pixels differ";
    return ::testing::AssertionSuccess();
}

int count_value(const cv::Mat& layer, int value) {
    return cv::countNonZero(layer == value);
}

SegmentationLayers segment(const cv::Mat& frame, const SegmentationParameters& params,
                           const std::vector<cv::Point>& polygon = {}) {
    return ImageProcessing(frame, 1, params, polygon, false, {});
}

SegmentationParameters adaptive_mean_only() {
    SegmentationParameters params;
    params.use_global_threshold = false;
    params.use_adaptive_mean = true;
    return params;
}

// A solid n x n square has contour area (n - 1)^2: the polygon runs through the pixel centres.
double square_area(int side) {
    return double(side - 1) * double(side - 1);
}

// Every table row has a name; print it instead of the row's bytes when a case fails.
template <typename Case>
requires requires(const Case& c) {
    std::string(c.name);
}
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// ---------------------------------------------------------------------------------------------
// Whole pipeline

// The defaults leave the other detectors out of the combination, but the composite still shows
// them, so they must have been computed.
TEST(ImageProcessing, DefaultsCombineOnlyTheGlobalLayer) {
    cv::Mat frame = blank_frame(90, 70);  // not square, so rows and columns cannot be swapped
    const cv::Rect object(30, 25, 20, 20);
    paint(frame, object, kDark);

    const SegmentationLayers layers = segment(frame, SegmentationParameters{});

    for (const cv::Mat* layer :
         {&layers.gray, &layers.thresh1, &layers.thresh2, &layers.thresh3, &layers.edges,
          &layers.thresh_combine, &layers.thresh_fill, &layers.thresh_small}) {
        EXPECT_EQ(layer->size(), frame.size());
        EXPECT_EQ(layer->type(), CV_8UC1);
    }
    EXPECT_GT(cv::countNonZero(layers.thresh2), 0);
    EXPECT_GT(cv::countNonZero(layers.thresh3), 0);
    EXPECT_GT(cv::countNonZero(layers.edges), 0);

    EXPECT_TRUE(same_image(layers.thresh1, layer_with(frame.size(), {object}, 180)));
    EXPECT_TRUE(same_image(layers.thresh_combine, layers.thresh1));
    // Hole filling lifts the global layer's 180 to 255.
    EXPECT_TRUE(same_image(layers.thresh_fill, layer_with(frame.size(), {object}, 255)));
    EXPECT_TRUE(same_image(layers.thresh_small, layers.thresh_fill));
    EXPECT_EQ(layers.area_list, std::vector<double>{square_area(20)});
}

// A bright object on a dark background, as in fluorescence or dark-field videos: the detectors
// take the dark background for the object unless the grey frame is inverted first; inverted,
// the object is found exactly, and every detector reads the inverted grey.
TEST(ImageProcessing, BrightObjectIsFoundOnlyWithTheGreyInverted) {
    cv::Mat frame = blank_frame(90, 70, kDark);
    const cv::Rect object(30, 25, 20, 20);
    paint(frame, object, kBright);
    SegmentationParameters params;
    params.filter_large = 5000;  // the frame is 6300 px²: a background "object" is refused

    const SegmentationLayers off = segment(frame, params);
    EXPECT_NE(off.area_list, std::vector<double>{square_area(20)});
    EXPECT_FALSE(same_image(off.thresh_small, layer_with(frame.size(), {object}, 255)));

    params.bright_object = true;
    const SegmentationLayers on = segment(frame, params);
    EXPECT_EQ(on.area_list, std::vector<double>{square_area(20)});
    EXPECT_TRUE(same_image(on.thresh_small, layer_with(frame.size(), {object}, 255)));
    EXPECT_EQ(on.gray.at<uchar>(0, 0), 255 - kDark);
    EXPECT_EQ(on.gray.at<uchar>(35, 40), 255 - kBright);

    // The same frame with dark and bright swapped gives the same layers with the switch off.
    cv::Mat usual;
    cv::bitwise_not(frame, usual);
    params.bright_object = false;
    const SegmentationLayers dark = segment(usual, params);
    for (const auto& [a, b] : {std::pair{&on.thresh1, &dark.thresh1},
                               {&on.thresh2, &dark.thresh2},
                               {&on.thresh3, &dark.thresh3},
                               {&on.edges, &dark.edges},
                               {&on.gray, &dark.gray}})
        EXPECT_TRUE(same_image(*a, *b));
}

// With every flag off nothing is combined, yet every detector still sees the object.
TEST(ImageProcessing, AllFlagsOffYieldsNothingButStillRunsTheDetectors) {
    cv::Mat frame = blank_frame(80, 60);
    paint(frame, cv::Rect(20, 20, 20, 20), kDark);
    SegmentationParameters params;
    params.use_global_threshold = false;

    std::vector<std::string> logged;
    const SegmentationLayers layers = ImageProcessing(
        frame, 3, params, {}, true, [&](const std::string& text) { logged.push_back(text); });

    EXPECT_GT(cv::countNonZero(layers.thresh1), 0);
    EXPECT_GT(cv::countNonZero(layers.thresh2), 0);
    EXPECT_GT(cv::countNonZero(layers.thresh3), 0);
    EXPECT_GT(cv::countNonZero(layers.edges), 0);
    EXPECT_EQ(cv::countNonZero(layers.thresh_combine), 0);
    EXPECT_EQ(cv::countNonZero(layers.thresh_fill), 0);
    EXPECT_EQ(cv::countNonZero(layers.thresh_small), 0);
    EXPECT_TRUE(layers.area_list.empty());
    EXPECT_EQ(logged, std::vector<std::string>{"Area of objects in frame 3: []\n"});
}

// The flags choose which layers enter the OR; a flag wired to the wrong layer shows up here.
struct FlagCase {
    const char* name;
    bool global, mean, gaussian, edges;
};

class CombinationFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(CombinationFlags, CombinationIsTheOrOfTheEnabledLayers) {
    const FlagCase& c = GetParam();
    cv::Mat frame = blank_frame(80, 60);
    paint(frame, cv::Rect(20, 15, 30, 30), kDark);
    SegmentationParameters params;
    params.use_global_threshold = c.global;
    params.use_adaptive_mean = c.mean;
    params.use_adaptive_gaussian = c.gaussian;
    params.use_edges = c.edges;

    const SegmentationLayers layers = segment(frame, params);

    cv::Mat expected = cv::Mat::zeros(frame.size(), CV_8U);
    if (c.global)
        expected |= layers.thresh1;
    if (c.mean)
        expected |= layers.thresh2;
    if (c.gaussian)
        expected |= layers.thresh3;
    if (c.edges)
        expected |= layers.edges;
    EXPECT_GT(cv::countNonZero(expected), 0);
    EXPECT_TRUE(same_image(layers.thresh_combine, expected));
}

INSTANTIATE_TEST_SUITE_P(ImageProcessing, CombinationFlags,
                         ::testing::Values(FlagCase{"MeanOnly", false, true, false, false},
                                           FlagCase{"GaussianOnly", false, false, true, false},
                                           FlagCase{"EdgesOnly", false, false, false, true},
                                           FlagCase{"GlobalAndMean", true, true, false, false},
                                           FlagCase{"All", true, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where only the global layer found the object the combination holds 180; where another layer
// also did, 180 OR 255 is 255.
TEST(ImageProcessing, CombinationKeeps180WhereOnlyTheGlobalLayerFoundForeground) {
    cv::Mat frame = blank_frame(80, 60);
    paint(frame, cv::Rect(20, 15, 30, 30), kDark);
    SegmentationParameters params = adaptive_mean_only();
    params.use_global_threshold = true;

    const SegmentationLayers layers = segment(frame, params);

    const cv::Mat only_global = (layers.thresh1 == 180) & (layers.thresh2 == 0);
    const cv::Mat both = (layers.thresh1 == 180) & (layers.thresh2 == 255);
    ASSERT_GT(cv::countNonZero(only_global), 0);
    ASSERT_GT(cv::countNonZero(both), 0);
    EXPECT_EQ(cv::countNonZero(only_global & (layers.thresh_combine != 180)), 0);
    EXPECT_EQ(cv::countNonZero(both & (layers.thresh_combine != 255)), 0);
}

// ---------------------------------------------------------------------------------------------
// Global threshold

// Threshold 0 takes value 0 and nothing else: a pixel of 1 stays background.
TEST(GlobalThreshold, ZeroTakesOnlyBlackPixels) {
    cv::Mat frame = blank_frame(80, 40);
    const cv::Rect black(5, 10, 20, 20);
    paint(frame, black, 0);
    paint(frame, cv::Rect(45, 10, 20, 20), 1);
    SegmentationParameters params;
    params.global_threshold = 0;

    const SegmentationLayers layers = segment(frame, params);

    EXPECT_TRUE(same_image(layers.thresh1, layer_with(frame.size(), {black}, 180)));
}

// Threshold 255 takes every pixel, the masked-out ones included, and the one contour around the
// frame has area (w - 1)(h - 1); the large filter removes it only when strictly larger.
struct WholeFrameCase {
    const char* name;
    double filter_large;
    std::vector<cv::Point> polygon;
    int expected_value;
};

class GlobalThresholdAll : public ::testing::TestWithParam<WholeFrameCase> {};

TEST_P(GlobalThresholdAll, WholeFrameIsOneContour) {
    const WholeFrameCase& c = GetParam();
    cv::Mat frame = blank_frame(50, 30);
    paint(frame, cv::Rect(10, 10, 8, 8), kDark);
    SegmentationParameters params;
    params.global_threshold = 255;
    params.filter_large = c.filter_large;

    const SegmentationLayers layers = segment(frame, params, c.polygon);

    EXPECT_TRUE(
        same_image(layers.thresh1, cv::Mat(frame.size(), CV_8U, cv::Scalar(c.expected_value))));
}

INSTANTIATE_TEST_SUITE_P(
    ImageProcessing, GlobalThresholdAll,
    ::testing::Values(WholeFrameCase{"AreaEqualsFilterLarge", 49.0 * 29.0, {}, 180},
                      WholeFrameCase{"AreaAboveFilterLarge", 49.0 * 29.0 - 0.5, {}, 0},
                      WholeFrameCase{"OutsideMaskToo", 49.0 * 29.0, {{3, 3}}, 180}),
    [](const auto& info) { return std::string(info.param.name); });

// With a mask the global layer sees 255 outside the polygon, so only the inside can be
// foreground; the polygon's outline belongs to the inside.
TEST(GlobalThreshold, MaskKeepsOnlyThePolygon) {
    const cv::Mat frame = blank_frame(60, 40, kDark);
    const std::vector<cv::Point> polygon{{10, 10}, {40, 10}, {40, 30}, {10, 30}};

    const SegmentationLayers layers = segment(frame, SegmentationParameters{}, polygon);

    EXPECT_TRUE(
        same_image(layers.thresh1, layer_with(frame.size(), {cv::Rect(10, 10, 31, 21)}, 180)));
}

// The 5 x 5 opening drops specks smaller than the kernel, and the closing bridges gaps of up to
// 4 px between objects.
TEST(GlobalThreshold, OpeningDropsSpecksAndClosingBridgesGaps) {
    cv::Mat frame = blank_frame(80, 60);
    paint(frame, cv::Rect(10, 10, 20, 20), kDark);
    paint(frame, cv::Rect(34, 10, 20, 20), kDark);  // 4 px to the right of the first
    paint(frame, cv::Rect(65, 45, 4, 4), kDark);

    const SegmentationLayers layers = segment(frame, SegmentationParameters{});

    EXPECT_TRUE(
        same_image(layers.thresh1, layer_with(frame.size(), {cv::Rect(10, 10, 44, 20)}, 180)));
}

// ---------------------------------------------------------------------------------------------
// Hole filling

// Everything the top-left background cannot reach is filled: the hole of a ring, and the
// background beyond a band that crosses the frame.
struct FillCase {
    const char* name;
    std::vector<cv::Rect> dark;
    std::vector<cv::Rect> bright;  // painted after `dark`
    cv::Rect filled;
};

class HoleFilling : public ::testing::TestWithParam<FillCase> {};

TEST_P(HoleFilling, FillsWhatTheCornerCannotReach) {
    const FillCase& c = GetParam();
    cv::Mat frame = blank_frame(80, 60);
    for (const auto& rect : c.dark)
        paint(frame, rect, kDark);
    for (const auto& rect : c.bright)
        paint(frame, rect, kBright);

    const SegmentationLayers layers = segment(frame, SegmentationParameters{});

    const cv::Mat expected = layer_with(frame.size(), {c.filled}, 255);
    EXPECT_TRUE(same_image(layers.thresh_fill, expected));
    EXPECT_TRUE(same_image(layers.thresh_small, expected));
    EXPECT_EQ(layers.area_list,
              std::vector<double>{double(c.filled.width - 1) * double(c.filled.height - 1)});
    // The combination is taken before the filling and keeps the gap.
    EXPECT_LT(count_value(layers.thresh_combine, 180), c.filled.area());
}

INSTANTIATE_TEST_SUITE_P(ImageProcessing, HoleFilling,
                         ::testing::Values(FillCase{"Ring",
                                                    {cv::Rect(20, 15, 30, 30)},
                                                    {cv::Rect(28, 23, 14, 14)},
                                                    cv::Rect(20, 15, 30, 30)},
                                           FillCase{"BandAcrossTheFrame",
                                                    {cv::Rect(30, 0, 10, 60)},
                                                    {},
                                                    cv::Rect(30, 0, 50, 60)}),
                         [](const auto& info) { return std::string(info.param.name); });

// The flood spreads to the four direct neighbours only: background that meets the corner's
// background at a single diagonal step counts as enclosed and is filled.
TEST(ImageProcessing, HoleFillingDoesNotLeakThroughADiagonal) {
    cv::Mat frame = blank_frame(80, 60);
    // After the 2 px dilation the two rectangles meet corner to corner at (29, 19) / (30, 20).
    paint(frame, cv::Rect(32, 0, 48, 18), kDark);
    paint(frame, cv::Rect(0, 22, 28, 38), kDark);

    const SegmentationLayers layers = segment(frame, SegmentationParameters{});

    // Only the corner's quadrant stays background; the erosion widens it by 2 px again.
    cv::Mat expected(frame.size(), CV_8U, cv::Scalar(255));
    paint(expected, cv::Rect(0, 0, 32, 22), 0);
    EXPECT_TRUE(same_image(layers.thresh_fill, expected));
}

// An object on the top-left pixel lets the flood start inside it, so everything else turns
// foreground. The corner region keeps the global layer's 180; the frame-sized contour then
// falls to the large filter unless it is exactly as large as the bound.
struct CornerCase {
    const char* name;
    double filter_large;
    bool frame_survives;
};

class ObjectOnTopLeftPixel : public ::testing::TestWithParam<CornerCase> {};

TEST_P(ObjectOnTopLeftPixel, WholeFrameBecomesForeground) {
    const CornerCase& c = GetParam();
    cv::Mat frame = blank_frame(60, 40);
    paint(frame, cv::Rect(0, 0, 10, 10), kDark);
    paint(frame, cv::Rect(30, 15, 12, 12), kDark);
    SegmentationParameters params;
    params.filter_large = c.filter_large;

    const SegmentationLayers layers = segment(frame, params);

    EXPECT_EQ(cv::countNonZero(layers.thresh_fill), 60 * 40);
    EXPECT_EQ(layers.thresh_fill.at<uchar>(0, 0), 180);
    EXPECT_EQ(layers.thresh_fill.at<uchar>(39, 59), 255);
    if (c.frame_survives) {
        EXPECT_TRUE(same_image(layers.thresh_small, layers.thresh_fill));
        EXPECT_EQ(layers.area_list, std::vector<double>{59.0 * 39.0});
    } else {
        EXPECT_EQ(cv::countNonZero(layers.thresh_small), 0);
        EXPECT_TRUE(layers.area_list.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ImageProcessing, ObjectOnTopLeftPixel,
                         ::testing::Values(CornerCase{"ClearedByLargeFilter", 59.0 * 39.0 - 0.5,
                                                      false},
                                           CornerCase{"AreaEqualsFilterLarge", 59.0 * 39.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Area filters

// Both bounds are strict: an object exactly at a bound survives. The adaptive rows reach the area
// filters without passing the global layer's own large filter, so they isolate the final pass.
struct BoundCase {
    const char* name;
    bool adaptive;
    double filter_large;
    double filter_small;
    bool survives;
};

class AreaFilterBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(AreaFilterBounds, ObjectAtTheBoundSurvives) {
    const BoundCase& c = GetParam();
    cv::Mat frame = blank_frame(70, 60);
    const cv::Rect square(25, 20, 21, 21);
    paint(frame, square, kDark);
    SegmentationParameters params = c.adaptive ? adaptive_mean_only() : SegmentationParameters{};
    params.filter_large = c.filter_large;
    params.filter_small = c.filter_small;

    const SegmentationLayers layers = segment(frame, params);

    // The adaptive layer marks the square's own edge; dilating before and eroding after the
    // filling leaves the object 2 px larger on every side.
    const cv::Rect object =
        c.adaptive ? cv::Rect(square.x - 2, square.y - 2, square.width + 4, square.height + 4)
                   : square;
    const cv::Mat expected = layer_with(frame.size(), {object}, 255);
    EXPECT_TRUE(same_image(layers.thresh_fill, expected));
    if (c.survives) {
        EXPECT_TRUE(same_image(layers.thresh_small, expected));
        EXPECT_EQ(layers.area_list, std::vector<double>{square_area(object.width)});
    } else {
        EXPECT_EQ(cv::countNonZero(layers.thresh_small), 0);
        EXPECT_TRUE(layers.area_list.empty());
    }
}

// The global square is 21 x 21 (area 400), the adaptive object 25 x 25 (area 576).
INSTANTIATE_TEST_SUITE_P(
    ImageProcessing, AreaFilterBounds,
    ::testing::Values(BoundCase{"GlobalLargeEqual", false, 400, 100, true},
                      BoundCase{"GlobalSmallEqual", false, 15000, 400, true},
                      BoundCase{"GlobalSmallAbove", false, 15000, 400.5, false},
                      BoundCase{"AdaptiveLargeEqual", true, 576, 100, true},
                      BoundCase{"AdaptiveLargeBelow", true, 575.5, 100, false},
                      BoundCase{"AdaptiveSmallEqual", true, 15000, 576, true},
                      BoundCase{"AdaptiveSmallAbove", true, 15000, 576.5, false}),
    [](const auto& info) { return std::string(info.param.name); });

// In a frame one pixel high every object is a line of area 0: filter_small 0 keeps it, any
// positive bound removes it.
struct ZeroAreaCase {
    const char* name;
    double filter_small;
    bool survives;
};

class ZeroAreaObject : public ::testing::TestWithParam<ZeroAreaCase> {};

TEST_P(ZeroAreaObject, SurvivesOnlyWithoutSmallBound) {
    const ZeroAreaCase& c = GetParam();
    cv::Mat frame = blank_frame(40, 1);
    paint(frame, cv::Rect(10, 0, 20, 1), kDark);
    SegmentationParameters params;
    params.filter_small = c.filter_small;

    const SegmentationLayers layers = segment(frame, params);

    // The background right of the object is cut off from the corner and filled with it.
    const cv::Mat line = layer_with(frame.size(), {cv::Rect(10, 0, 30, 1)}, 255);
    ASSERT_TRUE(same_image(layers.thresh_fill, line));
    if (c.survives) {
        EXPECT_TRUE(same_image(layers.thresh_small, line));
        EXPECT_EQ(layers.area_list, std::vector<double>{0.0});
    } else {
        EXPECT_EQ(cv::countNonZero(layers.thresh_small), 0);
        EXPECT_TRUE(layers.area_list.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ImageProcessing, ZeroAreaObject,
                         ::testing::Values(ZeroAreaCase{"SmallBoundZero", 0, true},
                                           ZeroAreaCase{"SmallBoundHalf", 0.5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Detector layers

// Each adaptive or edge layer keeps only its largest object; equal largest objects survive
// together, and one pixel more of side decides between them.
enum class Detector { kMean, kGaussian, kEdges };

struct LargestCase {
    const char* name;
    Detector detector;
    int left_side, right_side;
    bool left_survives, right_survives;
};

class DetectorKeepsLargest : public ::testing::TestWithParam<LargestCase> {};

TEST_P(DetectorKeepsLargest, OnlyTheLargestObjectsRemain) {
    const LargestCase& c = GetParam();
    cv::Mat frame = blank_frame(130, 60);
    const cv::Rect left(10, 15, c.left_side, c.left_side);
    const cv::Rect right(50, 15, c.right_side, c.right_side);
    const cv::Rect small(95, 20, 12, 12);
    for (const auto& rect : {left, right, small})
        paint(frame, rect, kDark);

    const SegmentationLayers layers = segment(frame, SegmentationParameters{});
    const cv::Mat& layer = c.detector == Detector::kMean       ? layers.thresh2
                           : c.detector == Detector::kGaussian ? layers.thresh3
                                                               : layers.edges;

    // Dilation grows each object by up to 2 px: look a little beyond each square.
    auto found_near = [&](const cv::Rect& rect) {
        const cv::Rect around(rect.x - 4, rect.y - 4, rect.width + 8, rect.height + 8);
        return cv::countNonZero(layer(around)) > 0;
    };
    EXPECT_EQ(found_near(left), c.left_survives);
    EXPECT_EQ(found_near(right), c.right_survives);
    EXPECT_FALSE(found_near(small));
}

INSTANTIATE_TEST_SUITE_P(
    ImageProcessing, DetectorKeepsLargest,
    ::testing::Values(LargestCase{"MeanTie", Detector::kMean, 20, 20, true, true},
                      LargestCase{"MeanRightLarger", Detector::kMean, 20, 21, false, true},
                      LargestCase{"GaussianTie", Detector::kGaussian, 20, 20, true, true},
                      LargestCase{"GaussianLeftLarger", Detector::kGaussian, 21, 20, true, false},
                      LargestCase{"EdgesTie", Detector::kEdges, 20, 20, true, true},
                      LargestCase{"EdgesRightLarger", Detector::kEdges, 20, 21, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each adaptive detector takes its own constant: a faint object (10 grey levels below the
// background) passes C = 3 and fails C = 15.
struct ConstantCase {
    const char* name;
    int amt_constant, agt_constant;
    bool mean_finds, gaussian_finds;
};

class AdaptiveConstants : public ::testing::TestWithParam<ConstantCase> {};

TEST_P(AdaptiveConstants, EachDetectorUsesItsOwnConstant) {
    const ConstantCase& c = GetParam();
    cv::Mat frame = blank_frame(60, 60);
    paint(frame, cv::Rect(20, 20, 20, 20), kBright - 10);
    SegmentationParameters params;
    params.amt_constant = c.amt_constant;
    params.agt_constant = c.agt_constant;

    const SegmentationLayers layers = segment(frame, params);

    EXPECT_EQ(cv::countNonZero(layers.thresh2) > 0, c.mean_finds);
    EXPECT_EQ(cv::countNonZero(layers.thresh3) > 0, c.gaussian_finds);
}

INSTANTIATE_TEST_SUITE_P(ImageProcessing, AdaptiveConstants,
                         ::testing::Values(ConstantCase{"MeanLow", 3, 15, true, false},
                                           ConstantCase{"GaussianLow", 15, 3, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pixel is foreground when it is at most the window's mean minus C. Along the edge of a band
// 11 grey levels darker than the background, the 11 x 11 mean is exactly 5 levels above the band
// (55 of 121 pixels bright); the Gaussian window (sigma 2) gives its 5 bright rows 40 % of the
// weight, 4.4 levels, which rounds to 4. The band spans the frame, so it has no corners.
struct MarginCase {
    const char* name;
    Detector detector;
    int constant;
    bool found;
};

class AdaptiveMargin : public ::testing::TestWithParam<MarginCase> {};

TEST_P(AdaptiveMargin, ConstantIsTheMarginBelowTheMean) {
    const MarginCase& c = GetParam();
    cv::Mat frame = blank_frame(60, 60);
    paint(frame, cv::Rect(0, 20, 60, 20), kBright - 11);
    SegmentationParameters params;
    params.amt_constant = c.constant;
    params.agt_constant = c.constant;

    const SegmentationLayers layers = segment(frame, params);
    const cv::Mat& layer = c.detector == Detector::kMean ? layers.thresh2 : layers.thresh3;

    EXPECT_EQ(cv::countNonZero(layer) > 0, c.found);
}

INSTANTIATE_TEST_SUITE_P(
    ImageProcessing, AdaptiveMargin,
    ::testing::Values(MarginCase{"MeanAtMargin", Detector::kMean, 5, true},
                      MarginCase{"MeanBeyondMargin", Detector::kMean, 6, false},
                      MarginCase{"GaussianAtMargin", Detector::kGaussian, 4, true},
                      MarginCase{"GaussianBeyondMargin", Detector::kGaussian, 5, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The Gaussian weights favour the centre of the neighbourhood, so the band it finds along an
// object's edge is narrower than the plain mean's.
TEST(ImageProcessing, GaussianBandIsNarrowerThanMeanBand) {
    cv::Mat frame = blank_frame(60, 60);
    paint(frame, cv::Rect(20, 20, 20, 20), kDark);

    const SegmentationLayers layers = segment(frame, SegmentationParameters{});

    EXPECT_GT(cv::countNonZero(layers.thresh3), 0);
    EXPECT_LT(cv::countNonZero(layers.thresh3), cv::countNonZero(layers.thresh2));
}

// Across a straight edge of a large dark square, a layer holds the band the detector finds inside
// the edge, widened by the 2 px of dilation on both sides; filling the band's hole takes back the
// hole's 1 px border again. The 11 x 11 mean reaches 5 px into the square (depths 0 to 4), the
// Gaussian of the same window (sigma 2) weighs its rim too lightly and reaches only 4.
struct BandCase {
    const char* name;
    Detector detector;
    int reach;  // how many pixels into the object the detector itself marks
};

class AdaptiveBand : public ::testing::TestWithParam<BandCase> {};

TEST_P(AdaptiveBand, ReachesItsDepthIntoTheObject) {
    const BandCase& c = GetParam();
    cv::Mat frame = blank_frame(70, 70);
    const cv::Rect square(20, 20, 30, 30);
    paint(frame, square, kDark);

    const SegmentationLayers layers = segment(frame, SegmentationParameters{});
    const cv::Mat& layer = c.detector == Detector::kMean ? layers.thresh2 : layers.thresh3;

    const int x = square.x + square.width / 2;
    for (int depth = -5; depth <= 10; ++depth) {
        // Depth 0 is the object's edge pixel; the band runs from -2 to reach + 1 after the
        // dilation, and reach + 1 borders the hole.
        const bool foreground = depth >= -2 && depth <= c.reach;
        EXPECT_EQ(layer.at<uchar>(square.y + depth, x), foreground ? 255 : 0) << "depth " << depth;
    }
}

INSTANTIATE_TEST_SUITE_P(ImageProcessing, AdaptiveBand,
                         ::testing::Values(BandCase{"Mean", Detector::kMean, 5},
                                           BandCase{"Gaussian", Detector::kGaussian, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// After the 3 x 3 blur, a vertical step of 20 grey levels has a gradient of exactly 3 x 20 = 60
// (Sobel weights 1 2 1 over a difference of 3/4 of the step): an edge above 55, none above 65.
struct StepCase {
    const char* name;
    double threshold;
    bool found;
};

class EdgeStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(EdgeStep, GradientOfABlurredStep) {
    const StepCase& c = GetParam();
    cv::Mat frame = blank_frame(60, 40, 100);
    paint(frame, cv::Rect(30, 0, 30, 40), 120);
    SegmentationParameters params;
    params.edge_threshold_1 = c.threshold;
    params.edge_threshold_2 = c.threshold;

    const SegmentationLayers layers = segment(frame, params);

    EXPECT_EQ(cv::countNonZero(layers.edges) > 0, c.found);
}

INSTANTIATE_TEST_SUITE_P(ImageProcessing, EdgeStep,
                         ::testing::Values(StepCase{"Below", 55, true},
                                           StepCase{"Above", 65, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Canny takes the smaller threshold as the lower one, so the order of the two controls does not
// matter. The frame is chosen so that each threshold does matter: a bar fading out along its
// length (how far the edge follows it depends on the lower threshold) and a longer faint bar
// (found only when the upper threshold is low, and then it is the largest).
TEST(ImageProcessing, SwappedEdgeThresholdsGiveTheSameEdges) {
    cv::Mat frame = blank_frame(130, 40, 100);
    for (int x = 10; x < 70; ++x)
        paint(frame, cv::Rect(x, 8, 1, 4), 40 + (x - 10));
    paint(frame, cv::Rect(10, 26, 110, 4), 94);
    auto edges = [&](double t1, double t2) {
        SegmentationParameters params;
        params.edge_threshold_1 = t1;
        params.edge_threshold_2 = t2;
        return segment(frame, params).edges;
    };

    const cv::Mat ordered = edges(10, 30);
    EXPECT_TRUE(same_image(edges(30, 10), ordered));
    EXPECT_FALSE(same_image(edges(30, 30), ordered));
    EXPECT_FALSE(same_image(edges(10, 10), ordered));
}

// ---------------------------------------------------------------------------------------------
// Mask

// A one-point polygon leaves a single pixel inside, a two-point polygon a line. The mean layer
// has a wide band along the top edge of a large dark square, so the mask alone decides what
// remains of it there.
struct ThinMaskCase {
    const char* name;
    std::vector<cv::Point> polygon;
    cv::Rect inside;
};

class ThinMask : public ::testing::TestWithParam<ThinMaskCase> {};

TEST_P(ThinMask, OnlyThePolygonPixelsRemain) {
    const ThinMaskCase& c = GetParam();
    cv::Mat frame = blank_frame(80, 60);
    paint(frame, cv::Rect(10, 10, 40, 40), kDark);

    const SegmentationLayers layers = segment(frame, SegmentationParameters{}, c.polygon);

    const cv::Mat inside = layer_with(frame.size(), {c.inside}, 255);
    EXPECT_TRUE(same_image(layers.thresh2, inside));
    EXPECT_EQ(cv::countNonZero(layers.thresh3 & ~inside), 0);
    EXPECT_EQ(cv::countNonZero(layers.edges & ~inside), 0);
    // The global layer sees 255 everywhere but these pixels, too few to survive the opening.
    EXPECT_EQ(cv::countNonZero(layers.thresh1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ImageProcessing, ThinMask,
    ::testing::Values(ThinMaskCase{"OnePoint", {{30, 12}}, cv::Rect(30, 12, 1, 1)},
                      ThinMaskCase{"TwoPoints", {{15, 12}, {44, 12}}, cv::Rect(15, 12, 30, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest object is chosen before the mask is applied: when it lies outside the polygon the
// layer ends up empty even though a smaller object lies inside.
struct MaskOrderCase {
    const char* name;
    std::vector<cv::Point> polygon;
    bool layer_empty;
};

class MaskAfterKeepLargest : public ::testing::TestWithParam<MaskOrderCase> {};

TEST_P(MaskAfterKeepLargest, LargestObjectOutsideEmptiesTheLayer) {
    const MaskOrderCase& c = GetParam();
    cv::Mat frame = blank_frame(100, 60);
    paint(frame, cv::Rect(5, 5, 30, 30), kDark);
    paint(frame, cv::Rect(60, 20, 16, 16), kDark);

    const SegmentationLayers layers = segment(frame, SegmentationParameters{}, c.polygon);

    EXPECT_EQ(cv::countNonZero(layers.thresh2) == 0, c.layer_empty);
}

INSTANTIATE_TEST_SUITE_P(
    ImageProcessing, MaskAfterKeepLargest,
    ::testing::Values(MaskOrderCase{"AroundSmall", {{55, 15}, {85, 15}, {85, 45}, {55, 45}}, true},
                      MaskOrderCase{"AroundLarge", {{0, 0}, {40, 0}, {40, 40}, {0, 40}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Log and failures

// The areas keep the contour finder's order, which is neither ascending nor descending here.
TEST(ImageProcessing, AreaListFollowsTheContourOrder) {
    cv::Mat frame = blank_frame(100, 60);
    paint(frame, cv::Rect(5, 5, 20, 20), kDark);
    paint(frame, cv::Rect(40, 15, 12, 12), kDark);
    paint(frame, cv::Rect(65, 30, 15, 17), kDark);

    const SegmentationLayers layers = segment(frame, SegmentationParameters{});

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(layers.thresh_small, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    std::vector<double> finder_order;
    for (const auto& contour : contours)
        finder_order.push_back(cv::contourArea(contour));
    ASSERT_FALSE(std::is_sorted(finder_order.begin(), finder_order.end()));
    ASSERT_FALSE(std::is_sorted(finder_order.rbegin(), finder_order.rend()));
    EXPECT_EQ(layers.area_list, finder_order);
    EXPECT_EQ(layers.contours, contours);

    std::vector<double> ascending = layers.area_list;
    std::sort(ascending.begin(), ascending.end());
    EXPECT_EQ(ascending, (std::vector<double>{square_area(12), 14.0 * 16.0, square_area(20)}));
}

TEST(ImageProcessing, PreviewLogsTheAreasOnce) {
    cv::Mat frame = blank_frame(80, 60);
    paint(frame, cv::Rect(30, 20, 20, 20), kDark);

    std::vector<std::string> logged;
    ImageProcessing(frame, 12, SegmentationParameters{}, {}, true,
                    [&](const std::string& text) { logged.push_back(text); });

    EXPECT_EQ(logged, std::vector<std::string>{"Area of objects in frame 12: [361.0]\n"});
}

TEST(ImageProcessing, TrackingLogsNothing) {
    cv::Mat frame = blank_frame(80, 60);
    paint(frame, cv::Rect(30, 20, 20, 20), kDark);

    int calls = 0;
    ImageProcessing(frame, 12, SegmentationParameters{}, {}, false,
                    [&](const std::string&) { ++calls; });
    EXPECT_EQ(calls, 0);
    // A tracking run may hand no sink at all.
    EXPECT_NO_THROW(ImageProcessing(frame, 12, SegmentationParameters{}, {}, false, LogSink{}));
}

struct BadFrameCase {
    const char* name;
    cv::Mat frame;
};

class UnusableFrame : public ::testing::TestWithParam<BadFrameCase> {};

TEST_P(UnusableFrame, Abandons) {
    int calls = 0;
    EXPECT_THROW(ImageProcessing(GetParam().frame, 1, SegmentationParameters{}, {}, true,
                                 [&](const std::string&) { ++calls; }),
                 Abandon);
    EXPECT_EQ(calls, 0);
}

INSTANTIATE_TEST_SUITE_P(ImageProcessing, UnusableFrame,
                         ::testing::Values(BadFrameCase{"Empty", cv::Mat()},
                                           BadFrameCase{"SingleChannel",
                                                        cv::Mat(20, 20, CV_8UC1, cv::Scalar(0))}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LogLineCase {
    const char* name;
    long long frame_number;
    std::vector<double> areas;
    const char* expected;
};

class AreaLogLine : public ::testing::TestWithParam<LogLineCase> {};

TEST_P(AreaLogLine, Text) {
    const LogLineCase& c = GetParam();
    EXPECT_EQ(area_log_line(c.frame_number, c.areas), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ImageProcessing, AreaLogLine,
    ::testing::Values(
        LogLineCase{
            "TwoAreas", 12, {1523.5, 240.0}, "Area of objects in frame 12: [1523.5, 240.0]\n"},
        LogLineCase{"Empty", 1, {}, "Area of objects in frame 1: []\n"},
        LogLineCase{"ZeroArea", 7, {0.0}, "Area of objects in frame 7: [0.0]\n"},
        LogLineCase{"LargeFrameNumber",
                    1234567890123,
                    {100000.0, 0.5, 12.5},
                    "Area of objects in frame 1234567890123: [100000.0, 0.5, 12.5]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Building blocks

// The opening and closing in three passes must be the two operations as OpenCV gives them, on
// layers of any size (borders included) and of two or many values.
TEST(ImageProcessing, OpenThenCloseIsOpenCvsOpeningThenClosing) {
    cv::RNG rng(0x0C105E);
    const cv::Mat square = cv::Mat::ones(5, 5, CV_8U);
    for (int n = 0; n < 300; ++n) {
        const cv::Size size(rng.uniform(1, 60), rng.uniform(1, 45));
        cv::Mat layer(size, CV_8U);
        if (n % 3 == 0) {
            rng.fill(layer, cv::RNG::UNIFORM, 0, 256);
        } else {
            cv::Mat noise(size, CV_8U);
            rng.fill(noise, cv::RNG::UNIFORM, 0, 100);
            const int density = rng.uniform(5, 95);
            layer = (noise < density) & (n % 3 == 1 ? 180 : 255);
        }
        cv::Mat expected;
        cv::morphologyEx(layer, expected, cv::MORPH_OPEN, square);
        cv::morphologyEx(expected, expected, cv::MORPH_CLOSE, square);
        cv::Mat actual = layer.clone();
        open_then_close(actual);
        ASSERT_TRUE(same_image(actual, expected))
            << "layer " << n << ", " << size.width << " x " << size.height;
    }
}

// Hole filling by runs must be the flood fill it stands for, on combined layers of 0, 180 and 255
// with the corner pixel of either value, at any size.
TEST(ImageProcessing, FillHolesIsTheFloodFillOfTheCorner) {
    cv::RNG rng(0xF100D);
    const uchar values[] = {0, 180, 255};
    for (int n = 0; n < 400; ++n) {
        const cv::Size size(rng.uniform(1, 70), rng.uniform(1, 50));
        cv::Mat noise(size, CV_8U);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 1000);
        const int density = rng.uniform(10, 400);  // per thousand, before the dilation
        cv::Mat layer = cv::Mat::zeros(size, CV_8U);
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                if (noise.at<uchar>(y, x) * 4 % 1000 < density)
                    layer.at<uchar>(y, x) = values[1 + (x + y + n) % 2];
            }
        }
        if (n % 5 == 0)
            layer.at<uchar>(0, 0) = values[n % 3];
        cv::Mat expected = layer.clone();
        cv::dilate(expected, expected, cv::Mat(), cv::Point(-1, -1), 2);
        cv::Mat flooded = expected.clone();
        cv::Mat flood_mask = cv::Mat::zeros(size.height + 2, size.width + 2, CV_8U);
        cv::floodFill(flooded, flood_mask, cv::Point(0, 0), cv::Scalar(255));
        cv::Mat outside;
        cv::bitwise_not(flooded, outside);
        cv::bitwise_or(expected, outside, expected);
        cv::erode(expected, expected, cv::Mat(), cv::Point(-1, -1), 2);

        cv::Mat actual = layer.clone();
        fill_holes(actual);
        ASSERT_TRUE(same_image(actual, expected))
            << "layer " << n << ", " << size.width << " x " << size.height << ", corner "
            << int(layer.at<uchar>(0, 0));
    }
}

// ---------------------------------------------------------------------------------------------
// Control texts

}  // namespace
}  // namespace skelvanto
