// Writes the demo video that the README's start command offers: a dark, slightly irregular
// object crossing a bright, noisy microscope-like background along a gentle curve.
//
//   make_sample_video OUTPUT.avi [frames] [width] [height] [fps]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sample_video.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.avi [frames] [width] [height] [fps]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const int frames = argc > 2 ? std::atoi(argv[2]) : 150;
    const int width = argc > 3 ? std::atoi(argv[3]) : 640;
    const int height = argc > 4 ? std::atoi(argv[4]) : 480;
    const double fps = argc > 5 ? std::atof(argv[5]) : 30.0;
    if (frames < 1 || width < 16 || height < 16 || fps <= 0) {
        std::fprintf(stderr, "frames, size and fps must be positive\n");
        return 2;
    }

    if (!skelvanto::tools::write_sample_video(out, frames, width, height, fps)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %d frames, %dx%d, %.2f fps\n", out.c_str(), frames, width, height, fps);
    return 0;
}
