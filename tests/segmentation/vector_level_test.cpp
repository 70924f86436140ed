// vector_level() picks the copy of the fast paths' code that runs: the widest the CPU has and
// OpenCV allows, and the baseline while OpenCV's optimisations are switched off, which is how the
// baseline run of the segmentation tests reaches every fast path's baseline code.

#include "segmentation/vector_level.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

namespace skelvanto {
namespace {

TEST(VectorLevel, WidestTheCpuHasUntilOpenCvsOptimisationsAreOff) {
    struct Restore {
        bool was = cv::useOptimized();
        ~Restore() { cv::setUseOptimized(was); }
    } restore;
    cv::setUseOptimized(true);
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                      cv::checkHardwareSupport(CV_CPU_AVX2) &&
                      cv::checkHardwareSupport(CV_CPU_FMA3);
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512cd") &&
                        cv::checkHardwareSupport(CV_CPU_AVX512_SKX);
    const VectorLevel widest = avx512 ? VectorLevel::Avx512
                               : avx2 ? VectorLevel::Avx2
                                      : VectorLevel::Baseline;
    EXPECT_EQ(vector_level(), widest);

    cv::setUseOptimized(false);
    EXPECT_EQ(vector_level(), VectorLevel::Baseline);
    cv::setUseOptimized(true);
    EXPECT_EQ(vector_level(), widest);
}

}  // namespace
}  // namespace skelvanto
