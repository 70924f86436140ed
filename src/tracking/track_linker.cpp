#include "tracking/track_linker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <tuple>

#include "tracking/assignment.h"

namespace skelvanto {
namespace {

// Squared distances become integer costs in 1/256 px^2, capped (about 2^32 px^2, a distance of
// 65536 px) so that the cost of no partner, one more, is still within the assignment's range.
constexpr double kCostUnitsPerPx2 = 256.0;
constexpr std::int64_t kCostCap = kMaxAssignmentCost - 1;

std::int64_t cost_of(double squared_px) {
    const double units = squared_px * kCostUnitsPerPx2;
    return units >= static_cast<double>(kCostCap) ? kCostCap : std::llround(units);
}

double squared(double x) {
    return x * x;
}

double radius_of_area(double area) {
    return std::sqrt(area / std::numbers::pi);
}

// The detections sorted by grid cell (row, then column), for the ones within a distance of a
// point.
class DetectionGrid {
  public:
    DetectionGrid(const std::vector<Detection>& detections, double cell)
        : detections_(detections), cell_(cell) {
        cells_.reserve(detections.size());
        for (std::size_t j = 0; j < detections.size(); ++j) {
            cells_.push_back({index(detections[j].y), index(detections[j].x), static_cast<int>(j)});
        }
        std::sort(cells_.begin(), cells_.end());
    }

    // Indices of the detections within radius of (x, y), in no particular order.
    template <typename Visit>
    void within(double x, double y, double radius, Visit&& visit) const {
        if (cells_.empty())
            return;
        const double r2 = radius * radius;
        auto near = [&](int j) {
            return squared(detections_[j].x - x) + squared(detections_[j].y - y) <= r2;
        };
        const std::int64_t row_lo = std::max(index(y - radius), std::get<0>(cells_.front()));
        const std::int64_t row_hi = std::min(index(y + radius), std::get<0>(cells_.back()));
        if (row_hi < row_lo)
            return;
        if (static_cast<std::uint64_t>(row_hi - row_lo) >= cells_.size()) {
            // More rows to look at than detections: look at every detection.
            for (const auto& c : cells_) {
                if (near(std::get<2>(c)))
                    visit(std::get<2>(c));
            }
            return;
        }
        const std::int64_t col_lo = index(x - radius);
        const std::int64_t col_hi = index(x + radius);
        for (std::int64_t row = row_lo; row <= row_hi; ++row) {
            auto it = std::lower_bound(cells_.begin(), cells_.end(), Cell{row, col_lo, -1});
            for (; it != cells_.end() && std::get<0>(*it) == row && std::get<1>(*it) <= col_hi;
                 ++it) {
                if (near(std::get<2>(*it)))
                    visit(std::get<2>(*it));
            }
        }
    }

  private:
    using Cell = std::tuple<std::int64_t, std::int64_t, int>;  // row, column, detection
    std::int64_t index(double v) const {
        constexpr double kLimit = 4.0e15;
        return static_cast<std::int64_t>(std::clamp(std::floor(v / cell_), -kLimit, kLimit));
    }
    const std::vector<Detection>& detections_;
    double cell_;
    std::vector<Cell> cells_;
};

// What an open track expects at the new frame.
struct Expectation {
    double last_x = 0.0, last_y = 0.0;
    double pred_x = 0.0, pred_y = 0.0;
    double gate = 0.0;
    double area = 0.0;  // recent area, 0 when unknown
    // In a merge, moving: where its velocity before the merge takes it, unbounded by the blob.
    bool reckoned = false;
    double reckon_x = 0.0, reckon_y = 0.0;
};

}  // namespace

TrackLinker::TrackLinker(const LinkSettings& settings) : settings_(settings) {
    if (!std::isfinite(settings.max_speed_px_s) || settings.max_speed_px_s <= 0.0)
        throw std::invalid_argument("linking: the largest speed must be finite and above 0");
    if (settings.max_gap_frames < 0)
        throw std::invalid_argument("linking: the largest gap must be 0 frames or more");
    if (!std::isfinite(settings.position_noise_px) || settings.position_noise_px < 0.0)
        throw std::invalid_argument("linking: the position noise must be finite and 0 or more");
}

std::vector<int> TrackLinker::add_frame(long long frame, double time_s,
                                        const std::vector<Detection>& detections) {
    if (started_ && frame <= last_frame_)
        throw std::invalid_argument("linking: frame numbers must increase");
    if (!std::isfinite(time_s) || (started_ && time_s < last_time_))
        throw std::invalid_argument("linking: frame times must be finite and not decrease");
    double largest_area = 0.0;
    for (const Detection& d : detections) {
        if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.area) || d.area < 0.0)
            throw std::invalid_argument("linking: a detection with an impossible value");
        largest_area = std::max(largest_area, d.area);
    }

    // Tracks whose gap has grown too long close before anything is linked.
    std::erase_if(open_, [&](int t) {
        if (frame - tracks_[t].points.back().frame - 1 <= settings_.max_gap_frames)
            return false;
        tracks_[t].closed = true;
        return true;
    });

    const int rows = static_cast<int>(open_.size());
    const int cols = static_cast<int>(detections.size());
    std::vector<Expectation> expect(rows);
    for (int r = 0; r < rows; ++r) {
        const std::deque<TrackPoint>& pts = tracks_[open_[r]].points;
        const State& st = states_[open_[r]];
        const TrackPoint& last = pts.back();
        const double dt = time_s - last.time_s;
        Expectation& e = expect[r];
        e.last_x = last.x;
        e.last_y = last.y;
        e.pred_x = last.x;
        e.pred_y = last.y;
        e.gate = settings_.max_speed_px_s * dt + settings_.position_noise_px;
        if (last.merged) {
            if (st.moving) {
                // Robots that pass through each other go on as they came: where it would be at
                // its speed before the merge, as far as the blob reaches.
                e.reckoned = true;
                e.reckon_x = st.anchor_x + st.vx * (time_s - st.anchor_t);
                e.reckon_y = st.anchor_y + st.vy * (time_s - st.anchor_t);
                double ox = e.reckon_x - last.x;
                double oy = e.reckon_y - last.y;
                const double length = std::hypot(ox, oy);
                if (length > st.blob_radius) {
                    ox *= st.blob_radius / length;
                    oy *= st.blob_radius / length;
                }
                e.pred_x += ox;
                e.pred_y += oy;
            } else {
                e.pred_x += st.offset_x;
                e.pred_y += st.offset_y;
            }
            e.gate += st.blob_radius;
        } else if (pts.size() >= 2 && !pts[pts.size() - 2].merged) {
            const TrackPoint& prev = pts[pts.size() - 2];
            const double span = last.time_s - prev.time_s;
            if (span > 0.0) {
                e.pred_x += (last.x - prev.x) / span * dt;
                e.pred_y += (last.y - prev.y) / span * dt;
            }
        }
        for (double a : st.recent_areas)
            e.area += a;
        if (!st.recent_areas.empty())
            e.area /= static_cast<double>(st.recent_areas.size());
    }

    // The grid's cell is the gate of a track seen in the previous frame, at least a pixel.
    const double interval = started_ ? time_s - last_time_ : 0.0;
    const DetectionGrid grid(detections, std::max(1.0, settings_.max_speed_px_s * interval +
                                                           settings_.position_noise_px));

    // Candidates: the detections within each track's gate, at the squared distance to its
    // prediction. A track or a detection left alone costs one more than the dearest candidate
    // pair of the frame, the same for all: a pair is made wherever it can be, and between pairs
    // the distances decide. (Costs of their own would let a track with a wide gate, after a gap,
    // take a detection from a track that is right on it, to spare its own dearer "no partner".)
    std::vector<AssignmentEntry> entries;
    std::int64_t dearest = 0;
    for (int r = 0; r < rows; ++r) {
        const Expectation& e = expect[r];
        grid.within(e.last_x, e.last_y, e.gate, [&](int j) {
            const std::int64_t cost =
                cost_of(squared(detections[j].x - e.pred_x) + squared(detections[j].y - e.pred_y));
            entries.push_back({r, j, cost});
            dearest = std::max(dearest, cost);
        });
    }
    const std::vector<std::int64_t> row_cost(rows, dearest + 1);
    const std::vector<std::int64_t> col_cost(cols, dearest + 1);
    const Assignment assignment = solve_assignment(rows, cols, entries, row_cost, col_cost);

    // Merges: each track left without a detection picks the blob nearest its prediction among
    // those large enough for it and within its gate widened by the blob's radius; a blob that
    // then has two tracks or more, and is large enough for the largest of them, is shared.
    // A track already in a merge stays in it, whatever the blob's area (robots that overlap
    // wholly give a blob no larger than one of them), while its velocity before the merge keeps it
    // inside the blob: robots passing through each other. One that vanished there drifts out.
    auto stays_in = [&](const Expectation& e, const Detection& d) {
        const double reach = radius_of_area(d.area) + settings_.position_noise_px;
        return e.reckoned && squared(d.x - e.reckon_x) + squared(d.y - e.reckon_y) <= reach * reach;
    };
    std::vector<int> choice(rows, -1);
    const double largest_radius = radius_of_area(largest_area);
    for (int r = 0; r < rows; ++r) {
        const Expectation& e = expect[r];
        if (assignment.row_partner[r] >= 0 || !(e.area > 0.0))
            continue;
        double best = 0.0;
        grid.within(e.last_x, e.last_y, e.gate + largest_radius, [&](int j) {
            const Detection& d = detections[j];
            if (d.area < kMergeAreaRatio * e.area && !stays_in(e, d))
                return;
            const double reach = e.gate + radius_of_area(d.area);
            if (squared(d.x - e.last_x) + squared(d.y - e.last_y) > reach * reach)
                return;
            const double cost = squared(d.x - e.pred_x) + squared(d.y - e.pred_y);
            if (choice[r] < 0 || cost < best || (cost == best && j < choice[r])) {
                choice[r] = j;
                best = cost;
            }
        });
    }
    std::vector<std::vector<int>> on_detection(cols);  // open rows on each detection
    for (int j = 0; j < cols; ++j) {
        if (assignment.col_partner[j] >= 0)
            on_detection[j].push_back(assignment.col_partner[j]);
    }
    for (int r = 0; r < rows; ++r) {
        if (choice[r] >= 0)
            on_detection[choice[r]].push_back(r);
    }
    std::vector<char> merged(cols, 0);
    for (int j = 0; j < cols; ++j) {
        std::vector<int>& on = on_detection[j];
        if (on.size() < 2) {
            // A blob that only one track without detection picked is not that track's.
            if (on.size() == 1 && assignment.col_partner[j] < 0)
                on.clear();
            continue;
        }
        double largest = 0.0;
        for (int r : on)
            largest = std::max(largest, expect[r].area);
        const bool staying = std::all_of(on.begin(), on.end(), [&](int r) {
            return r == assignment.col_partner[j] || stays_in(expect[r], detections[j]);
        });
        if ((largest > 0.0 && detections[j].area >= kMergeAreaRatio * largest) || staying) {
            merged[j] = 1;
            std::sort(on.begin(), on.end());
        } else if (assignment.col_partner[j] >= 0) {
            on.assign(1, assignment.col_partner[j]);
        } else {
            on.clear();
        }
    }

    // The new points, the new tracks, and the number of each detection.
    std::vector<int> numbers(cols, 0);
    for (int j = 0; j < cols; ++j) {
        const Detection& d = detections[j];
        if (on_detection[j].empty()) {
            tracks_.push_back({static_cast<int>(tracks_.size()) + 1, {}, false});
            states_.emplace_back();
            open_.push_back(static_cast<int>(tracks_.size()) - 1);
            tracks_.back().points.push_back({frame, time_s, d.x, d.y, j, false});
            states_.back().recent_areas.push_back(d.area);
            numbers[j] = tracks_.back().number;
            continue;
        }
        for (int r : on_detection[j]) {
            const int t = open_[r];
            Track& track = tracks_[t];
            State& st = states_[t];
            if (merged[j]) {
                if (!track.points.back().merged) {
                    // Its last point of its own and its velocity there, from which it is
                    // expected while it is in the blob.
                    const std::deque<TrackPoint>& pts = track.points;
                    st.moving = false;
                    if (pts.size() >= 2 && !pts[pts.size() - 2].merged) {
                        const TrackPoint& last = pts.back();
                        const TrackPoint& prev = pts[pts.size() - 2];
                        const double span = last.time_s - prev.time_s;
                        if (span > 0.0) {
                            st.moving = true;
                            st.anchor_x = last.x;
                            st.anchor_y = last.y;
                            st.anchor_t = last.time_s;
                            st.vx = (last.x - prev.x) / span;
                            st.vy = (last.y - prev.y) / span;
                        }
                    }
                    // Without a velocity: its place in the blob, from where it was expected, at
                    // most the blob's radius from the centre.
                    const double radius = radius_of_area(d.area);
                    double ox = expect[r].pred_x - d.x;
                    double oy = expect[r].pred_y - d.y;
                    const double length = std::hypot(ox, oy);
                    if (length > radius) {
                        ox *= radius / length;
                        oy *= radius / length;
                    }
                    st.offset_x = ox;
                    st.offset_y = oy;
                }
                st.blob_radius = radius_of_area(d.area);
            } else {
                st.recent_areas.push_back(d.area);
                if (st.recent_areas.size() > 3)
                    st.recent_areas.erase(st.recent_areas.begin());
            }
            track.points.push_back({frame, time_s, d.x, d.y, j, merged[j] != 0});
        }
        numbers[j] = tracks_[open_[on_detection[j].front()]].number;
    }

    // Events: a set of tracks on one detection that were not all on one before has merged; a set
    // from before that is no longer all on one has split.
    std::vector<std::vector<int>> groups;
    for (int j = 0; j < cols; ++j) {
        if (!merged[j])
            continue;
        std::vector<int> numbers_on;
        for (int r : on_detection[j]) {
            numbers_on.push_back(tracks_[open_[r]].number);
            states_[open_[r]].group_now = static_cast<int>(groups.size());
        }
        groups.push_back(std::move(numbers_on));
    }
    auto together = [&](const std::vector<int>& members, int State::*group) {
        const int g = states_[members.front() - 1].*group;
        return g >= 0 && std::all_of(members.begin(), members.end(),
                                     [&](int n) { return states_[n - 1].*group == g; });
    };
    for (const std::vector<int>& before : groups_) {
        if (!together(before, &State::group_now))
            events_.push_back({LinkEvent::Kind::split, frame, before});
    }
    for (const std::vector<int>& now : groups) {
        if (!together(now, &State::group_before))
            events_.push_back({LinkEvent::Kind::merge, frame, now});
    }
    for (const std::vector<int>& before : groups_) {
        for (int n : before)
            states_[n - 1].group_before = -1;
    }
    for (const std::vector<int>& now : groups) {
        for (int n : now) {
            states_[n - 1].group_before = states_[n - 1].group_now;
            states_[n - 1].group_now = -1;
        }
    }
    groups_ = std::move(groups);

    started_ = true;
    last_frame_ = frame;
    last_time_ = time_s;
    return numbers;
}

}  // namespace skelvanto
