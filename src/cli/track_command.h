#pragma once

#include <string>
#include <vector>

namespace skelvanto::cli {

// The exit codes of the `skelvanto` command.
enum ExitCode : int {
    kExitDone = 0,
    kExitUsage = 2,       // bad usage or settings: nothing was read
    kExitVideo = 3,       // the video cannot be read, or the run stopped at a frame
    kExitResultFile = 4,  // a result file could not be written
};

// The text `skelvanto --help` prints.
std::string usage_text();

// `skelvanto track VIDEO ...` with the arguments after "track". Messages go to standard error;
// returns the exit code. Makes the Qt application the run needs once the settings and the video
// have been read.
int track_command(const std::vector<std::string>& args);

}  // namespace skelvanto::cli
