#include "segmentation/vector_level.h"

#include <opencv2/core/utility.hpp>

namespace skelvanto {

namespace {

// What the CPU has, and OpenCV allows while its optimised code is switched on: OPENCV_CPU_DISABLE
// is read once, when OpenCV starts.
VectorLevel enabled_level() {
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                      cv::checkHardwareSupport(CV_CPU_AVX2) &&
                      cv::checkHardwareSupport(CV_CPU_FMA3);
    if (avx2 && __builtin_cpu_supports("x86-64-v4") && cv::checkHardwareSupport(CV_CPU_AVX512_SKX))
        return VectorLevel::Avx512;
    return avx2 ? VectorLevel::Avx2 : VectorLevel::Baseline;
}

}  // namespace

VectorLevel vector_level() {
    // cv::setUseOptimized switches every extension off and on again; it is asked each time.
    if (!cv::useOptimized())
        return VectorLevel::Baseline;
    static const VectorLevel level = enabled_level();
    return level;
}

}  // namespace skelvanto
