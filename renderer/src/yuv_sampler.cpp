#include "yuv_sampler.h"

#include <algorithm>
#include <cstring>

namespace dwrp {

YuvRowSource yuvRowSource(const YuvImage& image) {
    YuvRowSource s;
    s.image = image;
    const bool halfY = image.subsampling == kYuv420;
    for (int code = 0; code < 16; ++code) {
        // The chroma sample left of (above) the point starts two luma samples before an even
        // block start with a weight below one half, one before an odd one, else at it.
        auto step = [](int odd, int high) { return odd ? -1 : (high ? 0 : -2); };
        const int dx = step(code & 1, (code >> 2) & 1);
        const int dy = halfY ? step((code >> 1) & 1, (code >> 3) & 1) : 0;
        s.chromaDelta[code] = dx + dy * image.lumaPitch;
    }
    // Plan codes hold the entry code's x bits (0 and 2) low and its y bits (1 and 3) high.
    for (int pc = 0; pc < 16; ++pc) {
        const int code = (pc & 1) | (pc >> 2 & 1) << 1 | (pc >> 1 & 1) << 2 | (pc >> 3 & 1) << 3;
        s.planDelta[pc] = 2 * s.chromaDelta[code];
    }
    return s;
}

namespace {

inline int load(const uint8_t* p) {
    return *p;
}

// Weight of the right (lower) chroma sample, 0..63, from the luma block's parity and weight.
inline int chromaWeight(int odd, int w) {
    return ((odd << 6) + w + 96) >> 1 & 63;
}

inline int lerp(int top, int bottom, int down2) {
    // The vector kernel's rounding multiply-high by down2 * 256.
    return top + (((bottom - top) * (down2 * 256) + 0x4000) >> 15);
}

inline uint32_t clampByte(int32_t v) {
    return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Where an entry's blocks sit and how they are weighed.
struct Tap {
    std::ptrdiff_t luma, chroma;  // byte offsets of the blocks
    int wl, wr, down2;            // luma
    int cl, cr, cdown2;           // chroma
};

inline Tap tapOf(const YuvRowSource& src, const MapEntry& e) {
    const YuvImage& im = src.image;
    Tap t;
    t.luma = 2 * static_cast<std::ptrdiff_t>(e.index);
    t.wl = t.cl = e.left;
    t.wr = t.cr = e.right;
    t.down2 = t.cdown2 = e.down2;
    if (im.subsampling == kYuv444) {
        t.chroma = 4 * static_cast<std::ptrdiff_t>(e.index);
    } else {
        t.chroma = 2 * (static_cast<std::ptrdiff_t>(e.index) + src.chromaDelta[e.reserved & 15]);
        t.cr = chromaWeight(e.reserved & 1, e.right);
        t.cl = 64 - t.cr;
        if (im.subsampling == kYuv420)
            t.cdown2 = 2 * chromaWeight((e.reserved >> 1) & 1, e.down2 >> 1);
    }
    return t;
}

inline uint32_t sampleTap(const YuvImage& im, const Tap& t) {
    // Bytes: top left, bottom left, top right, bottom right.
    const uint8_t* y = im.luma + t.luma;
    const int yv =
        lerp(load(y) * t.wl + load(y + 2) * t.wr, load(y + 1) * t.wl + load(y + 3) * t.wr, t.down2);
    // Bytes: U, V top left, U, V bottom left, then the same on the right.
    const uint8_t* c = im.chroma + t.chroma;
    const int uv = lerp(load(c) * t.cl + load(c + 4) * t.cr,
                        load(c + 2) * t.cl + load(c + 6) * t.cr, t.cdown2);
    const int vv = lerp(load(c + 1) * t.cl + load(c + 5) * t.cr,
                        load(c + 3) * t.cl + load(c + 7) * t.cr, t.cdown2);
    const YuvCoefficients& k = im.k;
    uint32_t px = 0xFF000000u;
    for (int ch = 0; ch < 3; ++ch) {
        const int32_t v = (yv * k.kY[ch] + uv * k.kU[ch] + vv * k.kV[ch] + k.bias[ch]) >> kYuvShift;
        px |= clampByte(v) << (16 - 8 * ch);  // red in byte 2, blue in byte 0
    }
    return px;
}

}  // namespace

void yuvSampleRowScalar(const YuvRowSource& src, const MapEntry* map, uint32_t* out, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = map[i].index == src.image.blackIndex ? 0xFF000000u
                                                      : sampleTap(src.image, tapOf(src, map[i]));
}

void yuvPlanRow(const YuvRowSource& src, const MapEntry* map, int count, int32_t* offsets,
                uint32_t* weights) {
    for (int i = 0; i < count; ++i) {
        const MapEntry& e = map[i];
        const Tap t = tapOf(src, e);
        const uint32_t code = e.reserved;
        offsets[i] = static_cast<int32_t>(t.luma);
        weights[i] = static_cast<uint32_t>(t.wr) | (code & 1) << 6 | (code >> 2 & 1) << 7 |
                     static_cast<uint32_t>(t.down2 / 2) << 8 | (code >> 1 & 1) << 14 |
                     (code >> 3 & 1) << 15 | static_cast<uint32_t>(t.cr) << 16 |
                     static_cast<uint32_t>(t.cdown2 / 2) << 24;
    }
}

bool samePlanGeometry(const YuvImage& a, const YuvImage& b) {
    return a.lumaPitch == b.lumaPitch && a.subsampling == b.subsampling &&
           a.blackIndex == b.blackIndex;
}

void addPlanToRegion(const YuvRowSource& src, const YuvPlanSpan& plan, int count,
                     CopyRegion& region) {
    const YuvImage& im = src.image;
    const int32_t black = static_cast<int32_t>(2 * im.blackIndex);
    const int32_t lp = im.lumaPitch;
    // Chroma block rows are 2 * chromaPitch bytes apart (chromaPitch twice the luma pitch but
    // for 4:2:2), each block 4 bytes; rows start two blocks before the plane.
    const int32_t rowBytes = 2 * (im.subsampling == kYuv422 ? lp : 2 * lp);
    auto widen = [](std::vector<int32_t>& first, std::vector<int32_t>& last,
                    std::vector<uint64_t>& chunks, int chunk, int origin, int32_t row,
                    int32_t column) {
        if (row < 0 || row >= static_cast<int32_t>(first.size()))
            return;
        const auto r = static_cast<std::size_t>(row);
        first[r] = std::min(first[r], column);
        last[r] = std::max(last[r], column + 1);
        if (chunk > 0 && r < chunks.size()) {
            // The block's two columns.
            const int a = std::min((column - origin) / chunk, 63);
            const int b = std::min((column + 1 - origin) / chunk, 63);
            chunks[r] |= uint64_t{1} << a | uint64_t{1} << b;
        }
    };
    for (int i = 0; i < count; ++i) {
        const int32_t off = plan.offsets[i];
        if (off == black)
            continue;
        // A luma block of the pairs at off and off + 2; a chroma block of two 4-byte blocks.
        widen(region.lumaFirst, region.lumaLast, region.lumaChunks, region.lumaChunk, 0,
              off / 2 / lp, off / 2 % lp);
        const int32_t co =
            im.subsampling == kYuv444 ? 2 * off : off + src.planDelta[planCode(plan.weights[i])];
        const int32_t shifted = co + 8;
        const int32_t row =
            shifted >= 0 ? shifted / rowBytes : -((rowBytes - 1 - shifted) / rowBytes);
        widen(region.chromaFirst, region.chromaLast, region.chromaChunks, region.chromaChunk, -2,
              row + 2, (shifted - row * rowBytes) / 4 - 2);
    }
}

void yuvPlanSampleScalar(const YuvRowSource& src, const YuvPlanSpan& plan, uint32_t* out,
                         int count) {
    const YuvImage& im = src.image;
    const int32_t black = static_cast<int32_t>(2 * im.blackIndex);
    for (int i = 0; i < count; ++i) {
        const int32_t off = plan.offsets[i];
        if (off == black) {
            out[i] = 0xFF000000u;
            continue;
        }
        const uint32_t w = plan.weights[i];
        Tap t;
        t.luma = off;
        t.chroma = im.subsampling == kYuv444 ? 2 * static_cast<std::ptrdiff_t>(off)
                                             : off + src.planDelta[planCode(w)];
        t.wr = static_cast<int>(w & 63);
        t.wl = 64 - t.wr;
        t.down2 = 2 * static_cast<int>(w >> 8 & 63);
        t.cr = static_cast<int>(w >> 16 & 63);
        t.cl = 64 - t.cr;
        t.cdown2 = 2 * static_cast<int>(w >> 24 & 63);
        out[i] = sampleTap(im, t);
    }
}

bool planesSampleInPlace(const YuvPlanes& p) {
    auto fits = [](int pitch) { return pitch >= -32767 && pitch <= 32767; };
    return p.y && p.u && p.v && p.width >= 2 && p.height >= 2 && p.chromaWidth >= 2 &&
           p.chromaHeight >= 2 && p.width < 32768 && p.height < 32768 && fits(p.pitchY) &&
           fits(p.pitchU) && fits(p.pitchV) && p.lumaPitch > 0;
}

namespace {

// The chroma sample left of (above) the point is the luma block's column (row) halved, one
// less for an even block start with a weight below one half (as chromaDelta).
constexpr int32_t chromaStep(int pc) {
    const int dx = (pc & 3) == 0 ? -1 : 0;
    const int dy = (pc & 12) == 0 ? -1 : 0;
    return static_cast<int32_t>(static_cast<uint32_t>(dy) << 16 |
                                (static_cast<uint32_t>(dx) & 0xFFFFu));
}

}  // namespace

const int32_t kPlaceChromaStep[16] = {
    chromaStep(0),  chromaStep(1),  chromaStep(2),  chromaStep(3),  chromaStep(4),  chromaStep(5),
    chromaStep(6),  chromaStep(7),  chromaStep(8),  chromaStep(9),  chromaStep(10), chromaStep(11),
    chromaStep(12), chromaStep(13), chromaStep(14), chromaStep(15),
};

void yuvPlacePlanRow(const YuvRowSource& src, const YuvPlanes& planes, const MapEntry* map,
                     int count, int32_t* cells, uint32_t* weights) {
    yuvPlanRow(src, map, count, cells, weights);
    const auto lp = static_cast<uint32_t>(planes.lumaPitch);
    for (int i = 0; i < count; ++i) {
        const uint32_t index = map[i].index;
        const auto row = static_cast<int>(index / lp), col = static_cast<int>(index % lp);
        if (index == planes.blackIndex || row >= planes.height || col >= planes.width) {
            // Both half weights set: the chroma block starts at row and column 0 too.
            cells[i] = 0;
            weights[i] = kPlaceBlack | 1u << 7 | 1u << 15;
            continue;
        }
        cells[i] = row << 16 | col;
        const int32_t step = kPlaceChromaStep[planCode(weights[i])];
        const int crow = (row >> 1) + (step >> 16);
        const int ccol = (col >> 1) + static_cast<int16_t>(step & 0xFFFF);
        if (row >= planes.height - 1 || col >= planes.width - 1 || crow < 0 ||
            crow > planes.chromaHeight - 2 || ccol < 0 || ccol > planes.chromaWidth - 2)
            weights[i] |= kPlaceEdge;
    }
}

void yuvPlaceSampleScalar(const YuvPlanes& p, const YuvPlanSpan& plan, uint32_t* out, int count) {
    YuvImage im;
    im.subsampling = kYuv420;
    im.k = p.k;
    auto clamp = [](int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
    for (int i = 0; i < count; ++i) {
        const uint32_t w = plan.weights[i];
        if (w & kPlaceBlack) {
            out[i] = 0xFF000000u;
            continue;
        }
        const int row = plan.offsets[i] >> 16, col = plan.offsets[i] & 0xFFFF;
        // The block as the copy holds it: zero below the last row and right of the last
        // column, chroma rows and columns clamped to the planes.
        const bool below = row + 1 < p.height, right = col + 1 < p.width;
        const uint8_t* y0 = p.y + static_cast<std::ptrdiff_t>(p.pitchY) * row + col;
        const uint8_t* y1 = y0 + p.pitchY;
        const uint8_t luma[4] = {y0[0], below ? y1[0] : uint8_t{0}, right ? y0[1] : uint8_t{0},
                                 below && right ? y1[1] : uint8_t{0}};
        const int32_t step = kPlaceChromaStep[planCode(w)];
        const int crow = (row >> 1) + (step >> 16);
        const int ccol = (col >> 1) + static_cast<int16_t>(step & 0xFFFF);
        const std::ptrdiff_t r0 = clamp(crow, p.chromaHeight), r1 = clamp(crow + 1, p.chromaHeight);
        const int c0 = clamp(ccol, p.chromaWidth), c1 = clamp(ccol + 1, p.chromaWidth);
        const uint8_t *u0 = p.u + p.pitchU * r0, *u1 = p.u + p.pitchU * r1;
        const uint8_t *v0 = p.v + p.pitchV * r0, *v1 = p.v + p.pitchV * r1;
        const uint8_t chroma[8] = {u0[c0], v0[c0], u1[c0], v1[c0], u0[c1], v0[c1], u1[c1], v1[c1]};
        im.luma = luma;
        im.chroma = chroma;
        Tap t;
        t.luma = t.chroma = 0;
        t.wr = static_cast<int>(w & 63);
        t.wl = 64 - t.wr;
        t.down2 = 2 * static_cast<int>(w >> 8 & 63);
        t.cr = static_cast<int>(w >> 16 & 63);
        t.cl = 64 - t.cr;
        t.cdown2 = 2 * static_cast<int>(w >> 24 & 63);
        out[i] = sampleTap(im, t);
    }
}

YuvPlaceSampleFn bestYuvPlaceSample() {
    static const YuvPlaceSampleFn best = [] {
        if (YuvPlaceSampleFn wide = yuvPlaceSampleAvx512Kernel())
            return wide;
        YuvPlaceSampleFn f = yuvPlaceSampleAvx2Kernel();
        return f ? f : &yuvPlaceSampleScalar;
    }();
    return best;
}

YuvPlanSampleFn bestYuvPlanSample() {
    static const YuvPlanSampleFn best = [] {
        if (YuvPlanSampleFn wide = yuvPlanSampleAvx512Kernel())
            return wide;
        YuvPlanSampleFn f = yuvPlanSampleAvx2Kernel();
        return f ? f : &yuvPlanSampleScalar;
    }();
    return best;
}

YuvSampleRowFn bestYuvSampleRow() {
    static const YuvSampleRowFn best = [] {
        if (YuvSampleRowFn wide = yuvSampleRowAvx512Kernel())
            return wide;
        YuvSampleRowFn f = yuvSampleRowAvx2Kernel();
        return f ? f : &yuvSampleRowScalar;
    }();
    return best;
}

}  // namespace dwrp
