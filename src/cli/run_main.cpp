// The working part of the `skelvanto` command: the window's tracking without a window, for one
// video or many. `skelvanto` itself answers what its tables answer and starts this program for
// the rest, so that help and refusals never load the video and drawing libraries.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/track_options.h"
#include "common/processing_threads.h"

namespace {

int run_command(int argc, char* argv[]) {
    using namespace skelvanto::cli;
    // A reader that goes away (`skelvanto batch ... | head`) must not end the work: writes to a
    // closed standard output fail instead, and the runs go on.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (const std::optional<int> answered = answer_from_tables(args))
        return *answered;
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
    return analyze_command(rest);
}

}  // namespace

int main(int argc, char* argv[]) {
    return skelvanto::cli::run_reporting_failures([&] { return run_command(argc, argv); });
}
