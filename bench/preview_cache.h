#pragma once

#include <functional>
#include <string>

#include "video/preview_frames.h"

namespace skelvanto::bench {

// What the frame cache's measurement needs of the benchmark: a preview run of frame `n` through
// `previews` with preview.cache_mb set to `cache_mb` (milliseconds, negative when nothing was
// shown), and the reference image built the plain or the fast way (milliseconds).
struct PreviewCacheProbe {
    long long frames = 0;
    std::function<double(PreviewFrames& previews, long long n, long long cache_mb)> preview;
    std::function<double(bool fast)> reference;
};

// Far previews, steps of 1 to 10 frames around them and the reference image, with the frame
// cache and the way without it, on the same file; prints each goal with "met" or "NOT MET".
// Returns non-zero when a preview showed nothing.
int measure_preview_cache(const char* label, const std::string& path,
                          const PreviewCacheProbe& probe);

}  // namespace skelvanto::bench
