#include "sampler.h"

#include <cstring>

namespace dwrp {

void sampleRowScalar(const uint32_t* texels, int stride, const MapEntry* map, uint32_t* out,
                     int count) {
    for (int i = 0; i < count; ++i) {
        const MapEntry e = map[i];
        const uint32_t* p = texels + e.index;
        const uint32_t a = p[0], b = p[1], c = p[stride], d = p[stride + 1];
        const int wl = e.left, wr = e.right, wy = e.down2 * 256;
        uint32_t px = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const int top = static_cast<int>((a >> shift) & 0xFF) * wl +
                            static_cast<int>((b >> shift) & 0xFF) * wr;
            const int bottom = static_cast<int>((c >> shift) & 0xFF) * wl +
                               static_cast<int>((d >> shift) & 0xFF) * wr;
            // The same rounding as the vector kernel's multiply-high.
            const int v = top + (((bottom - top) * wy + 0x4000) >> 15);
            int o = (v + 32) >> 6;
            o = o < 0 ? 0 : (o > 255 ? 255 : o);
            px |= static_cast<uint32_t>(o) << shift;
        }
        out[i] = px;
    }
}

SampleRowFn bestSampleRow() {
    static const SampleRowFn best = [] {
        SampleRowFn f = sampleRowAvx2Kernel();
        return f ? f : &sampleRowScalar;
    }();
    return best;
}

const char* bestSampleRowName() { return bestSampleRow() == &sampleRowScalar ? "scalar" : "avx2"; }

}  // namespace dwrp
