#include "tracking/composite.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "tracking/overlay_font.h"
#include "tracking/run_types.h"

namespace skelvanto {
namespace {

TEST(CompositeSizes, FitTheirPlaces) {
    const struct {
        int width, height;
        cv::Size preview, live, end;
    } cases[] = {
        {1920, 1080, {1920, 540}, {1920, 540}, {960, 540}},
        {640, 480, {1573, 590}, {1920, 720}, {787, 590}},
        {500, 500, {1180, 590}, {1920, 960}, {590, 590}},
        {300, 600, {590, 590}, {1000, 1000}, {295, 590}},
        {1000, 300, {1920, 288}, {1920, 288}, {960, 288}},
    };
    for (const auto& c : cases) {
        const int height_resize =
            static_cast<int>(std::nearbyint(480 / (double(c.width) / c.height)));
        EXPECT_EQ(preview_picture_size(c.width, c.height), c.preview) << c.width << "x" << c.height;
        EXPECT_EQ(live_picture_size(c.width, c.height, height_resize), c.live)
            << c.width << "x" << c.height;
        EXPECT_EQ(end_picture_size(c.width, c.height), c.end) << c.width << "x" << c.height;
    }
}

TEST(FrameCaption, TimeIsFrameOverFpsWithTwoDecimalsTiesToEven) {
    EXPECT_EQ(frame_caption(5, 300, 30), "Tracking Result\nFrame: 5/300\n0.17 s");
    EXPECT_EQ(frame_caption(1, 40, 8), "Tracking Result\nFrame: 1/40\n0.12 s");
    EXPECT_EQ(frame_caption(3, 40, 8), "Tracking Result\nFrame: 3/40\n0.38 s");
    EXPECT_EQ(frame_caption(30, 30, 30), "Tracking Result\nFrame: 30/30\n1.00 s");
    EXPECT_THROW(frame_caption(1, 2, 0), Abandon);
}

SegmentationLayers layers_of(int width, int height) {
    SegmentationLayers l;
    const int values[] = {180, 255, 255, 255, 180, 255, 255};
    cv::Mat* targets[] = {&l.thresh1,        &l.thresh2,     &l.thresh3,     &l.edges,
                          &l.thresh_combine, &l.thresh_fill, &l.thresh_small};
    for (int i = 0; i < 7; ++i) {
        *targets[i] = cv::Mat::zeros(height, width, CV_8UC1);
        // Tile i gets a square at a place of its own so that the order can be checked.
        cv::rectangle(*targets[i], cv::Rect(10 + 5 * i, 60, 8, 8), values[i], cv::FILLED);
    }
    return l;
}

TEST(BuildComposite, TilesInOrderWithTrueColoursAndContours) {
    const int w = 200, h = 160;
    const QFont font = load_overlay_font(compute_overlay_geometry(w, h).font_size);
    cv::Mat frame(h, w, CV_8UC3, cv::Scalar(200, 150, 100));
    cv::rectangle(frame, cv::Rect(120, 100, 20, 20), cv::Scalar(255, 0, 0), cv::FILLED);
    const cv::Mat before = frame.clone();
    const SegmentationLayers layers = layers_of(w, h);
    std::vector<std::vector<cv::Point>> contours = {{{40, 90}, {60, 90}, {60, 110}, {40, 110}}};

    const cv::Mat c = build_composite(frame, contours, layers, 5, 300, 30, w, h, font);
    ASSERT_EQ(c.size(), cv::Size(4 * w, 2 * h));
    ASSERT_EQ(c.type(), CV_8UC3);
    // The frame itself gets no contours.
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0);
    // First tile: true colours, and the contour in green.
    EXPECT_EQ(c.at<cv::Vec3b>(110, 130), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(c.at<cv::Vec3b>(150, 190), cv::Vec3b(200, 150, 100));
    EXPECT_EQ(c.at<cv::Vec3b>(100, 40), cv::Vec3b(0, 255, 0));
    // Layer tiles as grey in the table's order: top row thresh1..3, bottom row edges..small.
    const cv::Point tile_origin[] = {{w, 0}, {2 * w, 0}, {3 * w, 0}, {0, h},
                                     {w, h}, {2 * w, h}, {3 * w, h}};
    const int grey[] = {180, 255, 255, 255, 180, 255, 255};
    for (int i = 0; i < 7; ++i) {
        const cv::Point p = tile_origin[i] + cv::Point(12 + 5 * i, 62);
        EXPECT_EQ(c.at<cv::Vec3b>(p), cv::Vec3b(grey[i], grey[i], grey[i])) << "tile " << i;
        EXPECT_EQ(c.at<cv::Vec3b>(p + cv::Point(0, 40)), cv::Vec3b(0, 0, 0)) << "tile " << i;
    }
}

// Captions start at their points: black over the frame's first tile, white on the layers,
// and the bottom row's captions stand on the top edge of the bottom row.
TEST(BuildComposite, CaptionsAtTheirPoints) {
    const int w = 400, h = 300;
    const QFont font = load_overlay_font(compute_overlay_geometry(w, h).font_size);
    const cv::Mat frame(h, w, CV_8UC3, cv::Scalar(255, 255, 255));
    SegmentationLayers blank;
    for (cv::Mat* m : {&blank.thresh1, &blank.thresh2, &blank.thresh3, &blank.edges,
                       &blank.thresh_combine, &blank.thresh_fill, &blank.thresh_small}) {
        *m = cv::Mat::zeros(h, w, CV_8UC1);
    }
    const cv::Mat c = build_composite(frame, {}, blank, 1, 10, 10, w, h, font);

    cv::Mat dark_in_first;
    cv::inRange(c(cv::Rect(0, 0, w, h)), cv::Scalar(0, 0, 0), cv::Scalar(128, 128, 128),
                dark_in_first);
    const cv::Rect caption = cv::boundingRect(dark_in_first);
    EXPECT_GE(caption.x, 4);  // 0.01 * 400
    EXPECT_LE(caption.x, 8);
    EXPECT_GE(caption.y, 3);            // 0.01 * 300
    EXPECT_GT(caption.height, 3 * 10);  // three lines of text

    for (const cv::Rect tile :
         {cv::Rect(w, 0, w, h), cv::Rect(0, h, w, h), cv::Rect(3 * w, h, w, h)}) {
        cv::Mat light;
        cv::inRange(c(tile), cv::Scalar(128, 128, 128), cv::Scalar(255, 255, 255), light);
        const cv::Rect text = cv::boundingRect(light);
        ASSERT_GT(text.area(), 0);
        EXPECT_LE(text.x, 10);
        EXPECT_LE(text.y, tile.y == 0 ? 12 : 8);
        EXPECT_LT(text.y + text.height, 40);
    }
}

}  // namespace
}  // namespace skelvanto
