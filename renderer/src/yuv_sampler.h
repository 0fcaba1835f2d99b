// Bilinear sampling of planar YUV frames through the per-pixel map, colour-converted per
// output pixel: luma through the map entry, chroma at the same point of its own grid (chroma
// samples centred between their luma samples), then the fixed-point colour matrix.
//
// The plain C++ kernel is the reference; the AVX2 kernel gives the same bytes and is chosen
// at run time where the processor has it. The kernels keep no state and are safe from any
// thread.
#pragma once

#include <cstdint>

#include "format.h"
#include "sampler.h"

namespace dwrp {

// One frame's constants for the kernels: the image and, for the subsampled layouts, the
// chroma offset from a luma offset by entry code.
struct YuvRowSource {
    YuvImage image;
    int32_t chromaDelta[16] = {};
};
YuvRowSource yuvRowSource(const YuvImage& image);

using YuvSampleRowFn = void (*)(const YuvRowSource& src, const MapEntry* map, uint32_t* out,
                                int count);
void yuvSampleRowScalar(const YuvRowSource& src, const MapEntry* map, uint32_t* out, int count);
// Null where the build or the processor lacks AVX2.
YuvSampleRowFn yuvSampleRowAvx2Kernel();
YuvSampleRowFn bestYuvSampleRow();

}  // namespace dwrp
