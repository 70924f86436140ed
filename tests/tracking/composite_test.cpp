#include "tracking/composite.h"

#include <string>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "segmentation/contour_fill.h"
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

// ---------------------------------------------------------------------------------------------
// The shown composite is built at its shown size. It must look like the full composite resized:
// compared channel by channel over realistic layers (a noisy frame through the real pipeline).

cv::Mat noisy_frame(int width, int height) {
    cv::Mat frame(height, width, CV_8UC3);
    cv::RNG rng(width * 7 + height);
    cv::randn(frame, cv::Scalar(170, 170, 170), cv::Scalar(18, 18, 18));
    cv::ellipse(frame, cv::Point(width / 3, height / 2), cv::Size(width / 12, height / 10), 30, 0,
                360, cv::Scalar(40, 45, 50), cv::FILLED);
    cv::circle(frame, cv::Point(2 * width / 3, height / 3), height / 20, cv::Scalar(90, 90, 90),
               cv::FILLED);
    return frame;
}

struct PictureDifference {
    double mean = 0;       // mean absolute difference over every channel value
    double far_share = 0;  // share of channel values that differ by more than 64
};

PictureDifference difference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& ignore) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    if (!ignore.empty())
        diff.setTo(cv::Scalar::all(0), ignore);
    const double values = static_cast<double>(diff.total() * diff.channels());
    PictureDifference d;
    d.mean = cv::sum(diff)[0] / values + cv::sum(diff)[1] / values + cv::sum(diff)[2] / values;
    cv::Mat far = diff.reshape(1) > 64;
    d.far_share = cv::countNonZero(far) / values;
    return d;
}

TEST(ShownComposite, LooksLikeTheResizedFullComposite) {
    const struct {
        int width, height;
        cv::Size shown;
    } cases[] = {
        {1920, 1080, {1920, 540}},  // live and preview picture of a full-HD video
        {640, 480, {1920, 720}},    // live picture, scaled down
        {640, 480, {1573, 590}},    // preview picture, sizes that do not divide evenly
        {300, 200, {1920, 640}},    // a crop, scaled up
    };
    for (const auto& c : cases) {
        const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  " shown at " + std::to_string(c.shown.width) + "x" +
                                  std::to_string(c.shown.height);
        const QFont font = load_overlay_font(compute_overlay_geometry(c.width, c.height).font_size);
        const cv::Mat frame = noisy_frame(c.width, c.height);
        SegmentationParameters params;
        params.use_adaptive_mean = true;
        params.filter_large = 1e7;
        const SegmentationLayers layers = ImageProcessing(frame, 3, params, {}, false, {});
        const auto contours = find_tree_contours(layers.thresh_small);
        ASSERT_FALSE(contours.empty()) << where;

        const cv::Mat expected = scale_picture(
            build_composite(frame, contours, layers, 3, 90, 30, c.width, c.height, font), c.shown);
        CompositeScratch scratch;
        cv::Mat shown;
        build_shown_composite(frame, contours, layers, 3, 90, 30, c.width, c.height, font, c.shown,
                              scratch, shown);
        ASSERT_EQ(shown.size(), c.shown) << where;
        ASSERT_EQ(shown.type(), CV_8UC3) << where;

        // The captions are rasterised at another size; leave out their corner of each tile.
        cv::Mat captions = cv::Mat::zeros(c.shown, CV_8U);
        for (int col = 0; col < 4; ++col) {
            for (int row = 0; row < 2; ++row) {
                const cv::Point corner(col * c.shown.width / 4, row * c.shown.height / 2);
                captions(cv::Rect(corner, cv::Size(c.shown.width / 4, c.shown.height / 6)) &
                         cv::Rect(cv::Point(0, 0), c.shown))
                    .setTo(255);
            }
        }
        const PictureDifference outside = difference(shown, expected, captions);
        const PictureDifference whole = difference(shown, expected, cv::Mat());
        // Outside the captions the pixels are within a few levels of the resized full composite
        // (linear against cubic interpolation, and the seams between tiles; measured: at most 0.5
        // in mean, 0.04 % far off).
        EXPECT_LT(outside.mean, 1.0) << where;
        EXPECT_LT(outside.far_share, 0.001) << where;
        // Measured with the captions: at most 0.8 in mean, 0.16 % far off.
        EXPECT_LT(whole.mean, 1.5) << where;
        EXPECT_LT(whole.far_share, 0.005) << where;
        // Every caption is there, about as large as in the resized full composite. Scaled up, the
        // captions drawn at the shown size are sharper than resized ones, so more of their pixels
        // are near the ink's colour.
        for (int col = 0; col < 4; ++col) {
            for (int row = 0; row < 2; ++row) {
                const cv::Rect box = cv::Rect(col * c.shown.width / 4, row * c.shown.height / 2,
                                              c.shown.width / 4, c.shown.height / 6);
                const cv::Scalar ink =
                    col == 0 && row == 0 ? cv::Scalar(0, 0, 0) : cv::Scalar(255, 255, 255);
                const auto inked = [&](const cv::Mat& picture) {
                    cv::Mat near_ink;
                    cv::inRange(picture(box), ink - cv::Scalar::all(60), ink + cv::Scalar::all(60),
                                near_ink);
                    return cv::countNonZero(near_ink);
                };
                const int want = inked(expected);
                EXPECT_GT(want, 0) << where << ", tile " << col << "," << row;
                const int got = inked(shown);
                EXPECT_GE(got, 0.6 * want) << where << ", tile " << col << "," << row;
                EXPECT_LE(got, (c.shown.height > 2 * c.height ? 4.0 : 1.4) * want)
                    << where << ", tile " << col << "," << row;
            }
        }
    }
}
}  // namespace
// Below its caption band each layer tile is the layer itself resized linearly, whether the layer
// equals an earlier one (the combination with one detector, the area filters removing nothing)
// and its tile is taken from there, or not.
TEST(ShownComposite, EachLayerTileIsItsLayerResized) {
    const int width = 640, height = 480;
    const cv::Size shown(1920, 720);
    const QFont font = load_overlay_font(compute_overlay_geometry(width, height).font_size);
    const cv::Mat frame = noisy_frame(width, height);
    SegmentationParameters two_detectors;
    two_detectors.use_adaptive_mean = true;
    for (const SegmentationParameters& params : {SegmentationParameters{}, two_detectors}) {
        const SegmentationLayers layers = ImageProcessing(frame, 3, params, {}, false, {});
        const bool one_detector = !params.use_adaptive_mean;
        ASSERT_EQ(cv::countNonZero(layers.thresh_combine != layers.thresh1) == 0, one_detector);
        CompositeScratch scratch;
        cv::Mat picture;
        build_shown_composite(frame, layers.contours, layers, 3, 90, 30, width, height, font, shown,
                              scratch, picture);
        const struct {
            const cv::Mat& layer;
            int column, row;
        } tiles[] = {{layers.thresh1, 1, 0},        {layers.thresh2, 2, 0},
                     {layers.thresh3, 3, 0},        {layers.edges, 0, 1},
                     {layers.thresh_combine, 1, 1}, {layers.thresh_fill, 2, 1},
                     {layers.thresh_small, 3, 1}};
        const cv::Size tile(shown.width / 4, shown.height / 2);
        for (const auto& t : tiles) {
            cv::Mat grey, expected;
            cv::resize(t.layer, grey, tile, 0, 0, cv::INTER_LINEAR);
            cv::cvtColor(grey, expected, cv::COLOR_GRAY2BGR);
            const cv::Rect below_caption(0, tile.height / 3, tile.width,
                                         tile.height - tile.height / 3);
            const cv::Mat got =
                picture(cv::Rect(cv::Point(t.column * tile.width, t.row * tile.height), tile));
            EXPECT_EQ(cv::norm(got(below_caption), expected(below_caption), cv::NORM_INF), 0)
                << "tile " << t.column << "," << t.row << (one_detector ? ", one detector" : "");
        }
    }
}

}  // namespace skelvanto
