// Shared main of the segmentation tests: OpenCV set up as the program sets it up, and nothing of
// Qt anywhere in the executable. With SKELVANTO_BASELINE_CODE set, every test runs with OpenCV's
// optimisations switched off, which takes every fast path to its baseline code (see
// vector_level.h); tests that switch them on themselves switch them off again when done. With
// SKELVANTO_EXPECT_VECTOR_LEVEL set (baseline, avx2, avx512) the run refuses to start on any other
// level, so that a run meant for one copy of the fast paths cannot quietly test another.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "common/processing_threads.h"
#include "segmentation/vector_level.h"

int main(int argc, char** argv) {
    skelvanto::configure_processing_threads();
    if (const char* baseline = std::getenv("SKELVANTO_BASELINE_CODE"); baseline && *baseline)
        cv::setUseOptimized(false);
    if (const char* expected = std::getenv("SKELVANTO_EXPECT_VECTOR_LEVEL");
        expected && *expected) {
        const skelvanto::VectorLevel level = skelvanto::vector_level();
        const char* name = level == skelvanto::VectorLevel::Avx512 ? "avx512"
                           : level == skelvanto::VectorLevel::Avx2 ? "avx2"
                                                                   : "baseline";
        // A CPU without AVX2 has no AVX2 copies to run: nothing to test there.
        __builtin_cpu_init();
        if (std::string(expected) == "avx2" && !__builtin_cpu_supports("avx2")) {
            std::printf("SKIP: this CPU has no AVX2\n");
            return 77;
        }
        if (std::string(expected) != name) {
            std::fprintf(stderr, "the fast paths run at %s here, not at %s\n", name, expected);
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
