#include "tracking/motion_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "common/abandon.h"

namespace skelvanto {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double degrees(double radians) {
    return radians * 180.0 / std::numbers::pi;
}

// An angle in degrees brought into (-180, 180].
double wrap_degrees(double a) {
    a = std::fmod(a, 360.0);
    if (a > 180.0)
        a -= 360.0;
    else if (a <= -180.0)
        a += 360.0;
    return a;
}

double distance(const PointUm& a, const PointUm& b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

// The values of the step from frame i - 1 to frame i.
void describe_step(const std::vector<MotionInput>& in, std::size_t i, FrameMotion& f) {
    const auto& from = in[i - 1].centre_um;
    const auto& to = in[i].centre_um;
    if (!from || !to)
        return;
    const double dx = to->x - from->x;
    const double dy = to->y - from->y;
    f.displacement_um = std::hypot(dx, dy);
    const double dt = in[i].time_s - in[i - 1].time_s;
    if (dt > 0)
        f.speed_um_s = *f.displacement_um / dt;
    if (*f.displacement_um > 0)
        f.heading_deg = wrap_degrees(degrees(std::atan2(dy, dx)));
}

std::vector<FrameMotion> per_frame(const std::vector<MotionInput>& in) {
    std::vector<FrameMotion> frames(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        frames[i].time_s = in[i].time_s;
        frames[i].centre_um = in[i].centre_um;
        if (i >= 1)
            describe_step(in, i, frames[i]);
        if (i >= 2 && frames[i].heading_deg && frames[i - 1].heading_deg) {
            // The headings belong to the middles of their steps.
            const double dt = (in[i].time_s - in[i - 2].time_s) / 2;
            if (dt > 0) {
                frames[i].turn_deg_s =
                    wrap_degrees(*frames[i].heading_deg - *frames[i - 1].heading_deg) / dt;
            }
        }
    }
    return frames;
}

double mean_interval(const std::vector<MotionInput>& in) {
    if (in.size() < 2)
        return kNaN;
    return (in.back().time_s - in.front().time_s) / double(in.size() - 1);
}

// The point of lag k from its sums over the pairs.
MsdPoint msd_point(std::size_t k, double squares, double times, std::size_t pairs,
                   double interval) {
    MsdPoint p;
    p.lag_frames = int(k);
    p.pairs = pairs;
    if (pairs > 0) {
        p.msd_um2 = squares / double(pairs);
        // Sums taken through the FFT can land a rounding error below 0. A nan (from positions at
        // inf) stays nan: it is no MSD of 0.
        if (*p.msd_um2 < 0)
            p.msd_um2 = 0.0;
        p.lag_s = times / double(pairs);
    } else {
        p.lag_s = double(k) * interval;
    }
    return p;
}

// The plain product: std::complex's operator* takes a slow path to handle infinities.
std::complex<double> times(std::complex<double> a, std::complex<double> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// In-place radix-2 FFT of a power-of-two length; `inverse` without the 1 / n.
void fft(std::vector<std::complex<double>>& a, bool inverse) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Each twiddle from its angle, not by repeated products, which drift.
    std::vector<std::complex<double>> twiddle(n / 2);
    const double sign = inverse ? 1 : -1;
    for (std::size_t k = 0; k < n / 2; ++k)
        twiddle[k] = std::polar(1.0, sign * 2 * std::numbers::pi * double(k) / double(n));
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t step = n / len;
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t j = 0; j < len / 2; ++j) {
                const std::complex<double> u = a[i + j];
                const std::complex<double> v = times(a[i + j + len / 2], twiddle[j * step]);
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
            }
        }
    }
}

std::vector<std::complex<double>> spectrum(const std::vector<double>& values, std::size_t size) {
    std::vector<std::complex<double>> a(size);
    std::copy(values.begin(), values.end(), a.begin());
    fft(a, false);
    return a;
}

}  // namespace

std::vector<MsdPoint> msd_by_pairs(const std::vector<MotionInput>& in) {
    const std::size_t n = in.size();
    const double interval = mean_interval(in);
    std::vector<double> x(n), y(n), t(n);
    std::vector<char> tracked(n);
    for (std::size_t i = 0; i < n; ++i) {
        tracked[i] = in[i].centre_um.has_value();
        x[i] = tracked[i] ? in[i].centre_um->x : 0;
        y[i] = tracked[i] ? in[i].centre_um->y : 0;
        t[i] = in[i].time_s;
    }
    std::vector<MsdPoint> curve;
    curve.reserve(n / 4);
    for (std::size_t k = 1; k <= n / 4; ++k) {
        double squares = 0, times = 0;
        std::size_t pairs = 0;
        for (std::size_t i = 0; i + k < n; ++i) {
            if (!tracked[i] || !tracked[i + k])
                continue;
            const double dx = x[i + k] - x[i];
            const double dy = y[i + k] - y[i];
            squares += dx * dx + dy * dy;
            times += t[i + k] - t[i];
            ++pairs;
        }
        curve.push_back(msd_point(k, squares, times, pairs, interval));
    }
    return curve;
}

// With m the tracked flags and corr(a, b)[k] = sum over i of a[i] b[i + k]:
//   pairs[k]   = corr(m, m)
//   squares[k] = corr(m, m r²) + corr(m r², m) - 2 corr(x, x) - 2 corr(y, y)
//   lag_times[k] = corr(m, m t) - corr(m t, m)
// where x and y are 0 at gaps. Positions and times are taken from their means first, which keeps
// the sums, and so their rounding, small.
std::vector<MsdPoint> msd_by_fft(const std::vector<MotionInput>& in) {
    const std::size_t n = in.size();
    const double interval = mean_interval(in);
    double mx = 0, my = 0, mt = 0;
    std::size_t count = 0;
    for (const MotionInput& f : in) {
        mt += f.time_s;
        if (f.centre_um) {
            mx += f.centre_um->x, my += f.centre_um->y;
            ++count;
        }
    }
    if (count > 0)
        mx /= double(count), my /= double(count);
    if (n > 0)
        mt /= double(n);

    std::vector<double> m(n), x(n), y(n), r2(n), t(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!in[i].centre_um)
            continue;
        m[i] = 1;
        x[i] = in[i].centre_um->x - mx;
        y[i] = in[i].centre_um->y - my;
        r2[i] = x[i] * x[i] + y[i] * y[i];
        t[i] = in[i].time_s - mt;
    }
    std::size_t size = 1;
    while (size < 2 * n)
        size <<= 1;
    // One spectrum at a time beside that of m, added into the three sums as it comes: a
    // million frames take a few hundred MB at most.
    const auto M = spectrum(m, size);
    std::vector<std::complex<double>> pairs(size), squares(size), lag_times(size);
    for (std::size_t f = 0; f < size; ++f)
        pairs[f] = times(std::conj(M[f]), M[f]);
    {
        const auto R = spectrum(r2, size);
        for (std::size_t f = 0; f < size; ++f)
            squares[f] = times(std::conj(M[f]), R[f]) + times(std::conj(R[f]), M[f]);
    }
    for (const std::vector<double>* axis : {&x, &y}) {
        const auto A = spectrum(*axis, size);
        for (std::size_t f = 0; f < size; ++f)
            squares[f] -= 2.0 * times(std::conj(A[f]), A[f]);
    }
    {
        const auto T = spectrum(t, size);
        for (std::size_t f = 0; f < size; ++f)
            lag_times[f] = times(std::conj(M[f]), T[f]) - times(std::conj(T[f]), M[f]);
    }
    for (auto* a : {&pairs, &squares, &lag_times})
        fft(*a, true);

    std::vector<MsdPoint> curve;
    curve.reserve(n / 4);
    const double scale = 1.0 / double(size);
    for (std::size_t k = 1; k <= n / 4; ++k) {
        const auto count_k = std::size_t(std::llround(pairs[k].real() * scale));
        curve.push_back(msd_point(k, squares[k].real() * scale, lag_times[k].real() * scale,
                                  count_k, interval));
    }
    return curve;
}

namespace {

// Solves the n x n system `a` x = `b` (n <= 3) by elimination with partial pivoting; false for a
// matrix that is singular to rounding, measured against its largest entry.
template <std::size_t N>
bool solve(std::array<std::array<double, N>, N> a, std::array<double, N> b,
           std::array<double, N>& x) {
    double scale = 0;
    for (const auto& row : a)
        for (double v : row)
            scale = std::max(scale, std::abs(v));
    if (!(scale > 0))
        return false;
    for (std::size_t col = 0; col < N; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < N; ++r) {
            if (std::abs(a[r][col]) > std::abs(a[pivot][col]))
                pivot = r;
        }
        if (!(std::abs(a[pivot][col]) > 1e-12 * scale))
            return false;
        std::swap(a[pivot], a[col]);
        std::swap(b[pivot], b[col]);
        for (std::size_t r = col + 1; r < N; ++r) {
            const double f = a[r][col] / a[col][col];
            for (std::size_t c = col; c < N; ++c)
                a[r][c] -= f * a[col][c];
            b[r] -= f * b[col];
        }
    }
    for (std::size_t col = N; col-- > 0;) {
        double sum = b[col];
        for (std::size_t c = col + 1; c < N; ++c)
            sum -= a[col][c] * x[c];
        x[col] = sum / a[col][col];
    }
    return true;
}

}  // namespace

// Least squares of m = a u + b u² (+ c) over the given lags, u = τ / τ₁ (the first lag's time),
// which keeps the normal equations of lags in milliseconds or in hours equally well conditioned.
// The constant needs a third lag; with two the fit goes through 0.
MsdFit fit_msd(const std::vector<MsdPoint>& curve) {
    MsdFit fit;
    std::vector<std::pair<double, double>> points;
    for (const MsdPoint& p : curve) {
        if (fit.lags_used == MsdFit::kFitLags)
            break;
        // A lag without pairs has nothing to fit; one whose MSD or time overflowed (inf) or came
        // out as nan (from positions at inf) would make every term of the fit nan.
        if (!p.msd_um2 || !std::isfinite(*p.msd_um2) || !std::isfinite(p.lag_s))
            continue;
        points.emplace_back(p.lag_s, *p.msd_um2);
        ++fit.lags_used;
    }
    fit.diffusion_um2_s = fit.v_squared = fit.speed_um_s = fit.localisation_error_um = kNaN;
    if (fit.lags_used < 2 || !(points.front().first > 0))
        return fit;
    const double unit = points.front().first;
    // Sums of u^k and of u^k m.
    std::array<double, 5> su{};
    std::array<double, 3> sm{};
    for (const auto& [tau, m] : points) {
        const double u = tau / unit;
        double power = 1;
        for (std::size_t k = 0; k < su.size(); ++k, power *= u) {
            su[k] += power;
            if (k < sm.size())
                sm[k] += power * m;
        }
    }
    double a = 0, b = 0, c = 0;
    if (fit.lags_used >= 3) {
        std::array<double, 3> x{};
        if (!solve<3>({{{su[2], su[3], su[1]}, {su[3], su[4], su[2]}, {su[1], su[2], su[0]}}},
                      {sm[1], sm[2], sm[0]}, x))
            return fit;
        a = x[0], b = x[1], c = x[2];
    } else {
        std::array<double, 2> x{};
        if (!solve<2>({{{su[2], su[3]}, {su[3], su[4]}}}, {sm[1], sm[2]}, x))
            return fit;
        a = x[0], b = x[1];
    }
    // A term whose share of the largest MSD fitted is at the level of rounding is 0: a straight
    // run's D must not come out as -2e-15 and read as "not diffusive".
    double largest_u = 0, largest_m = 0;
    for (const auto& [tau, m] : points) {
        largest_u = std::max(largest_u, tau / unit);
        largest_m = std::max(largest_m, std::abs(m));
    }
    const double rounding = 1e-9 * largest_m;
    if (std::abs(a) * largest_u <= rounding)
        a = 0;
    if (std::abs(c) <= rounding)
        c = 0;
    fit.valid = true;
    fit.diffusion_um2_s = a / unit / 4;
    fit.v_squared = b / (unit * unit);
    fit.speed_um_s = std::sqrt(std::max(fit.v_squared, 0.0));
    fit.offset_um2 = c;
    fit.localisation_error_um = fit.lags_used >= 3 ? std::sqrt(std::max(c, 0.0)) / 2 : kNaN;
    return fit;
}

double msd_log_log_slope(const std::vector<MsdPoint>& curve, int& used) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    used = 0;
    for (const MsdPoint& p : curve) {
        if (p.lag_frames > 10)
            break;
        if (!p.msd_um2 || !(*p.msd_um2 > 0) || !(p.lag_s > 0) || !std::isfinite(*p.msd_um2) ||
            !std::isfinite(p.lag_s))
            continue;
        const double lx = std::log(p.lag_s), ly = std::log(*p.msd_um2);
        sx += lx, sy += ly, sxx += lx * lx, sxy += lx * ly;
        ++used;
    }
    const double denominator = used * sxx - sx * sx;
    if (used < 2 || !(denominator > 0))
        return kNaN;
    return (used * sxy - sx * sy) / denominator;
}

namespace {

void path_measures(const std::vector<MotionInput>& in, MotionSummary& s) {
    const PointUm* first = nullptr;
    const PointUm* last = nullptr;
    for (const MotionInput& f : in) {
        if (!f.centre_um)
            continue;
        if (last)
            s.path_length_um += distance(*last, *f.centre_um);
        else
            first = &*f.centre_um;
        last = &*f.centre_um;
    }
    s.net_displacement_um = first ? distance(*first, *last) : 0;
    s.straightness = s.path_length_um > 0 ? s.net_displacement_um / s.path_length_um : kNaN;

    const MotionInput* first_tracked = nullptr;
    const MotionInput* last_tracked = nullptr;
    for (const MotionInput& f : in) {
        if (!f.centre_um)
            continue;
        if (!first_tracked)
            first_tracked = &f;
        last_tracked = &f;
    }
    s.tracked_time_s = s.mean_speed_um_s = s.net_velocity_um_s = kNaN;
    if (first_tracked && last_tracked != first_tracked) {
        s.tracked_time_s = last_tracked->time_s - first_tracked->time_s;
        if (s.tracked_time_s > 0) {
            s.mean_speed_um_s = s.path_length_um / s.tracked_time_s;
            s.net_velocity_um_s = s.net_displacement_um / s.tracked_time_s;
        }
    }
}

}  // namespace

double MsdFit::msd(double lag_s) const {
    return 4 * diffusion_um2_s * lag_s + v_squared * lag_s * lag_s + offset_um2;
}

MotionAnalysis analyse_motion(const std::vector<MotionInput>& input) {
    MotionAnalysis a;
    a.frames = per_frame(input);
    a.summary.mean_interval_s = mean_interval(input);
    a.msd = input.size() <= kMsdPairsUpTo ? msd_by_pairs(input) : msd_by_fft(input);
    a.summary.fit = fit_msd(a.msd);
    a.summary.alpha = msd_log_log_slope(a.msd, a.summary.alpha_lags);
    path_measures(input, a.summary);
    return a;
}

std::vector<MotionInput> motion_input(const std::vector<double>& time_s,
                                      const std::vector<double>& x_um,
                                      const std::vector<double>& y_um,
                                      const std::vector<int>& failed) {
    const std::size_t n = time_s.size();
    if (x_um.size() != n || y_um.size() != n || failed.size() != n)
        throw Abandon("motion analysis: the per-frame lists differ in length");
    std::vector<MotionInput> in(n);
    for (std::size_t i = 0; i < n; ++i) {
        in[i].time_s = time_s[i];
        if (failed[i] == 0)
            in[i].centre_um = PointUm{x_um[i], y_um[i]};
    }
    return in;
}

std::vector<std::optional<double>> frame_motion_values(const FrameMotion& f) {
    return {f.displacement_um, f.speed_um_s, f.heading_deg, f.turn_deg_s};
}

std::vector<std::pair<std::string, double>> motion_summary_values(const MotionSummary& s) {
    return {{"diffusion_um2_s", s.fit.negative_diffusion() ? kNaN : s.fit.diffusion_um2_s},
            {"propulsion_speed_um_s", s.fit.speed_um_s},
            {"alpha", s.alpha},
            {"straightness", s.straightness},
            {"path_length_um", s.path_length_um},
            {"net_displacement_um", s.net_displacement_um},
            {"mean_interval_s", s.mean_interval_s},
            {"fit_lags", double(s.fit.lags_used)},
            {"localisation_error_um", s.fit.localisation_error_um},
            {"tracked_time_s", s.tracked_time_s},
            {"mean_speed_um_s", s.mean_speed_um_s},
            {"net_velocity_um_s", s.net_velocity_um_s}};
}

}  // namespace skelvanto
