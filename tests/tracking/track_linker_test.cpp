#include "tracking/track_linker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tracking/body_axis.h"

namespace skelvanto {
namespace {

// A robot's true identity beside its detection, which the linker never sees.
struct Truth {
    int robot;
    Detection detection;
};

struct Frame {
    long long number;
    double time_s;
    std::vector<Truth> seen;
};

struct Linked {
    // Per frame, per detection: (robot, track number).
    std::vector<std::vector<std::pair<int, int>>> labels;
};

Linked link_all(TrackLinker& linker, const std::vector<Frame>& frames) {
    Linked out;
    for (const Frame& f : frames) {
        std::vector<Detection> dets;
        for (const Truth& t : f.seen)
            dets.push_back(t.detection);
        const std::vector<int> numbers = linker.add_frame(f.number, f.time_s, dets);
        EXPECT_EQ(numbers.size(), dets.size());
        std::vector<std::pair<int, int>> labels;
        for (std::size_t j = 0; j < numbers.size() && j < f.seen.size(); ++j)
            labels.emplace_back(f.seen[j].robot, numbers[j]);
        out.labels.push_back(labels);
    }
    return out;
}

// Robots whose detections did not all get one track number, or track numbers given to more than
// one robot: each is an identity switch or a broken track.
int identity_faults(const Linked& linked) {
    std::map<int, int> track_of_robot;
    std::map<int, int> robot_of_track;
    int faults = 0;
    for (const auto& frame : linked.labels) {
        for (const auto& [robot, track] : frame) {
            auto [r, fresh_r] = track_of_robot.emplace(robot, track);
            auto [t, fresh_t] = robot_of_track.emplace(track, robot);
            if (r->second != track || t->second != robot)
                ++faults;
        }
    }
    return faults;
}

Detection dot(double x, double y, double area = 20.0) {
    return {x, y, area, 0.0, 1.0};
}

// Two small robots whose paths cross a few pixels apart at about the same time: nearest last
// positions would swap them, their velocities do not.
TEST(TrackLinker, CrossingRobotsKeepTheirIdentities) {
    struct Case {
        const char* what;
        double ax, ay, avx, avy;  // robot 0: start and step per frame
        double bx, by, bvx, bvy;  // robot 1
    };
    const std::vector<Case> cases = {
        {"at right angles", 0, 100, 10, 0, 100, 6, 0, 10},
        {"head on, side by side", 0, 100, 10, 0, 195, 104, -10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Frame> frames;
        for (int f = 0; f < 20; ++f) {
            Frame frame{f, 0.1 * f, {}};
            frame.seen.push_back({0, dot(c.ax + c.avx * f, c.ay + c.avy * f)});
            frame.seen.push_back({1, dot(c.bx + c.bvx * f, c.by + c.bvy * f)});
            if (f % 2 == 1)
                std::swap(frame.seen[0], frame.seen[1]);
            frames.push_back(frame);
        }
        TrackLinker linker({150.0, 0});
        const Linked linked = link_all(linker, frames);
        EXPECT_EQ(identity_faults(linked), 0);
        EXPECT_EQ(linker.tracks().size(), 2u);
        EXPECT_TRUE(linker.events().empty());
    }
}

// A robot seen, then missing for 3 frames, then seen again where it would be.
TEST(TrackLinker, GapClosingWithinTheLargestGapOnly) {
    struct Case {
        int max_gap_frames;
        bool resumes;
    };
    for (const Case& c : {Case{5, true}, Case{3, true}, Case{2, false}, Case{0, false}}) {
        SCOPED_TRACE(testing::Message() << "max_gap_frames " << c.max_gap_frames);
        TrackLinker linker({80.0, c.max_gap_frames});
        for (int f = 0; f < 20; ++f) {
            if (f >= 8 && f <= 10) {
                EXPECT_TRUE(linker.add_frame(f, 0.1 * f, {}).empty());
                continue;
            }
            const std::vector<int> numbers =
                linker.add_frame(f, 0.1 * f, {dot(20.0 + 5.0 * f, 50)});
            ASSERT_EQ(numbers.size(), 1u);
            EXPECT_EQ(numbers[0], f < 8 || c.resumes ? 1 : 2) << "frame " << f;
        }
        ASSERT_EQ(linker.tracks().size(), c.resumes ? 1u : 2u);
        EXPECT_EQ(linker.tracks()[0].closed, !c.resumes);
        EXPECT_EQ(linker.tracks()[0].points.size(), c.resumes ? 17u : 8u);
        EXPECT_EQ(linker.tracks()[0].points.back().frame, c.resumes ? 19 : 7);
    }
}

// The gate grows with the time since the track's last point, not with the frame count: a frame
// that comes late after a stall is linked over the longer way, and a jump as long in one ordinary
// interval is not.
TEST(TrackLinker, GateWidensWithTheTimeSinceTheLastPoint) {
    struct Case {
        const char* what;
        double late_time_s;
        bool linked;
    };
    const std::vector<Case> cases = {
        {"the next frame after a stall of a second", 0.9 + 1.0, true},
        {"the next frame at the usual interval", 0.9 + 0.1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackLinker linker({80.0, 0});  // 8 px per 0.1 s frame, 80 px per second
        for (int f = 0; f < 10; ++f)
            ASSERT_EQ(linker.add_frame(f, 0.1 * f, {dot(100, 100)}), std::vector<int>{1});
        // The robot drove off at 50 px/s during the stall.
        const std::vector<int> numbers = linker.add_frame(10, c.late_time_s, {dot(150, 100)});
        EXPECT_EQ(numbers, std::vector<int>{c.linked ? 1 : 2});
    }
}

std::vector<Frame> random_walkers(unsigned seed, int walkers, int frames, double spacing) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.2 * spacing, 0.2 * spacing);
    std::uniform_real_distribution<double> step(-3.0, 3.0);
    const int per_row = static_cast<int>(std::ceil(std::sqrt(walkers)));
    std::vector<double> x(walkers), y(walkers);
    for (int w = 0; w < walkers; ++w) {
        x[w] = spacing * (w % per_row) + jitter(rng);
        y[w] = spacing * (w / per_row) + jitter(rng);
    }
    std::vector<Frame> out;
    for (int f = 0; f < frames; ++f) {
        Frame frame{f, 0.1 * f, {}};
        for (int w = 0; w < walkers; ++w) {
            x[w] += step(rng);
            y[w] += step(rng);
            frame.seen.push_back({w, dot(x[w], y[w])});
        }
        std::shuffle(frame.seen.begin(), frame.seen.end(), rng);
        out.push_back(std::move(frame));
    }
    return out;
}

TEST(TrackLinker, ThousandRandomWalkersAtLowDensityKeepTheirIdentities) {
    // Steps of up to 4.3 px per 0.1 s, robots 80 px apart.
    const std::vector<Frame> frames = random_walkers(7, 1000, 50, 80.0);
    TrackLinker linker({60.0, 2});
    const Linked linked = link_all(linker, frames);
    EXPECT_EQ(identity_faults(linked), 0);
    EXPECT_EQ(linker.tracks().size(), 1000u);
    for (const Track& t : linker.tracks())
        EXPECT_EQ(t.points.size(), 50u);
}

std::string written(const TrackLinker& linker) {
    std::ostringstream out;
    out.precision(17);
    for (const Track& t : linker.tracks()) {
        out << "track " << t.number << (t.closed ? " closed" : "") << "\n";
        for (const TrackPoint& p : t.points) {
            out << p.frame << " " << p.time_s << " " << p.x << " " << p.y << " " << p.detection
                << " " << p.merged << "\n";
        }
    }
    for (const LinkEvent& e : linker.events()) {
        out << (e.kind == LinkEvent::Kind::merge ? "merge " : "split ") << e.frame;
        for (int n : e.tracks)
            out << " " << n;
        out << "\n";
    }
    return out.str();
}

// Crowded on purpose, with detections dropped and equal distances (a square grid of walkers
// that step on whole pixels), so that ties and gaps are decided on every frame.
TEST(TrackLinker, SameInputGivesTheSameOutputByteForByte) {
    std::vector<Frame> frames = random_walkers(11, 300, 30, 9.0);
    std::mt19937 rng(5);
    std::bernoulli_distribution drop(0.05);
    for (Frame& f : frames) {
        for (Truth& t : f.seen) {
            t.detection.x = std::round(t.detection.x);
            t.detection.y = std::round(t.detection.y);
            t.detection.area = drop(rng) ? 45.0 : 20.0;
        }
        std::erase_if(f.seen, [&](const Truth&) { return drop(rng); });
    }
    std::string first;
    for (int run = 0; run < 2; ++run) {
        TrackLinker linker({60.0, 2});
        link_all(linker, frames);
        const std::string out = written(linker);
        if (run == 0)
            first = out;
        else
            EXPECT_TRUE(out == first) << "the second run differs";
    }
    EXPECT_NE(first.find("merge"), std::string::npos) << "the crowd should have had merges";
}

// Discs drawn on an image and found as connected regions, as the segmentation would give them.
std::vector<Detection> blobs_of(const std::vector<cv::Point2d>& centres, double radius) {
    cv::Mat mask = cv::Mat::zeros(200, 300, CV_8UC1);
    for (const cv::Point2d& c : centres) {
        cv::circle(mask, cv::Point(cvRound(c.x * 16), cvRound(c.y * 16)), cvRound(radius * 16),
                   cv::Scalar(255), cv::FILLED, cv::LINE_8, 4);
    }
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
    std::vector<Detection> out;
    for (int label = 1; label < n; ++label) {
        const BodyAxis axis = body_axis_of_mask(labels == label);
        out.push_back({centroids.at<double>(label, 0), centroids.at<double>(label, 1),
                       static_cast<double>(stats.at<int>(label, cv::CC_STAT_AREA)),
                       axis.orientation_deg, axis.elongation});
    }
    return out;
}

// Two discs of radius 10 run head-on into each other along one line, are one blob for frames 7
// to 10 (wholly overlapping in the middle, where the blob is no larger than one disc), and come
// out on the other side. The right one was found first, so it is track 1, and it leaves on the
// left.
TEST(TrackLinker, MergedBlobKeepsBothIdentitiesAndRecordsTheEvents) {
    const std::vector<double> half_gap = {50, 44, 38,  32,  26,  20,  14,  8,
                                          2,  -4, -10, -16, -22, -28, -34, -40};
    TrackLinker linker({100.0, 2});  // 10 px per frame at 0.1 s
    for (std::size_t f = 0; f < half_gap.size(); ++f) {
        std::vector<cv::Point2d> centres = {{150 - half_gap[f], 100}, {150 + half_gap[f], 100}};
        // The right disc alone in frame 0, so that it gets number 1.
        if (f == 0)
            centres.erase(centres.begin());
        const std::vector<Detection> dets = blobs_of(centres, 10.0);
        const bool one_blob = f >= 7 && f <= 10;
        ASSERT_EQ(dets.size(), one_blob ? 1u : centres.size()) << "frame " << f;
        const std::vector<int> numbers = linker.add_frame(static_cast<long long>(f), 0.1 * f, dets);
        if (!one_blob && f > 0) {
            // connectedComponents numbers left to right: the left disc first.
            EXPECT_EQ(numbers, f < 7 ? (std::vector<int>{2, 1}) : (std::vector<int>{1, 2}))
                << "frame " << f;
        }
    }
    ASSERT_EQ(linker.tracks().size(), 2u);
    for (const Track& t : linker.tracks()) {
        SCOPED_TRACE(testing::Message() << "track " << t.number);
        for (const TrackPoint& p : t.points) {
            const bool one_blob = p.frame >= 7 && p.frame <= 10;
            EXPECT_EQ(p.merged, one_blob) << "frame " << p.frame;
            if (one_blob)
                EXPECT_NEAR(p.x, 150.0, 0.5) << "frame " << p.frame;
            else
                EXPECT_EQ(p.x > 150.0, (t.number == 1) == (p.frame < 7)) << "frame " << p.frame;
        }
        EXPECT_EQ(t.points.size(), t.number == 1 ? 16u : 15u);
    }
    ASSERT_EQ(linker.events().size(), 2u);
    EXPECT_EQ(linker.events()[0].kind, LinkEvent::Kind::merge);
    EXPECT_EQ(linker.events()[0].frame, 7);
    EXPECT_EQ(linker.events()[0].tracks, (std::vector<int>{1, 2}));
    EXPECT_EQ(linker.events()[1].kind, LinkEvent::Kind::split);
    EXPECT_EQ(linker.events()[1].frame, 11);
    EXPECT_EQ(linker.events()[1].tracks, (std::vector<int>{1, 2}));
}

// A robot that vanishes beside another of its own size has not merged with it: the detection is
// not large enough for two.
TEST(TrackLinker, NoMergeIntoADetectionTooSmallForTwo) {
    TrackLinker linker({100.0, 5});
    for (int f = 0; f < 10; ++f) {
        std::vector<Detection> dets = {dot(100 + 2.0 * f, 100, 300.0)};
        if (f < 5)
            dets.push_back(dot(100 + 2.0 * f, 118, 300.0));
        const std::vector<int> numbers = linker.add_frame(f, 0.1 * f, dets);
        EXPECT_EQ(numbers[0], 1);
    }
    EXPECT_TRUE(linker.events().empty());
    for (const Track& t : linker.tracks()) {
        for (const TrackPoint& p : t.points)
            EXPECT_FALSE(p.merged);
    }
    EXPECT_EQ(linker.tracks()[1].points.size(), 5u);
}

TEST(TrackLinker, RefusesImpossibleSettingsAndFrames) {
    EXPECT_THROW(TrackLinker({0.0, 2}), std::invalid_argument);
    EXPECT_THROW(TrackLinker({NAN, 2}), std::invalid_argument);
    EXPECT_THROW(TrackLinker({10.0, -1}), std::invalid_argument);
    EXPECT_THROW(TrackLinker({10.0, 1, -1.0}), std::invalid_argument);
    TrackLinker linker({10.0, 1});
    linker.add_frame(5, 1.0, {dot(1, 1)});
    EXPECT_THROW(linker.add_frame(5, 2.0, {}), std::invalid_argument);
    EXPECT_THROW(linker.add_frame(6, 0.5, {}), std::invalid_argument);
    EXPECT_THROW(linker.add_frame(6, 2.0, {dot(NAN, 1)}), std::invalid_argument);
    EXPECT_THROW(linker.add_frame(6, 2.0, {dot(1, 1, -1.0)}), std::invalid_argument);
    EXPECT_EQ(linker.add_frame(6, 1.0, {dot(1, 1)}), std::vector<int>{1});
}

}  // namespace
}  // namespace skelvanto
