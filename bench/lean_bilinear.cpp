/*
 * Draws a remapped picture from a 32-bit frame by bilinear sampling with AVX2, on a fixed set of
 * threads. The constructor works out one entry per output pixel, holding a source index and
 * weights, so drawing needs no coordinate maths. A frame must be uploaded before the first run;
 * each run then lets the caller and the workers draw a band of rows each. Two barriers frame every
 * run, one to start it and one to end it, and all threads share the map, the frame copy and the
 * output pointer.
 */
#include "lean_bilinear.h"

#include <algorithm>
#include <cmath>

#include <cstdlib>
#include <cstring>

#include <immintrin.h>
#include <sys/mman.h>

namespace bench {

namespace {

// Rounds the size up to whole 2 MiB pages, so 3 MiB becomes 4 MiB. The huge-page advice is only a
// hint and its result is ignored. Release with std::free.
void* hugeAlloc(size_t bytes) {
    constexpr size_t kHuge = size_t{2} << 20;
    void* p = nullptr;
    if (posix_memalign(&p, kHuge, (bytes + kHuge - 1) / kHuge * kHuge) != 0)
        std::abort();
    madvise(p, (bytes + kHuge - 1) / kHuge * kHuge, MADV_HUGEPAGE);
    return p;
}

}  // namespace

LeanBilinear::LeanBilinear(int srcW, int srcH, int w, int h, MapFn fn, int threads)
    : w_(w),
      h_(h),
      stride_(srcW),
      map_(static_cast<LeanEntry*>(hugeAlloc(sizeof(LeanEntry) * static_cast<size_t>(w) * h))),
      src_(static_cast<uint32_t*>(
          hugeAlloc(sizeof(uint32_t) * static_cast<size_t>(srcW) * (srcH + 1)))),
      srcCount_(static_cast<size_t>(srcW) * srcH),
      threads_(std::max(1, threads)),
      start_(threads_),
      done_(threads_) {
    // Black samples texel 0 with zero weights: the same cost as a real tap.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sx = 0, sy = 0;
            LeanEntry e{0, 0, 0, 0};
            if (fn(x, y, &sx, &sy)) {
                // Pixel centres lie at .5, so sx = 10.75 becomes 10.25: texel 10 with weights 48
                // and 16 of 64. The upper limit keeps the right and lower neighbours inside the
                // frame, which must be at least 2 x 2.
                const float fx = std::clamp(sx - 0.5f, 0.0f, static_cast<float>(srcW) - 1.001f);
                const float fy = std::clamp(sy - 0.5f, 0.0f, static_cast<float>(srcH) - 1.001f);
                const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
                const int wx = static_cast<int>((fx - static_cast<float>(ix)) * 64.0f);
                const int wy = static_cast<int>((fy - static_cast<float>(iy)) * 64.0f);
                // The vertical weight is scaled for the rounding multiply-high, where 32768 would
                // be 1. Its largest value, 63 * 512 = 32256, still fits 16 bits.
                e = {static_cast<uint32_t>(iy * srcW + ix), static_cast<uint8_t>(64 - wx),
                     static_cast<uint8_t>(wx), static_cast<int16_t>(wy * 512)};
            }
            map_[static_cast<size_t>(y) * w + x] = e;
        }
    // The calling thread draws band 0 itself, so one worker fewer than threads_ is started.
    for (int t = 1; t < threads_; ++t)
        workers_.emplace_back([this, t] {
            for (;;) {
                start_.arrive_and_wait();
                if (quit_)
                    return;
                // Neighbouring bands compute the same bound, so no row is missed or drawn twice:
                // 10 rows on 3 threads split into 0-3, 3-6 and 6-10.
                rows(h_ * t / threads_, h_ * (t + 1) / threads_);
                done_.arrive_and_wait();
            }
        });
}

LeanBilinear::~LeanBilinear() {
    // Set before the start barrier, so the workers released by it see the flag and return without
    // reaching the end barrier. No run may be in progress.
    quit_ = true;
    start_.arrive_and_wait();
    for (auto& t : workers_) t.join();
    std::free(map_);
    std::free(src_);
}

void LeanBilinear::upload(const uint32_t* src) {
    std::memcpy(src_, src, srcCount_ * sizeof(uint32_t));
}

void LeanBilinear::run(uint32_t* out) {
    // Stored before the barrier that releases the workers. The buffer must hold w * h pixels until
    // run() returns, when all bands are done.
    out_ = out;
    start_.arrive_and_wait();
    rows(0, h_ / threads_);
    done_.arrive_and_wait();
}

namespace {

// The 2 x 2 blocks of four pixels' entries, top or bottom halves (`offset` 0 or the stride):
// one plain 64-bit load a half, two pixels to a 128-bit lane.
inline __m256i halves(const uint32_t* src, const LeanEntry* m, std::ptrdiff_t offset) {
    auto two = [&](int a, int b) __attribute__((always_inline)) {
        const __m128i lo =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + m[a].index + offset));
        return _mm_castpd_si128(_mm_loadh_pd(
            _mm_castsi128_pd(lo), reinterpret_cast<const double*>(src + m[b].index + offset)));
    };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(two(0, 1)), two(2, 3), 1);
}

// Four pixels, 16 bits a channel: horizontal byte weights by multiply-add, the vertical step
// by a rounding multiply-high.
inline __m256i four(const uint32_t* src, std::ptrdiff_t stride, const LeanEntry* m) {
    // Puts each channel of the left texel beside the same channel of the right one. Byte shuffles
    // stay within a 128-bit lane, so the patterns repeat.
    const __m256i pair = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                          4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i wxOf = _mm256_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 12, 13, 12, 13, 12, 13, 12, 13, 4,
                                          5, 4, 5, 4, 5, 4, 5, 12, 13, 12, 13, 12, 13, 12, 13);
    const __m256i wyOf = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6,
                                          7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
    const __m256i wx = _mm256_shuffle_epi8(e, wxOf), wy = _mm256_shuffle_epi8(e, wyOf);
    // Left and right are blended in one step: 100 and 200 with weights 48 and 16 give 8000. The
    // maximum, 255 * 64 = 16320, fits a signed 16-bit value.
    const __m256i t = _mm256_maddubs_epi16(_mm256_shuffle_epi8(halves(src, m, 0), pair), wx);
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(halves(src, m, stride), pair), wx);
    // Moves from the top row towards the bottom one: 8000 and 4000 at half weight (16384) give
    // 6000.
    const __m256i v = _mm256_add_epi16(t, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, t), wy));
    // Adding 32 rounds the division by 64: 6000 becomes 94.
    return _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(32)), 6);
}

}  // namespace

void LeanBilinear::rows(int y0, int y1) {
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const uint32_t* src = src_;
    const std::ptrdiff_t stride = stride_;
    const LeanEntry* m = map_ + static_cast<size_t>(y0) * w_;
    uint32_t* out = out_ + static_cast<size_t>(y0) * w_;
    // Whole rows: map, frame lines and picture stream through in order. Row lengths are
    // whole multiples of 8 here.
    const size_t end = static_cast<size_t>(y1 - y0) * w_;
    for (size_t i = 0; i + 8 <= end; i += 8) {
        // Packing works per lane and leaves the 64-bit parts in the order 0, 2, 1, 3; the
        // permutation restores pixel order.
        const __m256i px = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(four(src, stride, m + i), four(src, stride, m + i + 4)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(px, alpha));
    }
}

}  // namespace bench
