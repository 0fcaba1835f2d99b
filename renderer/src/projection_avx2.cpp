// The perspective projection eight points at a time, for the coordinate map's grid: the same
// operations in the same order as Projector::perspective (no fused multiply-add, correctly
// rounded division and square root), so that every point comes out bit for bit the same.
#include <cstdint>

#include "cpu.h"
#include "projection.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only x86 builds define this; on other targets the #else branch at the end supplies stubs, so
// both Projector methods exist in either case.
#define DWRP_HAVE_AVX2_KERNEL 1
#endif

namespace dwrp {

#ifdef DWRP_HAVE_AVX2_KERNEL
namespace {

// A plain copy of the projector values the kernel needs. M and lut are borrowed pointers into the
// Projector, so a row is good only for the duration of one call.
struct PerspectiveRow {
    const float* M;  // the rotation matrix, rows of four
    const float* lut;
    int lutSize;
    float halfW, halfH;  // the centre the offsets are taken from
    float perspX, perspY, r90, cx, cyDown, iw, ih;
};

// (M[0] + M[1] u + M[2] v) n.
__attribute__((target("avx2"))) inline __m256 matrixRow(const float* M, __m256 u, __m256 v,
                                                        __m256 n) {
    return _mm256_mul_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(M[0]), _mm256_mul_ps(_mm256_set1_ps(M[1]), u)),
                      _mm256_mul_ps(_mm256_set1_ps(M[2]), v)),
        n);
}

// Projects whole groups of eight and returns how many points it wrote, leaving the remainder to
// the caller: a count of 20 returns 16, and elements 16 to 19 of sx, sy and drawn stay untouched.
__attribute__((target("avx2"))) int perspectiveRow(const PerspectiveRow& p, int xStart, int xStep,
                                                   float xOffset, float y, int count, float* sx,
                                                   float* sy, unsigned char* drawn) {
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    // Pixel offsets of the eight lanes from the group's first point; an xStep of 4 gives 0, 4, 8
    // up to 28.
    const __m256i lanes =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(xStep));
    const __m256 yo = _mm256_set1_ps(p.halfH - y);
    const __m256 last = _mm256_set1_ps(static_cast<float>(p.lutSize - 1));
    const __m256i lastIndex = _mm256_set1_epi32(p.lutSize - 1);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // The position is worked out in integers and converted afterwards, so no rounding error
        // builds up along the row.
        const __m256i xi = _mm256_add_epi32(_mm256_set1_epi32(xStart + i * xStep), lanes);
        const __m256 x = _mm256_add_ps(_mm256_cvtepi32_ps(xi), _mm256_set1_ps(xOffset));
        const __m256 xo = _mm256_sub_ps(x, _mm256_set1_ps(p.halfW));
        const __m256 u = _mm256_mul_ps(xo, _mm256_set1_ps(p.perspX));
        const __m256 v = _mm256_mul_ps(yo, _mm256_set1_ps(p.perspY));
        // One over the length of (1, u, v), which makes the rotated direction a unit vector and
        // keeps t within about -1 to 1.
        const __m256 n =
            _mm256_div_ps(one, _mm256_sqrt_ps(_mm256_add_ps(_mm256_add_ps(one, _mm256_mul_ps(u, u)),
                                                            _mm256_mul_ps(v, v))));
        const __m256 d0 = matrixRow(p.M, u, v, n), d1 = matrixRow(p.M + 4, u, v, n),
                     t = matrixRow(p.M + 8, u, v, n);
        // The lens lookup: the first entry below the table (and for NaN), the last above it,
        // linear between entries.
        const __m256 f =
            _mm256_div_ps(_mm256_mul_ps(_mm256_add_ps(t, one), last), _mm256_set1_ps(2.0f));
        // "Not greater or equal, unordered" is true for negative f and for NaN alike, so NaN takes
        // the first entry.
        const __m256 below = _mm256_cmp_ps(f, zero, _CMP_NGE_UQ);
        const __m256 above = _mm256_cmp_ps(f, last, _CMP_GE_OQ);
        const __m256 inside = _mm256_andnot_ps(_mm256_or_ps(below, above),
                                               _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
        // Lanes off the table become 0 before the conversion to an index. Without this, a NaN or
        // huge f would become an index far outside the table and the gather would read there.
        const __m256 fIn = _mm256_and_ps(f, inside);
        const __m256i idx = _mm256_cvttps_epi32(fIn);
        const __m256 a = _mm256_i32gather_ps(p.lut, idx, 4);
        // The limit matters for a table of one entry, where idx is 0 in each lane and idx + 1
        // would lie past the end.
        const __m256 b = _mm256_i32gather_ps(
            p.lut, _mm256_min_epi32(_mm256_add_epi32(idx, _mm256_set1_epi32(1)), lastIndex), 4);
        __m256 lens = _mm256_add_ps(
            a, _mm256_mul_ps(_mm256_sub_ps(b, a), _mm256_sub_ps(fIn, _mm256_cvtepi32_ps(idx))));
        lens = _mm256_blendv_ps(lens, _mm256_set1_ps(p.lut[0]), below);
        lens = _mm256_blendv_ps(lens, _mm256_set1_ps(p.lut[p.lutSize - 1]), above);
        const __m256 k = _mm256_mul_ps(_mm256_set1_ps(p.r90), lens);
        const __m256 ox = _mm256_add_ps(_mm256_set1_ps(p.cx), _mm256_mul_ps(k, d0));
        const __m256 oy = _mm256_sub_ps(_mm256_set1_ps(p.cyDown), _mm256_mul_ps(k, d1));
        // Both borders count as drawn, and the ordered comparisons are false for NaN, so such a
        // point is marked 0.
        const __m256 on = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(ox, zero, _CMP_GE_OQ), _mm256_cmp_ps(oy, zero, _CMP_GE_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(ox, _mm256_set1_ps(p.iw), _CMP_LE_OQ),
                          _mm256_cmp_ps(oy, _mm256_set1_ps(p.ih), _CMP_LE_OQ)));
        // Coordinates are stored for undrawn points too; only the drawn flag tells them apart.
        _mm256_storeu_ps(sx + i, ox);
        _mm256_storeu_ps(sy + i, oy);
        // One bit a lane, lowest lane first: bits of 5 sets drawn[i] and drawn[i + 2] to 1 and the
        // other six to 0.
        const int bits = _mm256_movemask_ps(on);
        for (int j = 0; j < 8; ++j) drawn[i + j] = static_cast<unsigned char>(bits >> j & 1);
    }
    return i;
}

}  // namespace

bool Projector::hasAvx2Row() {
    return cpuHas(CpuLevel::Avx2);
}

// Returns 0 without touching the outputs when the processor lacks AVX2, the same answer as for a
// row shorter than eight points. The lens table must not be empty, since the kernel reads its
// first and last entries for each group.
int Projector::perspectiveRowAvx2(int index, float centreX, float centreY, int xStart, int xStep,
                                  float xOffset, float y, int count, float* sx, float* sy,
                                  unsigned char* drawn) const {
    if (!hasAvx2Row())
        return 0;
    PerspectiveRow p;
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
    return perspectiveRow(p, xStart, xStep, xOffset, y, count, sx, sy, drawn);
}

#else

bool Projector::hasAvx2Row() {
    return false;
}

// Zero points done, so the whole row is left to the caller.
int Projector::perspectiveRowAvx2(int, float, float, int, int, float, float, int, float*, float*,
                                  unsigned char*) const {
    return 0;
}

#endif

}  // namespace dwrp
