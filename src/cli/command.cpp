#include "cli/command.h"

#include <cstdio>

#include "cli/track_options.h"
#include "common/result_file.h"
#include "parameters/parameter_table.h"

namespace skelvanto::cli {

int report_failure(const char* command, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CommandFailure& f) {
        std::fprintf(stderr, "skelvanto %s: %s\n", command, f.what());
        return f.code;
    } catch (...) {
        std::fprintf(stderr, "skelvanto %s: %s\n", command, failure_reason(failure).c_str());
        return kExitVideo;
    }
}

void replace_file(const std::filesystem::path& target, std::string_view bytes) {
    try {
        write_file_whole(ResultName::of(target.string()), bytes, WhenTaken::Replace);
    } catch (const Abandon& e) {
        throw CommandFailure{kExitResultFile, e.what()};
    }
}

std::string usage_text() {
    const CommandHelp commands[] = {track_help(), batch_help(), summarize_help(), analyze_help()};
    std::string text = "Usage:\n";
    for (const CommandHelp& c : commands)
        text += c.usage;
    text += "\n" + run_options_help();
    for (const CommandHelp& c : commands)
        text += "\n" + c.section;
    text += "\nSettings keys (--set KEY=VALUE, a settings file's tables, a manifest's columns):\n" +
            parameters_help_text() +
            "  regions.crop (default [])\n      [x1, y1, x2, y2] in frame pixels\n"
            "  regions.mask (default [])\n      the mask's corners [[x, y], ...] in frame pixels\n";
    return text + R"(
Exit codes:
  0    done (or skipped: done before, of the same video with the same settings)
  2    bad usage or settings (an unknown key, a bad --set, a value the run cannot read, a
       settings file or manifest that is not a regular file of at most 64 MB), or settings
       that cannot work with the video, wherever the run finds them (a crop or mask beyond
       its frame, Start Frame past its end, Skip Frame above its frame rate, a pixel size of 0)
  3    the video cannot be read, or the run stopped at a frame it could not read
  4    a result file or the output folder could not be written, or the folder holds the run of
       another video or a run.json that cannot be read
  5    summarize --fail-on-warning: a run has a warning (its table and page are written)
  130  interrupted by SIGINT, 143 by SIGTERM: the tracked video is closed so that it plays to
       its last frame, and track.csv, run.json and the analysis of the frames so far are written
)";
}

}  // namespace skelvanto::cli
