// The objects of a final layer: each region's pixel moments, the order by size, the limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "tracking/body_axis.h"
#include "tracking/object_detection.h"

namespace skelvanto {
namespace {

// A layer whose width is not a multiple of 8, with regions of every kind: round, elongated and
// turned, concave, two squares joined only at a corner (one region with 8-neighbours), regions
// on the right and bottom edges, two of equal size, a single pixel, and non-zero values other
// than 255.
cv::Mat layer_of_regions() {
    cv::Mat layer = cv::Mat::zeros(97, 203, CV_8UC1);
    cv::circle(layer, {30, 30}, 9, cv::Scalar(255), cv::FILLED);
    cv::ellipse(layer, {100, 40}, {20, 6}, 30, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::rectangle(layer, cv::Rect(150, 10, 6, 30), cv::Scalar(7), cv::FILLED);  // an L
    cv::rectangle(layer, cv::Rect(150, 34, 25, 6), cv::Scalar(7), cv::FILLED);
    cv::rectangle(layer, cv::Rect(20, 60, 8, 8), cv::Scalar(255), cv::FILLED);    // corner to
    cv::rectangle(layer, cv::Rect(28, 68, 8, 8), cv::Scalar(255), cv::FILLED);    // corner
    cv::rectangle(layer, cv::Rect(190, 50, 13, 20), cv::Scalar(1), cv::FILLED);   // right edge
    cv::rectangle(layer, cv::Rect(60, 85, 30, 12), cv::Scalar(255), cv::FILLED);  // bottom edge
    cv::rectangle(layer, cv::Rect(120, 70, 5, 5), cv::Scalar(255), cv::FILLED);   // equal
    cv::rectangle(layer, cv::Rect(110, 80, 5, 5), cv::Scalar(255), cv::FILLED);   // squares
    layer.at<uchar>(5, 5) = 255;
    return layer;
}

// The same objects found the slow way: each region as a mask of its own through cv::moments,
// the largest first, equal sizes in raster order of their first pixel.
std::vector<FoundObject> reference_objects(const cv::Mat& layer) {
    cv::Mat labels;
    const int count = cv::connectedComponents(layer, labels, 8, CV_32S);
    std::vector<FoundObject> objects;
    for (int label = 1; label < count; ++label) {
        const cv::Moments m = cv::moments(labels == label, true);
        const BodyAxis axis = body_axis(m);
        FoundObject o;
        o.detection = {m.m10 / m.m00, m.m01 / m.m00, m.m00, axis.orientation_deg, axis.elongation};
        o.axis_meaningful = axis.orientation_meaningful;
        objects.push_back(o);
    }
    std::stable_sort(objects.begin(), objects.end(),
                     [](const FoundObject& a, const FoundObject& b) {
                         return a.detection.area > b.detection.area;
                     });
    return objects;
}

void expect_same(const std::vector<FoundObject>& found, const std::vector<FoundObject>& expected) {
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        const Detection& f = found[i].detection;
        const Detection& e = expected[i].detection;
        EXPECT_EQ(f.area, e.area);
        EXPECT_DOUBLE_EQ(f.x, e.x);
        EXPECT_DOUBLE_EQ(f.y, e.y);
        EXPECT_NEAR(f.orientation_deg, e.orientation_deg, 1e-9);
        if (std::isinf(e.elongation))  // a single pixel
            EXPECT_EQ(f.elongation, e.elongation);
        else
            EXPECT_NEAR(f.elongation, e.elongation, 1e-12);
        EXPECT_EQ(found[i].axis_meaningful, expected[i].axis_meaningful);
    }
}

TEST(FindObjects, EachRegionsPixelMomentsLargestFirst) {
    const cv::Mat layer = layer_of_regions();
    const std::vector<FoundObject> expected = reference_objects(layer);
    ASSERT_EQ(expected.size(), 9u) << "the corner-joined squares are one region";
    const std::vector<FoundObject> found = find_objects(layer, 0);
    expect_same(found, expected);

    // The two 5 x 5 squares: the one whose first pixel comes first in raster order leads.
    const auto square = std::find_if(found.begin(), found.end(),
                                     [](const FoundObject& o) { return o.detection.area == 25; });
    ASSERT_NE(square, found.end());
    EXPECT_DOUBLE_EQ(square->detection.x, 122);
    EXPECT_DOUBLE_EQ((square + 1)->detection.x, 112);

    // A layer that is a view into a larger picture, whose rows are not contiguous.
    cv::Mat picture = cv::Mat::zeros(120, 260, CV_8UC1);
    picture.setTo(cv::Scalar(255));
    const cv::Mat view = picture(cv::Rect(31, 11, layer.cols, layer.rows));
    layer.copyTo(view);
    ASSERT_FALSE(view.isContinuous());
    expect_same(find_objects(view, 0), expected);
}

TEST(FindObjects, KeepsTheLargestUpToTheLimit) {
    const cv::Mat layer = layer_of_regions();
    const std::vector<FoundObject> all = reference_objects(layer);
    struct Case {
        long long max_objects;
        std::size_t kept;
    };
    for (const Case c : {Case{0, all.size()}, Case{1, 1}, Case{8, 8}, Case{9, 9}, Case{50, 9}}) {
        SCOPED_TRACE(c.max_objects);
        const std::vector<FoundObject> expected(all.begin(), all.begin() + c.kept);
        expect_same(find_objects(layer, c.max_objects), expected);
    }
}

TEST(FindObjects, NothingToFindAndLayersOfTheWrongKind) {
    EXPECT_TRUE(find_objects(cv::Mat(), 0).empty());
    EXPECT_TRUE(find_objects(cv::Mat::zeros(50, 61, CV_8UC1), 0).empty());
    EXPECT_THROW(find_objects(cv::Mat::zeros(50, 61, CV_8UC3), 0), Abandon);
    EXPECT_THROW(find_objects(cv::Mat::zeros(50, 61, CV_16UC1), 0), Abandon);
}

}  // namespace
}  // namespace skelvanto
