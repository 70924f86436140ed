/*
 * Tests the synthetic video generator by comparing what it draws and writes with the truth it
 * reports. Some tests write a video, decode it again and measure the dark pixels around the
 * reported positions; others call simulate alone and check times, distances and refusals. The
 * truth rows lie frame by frame with the robots in number order, and several tests index them on
 * that basis. Where a test skips rows that other shapes could disturb, it counts the rest, so that
 * it cannot pass by checking nothing.
 */
#include "synthetic_video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace skelvanto::synthetic;

namespace {

// Returns an empty list when the file cannot be opened, since EXPECT_TRUE does not stop the
// function. Callers therefore assert the frame count before they index into the result.
std::vector<cv::Mat> decode(const fs::path& path) {
    cv::VideoCapture capture(path.string(), cv::CAP_FFMPEG);
    EXPECT_TRUE(capture.isOpened()) << path;
    std::vector<cv::Mat> frames;
    // The capture reads into the same Mat each time, and copying a Mat shares its pixels; without
    // clone the stored frames could all end up showing one image.
    for (cv::Mat f; capture.read(f);)
        frames.push_back(f.clone());
    return frames;
}

// Binary mode keeps line ends as they are, so the comparison is truly byte for byte. A file that
// cannot be opened gives an empty string.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Distance from a robot to the nearest other visible robot in the same frame.
double nearest_other(const Scene& scene, const TruthRow& row) {
    // Stays at 1e9 when no other visible robot shares the frame, which passes every distance
    // filter. The row itself may belong to an absent robot.
    double nearest = 1e9;
    for (const TruthRow& o : scene.truth)
        if (o.frame == row.frame && o.particle != row.particle && o.visible)
            nearest = std::min(nearest, std::hypot(o.x - row.x, o.y - row.y));
    return nearest;
}

// mass is the sum of grey levels below the background. When it is not positive, the other fields
// keep their zeros and mean nothing.
struct Blob {
    double mass = 0, x = 0, y = 0, orientation_deg = 0;
};

// Darkness-weighted centroid and moment orientation of the pixels within `reach` of (x, y),
// against a flat background.
Blob measure(const cv::Mat& frame, double x, double y, double reach, int background) {
    double m = 0, mx = 0, my = 0, mxx = 0, myy = 0, mxy = 0;
    // The window is a square cut off at the frame's edges: y = 50.4 with a reach of 8 covers rows
    // 42 to 58.
    for (int r = std::max(0, int(y - reach)); r <= std::min(frame.rows - 1, int(y + reach)); ++r)
        for (int c = std::max(0, int(x - reach)); c <= std::min(frame.cols - 1, int(x + reach));
             ++c) {
            // Pixels lighter than the background count as negative, so the sums are only
            // meaningful on a flat background without noise.
            const double w = background - frame.at<cv::Vec3b>(r, c)[1];
            m += w;
            mx += w * c;
            my += w * r;
            mxx += w * c * c;
            myy += w * r * r;
            mxy += w * c * r;
        }
    Blob b;
    b.mass = m;
    if (m <= 0)
        return b;
    b.x = mx / m;
    b.y = my / m;
    // Second moments about the centroid, from the raw sums. Equal weights at (0,0), (1,1) and
    // (2,2) give 2/3 for all three, so atan2(4/3, 0) is 90 degrees and the orientation 45.
    const double mu20 = mxx / m - b.x * b.x, mu02 = myy / m - b.y * b.y;
    const double mu11 = mxy / m - b.x * b.y;
    b.orientation_deg = 0.5 * std::atan2(2 * mu11, mu20 - mu02) * 180 / M_PI;
    return b;
}

// Difference between two axis directions, which repeat every 180 degrees, folded into -90 to 90.
// For 179 and 1 the remainder 178 becomes -2, so nearly parallel axes compare as close.
double axial(double a, double b) {
    double d = std::fmod(a - b, 180.0);
    return d > 90 ? d - 180 : d < -90 ? d + 180 : d;
}

}  // namespace

// Without noise, each robot's dark pixels in the decoded lossless video centre on its true
// position, and an ellipse's moments give its true orientation.
TEST(SyntheticVideo, DrawnShapesCentreOnTheTruthAndLieAlongIt) {
    struct Case {
        const char* name;
        double radius, aspect;
    };
    const Case cases[] = {{"discs", 5, 1}, {"ellipses", 4, 2.5}, {"long thin ellipses", 2.5, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        skelvanto::test::TempDir dir;
        SceneOptions o;
        o.robots = 5;
        o.frames = 12;
        o.seed = 7;
        o.radius = c.radius;
        o.aspect = c.aspect;
        o.speed = 37;
        o.rotational_diffusion = 2;
        const SyntheticVideo v = write_synthetic_video(o, dir / "v.avi");
        const std::vector<cv::Mat> frames = decode(v.video);
        ASSERT_EQ(frames.size(), 12u);

        // The long semi-axis: 5 for the discs and 10 for both kinds of ellipse.
        const double a = o.radius * o.aspect;
        int checked = 0;
        for (const TruthRow& row : v.scene.truth) {
            // Twice the reach used below, so that a neighbour does not pull the centroid away. For
            // the ellipses this asks for 26 pixels between centres.
            if (nearest_other(v.scene, row) < 2 * a + 6)
                continue;
            const Blob b =
                measure(frames[std::size_t(row.frame)], row.x, row.y, a + 3, o.background);
            ASSERT_GT(b.mass, 0) << "frame " << row.frame << " robot " << row.particle;
            EXPECT_NEAR(b.x, row.x, 0.1) << "frame " << row.frame << " robot " << row.particle;
            EXPECT_NEAR(b.y, row.y, 0.1) << "frame " << row.frame << " robot " << row.particle;
            // A disc has no long axis, so its moments give no usable direction.
            if (c.aspect > 1) {
                EXPECT_NEAR(axial(b.orientation_deg, row.orientation_deg), 0, 0.5)
                    << "frame " << row.frame << " robot " << row.particle;
            }
            ++checked;
        }
        // Of the 60 rows, 5 robots in 12 frames, at least 40 must have passed the distance filter.
        EXPECT_GE(checked, 40);
    }
}

// A moving stage carries everything on it: still robots and debris are drawn where the stage
// pose puts their truth, turned with it, while the truth stays where the first frame has them.
TEST(SyntheticVideo, TheStageCarriesTheWholeSceneAndTheTruthStaysPut) {
    skelvanto::test::TempDir dir;
    SceneOptions o;
    o.robots = 3;
    o.frames = 30;
    o.radius = 4;
    o.aspect = 2;
    // Speed and both diffusions are zero, so whatever moves in the image is moved by the stage.
    o.speed = 0;
    o.diffusion = 0;
    o.rotational_diffusion = 0;
    // Wide enough that the measuring windows, which reach 11 pixels, do not take in a second
    // robot.
    o.min_distance = 50;
    o.debris = 6;
    o.stage_drift_x = 10;
    o.stage_drift_y = -6;
    o.stage_walk = 0.3;
    o.stage_rotation_deg = 8;
    const SyntheticVideo v = write_synthetic_video(o, dir / "v.avi");
    const std::vector<cv::Mat> frames = decode(v.video);
    ASSERT_EQ(frames.size(), 30u);
    ASSERT_EQ(v.scene.stage.size(), 30u);
    EXPECT_EQ(v.scene.stage.front().dx, 0);
    EXPECT_EQ(v.scene.stage.front().rotation_deg, 0);
    // The rotation asked for is the total over the video, reached in the last frame.
    EXPECT_NEAR(v.scene.stage.back().rotation_deg, 8, 1e-9);
    // The walk comes on top of the drift.
    const double t_end = v.scene.frame_times.back();
    // The drift alone would give 10 times the elapsed time; a difference shows that the walk was
    // added.
    EXPECT_GT(std::abs(v.scene.stage.back().dx - 10 * t_end), 0.05);
    // Shapes the stage has carried to the frame's edge are cut there.
    const auto inside = [&](cv::Point2d p) {
        // The margin is one pixel more than the reach of 11, so the window lies wholly inside the
        // frame.
        return p.x > 12 && p.y > 12 && p.x < o.width - 13 && p.y < o.height - 13;
    };

    int checked = 0;
    for (const TruthRow& row : v.scene.truth) {
        // The first rows are those of frame 0 in robot order, so the robot number is also the
        // index of its first row.
        const TruthRow& first = v.scene.truth[std::size_t(row.particle)];
        EXPECT_EQ(row.x, first.x);
        EXPECT_EQ(row.y, first.y);
        const StagePose& pose = v.scene.stage[std::size_t(row.frame)];
        const cv::Point2d at = stage_to_image(pose, {row.x, row.y}, o.width, o.height);
        // Compared in truth coordinates, where robots and debris both stand still, so the same
        // robots are left out in every frame.
        const bool apart = std::all_of(v.scene.debris.begin(), v.scene.debris.end(), [&](auto& d) {
            return std::hypot(d.x - row.x, d.y - row.y) > 20;
        });
        if (!inside(at) || !apart)
            continue;
        ++checked;
        const Blob b = measure(frames[std::size_t(row.frame)], at.x, at.y, 11, o.background);
        ASSERT_GT(b.mass, 0) << "frame " << row.frame << " robot " << row.particle;
        EXPECT_NEAR(b.x, at.x, 0.1) << "frame " << row.frame << " robot " << row.particle;
        EXPECT_NEAR(b.y, at.y, 0.1) << "frame " << row.frame << " robot " << row.particle;
        // The truth keeps the orientation of the first frame, so the turn of the stage has to be
        // added to match the image.
        EXPECT_NEAR(axial(b.orientation_deg, row.orientation_deg + pose.rotation_deg), 0, 0.5);
    }
    EXPECT_GE(checked, 30);
    int debris_checked = 0;
    for (const cv::Point2d& still : v.scene.debris) {
        // Only the last frame is used, where the stage has made its full turn. Debris drawn at its
        // unmoved position would show up here.
        const cv::Point2d at = stage_to_image(v.scene.stage.back(), still, o.width, o.height);
        const bool clear = std::all_of(v.scene.truth.begin(), v.scene.truth.end(), [&](auto& r) {
            return std::hypot(r.x - still.x, r.y - still.y) > 20;
        });
        if (!inside(at) || !clear)
            continue;
        ++debris_checked;
        const Blob d = measure(frames.back(), at.x, at.y, 4, o.background);
        EXPECT_NEAR(d.x, at.x, 0.1);
        EXPECT_NEAR(d.y, at.y, 0.1);
    }
    EXPECT_GE(debris_checked, 1);
}

// A robot marked absent leaves no trace where it is; debris shows in every frame, in the same
// place, and is not in the truth.
TEST(SyntheticVideo, VanishedRobotsAreNotDrawnAndDebrisStaysStill) {
    skelvanto::test::TempDir dir;
    SceneOptions o;
    o.robots = 3;
    o.frames = 30;
    o.seed = 11;
    o.vanish = 4;
    o.vanish_frames = 3;
    o.debris = 4;
    const SyntheticVideo v = write_synthetic_video(o, dir / "v.avi");
    const std::vector<cv::Mat> frames = decode(v.video);
    ASSERT_EQ(frames.size(), 30u);
    ASSERT_EQ(v.scene.truth.size(), 90u);
    ASSERT_EQ(v.scene.debris.size(), 4u);

    // Reaches one pixel beyond the radius, to take in the soft edge of a shape as well.
    const double reach = o.radius + 1;
    int absent = 0;
    for (const TruthRow& row : v.scene.truth) {
        bool near_debris = false;
        for (const cv::Point2d& d : v.scene.debris)
            near_debris |= std::hypot(d.x - row.x, d.y - row.y) < reach + o.debris_radius + 2;
        // A visible neighbour or a piece of debris inside the window would darken it and spoil
        // both the test for presence and the one for absence.
        if (near_debris || nearest_other(v.scene, row) < 2 * reach + 2)
            continue;
        const Blob b = measure(frames[std::size_t(row.frame)], row.x, row.y, reach, o.background);
        if (row.visible) {
            EXPECT_GT(b.mass, 1000) << "frame " << row.frame << " robot " << row.particle;
        } else {
            // Exactly zero is right here: the video is lossless and the background flat without
            // noise, so a single changed pixel would show.
            EXPECT_EQ(b.mass, 0) << "frame " << row.frame << " robot " << row.particle;
            ++absent;
        }
    }
    // Makes sure that enough rows of absent robots got past the filters for the check above to
    // mean something.
    EXPECT_GE(absent, 6);

    for (const cv::Point2d& d : v.scene.debris) {
        // The first frame serves as the reference for the others, which must give the very same
        // mass.
        const Blob first = measure(frames[0], d.x, d.y, o.debris_radius + 1, o.background);
        EXPECT_GT(first.mass, 300);
        for (const cv::Mat& f : frames) {
            bool robot_near = false;
            // Comparing addresses picks the truth rows that belong to the frame f, since the loop
            // has no frame number. Absent robots are ignored because they darken nothing.
            for (const TruthRow& row : v.scene.truth)
                robot_near |= &f == &frames[std::size_t(row.frame)] && row.visible &&
                              std::hypot(d.x - row.x, d.y - row.y) < o.radius + o.debris_radius + 4;
            if (!robot_near) {
                EXPECT_EQ(measure(f, d.x, d.y, o.debris_radius + 1, o.background).mass, first.mass);
            }
        }
    }
}

// A seed gives the same truth file, byte for byte, and the same frames; another seed neither.
TEST(SyntheticVideo, SameSeedSameFilesOtherSeedOthers) {
    skelvanto::test::TempDir dir;
    SceneOptions o;
    o.robots = 4;
    o.frames = 8;
    o.aspect = 2;
    o.radius = 4;
    o.vanish = 2;
    o.debris = 3;
    o.noise = 5;
    o.gradient = 30;
    // Vanishing, debris, noise and jittered times are all switched on, so the comparison covers
    // the random choices behind each of them.
    o.timing = Timing::jittered;
    o.seed = 42;
    write_synthetic_video(o, dir / "a.avi", dir / "a.csv");
    write_synthetic_video(o, dir / "b.avi", dir / "b.csv");
    // Nothing but the seed changes for the third video, so every difference comes from it.
    o.seed = 43;
    write_synthetic_video(o, dir / "c.avi", dir / "c.csv");

    const std::string a = file_bytes(dir / "a.csv");
    // rfind with position 0 can match only at the very start, so this checks that the file begins
    // with the header.
    EXPECT_EQ(a.rfind("frame,time_s,particle,x,y,orientation_deg,aspect,visible\n", 0), 0u);
    EXPECT_EQ(a, file_bytes(dir / "b.csv"));
    EXPECT_NE(a, file_bytes(dir / "c.csv"));

    const auto fa = decode(dir / "a.avi"), fb = decode(dir / "b.avi"), fc = decode(dir / "c.avi");
    ASSERT_EQ(fa.size(), 8u);
    ASSERT_EQ(fb.size(), 8u);
    ASSERT_EQ(fc.size(), 8u);
    for (std::size_t i = 0; i < fa.size(); ++i) {
        // NORM_INF is the largest difference in any pixel and channel: 0 means identical frames,
        // and a single differing value is enough for the opposite check.
        EXPECT_EQ(cv::norm(fa[i], fb[i], cv::NORM_INF), 0) << "frame " << i;
        EXPECT_GT(cv::norm(fa[i], fc[i], cv::NORM_INF), 0) << "frame " << i;
    }
}

// The illumination falls off as the ramp and vignette say, and the camera noise has the asked
// spread around it.
TEST(SyntheticVideo, IlluminationAndNoiseHaveTheAskedShapeAndSpread) {
    SceneOptions o;
    // With no robots every pixel is background, so what is left after subtracting the expected
    // light is noise and rounding.
    o.robots = 0;
    o.frames = 1;
    o.width = 200;
    o.height = 160;
    o.gradient = 40;
    o.noise = 4;
    const Scene scene = simulate(o);
    const cv::Mat frame = render_frame(o, scene, 0);
    const double cx = (o.width - 1) / 2.0, cy = (o.height - 1) / 2.0;
    double sum = 0, squares = 0;
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
            // 0 at the centre, 1 in the corners and 1/2 at the middle of each side.
            const double vignette =
                ((x - cx) * (x - cx) / (cx * cx) + (y - cy) * (y - cy) / (cy * cy)) / 2;
            // Ramp and vignette each take half of the gradient of 40. The top left corner loses 20
            // grey levels to the vignette alone, the top right corner the full 40.
            const double light = o.background - 40 * (0.5 * x / (o.width - 1.0) + 0.5 * vignette);
            const double residual = frame.at<cv::Vec3b>(y, x)[0] - light;
            sum += residual;
            squares += residual * residual;
        }
    const double n = double(o.width) * o.height;
    const double mean = sum / n;
    // With 32000 pixels and a spread of 4 the mean itself varies by only about 0.02, so 0.1 leaves
    // ample room.
    EXPECT_NEAR(mean, 0, 0.1);
    // Rounding to whole grey levels adds 1/12 to the variance.
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean), std::sqrt(16 + 1.0 / 12), 0.15);
    // Halfway down, the left edge loses about 10 grey levels and the right edge about 30, a gap
    // well above the noise of 4.
    EXPECT_LT(frame.at<cv::Vec3b>(int(cy), o.width - 1)[0], frame.at<cv::Vec3b>(int(cy), 0)[0]);
}

// Frame times as the timing asks, and the motion integrated over them: a robot without
// diffusion moves speed × interval between frames.
TEST(SyntheticVideo, FrameTimesAndMotionFollowTheTiming) {
    struct Case {
        const char* name;
        Timing timing;
    };
    const Case cases[] = {
        {"constant", Timing::constant}, {"jittered", Timing::jittered}, {"gap", Timing::gap}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneOptions o;
        o.robots = 1;
        o.frames = 20;
        o.fps = 10;
        o.speed = 15;
        o.diffusion = 0;
        o.rotational_diffusion = 0;
        // Even with the gap the robot covers only about 39 pixels, 2.6 seconds at speed 15.
        o.width = 2000;
        o.height = 2000;
        o.timing = c.timing;
        o.jitter = 0.3;
        o.gap_s = 0.7;
        const Scene s = simulate(o);
        ASSERT_EQ(s.frame_times.size(), 20u);
        EXPECT_EQ(s.frame_times[0], 0.0);
        int uneven = 0;
        for (std::size_t i = 1; i < 20; ++i) {
            const double dt = s.frame_times[i] - s.frame_times[i - 1];
            switch (c.timing) {
                case Timing::constant:
                    EXPECT_NEAR(dt, 0.1, 1e-12);
                    break;
                case Timing::jittered:
                    // At 10 frames per second the interval is 0.1, and a jitter of 0.3 may change
                    // it by 30 percent either way.
                    EXPECT_GE(dt, 0.07);
                    EXPECT_LE(dt, 0.13);
                    // Counts intervals more than 5 percent off, since constant times would also
                    // pass the two limits above.
                    uneven += std::abs(dt - 0.1) > 0.005;
                    break;
                case Timing::gap:
                    // The gap falls in the middle, before frame 10, and adds 0.7 to the usual 0.1.
                    EXPECT_NEAR(dt, i == 10 ? 0.8 : 0.1, 1e-12);
                    break;
            }
            // With a single robot, row i of the truth is frame i.
            const TruthRow &a = s.truth[i - 1], &b = s.truth[i];
            EXPECT_DOUBLE_EQ(b.time_s, s.frame_times[i]);
            // No bounce in this big frame over 20 frames at this speed.
            EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), 15 * dt, 1e-9);
        }
        // More than half of the 19 intervals must really be uneven.
        if (c.timing == Timing::jittered) {
            EXPECT_GE(uneven, 10);
        }
    }
}

// Robots 0 and 1 go through each other's path: touching, their shapes overlap at the crossing;
// apart, they never come within two long semi-axes of each other.
TEST(SyntheticVideo, CrossingsTouchingAndApart) {
    struct Case {
        const char* name;
        Crossing cross;
    };
    for (const Case& c : {Case{"touching", Crossing::touching}, Case{"apart", Crossing::apart}}) {
        SCOPED_TRACE(c.name);
        SceneOptions o;
        o.robots = 3;
        o.frames = 41;
        o.radius = 4;
        o.aspect = 2;
        o.cross = c.cross;
        const Scene s = simulate(o);
        double closest = 1e9;
        // Where each passes the other's line: the two paths cross.
        double off_path0 = 1e9, off_path1 = 1e9;
        std::vector<cv::Point2d> p0, p1;
        for (const TruthRow& r : s.truth)
            if (r.particle == 0)
                p0.emplace_back(r.x, r.y);
            else if (r.particle == 1)
                p1.emplace_back(r.x, r.y);
        for (std::size_t f = 0; f < p0.size(); ++f) {
            closest = std::min(closest, cv::norm(p0[f] - p1[f]));
            // The detour through a point compared with the straight line between the other path's
            // ends: zero on the line, and about 0.5 for a point 5 pixels beside the middle of a
            // 100 pixel line. The smallest value counts, as frames need not catch the crossing
            // exactly.
            off_path0 =
                std::min(off_path0, cv::norm(p0[f] - p1.front()) + cv::norm(p0[f] - p1.back()) -
                                        cv::norm(p1.front() - p1.back()));
            off_path1 =
                std::min(off_path1, cv::norm(p1[f] - p0.front()) + cv::norm(p1[f] - p0.back()) -
                                        cv::norm(p0.front() - p0.back()));
        }
        EXPECT_LT(off_path0, 0.5);
        EXPECT_LT(off_path1, 0.5);
        // Touching asks for centres closer than 8, where even discs of the plain radius overlap,
        // so the ellipses do however they lie. Apart asks for more than 20: two long semi-axes of
        // 8 and 4 to spare.
        if (c.cross == Crossing::touching)
            EXPECT_LT(closest, 2 * o.radius);
        else
            EXPECT_GT(closest, 2 * o.radius * o.aspect + 4);
    }
}

// Crowded robots that move freely come close to one another, and with a least distance they never
// come closer than it.
TEST(SyntheticVideo, LeastDistanceKeepsFreeRobotsApart) {
    SceneOptions o;
    o.robots = 12;
    o.frames = 400;
    o.width = 160;
    o.height = 120;
    o.radius = 4;
    o.speed = 40;
    const auto closest = [](const Scene& s, int robots) {
        double least = 1e9;
        // Steps from frame to frame, each being a block of as many rows as there are robots, and
        // compares every pair within the block once.
        for (std::size_t f = 0; f < s.truth.size(); f += std::size_t(robots)) {
            for (int a = 0; a < robots; ++a) {
                for (int b = a + 1; b < robots; ++b) {
                    const TruthRow& p = s.truth[f + std::size_t(a)];
                    const TruthRow& q = s.truth[f + std::size_t(b)];
                    least = std::min(least, std::hypot(p.x - q.x, p.y - q.y));
                }
            }
        }
        return least;
    };
    // Shows first that the crowd is dense enough: without a least distance some centres come
    // closer than two radii, so the check below has something to prevent.
    EXPECT_LT(closest(simulate(o), o.robots), 8.0);
    o.min_distance = 14;
    const Scene kept = simulate(o);
    EXPECT_GE(closest(kept, o.robots), 14.0);
    // They still move: the robots do not just stand where they started.
    const TruthRow& first = kept.truth.front();
    // The first row of the last frame, which belongs to the same robot as the front row: index
    // 4788 of 4800.
    const TruthRow& last = kept.truth[kept.truth.size() - std::size_t(o.robots)];
    EXPECT_GT(std::hypot(last.x - first.x, last.y - first.y), 10.0);
}

TEST(SyntheticVideo, RefusesScenesThatCannotBeMade) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(SceneOptions&);
    };
    const Case cases[] = {
        {"no frames", [](SceneOptions& o) { o.frames = 0; }},
        {"robot wider than the frame", [](SceneOptions& o) { o.radius = 200; }},
        {"aspect below 1", [](SceneOptions& o) { o.aspect = 0.5; }},
        {"robots lighter than the background", [](SceneOptions& o) { o.robot_grey = 230; }},
        {"crossing with one robot",
         [](SceneOptions& o) {
             o.robots = 1;
             o.cross = Crossing::apart;
         }},
        {"jitter of a whole interval", [](SceneOptions& o) { o.jitter = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh options for every case, so that a refusal comes from that case's own change and
        // not from an earlier one.
        SceneOptions o;
        c.change(o);
        EXPECT_THROW(simulate(o), std::invalid_argument);
    }
}
