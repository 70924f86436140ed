// The `skelvanto` command: the window's tracking without a window, for one video or many.
//
// Starting a run loads FFmpeg, Qt and the workbook and PDF libraries, which takes longer than many
// a short clip's run. This front links none of them: it answers --help, --version and --man and
// refuses bad arguments from the option tables alone, and for the rest replaces itself (exec, the
// same process) with the working program, skelvanto-run, which lies beside it in the build and in
// lib/skelvanto/ when installed.

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command.h"

namespace {

namespace fs = std::filesystem;

// Where the working program lies for this executable: beside it, else in ../lib/skelvanto/.
fs::path working_program() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path folder = ec ? fs::path(".") : self.parent_path();
    const fs::path beside = folder / "skelvanto-run";
    if (fs::exists(beside, ec))
        return beside;
    return folder.parent_path() / "lib" / "skelvanto" / "skelvanto-run";
}

int run_command(int argc, char* argv[]) {
    using namespace skelvanto::cli;
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const std::optional<int> answered = answer_from_tables(args))
        return *answered;
    std::fflush(nullptr);
    const std::string program = working_program().string();
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "skelvanto: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return kExitVideo;
}

}  // namespace

int main(int argc, char* argv[]) {
    return skelvanto::cli::run_reporting_failures([&] { return run_command(argc, argv); });
}
