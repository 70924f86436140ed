/*
 * Fits the step-out curve to measured speeds and groups those speeds by frequency. The fit
 * searches f_so alone, since each candidate has one best c in closed form, first on a coarse grid
 * and then by narrowing the bracket around its best point. The interval version runs that same fit
 * on the data and again on each random resample, then takes percentiles of the results. Grouping
 * is independent of the fit and shares only the frequency tolerance.
 */
#include "tracking/step_out_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "tracking/field_log.h"

namespace skelvanto {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The speed for c = 1.
double shape(double f_so, double f) {
    // The first branch keeps the root's argument from going negative. With f_so = 3, f = 5 gives 5
    // - 4 = 1.
    return f <= f_so ? f : f - std::sqrt(f * f - f_so * f_so);
}

struct Solved {
    double c = 0;
    // Infinity makes a failed solve lose every comparison with a finite sum.
    double sum_squares = std::numeric_limits<double>::infinity();
};

// The best c for this f_so and the sum of squared residuals it leaves.
Solved solve_c(const std::vector<SpeedPoint>& points, double f_so) {
    // The sum of (v - c g)^2 is smallest at c = sum(v g) / sum(g g).
    double vg = 0, gg = 0;
    for (const SpeedPoint& p : points) {
        const double g = shape(f_so, p.frequency_hz);
        vg += p.speed_um_s * g;
        gg += g * g;
    }
    // Negated so that a NaN sum is turned away along with zero.
    if (!(gg > 0))
        return {};
    Solved s;
    s.c = vg / gg;
    s.sum_squares = 0;
    for (const SpeedPoint& p : points) {
        const double r = p.speed_um_s - s.c * shape(f_so, p.frequency_hz);
        s.sum_squares += r * r;
    }
    return s;
}

// Each sorted value is compared with its direct neighbour, with a tolerance that is relative above
// 1 Hz and absolute below.
int distinct_frequencies(std::vector<double> f) {
    std::sort(f.begin(), f.end());
    int n = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i == 0 || f[i] - f[i - 1] > kFieldTolerance * std::max(f[i], 1.0))
            ++n;
    }
    return n;
}

// Interpolates between neighbouring ranks: five values at p = 0.025 give rank 0.1, a tenth of the
// way from the first to the second. The list must not be empty, or size() - 1 wraps round.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double at = p * double(v.size() - 1);
    const std::size_t below = static_cast<std::size_t>(std::floor(at));
    const std::size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (at - double(below)) * (v[above] - v[below]);
}

}  // namespace

double step_out_speed(double c, double f_so, double f) {
    return c * shape(f_so, f);
}

StepOutFit fit_step_out(const std::vector<SpeedPoint>& points) {
    StepOutFit fit;
    std::vector<double> f;
    for (const SpeedPoint& p : points) {
        if (!std::isfinite(p.frequency_hz) || !std::isfinite(p.speed_um_s) || p.frequency_hz <= 0)
            return fit;
        f.push_back(p.frequency_hz);
    }
    if (distinct_frequencies(f) < 3)
        return fit;
    const double lowest = *std::min_element(f.begin(), f.end());
    const double highest = *std::max_element(f.begin(), f.end());
    constexpr int kGrid = 400;
    // Even steps in the logarithm give low and high frequencies the same relative resolution.
    const double from = std::log(lowest / 10), to = std::log(highest * 3);
    std::vector<double> grid(kGrid);
    int best = 0;
    double best_sum = std::numeric_limits<double>::infinity();
    for (int k = 0; k < kGrid; ++k) {
        grid[k] = std::exp(from + (to - from) * k / (kGrid - 1));
        // Strictly smaller: past the highest frequency every f_so fits alike, and the first
        // of them, the highest frequency itself, stands for them.
        if (const double sum = solve_c(points, grid[k]).sum_squares; sum < best_sum) {
            best_sum = sum;
            best = k;
        }
    }
    // The bracket is the best point's two neighbours, clamped where the best lies at an end of the
    // grid.
    double a = grid[std::max(best - 1, 0)], b = grid[std::min(best + 1, kGrid - 1)];
    // About 0.618, the share of the bracket that each step keeps.
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 80 && b - a > 1e-12 * b; ++i) {
        const double x1 = b - ratio * (b - a), x2 = a + ratio * (b - a);
        if (solve_c(points, x1).sum_squares <= solve_c(points, x2).sum_squares)
            b = x2;
        else
            a = x1;
    }
    double f_so = (a + b) / 2;
    Solved s = solve_c(points, f_so);
    // The sum need not have a single minimum inside the bracket, so the search may end worse than
    // the grid point it began from; the grid point then wins.
    if (s.sum_squares > best_sum) {
        f_so = grid[best];
        s = solve_c(points, f_so);
    }
    if (!(s.c > 0))
        return fit;
    fit.valid = true;
    fit.c_um = s.c;
    fit.f_so_hz = f_so;
    fit.rms_um_s = std::sqrt(s.sum_squares / double(points.size()));
    // The small margin keeps an f_so that equals the highest frequency up to rounding from
    // counting as within the data.
    fit.f_so_within_data = f_so < highest * (1 - 1e-9);
    fit.c_low = fit.c_high = fit.f_so_low = fit.f_so_high = kNaN;
    return fit;
}

StepOutFit fit_step_out_with_interval(const std::vector<SpeedPoint>& points, int resamples,
                                      std::uint64_t seed) {
    StepOutFit fit = fit_step_out(points);
    if (!fit.valid)
        return fit;
    std::mt19937_64 random(seed);
    std::vector<double> c, f_so;
    std::vector<SpeedPoint> drawn(points.size());
    for (int r = 0; r < resamples; ++r) {
        // A plain remainder keeps the draws repeatable, as the standard fixes the engine's output
        // but not that of its distributions.
        for (SpeedPoint& p : drawn)
            p = points[static_cast<std::size_t>(random() % points.size())];
        // A resample may hold fewer than three distinct frequencies and so have no fit; it is
        // skipped but still counts in the total.
        if (const StepOutFit one = fit_step_out(drawn); one.valid) {
            c.push_back(one.c_um);
            f_so.push_back(one.f_so_hz);
        }
    }
    fit.resamples = resamples;
    // Of 1000 resamples at least 500 must have a fit. The test for more than 0 keeps empty lists
    // out of percentile.
    if (resamples > 0 && c.size() * 2 >= static_cast<std::size_t>(resamples)) {
        fit.c_low = percentile(c, 0.025);
        fit.c_high = percentile(c, 0.975);
        fit.f_so_low = percentile(f_so, 0.025);
        fit.f_so_high = percentile(f_so, 0.975);
    }
    return fit;
}

std::vector<FrequencySpeed> speeds_by_frequency(const std::vector<SpeedPoint>& points) {
    std::vector<SpeedPoint> sorted = points;
    std::stable_sort(sorted.begin(), sorted.end(), [](const SpeedPoint& a, const SpeedPoint& b) {
        return a.frequency_hz < b.frequency_hz;
    });
    std::vector<FrequencySpeed> out;
    std::vector<double> speeds;
    const auto close_group = [&]() {
        // The first call comes before any group exists, so this return must precede out.back().
        if (speeds.empty())
            return;
        FrequencySpeed& g = out.back();
        g.n = static_cast<int>(speeds.size());
        double sum = 0;
        for (double v : speeds)
            sum += v;
        g.mean_speed_um_s = sum / g.n;
        double squares = 0;
        for (double v : speeds)
            squares += (v - g.mean_speed_um_s) * (v - g.mean_speed_um_s);
        // Dividing by n - 1 gives the sample deviation, which a single point does not have.
        g.spread_um_s = g.n > 1 ? std::sqrt(squares / (g.n - 1)) : kNaN;
        speeds.clear();
    };
    for (const SpeedPoint& p : sorted) {
        // Compared with the group's first frequency, not the previous point, so a group cannot
        // creep upwards through many small steps.
        if (out.empty() || p.frequency_hz - out.back().frequency_hz >
                               kFieldTolerance * std::max(std::abs(p.frequency_hz), 1.0)) {
            close_group();
            out.push_back({p.frequency_hz, 0, 0, 0});
        }
        speeds.push_back(p.speed_um_s);
    }
    // No later frequency closes the last group, so it is closed here.
    close_group();
    return out;
}

}  // namespace skelvanto
