// Scores tracks of several robots against the known truth.
//
//   skelvanto-score [--max-distance PX] [--json] TRUTH.csv TRACKS.csv
//
// TRUTH.csv as skelvanto-synth writes it; TRACKS.csv with the columns frame,particle,x,y and
// optionally orientation_deg. Prints MOTA, IDF1, identity switches and the position and
// orientation errors, as text or as one JSON object.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "track_scoring.h"

namespace {

void usage(const char* name) {
    std::fprintf(stderr,
                 "usage: %s [--max-distance PX] [--json] TRUTH.csv TRACKS.csv\n"
                 "  --max-distance PX  farthest a track may be from the truth to match (5)\n"
                 "  --json             print the score as one JSON object\n",
                 name);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace skelvanto::scoring;
    ScoreOptions options;
    bool json = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(argv[0]);
            return 0;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--max-distance") {
            char* end = nullptr;
            const char* value = i + 1 < argc ? argv[++i] : "";
            options.max_distance = std::strtod(value, &end);
            if (end == value || *end != '\0' || !(options.max_distance > 0)) {
                std::fprintf(stderr, "--max-distance needs a positive number of pixels\n");
                return 2;
            }
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            usage(argv[0]);
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        usage(argv[0]);
        return 2;
    }
    try {
        const Score score =
            score_tracks(read_truth_csv(files[0]), read_tracks_csv(files[1]), options);
        std::fputs((json ? score_json(score) : score_text(score)).c_str(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
