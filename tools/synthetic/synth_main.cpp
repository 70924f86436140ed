// Writes a video of several robots and the truth of where each one is in every frame.
//
//   skelvanto-synth [options] OUTPUT.avi
//
// See usage() for the options.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "field_sweep.h"
#include "synthetic_video.h"

namespace {

// The defaults in brackets are plain text, so they must be changed by hand together with the
// option structs. The text is also a format string with a single argument; a literal percent sign
// in it would have to be doubled.
void usage(const char* name) {
    std::fprintf(stderr,
                 "usage: %s [options] OUTPUT.avi\n"
                 "  --truth PATH            truth CSV (default: OUTPUT with _truth.csv)\n"
                 "  --robots N              number of robots (3)\n"
                 "  --frames F              number of frames (100)\n"
                 "  --size WxH              frame size in pixels (320x240)\n"
                 "  --fps R                 frame rate of the file (25)\n"
                 "  --seed S                random seed (1)\n"
                 "  --radius R              half the short axis, pixels (6)\n"
                 "  --aspect A              long axis over short axis, 1 for discs (1)\n"
                 "  --speed V               self-propulsion, pixels/s (20)\n"
                 "  --diffusion D           translational diffusion, pixels^2/s (1)\n"
                 "  --rotational-diffusion D  heading diffusion, rad^2/s (0.5)\n"
                 "  --vanish K              robots drop out K times (0)\n"
                 "  --vanish-frames L       for L frames each time (3)\n"
                 "  --min-distance D        free robots keep centres D pixels apart (0: may "
                 "overlap)\n"
                 "  --debris K              still blobs that are not robots (0)\n"
                 "  --noise S               camera noise, grey levels s.d. (0)\n"
                 "  --gradient G            uneven illumination depth, grey levels (0)\n"
                 "  --cross touching|apart  steer robots 0 and 1 through each other's path\n"
                 "  --timing constant|jitter|gap  frame times written to the truth (constant)\n"
                 "  --jitter J              interval jitter as a fraction, for jitter (0.3)\n"
                 "  --gap S                 pause before the middle frame, seconds, for gap (0.5)\n"
                 "  --stage-drift VX,VY     the stage drifts VX, VY pixels/s (0,0)\n"
                 "  --stage-walk S          plus a random walk of S pixels s.d. per frame (0)\n"
                 "  --stage-rotation DEG    and turns DEG degrees about the centre over the run "
                 "(0)\n"
                 "  --codec FOURCC          video codec (FFV1, lossless)\n"
                 "  --field-sweep LOG.csv   instead: one robot under a swept rotating field\n"
                 "                          (2 to 20 Hz, step-out at 12 Hz) and the field's log,\n"
                 "                          its clock 0.37 s ahead, a flash at frame 16 in\n"
                 "                          4,4,10,10 (480x360 at 30 fps unless --size, --fps)\n",
                 name);
}

// sscanf returns how many numbers it stored, so "320" gives 1 and is refused. The targets may
// already have been changed by then, which does no harm because the caller exits.
bool parse_size(const std::string& text, int& w, int& h) {
    return std::sscanf(text.c_str(), "%dx%d", &w, &h) == 2;
}

}  // namespace

// Parses the arguments into SceneOptions, then writes either a field sweep or the ordinary video
// with its truth. Returns 0 on success or after help, 2 when the arguments are wrong, and 1 when
// the work itself fails.
int main(int argc, char** argv) {
    using namespace skelvanto::synthetic;
    SceneOptions o;
    std::filesystem::path output, truth, field_log;
    // The sweep has its own default size and frame rate. These flags tell a value given by the
    // user from a default of SceneOptions, which must not replace them.
    bool size_given = false, fps_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(argv[0]);
            return 0;
        }
        // Searching backwards from position 0 can only match at the start, so this tests for the
        // prefix. Anything without it is the output path, and a second one is an error.
        if (arg.rfind("--", 0) != 0) {
            if (!output.empty()) {
                usage(argv[0]);
                return 2;
            }
            output = arg;
            continue;
        }
        // Help was dealt with above, and the remaining options all take a value.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", arg.c_str());
            return 2;
        }
        // Taking the value here moves i past it, so a value such as -5 or one that begins with
        // dashes is not mistaken for an argument of its own.
        const std::string value = argv[++i];
        char* end = nullptr;
        // Tried on each value before the option is known; the result is used only in the branches
        // after need_number().
        const double number = std::strtod(value.c_str(), &end);
        // The whole text has to be used up, so "12px" and an empty value are not numeric.
        const bool numeric = end != value.c_str() && *end == '\0';
        // Prints the message itself, so the caller only has to leave.
        auto need_number = [&]() {
            if (!numeric)
                std::fprintf(stderr, "%s needs a number, not '%s'\n", arg.c_str(), value.c_str());
            return numeric;
        };
        if (arg == "--truth") {
            truth = value;
        } else if (arg == "--field-sweep") {
            field_log = value;
        } else if (arg == "--size") {
            size_given = true;
            if (!parse_size(value, o.width, o.height)) {
                std::fprintf(stderr, "--size needs WIDTHxHEIGHT, not '%s'\n", value.c_str());
                return 2;
            }
        } else if (arg == "--cross") {
            if (value == "touching")
                o.cross = Crossing::touching;
            else if (value == "apart")
                o.cross = Crossing::apart;
            else if (value == "none")
                o.cross = Crossing::none;
            else {
                // Unlike the usage text, the message also names none, which is accepted too.
                std::fprintf(stderr, "--cross is touching, apart or none\n");
                return 2;
            }
        } else if (arg == "--timing") {
            if (value == "constant")
                o.timing = Timing::constant;
            else if (value == "jitter")
                o.timing = Timing::jittered;
            else if (value == "gap")
                o.timing = Timing::gap;
            else {
                std::fprintf(stderr, "--timing is constant, jitter or gap\n");
                return 2;
            }
        } else if (arg == "--stage-drift") {
            if (std::sscanf(value.c_str(), "%lf,%lf", &o.stage_drift_x, &o.stage_drift_y) != 2) {
                std::fprintf(stderr, "--stage-drift needs VX,VY, not '%s'\n", value.c_str());
                return 2;
            }
        } else if (arg == "--codec") {
            o.fourcc = value;
        } else if (!need_number()) {
            // The order of the chain matters: options with text values stand above this test, and
            // those below can rely on number. A new text option has to go above it. An unknown
            // option with a text value also ends here, with the message that it needs a number.
            return 2;
        } else if (arg == "--stage-walk") {
            o.stage_walk = number;
        } else if (arg == "--stage-rotation") {
            o.stage_rotation_deg = number;
        } else if (arg == "--robots") {
            // The cast cuts off the fraction, so 3.9 robots become 3; the other counts below are
            // treated the same way.
            o.robots = int(number);
        } else if (arg == "--frames") {
            o.frames = int(number);
        } else if (arg == "--fps") {
            fps_given = true;
            o.fps = number;
        } else if (arg == "--seed") {
            // Read again from the text, because a double holds whole numbers exactly only up to
            // 2^53 and a larger 64-bit seed would be rounded.
            o.seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (arg == "--radius") {
            o.radius = number;
        } else if (arg == "--aspect") {
            o.aspect = number;
        } else if (arg == "--speed") {
            o.speed = number;
        } else if (arg == "--diffusion") {
            o.diffusion = number;
        } else if (arg == "--rotational-diffusion") {
            o.rotational_diffusion = number;
        } else if (arg == "--vanish") {
            o.vanish = int(number);
        } else if (arg == "--min-distance") {
            o.min_distance = number;
        } else if (arg == "--vanish-frames") {
            o.vanish_frames = int(number);
        } else if (arg == "--debris") {
            o.debris = int(number);
        } else if (arg == "--noise") {
            o.noise = number;
        } else if (arg == "--gradient") {
            o.gradient = number;
        } else if (arg == "--jitter") {
            o.jitter = number;
        } else if (arg == "--gap") {
            o.gap_s = number;
        } else {
            // Reached only if the value was a number, since the test above has caught the rest.
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            usage(argv[0]);
            return 2;
        }
    }
    // Checked after the loop, because the output may stand anywhere among the options.
    if (output.empty()) {
        usage(argv[0]);
        return 2;
    }
    // Only the size, frame rate, seed and codec carry over to the sweep. The other scene options,
    // and the truth path, have no effect in this mode.
    if (!field_log.empty()) {
        FieldSweepOptions sweep;
        if (size_given) {
            sweep.width = o.width;
            sweep.height = o.height;
        }
        if (fps_given)
            sweep.fps = o.fps;
        // Copied whether or not they were given, so from here the seed and codec defaults of
        // SceneOptions replace those of FieldSweepOptions.
        sweep.seed = o.seed;
        sweep.fourcc = o.fourcc;
        // invalid_argument is itself a std::exception, so its handler has to come first; otherwise
        // bad options would return 1 like a failed write.
        try {
            const FieldSweep made = write_field_sweep(sweep, output, field_log);
            std::printf("%s: %d frames; field log in %s\n", output.c_str(), made.frames,
                        field_log.c_str());
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 0;
    }
    // Puts the truth beside the video: runs/a.avi gives runs/a_truth.csv. A bare file name has an
    // empty parent path, and the truth then lands in the current directory.
    if (truth.empty())
        truth = output.parent_path() / (output.stem().string() + "_truth.csv");

    try {
        // The same exit codes as in the sweep branch: 2 for options that are refused, 1 for other
        // failures.
        const SyntheticVideo v = write_synthetic_video(o, output, truth);
        std::printf("%s: %d robots, %d frames, %dx%d; truth in %s\n", output.c_str(), o.robots,
                    o.frames, o.width, o.height, truth.c_str());
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
