/*
 * Times previews of one video through two PreviewFrames objects, one used with a cache size of 0
 * and one with a real cache, and then the reference image both ways. The timing itself belongs to
 * the caller's probe; this code picks the frames, keeps the two ways out of each other's time and
 * reduces the samples to a median and a worst value. Far previews come first, then small steps
 * around new positions, then the reference image, and the goal lines close the output.
 */
#include "preview_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace skelvanto::bench {
namespace {

constexpr long long kCacheMb = 512;
constexpr int kFarPreviews = 20;
constexpr int kStepRounds = 4;
// Offsets from the round's base frame, not from the previous step: after +1 comes -1, a jump of 2
// frames. The largest, 10, sets the margins of the clamp below.
constexpr int kSteps[] = {1, -1, 2, -2, 3, -3, 5, -5, 10, -10};
constexpr double kStepGoalMs = 30;

struct Figures {
    double median = 0, worst = 0;
};

// Takes a copy because it sorts. An even count averages the middle two: 10, 20, 30 and 100 ms give
// a median of 25 and a worst of 100. No samples give zeros.
Figures figures(std::vector<double> ms) {
    if (ms.empty())
        return {};
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    return {n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2, ms.back()};
}

template <typename... Args>
void say(const char* format, Args... args) {
    std::printf(format, args...);
    std::fflush(stdout);
}

const char* verdict(bool met) {
    return met ? "met" : "NOT MET";
}

}  // namespace

int measure_preview_cache(const char* label, const std::string& path,
                          const PreviewCacheProbe& probe) {
    using Clock = std::chrono::steady_clock;
    // Each way with previews of its own, the index ready; the decoding ahead of the cached way
    // is over before the other way's preview is timed, so that neither takes the other's time.
    PreviewFrames plain(FrameAccess::FromKeyframes), cached(FrameAccess::FromKeyframes);
    plain.index_of(path);
    cached.index_of(path);
    // A fixed seed, so that repeated runs on the same video ask for the same frames.
    std::mt19937 random(20270401);
    std::uniform_int_distribution<long long> pick(1, probe.frames);
    std::vector<double> plain_ms, cached_ms;
    for (int i = 0; i < kFarPreviews; ++i) {
        // Both ways get the same frame, so that their medians can be compared.
        const long long n = pick(random);
        cached.wait_for_read_ahead();
        const double before = probe.preview(plain, n, 0);
        cached.wait_for_read_ahead();
        const double now = probe.preview(cached, n, kCacheMb);
        // A negative time means that no picture was shown. It ends the measurement, since it would
        // pull the median down.
        if (before < 0 || now < 0) {
            say("%-10s preview of frame %lld showed nothing\n", label, n);
            return 1;
        }
        plain_ms.push_back(before);
        cached_ms.push_back(now);
    }
    const Figures far_plain = figures(plain_ms), far_cached = figures(cached_ms);
    say("%-10s %d far previews without the cache: median %.1f ms, worst %.1f ms\n", label,
        kFarPreviews, far_plain.median, far_plain.worst);
    say("%-10s %d far previews with the cache:    median %.1f ms, worst %.1f ms\n", label,
        kFarPreviews, far_cached.median, far_cached.worst);

    // Steps around far previews, as the Preview Frame slider makes them; between two steps the
    // decoding ahead has had its time, as a hand's pause gives it.
    std::vector<double> step_ms, plain_step_ms, ahead_ms;
    for (int round = 0; round < kStepRounds; ++round) {
        // Keeps n - 10 at 1 or above and n + 10 within the video. The clamp needs its lower bound
        // not to exceed the upper, so the video must have at least 21 frames.
        const long long n = std::clamp<long long>(pick(random), 11, probe.frames - 10);
        cached.wait_for_read_ahead();
        // Puts both ways at the base frame before the steps; these two previews are not part of
        // the figures.
        probe.preview(cached, n, kCacheMb);
        probe.preview(plain, n, 0);
        for (const int step : kSteps) {
            const auto start = Clock::now();
            cached.wait_for_read_ahead();
            ahead_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            const double ms = probe.preview(cached, n + step, kCacheMb);
            // Lets the decoding that the cached step set off finish, so that it does not slow the
            // plain step timed next.
            cached.wait_for_read_ahead();
            const double plain_step = probe.preview(plain, n + step, 0);
            if (ms < 0 || plain_step < 0) {
                say("%-10s preview of frame %lld showed nothing\n", label, n + step);
                return 1;
            }
            step_ms.push_back(ms);
            plain_step_ms.push_back(plain_step);
        }
    }
    const Figures steps = figures(step_ms), plain_steps = figures(plain_step_ms),
                  ahead = figures(ahead_ms);
    say("%-10s %zu steps of 1 to 10 frames without the cache: median %.1f ms, worst %.1f ms\n",
        label, plain_step_ms.size(), plain_steps.median, plain_steps.worst);
    say("%-10s %zu steps of 1 to 10 frames with the cache:    median %.1f ms, worst %.1f ms "
        "(decoding ahead still busy for up to %.1f ms after a step)\n",
        label, step_ms.size(), steps.median, steps.worst, ahead.worst);

    // The reference image each way, twice, alternating; the better of each counts.
    double plain_ref = 1e300, fast_ref = 1e300;
    // Other load on the machine can only add time, so the smaller value is the fairer one. The
    // huge starting values give way to the first measurement.
    for (int i = 0; i < 2; ++i) {
        plain_ref = std::min(plain_ref, probe.reference(false));
        fast_ref = std::min(fast_ref, probe.reference(true));
    }
    say("%-10s reference image: %.1f ms the plain way, %.1f ms the fast way\n", label, plain_ref,
        fast_ref);

    // Both the median and the worst step must stay below the limit, so a single slow step misses
    // the goal.
    say("%-10s goal: step of 1 to 10 frames after a preview, median %.1f ms and worst %.1f ms "
        "< %.0f ms: %s\n",
        label, steps.median, steps.worst, kStepGoalMs,
        verdict(steps.median < kStepGoalMs && steps.worst < kStepGoalMs));
    // For example, 12 ms against 40 ms is a ratio of 0.30 and meets the goal.
    say("%-10s goal: far preview median %.1f ms <= 0.5 x %.1f ms without the cache (%.2f): %s\n",
        label, far_cached.median, far_plain.median, far_cached.median / far_plain.median,
        verdict(far_cached.median <= 0.5 * far_plain.median));
    say("%-10s goal: reference image %.1f ms <= 0.5 x %.1f ms the plain way (%.2f): %s\n", label,
        fast_ref, plain_ref, fast_ref / plain_ref, verdict(fast_ref <= 0.5 * plain_ref));
    // Missed goals are only printed; the result still reports success.
    return 0;
}

}  // namespace skelvanto::bench
