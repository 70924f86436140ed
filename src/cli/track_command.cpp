// `skelvanto track`: one video's run without a window, from its options to its folder's records.

#include <unistd.h>
#include <QApplication>
#include <QJsonObject>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command.h"
#include "cli/command_line_host.h"
#include "cli/interrupt.h"
#include "cli/output_folder.h"
#include "cli/progress.h"
#include "cli/run_record.h"
#include "cli/track_csv.h"
#include "cli/track_exports.h"
#include "cli/track_options.h"
#include "cli/track_tables.h"
#include "common/abandon.h"
#include "common/bad_setting.h"
#include "common/control_text.h"
#include "common/cpu_clock.h"
#include "common/number_text.h"
#include "common/processing_threads.h"
#include "common/whole_file.h"
#include "parameters/settings_file.h"
#include "regions/crop.h"
#include "tracking/field_analysis.h"
#include "tracking/frame_rates.h"
#include "tracking/run_driver.h"
#include "tracking/run_parameters.h"
#include "video/open_video.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

namespace {

// The field log of `o` read and checked against the alignment asked for; none without
// --field-log. Throws CommandFailure (usage) with one line for an unreadable log, for an
// alignment option without a log, and for a log that cannot be aligned as asked.
std::optional<FieldRequest> field_request(const RunOptions& o) {
    if (!o.field_log) {
        if (o.field_offset || o.field_flash) {
            throw CommandFailure{kExitUsage,
                                 std::string(o.field_offset ? "--field-offset" : "--field-flash") +
                                     " needs --field-log"};
        }
        return std::nullopt;
    }
    if (o.field_offset && o.field_flash)
        throw CommandFailure{kExitUsage, "--field-offset and --field-flash: give one of them"};
    FieldRequest request;
    try {
        request.log = read_field_log(*o.field_log);
    } catch (const Abandon& e) {
        throw CommandFailure{kExitUsage, e.what()};
    }
    request.offset_s = o.field_offset;
    request.flash = o.field_flash;
    if (const std::string why = alignment_problem(request); !why.empty())
        throw CommandFailure{kExitUsage, why};
    return request;
}

RunSettings read_settings(const TrackOptions& o) {
    try {
        std::vector<std::string> sets = o.assignments;
        sets.insert(sets.end(), o.frames_sets.begin(), o.frames_sets.end());
        return layered(o.settings_files, sets);
    } catch (const SettingsError& e) {
        throw CommandFailure{kExitUsage, e.what()};
    }
}

// The video opened as the window opens it: its frame count, frame rate and sizes.
OpenedVideo open_video_or_refuse(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::u8path(path), ec))
        throw CommandFailure{kExitVideo, path + ": no such video file"};
    OpenedVideo opened = open_video(path);
    if (opened.refused())
        throw CommandFailure{kExitVideo, path + ": " + opened.refusal};
    return opened;
}

// Regions that do not lie on this video's frame are refused before anything is written, by the
// rule and in the words with which Load Settings refuses them in the window: a crop corner beyond
// the frame (the run would cut the crop to the frame and record one it did not use), a mask corner
// beyond the frame it is drawn on, the crop's when there is one.
void refuse_regions_beyond_the_frame(const RunSettings& settings, const VideoFacts& video) {
    if (!video.width || !video.height)
        return;
    long long width = *video.width;
    long long height = *video.height;
    std::string frame = "the video's";
    if (settings.crop) {
        const CropCorners& c = *settings.crop;
        const CropRect crop{c.x1, c.y1, c.x2, c.y2};
        if (const std::string why = crop_beyond_frame(crop, width, height); !why.empty()) {
            throw CommandFailure{kExitUsage, "regions.crop [" + std::to_string(c.x1) + ", " +
                                                 std::to_string(c.y1) + ", " +
                                                 std::to_string(c.x2) + ", " +
                                                 std::to_string(c.y2) + "]: " + why};
        }
        // A crop without pixels stops the run on its own.
        if (!crop.usable())
            return;
        width = crop.width();
        height = crop.height();
        frame = "the crop's";
    }
    if (const auto p = mask_corner_beyond(settings.mask, width, height)) {
        throw CommandFailure{kExitUsage, "regions.mask: its corner (" + std::to_string(p->x) +
                                             ", " + std::to_string(p->y) + ") lies beyond " +
                                             frame + " " + std::to_string(width) + "x" +
                                             std::to_string(height) + " frame"};
    }
}

// The frames the run's schedule holds, for the progress; 0 when the texts do not read, the run
// then stops on them itself.
long long scheduled_count(const RunParameters& p, long long frames) {
    try {
        return build_schedule(p.whole(Param::StartFrame), p.whole(Param::SkipFrame),
                              end_frame(p, frames))
            .count();
    } catch (...) {
        return 0;
    }
}

// What --export asks for, beside the run's own files: tracks.csv (a run of several objects has
// written it already) and tracks.xml, of the longest track alone for a run of one object.
void write_exports(const TrackOptions& o, const std::string& folder, const OpenedVideo& opened,
                   const VideoIdentity& video, const RunRecord& r, const RunResults& results,
                   const std::vector<double>& area_px, RunEnd& end) {
    if (!o.exports.any())
        return;
    end.tracks_csv_asked = o.exports.csv;
    end.tracks_xml_asked = o.exports.trackmate;
    RecordedTracks single;
    if (!r.multi.active)
        single = single_object_tracks(r, results, area_px);
    const MultiTrackRecord& record = r.multi.active ? r.multi : single.record;
    const MultiTrackAnalysis& analysis = r.multi.active ? results.multi : single.analysis;
    const fs::path to = fs::u8path(folder);
    if (o.exports.csv && !r.multi.active) {
        replace_file(to / kTracksCsv, tracks_csv(record, analysis, r.pixel_dist, &r.drift));
        end.tracks_csv_exported = true;
    }
    if (o.exports.trackmate) {
        const fs::path path = fs::u8path(video.path);
        TrackMateImage image;
        image.filename = path.filename().string();
        image.folder = path.parent_path().string() + "/";
        image.width = r.width;
        image.height = r.height;
        image.frames = opened.facts().frames;
        image.um_per_pixel = r.pixel_dist;
        image.frame_interval_s = 1 / r.real_fps;
        replace_file(to / kTracksXml, trackmate_xml(record, image));
        end.tracks_xml_written = true;
    }
}

// What decides, beside the settings, whether a finished folder is done with for a run with a
// field log: SHA-256 of the log's text and of how its clock is aligned; "" without a log.
std::string field_request_hash(const RunOptions& o) {
    if (!o.field_log)
        return {};
    std::string alignment = "heading";
    if (o.field_offset)
        alignment = "offset " + format_real(*o.field_offset);
    else if (o.field_flash)
        alignment = "flash " + flash_region_text(*o.field_flash);
    try {
        return sha256_hex(read_whole_file(*o.field_log) + "\n" + alignment);
    } catch (const std::exception& e) {
        throw CommandFailure{kExitUsage, e.what()};
    }
}

int track(const std::vector<std::string>& args) {
    const TrackOptions o = parse_track_options(args);
    std::optional<FieldRequest> field = field_request(o);
    const ProgressStyle style = progress_style(o.progress, ::isatty(STDERR_FILENO));
    const RunSettings settings = read_settings(o);
    std::string settings_toml;
    try {
        settings_toml = to_toml(settings);
    } catch (const SettingsError& e) {
        throw CommandFailure{kExitUsage, e.what()};
    }
    const std::string hash = settings_hash(settings);
    const std::string field_hash = field_request_hash(o);
    const OpenedVideo opened = open_video_or_refuse(o.video);
    RunInput input;
    input.video = opened.facts();
    refuse_regions_beyond_the_frame(settings, input.video);
    input.regions = regions_of(settings);
    input.mode = RunMode::Tracking;
    input.field = std::move(field);
    const std::string folder = make_output_folder(output_folder_for(o.video, o.out_dir));
    input.save_folder = folder;
    lock_folder(folder);

    const VideoIdentity video = identify_video(o.video);
    if (const auto previous = read_run_json(folder); previous && !o.force) {
        std::vector<std::string> wanted_files;
        if (o.exports.trackmate)
            wanted_files.push_back("tracks_xml");
        if (o.exports.csv)
            wanted_files.push_back("tracks_csv");
        if (o.field_log)
            wanted_files.push_back("field_epochs_csv");
        switch (compare_with_record(*previous, video, hash, o.tracked_video, wanted_files,
                                    field_hash)) {
            case Rerun::Skip:
                std::fprintf(stderr,
                             "skelvanto track: %s: skipped: %s holds its finished run with the "
                             "same settings (--force runs it again)\n",
                             o.video.c_str(), folder.c_str());
                std::printf("%s\n", folder.c_str());
                return kExitDone;
            case Rerun::OtherVideo:
                throw CommandFailure{kExitResultFile,
                                     folder + " already holds the run of " +
                                         previous->value("video").toString().toStdString() +
                                         " (--force replaces it)"};
            case Rerun::Run:
                break;
        }
    }

    input.parameters = read_run_parameters(settings.values);
    input.parameters.settings_toml = settings_toml;

    // Frames are lettered and the velocity plot drawn by Qt, which needs an application; on the
    // offscreen platform no display is involved. It is made only now, so that a refusal above
    // prints its one line and nothing of Qt's.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own notes (a missing runtime folder, fonts) are not the run's business; its errors
    // still are.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    int qt_argc = 1;
    char program_name[] = "skelvanto";
    char* qt_argv[] = {program_name, nullptr};
    QApplication app(qt_argc, qt_argv);

    // A calibration.fps that does not read stops the run at its start, which says why; the
    // record starts with the video's own rates.
    FrameRates rates;
    try {
        rates = frame_rates(input.video, input.parameters);
    } catch (...) {
        rates = frame_rates(input.video, read_run_parameters(ParameterTexts{}));
    }
    QJsonObject record = started_record({
        .video = video,
        .tracked_video = o.tracked_video,
        .settings_json = to_json(settings),
        .settings_hash = hash,
        .field_request_hash = field_hash,
        .version = settings_program_version(),
        .fps = rates.real,
        .fps_source = rates.from_setting
                          ? rates.source
                          : rates.source + " (" + format_real(opened.raw.fps) +
                                "; the workbook's data sheets take the whole number " +
                                format_whole(input.video.fps) + ")",
        .frames_in_video = static_cast<double>(input.video.frames),
    });
    write_run_json(folder, record);

    const fs::path video_name = fs::u8path(o.video).filename();
    Progress progress(style, video_name.string(),
                      scheduled_count(input.parameters, input.video.frames), stderr);
    RunEnd end;
    RunResults results;
    RunRecord r;
    std::optional<TrackCsv> csv;
    try {
        csv.emplace(folder + "/track.csv", input.parameters.on(Param::DriftCorrect));
    } catch (const Abandon& e) {
        record["status"] = "stopped";
        record["exit_status"] = kExitResultFile;
        record["message"] = e.what();
        write_run_json(folder, record);
        throw CommandFailure{kExitResultFile, e.what()};
    }
    CommandLineHost host(o.tracked_video, progress, *csv);
    // The log starts as the window's does after opening the video, so that a log read on its
    // own says which video, of what length, it belongs to.
    host.log_and_scroll(video.path + "\n" + opened.info_line);
    try {
        run_video(input, host, &results, nullptr, &r);
        csv->close();
        csv->take_longest_track(r);
        csv->rewrite(results.motion);
        replace_file(fs::u8path(folder) / "msd.csv", msd_csv(results.motion));
        end.msd_written = true;
        if (r.multi.active) {
            const fs::path to = fs::u8path(folder);
            replace_file(to / kTracksCsv,
                         tracks_csv(r.multi, results.multi, r.pixel_dist, &r.drift));
            replace_file(to / kTracksSummaryCsv, tracks_summary_csv(results.multi));
            replace_file(to / kEnsembleMsdCsv, ensemble_msd_csv(results.multi));
            end.tracks_written = true;
        }
        write_exports(o, folder, opened, video, r, results, csv->areas(), end);
    } catch (const CommandFailure& f) {
        end.code = f.code;
        end.message = f.what();
    } catch (const ControlTextError& e) {
        end.code = kExitUsage;
        end.message = e.what();
    } catch (const BadSetting& e) {
        // Wherever the run found it, before its frames, among them or in the analysis.
        end.code = kExitUsage;
        end.message = e.what();
    } catch (const Abandon& e) {
        // The run's own log line has said where and why; the code tells how far it came.
        end.code = host.frames_done() || host.csv_failed() ? kExitResultFile
                   : r.Fc.empty()                          ? kExitUsage
                                                           : kExitVideo;
        end.message = e.what();
    } catch (...) {
        end.code = kExitVideo;
        end.message = failure_reason(std::current_exception());
    }
    progress.finish();
    if (const int signal = interrupt_signal()) {
        end.code = 128 + signal;
        if (end.message.empty()) {
            end.message = std::string("interrupted by ") + host.stop_cause() +
                          "; the results hold the frames tracked until then";
        }
    }

    end.field_log = o.field_log.value_or("");
    end.um_per_pixel_source =
        "pixel_size / (magnification * c_mount) = " + settings[Param::PixelSize] + " / (" +
        settings[Param::Magnification] + " * " + settings[Param::CMount] + ")";
    if (!r.video_ended.empty())
        end.warnings.push_back(r.video_ended);
    record_end(record, end, r, results);
    record["timing"] = timing_json(r.timing, process_start_wall_s(), read_clocks(),
                                   core_budget > 0 ? core_budget.load() : available_cores());
    write_run_json(folder, record);
    if (end.code != kExitDone)
        throw CommandFailure{end.code, end.message.empty() ? "stopped" : end.message};
    std::printf("%s\n", folder.c_str());
    return kExitDone;
}

}  // namespace

int track_command(const std::vector<std::string>& args) {
    catch_interrupts();
    try {
        return track(args);
    } catch (...) {
        return report_failure("track", std::current_exception());
    }
}

}  // namespace skelvanto::cli
