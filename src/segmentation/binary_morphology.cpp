#include "segmentation/binary_morphology.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <emmintrin.h>

#include "segmentation/vector_level.h"

namespace skelvanto {

namespace {

// A packed row holds pixel x in bit x % 64 of word x / 64. The rows lie one after another with
// one guard word before each row and one after the last, so that every word of a row has a word
// on either side: a step's loops then run over the whole image as one array.
//
// Every step is a maximum ("growing" the set bits) with nothing but zeros outside the image: a
// minimum is the complement of the maximum of the complement, so before an erosion the bits are
// inverted, and they stay inverted until the next dilation. Inverting costs nothing extra: it is
// done by packing, by the last pass of the step before, or by unpacking.
using Word = std::uint64_t;
constexpr int kWordBits = 64;
constexpr Word kNoBits = 0;
constexpr Word kAllBits = ~Word{0};

// How far one pass reaches. Wider windows are several passes in a row, which gives the same
// result: with the outside taking no part, a maximum over x - a .. x + a of maxima over
// x - b .. x + b is the maximum over x - a - b .. x + a + b, also where the windows are clipped.
constexpr int kMaxReach = 4;

// Eight pixels in the bytes of a word, for the byte-wise arithmetic.
constexpr Word kByteLow7 = 0x7f7f7f7f7f7f7f7fULL;
constexpr Word kByteOne = 0x0101010101010101ULL;

// A layer is packed and unpacked in one of two ways. Where vector_level() allows AVX-512, one
// loop over the whole layer (pack_bytes, unpack_bytes) that the compiler widens to 512-bit
// vectors; everywhere else, and for rows that do not end on a whole byte of bits, row by row
// with 128-bit vectors (pack_row_128, unpack_row_128), which were the faster ones on CPUs without
// AVX-512. Those two are written with SSE2 intrinsics, which every x86-64 CPU has: the compiler
// makes no byte-to-bit gathering of a plain loop. The loops for vectorised<> (pack_bytes,
// unpack_bytes, bytes_differ, grow_across and grow_down) are written for GCC's vectoriser at -O3:
// at -O2 they stay scalar.

// Packs `cols` pixels into (cols + 63) / 64 words: a bit is set where its pixel is not 0, then
// every bit is inverted where `flip` is set. Returns false when a pixel is neither 0 nor `value`;
// a `value` of 0 stands for "not known yet", so then every nonzero pixel is refused.
bool pack_row_128(const uchar* src, int cols, Word* dst, uchar value, Word flip) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    const __m128i half = _mm_set1_epi8(127);
    // Nonzero where a pixel is neither 0 nor value: the smaller of the pixel and pixel ^ value.
    __m128i stray = _mm_setzero_si128();
    alignas(16) uchar tail[kWordBits];
    for (int x = 0; x < cols; x += kWordBits) {
        const uchar* p = src + x;
        if (cols - x < kWordBits) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, p, static_cast<size_t>(cols - x));
            p = tail;
        }
        Word bits = 0;
        for (int q = 0; q < kWordBits / 16; ++q) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
            stray = _mm_max_epu8(stray, _mm_min_epu8(px, _mm_xor_si128(px, v)));
            // The saturating sum has its top bit set exactly where the pixel is not 0.
            const auto nonzero = static_cast<unsigned>(_mm_movemask_epi8(_mm_adds_epu8(px, half)));
            bits |= Word{nonzero} << (16 * q);
        }
        *dst++ = bits ^ flip;
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(stray, _mm_setzero_si128())) == 0xffff;
}

// Packs `count` groups of eight pixels into one byte each, pixel i of a group in bit i, inverted
// where `flip` is set; returns false when a pixel is neither 0 nor `value` (as above). One loop
// over a whole layer: rows of their own would leave the compiler's 512-bit loop a long scalar
// remainder in every row.
bool pack_bytes(const uchar* src, std::size_t count, uchar* dst, uchar value, uchar flip) {
    // A pixel is taken for `value` by value's top bit alone: any other pixel fails the check.
    const int top = static_cast<int>(std::bit_width(value | 1u)) - 1;
    Word stray = 0;
    for (std::size_t j = 0; j < count; ++j) {
        Word x;
        std::memcpy(&x, src + 8 * j, sizeof x);
        const Word set = (x >> top) & kByteOne;
        // The product gathers the eight byte bits into its top byte, without carries.
        dst[j] = static_cast<uchar>((set * 0x0102040810204080ULL) >> 56) ^ flip;
        stray |= x ^ (set * value);
    }
    return stray == 0;
}

// Writes `value` where a bit, after inverting where `flip` is set, is set and 0 elsewhere.
void unpack_row_128(const Word* src, int cols, uchar* dst, uchar value, Word flip) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    const __m128i zero = _mm_setzero_si128();
    const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    alignas(16) uchar tail[kWordBits];
    for (int x = 0; x < cols; x += kWordBits) {
        const Word bits = *src++ ^ flip;
        uchar* d = cols - x < kWordBits ? tail : dst + x;
        if (bits == 0) {
            for (int q = 0; q < kWordBits / 16; ++q)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * q), zero);
        } else {
            // Each byte of the word repeated eight times: bytes 0 and 1 in the first vector, 2
            // and 3 in the second and so on. Then byte i keeps bit i % 8.
            const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(bits));
            const __m128i b2 = _mm_unpacklo_epi8(bytes, bytes);
            const __m128i b4lo = _mm_unpacklo_epi16(b2, b2), b4hi = _mm_unpackhi_epi16(b2, b2);
            const __m128i b8[4] = {_mm_unpacklo_epi32(b4lo, b4lo), _mm_unpackhi_epi32(b4lo, b4lo),
                                   _mm_unpacklo_epi32(b4hi, b4hi), _mm_unpackhi_epi32(b4hi, b4hi)};
            for (int q = 0; q < 4; ++q) {
                const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(b8[q], bit), bit);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * q), _mm_and_si128(set, v));
            }
        }
        if (d == tail)
            std::memcpy(dst + x, tail, static_cast<size_t>(cols - x));
    }
}

// The other way: `count` bytes of bits, inverted where `flip` is set, to eight pixels each.
void unpack_bytes(const uchar* src, std::size_t count, uchar* dst, uchar value, uchar flip) {
    for (std::size_t j = 0; j < count; ++j) {
        const Word bits = static_cast<uchar>(src[j] ^ flip);
        // The byte in every byte, byte i keeping bit i; + 127 carries it to the top bit, which
        // becomes a 1 at the bottom.
        const Word set =
            ((((bits * kByteOne) & 0x8040201008040201ULL) + kByteLow7) >> 7) & kByteOne;
        const Word out = set * value;
        std::memcpy(dst + 8 * j, &out, sizeof out);
    }
}

// Whether a[i] ^ b[i] differs from `flip` anywhere in `count` bytes.
bool bytes_differ(const uchar* a, const uchar* b, std::size_t count, uchar flip) {
    uchar differ = 0;
    for (std::size_t i = 0; i < count; ++i)
        differ |= static_cast<uchar>(a[i] ^ b[i] ^ flip);
    return differ != 0;
}

// The OR of x >> 0 .. x >> (N - 1), doubling the shifts covered at each step.
template <int N, int Covered = 1>
constexpr Word smear_down(Word x) {
    if constexpr (Covered >= N) {
        return x;
    } else {
        constexpr int kStep = std::min(Covered, N - Covered);
        return smear_down<N, Covered + kStep>(x | (x >> kStep));
    }
}

// The OR of x << 0 .. x << (N - 1).
template <int N, int Covered = 1>
constexpr Word smear_up(Word x) {
    if constexpr (Covered >= N) {
        return x;
    } else {
        constexpr int kStep = std::min(Covered, N - Covered);
        return smear_up<N, Covered + kStep>(x | (x << kStep));
    }
}

// dst[i] for 0 < i < n - 1: the maximum over pixels x - R .. x + R of the row, src[i - 1] and
// src[i + 1] being the words before and after it (a guard word is 0).
template <int R>
inline void grow_across_by(const Word* src, Word* dst, std::size_t n, Word flip) {
    for (std::size_t i = 1; i + 1 < n; ++i) {
        // Within the word: x .. x + R and x - R .. x.
        Word grown = smear_down<R + 1>(src[i]) | smear_up<R + 1>(src[i]);
        // The top R bits see the first pixels of the next word: bit 64 - R + m their first m + 1.
        grown |= smear_up<R>(src[i + 1] << (kWordBits - R));
        // The bottom R bits see the last ones of the word before: bit m its last R - m.
        grown |= smear_down<R>(src[i - 1] >> (kWordBits - R));
        dst[i] = grown ^ flip;
    }
}

void grow_across(const Word* src, Word* dst, std::size_t n, int reach, Word flip) {
    switch (reach) {
        case 1:
            grow_across_by<1>(src, dst, n, flip);
            break;
        case 2:
            grow_across_by<2>(src, dst, n, flip);
            break;
        case 3:
            grow_across_by<3>(src, dst, n, flip);
            break;
        default:
            grow_across_by<4>(src, dst, n, flip);
            break;
    }
}

// dst[i] for first <= i < last: the maximum of src[i + t * stride] for -R <= t <= R, rows all
// inside the image.
template <int R>
inline void grow_down_by(const Word* src, Word* dst, std::size_t first, std::size_t last,
                         std::size_t stride, Word flip) {
    for (std::size_t i = first; i < last; ++i) {
        Word grown = src[i];
        for (int t = 1; t <= R; ++t)
            grown |= src[i - t * stride] | src[i + t * stride];
        dst[i] = grown ^ flip;
    }
}

void grow_down(const Word* src, Word* dst, std::size_t first, std::size_t last, std::size_t stride,
               int reach, Word flip) {
    switch (reach) {
        case 1:
            grow_down_by<1>(src, dst, first, last, stride, flip);
            break;
        case 2:
            grow_down_by<2>(src, dst, first, last, stride, flip);
            break;
        case 3:
            grow_down_by<3>(src, dst, first, last, stride, flip);
            break;
        default:
            grow_down_by<4>(src, dst, first, last, stride, flip);
            break;
    }
}

// The maximum of rows first .. last of src, for a row whose window the image clips.
void grow_down_clipped(const Word* src, Word* dst, std::size_t words, std::size_t stride, int first,
                       int last, Word flip) {
    std::copy_n(src + first * stride, words, dst);
    for (int y = first + 1; y <= last; ++y) {
        const Word* row = src + y * stride;
        for (std::size_t j = 0; j < words; ++j)
            dst[j] |= row[j];
    }
    for (std::size_t j = 0; j < words; ++j)
        dst[j] ^= flip;
}

class PackedLayer {
  public:
    PackedLayer(int rows, int cols)
        : vectors_(vector_level()),
          rows_(rows),
          cols_(cols),
          words_((static_cast<std::size_t>(cols) + kWordBits - 1) / kWordBits),
          stride_(words_ + 1),
          size_(static_cast<std::size_t>(rows) * stride_ + 1) {
        // Kept between calls: a 1920 x 1080 layer packs to 260 KB, which the allocator would
        // otherwise map and unmap on every call.
        thread_local std::vector<Word> first, second;
        first.resize(size_);
        second.resize(size_);
        bits_ = first.data();
        spare_ = second.data();
        const int used = cols % kWordBits;
        last_mask_ = used == 0 ? kAllBits : (Word{1} << used) - 1;
    }

    // Packs the layer, inverted where `flip` is set. False when it holds more than two values;
    // otherwise `value` is its nonzero value, or 0 if it has none.
    bool pack(const cv::Mat& layer, Word flip, uchar& value) {
        value = 0;
        packed_flip_ = flip;
        if (bytewise(layer))
            return pack_bytewise(layer, static_cast<uchar>(flip), value);
        for (int y = 0; y < rows_; ++y) {
            const uchar* src = layer.ptr<uchar>(y);
            if (pack_row_128(src, cols_, row(y), value, flip))
                continue;
            // The first row with a nonzero pixel: that pixel's value is the one, and the row is
            // checked again against it. Later rows are checked while they are packed.
            if (value != 0)
                return false;
            value = *std::find_if(src, src + cols_, [](uchar px) { return px != 0; });
            if (!pack_row_128(src, cols_, row(y), value, flip))
                return false;
        }
        return true;
    }

    // Writes the bits, inverted where `flip` is set, back to the layer it packed.
    void unpack(cv::Mat& layer, uchar value, Word flip) {
        if (bytewise(layer)) {
            unpack_bytewise(layer, value, static_cast<uchar>(flip));
            return;
        }
        for (int y = 0; y < rows_; ++y)
            unpack_row_128(row(y), cols_, layer.ptr<uchar>(y), value, flip);
    }

    // The maximum over the (2 reach_x + 1) x (2 reach_y + 1) window, then every bit inverted
    // where `flip` is set.
    void grow(int reach_x, int reach_y, Word flip) {
        while (reach_x > 0) {
            const int reach = std::min(reach_x, kMaxReach);
            reach_x -= reach;
            clear_outside();
            vectorised<grow_across>(vectors_, bits_, spare_, size_, reach,
                                    reach_x == 0 && reach_y == 0 ? flip : 0);
            std::swap(bits_, spare_);
        }
        while (reach_y > 0) {
            const int reach = std::min(reach_y, kMaxReach);
            reach_y -= reach;
            grow_vertically(reach, reach_y == 0 ? flip : 0);
            std::swap(bits_, spare_);
        }
    }

  private:
    Word* row(int y) { return bits_ + 1 + y * stride_; }

    // Whether the layer goes through pack_bytes and unpack_bytes: its rows end on whole bytes
    // of bits and follow one another, so that the whole layer is one run of bytes.
    bool bytewise(const cv::Mat& layer) const {
        return vectors_ == VectorLevel::Avx512 && layer.isContinuous() && cols_ % 8 == 0;
    }

    bool pack_bytewise(const cv::Mat& layer, uchar flip, uchar& value) {
        const std::size_t row_bytes = cols_ / 8, count = rows_ * row_bytes;
        uchar* bytes = byte_buffer(kPacked, count);
        const uchar* src = layer.data;
        // In runs, so that finding the value repeats one run at most.
        for (std::size_t start = 0; start < count; start += kRunBytes) {
            const std::size_t n = std::min(kRunBytes, count - start);
            if (vectorised<pack_bytes>(vectors_, src + 8 * start, n, bytes + start, value, flip))
                continue;
            if (value != 0)
                return false;
            // The first nonzero pixel of the run gives the value: the lowest nonzero byte of the
            // first nonzero group.
            Word group = 0;
            for (std::size_t j = start; group == 0; ++j)
                std::memcpy(&group, src + 8 * j, sizeof group);
            value = static_cast<uchar>(group >> (std::countr_zero(group) & ~7));
            if (!vectorised<pack_bytes>(vectors_, src + 8 * start, n, bytes + start, value, flip))
                return false;
        }
        for (int y = 0; y < rows_; ++y)
            std::memcpy(row(y), bytes + y * row_bytes, row_bytes);
        return true;
    }

    // The packed bytes are still there: a run whose bits came out as they went in already holds
    // its pixels, which matters for the mostly empty layers.
    void unpack_bytewise(cv::Mat& layer, uchar value, uchar flip) {
        const std::size_t row_bytes = cols_ / 8, count = rows_ * row_bytes;
        const uchar* before = byte_buffer(kPacked, count);
        uchar* bytes = byte_buffer(kResult, count);
        for (int y = 0; y < rows_; ++y)
            std::memcpy(bytes + y * row_bytes, row(y), row_bytes);
        const auto unchanged = static_cast<uchar>(flip ^ packed_flip_);
        for (std::size_t start = 0; start < count; start += kRunBytes) {
            const std::size_t n = std::min(kRunBytes, count - start);
            if (vectorised<bytes_differ>(vectors_, before + start, bytes + start, n, unchanged))
                vectorised<unpack_bytes>(vectors_, bytes + start, n, layer.data + 8 * start, value,
                                         flip);
        }
    }

    enum ByteBuffer { kPacked, kResult };

    static uchar* byte_buffer(ByteBuffer which, std::size_t size) {
        thread_local std::vector<uchar> buffers[2];
        buffers[which].resize(size);
        return buffers[which].data();
    }

    static constexpr std::size_t kRunBytes = 2048;  // 16384 pixels

    // The passes leave the guard words and the bits past the last column as they come; a pass
    // across the rows needs them 0.
    void clear_outside() {
        for (int y = 0; y <= rows_; ++y)
            bits_[y * stride_] = 0;
        for (int y = 0; y < rows_; ++y)
            row(y)[words_ - 1] &= last_mask_;
    }

    void grow_vertically(int reach, Word flip) {
        // The rows whose window lies inside the image are one run of words, guards included
        // (what lands in a guard does not matter). The others take the rows they reach.
        const int inner_first = reach, inner_last = rows_ - reach;
        if (inner_first < inner_last)
            vectorised<grow_down>(vectors_, bits_, spare_, 1 + inner_first * stride_,
                                  1 + inner_last * stride_, stride_, reach, flip);
        for (int y = 0; y < rows_; ++y) {
            if (y == inner_first && inner_first < inner_last) {
                y = inner_last - 1;
                continue;
            }
            grow_down_clipped(bits_ + 1, spare_ + 1 + y * stride_, words_, stride_,
                              std::max(y - reach, 0), std::min(y + reach, rows_ - 1), flip);
        }
    }

    VectorLevel vectors_;
    int rows_, cols_;
    std::size_t words_;   // per row
    std::size_t stride_;  // from a row to the next: its words and a guard
    std::size_t size_;    // every row with its guard, and the guard after the last
    Word last_mask_;      // the bits of a row's last word that are pixels
    Word* bits_;
    Word* spare_;                 // where a pass writes; then the two swap
    Word packed_flip_ = kNoBits;  // how the layer was packed
};

}  // namespace

bool binary_rect_morphology(cv::Mat& layer, std::span<const RectMorphStep> steps) {
    if (layer.type() != CV_8UC1 || layer.dims != 2 || layer.empty() || layer.isSubmatrix())
        return false;
    for (const RectMorphStep& step : steps) {
        if (step.size < 1 || step.size % 2 == 0)
            return false;
    }
    const int rows = layer.rows, cols = layer.cols;
    // A window reaching past every pixel sees them all, as far as it reaches.
    auto reach_x = [&](const RectMorphStep& step) { return std::min(step.size / 2, cols - 1); };
    auto reach_y = [&](const RectMorphStep& step) { return std::min(step.size / 2, rows - 1); };
    auto changes = [&](const RectMorphStep& step) { return reach_x(step) + reach_y(step) > 0; };
    auto inverted = [](const RectMorphStep& step) {
        return step.op == RectMorphOp::Erode ? kAllBits : kNoBits;
    };

    const auto first = std::find_if(steps.begin(), steps.end(), changes);
    Word state = first == steps.end() ? kNoBits : inverted(*first);

    PackedLayer packed(rows, cols);
    uchar value = 0;
    if (!packed.pack(layer, state, value))
        return false;
    // All 0, or nothing to do: every step leaves the layer as it is.
    if (value == 0 || first == steps.end())
        return true;

    for (auto step = first; step != steps.end();) {
        const auto next = std::find_if(step + 1, steps.end(), changes);
        // The next step wants the bits the other way round: the last pass inverts them.
        const Word flip = next == steps.end() ? kNoBits : state ^ inverted(*next);
        packed.grow(reach_x(*step), reach_y(*step), flip);
        state ^= flip;
        step = next;
    }
    packed.unpack(layer, value, state);
    return true;
}

bool binary_dilate_rect(cv::Mat& layer, int size) {
    const RectMorphStep steps[] = {{RectMorphOp::Dilate, size}};
    return binary_rect_morphology(layer, steps);
}

bool binary_erode_rect(cv::Mat& layer, int size) {
    const RectMorphStep steps[] = {{RectMorphOp::Erode, size}};
    return binary_rect_morphology(layer, steps);
}

bool binary_open_then_close(cv::Mat& layer) {
    static constexpr RectMorphStep kSteps[] = {
        {RectMorphOp::Erode, 5}, {RectMorphOp::Dilate, 9}, {RectMorphOp::Erode, 5}};
    return binary_rect_morphology(layer, kSteps);
}

}  // namespace skelvanto
