#include "common/processing_threads.h"

#include <malloc.h>

#include <opencv2/core/utility.hpp>

namespace skelvanto {

void configure_processing_threads() {
    cv::setNumThreads(1);
    // Every frame allocates and frees images of the same few sizes, from a few hundred kilobytes
    // up. By default the allocator maps the larger ones afresh and returns freed memory to the
    // system, so each frame paid again for zero-filled pages; kept instead, the next frame's
    // images reuse them.
    constexpr int kMegabyte = 1 << 20;
    mallopt(M_MMAP_THRESHOLD, 64 * kMegabyte);
    mallopt(M_TRIM_THRESHOLD, 256 * kMegabyte);
}

void release_free_memory() {
    malloc_trim(0);
}

}  // namespace skelvanto
