#include "cli/track_tables.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/number_text.h"
#include "tracking/motion_analysis.h"

namespace skelvanto::cli {

namespace {

std::string cell(double value) {
    return std::isfinite(value) ? format_real(value) : std::string();
}

std::string cell(const std::optional<double>& value) {
    return value ? cell(*value) : std::string();
}

std::string whole(long long value) {
    return format_whole(value);
}

QJsonValue json_value(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// A track's row of tracks_summary.csv as named values, in column order; whole numbers are marked
// so that the table writes them without a decimal point.
struct Named {
    std::string name;
    double value;
    bool whole;
};

std::vector<Named> summary_values(const TrackAnalysis& t) {
    std::vector<Named> values{
        {"particle", double(t.number), true},
        {"first_frame", double(t.first_frame), true},
        {"last_frame", double(t.last_frame), true},
        {"points", double(t.points), true},
    };
    for (const auto& [name, value] : motion_summary_values(t.motion.summary))
        values.push_back({name, value, name == "fit_lags"});
    values.push_back({"mean_elongation", t.mean_elongation, false});
    values.push_back({"mean_axis_heading_deg", t.mean_axis_heading_deg, false});
    values.push_back({"rotational_diffusion_rad2_s", t.rotational_diffusion_rad2_s, false});
    return values;
}

const TrackAnalysis* analysis_of(const MultiTrackAnalysis& analysis, int number) {
    for (const TrackAnalysis& t : analysis.tracks) {
        if (t.number == number)
            return &t;
    }
    return nullptr;
}

// Where `frame` stands among the run's processed frames, if it is one of them.
std::optional<std::size_t> frame_index(const std::vector<long long>& frames, long long frame) {
    const auto it = std::lower_bound(frames.begin(), frames.end(), frame);
    if (it == frames.end() || *it != frame)
        return std::nullopt;
    return static_cast<std::size_t>(it - frames.begin());
}

}  // namespace

std::string tracks_csv(const MultiTrackRecord& record, const MultiTrackAnalysis& analysis,
                       double pixel_dist_um, const DriftRecord* drift) {
    if (drift && !drift->active)
        drift = nullptr;
    // Each row with its frame and track, to be written in frame order.
    struct Entry {
        long long frame;
        int particle;
        std::string text;
    };
    std::vector<Entry> entries;
    for (const ObjectTrack& track : record.tracks) {
        const TrackAnalysis* a = analysis_of(analysis, track.number);
        // The track's motion has one frame per processed frame from its first row to its last.
        std::size_t first = 0;
        bool spans = false;
        if (a && !track.rows.empty()) {
            const auto from = frame_index(record.frames, track.rows.front().frame);
            const auto to = frame_index(record.frames, track.rows.back().frame);
            spans = from && to && *to - *from + 1 == a->motion.frames.size();
            first = from.value_or(0);
        }
        for (std::size_t i = 0; i < track.rows.size(); ++i) {
            const ObjectRow& row = track.rows[i];
            std::optional<double> speed, heading, axis_heading;
            if (spans) {
                if (const auto at = frame_index(record.frames, row.frame);
                    at && *at >= first && *at - first < a->motion.frames.size()) {
                    const FrameMotion& m = a->motion.frames[*at - first];
                    speed = m.speed_um_s;
                    heading = m.heading_deg;
                }
            }
            if (a && i < a->axis_heading_deg.size())
                axis_heading = a->axis_heading_deg[i];
            std::string text = whole(row.frame) + "," + whole(track.number) + "," + cell(row.x_px) +
                               "," + cell(row.y_px) + "," + cell(row.time_s) + "," +
                               cell(pixel_dist_um * row.x_px) + "," +
                               cell(pixel_dist_um * row.y_px) + "," + cell(row.area_px) + "," +
                               (row.axis_meaningful ? cell(row.orientation_deg) : "") + "," +
                               cell(row.elongation) + "," + cell(speed) + "," + cell(heading) +
                               "," + cell(axis_heading) + "," + (row.merged ? "1" : "0");
            if (drift) {
                const cv::Point2d c = drift->corrected(row.frame, {row.x_px, row.y_px});
                text += "," + cell(c.x) + "," + cell(c.y) + "," + cell(pixel_dist_um * c.x) + "," +
                        cell(pixel_dist_um * c.y);
            }
            text += "\n";
            entries.push_back({row.frame, track.number, std::move(text)});
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.frame, a.particle) < std::tie(b.frame, b.particle);
    });
    std::string text =
        "frame,particle,x,y,time_s,x_um,y_um,area_px,orientation_deg,elongation,speed_um_s,"
        "heading_deg,axis_heading_deg,merged";
    text += drift ? ",x_corr,y_corr,x_corr_um,y_corr_um\n" : "\n";
    for (const Entry& e : entries)
        text += e.text;
    return text;
}

std::string tracks_summary_csv(const MultiTrackAnalysis& analysis) {
    std::string header;
    for (const Named& v : summary_values(TrackAnalysis{}))
        header += (header.empty() ? "" : ",") + v.name;
    std::string text = header + "\n";
    for (const TrackAnalysis& t : analysis.tracks) {
        std::string row;
        for (const Named& v : summary_values(t)) {
            if (!row.empty())
                row += ",";
            row += v.whole && std::isfinite(v.value) ? whole(static_cast<long long>(v.value))
                                                     : cell(v.value);
        }
        text += row + "\n";
    }
    return text;
}

std::string ensemble_msd_csv(const MultiTrackAnalysis& analysis) {
    std::string text = "lag_frames,lag_s,msd_um2,pairs,tracks\n";
    for (const EnsembleMsdPoint& p : analysis.ensemble.points) {
        text += whole(p.lag_frames) + "," + cell(p.lag_s) + "," + cell(p.msd_um2) + "," +
                whole(static_cast<long long>(p.pairs)) + "," + whole(p.tracks) + "\n";
    }
    return text;
}

QJsonObject tracks_json(const MultiTrackRecord& record, const MultiTrackAnalysis& analysis) {
    int merges = 0;
    int splits = 0;
    for (const LinkEvent& e : record.events)
        ++(e.kind == LinkEvent::Kind::merge ? merges : splits);
    QJsonArray per_track;
    for (const TrackAnalysis& t : analysis.tracks) {
        QJsonObject summary;
        for (const Named& v : summary_values(t))
            summary[QString::fromStdString(v.name)] = json_value(v.value);
        per_track.append(summary);
    }
    // The ensemble's fit under the names a single track's motion has in run.json.
    MotionSummary fitted;
    fitted.fit = analysis.ensemble.fit;
    fitted.alpha = analysis.ensemble.alpha;
    QJsonObject ensemble;
    for (const auto& [name, value] : motion_summary_values(fitted)) {
        if (name == "diffusion_um2_s" || name == "propulsion_speed_um_s" || name == "alpha" ||
            name == "fit_lags")
            ensemble[QString::fromStdString(name)] = json_value(value);
    }
    if (fitted.fit.negative_diffusion())
        ensemble["diffusion_note"] = kNegativeDiffusion;
    return QJsonObject{
        {"count", static_cast<double>(record.tracks.size())},
        {"longest", record.longest},
        {"merges", merges},
        {"splits", splits},
        {"per_track", per_track},
        {"ensemble", ensemble},
    };
}

}  // namespace skelvanto::cli
