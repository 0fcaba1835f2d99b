#include "yuv_sampler.h"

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

}  // namespace

void yuvSampleRowScalar(const YuvRowSource& src, const MapEntry* map, uint32_t* out, int count) {
    const YuvImage& im = src.image;
    const YuvCoefficients& k = im.k;
    for (int i = 0; i < count; ++i) {
        const MapEntry e = map[i];
        if (e.index == im.blackIndex) {
            out[i] = 0xFF000000u;
            continue;
        }
        // Bytes: top left, bottom left, top right, bottom right.
        const uint8_t* y = im.luma + 2 * static_cast<std::ptrdiff_t>(e.index);
        const int wl = e.left, wr = e.right;
        const int yv = lerp(load(y) * wl + load(y + 2) * wr, load(y + 1) * wl + load(y + 3) * wr,
                            e.down2);

        int cl = wl, cr = wr, cdown2 = e.down2;
        const uint8_t* c = nullptr;
        if (im.subsampling == kYuv444) {
            c = im.chroma + 4 * static_cast<std::ptrdiff_t>(e.index);
        } else {
            c = im.chroma +
                2 * (static_cast<std::ptrdiff_t>(e.index) + src.chromaDelta[e.reserved & 15]);
            cr = chromaWeight(e.reserved & 1, wr);
            cl = 64 - cr;
            if (im.subsampling == kYuv420)
                cdown2 = 2 * chromaWeight((e.reserved >> 1) & 1, e.down2 >> 1);
        }
        // Bytes: U, V top left, U, V bottom left, then the same on the right.
        const int uv = lerp(load(c) * cl + load(c + 4) * cr, load(c + 2) * cl + load(c + 6) * cr,
                            cdown2);
        const int vv = lerp(load(c + 1) * cl + load(c + 5) * cr,
                            load(c + 3) * cl + load(c + 7) * cr, cdown2);

        uint32_t px = 0xFF000000u;
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t v =
                (yv * k.kY[ch] + uv * k.kU[ch] + vv * k.kV[ch] + k.bias[ch]) >> kYuvShift;
            px |= clampByte(v) << (16 - 8 * ch);  // red in byte 2, blue in byte 0
        }
        out[i] = px;
    }
}

YuvSampleRowFn bestYuvSampleRow() {
    static const YuvSampleRowFn best = [] {
        YuvSampleRowFn f = yuvSampleRowAvx2Kernel();
        return f ? f : &yuvSampleRowScalar;
    }();
    return best;
}

}  // namespace dwrp
