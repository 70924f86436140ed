#include "cli/run_record.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "cli/command.h"
#include "tracking/motion_analysis.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

namespace {

QString now_text() {
    return QDateTime::currentDateTime()
        .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
        .toString(Qt::ISODate);
}

QString file_name(const std::string& path) {
    return path.empty() ? QString() : QString::fromStdString(fs::u8path(path).filename().string());
}

}  // namespace

std::optional<QJsonObject> read_run_json(const fs::path& folder) {
    std::ifstream in(folder / kRunJson, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

void write_run_json(const fs::path& folder, const QJsonObject& record) {
    replace_file(folder / kRunJson,
                 QJsonDocument(record).toJson(QJsonDocument::Indented).toStdString());
}

QJsonObject started_record(const RunStart& start) {
    QJsonObject record{
        {"program", "skelvanto"},
        {"version", QString::fromStdString(start.version)},
        {"video", QString::fromStdString(start.video)},
        {"settings",
         QJsonDocument::fromJson(QByteArray::fromStdString(start.settings_json)).object()},
        {"settings_hash", QString::fromStdString(start.settings_hash)},
        {"fps", start.fps},
        {"fps_source", QString::fromStdString(start.fps_source)},
        {"frames_in_video", start.frames_in_video},
        {"started", now_text()},
        {"status", "unfinished"},
    };
    if (const char* run_id = std::getenv(kRunIdVariable); run_id && *run_id)
        record["run_id"] = run_id;
    return record;
}

void record_end(QJsonObject& record, const RunEnd& end, const RunRecord& r,
                const RunResults& results) {
    const int code = end.code;
    record["status"] = code == kExitDone ? "done" : code >= 128 ? "interrupted" : "stopped";
    record["exit_status"] = code;
    if (!end.message.empty())
        record["message"] = QString::fromStdString(end.message);
    record["ended"] = now_text();
    record["um_per_pixel"] = json_number(r.pixel_dist);
    record["um_per_pixel_source"] = QString::fromStdString(end.um_per_pixel_source);
    record["frames_processed"] = static_cast<double>(r.processed_frames.size());
    record["frames_not_tracked"] = r.failed_total;
    record["tracked_video_frames"] = static_cast<double>(r.frames_written);
    const bool analysed = !results.pdf_path.empty();
    // The motion of the frames tracked, also for a run that stopped before its analysis.
    const MotionAnalysis motion =
        analysed ? results.motion : analyse_motion(centroid_path(r, real_rate_times(r)));
    record["path_length_um"] = json_number(motion.summary.path_length_um);
    QJsonObject motion_summary;
    for (const auto& [name, value] : motion_summary_values(motion.summary))
        motion_summary[QString::fromStdString(name)] = json_number(value);
    if (motion.summary.fit.negative_diffusion())
        motion_summary["diffusion_note"] = kNegativeDiffusion;
    record["motion"] = motion_summary;
    record["motion_times"] = QString::fromStdString(results.motion_times);
    record["mean_speed_um_s"] = json_number(motion.summary.mean_speed_um_s);
    record["net_velocity_um_s"] = json_number(motion.summary.net_velocity_um_s);
    // A run that found nothing measured no velocity: its seed values (0 from the frames' stand-in
    // centres) would read as an object standing still.
    const bool found = std::find(r.failed.begin(), r.failed.end(), 0) != r.failed.end();
    const bool velocities = analysed && found;
    record["velocity_start_end_um_s"] =
        velocities ? json_number(results.analysis.vel_ave) : QJsonValue(QJsonValue::Null);
    record["velocity_1s_interval_um_s"] =
        velocities ? json_number(results.analysis.vel_interval_ave) : QJsonValue(QJsonValue::Null);
    // The command line's own (a video that ended early) first, then the run's (nothing found).
    QJsonArray warnings;
    for (const auto* list : {&end.warnings, &results.warnings}) {
        for (const std::string& warning : *list)
            warnings.append(QString::fromStdString(warning));
    }
    record["warnings"] = warnings;
    record["files"] = QJsonObject{
        {"tracked_video", file_name(r.tracked_video_path)},
        {"velocity_pdf", file_name(results.pdf_path)},
        {"log", file_name(results.log_path)},
        {"workbook", file_name(results.workbook_path)},
        {"settings", file_name(results.settings_path)},
        {"track_csv", "track.csv"},
        {"msd_csv", end.msd_written ? "msd.csv" : ""},
        {"motion_pdf", file_name(results.motion_pdf_path)},
    };
}

QJsonValue json_number(double value) {
    if (!std::isfinite(value))
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(value);
}

std::string sha256_hex(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

}  // namespace skelvanto::cli
