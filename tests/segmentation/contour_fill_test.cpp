// The contour fills skip every contour that lies inside another one they fill and draw the rest
// from lists of one contour. These tests hold that against the plain form, one drawContours call
// per contour of the whole list in list order, on thousands of generated layers: any pixel that
// differs fails the test with the seed that rebuilds the layer.

#include "segmentation/contour_fill.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "support/generated_layers.h"

namespace skelvanto {
namespace {

using test::areas_of;
using test::AreaTest;
using test::fill_one_at_a_time;
using test::for_each_layer;
using test::reference_fill_where;
using test::reference_keep_largest;
using test::same_layer;
using test::tree_contours;

// The two area filters: both passes over the one list found before the first of them.
void reference_area_filters(cv::Mat& layer, double large, double small) {
    const Contours contours = tree_contours(layer);
    const std::vector<double> areas = areas_of(contours);
    fill_one_at_a_time(layer, contours, areas, [&](double area) { return area > large; });
    fill_one_at_a_time(layer, contours, areas, [&](double area) { return area < small; });
}

// Area bounds taken from the layer's own areas, so that they split its contour list.
std::vector<double> bounds_for(const cv::Mat& layer, cv::RNG& rng) {
    std::vector<double> areas = areas_of(tree_contours(layer));
    std::vector<double> bounds{0.0, 0.5};
    for (int i = 0; i < 3 && !areas.empty(); ++i) {
        const double area = areas[rng.uniform(0, static_cast<int>(areas.size()))];
        bounds.push_back(area);
        bounds.push_back(area + 0.5);
    }
    return bounds;
}

// A subset of the contours chosen by hashing their areas: marks parents without their children,
// children without their parents and every other mix that a bound on the area cannot give.
AreaTest hashed_subset(uint64_t salt) {
    return [salt](double area) {
        uint64_t h = static_cast<uint64_t>(area * 2.0) * 0x9e37'79b9'7f4a'7c15ULL ^ salt;
        h ^= h >> 29;
        h *= 0xbf58'476d'1ce4'e5b9ULL;
        return (h >> 31) % 2 == 0;
    };
}

// ---------------------------------------------------------------------------------------------

// The fast fill and the one-fill-per-contour reference give the same layer.
bool fill_matches_reference(const cv::Mat& layer, const AreaTest& remove) {
    cv::Mat fast = layer.clone();
    fill_contours_where(fast, remove);
    cv::Mat reference = layer.clone();
    reference_fill_where(reference, remove);
    return same_layer(fast, reference);
}

TEST(ContourFill, AreaBoundsMatchOneFillPerContour) {
    for_each_layer([](const cv::Mat& layer, const std::string& where) {
        cv::RNG rng(static_cast<uint64_t>(layer.total()) * 7919 + layer.rows);
        for (const double bound : bounds_for(layer, rng)) {
            const AreaTest above = [bound](double area) { return area > bound; };
            const AreaTest below = [bound](double area) { return area < bound; };
            for (const auto& [name, remove] :
                 {std::pair{"above", above}, std::pair{"below", below}}) {
                EXPECT_TRUE(fill_matches_reference(layer, remove))
                    << where << ", " << name << " " << bound;
            }
        }
    });
}

// The pipeline's last step: one list, > large and then < small, done as one fill.
TEST(ContourFill, BothAreaFiltersMatchTheirTwoPasses) {
    for_each_layer([](const cv::Mat& layer, const std::string& where) {
        cv::RNG rng(static_cast<uint64_t>(layer.total()) * 104729 + layer.cols);
        const std::vector<double> bounds = bounds_for(layer, rng);
        for (int i = 0; i < 4; ++i) {
            const double large = bounds[rng.uniform(0, static_cast<int>(bounds.size()))];
            const double small = bounds[rng.uniform(0, static_cast<int>(bounds.size()))];
            cv::Mat fast = layer.clone();
            fill_contours_where(fast, [&](double area) { return area > large || area < small; });
            cv::Mat reference = layer.clone();
            reference_area_filters(reference, large, small);
            EXPECT_TRUE(same_layer(fast, reference))
                << where << ", large " << large << ", small " << small;
        }
    });
}

TEST(ContourFill, EveryContourAndNoContourMatchOneFillPerContour) {
    for_each_layer([](const cv::Mat& layer, const std::string& where) {
        for (const bool all : {true, false}) {
            const AreaTest remove = [all](double) { return all; };
            EXPECT_TRUE(fill_matches_reference(layer, remove))
                << where << (all ? ", all" : ", none");
        }
    });
}

TEST(ContourFill, ScatteredSubsetsMatchOneFillPerContour) {
    for_each_layer([](const cv::Mat& layer, const std::string& where) {
        for (uint64_t salt = 1; salt <= 4; ++salt) {
            const AreaTest remove = hashed_subset(salt * 0x1234'5678'9abcULL + layer.total());
            EXPECT_TRUE(fill_matches_reference(layer, remove)) << where << ", subset " << salt;
        }
    });
}

// The detectors' own layers at a real frame size, with thousands of contours.
TEST(ContourFill, DetectorLayersOfANoisyFrameMatchOneFillPerContour) {
    for (const auto& [name, layer] : test::noisy_frame_layers()) {
        ASSERT_GT(tree_contours(layer).size(), 100u) << name;
        for (const double bound : {30.0, 400.0}) {
            const AreaTest below = [bound](double area) { return area < bound; };
            EXPECT_TRUE(fill_matches_reference(layer, below)) << name << ", below " << bound;
        }
    }
}

// Contours that leave the layer, and runs that are not horizontal, vertical or diagonal, which
// no contour search gives.
TEST(ContourFill, SimpleContourCutToTheLayerAndOtherRunsRefused) {
    const std::vector<std::vector<cv::Point>> outlines = {
        {{-5, -3}, {12, -3}, {12, 8}, {-5, 8}},    // a rectangle over the top-left corner
        {{10, -4}, {24, 10}, {10, 24}, {-4, 10}},  // a diamond cut by every side
        {{3, 3}},                                  // a single pixel
        {{2, 17}, {9, 17}},                        // a horizontal line and back
    };
    for (const auto& outline : outlines) {
        cv::Mat fast(20, 20, CV_8U, cv::Scalar(255));
        fill_simple_contour(fast, outline, 7);
        cv::Mat reference(20, 20, CV_8U, cv::Scalar(255));
        cv::drawContours(reference, Contours{outline}, 0, cv::Scalar(7), cv::FILLED);
        EXPECT_TRUE(same_layer(fast, reference)) << "outline from " << outline.front();
    }
    cv::Mat layer(20, 20, CV_8U, cv::Scalar(255));
    const std::vector<cv::Point> knight{{2, 2}, {4, 3}, {2, 6}};
    EXPECT_THROW(fill_simple_contour(layer, knight), Abandon);
}

// The tree mode reports holes as contours; the simple chain keeps only a square's corners.
TEST(ContourFill, TreeContoursListHolesAndCompressRuns) {
    cv::Mat solid = cv::Mat::zeros(40, 40, CV_8U);
    cv::rectangle(solid, cv::Rect(10, 10, 20, 20), cv::Scalar(255), cv::FILLED);
    const auto solid_contours = find_tree_contours(solid);
    ASSERT_EQ(solid_contours.size(), 1u);
    EXPECT_EQ(solid_contours[0].size(), 4u);
    EXPECT_EQ(cv::contourArea(solid_contours[0]), 19.0 * 19.0);

    cv::Mat ring = solid.clone();
    cv::rectangle(ring, cv::Rect(15, 15, 10, 10), cv::Scalar(0), cv::FILLED);
    EXPECT_EQ(find_tree_contours(ring).size(), 2u);
}

// The generated layers must hold the nesting that makes a naive single draw wrong; otherwise the
// comparisons above would pass for it too and prove nothing. Drawing every contour at once is
// harmless (what the even-odd fill leaves out is background already); drawing a selection at once
// is not, as when a hole and the object inside it are both smaller than the largest contour.
TEST(ContourFill, LayersDefeatOneDrawOfTheSelection) {
    int defeated = 0;
    for_each_layer([&](const cv::Mat& layer, const std::string&) {
        const Contours contours = tree_contours(layer);
        if (contours.empty())
            return;
        const std::vector<double> areas = areas_of(contours);
        const double largest = *std::max_element(areas.begin(), areas.end());
        Contours smaller;
        for (size_t i = 0; i < contours.size(); ++i) {
            if (areas[i] < largest)
                smaller.push_back(contours[i]);
        }
        cv::Mat naive = layer.clone();
        cv::drawContours(naive, smaller, -1, cv::Scalar(0), cv::FILLED);
        cv::Mat reference = layer.clone();
        reference_keep_largest(reference);
        if (cv::countNonZero(naive != reference) > 0)
            ++defeated;
    });
    EXPECT_GT(defeated, 0);
}

}  // namespace
}  // namespace skelvanto
