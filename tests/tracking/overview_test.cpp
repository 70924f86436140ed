#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/track_palette.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/test_video.h"
#include "tracking/overview.h"
#include "tracking/run_driver.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

// Where each object of a test video has its centre in frame `n` (from 1), in the video's pixels.
using Centres = std::function<std::vector<cv::Point>(int n)>;

// One black 21 x 21 square moving 6 px right per frame, as in the result files' tests.
std::vector<cv::Point> one_square(int n) {
    return {{30 + 6 * (n - 1), 50}};
}

// Two squares: one moving right along the top, one moving left along the bottom.
std::vector<cv::Point> two_squares(int n) {
    return {{30 + 6 * (n - 1), 30}, {200 - 6 * (n - 1), 90}};
}

cv::Vec3b palette_bgr(int number) {
    const auto c = track_colour(number).bgr();
    return {c[0], c[1], c[2]};
}

const cv::Vec3b kRed(0, 0, 255);
const cv::Vec3b kGreen(0, 255, 0);

// Pixels of `picture` inside `area` that have exactly `colour`.
int pixels_of(const cv::Mat& picture, const cv::Rect& area, const cv::Vec3b& colour) {
    int n = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            n += picture.at<cv::Vec3b>(y, x) == colour;
    return n;
}

bool dark(const cv::Vec3b& p) {
    return p[0] < 60 && p[1] < 60 && p[2] < 60;
}

// The picture's background colour and anything else: the pixels drawn in `area`.
int ink_in(const cv::Mat& picture, const cv::Rect& area) {
    const cv::Vec3b background = picture.at<cv::Vec3b>(0, 0);
    return area.area() - pixels_of(picture, area, background);
}

class OverviewTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    RunInput state;
    test::RecordingHost host;

    void open_video(int frames, int fps, const Centres& centres, cv::Size size = {240, 120}) {
        const auto path =
            test::write_test_video(dir / "clip.avi",
                                   {.width = size.width,
                                    .height = size.height,
                                    .frames = frames,
                                    .fps = double(fps),
                                    .fourcc = "FFV1"},
                                   [&centres](cv::Mat& f, int i) {
                                       for (const cv::Point& c : centres(i + 1))
                                           cv::rectangle(f, cv::Rect(c.x - 10, c.y - 10, 21, 21),
                                                         cv::Scalar(0, 0, 0), cv::FILLED);
                                   });
        state.video.path = path.string();
        state.save_folder = (dir / "Results").string();
        state.video.frames = frames;
        state.video.fps = fps;
        state.video.width = size.width;
        state.video.height = size.height;
        state.video.height_resize = std::lround(480.0 / (double(size.width) / size.height));
        state.mode = RunMode::Tracking;
    }
    void schedule(const char* start, const char* skip, const char* end) {
        host.texts[Param::StartFrame] = start;
        host.texts[Param::SkipFrame] = skip;
        host.texts[Param::EndFrame] = end;
    }
    // The run's overview, read back from its file, and where things are on it.
    struct Read {
        cv::Mat picture;
        OverviewLayout layout;
    };
    Read read_overview(const RunRecord& r, const RunResults& results, cv::Size frame) {
        EXPECT_EQ(results.overview_path,
                  (dir / "Results" / ("Overview_" + r.time_RunVideo + ".png")).string());
        Read out;
        out.picture = cv::imread(results.overview_path, cv::IMREAD_UNCHANGED);
        const auto lines = overview_caption(state.video.path, r, results);
        out.layout = overview_layout(frame, static_cast<int>(lines.size()));
        EXPECT_EQ(out.picture.type(), CV_8UC3);
        EXPECT_EQ(out.picture.size(), out.layout.size);
        return out;
    }
};

// A frame point on the picture's reference area.
cv::Point on_reference(const OverviewLayout& l, cv::Size frame, cv::Point p) {
    const cv::Point2d s = scaled_point(p.x, p.y, frame, l.reference.size());
    return l.reference.tl() + cv::Point(int(std::lround(s.x)), int(std::lround(s.y)));
}

// The start mark is an open circle: its ring has the path's colour, its inside (off the path)
// does not. The end mark is a filled square of it.
void expect_marks(const cv::Mat& picture, cv::Point start, cv::Point end, const cv::Vec3b& colour) {
    for (const cv::Point ring : {cv::Point(0, -6), cv::Point(0, 6), cv::Point(-6, 0)})
        EXPECT_EQ(picture.at<cv::Vec3b>(start + ring), colour) << start + ring;
    for (const cv::Point inside : {cv::Point(0, -3), cv::Point(0, 3), cv::Point(-3, 0)})
        EXPECT_NE(picture.at<cv::Vec3b>(start + inside), colour) << start + inside;
    EXPECT_EQ(pixels_of(picture, cv::Rect(end - cv::Point(3, 3), cv::Size(7, 7)), colour), 49)
        << end;
}

// Start 5, End 20, Skip 5: the first frame with the path from frame 5's centre to frame 20's and
// the scale bar; the strip of frames 5, 10 (the schedule's middle) and 20, each with its outline
// and label; the caption with the run's numbers.
TEST_F(OverviewTest, RunDrawsItsPathStripAndCaption) {
    open_video(25, 10, one_square);
    schedule("5", "5", "20");
    RunResults results;
    const RunRecord r = test::run_video(state, host, &results);
    const cv::Size frame(240, 120);
    const auto [picture, layout] = read_overview(r, results, frame);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(layout.reference.size(), frame);

    const cv::Point start = on_reference(layout, frame, one_square(5)[0]);
    const cv::Point end = on_reference(layout, frame, one_square(20)[0]);
    expect_marks(picture, start, end, kRed);
    // The reference is the first frame: the square stands at the start, under the ring.
    EXPECT_TRUE(dark(picture.at<cv::Vec3b>(start + cv::Point(0, 3))));
    EXPECT_FALSE(dark(picture.at<cv::Vec3b>(end + cv::Point(0, 8))));
    // The path runs between them.
    const cv::Vec3b middle = picture.at<cv::Vec3b>((start + end) / 2);
    EXPECT_TRUE(middle[2] > 200 && middle[1] < 80 && middle[0] < 80) << middle;

    // The scale bar where the tracked video has it: 10 µm at 0.48 µm per pixel.
    const OverlayGeometry g = compute_overlay_geometry(frame.width, frame.height);
    const int bar_left = scale_bar_start_x(g.scalebar_line_x, 10, 0.48);
    const cv::Point bar((bar_left + g.scalebar_line_x) / 2, g.scalebar_line_y);
    EXPECT_EQ(picture.at<cv::Vec3b>(layout.reference.tl() + bar), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(picture.at<cv::Vec3b>(layout.reference.tl() + bar + cv::Point(0, 2)),
              cv::Vec3b(255, 255, 255));

    // Each frame of the strip shows the square where that frame has it, outlined, and nowhere
    // else the others have it; a label stands under each.
    const int strip_frames[] = {5, 10, 20};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const cv::Rect place = layout.strip[i];
        EXPECT_EQ(place.width, 232);
        for (int j = 0; j < 3; ++j) {
            const cv::Point c = one_square(strip_frames[j])[0];
            const cv::Point2d s = scaled_point(c.x, c.y, frame, place.size());
            const cv::Point at =
                place.tl() + cv::Point(int(std::lround(s.x)), int(std::lround(s.y)));
            EXPECT_EQ(dark(picture.at<cv::Vec3b>(at)), i == j) << strip_frames[j];
            if (i == j) {
                // The outline hugs the square, and only there.
                const cv::Rect around(at - cv::Point(14, 14), cv::Size(29, 29));
                EXPECT_GT(pixels_of(picture, around, kGreen), 40);
                EXPECT_EQ(pixels_of(picture, place, kGreen), pixels_of(picture, around, kGreen));
            }
        }
        const cv::Rect label(layout.labels[i], cv::Size(place.width, layout.line_height));
        EXPECT_GT(ink_in(picture, label), 30);
    }

    const std::vector<std::string> caption = overview_caption(state.video.path, r, results);
    EXPECT_EQ(caption, (std::vector<std::string>{
                           "clip.avi",
                           "Frames tracked / processed: 4 / 4",
                           "Mean speed = 28.8 μm/s; net velocity = 28.8 μm/s",
                           "Motion fit: no fit",
                       }));
    for (std::size_t i = 0; i < caption.size(); ++i) {
        const cv::Rect line(layout.caption + cv::Point(0, int(i) * layout.line_height),
                            cv::Size(200, layout.line_height));
        EXPECT_GT(ink_in(picture, line), 30) << i;
    }
}

// A run stopped before the scheduled middle frame (13 of 1 to 25) shows the latest frame it
// has at that point as both the middle and the last.
TEST_F(OverviewTest, StoppedRunShowsItsLatestFrameAsMiddleAndLast) {
    open_video(25, 10, one_square);
    schedule("1", "1", "25");
    host.key = [](const test::RecordingHost& h) { return h.polls == 3 ? 'q' : -1; };
    RunResults results;
    const RunRecord r = test::run_video(state, host, &results);
    ASSERT_LT(r.processed_frames.size(), 13u);
    const cv::Size frame(240, 120);
    const auto [picture, layout] = read_overview(r, results, frame);
    ASSERT_FALSE(picture.empty());
    const int latest = static_cast<int>(r.processed_frames.back());
    const int shown[] = {1, latest, latest};
    for (int i = 0; i < 3; ++i) {
        const cv::Point c = one_square(shown[i])[0];
        const cv::Point2d s = scaled_point(c.x, c.y, frame, layout.strip[i].size());
        const cv::Point at =
            layout.strip[i].tl() + cv::Point(int(std::lround(s.x)), int(std::lround(s.y)));
        EXPECT_TRUE(dark(picture.at<cv::Vec3b>(at))) << i;
    }
    expect_marks(picture, on_reference(layout, frame, one_square(1)[0]),
                 on_reference(layout, frame, one_square(latest)[0]), kRed);
}

// The reference is the frame the run tracked: after the crop, and scaled down to 1280 pixels'
// width when wider; the marks stay at the centroids.
TEST_F(OverviewTest, ReferenceIsTheCroppedFrameScaledToFit) {
    const struct {
        const char* name;
        cv::Size video;
        cv::Rect crop;  // empty: none
        cv::Size reference;
    } cases[] = {
        {"cropped", {400, 300}, {10, 20, 300, 200}, {300, 200}},
        {"wider than 1280", {1600, 160}, {}, {1280, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "Results");
        open_video(6, 10, one_square, c.video);
        state.regions = {};
        if (!c.crop.empty()) {
            state.regions.x1 = c.crop.x;
            state.regions.y1 = c.crop.y;
            state.regions.x2 = c.crop.x + c.crop.width;
            state.regions.y2 = c.crop.y + c.crop.height;
        }
        schedule("1", "1", "6");
        RunResults results;
        const RunRecord r = test::run_video(state, host, &results);
        const cv::Size frame = c.crop.empty() ? c.video : c.crop.size();
        const auto [picture, layout] = read_overview(r, results, frame);
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(layout.reference.size(), c.reference);
        const cv::Point offset = c.crop.tl();
        expect_marks(picture, on_reference(layout, frame, one_square(1)[0] - offset),
                     on_reference(layout, frame, one_square(6)[0] - offset), kRed);
    }
}

// Several objects: each track in its palette colour, marked at its own start and end.
TEST_F(OverviewTest, EveryTrackInItsPaletteColour) {
    open_video(12, 10, two_squares);
    schedule("1", "1", "12");
    host.texts[Param::MaxObjects] = "all";
    RunResults results;
    const RunRecord r = test::run_video(state, host, &results);
    ASSERT_EQ(r.multi.tracks.size(), 2u);
    const cv::Size frame(240, 120);
    const auto [picture, layout] = read_overview(r, results, frame);
    ASSERT_FALSE(picture.empty());
    for (const ObjectTrack& track : r.multi.tracks) {
        SCOPED_TRACE(track.number);
        // Which square the track followed: the one whose centre its first row has.
        ASSERT_FALSE(track.rows.empty());
        const int object = std::lround(track.rows.front().y_px) == 30 ? 0 : 1;
        ASSERT_EQ(track.rows.size(), 12u);
        expect_marks(picture, on_reference(layout, frame, two_squares(1)[object]),
                     on_reference(layout, frame, two_squares(12)[object]),
                     palette_bgr(track.number));
    }
    const std::vector<std::string> caption = overview_caption(state.video.path, r, results);
    ASSERT_GE(caption.size(), 5u);
    EXPECT_TRUE(caption[4].starts_with("Tracks: 2; the lines above describe track ")) << caption[4];
}

}  // namespace
}  // namespace skelvanto
