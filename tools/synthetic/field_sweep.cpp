/*
 * Simulates one robot under a stepped rotating field, draws it into a video and writes the
 * matching field log. The motion is computed first, in small sub-steps, and leaves behind the
 * frame centres and the list of direction segments. The centres then feed the renderer, while the
 * segments and the frequency steps supply the rows of the log. Times are kept in video time
 * throughout and shifted to the field's clock only as the log is written.
 */
#include "field_sweep.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <opencv2/videoio.hpp>

namespace skelvanto::synthetic {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Sub-steps per frame interval for moving the robot: its speed and direction are constant
// within each, so a change between frames costs at most a sub-step's distance.
constexpr int kSubSteps = 200;

// A stretch of constant direction, starting in video time and lasting until the next segment
// starts.
struct Segment {
    double start_s;
    double direction_deg;
};

// Shifting by 11 leaves a whole number below 2^53, which the factor turns into a fraction in [0,
// 1). The standard distributions may differ between libraries; this does not.
double uniform(std::mt19937_64& random, double low, double high) {
    // 53 random bits, the same on every machine.
    return low + (high - low) * double(random() >> 11) * 0x1.0p-53;
}

// 17 significant digits are enough to read the same double back.
std::string number(double v) {
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

}  // namespace

// Both branches give c_px * f at the step-out frequency, so the speed has no jump there. With 5
// pixels per turn and step-out at 12 Hz, 20 Hz gives 5 * (20 - 16) = 20 pixels/s, against 60 at 12
// Hz.
double sweep_speed_px_s(const FieldSweepOptions& o, double f) {
    return f <= o.f_so_hz ? o.c_px * f : o.c_px * (f - std::sqrt(f * f - o.f_so_hz * o.f_so_hz));
}

FieldSweep write_field_sweep(const FieldSweepOptions& o, const std::filesystem::path& video,
                             const std::filesystem::path& log) {
    if (o.frequencies_hz.empty() || o.fps <= 0 || o.step_s <= 0 || o.shortest_s <= 0 ||
        o.longest_s < o.shortest_s)
        throw std::invalid_argument("no sweep with these options");
    const double duration = o.step_s * double(o.frequencies_hz.size());
    const int frames = static_cast<int>(std::floor(duration * o.fps));
    // Pixel centres lie on whole numbers, so the middle of 480 columns is 239.5.
    const cv::Point2d middle((o.width - 1) / 2.0, (o.height - 1) / 2.0);
    const auto frequency_at = [&](double t) {
        const auto k = static_cast<std::size_t>(std::clamp(t / o.step_s, 0.0, duration - 1e-9));
        return o.frequencies_hz[std::min(k, o.frequencies_hz.size() - 1)];
    };

    // Move the robot; each new direction points within 80° of the way to the middle.
    std::mt19937_64 random(o.seed);
    FieldSweep sweep;
    sweep.frames = frames;
    std::vector<Segment> segments;
    cv::Point2d at = middle;
    // Starting at 0 makes the first sub-step open a segment, so segments.back() below has
    // something to return.
    double next_change = 0;
    const double dt = 1 / (o.fps * kSubSteps);
    for (int i = 0; i < frames; ++i) {
        // Stored before the robot moves, so centre i belongs to time i / fps.
        sweep.centres.push_back(at);
        for (int s = 0; s < kSubSteps; ++s) {
            // Computed from the counters and not summed up, which keeps rounding errors from
            // piling up.
            const double t = (i * kSubSteps + s) * dt;
            if (t >= next_change) {
                const double home = std::atan2(middle.y - at.y, middle.x - at.x) * 180 / kPi;
                double d = home + uniform(random, -80, 80);
                // Wraps to [-180, 180]: 170 + 60 = 230 becomes -130.
                d = std::remainder(d, 360.0);
                // Records the drawn time, not the sub-step that noticed it, so the log and the
                // returned list agree exactly.
                segments.push_back({next_change, d});
                sweep.direction_changes_s.push_back(next_change);
                next_change += uniform(random, o.shortest_s, o.longest_s);
            }
            // Taken at the middle of the sub-step, so rounding at a frequency boundary cannot pick
            // the wrong side.
            const double v = sweep_speed_px_s(o, frequency_at(t + dt / 2));
            const double a = segments.back().direction_deg * kPi / 180;
            at += cv::Point2d(std::cos(a), std::sin(a)) * (v * dt);
        }
    }

    SceneOptions scene_options;
    scene_options.robots = 1;
    scene_options.frames = frames;
    scene_options.width = o.width;
    scene_options.height = o.height;
    scene_options.fps = o.fps;
    scene_options.radius = o.radius;
    Scene scene;
    for (int i = 0; i < frames; ++i) {
        // The drawn positions are the simulated centres themselves, with no second calculation
        // that could differ.
        scene.truth.push_back(
            {i, i / o.fps, 0, sweep.centres[i].x, sweep.centres[i].y, 0, 1, true});
        scene.frame_times.push_back(i / o.fps);
    }
    // The codec text is read at indices 0 to 3, so it has to hold four characters.
    cv::VideoWriter writer(
        video.string(), cv::CAP_FFMPEG,
        cv::VideoWriter::fourcc(o.fourcc[0], o.fourcc[1], o.fourcc[2], o.fourcc[3]), o.fps,
        cv::Size(o.width, o.height));
    if (!writer.isOpened())
        throw std::runtime_error("cannot write the video " + video.string());
    for (int i = 0; i < frames; ++i) {
        cv::Mat frame = render_frame(scene_options, scene, i);
        // flash_frame counts from 1 and i from 0: the defaults 16 and 3 light i = 15, 16 and 17.
        if (i + 1 >= o.flash_frame && i + 1 < o.flash_frame + o.flash_frames)
            frame(o.flash_region).setTo(cv::Scalar(255, 255, 255));
        writer.write(frame);
    }
    // Finishes the video file before the log is begun.
    writer.release();

    // The log: a row where anything changes, in field time, from before the video to after it.
    struct Row {
        double video_s;
        bool flash;
    };
    // The first row falls on field time 0. The default flash is at 15 / 30 = 0.5 s of video, which
    // the log shows as 0.87 s.
    std::vector<Row> rows{{-o.offset_s, false}, {(o.flash_frame - 1) / o.fps, true}};
    for (std::size_t k = 1; k < o.frequencies_hz.size(); ++k)
        rows.push_back({o.step_s * double(k), false});
    for (const Segment& s : segments)
        rows.push_back({s.start_s, false});
    rows.push_back({duration + 0.5, false});
    // Stability matters for ties: the flash row was added before the step and segment rows, so it
    // comes first and is the one kept below.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.video_s < b.video_s; });
    std::ostringstream text;
    text << "time_s,frequency_hz,field_mT,direction_deg,coil_x,coil_y,flash\n";
    double last = -1e300;
    for (const Row& row : rows) {
        const double field_s = row.video_s + o.offset_s;
        if (field_s <= last)
            continue;  // a change at the same time as another: one row says both
        last = field_s;
        // Rows before the video starts show the first frequency and direction.
        const double t = std::max(row.video_s, 0.0);
        // The last segment that starts at or before t; the first starts at 0, so stepping back by
        // one stays inside the list.
        const auto segment =
            std::upper_bound(segments.begin(), segments.end(), t,
                             [](double v, const Segment& s) { return v < s.start_s; }) -
            1;
        const double d = segment->direction_deg;
        text << number(field_s) << "," << number(frequency_at(t)) << "," << number(o.field_mT)
             << "," << number(d) << "," << number(std::cos(d * kPi / 180)) << ","
             << number(std::sin(d * kPi / 180)) << "," << (row.flash ? 1 : 0) << "\n";
    }
    std::ofstream out(log, std::ios::binary | std::ios::trunc);
    out << text.str();
    // Closing flushes the buffer, so the test after it also catches a disk that filled up at the
    // end.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write the field log " + log.string());
    return sweep;
}

}  // namespace skelvanto::synthetic
