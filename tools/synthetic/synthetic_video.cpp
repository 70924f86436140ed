/*
 * Simulates a seeded scene of dark ellipses, draws it frame by frame, and writes a video and a CSV
 * of the true poses. simulate checks the options and fills a Scene with frame times, truth rows,
 * debris and stage poses; render_frame then draws from that Scene, so both need the same options.
 * The truth stays in the stage's coordinates, and stage_to_image is applied only while drawing.
 * The parts of the scene draw from separate generators, and within each one the order of the draws
 * is part of the result.
 */
#include "synthetic_video.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>

#include <opencv2/videoio.hpp>

namespace skelvanto::synthetic {

namespace {

constexpr double kPi = 3.14159265358979323846;

// splitmix64: turns the scene's seed into independent seeds for its parts, so that adding debris
// does not change the robots' paths, nor the noise the paths.
std::uint64_t mix(std::uint64_t z) {
    // Unsigned arithmetic wraps modulo 2^64 by definition, and each step can be undone (a
    // shift-xor, or a product with an odd number), so different inputs give different seeds.
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Numbers from std::mt19937_64 (whose output the standard fixes) through transforms written out
// here, unlike the standard distributions, which each library implements its own way.
class Random {
  public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    // Uniform in the open interval (0, 1): the top 53 bits, centred in their step.
    double uniform() { return (double(engine_() >> 11) + 0.5) * 0x1.0p-53; }

    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

    // Uniform integer in [lo, hi].
    int integer(int lo, int hi) {
        // Needs hi >= lo. For integer(1, 96), n is 96 and a uniform value of 0.999 gives 1 + 95 =
        // 96. The min holds the result at hi should the product round up to n.
        const int n = hi - lo + 1;
        return lo + std::min(n - 1, int(uniform() * n));
    }

    // Standard normal by the Box-Muller transform (the cosine branch only).
    double normal() {
        // u1 is at least 2^-54, so the logarithm stays finite and no result exceeds about 8.7 in
        // size. The two draws are separate statements because C++ leaves the order of evaluation
        // within a product open, and swapping them would change every scene.
        const double u1 = uniform();
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
    }

  private:
    // Each draw advances this state, so an added, removed or reordered draw changes all later
    // numbers of the same generator.
    std::mt19937_64 engine_;
};

// Brings an angle into (-pi, pi]. The uneven comparisons send -pi itself to +pi, so a heading
// straight left has one value.
double wrap_angle(double a) {
    while (a > kPi)
        a -= 2 * kPi;
    while (a <= -kPi)
        a += 2 * kPi;
    return a;
}

// With an aspect of at least 1 this is the ellipse's farthest reach from its centre, whatever its
// heading.
double long_semi_axis(const SceneOptions& o) {
    return o.radius * o.aspect;
}

// How far robot centres keep from the frame's edges.
double edge_margin(const SceneOptions& o) {
    // Two pixels beyond the longest reach keep a robot whole at any heading. This holds in the
    // stage's coordinates; a moving stage can still carry it out of the picture.
    return long_semi_axis(o) + 2;
}

void check(const SceneOptions& o) {
    auto fail = [](const char* what) { throw std::invalid_argument(what); };
    if (o.robots < 0)
        fail("the number of robots cannot be negative");
    // simulate takes the last frame time, so the list may not be empty.
    if (o.frames < 1)
        fail("a video needs at least one frame");
    // This also keeps width - 1 and height - 1, which render_frame divides by, away from zero.
    if (o.width < 8 || o.height < 8)
        fail("the frame must be at least 8 x 8 pixels");
    // Negated tests such as this one also reject NaN, for which every ordered comparison is false.
    if (!(o.fps > 0))
        fail("the frame rate must be positive");
    if (!(o.radius > 0) || !(o.aspect >= 1))
        fail("robots need a positive radius and an aspect ratio of at least 1");
    if (o.speed < 0 || o.diffusion < 0 || o.rotational_diffusion < 0)
        fail("speed and diffusion cannot be negative");
    if (o.vanish < 0 || o.vanish_frames < 1 || o.debris < 0 || !(o.debris_radius > 0))
        fail("vanishing and debris need non-negative counts and positive sizes");
    if (o.noise < 0 || o.gradient < 0)
        fail("noise and gradient cannot be negative");
    // render_frame divides by the background, and a darker robot keeps the absorbed share above 0
    // and at most 1.
    if (o.background < 1 || o.background > 255 || o.robot_grey < 0 || o.robot_grey >= o.background)
        fail("robots must be darker than the background, both grey levels in 0-255");
    // A jitter below 1 keeps every interval positive. simulate takes square roots of the
    // intervals, so time may not run backwards.
    if (o.jitter < 0 || o.jitter >= 1 || o.gap_s < 0)
        fail("the jitter must be in [0, 1) and the gap non-negative");
    if (!(o.min_distance >= 0))
        fail("the least distance between robots cannot be negative");
    if (!std::isfinite(o.stage_drift_x) || !std::isfinite(o.stage_drift_y) ||
        !(o.stage_walk >= 0) || !std::isfinite(o.stage_walk) ||
        !std::isfinite(o.stage_rotation_deg))
        fail("the stage's motion needs finite numbers and a random walk of 0 or more");
    if (o.supersample < 1)
        fail("supersampling needs at least one sample per pixel");
    // write_synthetic_video reads exactly four characters by index.
    if (o.fourcc.size() != 4)
        fail("the codec is a four-character code");
    // Makes the band for robot centres non-empty, which the clamping in reflect relies on. With
    // the default radius of 6 the margin is 8, and 16 is well below 239.
    const double m = edge_margin(o);
    if (2 * m >= o.width - 1 || 2 * m >= o.height - 1)
        fail("the robots do not fit in the frame");
    // Robots 0 and 1 are the steered pair, and crossing_pose divides by the end time, which is
    // positive only with more than one frame.
    if (o.cross != Crossing::none && (o.robots < 2 || o.frames < 3))
        fail("a crossing needs at least two robots and three frames");
}

// Sums the intervals from time 0. With 100 frames at 25 per second and a gap of 0.5 s, frame 50
// comes at 2.5 s instead of 2.0 s, and all later frames are moved by the same amount.
std::vector<double> frame_times(const SceneOptions& o, Random& random) {
    std::vector<double> t(std::size_t(o.frames), 0.0);
    const double step = 1.0 / o.fps;
    for (int i = 1; i < o.frames; ++i) {
        double dt = step;
        if (o.timing == Timing::jittered)
            dt *= 1.0 + o.jitter * (2.0 * random.uniform() - 1.0);
        if (o.timing == Timing::gap && i == o.frames / 2)
            dt += o.gap_s;
        t[std::size_t(i)] = t[std::size_t(i) - 1] + dt;
    }
    return t;
}

// The heading is in radians, from +x towards +y, with y pointing down as in the picture.
struct Pose {
    double x, y, heading;
};

// Bounces a free robot off the band of the frame its centre may use.
void reflect(Pose& p, double lo_x, double hi_x, double lo_y, double hi_y) {
    // A pass mirrors each axis at most once: with lo_x = 8, an x of 5 becomes 11. A step longer
    // than the band can land beyond the opposite edge, hence the repeated passes.
    for (int pass = 0; pass < 4; ++pass) {
        if (p.x < lo_x) {
            p.x = 2 * lo_x - p.x;
            // Reverses the horizontal part of the motion and keeps the vertical, as cos(pi - h) =
            // -cos(h) and the sine is unchanged.
            p.heading = kPi - p.heading;
        } else if (p.x > hi_x) {
            p.x = 2 * hi_x - p.x;
            p.heading = kPi - p.heading;
        }
        if (p.y < lo_y) {
            p.y = 2 * lo_y - p.y;
            // Negating the heading reverses only its sine, the vertical part.
            p.heading = -p.heading;
        } else if (p.y > hi_y) {
            p.y = 2 * hi_y - p.y;
            p.heading = -p.heading;
        }
    }
    // Whatever four passes could not fold back ends on the edge itself.
    p.x = std::clamp(p.x, lo_x, hi_x);
    p.y = std::clamp(p.y, lo_y, hi_y);
    p.heading = wrap_angle(p.heading);
}

// Robots 0 and 1 of a crossing: straight lines along the two diagonals through the frame's
// centre, reaching it at the middle time (touching) or each half a separation early and late.
Pose crossing_pose(const SceneOptions& o, int robot, double t, double t_end) {
    // The pose depends on the time alone, not on the previous pose or on random numbers, so uneven
    // frame intervals cannot bend the path.
    const double a = long_semi_axis(o);
    const double cx = (o.width - 1) / 2.0;
    const double cy = (o.height - 1) / 2.0;
    // Closest approach of the two centres when apart: two long semi-axes each side plus a gap.
    const double closest = 2 * a + std::max(4.0, a);
    // The two lines are perpendicular and the robots sit at u + shift and u - shift along them, so
    // their squared distance is 2u² + 2 shift², least at u = 0. For a = 6, closest is 18 and shift
    // 12.7, and 12.7 times the root of 2 is 18 again.
    const double shift = o.cross == Crossing::apart ? closest / std::sqrt(2.0) : 0.0;
    // A 45-degree line is the root of 2 longer than the side it spans. The shift comes off because
    // one robot overshoots by it at each end. For 320 x 240 and a = 6 this is 157.7 - 12.7 = 145.
    // Without a shift the result is positive for any options that passed check.
    const double room = (std::min(cx, cy) - edge_margin(o)) * std::sqrt(2.0) - shift;
    if (room <= 0)
        throw std::invalid_argument("the frame is too small for the robots to cross apart");
    const double half_path = 0.8 * room;
    // The pair's speed follows from the path and the video's length; the speed option has no
    // effect on it.
    const double speed = 2 * half_path / t_end;
    const double heading = robot == 0 ? kPi / 4 : 3 * kPi / 4;
    // At the middle time robot 0 is already past the centre by the shift and robot 1 is as far
    // short of it.
    const double s = speed * (t - t_end / 2) + (robot == 0 ? shift : -shift);
    return {cx + s * std::cos(heading), cy + s * std::sin(heading), heading};
}

}  // namespace

Scene simulate(const SceneOptions& o) {
    check(o);
    // The constants must differ from one another; two equal ones would feed two parts of the scene
    // the same numbers.
    Random timing_random(mix(o.seed ^ 0x7431));
    Random start_random(mix(o.seed ^ 0x5741));
    Random motion_random(mix(o.seed ^ 0x3077));
    Random vanish_random(mix(o.seed ^ 0x7a45));
    Random debris_random(mix(o.seed ^ 0xdeb5));
    Random stage_random(mix(o.seed ^ 0x57a6e));

    Scene scene;
    scene.frame_times = frame_times(o, timing_random);
    const double t_end = scene.frame_times.back();

    const double m = edge_margin(o);
    const double lo_x = m, hi_x = o.width - 1 - m, lo_y = m, hi_y = o.height - 1 - m;
    const double a = long_semi_axis(o);

    // Start apart from one another where the frame allows it.
    std::vector<Pose> poses;
    // The steered robots of a crossing get a start here too, but frame 0 replaces it.
    for (int r = 0; r < o.robots; ++r) {
        Pose p{};
        // If no attempt is clear, the last one is kept rather than failing, so robots may start
        // closer together in a crowded frame.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // A braced list is evaluated from left to right, which fixes the order of the three
            // draws.
            p = {start_random.uniform(lo_x, hi_x), start_random.uniform(lo_y, hi_y),
                 start_random.uniform(-kPi, kPi)};
            // With no earlier robots this is true, so the first draw of robot 0 is taken.
            const bool clear = std::all_of(poses.begin(), poses.end(), [&](const Pose& q) {
                return std::hypot(p.x - q.x, p.y - q.y) > std::max(2 * a + 2, o.min_distance);
            });
            if (clear)
                break;
        }
        poses.push_back(p);
    }
    const bool crossing = o.cross != Crossing::none;

    // Indexed by robot, then by frame.
    std::vector<std::vector<bool>> absent(std::size_t(o.robots),
                                          std::vector<bool>(std::size_t(o.frames), false));
    // Ensures that the range for the start below holds at least one frame; a shorter video gets no
    // dropouts.
    if (o.robots > 0 && o.frames > o.vanish_frames + 1) {
        for (int k = 0; k < o.vanish; ++k) {
            const int robot = vanish_random.integer(0, o.robots - 1);
            // With 100 frames and dropouts of 3, the start lies in 1 to 96 and the last absent
            // frame is at most 98, so every robot shows in the first and last frames. Dropouts
            // drawn for the same robot may overlap and merge.
            const int start = vanish_random.integer(1, o.frames - o.vanish_frames - 1);
            for (int f = start; f < start + o.vanish_frames; ++f)
                absent[std::size_t(robot)][std::size_t(f)] = true;
        }
    }

    scene.truth.reserve(std::size_t(o.robots) * std::size_t(o.frames));
    for (int f = 0; f < o.frames; ++f) {
        const double t = scene.frame_times[std::size_t(f)];
        const double dt = f == 0 ? 0.0 : t - scene.frame_times[std::size_t(f) - 1];
        // Robots move one after another in place: each is tested against the new positions of
        // lower-numbered robots and the old ones of higher-numbered robots. The steered pair comes
        // first, so the others meet it where it is now.
        for (int r = 0; r < o.robots; ++r) {
            Pose& p = poses[std::size_t(r)];
            if (crossing && r < 2) {
                p = crossing_pose(o, r, t, t_end);
            } else if (f > 0) {
                // Active Brownian motion, Euler-Maruyama over the frame interval.
                const double spread = std::sqrt(2 * o.diffusion * dt);
                // Random spread grows with the root of the time: 0.5 radians² per second over 0.04
                // s gives a standard deviation of 0.2 radians.
                const double turn = std::sqrt(2 * o.rotational_diffusion * dt);
                const Pose before = p;
                // Both coordinates use the heading from before this step's turn, so the heading
                // must be updated last.
                p.x += o.speed * std::cos(p.heading) * dt + spread * motion_random.normal();
                p.y += o.speed * std::sin(p.heading) * dt + spread * motion_random.normal();
                p.heading = wrap_angle(p.heading + turn * motion_random.normal());
                // Comes before the distance test, so that the position tested is the one that
                // would be recorded.
                reflect(p, lo_x, hi_x, lo_y, hi_y);
                if (o.min_distance > 0) {
                    bool bumps = false;
                    for (int q = 0; q < o.robots && !bumps; ++q) {
                        const Pose& other = poses[std::size_t(q)];
                        bumps = q != r && std::hypot(p.x - other.x, p.y - other.y) < o.min_distance;
                    }
                    // The position goes back, but the new heading is kept and reversed. The step's
                    // three random numbers are used up either way.
                    if (bumps)
                        p = {before.x, before.y, wrap_angle(p.heading + kPi)};
                }
            }
            // Absent robots get a row too, so there are exactly robots x frames rows, sorted by
            // frame, as the binary search in render_frame requires.
            TruthRow row;
            row.frame = f;
            row.time_s = t;
            row.particle = r;
            row.x = p.x;
            row.y = p.y;
            row.orientation_deg = p.heading * 180.0 / kPi;
            row.aspect = o.aspect;
            row.visible = !absent[std::size_t(r)][std::size_t(f)];
            scene.truth.push_back(row);
        }
    }

    const double dm = o.debris_radius + 2;
    for (int k = 0; k < o.debris; ++k)
        scene.debris.emplace_back(debris_random.uniform(dm, o.width - 1 - dm),
                                  debris_random.uniform(dm, o.height - 1 - dm));

    // The stage: drift and rotation in proportion to the time, the walk summed frame by frame.
    double walk_x = 0, walk_y = 0;
    // The first frame takes no walk step and has time 0, so its pose is zero and truth and picture
    // coincide there. A gap in the timing enlarges the drift, which follows time, but not the
    // walk, which counts frames.
    for (int f = 0; f < o.frames; ++f) {
        const double t = scene.frame_times[std::size_t(f)];
        if (f > 0 && o.stage_walk > 0) {
            walk_x += o.stage_walk * stage_random.normal();
            walk_y += o.stage_walk * stage_random.normal();
        }
        // A single frame has an end time of 0, and dividing by it would give NaN.
        const double share = t_end > 0 ? t / t_end : 0.0;
        scene.stage.push_back({o.stage_drift_x * t + walk_x, o.stage_drift_y * t + walk_y,
                               o.stage_rotation_deg * share});
    }
    return scene;
}

cv::Point2d stage_to_image(const StagePose& pose, cv::Point2d p, int width, int height) {
    // Pixel centres run from 0 to width - 1, hence the half of width - 1. The turn comes first, so
    // dx and dy are along the picture's axes. A 90-degree turn takes a point 10 to the right of
    // the centre to 10 below it.
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const double a = pose.rotation_deg * kPi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double x = p.x - cx, y = p.y - cy;
    return {cx + c * x - s * y + pose.dx, cy + s * x + c * y + pose.dy};
}

namespace {

// Adds an ellipse's coverage of each pixel, sampled on a supersample² grid, to `cover` (the
// covered fraction; overlapping shapes combine as independent absorbers would).
void cover_ellipse(cv::Mat& cover, double cx, double cy, double a, double b, double angle,
                   int supersample) {
    const double c = std::cos(angle), s = std::sin(angle);
    // The box uses the long semi-axis a in both directions, so it holds at any angle. For a shape
    // wholly outside the picture the clipped range is empty and nothing is drawn.
    const int x0 = std::max(0, int(std::floor(cx - a - 1)));
    const int x1 = std::min(cover.cols - 1, int(std::ceil(cx + a + 1)));
    const int y0 = std::max(0, int(std::floor(cy - a - 1)));
    const int y1 = std::min(cover.rows - 1, int(std::ceil(cy + a + 1)));
    const double step = 1.0 / supersample;
    const double samples = double(supersample) * supersample;
    // Just above half the diagonal of a pixel, the distance from its centre to a corner, so that
    // the two shortcuts below never misjudge a pixel on the outline.
    constexpr double kHalfDiagonal = 0.7072;
    for (int y = y0; y <= y1; ++y) {
        auto* row = cover.ptr<float>(y);
        for (int x = x0; x <= x1; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            double fraction;
            // The whole pixel lies outside the circle of radius a around the ellipse. The next
            // test is its counterpart, the circle of radius b within it; both need a >= b. Only
            // pixels in between are sampled.
            if (d - kHalfDiagonal > a) {
                continue;
            } else if (d + kHalfDiagonal < b) {
                fraction = 1;
            } else {
                int inside = 0;
                for (int j = 0; j < supersample; ++j) {
                    const double dy = y - 0.5 + (j + 0.5) * step - cy;
                    for (int i = 0; i < supersample; ++i) {
                        const double dx = x - 0.5 + (i + 0.5) * step - cx;
                        // Turns the sample into the ellipse's own axes and scales them by the
                        // semi-axes, so the outline becomes the unit circle.
                        const double u = (dx * c + dy * s) / a;
                        const double v = (-dx * s + dy * c) / b;
                        inside += u * u + v * v <= 1.0;
                    }
                }
                fraction = inside / samples;
            }
            // Multiplies the uncovered parts: two shapes covering half a pixel each leave a
            // quarter, so 0.75 is covered. The result never passes 1.
            row[x] = float(1.0 - (1.0 - row[x]) * (1.0 - fraction));
        }
    }
}

}  // namespace

cv::Mat render_frame(const SceneOptions& o, const Scene& scene, int frame) {
    cv::Mat cover(o.height, o.width, CV_32F, cv::Scalar(0));
    // The truth is in frame order.
    const auto first = std::partition_point(scene.truth.begin(), scene.truth.end(),
                                            [&](const TruthRow& r) { return r.frame < frame; });
    // Searches on from first, where the rows left begin with this frame's. A frame without rows
    // gives an empty range.
    const auto last = std::partition_point(first, scene.truth.end(),
                                           [&](const TruthRow& r) { return r.frame == frame; });
    // Everything on the stage moves with it; a scene made without a stage stands still.
    const StagePose pose =
        std::size_t(frame) < scene.stage.size() ? scene.stage[std::size_t(frame)] : StagePose{};
    for (auto it = first; it != last; ++it) {
        const TruthRow& row = *it;
        if (!row.visible)
            continue;
        const cv::Point2d at = stage_to_image(pose, {row.x, row.y}, o.width, o.height);
        // The stage's turn is added to the heading as well as moving the centre; otherwise long
        // robots would no longer point along their paths in the picture.
        cover_ellipse(cover, at.x, at.y, o.radius * row.aspect, o.radius,
                      (row.orientation_deg + pose.rotation_deg) * kPi / 180.0, o.supersample);
    }
    for (const cv::Point2d& d : scene.debris) {
        const cv::Point2d at = stage_to_image(pose, d, o.width, o.height);
        cover_ellipse(cover, at.x, at.y, o.debris_radius, o.debris_radius, 0.0, o.supersample);
    }

    // The noise of each frame from its own seed, so that any frame can be drawn alone.
    Random noise(mix(o.seed ^ (0x401523ull + std::uint64_t(frame) * 0x10001ull)));
    // The share of light a robot takes away. For 220 and 40 it is 0.818, so a covered pixel lit at
    // 220 shows 40, and one lit at 200 shows about 36.
    const double absorb = 1.0 - double(o.robot_grey) / o.background;
    const double cx = (o.width - 1) / 2.0, cy = (o.height - 1) / 2.0;
    cv::Mat out(o.height, o.width, CV_8UC3);
    for (int y = 0; y < o.height; ++y) {
        const auto* c = cover.ptr<float>(y);
        auto* px = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < o.width; ++x) {
            double light = o.background;
            if (o.gradient > 0) {
                // Half the depth as a left-to-right ramp, half as a vignette to the corners.
                const double across = double(x) / (o.width - 1);
                // Follows the frame number, not the time. At the halfway point both ramps weigh
                // the same and give 0.5 everywhere.
                const double turned = o.frames > 1 ? double(frame) / (o.frames - 1) : 0.0;
                const double ramp =
                    o.gradient_turns ? (1 - turned) * across + turned * (1 - across) : across;
                // Is 0 at the centre and 1 at the corners, where both squared terms are 1.
                const double vignette =
                    ((x - cx) * (x - cx) / (cx * cx) + (y - cy) * (y - cy) / (cy * cy)) / 2;
                light -= o.gradient * (0.5 * ramp + 0.5 * vignette);
            }
            double v = light * (1.0 - absorb * c[x]);
            // Drawn pixel by pixel in row order, so changing the noise level scales the same
            // pattern rather than making a new one.
            if (o.noise > 0)
                v += o.noise * noise.normal();
            // Noise or a deep gradient can push the value out of range, and without the clamp the
            // cast to 8 bits would wrap dark to bright.
            const auto grey = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            px[x] = cv::Vec3b(grey, grey, grey);
        }
    }
    return out;
}

namespace {

// to_chars ignores the locale, so the decimal mark is a point everywhere; a comma would split the
// CSV's columns. It writes no terminating null, so the end comes from r.ptr.
void put(std::string& out, double value, int decimals) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    out.append(buf, r.ptr);
}

void put(std::string& out, long value) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

}  // namespace

std::string truth_csv(const std::vector<TruthRow>& rows) {
    // The order of the names must match the order of the writes below.
    std::string out = "frame,time_s,particle,x,y,orientation_deg,aspect,visible\n";
    for (const TruthRow& r : rows) {
        // Numbered from 1 in the file, as the tracker and video players number frames.
        put(out, long(r.frame) + 1);
        out += ',';
        put(out, r.time_s, 6);
        out += ',';
        put(out, long(r.particle));
        out += ',';
        put(out, r.x, 4);
        out += ',';
        put(out, r.y, 4);
        out += ',';
        put(out, r.orientation_deg, 3);
        out += ',';
        put(out, r.aspect, 3);
        out += ',';
        out += r.visible ? '1' : '0';
        out += '\n';
    }
    return out;
}

SyntheticVideo write_synthetic_video(const SceneOptions& options,
                                     const std::filesystem::path& video_path,
                                     const std::filesystem::path& truth_path) {
    SyntheticVideo result;
    // Comes first, so that invalid options throw before a file is opened or overwritten.
    result.scene = simulate(options);
    const auto& f = options.fourcc;
    cv::VideoWriter writer(video_path.string(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc(f[0], f[1], f[2], f[3]), options.fps,
                           cv::Size(options.width, options.height));
    if (!writer.isOpened())
        throw std::runtime_error("cannot write the video " + video_path.string());
    // Frames are drawn and written one at a time, so only one picture is held in memory here.
    for (int i = 0; i < options.frames; ++i)
        writer.write(render_frame(options, result.scene, i));
    // Finishes the video file before the truth is written.
    writer.release();
    result.video = video_path;

    if (!truth_path.empty()) {
        // Binary mode keeps each line end a single byte on Windows too, so the file is the same on
        // every platform.
        std::ofstream out(truth_path, std::ios::binary | std::ios::trunc);
        out << truth_csv(result.scene.truth);
        // Closing flushes the buffer, so a write that fails only then, as on a full disk, still
        // shows in the test that follows. A failed opening is caught there too.
        out.close();
        if (!out)
            throw std::runtime_error("cannot write the truth file " + truth_path.string());
        result.truth = truth_path;
    }
    return result;
}

}  // namespace skelvanto::synthetic
