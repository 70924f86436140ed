#include "tracking/overlays.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "tracking/overlay_font.h"

namespace skelvanto {
namespace {

TEST(OverlayGeometry, ScalesWithTheDiagonal) {
    const struct {
        int width, height;
        OverlayGeometry expected;
    } cases[] = {
        {640, 480, {23, 5, 634, 471, 635, 466}},
        {1920, 1080, {62, 12, 1904, 1055, 1908, 1043}},
        {300, 200, {10, 2, 297, 196, 298, 194}},
        {500, 500, {20, 4, 495, 492, 496, 488}},
    };
    for (const auto& c : cases) {
        const OverlayGeometry g = compute_overlay_geometry(c.width, c.height);
        EXPECT_EQ(g.font_size, c.expected.font_size) << c.width << "x" << c.height;
        EXPECT_EQ(g.scalebar_line_width, c.expected.scalebar_line_width);
        EXPECT_EQ(g.scalebar_line_x, c.expected.scalebar_line_x);
        EXPECT_EQ(g.scalebar_line_y, c.expected.scalebar_line_y);
        EXPECT_EQ(g.scalebar_text_x, c.expected.scalebar_text_x);
        EXPECT_EQ(g.scalebar_text_y, c.expected.scalebar_text_y);
    }
}

TEST(OverlayFont, ResolvesATrueTypeFileForArial) {
    const std::string file = overlay_font_file();
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(file.ends_with(".ttf")) << file;
    EXPECT_EQ(load_overlay_font(23).pixelSize(), 23);
}

class ScaleBar : public ::testing::Test {
  protected:
    // The black pixels of a white frame after drawing, as a mask.
    static cv::Mat black_pixels(const cv::Mat& frame) {
        cv::Mat mask;
        cv::inRange(frame, cv::Scalar(0, 0, 0), cv::Scalar(100, 100, 100), mask);
        return mask;
    }
    static cv::Rect box_of(const cv::Mat& mask) { return cv::boundingRect(mask); }
};

// The bar runs 10 / 0.48 = 20.8 px left of its end: from round(634 - 20.83) = 613 to 634.
TEST_F(ScaleBar, BarAndLabelOnA640x480Frame) {
    const OverlayGeometry g = compute_overlay_geometry(640, 480);
    const QFont font = load_overlay_font(g.font_size);
    EXPECT_EQ(scale_bar_start_x(g.scalebar_line_x, 10, 0.48), 613);

    cv::Mat bar_only(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
    // An empty label isolates the bar: a whole-number text is needed, so draw "10" and mask the
    // label's rows out.
    draw_scale_bar(bar_only, g.scalebar_text_x, g, font, "10", 10, 0.48);
    const cv::Mat black = black_pixels(bar_only);
    const cv::Rect bar = box_of(black.rowRange(g.scalebar_text_y + 1, 480));
    EXPECT_EQ(bar.x, 613);
    EXPECT_EQ(bar.x + bar.width - 1, 634);
    EXPECT_EQ(bar.height, 5);
    EXPECT_LE(bar.y + g.scalebar_text_y + 1, 471);
    EXPECT_GE(bar.y + g.scalebar_text_y + 1 + bar.height - 1, 471);

    // The label "10 μm" ends at x 635 and its glyphs stay above the descender line at y 466.
    const cv::Rect label = box_of(black.rowRange(0, g.scalebar_text_y + 1));
    ASSERT_GT(label.area(), 0);
    EXPECT_LE(label.x + label.width, 636);
    EXPECT_GE(label.x + label.width, 630);
    EXPECT_LE(label.y + label.height - 1, 466);
    EXPECT_GT(label.height, 10);  // the text of a 23-pixel font
}

TEST_F(ScaleBar, LabelMovesBetweenProcessedAndUnscheduledFrames) {
    const OverlayGeometry g = compute_overlay_geometry(1920, 1080);
    OverlaySettings s{g, load_overlay_font(g.font_size), true, 10, "10", 0.48, RunMode::Tracking};
    cv::Mat processed(1080, 1920, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::Mat unscheduled = processed.clone();
    draw_overlays(processed, FrameKind::Processed, {}, s);
    draw_overlays(unscheduled, FrameKind::Unscheduled, {}, s);
    const cv::Rect a = box_of(black_pixels(processed).rowRange(0, 1044));
    const cv::Rect b = box_of(black_pixels(unscheduled).rowRange(0, 1044));
    // 1908 on processed frames, 1916 (width - 4) on unscheduled ones; the bar stays put.
    EXPECT_EQ((b.x + b.width) - (a.x + a.width), 8);
    EXPECT_LE(a.x + a.width, 1909);
    const cv::Rect bar_a = box_of(black_pixels(processed).rowRange(1044, 1080));
    const cv::Rect bar_b = box_of(black_pixels(unscheduled).rowRange(1044, 1080));
    EXPECT_EQ(bar_a, bar_b);
    EXPECT_EQ(bar_a.x, 1883);
    EXPECT_EQ(bar_a.x + bar_a.width - 1, 1904);
    EXPECT_EQ(bar_a.height, 12);
}

// A pixel size of 0 stops the run before anything is drawn.
TEST_F(ScaleBar, RefusesZeroPixelSize) {
    const OverlayGeometry g = compute_overlay_geometry(640, 480);
    const QFont font = load_overlay_font(g.font_size);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
    EXPECT_THROW(draw_scale_bar(frame, 635, g, font, "10", 10, 0.0), Abandon);
    EXPECT_EQ(cv::countNonZero(black_pixels(frame)), 0);
}

TEST_F(ScaleBar, LongAndNegativeBarsAreCutAtTheEdges) {
    const OverlayGeometry g = compute_overlay_geometry(640, 480);
    const QFont font = load_overlay_font(g.font_size);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
    draw_scale_bar(frame, 635, g, font, "100000", 100000, 0.48);
    cv::Rect bar = box_of(black_pixels(frame).rowRange(467, 480));
    EXPECT_EQ(bar.x, 0);
    EXPECT_EQ(bar.x + bar.width - 1, 634);

    frame.setTo(cv::Scalar(255, 255, 255));
    draw_scale_bar(frame, 635, g, font, "-100", -100, 0.48);
    bar = box_of(black_pixels(frame).rowRange(467, 480));
    EXPECT_EQ(bar.x, 634);
    EXPECT_EQ(bar.x + bar.width, 640);
}

TEST(DrawOverlays, DotAndPathInRedOnlyWhereTheyBelong) {
    const OverlayGeometry g = compute_overlay_geometry(200, 100);
    OverlaySettings s{g, load_overlay_font(g.font_size), false, 10, "10", 0.48, RunMode::Preview};
    const cv::Vec3b grey(90, 120, 150);
    cv::Mat frame(100, 200, CV_8UC3, cv::Scalar(grey));
    draw_overlays(frame, FrameKind::Processed, {{50, 40}}, s);
    const cv::Vec3b red(0, 0, 255);
    EXPECT_EQ(frame.at<cv::Vec3b>(40, 50), red);
    EXPECT_EQ(frame.at<cv::Vec3b>(40, 52), red);  // radius 2
    EXPECT_EQ(frame.at<cv::Vec3b>(40, 54), grey);
    EXPECT_EQ(frame.at<cv::Vec3b>(10, 10), grey);

    // Tracking: no dot, a 1-pixel path between consecutive points.
    s.mode = RunMode::Tracking;
    frame.setTo(cv::Scalar(grey));
    draw_overlays(frame, FrameKind::Processed, {{10, 10}, {30, 10}, {30, 30}}, s);
    EXPECT_EQ(frame.at<cv::Vec3b>(10, 20), red);
    EXPECT_EQ(frame.at<cv::Vec3b>(20, 30), red);
    EXPECT_EQ(frame.at<cv::Vec3b>(11, 20), grey);
    EXPECT_EQ(frame.at<cv::Vec3b>(31, 31), grey);
    cv::Mat changed;
    cv::inRange(frame, cv::Scalar(grey), cv::Scalar(grey), changed);
    EXPECT_EQ(frame.total() - cv::countNonZero(changed), 41u);  // 21 + 21 pixels, one shared
}

// The kept path paints exactly the pixels of drawing every segment anew, frame after frame:
// growing paths, repeated points, points off the frame, and earlier points rewritten by the
// back-fill.
TEST(PathTrace, PaintsWhatDrawingEverySegmentPaints) {
    cv::RNG rng(20261215);
    for (int run = 0; run < 40; ++run) {
        const cv::Size size(rng.uniform(5, 90), rng.uniform(5, 70));
        PathTrace trace;
        std::vector<cv::Point> pts;
        for (int frame = 0; frame < 60; ++frame) {
            const int action = rng.uniform(0, 10);
            if (action == 0 && !pts.empty()) {
                // Back-fill: every earlier point becomes the newest one.
                const cv::Point centre(rng.uniform(-5, size.width + 5),
                                       rng.uniform(-5, size.height + 5));
                pts.push_back(centre);
                for (size_t i = 0; i + 1 < pts.size(); ++i)
                    pts[i] = centre;
            } else if (action == 1 && !pts.empty()) {
                pts.push_back(pts.back());  // an object lost: the centre is held
            } else if (action == 2) {
                // An unscheduled frame: the path as it stands
            } else {
                const cv::Point last =
                    pts.empty() ? cv::Point(size.width / 2, size.height / 2) : pts.back();
                pts.push_back(last + cv::Point(rng.uniform(-12, 13), rng.uniform(-9, 10)));
            }
            cv::Mat plain(size, CV_8UC3);
            cv::randu(plain, cv::Scalar::all(0), cv::Scalar::all(256));
            cv::Mat kept = plain.clone();
            for (size_t i = 1; i < pts.size(); ++i)
                cv::line(plain, pts[i - 1], pts[i], cv::Scalar(0, 0, 255), 1);
            trace.draw(kept, pts, cv::Scalar(0, 0, 255));
            ASSERT_EQ(cv::norm(kept, plain, cv::NORM_INF), 0)
                << "run " << run << ", frame " << frame << ", " << pts.size() << " points";
        }
    }
}

// A stamp lays down what draw_text paints, to within the rounding of the blend: on busy
// backgrounds, in both anchors, with several lines, and cut off at the picture's edges.
TEST(TextStamp, LaysDownWhatDrawTextPaints) {
    const struct {
        const char* text;
        double x, y;
        TextAnchor anchor;
        int pixel_size;
        cv::Scalar colour;
    } cases[] = {
        {"Adaptive Gaussian Threshold", 12.4, 3.6, TextAnchor::LeftAscender, 15, {255, 255, 255}},
        {"Tracking Result\nFrame: 5/300\n0.17 s",
         3.2,
         2.8,
         TextAnchor::LeftAscender,
         23,
         {0, 0, 0}},
        {"10 \u03bcm", 300.5, 230.0, TextAnchor::RightDescender, 23, {0, 0, 0}},
        {"Remove Large and Small", 250.7, 225.0, TextAnchor::LeftAscender, 40, {30, 200, 90}},
        {"Edge Detection", -20.3, -8.0, TextAnchor::LeftAscender, 31, {255, 255, 255}},
    };
    cv::Mat background(240, 320, CV_8UC3);
    cv::randu(background, cv::Scalar::all(0), cv::Scalar::all(256));
    for (const auto& c : cases) {
        const QFont font = load_overlay_font(c.pixel_size);
        const QString text = QString::fromUtf8(c.text);
        cv::Mat painted = background.clone();
        draw_text(painted, text, c.x, c.y, c.anchor, font, c.colour);
        cv::Mat stamped = background.clone();
        TextStamp(text, c.x, c.y, c.anchor, font).draw(stamped, c.colour);
        EXPECT_GT(cv::norm(painted, background, cv::NORM_INF), 100) << c.text;
        EXPECT_LE(cv::norm(stamped, painted, cv::NORM_INF), 2) << c.text;
    }
}

}  // namespace
}  // namespace skelvanto
