// The post filter: a 3 x 3 kernel over a finished picture, levels 0..8.
//
// Levels 1..6 sharpen (1 strongest), 7 and 8 soften; level 0 copies. The kernel keeps flat
// areas unchanged: out = p + scale * (sum of weight * neighbour + centre * p - (sum of
// weights) * p), edges clamped. No state; safe from any thread on disjoint rows.
#pragma once

#include <cstdint>

namespace dwrp {

inline constexpr int kFilterLevels = 9;

// Weights of a level: eight neighbours (top-left, top-right, bottom-left, bottom-right,
// right, left, below, above), the centre, then the scale.
struct FilterKernel {
    float weight[9];
    float scale;
};
const FilterKernel& filterKernel(int level);

// Filters rows [y0, y1) of a w x h picture from `src` into `dst` (different buffers).
void filterRows(int level, const uint32_t* src, uint32_t* dst, int w, int h, int y0, int y1);

}  // namespace dwrp
