#pragma once

#include <string>
#include <vector>

// The `skelvanto` command: its exit codes, its usage text and its three sub-commands.
namespace skelvanto::cli {

enum ExitCode : int {
    kExitDone = 0,        // done, or skipped because it was done before
    kExitUsage = 2,       // bad usage or settings: nothing was read
    kExitVideo = 3,       // the video cannot be read, or the run stopped at a frame
    kExitResultFile = 4,  // a result file could not be written
    // 128 + the signal: 130 for SIGINT, 143 for SIGTERM
};

// A refusal that ends a command with `code`; its message is printed as it stands.
struct CommandFailure {
    int code;
    std::string message;
};

// The text `skelvanto --help` prints.
std::string usage_text();

// Each takes the arguments after its name, prints its messages on standard error and returns the
// exit code.
int track_command(const std::vector<std::string>& args);
int batch_command(const std::vector<std::string>& args);
int summarize_command(const std::vector<std::string>& args);

}  // namespace skelvanto::cli
