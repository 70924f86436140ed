#pragma once

#include <cstdint>
#include <vector>

// The speed of a magnetically rotated robot against the field's frequency. Below its step-out
// frequency f_so the robot turns with the field and moves at v = c·f; above, it slips and falls
// behind: v = c·(f − √(f² − f_so²)). Plain C++.
namespace skelvanto {

struct SpeedPoint {
    double frequency_hz = 0;
    double speed_um_s = 0;
};

double step_out_speed(double c, double f_so, double f);

struct StepOutFit {
    bool valid = false;   // at least three distinct frequencies and a positive c
    double c_um = 0;      // µm per turn (µm/s per Hz)
    double f_so_hz = 0;   // the step-out frequency
    double rms_um_s = 0;  // root mean square of the residuals
    // 95 % bootstrap intervals (percentiles 2.5 and 97.5 of the fits of resampled points, those
    // resamples with a valid fit); NaN when fewer than half of them have one.
    double c_low = 0, c_high = 0;
    double f_so_low = 0, f_so_high = 0;
    int resamples = 0;  // how many were drawn
    // Whether f_so lies within the frequencies measured; beyond the highest one the data only
    // says that the robot had not yet stepped out.
    bool f_so_within_data = false;
};

// Least squares for c and f_so. For a given f_so the speed is linear in c, so c is solved for
// exactly and f_so searched: on a grid from a tenth of the lowest frequency to three times the
// highest, then by golden section around the best grid point.
StepOutFit fit_step_out(const std::vector<SpeedPoint>& points);

// The fit with its bootstrap intervals: `resamples` draws of as many points with replacement,
// from std::mt19937_64 seeded with `seed`, so that a result is the same on every run.
inline constexpr int kBootstrapResamples = 1000;
inline constexpr std::uint64_t kBootstrapSeed = 20240607;
StepOutFit fit_step_out_with_interval(const std::vector<SpeedPoint>& points,
                                      int resamples = kBootstrapResamples,
                                      std::uint64_t seed = kBootstrapSeed);

// The points of one frequency together: their mean speed, its standard deviation (NaN for one
// point) and how many there are, in order of frequency. Frequencies within kFieldTolerance of
// each other are one.
struct FrequencySpeed {
    double frequency_hz = 0;
    double mean_speed_um_s = 0;
    double spread_um_s = 0;
    int n = 0;
};
std::vector<FrequencySpeed> speeds_by_frequency(const std::vector<SpeedPoint>& points);

}  // namespace skelvanto
