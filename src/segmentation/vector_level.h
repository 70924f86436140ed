#pragma once

#include <utility>

// Which compiled copy of the fast paths' vector code runs: the one way the image code chooses by
// the CPU. Every fast path has code for the x86-64 baseline, which runs on any CPU; its copies for
// wider vectors, and hand-written code for them, give the same results bit for bit and run only
// where vector_level() allows their level. The choice is made at run time, not at load time, so
// that OpenCV's switch for its own optimised code can take it back to the baseline: that is how
// the tests run every fast path's baseline code on a CPU with wider vectors.
namespace skelvanto {

// Each level includes those before it.
enum class VectorLevel {
    Baseline,  // SSE2, which every x86-64 CPU has
    Avx2,      // AVX2 with FMA
    Avx512,    // x86-64-v4: AVX-512 F, BW, CD, DQ and VL
};

// The widest level that this CPU has and that OpenCV's settings allow:
// cv::setUseOptimized(false) lowers it to Baseline, and OPENCV_CPU_DISABLE to below the
// extensions it names. Cheap enough for once per image, not for once per pixel row.
VectorLevel vector_level();

}  // namespace skelvanto

// Code compiled for a level whatever the build's flags. It must run only where vector_level()
// allows that level.
#define SKELVANTO_TARGET_AVX2 __attribute__((target("avx2,fma")))
#define SKELVANTO_TARGET_AVX512 __attribute__((target("arch=x86-64-v4")))

namespace skelvanto {

namespace vector_copies {

// One copy of `body` per level: the copy and everything `body` calls compiled for it.
template <auto body, typename... Args>
[[gnu::flatten]] SKELVANTO_TARGET_AVX512 decltype(auto) avx512(Args&&... args) {
    return body(std::forward<Args>(args)...);
}

template <auto body, typename... Args>
[[gnu::flatten]] SKELVANTO_TARGET_AVX2 decltype(auto) avx2(Args&&... args) {
    return body(std::forward<Args>(args)...);
}

template <auto body, typename... Args>
[[gnu::flatten]] decltype(auto) baseline(Args&&... args) {
    return body(std::forward<Args>(args)...);
}

}  // namespace vector_copies

// Calls `body`, a function of plain loops written for the compiler to vectorise (at -O3), in its
// copy compiled for `level`, which vector_level() gave. The copies differ only in the
// instructions the compiler may use: loops of integer arithmetic, as all of these are, give the
// same results in each.
template <auto body, typename... Args>
decltype(auto) vectorised(VectorLevel level, Args&&... args) {
    switch (level) {
        case VectorLevel::Avx512:
            return vector_copies::avx512<body>(std::forward<Args>(args)...);
        case VectorLevel::Avx2:
            return vector_copies::avx2<body>(std::forward<Args>(args)...);
        case VectorLevel::Baseline:
            break;
    }
    return vector_copies::baseline<body>(std::forward<Args>(args)...);
}

}  // namespace skelvanto
