// Shared main of the segmentation tests: OpenCV set up as the program sets it up, and nothing of
// Qt anywhere in the executable. With SKELVANTO_BASELINE_CODE set, every test runs with OpenCV's
// optimisations switched off, which takes every fast path to its baseline code (see
// vector_level.h); tests that switch them on themselves switch them off again when done.
#include <cstdlib>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "common/processing_threads.h"

int main(int argc, char** argv) {
    skelvanto::configure_processing_threads();
    if (const char* baseline = std::getenv("SKELVANTO_BASELINE_CODE"); baseline && *baseline)
        cv::setUseOptimized(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
