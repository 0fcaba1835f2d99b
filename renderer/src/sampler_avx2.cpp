// The AVX2 bilinear kernel: two plain 64-bit loads a row of the 2 x 2 block (gathers are
// slower here), horizontal weights by multiply-add of bytes, vertical by rounding multiply-high.
#include "sampler.h"

#include "cpu.h"
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set on x86 only; elsewhere the four getters at the end of the file return null.
#define DWRP_HAVE_AVX2_KERNEL 1
#endif

namespace dwrp {

#ifdef DWRP_HAVE_AVX2_KERNEL
namespace {

// Fetches the 2 x 2 blocks of four entries. Each 64-bit load takes a texel and its right
// neighbour, and the same load one stride further takes the pair below. All four texels are read
// even where a weight is 0, so index + stride + 1 must be readable for each entry.
__attribute__((target("avx2"))) inline void loadBlocks(const uint32_t* texels, int stride,
                                                       const MapEntry* m, __m256i& top,
                                                       __m256i& bottom) {
    const uint32_t* p0 = texels + m[0].index;
    const uint32_t* p1 = texels + m[1].index;
    const uint32_t* p2 = texels + m[2].index;
    const uint32_t* p3 = texels + m[3].index;
    auto load = [](const uint32_t* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    const __m128i t01 = _mm_unpacklo_epi64(load(p0), load(p1));
    const __m128i t23 = _mm_unpacklo_epi64(load(p2), load(p3));
    const __m128i b01 = _mm_unpacklo_epi64(load(p0 + stride), load(p1 + stride));
    const __m128i b23 = _mm_unpacklo_epi64(load(p2 + stride), load(p3 + stride));
    // Blocks 0 and 1 go to the low lane, 2 and 3 to the high one. Four map entries loaded as 32
    // bytes lie the same way, which lets blend4 shuffle weights and texels within lanes.
    top = _mm256_inserti128_si256(_mm256_castsi128_si256(t01), t23, 1);
    bottom = _mm256_inserti128_si256(_mm256_castsi128_si256(b01), b23, 1);
}

// Four pixels: entries in `e` (lanes as the blocks), result 16 bits a channel.
__attribute__((target("avx2"))) inline __m256i blend4(__m256i e, __m256i top, __m256i bottom) {
    // Puts each channel of the left texel beside the same channel of the right one (bytes 0 and 4,
    // then 1 and 5), the pairs that the multiply-add sums.
    const __m256i pairChannels =
        _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                         7, 8, 12, 9, 13, 10, 14, 11, 15);
    // Repeats bytes 4 and 5 of each entry, left and right, for its four channels.
    const __m256i xWeights =
        _mm256_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 12, 13, 12, 13, 12, 13, 12, 13, 4, 5, 4, 5, 4, 5,
                         4, 5, 12, 13, 12, 13, 12, 13, 12, 13);
    // Puts down2 in the high byte of each 16-bit word and zero in the low one, giving 512 * wy.
    // The rounding multiply divides by 32768, so the net factor is wy / 64. As down2 is at most
    // 126, the word stays positive when read as signed.
    const __m256i yWeights =
        _mm256_setr_epi8(-1, 6, -1, 6, -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14, -1, 6, -1, 6,
                         -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14);
    const __m256i wx = _mm256_shuffle_epi8(e, xWeights);
    const __m256i wy = _mm256_shuffle_epi8(e, yWeights);
    // The first operand is taken as unsigned bytes and the second as signed, so the texels must
    // come first; weights up to 64 fit either way. The sum is at most 255 * 64 = 16320, so it
    // cannot saturate.
    const __m256i h = _mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairChannels), wx);
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairChannels), wx);
    // Moves from the top row towards the bottom one. With h = 6400 (a channel of 100), b = 12800
    // (200) and wy = 16, the product adds 1600, so v = 8000 and the next line gives 125.
    const __m256i v = _mm256_add_epi16(h, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, h), wy));
    return _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(32)), 6);
}

__attribute__((target("avx2"))) void sampleRowAvx2(const uint32_t* texels, int stride,
                                                   const MapEntry* map, uint32_t* out, int count) {
    // Overwrites the fourth channel with 255, whatever the texels hold there.
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i t0, b0, t1, b1;
        loadBlocks(texels, stride, map + i, t0, b0);
        loadBlocks(texels, stride, map + i + 4, t1, b1);
        const __m256i e0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + i));
        const __m256i e1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + i + 4));
        const __m256i v0 = blend4(e0, t0, b0);
        const __m256i v1 = blend4(e1, t1, b1);
        // Packing interleaves the lanes as pixels 0 1 4 5 2 3 6 7; put them back in order.
        const __m256i px = _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(px, alpha));
    }
    // Up to seven pixels are left over. The plain kernel gives the same bytes, so the seam does
    // not show.
    if (i < count)
        sampleRowScalar(texels, stride, map + i, out + i, count - i);
}

// A texture's constants for the entry kernel, made once per run of spans.
struct SpanConsts {
    __m256i lo, hiX, hiY, round, mask6, zero, lastX, lastY, edgeX, edgeY, stride, one, black,
        blackWeights, c64;
    // Span positions whose entries need no clamping: x0 in 0..width - 2, y0 in 0..height - 2.
    int32_t safeLo, safeHiX, safeHiY;
};

__attribute__((target("avx2"))) inline SpanConsts spanConsts(const Texture& t) {
    // Span positions count from the first texel's centre, so the frame's left and top borders lie
    // half a texel below zero, at -8192.
    const int32_t half = 1 << (kSpanBits - 1);
    SpanConsts k;
    k.lo = _mm256_set1_epi32(-half);
    k.hiX = _mm256_set1_epi32(t.width * (1 << kSpanBits) - half);
    k.hiY = _mm256_set1_epi32(t.height * (1 << kSpanBits) - half);
    // Half of 256: added before the shift by 8 that takes 14 fraction bits to 6, it rounds to the
    // nearest 1/64 texel.
    k.round = _mm256_set1_epi32(128);
    k.mask6 = _mm256_set1_epi32(63);
    k.zero = _mm256_setzero_si256();
    // Texels beyond width - 2 have no right neighbour in the frame; clampAxis moves them to width
    // - 1 with weight 0.
    k.lastX = _mm256_set1_epi32(t.width - 2);
    k.lastY = _mm256_set1_epi32(t.height - 2);
    k.edgeX = _mm256_set1_epi32(t.width - 1);
    k.edgeY = _mm256_set1_epi32(t.height - 1);
    k.stride = _mm256_set1_epi32(t.stride);
    k.one = _mm256_set1_epi32(1);
    k.black = _mm256_set1_epi32(static_cast<int>(t.blackIndex()));
    k.blackWeights = _mm256_set1_epi32(64);
    k.c64 = _mm256_set1_epi32(64);
    // The lowest position that still rounds to texel 0: -128 + 128 shifts to 0, while -129 would
    // give -1 and need clamping.
    k.safeLo = -128;
    // The highest position that stays in column width - 2. For a width of 4 it is 49023; adding
    // 128 and shifting by 8 gives 191, which is column 2 with weight 63. One more would give 192,
    // column 3.
    k.safeHiX = (t.width - 1) * (1 << kSpanBits) - 129;
    k.safeHiY = (t.height - 1) * (1 << kSpanBits) - 129;
    return k;
}

// Texel and weight on one axis from positions in 1/64 texel, clamped at the edges.
__attribute__((target("avx2"), always_inline)) inline void clampAxis(__m256i r, __m256i zero,
                                                                     __m256i mask6, __m256i last,
                                                                     __m256i edge, __m256i& i0,
                                                                     __m256i& w) {
    // The arithmetic shift rounds down, so r = -1 gives texel -1 with weight 63. The below mask
    // then clears both, leaving texel 0 with weight 0.
    i0 = _mm256_srai_epi32(r, 6);
    w = _mm256_and_si256(r, mask6);
    const __m256i below = _mm256_cmpgt_epi32(zero, i0);
    i0 = _mm256_andnot_si256(below, i0);
    w = _mm256_andnot_si256(below, w);
    // Also covers an axis one texel long: last is then -1, so texel 0 counts as above and becomes
    // edge, which is 0, with no weight.
    const __m256i above = _mm256_cmpgt_epi32(i0, last);
    i0 = _mm256_blendv_epi8(i0, edge, above);
    w = _mm256_andnot_si256(above, w);
}

// Eight entries at once.
__attribute__((target("avx2"), always_inline)) inline void entries8(const SpanConsts& k, int32_t qx,
                                                                    int32_t qy, int32_t dqx,
                                                                    int32_t dqy, MapEntry* out) {
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i x =
        _mm256_add_epi32(_mm256_set1_epi32(qx), _mm256_mullo_epi32(steps, _mm256_set1_epi32(dqx)));
    const __m256i y =
        _mm256_add_epi32(_mm256_set1_epi32(qy), _mm256_mullo_epi32(steps, _mm256_set1_epi32(dqy)));
    // Tested on the positions before rounding. The comparisons are strict, so a position exactly
    // on a border still counts as inside.
    const __m256i outside =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(k.lo, x), _mm256_cmpgt_epi32(x, k.hiX)),
                        _mm256_or_si256(_mm256_cmpgt_epi32(k.lo, y), _mm256_cmpgt_epi32(y, k.hiY)));
    const __m256i rx = _mm256_srai_epi32(_mm256_add_epi32(x, k.round), 8);
    const __m256i ry = _mm256_srai_epi32(_mm256_add_epi32(y, k.round), 8);
    __m256i x0, wx, y0, wy;
    clampAxis(rx, k.zero, k.mask6, k.lastX, k.edgeX, x0, wx);
    clampAxis(ry, k.zero, k.mask6, k.lastY, k.edgeY, y0, wy);
    __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(y0, k.stride), x0);
    const __m256i one = k.one;
    // The same bits as entryCode, taken after clamping so that they describe the texel and weight
    // really used.
    const __m256i code = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(x0, one), _mm256_slli_epi32(_mm256_and_si256(y0, one), 1)),
        _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(wx, 5), 2),
                        _mm256_slli_epi32(_mm256_srli_epi32(wy, 5), 3)));
    // Builds the entry's last four bytes in little-endian order: left, right, down2, reserved. The
    // shift by 17 is 16 to reach the third byte plus 1 to double wy. With wx = 16, wy = 8 and code
    // 0 the bytes are 48, 16, 16, 0.
    __m256i weights =
        _mm256_or_si256(_mm256_or_si256(_mm256_sub_epi32(k.c64, wx), _mm256_slli_epi32(wx, 8)),
                        _mm256_or_si256(_mm256_slli_epi32(wy, 17), _mm256_slli_epi32(code, 24)));
    // Replaces both halves where the position is off the frame. A weight word of 64 means left =
    // 64 and zero elsewhere, as in blackEntry.
    index = _mm256_blendv_epi8(index, k.black, outside);
    weights = _mm256_blendv_epi8(weights, k.blackWeights, outside);
    const __m256i a = _mm256_unpacklo_epi32(index, weights);  // entries 0 1 | 4 5
    const __m256i b = _mm256_unpackhi_epi32(index, weights);  // entries 2 3 | 6 7
    // Unpacking works within lanes, so the low halves of a and b hold entries 0 to 3 and the high
    // halves 4 to 7; this puts them in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), _mm256_permute2x128_si256(a, b, 0x31));
}

// Eight entries of a span that lies inside the frame, away from the last row and column (a
// span is straight, so its ends tell): nothing to clamp, and the entry code comes straight
// from the bits of the rounded positions.
__attribute__((target("avx2"), always_inline)) inline void entries8Inside(const SpanConsts& k,
                                                                          int32_t qx, int32_t qy,
                                                                          int32_t dqx, int32_t dqy,
                                                                          MapEntry* out) {
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i x =
        _mm256_add_epi32(_mm256_set1_epi32(qx), _mm256_mullo_epi32(steps, _mm256_set1_epi32(dqx)));
    const __m256i y =
        _mm256_add_epi32(_mm256_set1_epi32(qy), _mm256_mullo_epi32(steps, _mm256_set1_epi32(dqy)));
    const __m256i rx = _mm256_srai_epi32(_mm256_add_epi32(x, k.round), 8);
    const __m256i ry = _mm256_srai_epi32(_mm256_add_epi32(y, k.round), 8);
    const __m256i wx = _mm256_and_si256(rx, k.mask6), wy = _mm256_and_si256(ry, k.mask6);
    const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(ry, 6), k.stride),
                                           _mm256_srai_epi32(rx, 6));
    // Bit 6 of a rounded position is the texel's parity, bit 5 the weight's upper half.
    const __m256i code = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(rx, 6), k.one),
                        _mm256_and_si256(_mm256_srli_epi32(ry, 5), _mm256_set1_epi32(2))),
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(rx, 3), _mm256_set1_epi32(4)),
                        _mm256_and_si256(_mm256_srli_epi32(ry, 2), _mm256_set1_epi32(8))));
    const __m256i weights =
        _mm256_or_si256(_mm256_or_si256(_mm256_sub_epi32(k.c64, wx), _mm256_slli_epi32(wx, 8)),
                        _mm256_or_si256(_mm256_slli_epi32(wy, 17), _mm256_slli_epi32(code, 24)));
    const __m256i a = _mm256_unpacklo_epi32(index, weights);  // entries 0 1 | 4 5
    const __m256i b = _mm256_unpackhi_epi32(index, weights);  // entries 2 3 | 6 7
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), _mm256_permute2x128_si256(a, b, 0x31));
}

// Tests the first and the last of the eight positions on both axes. On an axis one texel long the
// upper limit is -129, below safeLo, so such a texture always takes the clamping path. The sum
// cannot overflow for values from spanPosition and spanStep: 1.0e9 + 7 * 1.0e7 fits in 32 bits.
__attribute__((target("avx2"), always_inline)) inline bool spanInside(const SpanConsts& k,
                                                                      int32_t qx, int32_t qy,
                                                                      int32_t dqx, int32_t dqy) {
    const int32_t ex = qx + 7 * dqx, ey = qy + 7 * dqy;
    return qx >= k.safeLo && ex >= k.safeLo && qx <= k.safeHiX && ex <= k.safeHiX &&
           qy >= k.safeLo && ey >= k.safeLo && qy <= k.safeHiY && ey <= k.safeHiY;
}

// Shorter spans go to the plain kernel.
__attribute__((target("avx2"))) void spanEntriesAvx2(const Texture& t, int32_t qx, int32_t qy,
                                                     int32_t dqx, int32_t dqy, MapEntry* out,
                                                     int count) {
    // Any length other than eight goes this way, as both vector paths write exactly eight entries.
    if (count != 8) {
        spanEntriesScalar(t, qx, qy, dqx, dqy, out, count);
        return;
    }
    const SpanConsts k = spanConsts(t);
    if (spanInside(k, qx, qy, dqx, dqy))
        entries8Inside(k, qx, qy, dqx, dqy, out);
    else
        entries8(k, qx, qy, dqx, dqy, out);
}

__attribute__((target("avx2"))) void spanRunAvx2(const Texture& t, const int32_t* qx,
                                                 const int32_t* qy, const int32_t* dqx,
                                                 const int32_t* dqy, int spans, int lastCount,
                                                 MapEntry* out) {
    const SpanConsts k = spanConsts(t);
    // A short last span is held back, because a vector store would run past the end of the row.
    // With 5 spans and a lastCount of 3, four spans give 32 entries and the plain kernel adds 3.
    const int whole = lastCount == 8 ? spans : spans - 1;
    for (int i = 0; i < whole; ++i) {
        // The choice affects speed only; for a span that passes the test both paths give the same
        // entries.
        if (spanInside(k, qx[i], qy[i], dqx[i], dqy[i]))
            entries8Inside(k, qx[i], qy[i], dqx[i], dqy[i], out + 8 * i);
        else
            entries8(k, qx[i], qy[i], dqx[i], dqy[i], out + 8 * i);
    }
    if (whole < spans)
        spanEntriesScalar(t, qx[whole], qy[whole], dqx[whole], dqy[whole], out + 8 * whole,
                          lastCount);
}

// spanPosition and spanStep on eight values, rounding and clamping as they do (no fused
// multiply-add, so that every operation rounds like the plain code's).
__attribute__((target("avx2"))) inline __m256i roundHalfAway(__m256 q) {
    // Gives 0.5 the sign of q, so that truncation rounds halves away from zero: -2.5 becomes -3.0
    // and then -3, and 2.4 becomes 2.9 and then 2.
    const __m256 half = _mm256_or_ps(_mm256_and_ps(q, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(0.5f));
    return _mm256_cvttps_epi32(_mm256_add_ps(q, half));
}

// Turns pixels into span positions: s = 0.5, the first texel's centre, gives 0, and s = 2 gives
// 32768 - 8192 = 24576.
__attribute__((target("avx2"))) inline __m256i positions8(__m256 s) {
    __m256 q =
        _mm256_sub_ps(_mm256_mul_ps(s, _mm256_set1_ps(kSpanOne)), _mm256_set1_ps(0.5f * kSpanOne));
    // max gives its second operand for NaN: NaN ends up at the low end, as in spanPosition.
    q = _mm256_min_ps(_mm256_max_ps(q, _mm256_set1_ps(-1.0e9f)), _mm256_set1_ps(1.0e9f));
    return roundHalfAway(q);
}

__attribute__((target("avx2"))) inline __m256i steps8(__m256 ds) {
    __m256 q = _mm256_mul_ps(ds, _mm256_set1_ps(kSpanOne));
    // Must be taken before the clamp, which would turn NaN into -1.0e7 and hide it. The mask then
    // makes such a step 0, as spanStep does.
    const __m256 ordered = _mm256_cmp_ps(q, q, _CMP_ORD_Q);
    q = _mm256_min_ps(_mm256_max_ps(q, _mm256_set1_ps(-1.0e7f)), _mm256_set1_ps(1.0e7f));
    return roundHalfAway(_mm256_and_ps(q, ordered));
}

// Eight edges top + (bottom - top) * v.
__attribute__((target("avx2"))) inline __m256 edges8(const float* t, const float* b, __m256 v) {
    const __m256 a = _mm256_loadu_ps(t);
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(b), a), v));
}

// Sets up eight spans a pass. The right edges are the left ones loaded one float further on, so a
// pass reads nine edges and the last one reaches at most edge number `spans`.
__attribute__((target("avx2"))) void spanSetupAvx2(const float* topX, const float* bottomX,
                                                   const float* topY, const float* bottomY, float v,
                                                   int spans, int32_t* qx, int32_t* qy,
                                                   int32_t* dqx, int32_t* dqy) {
    // An eighth is a power of two and exact in binary, so multiplying by it gives the same result
    // as dividing by 8.
    const __m256 vv = _mm256_set1_ps(v), inv = _mm256_set1_ps(1.0f / 8);
    int i = 0;
    for (; i + 8 <= spans; i += 8) {
        const __m256 lx = edges8(topX + i, bottomX + i, vv),
                     rx = edges8(topX + i + 1, bottomX + i + 1, vv);
        const __m256 ly = edges8(topY + i, bottomY + i, vv),
                     ry = edges8(topY + i + 1, bottomY + i + 1, vv);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(qx + i), positions8(lx));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(qy + i), positions8(ly));
        // The step comes from the unrounded edges, not from the stored positions. Edges at 10 and
        // 14 give 0.5 texel a pixel, stored as 8192.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dqx + i),
                            steps8(_mm256_mul_ps(_mm256_sub_ps(rx, lx), inv)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dqy + i),
                            steps8(_mm256_mul_ps(_mm256_sub_ps(ry, ly), inv)));
    }
    // Passes on the last one to seven spans with each pointer moved by i; the plain version then
    // finds its spans - i + 1 edges from there.
    if (i < spans)
        spanSetupScalar(topX + i, bottomX + i, topY + i, bottomY + i, v, spans - i, qx + i, qy + i,
                        dqx + i, dqy + i);
}

}  // namespace

// The kernels are reachable only through these getters, so the processor check here is what keeps
// AVX2 code from running where it would fault.
SpanSetupFn spanSetupAvx2Kernel() {
    return cpuHas(CpuLevel::Avx2) ? &spanSetupAvx2 : nullptr;
}

SpanRunFn spanRunAvx2Kernel() {
    return cpuHas(CpuLevel::Avx2) ? &spanRunAvx2 : nullptr;
}

SpanEntriesFn spanEntriesAvx2Kernel() {
    return cpuHas(CpuLevel::Avx2) ? &spanEntriesAvx2 : nullptr;
}

SampleRowFn sampleRowAvx2Kernel() {
    return cpuHas(CpuLevel::Avx2) ? &sampleRowAvx2 : nullptr;
}

#else

// Without x86 the four getters still exist and return null, so choosing a kernel needs no
// conditional code of its own.
SpanSetupFn spanSetupAvx2Kernel() {
    return nullptr;
}
SpanRunFn spanRunAvx2Kernel() {
    return nullptr;
}
SampleRowFn sampleRowAvx2Kernel() {
    return nullptr;
}
SpanEntriesFn spanEntriesAvx2Kernel() {
    return nullptr;
}

#endif

}  // namespace dwrp
