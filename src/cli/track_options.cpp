#include "cli/track_options.h"

#include "cli/command.h"
#include "cli/run_json.h"
#include "video/video_properties.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

TrackOptions parse_track_options(const std::vector<std::string>& args) {
    TrackOptions o;
    auto value_of = [&](std::size_t& i) -> const std::string& {
        if (i + 1 >= args.size())
            throw CommandFailure{kExitUsage, args[i] + " needs a value"};
        return args[++i];
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--settings") {
            o.settings_files.push_back(value_of(i));
        } else if (a == "--set") {
            o.assignments.push_back(value_of(i));
        } else if (a == "--out") {
            o.out_dir = value_of(i);
        } else if (a == "--frames") {
            o.frames = value_of(i);
        } else if (a == "--progress") {
            o.progress = value_of(i);
        } else if (a == "--no-video") {
            o.tracked_video = false;
        } else if (a == "--force") {
            o.force = true;
        } else if (a.size() > 1 && a[0] == '-') {
            throw CommandFailure{kExitUsage, "unknown option " + a};
        } else if (o.video.empty()) {
            o.video = a;
        } else {
            throw CommandFailure{kExitUsage, "more than one video given: " + o.video + ", " + a};
        }
    }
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

std::string settings_hash(const RunSettings& settings) {
    RunSettings unversioned = settings;
    unversioned.program_version.clear();
    return sha256_hex(to_toml(unversioned));
}

}  // namespace skelvanto::cli
