// The command-line side of the program: runs the window's tracking without a window.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/track_command.h"

int main(int argc, char* argv[]) {
    using namespace skelvanto::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(usage_text().c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? kExitUsage : kExitDone;
    }
    if (args[0] != "track") {
        std::fprintf(stderr, "skelvanto: unknown command \"%s\" (try skelvanto --help)\n",
                     args[0].c_str());
        return kExitUsage;
    }
    return track_command({args.begin() + 1, args.end()});
}
