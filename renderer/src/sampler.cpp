/*
 * Turns lines of source positions into map entries and map entries into pixels, in plain integer
 * steps, and chooses the kernel for each stage. For a row, the setup stage interpolates cell edges
 * into span starts and steps, the run stage expands the spans into entries, and the sampling stage
 * blends four texels an entry. The stages meet only in arrays the caller supplies, so each must
 * finish its part before the next reads it. The choosers settle on a kernel at their first call
 * and keep it.
 */
#include "sampler.h"

#include <cstring>

namespace dwrp {

void sampleRowScalar(const uint32_t* texels, int stride, const MapEntry* map, uint32_t* out,
                     int count) {
    for (int i = 0; i < count; ++i) {
        const MapEntry e = map[i];
        const uint32_t* p = texels + e.index;
        const uint32_t a = p[0], b = p[1], c = p[stride], d = p[stride + 1];
        // down2 is twice the 6-bit weight, so wy is the weight times 512 and the shift by 15 below
        // divides by 64 overall. At most it is 126 * 256 = 32256, which fits a signed 16-bit lane.
        const int wl = e.left, wr = e.right, wy = e.down2 * 256;
        uint32_t px = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const int top = static_cast<int>((a >> shift) & 0xFF) * wl +
                            static_cast<int>((b >> shift) & 0xFF) * wr;
            const int bottom = static_cast<int>((c >> shift) & 0xFF) * wl +
                               static_cast<int>((d >> shift) & 0xFF) * wr;
            // The same rounding as the vector kernel's multiply-high.
            const int v = top + (((bottom - top) * wy + 0x4000) >> 15);
            // Removes the factor 64 of the horizontal weights, rounding. Texels 100 and 200 with
            // weights 48 and 16 give top = 8000; over a black row at down2 = 64, v is 4000 and o
            // is 63.
            int o = (v + 32) >> 6;
            o = o < 0 ? 0 : (o > 255 ? 255 : o);
            px |= static_cast<uint32_t>(o) << shift;
        }
        out[i] = px;
    }
}

void spanEntriesScalar(const Texture& t, int32_t qx, int32_t qy, int32_t dqx, int32_t dqy,
                       MapEntry* out, int count) {
    // Positions count from the first texel's centre, so the frame starts half a texel before 0 and
    // ends half a texel short of the width. The product overflows from a width or height of
    // 131072.
    const int32_t half = 1 << (kSpanBits - 1);
    const int32_t hiX = t.width * (1 << kSpanBits) - half;
    const int32_t hiY = t.height * (1 << kSpanBits) - half;
    const MapEntry black = blackEntry(t);
    for (int c = 0; c < count; ++c, qx += dqx, qy += dqy) {
        if (qx < -half || qx > hiX || qy < -half || qy > hiY) {
            out[c] = black;
            continue;
        }
        // Round to 1/64 texel.
        const int32_t rx = (qx + 128) >> 8, ry = (qy + 128) >> 8;
        // The shift rounds down for negatives too: qx = -4096 gives rx = -16, so x0 = -1 and wx =
        // 48, which the clamp turns into texel 0 alone.
        int32_t x0 = rx >> 6, wx = rx & 63, y0 = ry >> 6, wy = ry & 63;
        if (x0 < 0) {
            x0 = 0;
            wx = 0;
        }
        // Past the last centre the last texel takes the full weight; keeping wx would blend in
        // whatever lies beyond the row.
        if (x0 > t.width - 2) {
            x0 = t.width - 1;
            wx = 0;
        }
        if (y0 < 0) {
            y0 = 0;
            wy = 0;
        }
        if (y0 > t.height - 2) {
            y0 = t.height - 1;
            wy = 0;
        }
        out[c].index =
            static_cast<uint32_t>(y0) * static_cast<uint32_t>(t.stride) + static_cast<uint32_t>(x0);
        out[c].left = static_cast<uint8_t>(64 - wx);
        out[c].right = static_cast<uint8_t>(wx);
        out[c].down2 = static_cast<uint8_t>(2 * wy);
        out[c].reserved = entryCode(x0, y0, wx, wy);
    }
}

void spanRunScalar(const Texture& t, const int32_t* qx, const int32_t* qy, const int32_t* dqx,
                   const int32_t* dqy, int spans, int lastCount, MapEntry* out) {
    // Twenty pixels are three spans with lastCount 4; zero spans write nothing.
    for (int i = 0; i < spans; ++i)
        spanEntriesScalar(t, qx[i], qy[i], dqx[i], dqy[i], out + 8 * i,
                          i + 1 == spans ? lastCount : 8);
}

void spanSetupScalar(const float* topX, const float* bottomX, const float* topY,
                     const float* bottomY, float v, int spans, int32_t* qx, int32_t* qy,
                     int32_t* dqx, int32_t* dqy) {
    constexpr float inv = 1.0f / 8;
    float lx = topX[0] + (bottomX[0] - topX[0]) * v;
    float ly = topY[0] + (bottomY[0] - topY[0]) * v;
    for (int i = 0; i < spans; ++i) {
        const float rx = topX[i + 1] + (bottomX[i + 1] - topX[i + 1]) * v;
        const float ry = topY[i + 1] + (bottomY[i + 1] - topY[i + 1]) * v;
        qx[i] = spanPosition(lx);
        qy[i] = spanPosition(ly);
        dqx[i] = spanStep((rx - lx) * inv);
        dqy[i] = spanStep((ry - ly) * inv);
        // The right edge becomes the next left edge, so each span restarts from its own edge and
        // step rounding cannot build up along the row. Edges 10 and 14 give start 155648 and step
        // 8192; eight steps reach 221184, exactly spanPosition(14).
        lx = rx;
        ly = ry;
    }
}

SpanSetupFn bestSpanSetup() {
    static const SpanSetupFn best = [] {
        if (SpanSetupFn f = spanSetupAvx512Kernel())
            return f;
        SpanSetupFn f = spanSetupAvx2Kernel();
        return f ? f : &spanSetupScalar;
    }();
    return best;
}

SpanRunFn bestSpanRun() {
    static const SpanRunFn best = [] {
        if (SpanRunFn f = spanRunAvx512Kernel())
            return f;
        SpanRunFn f = spanRunAvx2Kernel();
        return f ? f : &spanRunScalar;
    }();
    return best;
}

SpanEntriesFn bestSpanEntries() {
    static const SpanEntriesFn best = [] {
        SpanEntriesFn f = spanEntriesAvx2Kernel();
        return f ? f : &spanEntriesScalar;
    }();
    return best;
}

SampleRowFn bestSampleRow() {
    static const SampleRowFn best = [] {
        if (SampleRowFn f = sampleRowAvx512Kernel())
            return f;
        SampleRowFn f = sampleRowAvx2Kernel();
        return f ? f : &sampleRowScalar;
    }();
    return best;
}

const char* bestSampleRowName() {
    const SampleRowFn f = bestSampleRow();
    // Any kernel that is neither scalar nor AVX2 is reported as avx512, so a further kernel in
    // bestSampleRow needs its own case here.
    return f == &sampleRowScalar ? "scalar" : (f == sampleRowAvx2Kernel() ? "avx2" : "avx512");
}

}  // namespace dwrp
