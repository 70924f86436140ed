#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "segmentation/segmentation_pipeline.h"
#include "tracking/background_estimate.h"
#include "tracking/overlays.h"
#include "tracking/result_files.h"
#include "tracking/run_host.h"
#include "tracking/run_input.h"
#include "tracking/run_parameters.h"
#include "tracking/run_types.h"
#include "tracking/velocity_analysis.h"
#include "video/preview_frames.h"

namespace skelvanto {

// How far a run came: where a stopped run stopped.
enum class RunStage { Setup, Frames, Results };
struct RunProgress {
    RunMode mode = RunMode::Preview;
    RunStage stage = RunStage::Setup;
    long long frame = 0;       // the frame being handled
    long long startframe = 1;  // the first frame of the tracked video
};

// The one log line of a run that `reason` stopped: where it stopped, why, and what it has left.
std::string run_stop_line(const RunProgress& progress, const RunRecord& record,
                          const RunResults& results, const std::string& reason);

// One preview or tracking run over the opened video, as `input.mode` selects, with the
// parameters `input` took when the run started. Each value is used where the run reads it,
// so a text that the run never reads never stops it. Returns the
// run's record; with no video open it returns at once and does nothing. Any failure stops the run
// at the point where it happens: the live results window is closed, one line in the log says
// where the run stopped, why, and what it has left, and Abandon is thrown (whatever the kind of
// the failure; a control text that could not be read throws ControlTextError). The reader and the
// tracked-video writer are released on the way out, and frames already written stay in a
// complete file; a tracked video without a frame, or one the disk could not take whole, is
// removed. A run ended with the stop key says so in the log and goes on to its results; so does
// a tracking run whose video holds no further frame, or one that cannot be decoded, before End
// Frame (RunRecord::video_ended holds that line). The
// result files of a tracking run share one suffix (RunRecord::result_suffix), chosen when the
// run starts so that none of them replaces a file.
// `results`, when given, receives the analysis and the names of the files of a tracking run as
// each is written. `previews`, when given, serves the frame of a preview run and keeps its reader
// for the next preview; without it a preview reads from frame 1 with a reader of its own.
// `record`, when given, is the record the run fills, so that it also shows how far a stopped run
// came. With background.subtract on, the background is estimated from the run's frames and
// subtracted before the detectors; `backgrounds`, when given, keeps the estimate for the next run
// of the same file and settings (a tracking run samples through `previews` when given).
RunRecord run_video(const RunInput& input, RunHost& host, RunResults* results = nullptr,
                    PreviewFrames* previews = nullptr, RunRecord* record = nullptr,
                    BackgroundCache* backgrounds = nullptr);

}  // namespace skelvanto
