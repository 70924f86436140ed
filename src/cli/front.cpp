#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/command_options.h"
#include "cli/man_page.h"
#include "cli/track_options.h"
#include "common/version.h"

namespace skelvanto::cli {

std::optional<int> answer_from_tables(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(usage_text().c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? kExitUsage : kExitDone;
    }
    if (args[0] == "--version") {
        std::printf("skelvanto %s\n", SKELVANTO_PROGRAM_VERSION);
        return kExitDone;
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
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        if (args[0] == "track")
            parse_track_options(rest);
        else if (args[0] == "batch")
            parse_batch_options(rest);
        else if (args[0] == "summarize")
            parse_summarize_options(rest);
        else if (args[0] == "analyze")
            parse_analyze_options(rest);
        else {
            std::fprintf(stderr, "skelvanto: unknown command \"%s\" (try skelvanto --help)\n",
                         args[0].c_str());
            return kExitUsage;
        }
    } catch (...) {
        return report_failure(args[0].c_str(), std::current_exception());
    }
    return std::nullopt;
}

}  // namespace skelvanto::cli
