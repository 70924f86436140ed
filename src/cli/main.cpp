// The command-line side of the program: the window's tracking without a window, for one video or
// many.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/track_options.h"
#include "common/processing_threads.h"

namespace skelvanto::cli {

std::string usage_text() {
    return R"(Usage:
  skelvanto track VIDEO [--settings FILE ...] [--set KEY=VALUE ...] [--out DIR]
                  [--frames START:SKIP:END] [--no-video] [--force]
                  [--progress auto|bar|jsonl|none]
  skelvanto batch MANIFEST.csv [--settings FILE ...] [--set KEY=VALUE ...] [--jobs N]
                  [--out DIR] [--keep-going] [--row N] [--no-video] [--force]
  skelvanto summarize DIR [-o summary.csv]

track: tracks the microrobot in VIDEO as the window's Tracking Mode does, without a window.
  --settings FILE   a settings file (as File > Save Settings writes); later files override
                    earlier ones
  --set KEY=VALUE   one setting, e.g. segmentation.global_threshold=140; applied after the
                    files, in order
  --frames S:K:E    Start, Skip and End Frame; an empty part keeps the setting
  --out DIR         the output folder (default: Results/<video name> beside the video)
  --no-video        write no tracked video
  --force           run even when the folder holds a finished run with the same settings
  --progress MODE   on standard error: a bar, one JSON line a second, or nothing; auto is a
                    bar on a terminal and JSON lines otherwise
  The folder receives the run's result files (tracked video, velocity PDF, log, workbook,
  settings), track.csv (one row per processed frame, written as the run goes:
  frame,time_s,found,x_px,y_px,x_um,y_um,area_px,displacement_um,speed_um_s,heading_deg,
  turn_deg_s), msd.csv (lag_s,msd_um2,pairs) and run.json (settings and their hash,
  calibration, frame rate, counts, velocities, motion summary, times, status). A folder whose run.json says
  "done" with the same settings hash is skipped. The run's log goes to standard error; the
  folder's path to standard output.

batch: runs track on every video of MANIFEST.csv. Its first row names the columns: "video"
  (the path, relative to the manifest's folder or absolute) and any settings keys as further
  columns, whose non-empty cells override the settings for that video, e.g.
      video,frames.end,calibration.pixel_size
      day1/a.avi,300,
      day1/b.avi,,5.86
  A column "settings" names one more settings file for that row (e.g. with its mask).
  --jobs N          N videos at once (default 1); the cores (SLURM_CPUS_PER_TASK when set) are
                    shared among them
  --out DIR         each video's folder is DIR/<video name> (default: Results/<video name>
                    beside each video)
  --row N           only the N-th video row (1 is the row after the header), e.g. an array task
  --keep-going      go on after a video fails (default: start no new video after a failure)
  Prints one line per video; returns the worst exit code of its videos.

summarize: one row per video folder under DIR (a folder holding run.json), to standard output
  or -o FILE: video,frames,fraction_not_tracked,velocity_start_end_um_s,
  velocity_1s_interval_um_s,path_length_um,settings_hash,status,diffusion_um2_s,
  propulsion_speed_um_s,alpha,straightness

Exit codes:
  0    done (or skipped: done before with the same settings)
  2    bad usage or settings (an unknown key, a bad --set, a value the run cannot read)
  3    the video cannot be read, or the run stopped at a frame it could not read
  4    a result file or the output folder could not be written
  130  interrupted by SIGINT, 143 by SIGTERM: the tracked video is closed so that it plays to
       its last frame, and track.csv, run.json and the analysis of the frames so far are written
)";
}

}  // namespace skelvanto::cli

int main(int argc, char* argv[]) {
    using namespace skelvanto::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(usage_text().c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? kExitUsage : kExitDone;
    }
    skelvanto::configure_processing_threads();
    // The cores a batch gives this run, or Slurm gives the task.
    if (const int cores = cores_from_environment())
        skelvanto::core_budget = cores;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "track")
        return track_command(rest);
    if (args[0] == "batch")
        return batch_command(rest);
    if (args[0] == "summarize")
        return summarize_command(rest);
    std::fprintf(stderr, "skelvanto: unknown command \"%s\" (try skelvanto --help)\n",
                 args[0].c_str());
    return kExitUsage;
}
