#include "segmentation/adaptive_threshold.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "segmentation/vector_level.h"

// The vector code is written for AVX2 with FMA and runs only where vector_level() allows it;
// elsewhere cv::adaptiveThreshold does the work.

namespace skelvanto {
namespace {

constexpr int kBlock = 11;
constexpr int kRadius = kBlock / 2;
// Pixels decided per step. Work rows are padded to a multiple of it, so that the vector loops
// have no scalar tail; the padding's results are thrown away.
constexpr int kChunk = 32;

int round_up(int value, int multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// BORDER_REPLICATE for rows.
int clamp_row(int y, int rows) {
    return std::clamp(y, 0, rows - 1);
}

// Uninitialised scratch memory aligned to a cache line.
template <typename T>
class Scratch {
  public:
    explicit Scratch(size_t count)
        : storage_(std::make_unique_for_overwrite<T[]>(count + 64 / sizeof(T))) {
        void* start = storage_.get();
        size_t space = (count + 64 / sizeof(T)) * sizeof(T);
        data_ = static_cast<T*>(std::align(64, count * sizeof(T), start, space));
    }
    T* data() const { return data_; }

  private:
    std::unique_ptr<T[]> storage_;
    T* data_;
};

// OpenCV decides a pixel through a table: max_value where pixel - mean <= -floor(delta), that is
// where mean > pixel + floor(delta) - 1. Beyond +-256 floor(delta) no longer changes any outcome
// (pixel - mean lies in [-255, 255]), so it is clamped there to keep the sums in 16 bits.
struct Decision {
    int offset;  // floor(delta) - 1
    uchar value;
};

Decision decision(double max_value, double delta) {
    const int floored = static_cast<int>(std::clamp(std::floor(delta), -256.0, 256.0));
    return {floored - 1, cv::saturate_cast<uchar>(max_value)};
}

bool shares_memory(const cv::Mat& a, const cv::Mat& b) {
    return a.datastart != nullptr && b.datastart != nullptr && a.datastart < b.datalimit &&
           b.datastart < a.datalimit;
}

// Packs the 0 / -1 outcomes of 32 pixels, as 16-bit lanes of `low` (pixels 0-15) and `high`
// (16-31), into bytes in pixel order, and turns -1 into `value`.
SKELVANTO_TARGET_AVX2 inline __m256i pack_outcomes16(__m256i low, __m256i high, __m256i value) {
    // packs works within 128-bit halves: the result's 64-bit blocks hold pixels 0-7, 16-23,
    // 8-15, 24-31.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8);
    return _mm256_and_si256(packed, value);
}

// --------------------------------------------------------------------------------------------
// Mean of the 11 x 11 box.
//
// OpenCV sums an 8-bit image's windows exactly, in 16 bits (121 * 255 fits), and its 8-bit box
// filter (ColumnSum<ushort, uchar>) turns a sum s into the mean ((s + 60) * 69328) >> 23, with
// 60 = 121 / 2 and 69328 = 2^23 / 121 rounded up, in its vector loops and its scalar tail alike.
// That is s / 121 rounded to the nearest integer: 69328 exceeds 2^23 / 121 by less than 0.13,
// so the product overshoots (s + 60) / 121 by less than 30915 * 0.13 / 2^23 < 0.0005, too little
// to reach the next integer, 1/121 away at least; and floor((s + 60) / 121) is s / 121 rounded to
// nearest, since s / 121 is never a half (2s is even, 121 times an odd number odd). Being at
// least 1/242 from every half, s / 121 also comes out the same from OpenCV's other ways to scale
// a sum (a float or double product with 1/121, rounded to nearest: errors below 255 * 2^-22).
// The vector code below divides with a 16-bit multiply-high, (s + 60) * 34664 >> 22, 34664 being
// 2^22 / 121 rounded up: its overshoot stays below 30915 * 0.2 / 2^22 < 0.0015, exact as well.
// The compiler checks all three for every possible sum.
constexpr int kMeanBias = kBlock * kBlock / 2;
constexpr int kMeanMultiplier = 34664;
constexpr int kMeanShift = 22;

constexpr int box_mean(int sum) {
    return (sum + kMeanBias) * kMeanMultiplier >> kMeanShift;
}

constexpr bool box_mean_is_opencvs_for_every_sum() {
    for (int sum = 0; sum <= kBlock * kBlock * 255; ++sum) {
        const int opencv = (sum + 60) * 69328 >> 23;
        const int nearest = (2 * sum + kBlock * kBlock) / (2 * kBlock * kBlock);
        if (box_mean(sum) != opencv || opencv != nearest)
            return false;
    }
    return true;
}
static_assert(box_mean_is_opencvs_for_every_sum());

// sums[x] += row[x] for x < width.
SKELVANTO_TARGET_AVX2 void add_row(uint16_t* sums, const uchar* row, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i add = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(row + x)));
        __m256i* s = (__m256i*)(sums + x);
        _mm256_storeu_si256(s, _mm256_add_epi16(_mm256_loadu_si256(s), add));
    }
    for (; x < width; ++x)
        sums[x] = static_cast<uint16_t>(sums[x] + row[x]);
}

// Moves the column sums one row down: sums[x] += entering[x] - leaving[x].
SKELVANTO_TARGET_AVX2 void slide_columns(uint16_t* sums, const uchar* entering,
                                         const uchar* leaving, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i add = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(entering + x)));
        const __m256i sub = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(leaving + x)));
        __m256i* s = (__m256i*)(sums + x);
        _mm256_storeu_si256(s, _mm256_sub_epi16(_mm256_add_epi16(_mm256_loadu_si256(s), add), sub));
    }
    for (; x < width; ++x)
        sums[x] = static_cast<uint16_t>(sums[x] + entering[x] - leaving[x]);
}

// 16 pixels: -1 where the box mean exceeds pixel + offset. `columns` points at the column sum
// 5 columns left of the first pixel.
SKELVANTO_TARGET_AVX2 inline __m256i mean_outcomes16(const uint16_t* columns, const uchar* pixels,
                                                     __m256i offset) {
    __m256i sum = _mm256_loadu_si256((const __m256i*)columns);
#pragma GCC unroll 10
    for (int j = 1; j < kBlock; ++j)
        sum = _mm256_add_epi16(sum, _mm256_loadu_si256((const __m256i*)(columns + j)));
    const __m256i scaled =
        _mm256_mulhi_epu16(_mm256_add_epi16(sum, _mm256_set1_epi16(kMeanBias)),
                           _mm256_set1_epi16(static_cast<short>(kMeanMultiplier)));
    const __m256i mean = _mm256_srli_epi16(scaled, kMeanShift - 16);
    const __m256i pixel = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)pixels));
    return _mm256_cmpgt_epi16(mean, _mm256_add_epi16(pixel, offset));
}

SKELVANTO_TARGET_AVX2 void mean_threshold(const cv::Mat& src, cv::Mat& dst, Decision decision) {
    const int rows = src.rows, cols = src.cols;
    const int padded = round_up(cols, kChunk);
    // Sums of the 11 rows around the current one for every column, with 5 replicated columns
    // on either side and the padding.
    Scratch<uint16_t> scratch(padded + 2 * kRadius);
    uint16_t* const columns = scratch.data();
    uint16_t* const sums = columns + kRadius;
    std::fill(sums, sums + cols, uint16_t{0});
    for (int j = -kRadius; j <= kRadius; ++j)
        add_row(sums, src.ptr(clamp_row(j, rows)), cols);

    const __m256i offset = _mm256_set1_epi16(static_cast<short>(decision.offset));
    const __m256i value = _mm256_set1_epi8(static_cast<char>(decision.value));
    for (int y = 0; y < rows; ++y) {
        if (y > 0)
            slide_columns(sums, src.ptr(clamp_row(y + kRadius, rows)),
                          src.ptr(clamp_row(y - kRadius - 1, rows)), cols);
        std::fill(columns, sums, sums[0]);
        std::fill(sums + cols, columns + padded + 2 * kRadius, sums[cols - 1]);

        const uchar* pixels = src.ptr(y);
        uchar* out = dst.ptr(y);
        int x = 0;
        for (; x + kChunk <= cols; x += kChunk) {
            const __m256i low = mean_outcomes16(columns + x, pixels + x, offset);
            const __m256i high = mean_outcomes16(columns + x + 16, pixels + x + 16, offset);
            _mm256_storeu_si256((__m256i*)(out + x), pack_outcomes16(low, high, value));
        }
        if (x < cols) {
            alignas(32) uchar in[kChunk] = {};
            alignas(32) uchar decided[kChunk];
            std::memcpy(in, pixels + x, cols - x);
            const __m256i low = mean_outcomes16(columns + x, in, offset);
            const __m256i high = mean_outcomes16(columns + x + 16, in + 16, offset);
            _mm256_store_si256((__m256i*)decided, pack_outcomes16(low, high, value));
            std::memcpy(out + x, decided, cols - x);
        }
    }
}

// --------------------------------------------------------------------------------------------
// Gaussian mean.
//
// cv::adaptiveThreshold converts the image to float, blurs it with GaussianBlur (11 x 11,
// sigma 0, so 2, replicated border), which for float images is sepFilter2D with the kernel
// cv::getGaussianKernel(11, 0, CV_32F) both ways, and converts the result back to 8 bits, to
// nearest with ties to even. The float sums must be the same to the last bit: a mean that lies
// within an ulp or so of a half rounds differently otherwise. OpenCV's AVX2 filter code, on CPUs
// with FMA, sums
//   along a row (RowVec_32f, and RowFilter's scalar tail, which the compiler made fused as well):
//     s = k[0] * p[x - 5], then s = fma(p[x - 5 + j], k[j], s) for j = 1 ... 10;
//   down the columns, the kernel being symmetric (SymmColumnVec_32f, and SymmColumnFilter's tail):
//     s = fma(r[y], k[5], 0), then s = fma(r[y + j] + r[y - j], k[5 + j], s) for j = 1 ... 5,
// where fma(a, b, 0) is the rounded product a * b. Every pixel gets the same operations whichever
// loop reaches it, so any vector layout reproduces them.

struct GaussianKernel {
    float k[kBlock];
    bool symmetric;  // OpenCV uses another column filter otherwise
};

const GaussianKernel& gaussian_kernel() {
    static const GaussianKernel kernel = [] {
        GaussianKernel g{};
        const cv::Mat k = cv::getGaussianKernel(kBlock, 0, CV_32F);
        for (int j = 0; j < kBlock; ++j)
            g.k[j] = k.at<float>(j);
        g.symmetric = true;
        for (int j = 0; j < kBlock; ++j)
            g.symmetric = g.symmetric && g.k[j] == g.k[kBlock - 1 - j];
        return g;
    }();
    return kernel;
}

// Output rows decided in one pass down the columns: the 4 rows share 10 of the filtered rows
// they read, loaded once.
constexpr int kRowsAtOnce = 4;
// Filtered rows kept: enough for the windows of kRowsAtOnce rows.
constexpr int kRing = kBlock + kRowsAtOnce - 1;

// One image row through the row filter into `out` (`padded` values, a multiple of kChunk).
// `widened` is scratch for the row as floats with its border, padded + 2 * kRadius values,
// aligned to 32 bytes.
SKELVANTO_TARGET_AVX2 void gaussian_row(const uchar* row, int cols, int padded, const float* kernel,
                                        float* widened, float* out) {
    const float first = row[0], last = row[cols - 1];
    std::fill(widened, widened + kRadius, first);
    int x = 0;
    for (; x + 8 <= cols; x += 8) {
        const __m256i bytes = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(row + x)));
        _mm256_storeu_ps(widened + kRadius + x, _mm256_cvtepi32_ps(bytes));
    }
    for (; x < cols; ++x)
        widened[kRadius + x] = row[x];
    std::fill(widened + kRadius + cols, widened + padded + 2 * kRadius, last);

    __m256 k[kBlock];
#pragma GCC unroll 11
    for (int j = 0; j < kBlock; ++j)
        k[j] = _mm256_set1_ps(kernel[j]);
    // The 11 inputs of 8 outputs, p[0 ... 7] to p[10 ... 17], come partly from loads at every
    // offset and partly from two aligned loads and shuffles, which spares the load ports, the
    // bottleneck.
    for (x = 0; x < padded; x += 8) {
        const float* p = widened + x;
        const __m256 p0 = _mm256_load_ps(p);
        const __m256 p8 = _mm256_load_ps(p + 8);
        const __m256 p4 = _mm256_permute2f128_ps(p0, p8, 0x21);
        const __m256i i0 = _mm256_castps_si256(p0), i4 = _mm256_castps_si256(p4),
                      i8 = _mm256_castps_si256(p8);
        // alignr shifts within 128-bit halves, whose neighbours p4 holds.
        const __m256 p2 = _mm256_castsi256_ps(_mm256_alignr_epi8(i4, i0, 8));
        const __m256 p6 = _mm256_castsi256_ps(_mm256_alignr_epi8(i8, i4, 8));
        __m256 s = _mm256_mul_ps(p0, k[0]);
        s = _mm256_fmadd_ps(_mm256_loadu_ps(p + 1), k[1], s);
        s = _mm256_fmadd_ps(p2, k[2], s);
        s = _mm256_fmadd_ps(_mm256_loadu_ps(p + 3), k[3], s);
        s = _mm256_fmadd_ps(p4, k[4], s);
        s = _mm256_fmadd_ps(_mm256_loadu_ps(p + 5), k[5], s);
        s = _mm256_fmadd_ps(p6, k[6], s);
        s = _mm256_fmadd_ps(_mm256_loadu_ps(p + 7), k[7], s);
        s = _mm256_fmadd_ps(p8, k[8], s);
        s = _mm256_fmadd_ps(_mm256_loadu_ps(p + 9), k[9], s);
        s = _mm256_fmadd_ps(_mm256_loadu_ps(p + 10), k[10], s);
        _mm256_store_ps(out + x, s);
    }
}

// The column filter for 8 pixels from x on in kRows consecutive output rows. window[j] is the
// filtered row y - 5 + j, for j < kBlock + kRows - 1; half[j] holds k[5 + j].
template <int kRows>
SKELVANTO_TARGET_AVX2 inline void gaussian_columns8(const float* const* window, int x,
                                                    const __m256* half, __m256* sums) {
#pragma GCC unroll 4
    for (int r = 0; r < kRows; ++r)
        sums[r] = _mm256_mul_ps(_mm256_load_ps(window[kRadius + r] + x), half[0]);
#pragma GCC unroll 5
    for (int j = 1; j <= kRadius; ++j) {
#pragma GCC unroll 4
        for (int r = 0; r < kRows; ++r) {
            const __m256 pair = _mm256_add_ps(_mm256_load_ps(window[kRadius + r + j] + x),
                                              _mm256_load_ps(window[kRadius + r - j] + x));
            sums[r] = _mm256_fmadd_ps(pair, half[j], sums[r]);
        }
    }
}

// 32 pixels from x on in kRows rows, decided: the mean rounded to nearest, ties to even, as
// convertTo does, compared with pixel + offset. The means, of values in [0, 255] with weights
// summing to 1 within a few ulps, round into [0, 255], where convertTo's saturation changes
// nothing. pixels[r] points at the row's pixel x.
template <int kRows>
SKELVANTO_TARGET_AVX2 inline void gaussian_outcomes32(const float* const* window, int x,
                                                      const uchar* const* pixels,
                                                      const __m256* half, __m256i offset,
                                                      __m256i value, __m256i* out) {
    __m256i decided[kRows][4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        __m256 sums[kRows];
        gaussian_columns8<kRows>(window, x + 8 * q, half, sums);
#pragma GCC unroll 4
        for (int r = 0; r < kRows; ++r) {
            const __m256i mean = _mm256_cvtps_epi32(sums[r]);
            const __m256i pixel =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(pixels[r] + 8 * q)));
            decided[r][q] = _mm256_cmpgt_epi32(mean, _mm256_add_epi32(pixel, offset));
        }
    }
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
#pragma GCC unroll 4
    for (int r = 0; r < kRows; ++r) {
        // Both packs work within 128-bit halves: the 32-bit blocks of the result hold pixels
        // 0-3, 8-11, 16-19, 24-27, 4-7, 12-15, 20-23, 28-31.
        const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(decided[r][0], decided[r][1]),
                                                  _mm256_packs_epi32(decided[r][2], decided[r][3]));
        out[r] = _mm256_and_si256(_mm256_permutevar8x32_epi32(packed, order), value);
    }
}

// Decides the rows y ... y + kRows - 1 of `dst`.
template <int kRows>
SKELVANTO_TARGET_AVX2 void gaussian_decide_rows(const cv::Mat& src, cv::Mat& dst, int y,
                                                const float* const* window, const __m256* half,
                                                __m256i offset, __m256i value) {
    const int cols = src.cols;
    // Row pointers taken once: the stores could alias the matrices' fields otherwise.
    const uchar* pixels[kRows];
    uchar* outs[kRows];
    for (int r = 0; r < kRows; ++r) {
        pixels[r] = src.ptr(y + r);
        outs[r] = dst.ptr(y + r);
    }
    int x = 0;
    for (; x + kChunk <= cols; x += kChunk) {
        const uchar* at[kRows];
        for (int r = 0; r < kRows; ++r)
            at[r] = pixels[r] + x;
        __m256i decided[kRows];
        gaussian_outcomes32<kRows>(window, x, at, half, offset, value, decided);
        for (int r = 0; r < kRows; ++r)
            _mm256_storeu_si256((__m256i*)(outs[r] + x), decided[r]);
    }
    if (x < cols) {
        alignas(32) uchar in[kRows][kChunk] = {};
        const uchar* at[kRows];
        for (int r = 0; r < kRows; ++r) {
            std::memcpy(in[r], pixels[r] + x, cols - x);
            at[r] = in[r];
        }
        __m256i decided[kRows];
        gaussian_outcomes32<kRows>(window, x, at, half, offset, value, decided);
        for (int r = 0; r < kRows; ++r) {
            alignas(32) uchar out[kChunk];
            _mm256_store_si256((__m256i*)out, decided[r]);
            std::memcpy(outs[r] + x, out, cols - x);
        }
    }
}

// Writes the decisions into `out` (CV_8UC1) or, with kFloatMeans, the means before rounding
// (CV_32FC1), which the first use compares with OpenCV's.
template <bool kFloatMeans>
SKELVANTO_TARGET_AVX2 void gaussian_threshold(const cv::Mat& src, cv::Mat& out, const float* kernel,
                                              Decision decision) {
    const int rows = src.rows, cols = src.cols;
    const int padded = round_up(cols, kChunk);
    // A ring of filtered rows. The windows of the rows y ... y + 3 cover the image rows y - 5 ...
    // y + 8 clamped to the image, 14 consecutive rows at most, which all have their own place.
    Scratch<float> scratch(static_cast<size_t>(kRing) * padded + padded + 2 * kRadius);
    float* const ring = scratch.data();
    float* const widened = ring + static_cast<size_t>(kRing) * padded;
    auto filtered = [&](int image_row) { return ring + (image_row % kRing) * padded; };

    __m256 half[kRadius + 1];
    for (int j = 0; j <= kRadius; ++j)
        half[j] = _mm256_set1_ps(kernel[kRadius + j]);
    const __m256i offset = _mm256_set1_epi32(decision.offset);
    const __m256i value = _mm256_set1_epi8(static_cast<char>(decision.value));

    int next = 0;  // the next image row to filter
    for (int y = 0; y < rows;) {
        const int count = !kFloatMeans && y + kRowsAtOnce <= rows ? kRowsAtOnce : 1;
        for (; next <= std::min(y + count - 1 + kRadius, rows - 1); ++next)
            gaussian_row(src.ptr(next), cols, padded, kernel, widened, filtered(next));
        const float* window[kRing];
        for (int j = 0; j < kBlock + count - 1; ++j)
            window[j] = filtered(clamp_row(y - kRadius + j, rows));

        if constexpr (kFloatMeans) {
            float* means = out.ptr<float>(y);
            for (int x = 0; x < cols; x += 8) {
                __m256 sums;
                gaussian_columns8<1>(window, x, half, &sums);
                alignas(32) float stored[8];
                _mm256_store_ps(stored, sums);
                std::memcpy(means + x, stored, std::min(8, cols - x) * sizeof(float));
            }
        } else if (count == kRowsAtOnce) {
            gaussian_decide_rows<kRowsAtOnce>(src, out, y, window, half, offset, value);
        } else {
            gaussian_decide_rows<1>(src, out, y, window, half, offset, value);
        }
        y += count;
    }
}

// An image for the first-use comparison.
cv::Mat check_image(cv::RNG& rng, int kind, cv::Size size) {
    cv::Mat image(size, CV_8UC1);
    switch (kind) {
        case 0:  // noise over every level
            rng.fill(image, cv::RNG::UNIFORM, 0, 256);
            break;
        case 1:  // faint noise around a mid grey, as on a microscope's background
            rng.fill(image, cv::RNG::NORMAL, 128, 3);
            break;
        case 2: {  // a dark blob in a noisy, slightly blurred frame
            image.setTo(190);
            cv::circle(image, {size.width / 2, size.height / 2}, std::max(1, size.height / 3),
                       cv::Scalar(60), cv::FILLED, cv::LINE_AA);
            cv::Mat noise(size, CV_8UC1);
            rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
            image -= noise;
            cv::GaussianBlur(image, image, cv::Size(3, 3), 0);
            break;
        }
        case 3:  // few grey levels
            rng.fill(image, cv::RNG::UNIFORM, 0, 4);
            image *= 85;
            break;
        default:  // a ramp with steps
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    image.at<uchar>(y, x) = cv::saturate_cast<uchar>(3 * x + 2 * y + (x / 7) * 20);
            break;
    }
    return image;
}

// Whether this code's Gaussian means equal OpenCV's to the bit, and its decisions
// cv::adaptiveThreshold's, on images of several kinds and sizes, widths that are no multiple of
// a vector among them.
bool gaussian_matches_opencv(const float* kernel) {
    const cv::Size sizes[] = {{37, 23}, {640, 48}, {2, 2}, {9, 5}, {64, 13}, {17, 40}, {3, 70}};
    cv::RNG rng(0x6A05'51A7);
    int n = 0;
    for (const cv::Size size : sizes) {
        for (int i = 0; i < 2; ++i, ++n) {
            const cv::Mat image = check_image(rng, n % 5, size);
            cv::Mat expected;
            image.convertTo(expected, CV_32F);
            cv::GaussianBlur(expected, expected, cv::Size(kBlock, kBlock), 0, 0,
                             cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
            cv::Mat means(size, CV_32FC1);
            gaussian_threshold<true>(image, means, kernel, {});
            for (int y = 0; y < size.height; ++y)
                if (std::memcmp(means.ptr(y), expected.ptr(y), size.width * sizeof(float)) != 0)
                    return false;

            const double delta = n % 3 - 1;
            cv::adaptiveThreshold(image, expected, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                                  cv::THRESH_BINARY_INV, kBlock, delta);
            cv::Mat decided(size, CV_8UC1);
            gaussian_threshold<false>(image, decided, kernel, decision(255, delta));
            if (cv::norm(decided, expected, cv::NORM_INF) != 0)
                return false;
        }
    }
    return true;
}

bool mean_path_usable() {
    return vector_level() >= VectorLevel::Avx2;
}

bool gaussian_path_usable() {
    // OpenCV runs the AVX2 filter code that is reproduced here only while these are enabled;
    // cv::setUseOptimized(false) or OPENCV_CPU_DISABLE turn them off.
    if (vector_level() < VectorLevel::Avx2 || !cv::checkHardwareSupport(CV_CPU_AVX2) ||
        !cv::checkHardwareSupport(CV_CPU_FMA3))
        return false;
    static const bool usable =
        gaussian_kernel().symmetric && gaussian_matches_opencv(gaussian_kernel().k);
    return usable;
}

}  // namespace

void adaptive_threshold_inv(const cv::Mat& src, cv::Mat& dst, double max_value, int method,
                            int block_size, double delta) {
    const bool handled = block_size == kBlock && src.dims == 2 && src.type() == CV_8UC1 &&
                         src.rows >= 2 && src.cols >= 2 && max_value >= 0 && max_value <= 1e6 &&
                         std::abs(delta) <= 1e6 &&
                         ((method == cv::ADAPTIVE_THRESH_MEAN_C && mean_path_usable()) ||
                          (method == cv::ADAPTIVE_THRESH_GAUSSIAN_C && gaussian_path_usable()));
    if (handled) {
        dst.create(src.size(), CV_8UC1);
        if (!shares_memory(src, dst)) {
            if (method == cv::ADAPTIVE_THRESH_MEAN_C)
                mean_threshold(src, dst, decision(max_value, delta));
            else
                gaussian_threshold<false>(src, dst, gaussian_kernel().k,
                                          decision(max_value, delta));
            return;
        }
    }
    cv::adaptiveThreshold(src, dst, max_value, method, cv::THRESH_BINARY_INV, block_size, delta);
}

bool adaptive_threshold_gaussian_accelerated() {
    return gaussian_path_usable();
}

}  // namespace skelvanto
