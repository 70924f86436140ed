#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "common/abandon.h"
#include "tracking/body_axis.h"
#include "tracking/multi_track.h"

namespace skelvanto {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One track laid over the processed frames: where its rows are, and its input to the motion
// analysis from its first row's processed frame to its last.
struct TrackSpan {
    std::size_t first = 0;           // processed-frame index of the first row
    std::vector<std::size_t> index;  // processed-frame index of each row
    std::vector<MotionInput> input;  // processed frames first .. last
};

TrackSpan lay_out(const MultiTrackRecord& record, const ObjectTrack& track, double pixel_dist_um) {
    TrackSpan span;
    span.index.reserve(track.rows.size());
    for (const ObjectRow& row : track.rows) {
        const auto at = std::lower_bound(record.frames.begin(), record.frames.end(), row.frame);
        if (at == record.frames.end() || *at != row.frame) {
            throw Abandon("track analysis: track " + std::to_string(track.number) +
                          " has a row at frame " + std::to_string(row.frame) +
                          ", which is not a processed frame");
        }
        const auto i = std::size_t(at - record.frames.begin());
        if (!span.index.empty() && i <= span.index.back()) {
            throw Abandon("track analysis: the rows of track " + std::to_string(track.number) +
                          " are not in increasing frame order");
        }
        span.index.push_back(i);
    }
    if (span.index.empty())
        return span;
    span.first = span.index.front();
    span.input.resize(span.index.back() - span.first + 1);
    for (std::size_t j = 0; j < span.input.size(); ++j)
        span.input[j].time_s = record.times_s[span.first + j];
    for (std::size_t r = 0; r < track.rows.size(); ++r) {
        const ObjectRow& row = track.rows[r];
        span.input[span.index[r] - span.first].centre_um =
            PointUm{row.x_px * pixel_dist_um, row.y_px * pixel_dist_um};
    }
    return span;
}

// The row's axis is the robot's own and says something.
bool axis_usable(const ObjectRow& row) {
    return row.axis_meaningful && !row.merged && std::isfinite(row.orientation_deg);
}

void axis_and_heading(const ObjectTrack& track, const TrackSpan& span, TrackAnalysis& a) {
    a.axis_heading_deg.assign(track.rows.size(), std::nullopt);
    double sum = 0, elongation_sum = 0;
    std::size_t count = 0, elongation_count = 0;
    for (std::size_t r = 0; r < track.rows.size(); ++r) {
        const ObjectRow& row = track.rows[r];
        if (!row.merged && std::isfinite(row.elongation)) {
            elongation_sum += row.elongation;
            ++elongation_count;
        }
        const auto& heading = a.motion.frames[span.index[r] - span.first].heading_deg;
        // A centre that is not finite gives a step without a direction (nan).
        if (!heading || !std::isfinite(*heading) || !axis_usable(row))
            continue;
        const double angle = axis_heading_angle_deg(row.orientation_deg, *heading);
        a.axis_heading_deg[r] = angle;
        sum += angle;
        ++count;
    }
    if (count > 0)
        a.mean_axis_heading_deg = sum / double(count);
    if (elongation_count > 0)
        a.mean_elongation = elongation_sum / double(elongation_count);
}

// The change of an axis angle (degrees) taken the short way for a line: in (-90, 90].
double axis_change_deg(double from, double to) {
    double d = std::fmod(to - from, 180.0);
    if (d > 90.0)
        d -= 180.0;
    else if (d <= -90.0)
        d += 180.0;
    return d;
}

void rotational_diffusion(const MultiTrackRecord& record, const ObjectTrack& track,
                          const TrackSpan& span, TrackAnalysis& a) {
    constexpr int kLags = TrackAnalysis::kRotationalFitLags;
    // Sums over the pairs at lags 1 .. kLags of the squared angle change and of the time.
    std::array<double, kLags + 1> squares{}, times{};
    std::array<std::size_t, kLags + 1> pairs{};
    // The current run of usable rows in consecutive processed frames: unwrapped angles (rad)
    // and times.
    std::vector<double> angle, time;
    auto close_run = [&] {
        for (int k = 1; k <= kLags && std::size_t(k) < angle.size(); ++k) {
            for (std::size_t i = 0; i + k < angle.size(); ++i) {
                const double d = angle[i + k] - angle[i];
                squares[k] += d * d;
                times[k] += time[i + k] - time[i];
                ++pairs[k];
            }
        }
        angle.clear();
        time.clear();
    };
    const double radians = std::numbers::pi / 180.0;
    for (std::size_t r = 0; r < track.rows.size(); ++r) {
        const ObjectRow& row = track.rows[r];
        if (!axis_usable(row)) {
            close_run();
            continue;
        }
        const bool follows = !angle.empty() && span.index[r] == span.index[r - 1] + 1;
        if (!follows) {
            close_run();
            angle.push_back(row.orientation_deg * radians);
        } else {
            const double before = track.rows[r - 1].orientation_deg;
            angle.push_back(angle.back() + axis_change_deg(before, row.orientation_deg) * radians);
        }
        time.push_back(record.times_s[span.index[r]]);
    }
    close_run();

    // Least squares of <Δθ²> = s τ + c over the lags with pairs and finite values.
    std::vector<std::pair<double, double>> points;
    for (int k = 1; k <= kLags; ++k) {
        if (pairs[k] == 0)
            continue;
        const double tau = times[k] / double(pairs[k]);
        const double m = squares[k] / double(pairs[k]);
        if (std::isfinite(tau) && std::isfinite(m))
            points.emplace_back(tau, m);
    }
    if (points.size() < std::size_t(TrackAnalysis::kRotationalMinLags))
        return;
    double mean_tau = 0, mean_m = 0;
    for (const auto& [tau, m] : points)
        mean_tau += tau, mean_m += m;
    mean_tau /= double(points.size());
    mean_m /= double(points.size());
    double stt = 0, stm = 0;
    for (const auto& [tau, m] : points) {
        stt += (tau - mean_tau) * (tau - mean_tau);
        stm += (tau - mean_tau) * (m - mean_m);
    }
    if (!(stt > 0))
        return;
    const double slope = stm / stt;
    a.rotational_diffusion_rad2_s = slope / 2;
    a.rotational_offset_rad2 = mean_m - slope * mean_tau;
    a.rotational_lags = int(points.size());
}

// Adds one track's pairs at lags 1 .. the size of the sums to them. The lags of the track's own
// MSD curve are taken from it (its mean times its pairs), which spares summing the pairs twice;
// the lags beyond, which a track shorter than the record has, are summed here.
void add_pairs(const TrackSpan& span, const std::vector<MsdPoint>& curve,
               std::vector<double>& squares, std::vector<double>& times,
               std::vector<std::size_t>& pairs, std::vector<int>& tracks) {
    const std::vector<MotionInput>& in = span.input;
    const std::size_t n = in.size();
    const std::size_t lags = std::min(squares.size() - 1, n == 0 ? 0 : n - 1);
    auto add = [&](std::size_t k, double s, double t, std::size_t count) {
        if (count == 0)
            return;
        squares[k] += s;
        times[k] += t;
        pairs[k] += count;
        ++tracks[k];
    };
    const std::size_t from_curve = std::min(lags, curve.size());
    for (std::size_t k = 1; k <= from_curve; ++k) {
        const MsdPoint& p = curve[k - 1];
        if (p.pairs > 0)
            add(k, *p.msd_um2 * double(p.pairs), p.lag_s * double(p.pairs), p.pairs);
    }
    if (from_curve == lags)
        return;
    std::vector<double> x(n), y(n);
    std::vector<char> tracked(n);
    for (std::size_t i = 0; i < n; ++i) {
        tracked[i] = in[i].centre_um.has_value();
        x[i] = tracked[i] ? in[i].centre_um->x : 0;
        y[i] = tracked[i] ? in[i].centre_um->y : 0;
    }
    for (std::size_t k = from_curve + 1; k <= lags; ++k) {
        double s = 0, t = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i + k < n; ++i) {
            if (!tracked[i] || !tracked[i + k])
                continue;
            const double dx = x[i + k] - x[i];
            const double dy = y[i + k] - y[i];
            s += dx * dx + dy * dy;
            t += in[i + k].time_s - in[i].time_s;
            ++count;
        }
        add(k, s, t, count);
    }
}

EnsembleMsd ensemble_msd(const MultiTrackRecord& record, const std::vector<TrackSpan>& spans,
                         const std::vector<TrackAnalysis>& analyses) {
    EnsembleMsd e;
    const std::size_t n = record.frames.size();
    const std::size_t lags = n / 4;
    std::vector<double> squares(lags + 1), times(lags + 1);
    std::vector<std::size_t> pairs(lags + 1);
    std::vector<int> tracks(lags + 1);
    for (std::size_t t = 0; t < spans.size(); ++t)
        add_pairs(spans[t], analyses[t].motion.msd, squares, times, pairs, tracks);

    const double interval =
        n >= 2 ? (record.times_s.back() - record.times_s.front()) / double(n - 1) : kNaN;
    std::vector<MsdPoint> curve;
    curve.reserve(lags);
    e.points.reserve(lags);
    for (std::size_t k = 1; k <= lags; ++k) {
        EnsembleMsdPoint p;
        p.lag_frames = int(k);
        p.pairs = pairs[k];
        p.tracks = tracks[k];
        if (pairs[k] > 0) {
            p.msd_um2 = squares[k] / double(pairs[k]);
            p.lag_s = times[k] / double(pairs[k]);
        } else {
            p.lag_s = double(k) * interval;
        }
        e.points.push_back(p);
        curve.push_back({p.lag_frames, p.lag_s, p.msd_um2, p.pairs});
    }
    e.fit = fit_msd(curve);
    e.alpha = msd_log_log_slope(curve, e.alpha_lags);
    return e;
}

}  // namespace

MultiTrackAnalysis analyse_tracks(const MultiTrackRecord& record, double pixel_dist_um) {
    if (record.frames.size() != record.times_s.size())
        throw Abandon("track analysis: the processed frames and their times differ in number");
    MultiTrackAnalysis result;
    std::vector<TrackSpan> spans;
    spans.reserve(record.tracks.size());
    result.tracks.reserve(record.tracks.size());
    for (const ObjectTrack& track : record.tracks) {
        spans.push_back(lay_out(record, track, pixel_dist_um));
        const TrackSpan& span = spans.back();
        TrackAnalysis a;
        a.number = track.number;
        a.points = track.rows.size();
        if (!track.rows.empty()) {
            a.first_frame = track.rows.front().frame;
            a.last_frame = track.rows.back().frame;
            a.motion = analyse_motion(span.input);
            axis_and_heading(track, span, a);
            rotational_diffusion(record, track, span, a);
        }
        result.tracks.push_back(std::move(a));
    }
    result.ensemble = ensemble_msd(record, spans, result.tracks);
    return result;
}

}  // namespace skelvanto
