// The perspective projection sixteen points at a time: the eight-wide kernel's operations on
// AVX-512 registers, in the same order as Projector::perspective. The file is built without
// fused multiply-adds (which the AVX-512 target would allow), so every point comes out bit for
// bit the same.
#include <cstdint>

#include "cpu.h"
#include "projection.h"

#include "avx512_intrinsics.h"

namespace dwrp {

#ifdef DWRP_HAVE_AVX512_KERNEL
namespace {

// Enables the four AVX-512 subsets per function, so the rest of the file needs no AVX-512 and
// hasAvx512Row can run on any processor the build supports.
#define DWRP_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))

// The same fields as the eight-wide kernel's row, again with M and lut borrowed from the Projector
// for one call.
struct PerspectiveRow16 {
    const float* M;  // the rotation matrix, rows of four
    const float* lut;
    int lutSize;
    float halfW, halfH;  // the centre the offsets are taken from
    float perspX, perspY, r90, cx, cyDown, iw, ih;
};

// (M[0] + M[1] u + M[2] v) n.
DWRP_AVX512 inline __m512 matrixRow16(const float* M, __m512 u, __m512 v, __m512 n) {
    // The additions run left to right on purpose: grouping them differently could round
    // differently and break the match with the plain code.
    return _mm512_mul_ps(
        _mm512_add_ps(_mm512_add_ps(_mm512_set1_ps(M[0]), _mm512_mul_ps(_mm512_set1_ps(M[1]), u)),
                      _mm512_mul_ps(_mm512_set1_ps(M[2]), v)),
        n);
}

// Handles whole groups of sixteen and returns the number of points written: a count of 40 returns
// 32, and the last eight are not touched.
DWRP_AVX512 int perspectiveRow16(const PerspectiveRow16& p, int xStart, int xStep, float xOffset,
                                 float y, int count, float* sx, float* sy, unsigned char* drawn) {
    const __m512 one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps();
    const __m512i lanes =
        _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                           _mm512_set1_epi32(xStep));
    // One call covers one row, so the vertical offset is the same for each point. It is positive
    // above the centre, as y grows downwards.
    const __m512 yo = _mm512_set1_ps(p.halfH - y);
    const __m512 last = _mm512_set1_ps(static_cast<float>(p.lutSize - 1));
    const __m512i lastIndex = _mm512_set1_epi32(p.lutSize - 1);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i xi = _mm512_add_epi32(_mm512_set1_epi32(xStart + i * xStep), lanes);
        const __m512 x = _mm512_add_ps(_mm512_cvtepi32_ps(xi), _mm512_set1_ps(xOffset));
        const __m512 xo = _mm512_sub_ps(x, _mm512_set1_ps(p.halfW));
        const __m512 u = _mm512_mul_ps(xo, _mm512_set1_ps(p.perspX));
        const __m512 v = _mm512_mul_ps(yo, _mm512_set1_ps(p.perspY));
        const __m512 n =
            _mm512_div_ps(one, _mm512_sqrt_ps(_mm512_add_ps(_mm512_add_ps(one, _mm512_mul_ps(u, u)),
                                                            _mm512_mul_ps(v, v))));
        // Rows start four floats apart, but only the first three of each are read. d0 and d1 give
        // the direction on the image, t the component along the lens axis that drives the lookup.
        const __m512 d0 = matrixRow16(p.M, u, v, n), d1 = matrixRow16(p.M + 4, u, v, n),
                     t = matrixRow16(p.M + 8, u, v, n);
        // The lens lookup: the first entry below the table (and for NaN), the last above it,
        // linear between entries.
        const __m512 f =
            _mm512_div_ps(_mm512_mul_ps(_mm512_add_ps(t, one), last), _mm512_set1_ps(2.0f));
        // Comparisons yield one bit a lane here instead of a full-width vector. NaN sets the bit
        // in below and not in above, so the two never overlap.
        const __mmask16 below = _mm512_cmp_ps_mask(f, zero, _CMP_NGE_UQ);
        const __mmask16 above = _mm512_cmp_ps_mask(f, last, _CMP_GE_OQ);
        const __mmask16 inside = static_cast<__mmask16>(~(below | above));
        // Zeroes the lanes off the table, so the index conversion and both gathers stay within it
        // whatever f held.
        const __m512 fIn = _mm512_maskz_mov_ps(inside, f);
        const __m512i idx = _mm512_cvttps_epi32(fIn);
        const __m512 a = _mm512_i32gather_ps(idx, p.lut, 4);
        const __m512 b = _mm512_i32gather_ps(
            _mm512_min_epi32(_mm512_add_epi32(idx, _mm512_set1_epi32(1)), lastIndex), p.lut, 4);
        // Linear step between neighbours: an fIn of 2.25 reads entries 2 and 3 and moves a quarter
        // of the way from the first to the second.
        __m512 lens = _mm512_add_ps(
            a, _mm512_mul_ps(_mm512_sub_ps(b, a), _mm512_sub_ps(fIn, _mm512_cvtepi32_ps(idx))));
        // Lanes off the table computed a harmless value from entry 0 above; here they get the end
        // entry that belongs to them.
        lens = _mm512_mask_mov_ps(lens, below, _mm512_set1_ps(p.lut[0]));
        lens = _mm512_mask_mov_ps(lens, above, _mm512_set1_ps(p.lut[p.lutSize - 1]));
        const __m512 k = _mm512_mul_ps(_mm512_set1_ps(p.r90), lens);
        const __m512 ox = _mm512_add_ps(_mm512_set1_ps(p.cx), _mm512_mul_ps(k, d0));
        // The subtraction turns the upward d1 into an image row counted downwards.
        const __m512 oy = _mm512_sub_ps(_mm512_set1_ps(p.cyDown), _mm512_mul_ps(k, d1));
        // Each masked comparison keeps a bit only if it was already set, so the four tests combine
        // as a logical and. NaN fails the first test it meets.
        __mmask16 on = _mm512_cmp_ps_mask(ox, zero, _CMP_GE_OQ);
        on = _mm512_mask_cmp_ps_mask(on, oy, zero, _CMP_GE_OQ);
        on = _mm512_mask_cmp_ps_mask(on, ox, _mm512_set1_ps(p.iw), _CMP_LE_OQ);
        on = _mm512_mask_cmp_ps_mask(on, oy, _mm512_set1_ps(p.ih), _CMP_LE_OQ);
        _mm512_storeu_ps(sx + i, ox);
        _mm512_storeu_ps(sy + i, oy);
        // Expands the sixteen bits to sixteen bytes of 0 or 1 in one store, which fills drawn[i]
        // to drawn[i + 15].
        _mm_storeu_si128(reinterpret_cast<__m128i*>(drawn + i),
                         _mm_maskz_mov_epi8(on, _mm_set1_epi8(1)));
    }
    return i;
}

}  // namespace

bool Projector::hasAvx512Row() {
    return cpuHas(CpuLevel::Avx512);
}

// The check comes before the kernel runs, as AVX-512 instructions would fault on a processor
// without them. A result of 0 means nothing was written. The lens table must hold at least one
// entry.
int Projector::perspectiveRowAvx512(int index, float centreX, float centreY, int xStart, int xStep,
                                    float xOffset, float y, int count, float* sx, float* sy,
                                    unsigned char* drawn) const {
    if (!hasAvx512Row())
        return 0;
    PerspectiveRow16 p;
    p.M = c_.block.matrix[index];
    p.lut = lens_.lut.data();
    p.lutSize = static_cast<int>(lens_.lut.size());
    p.halfW = centreX;
    p.halfH = centreY;
    p.perspX = perspX_;
    p.perspY = perspY_;
    p.r90 = c_.r90Px;
    p.cx = cx_;
    p.cyDown = cyDown_;
    p.iw = iw_;
    p.ih = ih_;
    return perspectiveRow16(p, xStart, xStep, xOffset, y, count, sx, sy, drawn);
}

#else

bool Projector::hasAvx512Row() {
    return false;
}

// Reports no points done, as the real method does on a processor without AVX-512.
int Projector::perspectiveRowAvx512(int, float, float, int, int, float, float, int, float*, float*,
                                    unsigned char*) const {
    return 0;
}

#endif

}  // namespace dwrp
