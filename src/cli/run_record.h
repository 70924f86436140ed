#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "parameters/settings_file.h"
#include "tracking/result_files.h"
#include "tracking/run_types.h"

// run.json, the record of the last run into a video's output folder: what it read, what it found
// and how it ended. Its "status" is "unfinished" from the moment a run starts until it ends as
// "done", "stopped" (a frame or a result file failed) or "interrupted" (a signal).
namespace skelvanto::cli {

// What decides whether a finished folder is done with: SHA-256 of the settings file's text,
// without the program version that wrote it.
std::string settings_hash(const RunSettings& settings);

inline constexpr const char* kRunJson = "run.json";

// Where batch names each run it starts. The run writes the name into its record as "run_id", so
// that batch can tell a record of that run from one an earlier run left in the folder.
inline constexpr const char* kRunIdVariable = "SKELVANTO_RUN_ID";

// Where batch gives each run the write end of a pipe: the run writes one byte into it when its
// frames are done and closes it, so that batch can start the next video while this one writes
// its result files on a single thread.
inline constexpr const char* kFramesDoneFdVariable = "SKELVANTO_FRAMES_DONE_FD";

// Tells the batch that started this run that its frames are done; nothing without a batch. Once.
void tell_batch_frames_done();

// The record in `folder`, when there is one that reads as a JSON object. Throws CommandFailure (a
// result file) when run.json is there but not a file to read: a directory, a FIFO, a device, a
// file larger than any record.
std::optional<QJsonObject> read_run_json(const std::filesystem::path& folder);

// Replaces the record in `folder` with `record`, whole. Throws CommandFailure (a result file) when
// it cannot.
void write_run_json(const std::filesystem::path& folder, const QJsonObject& record);

// Which video a run reads: its absolute, canonical path, and a fingerprint of the file at that
// path (its size, modification time and SHA-256 of its first and last megabyte) that tells new
// footage saved under the same name from the old.
struct VideoIdentity {
    std::string path;
    QJsonObject fingerprint;
};
// Throws CommandFailure (the video) when the file cannot be read.
VideoIdentity identify_video(const std::string& video);

// What a run does with a folder that holds a record of an earlier run.
enum class Rerun {
    Run,         // the record is of this video, but of another run or of other footage
    Skip,        // done before: the same video and footage, settings and files
    OtherVideo,  // the folder holds the run of another video, which a run would replace
};
// A record is done with when it finished ("done") the same footage with the same settings hash,
// and wrote what this run would write: a run without a tracked video is done with a folder that
// has one, not the other way round. A record that names no fingerprint (of an earlier version of
// the program) is never done with, but it still names its video. Nor is one whose "files" do not
// name each of `wanted_files` (keys such as "tracks_xml"): the run is asked for files the earlier
// one did not write.
//
// `field_request` is the run's field_request_hash ("" without a field log): a run is done with
// only for the same log, read the same way.
Rerun compare_with_record(const QJsonObject& previous, const VideoIdentity& video,
                          const std::string& settings_hash, bool tracked_video,
                          const std::vector<std::string>& wanted_files = {},
                          const std::string& field_request = {});

// What the record says from the start of a run on.
struct RunStart {
    VideoIdentity video;
    bool tracked_video = true;
    std::string settings_json;
    std::string settings_hash;
    std::string field_request_hash;  // "" without a field log
    std::string version;             // of the program
    double fps = 0;
    std::string fps_source;
    double frames_in_video = 0;
};
// The record of a run that has just started: "unfinished", with the run's name from batch when
// it has one.
QJsonObject started_record(const RunStart& start);

// How a run ended, beside its frames (`r`) and its result files (`results`).
struct RunEnd {
    int code = 0;
    std::string message;  // what stopped it, or ""
    std::string um_per_pixel_source;
    bool msd_written = false;
    // The field log the run was given, as given; "" for none.
    std::string field_log;
    // tracks.csv, tracks_summary.csv and ensemble_msd.csv, of a run that tracked several objects.
    bool tracks_written = false;
    // What --export asked for, and whether it was written: tracks.csv of a run of one object, and
    // tracks.xml.
    bool tracks_csv_asked = false;
    bool tracks_csv_exported = false;
    bool tracks_xml_asked = false;
    bool tracks_xml_written = false;
    // What a run that ended as "done" still wants the reader to know (a video shorter than End
    // Frame), one sentence each.
    std::vector<std::string> warnings;
};
// Adds the run's end, its counts, velocities, motion and files to `record`. The motion is that of
// the run's analysis, or, for a run that stopped before it, that of the frames tracked. A run that
// tracked several objects also gets its "tracks" (tracks_json).
void record_end(QJsonObject& record, const RunEnd& end, const RunRecord& r,
                const RunResults& results);

// The record's "timing": where the run's time went, from the process's start (at the monotonic
// clock's `process_start_wall_s`) to `end`. Its wall and CPU time (every thread's, the loading of
// the program included) in all, then split into its phases: "start_up" until the first frame,
// "frames", and "finishing" (the analysis and the result files); the CPU time of the run's own
// thread over the frames and of its worker threads; the cores it was given; and its start and end
// in seconds since 1970, which place it among the other runs of a batch.
QJsonObject timing_json(const RunTiming& timing, double process_start_wall_s,
                        const ClockReading& end, int cores);

// A number for JSON: inf and NaN have no JSON form and become null.
QJsonValue json_number(double value);

// run.json's "field": the log, how its clock was aligned and the offset, the epochs' count and
// the step-out fit with its 95 % intervals; or, for a log that could not be aligned, why.
QJsonObject field_json(const FieldAnalysis& a, const std::string& log_path);

// SHA-256 of `text`, in hexadecimal.
std::string sha256_hex(const std::string& text);

}  // namespace skelvanto::cli
