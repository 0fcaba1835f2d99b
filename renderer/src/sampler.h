// Fixed-point bilinear sampling of a texture through a per-pixel map.
//
// A map entry names the top-left texel of a 2 x 2 block and the weights inside it; a row of
// entries becomes a row of B, G, R, 255 pixels. The plain C++ kernel is the reference; the
// AVX-512 and AVX2 kernels give the same bytes, and the widest the processor has (and
// HALVUE_CPU allows, see cpu.h) is chosen at run time.
// The kernels keep no state and are safe from any thread.
#pragma once

#include <cstdint>

#include "format.h"

namespace dwrp {

// 6-bit weights: x weight wx in 0..63 gives the left texel 64 - wx and the right one wx; the
// vertical weight is stored doubled. Sampling reads texels index, index + 1, index + stride
// and index + stride + 1 whatever the weights, so an entry must keep those inside the texture
// (its zero tail included).
struct MapEntry {
    uint32_t index;
    uint8_t left;   // 64 - wx
    uint8_t right;  // wx
    uint8_t down2;  // 2 * wy
    // Where the block sits against the 2 x 2 chroma grid of subsampled YUV sources (entryCode):
    // bit 0 x0 odd, bit 1 y0 odd, bit 2 wx >= 32, bit 3 wy >= 32. Colour sources ignore it.
    uint8_t reserved;
};
static_assert(sizeof(MapEntry) == 8, "one 64-bit load a map entry");

inline constexpr float kSubTexel = 64.0f;

// The entry that samples black (the zero block behind the last row).
inline MapEntry blackEntry(const Texture& t) {
    return MapEntry{t.blackIndex(), 64, 0, 0, 0};
}

inline uint8_t entryCode(int x0, int y0, int wx, int wy) {
    return static_cast<uint8_t>((x0 & 1) | (y0 & 1) << 1 | (wx >> 5) << 2 | (wy >> 5) << 3);
}

// Entry for source position (sx, sy) in source pixels (texel i covers [i, i + 1)). Outside
// [0, width] x [0, height] it is the black entry; at the edges the texels clamp.
// Inline: the map build calls it for every pixel.
inline MapEntry makeEntry(const Texture& t, float sx, float sy) {
    const float w = static_cast<float>(t.width), h = static_cast<float>(t.height);
    // Written so that NaN lands outside.
    if (!(sx >= 0.0f && sx <= w && sy >= 0.0f && sy <= h))
        return blackEntry(t);
    // Texel centres sit at i + 0.5; q is the position in 1/64 texel from the first centre,
    // rounded. The bias keeps the conversion on positive numbers, where it truncates down.
    const int qx = static_cast<int>(sx * kSubTexel + (128.0f - 32.0f + 0.5f)) - 128;
    const int qy = static_cast<int>(sy * kSubTexel + (128.0f - 32.0f + 0.5f)) - 128;
    int x0 = qx >> 6, wx = qx & 63;
    int y0 = qy >> 6, wy = qy & 63;
    if (x0 < 0) {
        x0 = 0;
        wx = 0;
    }
    if (x0 >= t.width - 1) {
        x0 = t.width - 1;
        wx = 0;
    }
    if (y0 < 0) {
        y0 = 0;
        wy = 0;
    }
    if (y0 >= t.height - 1) {
        y0 = t.height - 1;
        wy = 0;
    }
    MapEntry e;
    e.index =
        static_cast<uint32_t>(y0) * static_cast<uint32_t>(t.stride) + static_cast<uint32_t>(x0);
    e.left = static_cast<uint8_t>(64 - wx);
    e.right = static_cast<uint8_t>(wx);
    e.down2 = static_cast<uint8_t>(2 * wy);
    e.reserved = entryCode(x0, y0, wx, wy);
    return e;
}

// makeEntry in level `level` of a planar YUV frame's copy (0: the frame itself), for a
// source position in the frame's pixels.
inline MapEntry levelEntry(const Texture& t, int level, float sx, float sy) {
    if (level == 0)
        return makeEntry(t, sx, sy);
    const LevelGeometry& g = t.level[level - 1];
    const Texture lt(nullptr, g.width, g.height, t.stride);
    // A level pixel covers 2 (4) pixels a side, its centre at their middle.
    const float scale = level == 1 ? 0.5f : 0.25f;
    MapEntry e = makeEntry(lt, sx * scale, sy * scale);
    if (e.index == lt.blackIndex())
        return blackEntry(t);
    e.index += g.origin;
    return e;
}

// Entries for `count` pixels whose source positions step linearly. Positions are fixed point
// with kSpanBits fraction bits, measured from the first texel's centre: pixel c sits at
// (qx + c * dqx, qy + c * dqy). Same rules as makeEntry (black off the frame, clamped edges).
inline constexpr int kSpanBits = 14;
inline constexpr float kSpanOne = 16384.0f;
using SpanEntriesFn = void (*)(const Texture& t, int32_t qx, int32_t qy, int32_t dqx, int32_t dqy,
                               MapEntry* out, int count);
void spanEntriesScalar(const Texture& t, int32_t qx, int32_t qy, int32_t dqx, int32_t dqy,
                       MapEntry* out, int count);
// Null where the build or the processor lacks AVX2.
SpanEntriesFn spanEntriesAvx2Kernel();
SpanEntriesFn bestSpanEntries();

// A row of spans of eight entries each (the last one `lastCount`, 1..8): span i starts at
// (qx[i], qy[i]) and steps by (dqx[i], dqy[i]); its entries go to out + 8 * i. The same
// entries as spanEntries span by span.
using SpanRunFn = void (*)(const Texture& t, const int32_t* qx, const int32_t* qy,
                           const int32_t* dqx, const int32_t* dqy, int spans, int lastCount,
                           MapEntry* out);
void spanRunScalar(const Texture& t, const int32_t* qx, const int32_t* qy, const int32_t* dqx,
                   const int32_t* dqy, int spans, int lastCount, MapEntry* out);
// Null where the build or the processor lacks AVX2 (AVX-512 F, BW, VL and DQ).
SpanRunFn spanRunAvx2Kernel();
SpanRunFn spanRunAvx512Kernel();
SpanRunFn bestSpanRun();

// The spans of one row of a band of cells eight pixels wide: edge i of the row lies at
// top[i] + (bottom[i] - top[i]) * v (x and y alike); span i starts at edge i (spanPosition)
// and steps an eighth of the way to edge i + 1 (spanStep) a pixel. Fills qx, qy, dqx, dqy for
// `spans` spans from spans + 1 edges.
using SpanSetupFn = void (*)(const float* topX, const float* bottomX, const float* topY,
                             const float* bottomY, float v, int spans, int32_t* qx, int32_t* qy,
                             int32_t* dqx, int32_t* dqy);
void spanSetupScalar(const float* topX, const float* bottomX, const float* topY,
                     const float* bottomY, float v, int spans, int32_t* qx, int32_t* qy,
                     int32_t* dqx, int32_t* dqy);
// Null where the build or the processor lacks AVX2 (AVX-512 F, BW, VL and DQ).
SpanSetupFn spanSetupAvx2Kernel();
SpanSetupFn spanSetupAvx512Kernel();
SpanSetupFn bestSpanSetup();

// A source position in pixels as a span position, kept within a range where a span of a few
// hundred steps cannot overflow.
inline int32_t spanPosition(float s) {
    float q = s * kSpanOne - 0.5f * kSpanOne;
    q = q < -1.0e9f ? -1.0e9f : (q > 1.0e9f ? 1.0e9f : q);
    // NaN ends up far outside the frame.
    if (!(q == q))
        q = -1.0e9f;
    return static_cast<int32_t>(q < 0.0f ? q - 0.5f : q + 0.5f);
}
inline int32_t spanStep(float ds) {
    float q = ds * kSpanOne;
    q = q < -1.0e7f ? -1.0e7f : (q > 1.0e7f ? 1.0e7f : q);
    if (!(q == q))
        q = 0.0f;
    return static_cast<int32_t>(q < 0.0f ? q - 0.5f : q + 0.5f);
}

using SampleRowFn = void (*)(const uint32_t* texels, int stride, const MapEntry* map, uint32_t* out,
                             int count);

void sampleRowScalar(const uint32_t* texels, int stride, const MapEntry* map, uint32_t* out,
                     int count);
// Null where the build or the processor lacks AVX2 (AVX-512 F, BW, VL and DQ).
SampleRowFn sampleRowAvx2Kernel();
SampleRowFn sampleRowAvx512Kernel();
// The AVX-512 kernel loading its texels by gather instead: slower here, kept for the benchmark.
SampleRowFn sampleRowAvx512GatherKernel();

// The fastest kernel this processor runs, and its name ("avx512", "avx2" or "scalar").
SampleRowFn bestSampleRow();
const char* bestSampleRowName();

}  // namespace dwrp
