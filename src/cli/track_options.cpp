#include "cli/track_options.h"

#include <cstdlib>

#include "cli/command.h"
#include "cli/run_json.h"
#include "video/video_properties.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

void read_arguments(
    const std::vector<std::string>& args, RunOptions& shared,
    const std::function<bool(const std::string&, const std::function<std::string()>&)>& own,
    const std::function<void(const std::string&)>& plain) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::function<std::string()> value_of = [&] {
            if (i + 1 >= args.size())
                throw CommandFailure{kExitUsage, a + " needs a value"};
            return args[++i];
        };
        if (a == "--settings") {
            shared.settings_files.push_back(value_of());
        } else if (a == "--set") {
            shared.assignments.push_back(value_of());
        } else if (a == "--out") {
            shared.out_dir = value_of();
        } else if (a == "--no-video") {
            shared.tracked_video = false;
        } else if (a == "--force") {
            shared.force = true;
        } else if (a.size() > 1 && a[0] == '-') {
            if (!own(a, value_of))
                throw CommandFailure{kExitUsage, "unknown option " + a};
        } else {
            plain(a);
        }
    }
}

TrackOptions parse_track_options(const std::vector<std::string>& args) {
    TrackOptions o;
    read_arguments(
        args, o,
        [&](const std::string& option, const std::function<std::string()>& value_of) {
            if (option == "--frames")
                o.frames = value_of();
            else if (option == "--progress")
                o.progress = value_of();
            else
                return false;
            return true;
        },
        [&](const std::string& video) {
            if (!o.video.empty())
                throw CommandFailure{kExitUsage,
                                     "more than one video given: " + o.video + ", " + video};
            o.video = video;
        });
    if (o.video.empty())
        throw CommandFailure{kExitUsage, "no video given"};
    return o;
}

fs::path output_folder_for(const std::string& video, const std::optional<std::string>& out_dir) {
    if (out_dir)
        return fs::u8path(*out_dir);
    const fs::path path = fs::u8path(video);
    return fs::u8path(folder_part(video)) / "Results" / path.stem();
}

int cores_from_environment() {
    for (const char* name : {"SKELVANTO_CORES", "SLURM_CPUS_PER_TASK"}) {
        if (const char* value = std::getenv(name); value && std::atoi(value) > 0)
            return std::atoi(value);
    }
    return 0;
}

std::string settings_hash(const RunSettings& settings) {
    RunSettings unversioned = settings;
    unversioned.program_version.clear();
    return sha256_hex(to_toml(unversioned));
}

}  // namespace skelvanto::cli
