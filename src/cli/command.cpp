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

CommandHelp command_help(const std::string& command, const std::vector<OptionText>& options,
                         const std::string& about, const std::vector<OptionText>& own,
                         const std::string& more) {
    return {usage_lines(command, options),
            about + option_lines(own) + more,
            command,
            options,
            about,
            own,
            more};
}

std::vector<CommandHelp> command_helps() {
    return {track_help(), batch_help(), summarize_help(), analyze_help()};
}

const std::vector<ExitCodeText>& exit_code_texts() {
    static const std::vector<ExitCodeText> codes = {
        {"0", "done (or skipped: done before, of the same video with the same settings)"},
        {"2",
         "bad usage or settings (an unknown key, a bad --set, a value the run cannot read, a "
         "settings file or manifest that is not a regular file of at most 64 MB), or settings "
         "that cannot work with the video, wherever the run finds them (a crop or mask beyond "
         "its frame, Start Frame past its end, Skip Frame above its frame rate, a pixel size of "
         "0)"},
        {"3", "the video cannot be read, or the run stopped at a frame it could not read"},
        {"4",
         "a result file or the output folder could not be written, or the folder holds the run "
         "of another video or a run.json that cannot be read"},
        {"130",
         "interrupted by SIGINT, 143 by SIGTERM: the tracked video is closed so that it plays to "
         "its last frame, and track.csv, run.json and the analysis of the frames so far are "
         "written"},
    };
    return codes;
}

const std::vector<ExtraKeyText>& region_key_texts() {
    static const std::vector<ExtraKeyText> keys = {
        {"regions.crop", "[]", "[x1, y1, x2, y2] in frame pixels"},
        {"regions.mask", "[]", "the mask's corners [[x, y], ...] in frame pixels"},
    };
    return keys;
}

std::string usage_text() {
    const std::vector<CommandHelp> commands = command_helps();
    std::string text = "Usage:\n";
    for (const CommandHelp& c : commands)
        text += c.usage;
    text += "\n" + run_options_help();
    for (const CommandHelp& c : commands)
        text += "\n" + c.section;
    text += "\nSettings keys (--set KEY=VALUE, a settings file's tables, a manifest's columns):\n" +
            parameters_help_text();
    for (const ExtraKeyText& k : region_key_texts())
        text +=
            std::string("  ") + k.key + " (default " + k.default_text + ")\n      " + k.help + "\n";
    text += "\nExit codes:\n";
    for (const ExitCodeText& c : exit_code_texts())
        text += hanging_lines(std::string("  ") + c.code, c.text, 7);
    return text;
}

}  // namespace skelvanto::cli
