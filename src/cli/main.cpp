// The command-line side of the program: the window's tracking without a window, for one video or
// many.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/man_page.h"
#include "cli/track_options.h"
#include "common/abandon.h"
#include "common/processing_threads.h"

namespace {

int run_command(int argc, char* argv[]) {
    using namespace skelvanto::cli;
    // A reader that goes away (`skelvanto batch ... | head`) must not end the work: writes to a
    // closed standard output fail instead, and the runs go on.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(usage_text().c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? kExitUsage : kExitDone;
    }
    // The manual pages, which the build writes with this: not in --help, which says the same.
    if (args[0] == "--man") {
        const std::string page = args.size() > 1 ? args[1] : "skelvanto";
        if (args.size() > 2 || (page != "skelvanto" && page != kWindowProgram)) {
            std::fprintf(stderr, "skelvanto: --man takes skelvanto or %s\n", kWindowProgram);
            return kExitUsage;
        }
        std::fputs((page == "skelvanto" ? command_man_page() : window_man_page()).c_str(), stdout);
        return kExitDone;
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
    if (args[0] == "analyze")
        return analyze_command(rest);
    std::fprintf(stderr, "skelvanto: unknown command \"%s\" (try skelvanto --help)\n",
                 args[0].c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Each command ends its own failures with its line and code; this is for anything before or
    // around them, so that nothing ends the program without a word.
    try {
        return run_command(argc, argv);
    } catch (...) {
        std::fprintf(stderr, "skelvanto: %s\n",
                     skelvanto::failure_reason(std::current_exception()).c_str());
        return skelvanto::cli::kExitVideo;
    }
}
