#include "cli/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/track_exports.h"
#include "cli/track_tables.h"
#include "common/whole_file.h"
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
    const fs::path path = folder / kRunJson;
    std::error_code ec;
    if (fs::status(path, ec).type() == fs::file_type::not_found)
        return std::nullopt;
    std::string text;
    try {
        text = read_whole_file(path.string());
    } catch (const WholeFileError& e) {
        throw CommandFailure{kExitResultFile, e.what()};
    }
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

void write_run_json(const fs::path& folder, const QJsonObject& record) {
    replace_file(folder / kRunJson,
                 QJsonDocument(record).toJson(QJsonDocument::Indented).toStdString());
}

VideoIdentity identify_video(const std::string& video) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::u8path(video), ec);
    if (ec)
        throw CommandFailure{kExitVideo, video + ": " + ec.message()};
    VideoIdentity identity{canonical.string(), {}};
    const int fd = ::open(identity.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw CommandFailure{kExitVideo, video + ": cannot be read (" + std::strerror(error) + ")"};
    }
    // The first megabyte and the last, which overlap nowhere; a file of two or less is read whole.
    constexpr off_t kPart = 1 << 20;
    const off_t size = st.st_size;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(kPart);
    bool read_all = true;
    for (const auto& [from, to] : {std::pair{off_t{0}, std::min(size, kPart)},
                                   std::pair{std::max(kPart, size - kPart), size}}) {
        for (off_t at = from; at < to;) {
            const ssize_t n = ::pread(fd, buffer.data(), static_cast<std::size_t>(to - at), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                read_all = false;
                break;
            }
            hash.addData(QByteArrayView(buffer.data(), n));
            at += n;
        }
    }
    const int error = errno;
    ::close(fd);
    if (!read_all)
        throw CommandFailure{kExitVideo, video + ": cannot be read (" + std::strerror(error) + ")"};
    // The modification time to the nanosecond, in UTC.
    std::tm utc{};
    ::gmtime_r(&st.st_mtim.tv_sec, &utc);
    char modified[64];
    const std::size_t length = std::strftime(modified, sizeof modified, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(modified + length, sizeof modified - length, ".%09ldZ", st.st_mtim.tv_nsec);
    identity.fingerprint = QJsonObject{
        {"size", static_cast<double>(size)},
        {"modified", modified},
        {"head_tail_sha256", QString::fromLatin1(hash.result().toHex())},
    };
    return identity;
}

Rerun compare_with_record(const QJsonObject& previous, const VideoIdentity& video,
                          const std::string& settings_hash, bool tracked_video,
                          const std::vector<std::string>& wanted_files,
                          const std::string& field_request) {
    const std::string recorded = previous.value("video").toString().toStdString();
    if (!recorded.empty() && recorded != video.path) {
        // An earlier version recorded the path absolute but not canonical.
        std::error_code ec;
        if (fs::weakly_canonical(fs::u8path(recorded), ec).string() != video.path || ec)
            return Rerun::OtherVideo;
    }
    const bool done =
        previous.value("status").toString() == "done" &&
        previous.value("video_fingerprint").toObject() == video.fingerprint &&
        previous.value("settings_hash").toString().toStdString() == settings_hash &&
        previous.value("field_request_sha256").toString().toStdString() == field_request &&
        (!tracked_video || !previous.value("no_video").toBool(true));
    const QJsonObject files = previous.value("files").toObject();
    const bool has_files =
        std::all_of(wanted_files.begin(), wanted_files.end(), [&](const std::string& key) {
            return !files.value(QString::fromStdString(key)).toString().isEmpty();
        });
    return done && has_files ? Rerun::Skip : Rerun::Run;
}

QJsonObject started_record(const RunStart& start) {
    QJsonObject record{
        {"program", "skelvanto"},
        {"version", QString::fromStdString(start.version)},
        {"video", QString::fromStdString(start.video.path)},
        {"video_fingerprint", start.video.fingerprint},
        {"no_video", !start.tracked_video},
        {"settings",
         QJsonDocument::fromJson(QByteArray::fromStdString(start.settings_json)).object()},
        {"settings_hash", QString::fromStdString(start.settings_hash)},
        {"fps", start.fps},
        {"fps_source", QString::fromStdString(start.fps_source)},
        {"frames_in_video", start.frames_in_video},
        {"started", now_text()},
        {"status", "unfinished"},
    };
    if (!start.field_request_hash.empty())
        record["field_request_sha256"] = QString::fromStdString(start.field_request_hash);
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
    record["frames_at_edge"] = static_cast<double>(r.frames_at_edge);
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
    QJsonObject files{
        {"tracked_video", file_name(r.tracked_video_path)},
        {"velocity_pdf", file_name(results.pdf_path)},
        {"log", file_name(results.log_path)},
        {"workbook", file_name(results.workbook_path)},
        {"overview", file_name(results.overview_path)},
        {"settings", file_name(results.settings_path)},
        {"track_csv", "track.csv"},
        {"msd_csv", end.msd_written ? "msd.csv" : ""},
        {"motion_pdf", file_name(results.motion_pdf_path)},
    };
    if (r.multi.active) {
        record["tracks"] = tracks_json(r.multi, analysed ? results.multi : MultiTrackAnalysis{});
        files["tracks_csv"] = end.tracks_written ? kTracksCsv : "";
        files["tracks_summary_csv"] = end.tracks_written ? kTracksSummaryCsv : "";
        files["ensemble_msd_csv"] = end.tracks_written ? kEnsembleMsdCsv : "";
    }
    if (r.drift.active)
        files["drift_csv"] = file_name(results.drift_path);
    if (end.tracks_csv_asked && !r.multi.active)
        files["tracks_csv"] = end.tracks_csv_exported ? kTracksCsv : "";
    if (end.tracks_xml_asked)
        files["tracks_xml"] = end.tracks_xml_written ? kTracksXml : "";
    if (results.field) {
        record["field"] = field_json(*results.field, end.field_log);
        files["field_epochs_csv"] = file_name(results.field_epochs_path);
        files["speed_frequency_csv"] = file_name(results.speed_frequency_path);
        files["speed_frequency_pdf"] = file_name(results.speed_frequency_pdf_path);
    }
    record["files"] = files;
}

QJsonObject field_json(const FieldAnalysis& a, const std::string& log_path) {
    QJsonObject field{{"log", QString::fromStdString(log_path)},
                      {"aligned", a.aligned},
                      {"method", QString::fromStdString(alignment_name(a.method))}};
    if (!a.aligned) {
        field["problem"] = QString::fromStdString(a.problem);
        return field;
    }
    field["offset_s"] = json_number(a.offset_s);
    if (a.flash_frame)
        field["flash_frame"] = static_cast<double>(*a.flash_frame);
    if (a.heading_score)
        field["heading_match"] = json_number(*a.heading_score);
    field["epochs"] = static_cast<double>(a.epochs.size());
    if (a.has_frequency()) {
        const StepOutFit& f = a.fit;
        QJsonObject fit{{"valid", f.valid}};
        if (f.valid) {
            fit["c_um"] = json_number(f.c_um);
            fit["f_so_hz"] = json_number(f.f_so_hz);
            fit["rms_um_s"] = json_number(f.rms_um_s);
            fit["c_um_95"] = QJsonArray{json_number(f.c_low), json_number(f.c_high)};
            fit["f_so_hz_95"] = QJsonArray{json_number(f.f_so_low), json_number(f.f_so_high)};
            fit["bootstrap_resamples"] = f.resamples;
            fit["f_so_within_data"] = f.f_so_within_data;
        }
        field["step_out_fit"] = fit;
    }
    return field;
}

void tell_batch_frames_done() {
    static bool told = false;
    if (told)
        return;
    told = true;
    const char* value = std::getenv(kFramesDoneFdVariable);
    if (!value)
        return;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || fd < 3 || fd > 65535)
        return;
    // A batch that has gone makes the write fail (SIGPIPE is ignored); the run goes on alike.
    const char done = 'f';
    while (::write(static_cast<int>(fd), &done, 1) < 0 && errno == EINTR) {
    }
    ::close(static_cast<int>(fd));
}

namespace {

// To the millisecond, as a clock's readings are worth.
double milliseconds(double seconds) {
    return std::round(seconds * 1000) / 1000;
}

QJsonObject phase_json(const ClockReading& from, const ClockReading& to) {
    return {{"wall_s", milliseconds(to.wall_s - from.wall_s)},
            {"cpu_s", milliseconds(to.cpu_s - from.cpu_s)}};
}

}  // namespace

QJsonObject timing_json(const RunTiming& t, double process_start_wall_s, const ClockReading& end,
                        int cores) {
    // The process has spent no CPU time before its start.
    const ClockReading start{std::min(process_start_wall_s, end.wall_s), 0};
    const ClockReading frames_start = t.frames_start.value_or(end);
    const ClockReading frames_end = t.frames_start ? t.frames_end.value_or(end) : end;
    return {
        {"started_unix_s", milliseconds(unix_seconds_at(start.wall_s))},
        {"ended_unix_s", milliseconds(unix_seconds_at(end.wall_s))},
        {"wall_s", milliseconds(end.wall_s - start.wall_s)},
        {"cpu_s", milliseconds(end.cpu_s)},
        {"cores", cores},
        {"phases", QJsonObject{{"start_up", phase_json(start, frames_start)},
                               {"frames", phase_json(frames_start, frames_end)},
                               {"finishing", phase_json(frames_end, end)}}},
        {"threads", QJsonObject{{"run_frames_cpu_s", milliseconds(t.run_thread_cpu_s)},
                                {"decode_cpu_s", milliseconds(t.decode_cpu_s)},
                                {"encode_cpu_s", milliseconds(t.encode_cpu_s)},
                                {"pictures_cpu_s", milliseconds(t.pictures_cpu_s)}}},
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

std::string settings_hash(const RunSettings& settings) {
    RunSettings unversioned = settings;
    unversioned.program_version.clear();
    return sha256_hex(to_toml(unversioned));
}

}  // namespace skelvanto::cli
