#pragma once

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_table.h"
#include "common/abandon.h"

// The `skelvanto` command: its exit codes, its usage text and its four sub-commands.
namespace skelvanto::cli {

enum ExitCode : int {
    kExitDone = 0,        // done, or skipped because it was done before
    kExitUsage = 2,       // bad usage or settings, or settings that cannot work with the video
    kExitVideo = 3,       // the video cannot be read, or the run stopped at a frame
    kExitResultFile = 4,  // a result file could not be written
    kExitWarnings = 5,    // summarize --fail-on-warning: a run has a warning
    // 128 + the signal: 130 for SIGINT, 143 for SIGTERM
};

// A refusal that ends a command with `code`; its message is printed as it stands. It is one of the
// abandons, so that a run's own stops and the command's refusals travel and are caught alike.
class CommandFailure : public Abandon {
  public:
    CommandFailure(int exit_code, const std::string& message) : Abandon(message), code(exit_code) {}

    int code;
};

// The end of a sub-command that `failure` stopped: its one line "skelvanto COMMAND: why" on
// standard error, and the exit code to return (a CommandFailure's own, else kExitVideo).
int report_failure(const char* command, const std::exception_ptr& failure);

// `run()`, with anything it lets escape ended by a word: "skelvanto: why" on standard error and
// kExitVideo. Each command ends its own failures with its line and code; this is for anything
// before or around them (a program's main, a batch's forked run).
template <typename Run>
int run_reporting_failures(Run&& run) {
    try {
        return run();
    } catch (...) {
        std::fprintf(stderr, "skelvanto: %s\n", failure_reason(std::current_exception()).c_str());
        return kExitVideo;
    }
}

// Writes `bytes` as `target` whole, replacing what was there (write_file_whole). Throws
// CommandFailure (a result file) when it cannot.
void replace_file(const std::filesystem::path& target, std::string_view bytes);

// What `skelvanto --help` says of one sub-command, from its options table: its usage line(s) and
// its section.
struct CommandHelp {
    std::string usage;
    std::string section;
    // What the two are made of, which the manual page sets in its own way: the command with its
    // operand ("track VIDEO"), every option it takes, the text before its own options (starting
    // "track: "), its own options, and the text after them.
    std::string command = {};
    std::vector<OptionText> options = {};
    std::string about = {};
    std::vector<OptionText> own = {};
    std::string more = {};
};
// A sub-command's help from its parts: the usage lines of `options`, and the section `about`, the
// lines of `own`, then `more`.
CommandHelp command_help(const std::string& command, const std::vector<OptionText>& options,
                         const std::string& about, const std::vector<OptionText>& own,
                         const std::string& more = {});
// Every sub-command's help, in the order --help gives them.
std::vector<CommandHelp> command_helps();

// What an exit code means, for --help and the manual page.
struct ExitCodeText {
    const char* code;  // "0", or "130" for more than one in the text
    const char* text;
};
const std::vector<ExitCodeText>& exit_code_texts();

// The settings that only a settings file or --set give, not a row of the parameter table: the
// regions. --help and the manual page list them after the table's keys.
struct ExtraKeyText {
    const char* key;
    const char* default_text;
    const char* help;
};
const std::vector<ExtraKeyText>& region_key_texts();

CommandHelp track_help();
CommandHelp batch_help();
CommandHelp summarize_help();
CommandHelp analyze_help();

// The text `skelvanto --help` prints.
std::string usage_text();

// What the command answers from its tables alone, without the tracking code: the usage, --help,
// help, --version and --man, an unknown command, and a sub-command's arguments that its options
// refuse (each with its message on standard error). The exit code then; nullopt when the
// arguments read and the sub-command has to run.
std::optional<int> answer_from_tables(const std::vector<std::string>& args);

// Each takes the arguments after its name, prints its messages on standard error and returns the
// exit code.
int track_command(const std::vector<std::string>& args);
int batch_command(const std::vector<std::string>& args);
int summarize_command(const std::vector<std::string>& args);
int analyze_command(const std::vector<std::string>& args);

}  // namespace skelvanto::cli
