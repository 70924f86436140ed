/*
 * Scores tracks against known truth in one pass over the frames followed by one pass over the
 * identities. The CSV readers turn files into plain rows, score_tracks groups these by frame, and
 * the two formatters print the resulting Score. Both the pairing inside a frame and the pairing of
 * whole identities go through least_cost_assignment. Frames have to be visited in ascending order,
 * because each one depends on which track a truth object was matched to earlier. Undefined ratios
 * travel as NaN and become words only when they are printed.
 */
#include "track_scoring.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace skelvanto::scoring {

// Adds the rows one at a time and finds for each the cheapest chain of reassignments that ends on
// a free column. The width is taken from the first row, so all rows must be equally long. For
// costs {{1,2},{1,5}} row 0 first takes column 0; row 1 then pushes it to column 1, giving {1,0}
// with sum 3 instead of 6.
std::vector<int> least_cost_assignment(const std::vector<std::vector<double>>& cost) {
    const int n = int(cost.size());
    if (n == 0)
        return {};
    const int m = int(cost[0].size());
    // With no columns there is nothing to assign, yet the caller still gets one entry per row.
    if (m == 0)
        return std::vector<int>(std::size_t(n), -1);
    // The search below needs a free column for each new row, which only holds while rows do not
    // outnumber columns.
    if (n > m) {
        // Solve the transpose, which has no more rows than columns, and turn the answer round.
        std::vector<std::vector<double>> t(std::size_t(m),
                                           std::vector<double>(std::size_t(n), 0.0));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < m; ++j)
                t[std::size_t(j)][std::size_t(i)] = cost[std::size_t(i)][std::size_t(j)];
        // Recurses one level at most, since the transpose is wider than it is high. Each of its m
        // rows gets a partner, so by_column holds no -1 and can serve as an index.
        const std::vector<int> by_column = least_cost_assignment(t);
        std::vector<int> result(std::size_t(n), -1);
        for (int j = 0; j < m; ++j)
            result[std::size_t(by_column[std::size_t(j)])] = j;
        return result;
    }
    // Potentials u (rows) and v (columns); p[j] is the row on column j (1-based, 0: none).
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Index 0 is a sentinel in all four arrays, hence the extra element and the shifts by one when
    // cost is read.
    std::vector<double> u(std::size_t(n) + 1, 0), v(std::size_t(m) + 1, 0);
    std::vector<int> p(std::size_t(m) + 1, 0), way(std::size_t(m) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        // Column 0 is a virtual column that holds the row being added, so the search can start
        // from it like from any occupied column.
        p[0] = i;
        int j0 = 0;
        // For each column not yet reached, the least reduced cost from the rows reached so far;
        // way remembers the column from which that value came.
        std::vector<double> min_v(std::size_t(m) + 1, kInf);
        std::vector<bool> used(std::size_t(m) + 1, false);
        do {
            used[std::size_t(j0)] = true;
            const int i0 = p[std::size_t(j0)];
            double delta = kInf;
            int j1 = 0;
            for (int j = 1; j <= m; ++j) {
                if (used[std::size_t(j)])
                    continue;
                // The reduced cost, which the potentials keep from going below zero up to
                // rounding; matched pairs have zero.
                const double cur = cost[std::size_t(i0) - 1][std::size_t(j) - 1] -
                                   u[std::size_t(i0)] - v[std::size_t(j)];
                if (cur < min_v[std::size_t(j)]) {
                    min_v[std::size_t(j)] = cur;
                    way[std::size_t(j)] = j0;
                }
                if (min_v[std::size_t(j)] < delta) {
                    delta = min_v[std::size_t(j)];
                    j1 = j;
                }
            }
            // Shifting the potentials by delta makes the cheapest new edge cost zero and leaves
            // the edges among reached rows and columns unchanged. The pending minima drop by the
            // same delta, so they stay valid without being computed again.
            for (int j = 0; j <= m; ++j) {
                if (used[std::size_t(j)]) {
                    u[std::size_t(p[std::size_t(j)])] += delta;
                    v[std::size_t(j)] -= delta;
                } else {
                    min_v[std::size_t(j)] -= delta;
                }
            }
            j0 = j1;
        } while (p[std::size_t(j0)] != 0);
        // Walks back from the free column to column 0 and moves each row one step along the path.
        // The last step copies p[0], the new row, into the first column of the path.
        do {
            const int j1 = way[std::size_t(j0)];
            p[std::size_t(j0)] = p[std::size_t(j1)];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<int> result(std::size_t(n), -1);
    for (int j = 1; j <= m; ++j)
        if (p[std::size_t(j)] != 0)
            result[std::size_t(p[std::size_t(j)]) - 1] = j - 1;
    return result;
}

namespace {

// The one distance used for shared detections, for carried matches and for new ones, so that all
// three apply the limit alike; a distance equal to the limit still counts.
double distance(const TruthObject& t, const TrackedObject& k) {
    return std::hypot(t.x - k.x, t.y - k.y);
}

// Axial difference of two orientations, folded to [-90, 90].
double axial_difference(double a, double b) {
    // fmod keeps the sign and gives a value between -180 and 180, so one correction by 180 is
    // enough. Orientations 175 and 5 differ by 170, which folds to -10.
    double d = std::fmod(a - b, 180.0);
    if (d > 90)
        d -= 180;
    else if (d < -90)
        d += 180;
    return d;
}

// Holds pointers into the caller's vectors, so it is valid only while these stay unchanged, which
// the const references of score_tracks ensure for the length of the call.
struct Frame {
    std::vector<const TruthObject*> truth;
    std::vector<const TrackedObject*> tracks;
};

}  // namespace

Score score_tracks(const std::vector<TruthObject>& truth, const std::vector<TrackedObject>& tracks,
                   const ScoreOptions& options) {
    const double limit = options.max_distance;
    // An ordered map, because last_track has to be built up in time order whatever the order of
    // the input rows.
    std::map<int, Frame> frames;
    // A hidden truth row still creates its frame, so the frame is counted even if it has nothing
    // to find.
    for (const TruthObject& t : truth)
        if (t.visible)
            frames[t.frame].truth.push_back(&t);
        else
            frames[t.frame];
    for (const TrackedObject& k : tracks)
        frames[k.frame].tracks.push_back(&k);

    Score s;
    s.frames = long(frames.size());
    // The track each truth identity was matched to last, and the detections each pair of
    // identities shares within the limit.
    std::unordered_map<int, int> last_track;
    // Counts each pair within the limit, not just the pairs matched below: a track near two truth
    // objects adds to both.
    std::map<std::pair<int, int>, long> shared;
    double squared_error = 0, squared_angle = 0;

    for (const auto& [frame, f] : frames) {
        const std::size_t nt = f.truth.size(), nk = f.tracks.size();
        s.ground_truth += long(nt);
        s.tracked += long(nk);
        {
            // A repeated identity would make the carried match ambiguous and count shared
            // detections twice. Hidden truth rows are not in the frame's list and are not checked.
            std::set<int> ids;
            for (const TruthObject* t : f.truth)
                if (!ids.insert(t->id).second)
                    throw std::invalid_argument("truth identity " + std::to_string(t->id) +
                                                " twice in frame " + std::to_string(frame));
            ids.clear();
            for (const TrackedObject* k : f.tracks)
                if (!ids.insert(k->id).second)
                    throw std::invalid_argument("track identity " + std::to_string(k->id) +
                                                " twice in frame " + std::to_string(frame));
        }
        for (const TruthObject* t : f.truth)
            for (const TrackedObject* k : f.tracks)
                if (distance(*t, *k) <= limit)
                    ++shared[{t->id, k->id}];

        std::vector<int> match(nt, -1);  // truth index -> track index
        std::vector<bool> taken(nk, false);
        // Correspondences carried on from earlier frames while they stay within the limit.
        for (std::size_t i = 0; i < nt; ++i) {
            // The entry survives frames in which the object was hidden or missed, so a track can
            // be taken up again after a gap.
            const auto last = last_track.find(f.truth[i]->id);
            if (last == last_track.end())
                continue;
            for (std::size_t j = 0; j < nk; ++j) {
                // Two truth objects can have the same last track, if one lost it and the other was
                // matched to it later. The test of taken then gives it to the one that comes first
                // in the input.
                if (!taken[j] && f.tracks[j]->id == last->second &&
                    distance(*f.truth[i], *f.tracks[j]) <= limit) {
                    match[i] = int(j);
                    taken[j] = true;
                }
            }
        }
        // The others: most pairs first (an out-of-reach pair costs more than all in reach
        // together), then least summed distance.
        std::vector<std::size_t> rows, cols;
        for (std::size_t i = 0; i < nt; ++i)
            if (match[i] < 0)
                rows.push_back(i);
        for (std::size_t j = 0; j < nk; ++j)
            if (!taken[j])
                cols.push_back(j);
        if (!rows.empty() && !cols.empty()) {
            // With a limit of 5 and two objects on each side this is 6 * 5 = 30, while two pairs
            // in reach cost at most 10. Giving up a pair in reach to shorten the others therefore
            // does not pay.
            const double out_of_reach = (limit + 1) * double(rows.size() + cols.size() + 1);
            std::vector<std::vector<double>> cost(rows.size(), std::vector<double>(cols.size()));
            for (std::size_t r = 0; r < rows.size(); ++r)
                for (std::size_t c = 0; c < cols.size(); ++c) {
                    const double d = distance(*f.truth[rows[r]], *f.tracks[cols[c]]);
                    cost[r][c] = d <= limit ? d : out_of_reach;
                }
            const std::vector<int> pick = least_cost_assignment(cost);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                // Happens when more truth objects than tracks are left over.
                if (pick[r] < 0)
                    continue;
                const std::size_t j = cols[std::size_t(pick[r])];
                // The assignment fills as many rows as it can, even with pairs out of reach, so
                // these are dropped here and count as a miss and a false positive.
                if (distance(*f.truth[rows[r]], *f.tracks[j]) <= limit) {
                    match[rows[r]] = int(j);
                    taken[j] = true;
                }
            }
        }

        for (std::size_t i = 0; i < nt; ++i) {
            if (match[i] < 0) {
                ++s.false_negatives;
                continue;
            }
            const TruthObject& t = *f.truth[i];
            const TrackedObject& k = *f.tracks[std::size_t(match[i])];
            ++s.matches;
            // Read before the entry is overwritten below. A carried match cannot be a switch, but
            // a new match to a different track is one, even after a gap of several frames.
            const auto last = last_track.find(t.id);
            if (last != last_track.end() && last->second != k.id)
                ++s.identity_switches;
            last_track[t.id] = k.id;
            const double d = distance(t, k);
            squared_error += d * d;
            // A disc has no meaningful axis, so the truth's aspect decides whether the pair is
            // compared.
            if (t.orientation_deg && t.aspect > 1 && k.orientation_deg) {
                const double a = axial_difference(*k.orientation_deg, *t.orientation_deg);
                squared_angle += a * a;
                ++s.orientation_pairs;
            }
        }
        // What nobody took, including tracks that sit on a hidden truth object.
        s.false_positives += long(nk) - long(std::count(taken.begin(), taken.end(), true));
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Can fall below zero, as false positives have no upper bound: 10 truth objects with 2 misses,
    // 9 false positives and 1 switch give 1 - 12/10 = -0.2.
    s.mota = s.ground_truth > 0
                 ? 1.0 - double(s.false_negatives + s.false_positives + s.identity_switches) /
                             double(s.ground_truth)
                 : nan;
    s.position_rms = s.matches > 0 ? std::sqrt(squared_error / double(s.matches)) : nan;
    s.orientation_rms =
        s.orientation_pairs > 0 ? std::sqrt(squared_angle / double(s.orientation_pairs)) : nan;

    // Identities: the pairing of truth and track identities that shares the most detections.
    std::vector<int> truth_ids, track_ids;
    // Only identities that share at least one detection enter the matrix; the others could add
    // nothing to idtp.
    for (const auto& [pair, n] : shared) {
        truth_ids.push_back(pair.first);
        track_ids.push_back(pair.second);
    }
    // unique removes only neighbouring duplicates, so sorting has to come first; the binary
    // searches below rely on the order too.
    std::sort(truth_ids.begin(), truth_ids.end());
    truth_ids.erase(std::unique(truth_ids.begin(), truth_ids.end()), truth_ids.end());
    std::sort(track_ids.begin(), track_ids.end());
    track_ids.erase(std::unique(track_ids.begin(), track_ids.end()), track_ids.end());
    std::vector<std::vector<double>> cost(truth_ids.size(),
                                          std::vector<double>(track_ids.size(), 0.0));
    for (const auto& [pair, n] : shared) {
        const auto r = std::lower_bound(truth_ids.begin(), truth_ids.end(), pair.first);
        const auto c = std::lower_bound(track_ids.begin(), track_ids.end(), pair.second);
        // Negated, so that the least cost is the largest number of shared detections. Pairs that
        // share none stay at 0 and add 0 if they are picked.
        cost[std::size_t(r - truth_ids.begin())][std::size_t(c - track_ids.begin())] = -double(n);
    }
    const std::vector<int> pick = least_cost_assignment(cost);
    for (std::size_t r = 0; r < pick.size(); ++r)
        if (pick[r] >= 0)
            s.idtp += long(-cost[r][std::size_t(pick[r])]);
    // Neither difference can be negative: identities are unique within a frame and paired one to
    // one, so idtp counts a detection at most once on each side.
    s.idfn = s.ground_truth - s.idtp;
    s.idfp = s.tracked - s.idtp;
    // Equals ground_truth + tracked. With 10 truth objects, 8 tracked and idtp 6 it is 12 + 2 + 4
    // = 18, and idf1 is 12/18 = 0.667.
    const long denominator = 2 * s.idtp + s.idfp + s.idfn;
    s.idf1 = denominator > 0 ? 2.0 * double(s.idtp) / double(denominator) : nan;
    return s;
}

namespace {

// Cuts at each comma and knows no quoting, so a field cannot contain one. A trailing comma yields
// an empty last field, and "a, b," gives "a", "b" and "".
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        std::string field = line.substr(start, comma == std::string::npos ? comma : comma - start);
        // Trimming \r as well lets files with Windows line ends match their column names.
        const auto first = field.find_first_not_of(" \t\r");
        const auto last = field.find_last_not_of(" \t\r");
        fields.push_back(first == std::string::npos ? std::string()
                                                    : field.substr(first, last - first + 1));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

// Reads a CSV file with a header row, and hands each later non-empty row to `row` with a lookup
// of fields by column name.
class CsvFile {
  public:
    // Checks the required columns once, up front, so a wrong file fails before any row is read. If
    // a name occurs twice in the header, the later column wins.
    CsvFile(const std::filesystem::path& path, const std::vector<std::string>& required)
        : path_(path), in_(path) {
        if (!in_)
            throw std::runtime_error("cannot read " + path.string());
        std::string header;
        if (!std::getline(in_, header))
            throw std::runtime_error(path.string() + " is empty");
        const std::vector<std::string> names = split(header);
        for (std::size_t i = 0; i < names.size(); ++i)
            columns_[names[i]] = i;
        for (const std::string& name : required)
            if (!columns_.count(name))
                throw std::runtime_error(path.string() + " has no column " + name);
    }

    bool next() {
        while (std::getline(in_, line_)) {
            // Blank lines are counted too, which keeps the number in error messages equal to the
            // line in the file.
            ++line_number_;
            if (line_.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            fields_ = split(line_);
            return true;
        }
        return false;
    }

    bool has(const std::string& name) const { return columns_.count(name) > 0; }

    // An unknown column and a row too short to reach it both read as empty text. The reference
    // points into fields_, so it is good only until the next call of next().
    const std::string& text(const std::string& name) const {
        static const std::string none;
        const auto c = columns_.find(name);
        return c == columns_.end() || c->second >= fields_.size() ? none : fields_[c->second];
    }

    double number(const std::string& name) const {
        const std::string& t = text(name);
        double value = 0;
        // from_chars ignores the locale, so the decimal sign is a point everywhere. The end
        // pointer has to reach the end of the text, which rejects "1.5x"; isfinite rejects "inf"
        // and "nan".
        const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
        if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() ||
            !std::isfinite(value))
            fail("'" + t + "' is not a number in column " + name);
        return value;
    }

    // Goes through number(), so "3.0" and "1e3" are accepted as whole numbers. The bound of 2e9
    // lies inside the range of a 32-bit int, which keeps the cast defined.
    int integer(const std::string& name) const {
        const double v = number(name);
        if (v != std::floor(v) || std::abs(v) > 2e9)
            fail("'" + text(name) + "' is not a whole number in column " + name);
        return int(v);
    }

    std::optional<double> optional_number(const std::string& name) const {
        // Only empty or absent text means no value; anything else that is not a number still
        // fails.
        if (text(name).empty())
            return std::nullopt;
        return number(name);
    }

    [[noreturn]] void fail(const std::string& what) const {
        // line_number_ counts the lines after the header, so 1 is added for the header itself.
        throw std::runtime_error(path_.string() + ":" + std::to_string(line_number_ + 1) + ": " +
                                 what);
    }

  private:
    std::filesystem::path path_;
    std::ifstream in_;
    std::map<std::string, std::size_t> columns_;
    std::string line_;
    std::vector<std::string> fields_;
    long line_number_ = 0;
};

}  // namespace

std::vector<TruthObject> read_truth_csv(const std::filesystem::path& path) {
    CsvFile csv(path, {"frame", "particle", "x", "y"});
    std::vector<TruthObject> rows;
    while (csv.next()) {
        TruthObject t;
        t.frame = csv.integer("frame");
        t.id = csv.integer("particle");
        t.x = csv.number("x");
        t.y = csv.number("y");
        t.orientation_deg = csv.optional_number("orientation_deg");
        // Without an aspect the robot counts as a disc, and score_tracks then leaves its
        // orientation out.
        t.aspect = csv.optional_number("aspect").value_or(1.0);
        // If the column is absent the row stays visible; if it is present, an empty cell is an
        // error.
        if (csv.has("visible")) {
            const std::string& v = csv.text("visible");
            if (v == "1" || v == "true")
                t.visible = true;
            else if (v == "0" || v == "false")
                t.visible = false;
            else
                csv.fail("'" + v + "' is not 0 or 1 in column visible");
        }
        rows.push_back(t);
    }
    return rows;
}

// Takes the same required columns as the truth, and ignores extra ones because fields are looked
// up by name.
std::vector<TrackedObject> read_tracks_csv(const std::filesystem::path& path) {
    CsvFile csv(path, {"frame", "particle", "x", "y"});
    std::vector<TrackedObject> rows;
    while (csv.next()) {
        TrackedObject k;
        k.frame = csv.integer("frame");
        k.id = csv.integer("particle");
        k.x = csv.number("x");
        k.y = csv.number("y");
        k.orientation_deg = csv.optional_number("orientation_deg");
        rows.push_back(k);
    }
    return rows;
}

namespace {

// Turns NaN and infinity into the given word. to_chars does not depend on the locale, so the
// output can be read back anywhere.
std::string fixed(double v, int decimals, const char* none = "n/a") {
    if (!std::isfinite(v))
        return none;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string score_text(const Score& s) {
    std::string out;
    out += "frames " + std::to_string(s.frames) + ", truth objects " +
           std::to_string(s.ground_truth) + ", tracked objects " + std::to_string(s.tracked) + "\n";
    out += "MOTA " + fixed(s.mota, 4) + " (FN " + std::to_string(s.false_negatives) + ", FP " +
           std::to_string(s.false_positives) + ", identity switches " +
           std::to_string(s.identity_switches) + ")\n";
    out += "IDF1 " + fixed(s.idf1, 4) + " (IDTP " + std::to_string(s.idtp) + ", IDFP " +
           std::to_string(s.idfp) + ", IDFN " + std::to_string(s.idfn) + ")\n";
    out += "position RMS " + fixed(s.position_rms, 4) + " px over " + std::to_string(s.matches) +
           " matches\n";
    out += "orientation RMS " + fixed(s.orientation_rms, 3) + " deg over " +
           std::to_string(s.orientation_pairs) + " matches\n";
    return out;
}

// Undefined ratios become null, since JSON has no NaN. The keys are fixed and the values numeric,
// so nothing needs escaping.
std::string score_json(const Score& s) {
    auto n = [](long v) { return std::to_string(v); };
    std::string out = "{";
    out += "\"frames\": " + n(s.frames);
    out += ", \"ground_truth\": " + n(s.ground_truth);
    out += ", \"tracked\": " + n(s.tracked);
    out += ", \"matches\": " + n(s.matches);
    out += ", \"false_negatives\": " + n(s.false_negatives);
    out += ", \"false_positives\": " + n(s.false_positives);
    out += ", \"identity_switches\": " + n(s.identity_switches);
    out += ", \"mota\": " + fixed(s.mota, 6, "null");
    out += ", \"idtp\": " + n(s.idtp);
    out += ", \"idfp\": " + n(s.idfp);
    out += ", \"idfn\": " + n(s.idfn);
    out += ", \"idf1\": " + fixed(s.idf1, 6, "null");
    out += ", \"position_rms_px\": " + fixed(s.position_rms, 6, "null");
    out += ", \"orientation_pairs\": " + n(s.orientation_pairs);
    out += ", \"orientation_rms_deg\": " + fixed(s.orientation_rms, 6, "null");
    out += "}\n";
    return out;
}

}  // namespace skelvanto::scoring
