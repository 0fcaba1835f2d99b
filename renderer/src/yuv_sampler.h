// Bilinear sampling of planar YUV frames through the per-pixel map, colour-converted per
// output pixel: luma through the map entry, chroma at the same point of its own grid (chroma
// samples centred between their luma samples), then the fixed-point colour matrix.
//
// The plain C++ kernel is the reference; the AVX-512 and AVX2 kernels give the same bytes,
// and the widest the processor has (and HALVUE_CPU allows, cpu.h) is chosen at run time. The
// kernels keep no state and are safe from any thread.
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
    // Byte offset of the chroma block from the luma block's, by plan code.
    int32_t planDelta[16] = {};
};
YuvRowSource yuvRowSource(const YuvImage& image);

using YuvSampleRowFn = void (*)(const YuvRowSource& src, const MapEntry* map, uint32_t* out,
                                int count);
void yuvSampleRowScalar(const YuvRowSource& src, const MapEntry* map, uint32_t* out, int count);
// Null where the build or the processor lacks AVX2.
YuvSampleRowFn yuvSampleRowAvx2Kernel();
// Null where the build or the processor lacks AVX-512 (F, BW, VL, DQ, VBMI and VNNI).
YuvSampleRowFn yuvSampleRowAvx512Kernel();
YuvSampleRowFn bestYuvSampleRow();

// A stored map made ready for one frame geometry (a fixed view samples every frame through
// it): per pixel the byte offset of the luma block and a weight word, 8 bytes like a map
// entry, so that sampling reads no more than through the map but derives less. The weight
// word holds in its bytes the luma right weight, the luma vertical weight (0..63 each, the
// top two bits of these two bytes the chroma block's place, planCode), the chroma right
// weight and the chroma vertical weight. The plan of an entry samples exactly what the entry
// samples.
// `next` names the span sampled after this one, if any: the vector kernels fetch the frame
// under it ahead. They also fetch ahead from offsets + 4 * count, for plans stored as span
// after span of `count` offsets and `count` weights, read as one stream.
struct YuvPlanSpan {
    const int32_t* offsets;
    const uint32_t* weights;
    const YuvPlanSpan* next = nullptr;
    int nextCount = 0;
};
inline int planCode(uint32_t weights) {
    return static_cast<int>((weights >> 6 & 3) | (weights >> 12 & 12));
}
// Fills both arrays for `count` entries.
void yuvPlanRow(const YuvRowSource& src, const MapEntry* map, int count, int32_t* offsets,
                uint32_t* weights);
// True when a plan made for `a` serves frames of `b`.
bool samePlanGeometry(const YuvImage& a, const YuvImage& b);

// Widens `region` (sized for the frame: lumaFirst and lumaLast a row each, chromaFirst and
// chromaLast a block row each from row -2 on) to the blocks that `count` pixels of a plan
// read.
void addPlanToRegion(const YuvRowSource& src, const YuvPlanSpan& plan, int count,
                     CopyRegion& region);

using YuvPlanSampleFn = void (*)(const YuvRowSource& src, const YuvPlanSpan& plan, uint32_t* out,
                                 int count);
void yuvPlanSampleScalar(const YuvRowSource& src, const YuvPlanSpan& plan, uint32_t* out,
                         int count);
// Null where the build or the processor lacks AVX2.
YuvPlanSampleFn yuvPlanSampleAvx2Kernel();
// Null where the build or the processor lacks AVX-512 (as for the row kernel).
YuvPlanSampleFn yuvPlanSampleAvx512Kernel();
YuvPlanSampleFn bestYuvPlanSample();

// A lent 4:2:0 frame (YuvPlanes) sampled where the decoder left it, so that it needs no copy:
// the bytes of each tap read from two rows of each plane. Output matches the copy's byte for
// byte (the same weights and rounding; at the frame's edges the same repeated or zero samples
// the copy holds).
// Whether frames of this shape can be sampled in place: 4:2:0 at least 2 x 2 chroma samples,
// every pitch within 16 bits.
bool planesSampleInPlace(const YuvPlanes& p);

// The plan of an in-place draw, 8 bytes a pixel as the copy's: per pixel the luma block's
// row and column (row in the high 16 bits) and the weight word of yuvPlanRow, which also
// holds kPlaceEdge where a tap reaches the frame's border (sampled the plain way, with the
// copy's edge rules) and kPlaceBlack for black pixels (row and column 0, codes that keep the
// chroma block inside the planes).
inline constexpr uint32_t kPlaceEdge = 1u << 23;
inline constexpr uint32_t kPlaceBlack = 1u << 31;
void yuvPlacePlanRow(const YuvRowSource& src, const YuvPlanes& planes, const MapEntry* map,
                     int count, int32_t* cells, uint32_t* weights);
// Row and column offsets of the chroma block's top left sample against the luma block's row
// and column halved, by plan code, as 16-bit words (row high).
extern const int32_t kPlaceChromaStep[16];

using YuvPlaceSampleFn = void (*)(const YuvPlanes& planes, const YuvPlanSpan& plan, uint32_t* out,
                                  int count);
void yuvPlaceSampleScalar(const YuvPlanes& planes, const YuvPlanSpan& plan, uint32_t* out,
                          int count);
// Null where the build or the processor lacks AVX2.
YuvPlaceSampleFn yuvPlaceSampleAvx2Kernel();
// Null where the build or the processor lacks AVX-512 (as for the row kernel).
YuvPlaceSampleFn yuvPlaceSampleAvx512Kernel();
YuvPlaceSampleFn bestYuvPlaceSample();

}  // namespace dwrp
