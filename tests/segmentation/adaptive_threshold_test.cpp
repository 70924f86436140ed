// adaptive_threshold_inv must give exactly cv::adaptiveThreshold's pixels with THRESH_BINARY_INV.
// These tests compare every pixel of both on generated images: noise of several strengths, few
// grey levels, noisy frames with a dark blob, ramps and steps, from a single pixel to full frames,
// with deltas that are negative, fractional or beyond any pixel difference and max values other
// than 255. The means themselves are compared through every delta: a pixel p with the 8-bit mean
// m comes out max_value at the integer delta d exactly when m >= p + d, so equal outcomes for
// every d from -256 to 256 mean equal means.

#include "segmentation/adaptive_threshold.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/generated_images.h"

namespace skelvanto {
namespace {

constexpr int kBlock = 11;
constexpr int kMethods[] = {cv::ADAPTIVE_THRESH_MEAN_C, cv::ADAPTIVE_THRESH_GAUSSIAN_C};

std::string method_name(int method) {
    return method == cv::ADAPTIVE_THRESH_MEAN_C ? "mean" : "Gaussian";
}

std::string size_text(const cv::Mat& image) {
    return std::to_string(image.cols) + " x " + std::to_string(image.rows);
}

void expect_same_pixels(const cv::Mat& image, double max_value, int method, int block_size,
                        double delta, const std::string& what) {
    cv::Mat expected, actual;
    cv::adaptiveThreshold(image, expected, max_value, method, cv::THRESH_BINARY_INV, block_size,
                          delta);
    adaptive_threshold_inv(image, actual, max_value, method, block_size, delta);
    ASSERT_EQ(actual.size(), expected.size()) << what;
    ASSERT_EQ(actual.type(), CV_8UC1) << what;
    EXPECT_EQ(cv::countNonZero(actual != expected), 0)
        << what << ", " << method_name(method) << " method, block " << block_size << ", max value "
        << max_value << ", delta " << delta;
}

// Equal outcomes at every integer delta that can change one: equal 8-bit means everywhere.
void expect_same_means(const cv::Mat& image, int method, const std::string& what) {
    cv::Mat expected, actual;
    for (int delta = -256; delta <= 256; ++delta) {
        cv::adaptiveThreshold(image, expected, 255, method, cv::THRESH_BINARY_INV, kBlock, delta);
        adaptive_threshold_inv(image, actual, 255, method, kBlock, delta);
        const int differing = cv::countNonZero(actual != expected);
        if (differing != 0) {
            ADD_FAILURE() << what << ", " << method_name(method) << " method: " << differing
                          << " pixels differ at delta " << delta;
            return;
        }
    }
}

// An image of the given kind from `rng`.
cv::Mat generated(cv::RNG& rng, int kind, cv::Size size) {
    cv::Mat image(size, CV_8UC1);
    switch (kind) {
        case 0:  // noise over every level
            rng.fill(image, cv::RNG::UNIFORM, 0, 256);
            break;
        case 1:  // noise of some strength on a bright background
            rng.fill(image, cv::RNG::NORMAL, 170, rng.uniform(1.0, 25.0));
            break;
        case 2:  // few grey levels: many equal means
            rng.fill(image, cv::RNG::UNIFORM, 0, 3);
            image *= 60;
            break;
        case 3:  // a dark blob in a noisy, blurred frame, as the microscope shows a robot
            image = test::blob_frame(rng, size, {size.width / 2, size.height / 3},
                                     std::max(1, size.width / 6), 45, 7);
            break;
        default:  // smooth ramps and steps in random directions
            image = test::ramp_image(rng, size);
            break;
    }
    return image;
}

constexpr int kKinds = 5;

TEST(AdaptiveThresholdInv, EqualToOpenCvOnGeneratedImages) {
    cv::RNG rng(0xADA7'7001ULL);
    const double deltas[] = {3,    0,   -3,  2.5,  -2.5, 0.999,  -0.001, 7,
                             -300, 300, 255, -255, 256,  -256.5, 12.75,  -1e6};
    const double max_values[] = {255, 1, 128, 127.5, 0, 300, 254.5, 100};
    for (int n = 0; n < 400; ++n) {
        const int kind = n % kKinds;
        // The smallest sizes in turn first, then random ones.
        const cv::Size size = n < 30 ? cv::Size(n % 6 + 1, n / 6 + 1)
                                     : cv::Size(rng.uniform(1, 100), rng.uniform(1, 75));
        const cv::Mat image = generated(rng, kind, size);
        const double delta = deltas[n % std::size(deltas)];
        const double max_value = max_values[n / 3 % std::size(max_values)];
        for (const int method : kMethods) {
            expect_same_pixels(image, max_value, method, kBlock, delta,
                               "image " + std::to_string(n) + " of kind " + std::to_string(kind) +
                                   ", " + size_text(image));
        }
        if (HasFailure())
            return;
    }
}

TEST(AdaptiveThresholdInv, EqualToOpenCvOnFullFrames) {
    cv::RNG rng(20260214);
    std::vector<cv::Mat> frames;
    for (int kind = 0; kind < kKinds; ++kind)
        frames.push_back(generated(rng, kind, cv::Size(640, 480)));
    frames.push_back(generated(rng, 3, cv::Size(1920, 1080)));
    for (const cv::Mat& frame : frames) {
        for (const int method : kMethods) {
            for (const double delta : {3.0, 0.0, -2.0, 5.5}) {
                expect_same_pixels(frame, 255, method, kBlock, delta, "frame " + size_text(frame));
            }
        }
    }
}

TEST(AdaptiveThresholdInv, SameMeansAsOpenCvAtEveryDelta) {
    cv::RNG rng(77);
    const cv::Size sizes[] = {{203, 151}, {37, 23}, {640, 48}, {5, 90}};
    for (int kind = 0; kind < kKinds; ++kind) {
        for (const cv::Size size : sizes) {
            const cv::Mat image = generated(rng, kind, size);
            for (const int method : kMethods)
                expect_same_means(image, method,
                                  "kind " + std::to_string(kind) + ", " + size_text(image));
        }
    }
    const cv::Mat frame = generated(rng, 3, cv::Size(640, 480));
    for (const int method : kMethods)
        expect_same_means(frame, method, "frame " + size_text(frame));
}

// A Gaussian mean exactly halfway between two integers goes to the even one in OpenCV's
// conversion to 8 bits. Such means are rare, about one pixel in 10^5 of a bright noisy image, so
// the windows around them are gathered from a large one with OpenCV's own float blur and put side
// by side: the centre of each 11 x 11 tile has the same window, and the same mean, as before.
TEST(AdaptiveThresholdInv, GaussianMeansHalfwayBetweenIntegersAsOpenCvRoundsThem) {
    cv::RNG rng(4242);
    cv::Mat source(1200, 1200, CV_8UC1);
    rng.fill(source, cv::RNG::NORMAL, 190, 40);
    cv::Mat means;
    source.convertTo(means, CV_32F);
    cv::GaussianBlur(means, means, cv::Size(kBlock, kBlock), 0, 0,
                     cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    std::vector<cv::Rect> windows;
    for (int y = kBlock / 2; y < source.rows - kBlock / 2; ++y) {
        for (int x = kBlock / 2; x < source.cols - kBlock / 2; ++x) {
            const float mean = means.at<float>(y, x);
            if (mean - std::floor(mean) == 0.5f)
                windows.emplace_back(x - kBlock / 2, y - kBlock / 2, kBlock, kBlock);
        }
    }
    ASSERT_GE(windows.size(), 8u) << "too few halfway means to test";

    cv::Mat tiles(kBlock, kBlock * static_cast<int>(windows.size()), CV_8UC1);
    for (size_t i = 0; i < windows.size(); ++i)
        source(windows[i]).copyTo(tiles(cv::Rect(kBlock * static_cast<int>(i), 0, kBlock, kBlock)));
    expect_same_means(tiles, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                      std::to_string(windows.size()) + " halfway means");
}

// An 11 x 11 box mean depends on the window's sum alone, 0 to 121 * 255. Here every sum has a tile
// of its own, whose centre, its window being the tile, is set to the sum / 121 rounded to the
// nearest integer and the rest spread over the other pixels. With delta 0 the centre comes out
// 255 only if its mean is at least that, with delta 1 only if it is more; OpenCV's means are
// checked to be exactly that, and this code's to be OpenCV's.
TEST(AdaptiveThresholdInv, BoxMeanOfEveryPossibleSumAsOpenCvRoundsIt) {
    constexpr int kArea = kBlock * kBlock;
    constexpr int kSums = kArea * 255 + 1;
    constexpr int kAcross = 176;  // 1936 pixels a row: no multiple of a vector
    constexpr int kDown = (kSums + kAcross - 1) / kAcross;
    cv::Mat image(kDown * kBlock, kAcross * kBlock, CV_8UC1, cv::Scalar(0));
    std::vector<cv::Point> centres;
    for (int sum = 0; sum < kSums; ++sum) {
        const int rounded = (2 * sum + kArea) / (2 * kArea);
        const cv::Point corner(sum % kAcross * kBlock, sum / kAcross * kBlock);
        cv::Mat tile = image(cv::Rect(corner, cv::Size(kBlock, kBlock)));
        const int rest = sum - rounded;
        for (int i = 0, other = 0; i < kArea; ++i) {
            if (i == kArea / 2)
                continue;
            tile.at<uchar>(i / kBlock, i % kBlock) =
                static_cast<uchar>(rest / (kArea - 1) + (other++ < rest % (kArea - 1) ? 1 : 0));
        }
        tile.at<uchar>(kBlock / 2, kBlock / 2) = static_cast<uchar>(rounded);
        centres.push_back(corner + cv::Point(kBlock / 2, kBlock / 2));
    }

    for (const int delta : {0, 1}) {
        cv::Mat expected, actual;
        cv::adaptiveThreshold(image, expected, 255, cv::ADAPTIVE_THRESH_MEAN_C,
                              cv::THRESH_BINARY_INV, kBlock, delta);
        adaptive_threshold_inv(image, actual, 255, cv::ADAPTIVE_THRESH_MEAN_C, kBlock, delta);
        const uchar centre_outcome = delta == 0 ? 255 : 0;
        int opencv_off = 0;
        for (const cv::Point centre : centres)
            opencv_off += expected.at<uchar>(centre) != centre_outcome;
        EXPECT_EQ(opencv_off, 0) << "sums whose OpenCV mean is not the nearest integer, delta "
                                 << delta;
        EXPECT_EQ(cv::countNonZero(actual != expected), 0) << "delta " << delta;
    }
}

// The Gaussian method is computed here only once a comparison with OpenCV found the same float
// means to the bit; where OpenCV runs its AVX2 filter code with fused multiply-adds, it must be.
TEST(AdaptiveThresholdInv, ComputesTheGaussianMethodWhereOpenCvRunsItsAvx2Code) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") ||
        !cv::checkHardwareSupport(CV_CPU_AVX2) || !cv::checkHardwareSupport(CV_CPU_FMA3))
        GTEST_SKIP() << "OpenCV takes another route on this CPU";
    EXPECT_TRUE(adaptive_threshold_gaussian_accelerated());
}

// Without its optimisations OpenCV filters without fused multiply-adds: the Gaussian method must
// then go to OpenCV.
TEST(AdaptiveThresholdInv, FollowsOpenCvWithItsOptimisationsOff) {
    struct Restore {
        bool was = cv::useOptimized();
        ~Restore() { cv::setUseOptimized(was); }
    } restore;
    cv::setUseOptimized(false);
    EXPECT_FALSE(adaptive_threshold_gaussian_accelerated());
    cv::RNG rng(31);
    const cv::Mat frame = generated(rng, 3, cv::Size(320, 240));
    for (const int method : kMethods)
        expect_same_pixels(frame, 255, method, kBlock, 3, "unoptimised OpenCV");
}

TEST(AdaptiveThresholdInv, InputsLeftToOpenCvGiveItsPixels) {
    cv::RNG rng(9);
    const cv::Mat image = generated(rng, 3, cv::Size(53, 41));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const int method : kMethods) {
        for (const int block : {3, 5, 13, 31})
            expect_same_pixels(image, 255, method, block, 3, "another block size");
        // Single rows and columns, where OpenCV shrinks the block to a line.
        expect_same_pixels(generated(rng, 0, cv::Size(97, 1)), 255, method, kBlock, 2, "a row");
        expect_same_pixels(generated(rng, 4, cv::Size(1, 67)), 255, method, kBlock, -1, "a column");
        // OpenCV's own answers for these; the point is that both give them.
        for (const double delta : {1e7, -1e7, infinity, nan})
            expect_same_pixels(image, 255, method, kBlock, delta, "delta out of range");
        for (const double max_value : {-1.0, 1e9, nan})
            expect_same_pixels(image, max_value, method, kBlock, 3, "max value out of range");
    }
}

TEST(AdaptiveThresholdInv, DestinationSharingTheSourcesMemoryAsInOpenCv) {
    cv::RNG rng(12);
    const cv::Mat parent = generated(rng, 3, cv::Size(90, 70));
    for (const int method : kMethods) {
        // In place.
        cv::Mat expected = parent.clone(), actual = parent.clone();
        cv::adaptiveThreshold(expected, expected, 255, method, cv::THRESH_BINARY_INV, kBlock, 2);
        adaptive_threshold_inv(actual, actual, 255, method, kBlock, 2);
        EXPECT_EQ(cv::countNonZero(actual != expected), 0) << "in place, " << method_name(method);

        // Overlapping regions of one image.
        expected = parent.clone();
        actual = parent.clone();
        const cv::Rect from(3, 4, 60, 50), to(10, 9, 60, 50);
        cv::Mat expected_to = expected(to), actual_to = actual(to);
        cv::adaptiveThreshold(expected(from), expected_to, 255, method, cv::THRESH_BINARY_INV,
                              kBlock, 2);
        adaptive_threshold_inv(actual(from), actual_to, 255, method, kBlock, 2);
        EXPECT_EQ(cv::countNonZero(actual != expected), 0)
            << "overlapping regions, " << method_name(method);
    }
}

// Only the region is read, its border replicated, and a destination region of the right size is
// written where it is.
TEST(AdaptiveThresholdInv, RegionsOfLargerImagesAsOpenCvReadsAndWritesThem) {
    cv::RNG rng(11);
    const cv::Mat big = generated(rng, 0, cv::Size(150, 110));
    const cv::Mat region = big(cv::Rect(13, 7, 101, 77));
    for (const int method : kMethods) {
        expect_same_pixels(region, 255, method, kBlock, 3, "region of a larger image");

        cv::Mat expected(120, 130, CV_8UC1, cv::Scalar(77)), actual = expected.clone();
        const cv::Rect place(20, 30, region.cols, region.rows);
        cv::Mat expected_place = expected(place), actual_place = actual(place);
        cv::adaptiveThreshold(region, expected_place, 200, method, cv::THRESH_BINARY_INV, kBlock,
                              1);
        adaptive_threshold_inv(region, actual_place, 200, method, kBlock, 1);
        EXPECT_EQ(actual_place.data, actual.ptr(place.y) + place.x) << method_name(method);
        EXPECT_EQ(cv::countNonZero(actual != expected), 0)
            << "destination region, " << method_name(method);
    }
}

TEST(AdaptiveThresholdInv, RejectsWhatOpenCvRejects) {
    const cv::Mat gray(20, 20, CV_8UC1, cv::Scalar(9));
    const cv::Mat color(20, 20, CV_8UC3, cv::Scalar::all(9));
    const cv::Mat wide(20, 20, CV_16UC1, cv::Scalar(9));
    cv::Mat out;
    for (const int method : kMethods) {
        EXPECT_THROW(adaptive_threshold_inv(color, out, 255, method, kBlock, 3), cv::Exception);
        EXPECT_THROW(adaptive_threshold_inv(wide, out, 255, method, kBlock, 3), cv::Exception);
        EXPECT_THROW(adaptive_threshold_inv(gray, out, 255, method, 10, 3), cv::Exception);
    }
    EXPECT_THROW(adaptive_threshold_inv(gray, out, 255, 7, kBlock, 3), cv::Exception);
}

}  // namespace
}  // namespace skelvanto
